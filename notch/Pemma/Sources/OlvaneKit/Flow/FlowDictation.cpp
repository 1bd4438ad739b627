/*
 * Carries each dictation from key press to paste as a chain of short main-thread steps around one
 * shared Listen record. begin() picks a recogniser, pump() polls it and reports its start through
 * started(), finish() waits out the tail, then afterTail(), heard(), finished() and pasted()
 * follow in that order, with the model step and the paste run on workers. current_ is the
 * dictation the key and the pill act on, while live_ holds those pump() still polls, so an older
 * one can finish while a newer one records. Without regular pump() calls a recogniser's start or
 * pending text goes unnoticed.
 */
#include "FlowDictation.hpp"

#include <fmt/format.h>

#include <algorithm>

#include <platform/lang.hpp>

#include "../Capture/ScreenCapture.hpp"
#include "../Shared/Defaults.hpp"
#include "MacDictation.hpp"
#include "../Shared/MainQueue.hpp"
#include "../Notes/Parakeet.hpp"
#include "../Notes/ParakeetDictation.hpp"
#include "AnalyzerLanes.hpp"
#include "FlowAudioBands.hpp"
#include "FlowSettings.hpp"
#include "FlowShortcut.hpp"
#include "FlowStore.hpp"

namespace pemma {

using platform::lang::tr;
using Kind = FlowKeyLogic::Phase::Kind;

// One dictation's record. begin() fills one of the three recogniser pointers, and the methods
// below test them in the same order. Queued callbacks hold the record by shared_ptr, so it can
// outlive its place in both current_ and live_.
struct FlowDictation::Listen {
  /// The local model's recogniser (when chosen and ready), else the
  /// analyser's lanes (when every language has its model), else the system's.
  std::unique_ptr<ParakeetDictation> parakeet;
  std::unique_ptr<AnalyzerDictation> analyzer;
  std::unique_ptr<MacDictation> recogniser;
  // Set by abort(). afterTail() and heard() test it, since a queued step can still arrive after
  // the dictation has left current_ and live_.
  bool cancelled = false;
  std::optional<FlowFrontApp> app;
  Instant startedAt{};
  // Set by finish() before the tail. It ends the recorded duration, and it keeps started() from
  // dropping a dictation whose finish is still to run.
  std::optional<Instant> stoppedAt;
  bool startDone = false;               ///< the recogniser started or failed to
  std::function<void()> afterStart;     ///< the pipeline waiting for that
  bool finishing = false;               ///< the audio ended; the text is awaited

  bool isRecording() const {
    if (parakeet) return parakeet->isRecording();
    // A finishing analyser still counts as recording, so started() does not take it for one that
    // failed.
    if (analyzer) return analyzer->isRecording() || analyzer->isFinishing();
    return recogniser && recogniser->isRecording();
  }
  void stop() {
    if (parakeet) parakeet->stop();
    if (analyzer) analyzer->stop();
    if (recogniser) recogniser->stop();
  }
  bool beginFinish() {
    if (parakeet) return parakeet->beginFinish();
    if (analyzer) return analyzer->beginFinish();
    // No null test here: begin() has set one of the three before it returns, and the other two
    // were ruled out above.
    return recogniser->beginFinish();
  }
  std::optional<std::string> pollFinish() {
    if (parakeet) return parakeet->pollFinish();
    if (analyzer) return analyzer->pollFinish();
    return recogniser->pollFinish();
  }
  /// Takes what came in; true once the start is settled (audio flows, or it failed).
  bool update() {
    if (parakeet) return parakeet->update();
    if (analyzer) {
      analyzer->update();
      // No longer recording settles the start too: it failed, and started() tells the two cases
      // apart by isRecording().
      return analyzer->isListening() || !analyzer->isRecording();
    }
    recogniser->update();
    return recogniser->isListening() || !recogniser->isRecording();
  }
};

namespace {

// Cuts white space at both ends and leaves the inside alone: " hi \n" has first 1 and last 2, so
// substr(1, 2) gives "hi".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  // Text of white space alone must leave here, because substr() throws when it is given npos as a
  // start.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

// Loads the settings and hooks the pill's buttons to this controller, but watches no key yet:
// start() does that. The hooks capture `this`, so the destructor has to clear them.
FlowDictation::FlowDictation(Defaults& defaults, FlowStore& store, FlowPillController& pill, FlowAudioBands& bands,
                             MainQueue& queue, FlowKeyWatch& gesture, FlowDictationServices services)
    : defaults_(defaults),
      store_(store),
      pill_(pill),
      bands_(bands),
      queue_(queue),
      gesture_(gesture),
      services_(std::move(services)) {
  const FlowDictationSettings s = FlowDictationSettings::read(defaults_);
  isEnabled_ = s.isEnabled;
  key_ = s.key;
  pillEdge_ = s.pillEdge;
  oneTapHandsFree_ = s.oneTapHandsFree;
  // A missing `trusted` service counts as access granted.
  trusted_ = !services_.trusted || services_.trusted();
  pill_.setEdge(pillEdge_);
  gesture_.logic.oneTap = oneTapHandsFree_;
  pill_.model.keyLabel = keyLabel();
  pill_.model.dictate = [this] { startHandsFree(); };
  pill_.model.finishDictation = [this] {
    // The button ends a hands-free dictation only. The key plays no part in this ending, so the
    // gesture state is reset by hand: left locked, it would make startHandsFree() refuse the next
    // dictation.
    if (gesture_.logic.phase.kind != Kind::locked) return;
    gesture_.logic.phase = FlowKeyLogic::Phase::idle();
    finish();
  };
  pill_.model.cancelDictation = [this] {
    gesture_.logic.phase = FlowKeyLogic::Phase::idle();
    abort();
  };
}

// The order matters: the pill's hooks go first, then the recognisers stop, then the workers are
// joined while the members they use still exist. Results they have posted stay in the queue and do
// nothing once alive_ is destroyed.
FlowDictation::~FlowDictation() {
  *alive_ = false;
  pill_.model.dictate = nullptr;
  pill_.model.finishDictation = nullptr;
  pill_.model.cancelDictation = nullptr;
  for (const auto& listen : live_) listen->stop();
  shutdown();
}

void FlowDictation::shutdown() { workers_.stop_and_join(); }

Instant FlowDictation::now() const { return services_.now ? services_.now() : std::chrono::system_clock::now(); }

void FlowDictation::log(const std::string& line) const {
  if (services_.log) services_.log(line);
}

void FlowDictation::start() {
  syncStore();
  refresh();
  if (isEnabled_) log(fmt::format("[Zare] dictation on ({})", rawValue(key_)));
}

void FlowDictation::refresh() {
  // The watch is taken off before it is put on again below, so it is rebuilt with the present key
  // and tap mode.
  if (services_.watchKeys) services_.watchKeys(false, key_, oneTapHandsFree_);
  trusted_ = !services_.trusted || services_.trusted();
  pill_.cancelRest();
  pill_.model.phase = FlowPillModel::Phase::idle;
  pill_.dictationOn = isEnabled_;
  pill_.updateVisibility();
  if (isEnabled_) {
    // While a chord is being recorded the watch stays off; setRecordingShortcut(false) puts it
    // back.
    if (services_.watchKeys && !recordingShortcut_) services_.watchKeys(true, key_, oneTapHandsFree_);
    if (!trusted_) log("[Zare] synthetic keys can't be sent here (no XTEST): dictated words stay on the clipboard");
  } else {
    // Switching off also drops a dictation in progress, whose text is then not pasted by a later
    // step of the key.
    gesture_.logic.phase = FlowKeyLogic::Phase::idle();
    abort();
  }
}

void FlowDictation::setEnabled(bool on) {
  isEnabled_ = on;
  defaults_.setBool("flowDictationEnabled", on);
  refresh();
  // Told last, so that whoever listens finds the stored setting, the watch and the pill already
  // changed.
  if (services_.enabledChanged) services_.enabledChanged(on);
}

void FlowDictation::setKey(FlowKey key) {
  key_ = key;
  defaults_.setString("flowDictationKey", rawValue(key));
  pill_.model.keyLabel = keyLabel();
  // A dictation held by the old key is dropped, since the watch moves to the new key and the old
  // one's release would no longer end it.
  gesture_.logic.phase = FlowKeyLogic::Phase::idle();
  abort();
  if (isEnabled_ && services_.watchKeys && !recordingShortcut_) {
    services_.watchKeys(false, key_, oneTapHandsFree_);
    services_.watchKeys(true, key_, oneTapHandsFree_);
  }
}

void FlowDictation::setRecordingShortcut(bool on) {
  // A repeated call must not abort a dictation or set up the watch a second time.
  if (on == recordingShortcut_) return;
  recordingShortcut_ = on;
  gesture_.logic.phase = FlowKeyLogic::Phase::idle();
  if (on) {
    // The keys reach the recorder alone: no watch, no grab of the old chord.
    abort();
    if (services_.watchKeys) services_.watchKeys(false, key_, oneTapHandsFree_);
    return;
  }
  // The chord just stored is the one watched from now on.
  pill_.model.keyLabel = keyLabel();
  // setKey() and refresh() leave the watch off during recording, so this is where a key chosen
  // meanwhile takes effect.
  if (isEnabled_ && services_.watchKeys) services_.watchKeys(true, key_, oneTapHandsFree_);
}

std::string FlowDictation::keyLabel() const {
  // The custom chord is read from the defaults on each call, so pill_.model.keyLabel has to be set
  // again after a new chord is stored.
  return flowKeyLabel(key_, key_ == FlowKey::custom ? FlowShortcut::compact(FlowShortcut::order(defaults_), FlowShortcut::typed)
                                                   : "");
}

void FlowDictation::setPillEdge(FlowPillEdge edge) {
  pillEdge_ = edge;
  defaults_.setString("flowPillEdge", rawValue(edge));
  pill_.setEdge(edge);
}

void FlowDictation::setOneTapHandsFree(bool on) {
  oneTapHandsFree_ = on;
  defaults_.setBool("flowOneTapHandsFree", on);
  gesture_.logic.oneTap = on;
}

void FlowDictation::settingsChanged() {
  const FlowDictationSettings s = FlowDictationSettings::read(defaults_);
  // The key comes before the switch. When both change and dictation was off, setKey() only stores
  // the key, and setEnabled() then starts a single watch on it. Each setter updates its member, so
  // a second call with the same defaults changes nothing.
  if (s.key != key_) setKey(s.key);
  if (s.isEnabled != isEnabled_) setEnabled(s.isEnabled);
  if (s.pillEdge != pillEdge_) setPillEdge(s.pillEdge);
  if (s.oneTapHandsFree != oneTapHandsFree_) setOneTapHandsFree(s.oneTapHandsFree);
  syncStore();
}

void FlowDictation::syncStore() {
  // The store's settings, written by the settings window straight to the defaults.
  const int keep = static_cast<int>(defaults_.integerValue("flowKeepDays").value_or(30));
  if (keep != store_.keepDays()) store_.setKeepDays(keep);
  if (const bool v = defaults_.boolValue("flowCleanup").value_or(false); v != store_.cleanupEnabled())
    store_.setCleanupEnabled(v);
  if (const bool v = defaults_.boolValue("flowPromptMode").value_or(false); v != store_.promptMode())
    store_.setPromptMode(v);
  if (auto v = defaults_.stringValue("flowTranslateTo").value_or(""); v != store_.translateTo())
    store_.setTranslateTo(std::move(v));
  if (const FlowStyle v = flowStyleFromRaw(defaults_.stringValue("flowDefaultStyle").value_or("")).value_or(FlowStyle::natural);
      v != store_.defaultStyle())
    store_.setDefaultStyle(v);
  if (const FlowEngine v = flowEngineFromRaw(defaults_.stringValue("flowEngine").value_or("")); v != store_.engine())
    store_.setEngine(v);
}

void FlowDictation::react(const FlowReaction& reaction) {
  if (recordingShortcut_) return;
  switch (reaction.effect) {
    case FlowEffect::none: break;
    case FlowEffect::begin: begin(); break;
    case FlowEffect::finish: finish(); break;
    case FlowEffect::abort: abort(); break;
    // The dictation already runs; locking changes only how the pill shows it.
    case FlowEffect::lock: pill_.model.phase = FlowPillModel::Phase::locked; break;
    case FlowEffect::abortThenBegin:
      // begin() replaces current_ without cancelling it, so the old dictation must be aborted
      // first or it would go on to deliver its text.
      abort();
      begin();
      break;
    case FlowEffect::pasteAgain: pasteAgain(); break;
  }
}

void FlowDictation::startHandsFree() {
  // current_ stays set until the text is ready, so the button also does nothing while the last
  // dictation is still being worked on.
  if (!isEnabled_ || gesture_.logic.phase.kind != Kind::idle || current_) return;
  // Locked before begin(), because a recogniser that fails at once sets the gesture back to idle
  // from inside that call.
  gesture_.logic.phase = FlowKeyLogic::Phase::locked();
  begin();
  pill_.model.phase = FlowPillModel::Phase::locked;
}

void FlowDictation::begin() {
  trusted_ = !services_.trusted || services_.trusted();
  auto listen = std::make_shared<Listen>();
  // The style and the history entry go by the program in front at this moment, even if another
  // comes forward before the text is ready.
  listen->app = services_.frontApp ? services_.frontApp() : std::nullopt;
  listen->startedAt = now();
  // An earlier dictation that is still finishing loses current_ here but stays in live_, so its
  // text still arrives; it just no longer controls the pill.
  current_ = listen;
  bands_.reset();
  pill_.listen();
  if (services_.playSound) services_.playSound("blip");
  if (services_.muteEngage) services_.muteEngage(MUTE_AFTER);
  // Added before any recogniser starts: a failure at once runs started(), which erases the entry.
  // Added afterwards, the failed dictation would stay in the list.
  live_.push_back(listen);
  // The local model when the user chose it and it can run; the choice is made anew each time.
  if (store_.engine() == FlowEngine::parakeet && Parakeet::shared().state() == SpeechModelState::ready) {
    listen->parakeet = std::make_unique<ParakeetDictation>();
    listen->parakeet->bands = &bands_;
    listen->parakeet->setBus(services_.bus);
    // The outcome is not looked at here; pump() learns it from update() and passes it to
    // started().
    listen->parakeet->start();
    return;
  }
  // The analyser's lanes when every language wanted has its model; when they
  // do not start, the system recogniser listens.
  const std::string language = defaults_.stringValue("dictationLanguage").value_or("auto");
  if (auto locales = AnalyzerDictation::locales(language, &defaults_)) {
    // Kept in a local until it has started, so that Listen never directs its calls to an analyser
    // that failed; a failed one is destroyed at the end of this block.
    auto analyzer = std::make_unique<AnalyzerDictation>(AnalyzerDictation::recogniserLanes(*locales), defaults_,
                                                        services_.bus);
    if (analyzer->start()) {
      listen->analyzer = std::move(analyzer);
      return;
    }
  }
  listen->recogniser = std::make_unique<MacDictation>(defaults_);
  listen->recogniser->setBus(services_.bus);
  // A recogniser that cannot start at all (no language installed) fails at once.
  if (!listen->recogniser->start("")) started(listen);
}

void FlowDictation::started(const std::shared_ptr<Listen>& listen) {
  // Both begin() and pump() can report a start, and the steps below must run once for each
  // dictation.
  if (listen->startDone) return;
  listen->startDone = true;
  if (listen->cancelled) {
    listen->stop();
  } else if (!listen->isRecording() && current_ == listen) {
    // The start failed, so the gesture, current_ and the mute are all put back at once; the pill
    // shows the failure for FAILED_REST, 1.8 s, before it rests.
    gesture_.logic.phase = FlowKeyLogic::Phase::idle();
    current_.reset();
    if (services_.muteRelease) services_.muteRelease(0);
    pill_.cancelRest();
    pill_.model.phase = FlowPillModel::Phase::failed;
    pill_.rest(now(), FAILED_REST);
    announceMicrophone();
  }
  // A recogniser that never started is done with, unless a finish waits for it.
  if (!listen->isRecording() && !listen->stoppedAt) std::erase(live_, listen);
  // The callback holds a shared_ptr to the very Listen that stores it. Moving it out breaks that
  // cycle, so the record can be freed.
  if (auto next = std::move(listen->afterStart)) next();
}

// Cancels current_ alone: older dictations in live_ still deliver their text. With nothing current
// it still releases the mute and rests the pill, so it may be called at any time.
void FlowDictation::abort() {
  if (current_) {
    current_->cancelled = true;
    // Drops the waiting finish, and with it the reference this record holds to itself.
    current_->afterStart = nullptr;
    current_->stop();
    std::erase(live_, current_);
    current_.reset();
  }
  if (services_.muteRelease) services_.muteRelease(UNMUTE_AFTER);
  pill_.rest(now(), 0);
}

void FlowDictation::finish() {
  if (!current_) {
    pill_.rest(now(), 0);
    return;
  }
  pill_.model.phase = FlowPillModel::Phase::thinking;
  // current_ is not cleared here: the dictation keeps the pill until finished(), unless a newer
  // one takes it.
  const std::shared_ptr<Listen> listen = current_;
  listen->stoppedAt = now();
  // Whether the controller still exists is tested twice, when the tail begins and again when its
  // timer fires 0.6 s later.
  auto tail = [this, weak = std::weak_ptr<bool>(alive_), listen] {
    if (weak.expired()) return;
    queue_.after(TAIL_SECONDS, [this, weak, listen] {
      if (!weak.expired()) afterTail(listen);
    });
  };
  // The tail is counted from a settled start. If the recogniser is still starting, started() runs
  // this later.
  if (listen->startDone) tail();
  else listen->afterStart = tail;
}

void FlowDictation::afterTail(const std::shared_ptr<Listen>& listen) {
  // The dictation may have been aborted during the tail.
  if (listen->cancelled) return;
  // Without a recogniser (it failed to start) the text is empty.
  if (!listen->beginFinish()) {
    std::erase(live_, listen);
    heard(listen, trimmed(listen->pollFinish().value_or("")));
    return;
  }
  listen->finishing = true;
}

void FlowDictation::pump() {
  workers_.wait_for(std::chrono::milliseconds(0));  // joins the ended ones
  // A copy, because started() and heard() can change live_ during the loop; the search below skips
  // entries removed since the copy was made.
  const std::vector<std::shared_ptr<Listen>> live = live_;
  for (const std::shared_ptr<Listen>& listen : live) {
    if (std::find(live_.begin(), live_.end(), listen) == live_.end()) continue;
    if (listen->finishing) {
      // No value means the text is not ready yet, while an empty string is a finished dictation in
      // which nothing was heard.
      if (auto text = listen->pollFinish()) {
        std::erase(live_, listen);
        heard(listen, trimmed(*text));
      }
      continue;
    }
    // update() has to stand first: it takes in what the recogniser heard on each turn, and with
    // the operands swapped it would stop being called once the start was done.
    if (listen->update() && !listen->startDone) started(listen);
  }
}

bool FlowDictation::busy() const { return !live_.empty() || working(); }

bool FlowDictation::working() const {
  return workers_.running() > 0;
}

bool FlowDictation::finishing() const {
  // The tail itself does not count, as `finishing` is set only in afterTail(); busy() covers that
  // time.
  return working() || std::any_of(live_.begin(), live_.end(), [](const auto& l) { return l->finishing; });
}

void FlowDictation::heard(const std::shared_ptr<Listen>& listen, std::string text) {
  // The mute stays while a newer dictation holds it.
  if (!current_ || current_ == listen)
    if (services_.muteRelease) services_.muteRelease(UNMUTE_AFTER);
  if (listen->cancelled) return;
  const std::optional<std::string> bundle = listen->app ? std::optional(listen->app->bundleID) : std::nullopt;
  const std::optional<std::string> appName = listen->app ? std::optional(listen->app->name) : std::nullopt;
  // Everything the worker needs from the store is copied here on the main thread, so finishText()
  // never touches the store.
  FlowFinishSettings settings = FlowFinishSettings::of(store_, text, bundle);
  FlowCleanup::Services model = services_.model;
  if (services_.modelCLI) model.subscriptionCLI = services_.modelCLI();
  background([this, listen, settings = std::move(settings), appName, model = std::move(model)]() {
    FlowFinishResult result = finishText(settings, appName, model);
    return std::function<void()>([this, listen, result = std::move(result)]() mutable {
      finished(listen, std::move(result));
    });
  });
}

void FlowDictation::finished(const std::shared_ptr<Listen>& listen, FlowFinishResult result) {
  // The dictation was cancelled while the model worked: its answer is neither recorded nor pasted.
  if (result.modelRan && listen->cancelled) return;
  const std::string& final = result.final;
  if (!final.empty()) {
    // Measured from the start to the release, without the tail or the model's time: begun at 10.0
    // s and let go at 14.5 s gives 4.5.
    const double seconds = Seconds(listen->stoppedAt.value_or(now()) - listen->startedAt).count();
    store_.record(final, result.heard, listen->app ? std::optional(listen->app->name) : std::nullopt, seconds);
  }
  // Noted before current_ is cleared, because pasted() needs to know later whether this dictation
  // had the pill.
  const bool wasCurrent = current_ == listen;
  if (wasCurrent) current_.reset();
  if (final.empty()) {
    if (wasCurrent) pill_.rest(now(), 0);
    return;
  }
  if (!services_.paste) return;
  auto pasteText = [this, alive = std::weak_ptr<bool>(alive_), listen, wasCurrent, modelRan = result.modelRan,
                    outcome = result.outcome, final]() {
    // The capture hook may call this later, when the controller could be gone.
    if (alive.expired()) return;
    background([this, listen, wasCurrent, modelRan, outcome, final, paste = services_.paste]() {
      const FlowPasteResult pasteResult = paste(final);
      return std::function<void()>([=, this] { pasted(listen, wasCurrent, modelRan, outcome, final, pasteResult); });
    });
  };
  // A screen capture waiting for this dictation goes in first.
  if (pasteCaptureFirst) pasteCaptureFirst(std::move(pasteText));
  else pasteText();
}

void FlowDictation::pasted(const std::shared_ptr<Listen>&, bool wasCurrent, bool modelRan,
                           const FlowCleanup::Outcome& outcome, const std::string& text, FlowPasteResult result) {
  // A dictation begun while the paste ran owns the pill now.
  if (wasCurrent && !current_) pill_.rest(now(), 0);
  switch (result) {
    case FlowPasteResult::pasted:
      // Shown only after a successful paste; the other results bring a card of their own.
      if (wasCurrent && modelRan && outcome.signedOut) announceSignedOut(*outcome.signedOut, outcome.keyStoodIn);
      break;
    case FlowPasteResult::noAccess:
      // Holds until begin() or refresh() asks the service again.
      trusted_ = false;
      announceNoAccess();
      break;
    case FlowPasteResult::noField: announceNoField(text); break;
  }
}

void FlowDictation::pasteAgain(std::optional<std::string> text) {
  // Without a text the store's last one is used; a text given but empty is not replaced and pastes
  // nothing.
  if (!text) text = store_.lastText();
  if (!text || text->empty() || !services_.paste) return;
  background([this, text = *text, paste = services_.paste]() {
    const FlowPasteResult result = paste(text);
    return std::function<void()>([this, text, result] {
      switch (result) {
        case FlowPasteResult::pasted:
          if (current_) break;  // a dictation begun meanwhile owns the pill
          pill_.cancelRest();
          pill_.model.phase = FlowPillModel::Phase::pastedAgain;
          pill_.rest(now(), FAILED_REST);
          break;
        case FlowPasteResult::noAccess: announceNoAccess(); break;
        case FlowPasteResult::noField: announceNoField(text); break;
      }
    });
  });
}

void FlowDictation::announceMicrophone() {
  pill_.announce({Uuid::random(), "mic.slash.fill", "#FF6B6B",
                  std::string(tr("The microphone did not start.", "El micrófono no arrancó.")),
                  std::string(tr("Sound settings", "Ajustes de sonido")), std::nullopt},
                 now(), 8, 0, [this] {
                   if (services_.openSoundSettings) services_.openSoundSettings();
                 });
}

void FlowDictation::announceNoAccess() {
  pill_.announce({Uuid::random(), "lock.fill", "#FB923C",
                  std::string(tr("Pemma can't type into other programs here: the words are on the clipboard.",
                                 "Pemma no puede escribir en otros programas aquí: las palabras están en el portapapeles.")),
                  std::nullopt, std::nullopt},
                 now(), 8, 0, {});
}

void FlowDictation::announceNoField(const std::string& text) {
  pill_.announce({Uuid::random(), "text.cursor", "#FB923C",
                  std::string(tr("No text field here", "Aquí no hay campo de texto")),
                  std::string(tr("Copy", "Copiar")), text},
                 now(), 20, 0.9, [this, text] {
                   // The action holds its own copy of the text, as the caller's string may be gone
                   // when the button is pressed.
                   if (services_.copy) services_.copy(text);
                 });
}

void FlowDictation::announceSignedOut(SubscriptionCLI cli, bool keyStoodIn) {
  // When the key stood in the text was still processed, so this card is shown once per controller;
  // the plain signed-out card comes each time.
  if (keyStoodIn) {
    if (toldKeyStoodIn_) return;
    toldKeyStoodIn_ = true;
  }
  const SubscriptionCLIInfo& i = info(cli);
  // The format is picked by language at run time, so the compiler cannot check it: each
  // translation must keep two {} fields, the name first and the command second.
  const std::string text =
      keyStoodIn ? fmt::format(fmt::runtime(tr("{} is signed out; your API key stood in. Run {} in a terminal to sign in.",
                                               "{} no tiene la sesión iniciada; tu clave de API la sustituyó. Ejecuta {} en un terminal para iniciarla.")),
                               i.displayName, i.signInCommand)
                 : fmt::format(fmt::runtime(tr("{} is signed out. Run {} in a terminal to sign in.",
                                               "{} no tiene la sesión iniciada. Ejecuta {} en un terminal para iniciarla.")),
                               i.displayName, i.signInCommand);
  pill_.announce({Uuid::random(), "person.crop.circle.badge.exclamationmark", "#FB923C", text,
                  std::string(tr("Open a terminal", "Abrir un terminal")), std::nullopt},
                 now(), 8, 0, [this] {
                   if (services_.openTerminal) services_.openTerminal();
                 });
}

void FlowDictation::background(std::function<std::function<void()>()> work) {
  // Finished workers are joined as new ones come. The wake posted last lets
  // the loop see the work over.
  workers_.run_or_here("pemma-dictation", [this, work = std::move(work), weak = std::weak_ptr<bool>(alive_)] {
    std::function<void()> then = work();
    // The test and the callback run on the main thread, where the controller also lives, so it
    // cannot disappear between the two.
    queue_.post([weak, then = std::move(then)] {
      if (!weak.expired() && then) then();
    });
    queue_.post([] {});
  });
}

void sendCapturesWithDictations(FlowDictation& dictation, ScreenCapture& capture) {
  // The capture is held by reference, so it must outlive the dictation or this hook must be
  // cleared first.
  dictation.pasteCaptureFirst = [&capture](std::function<void()> then) { capture.pasteForDictation(std::move(then)); };
}

}  // namespace pemma
