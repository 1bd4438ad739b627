/*
 * Joins the key watcher, the pill's window, the microphone and the clipboard to one FlowDictation
 * engine and drives them from the main loop. The constructor builds the parts in the order they
 * need each other, start() sets the engine going, and turn() dispatches key input, pumps the
 * engine and draws the pill; wait() then says how long the loop may sleep. Key reactions reach the
 * engine through the callback given to DictationKeys, and the engine reaches the system through
 * the functions services() returns. These functions and several process-wide hooks point into
 * Impl, so shutdown() unhooks them and ends the engine first.
 */
#include "ProgramDictation.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowAudioBands.hpp>
#include <OlvaneKit/Flow/FlowDictation.hpp>
#include <OlvaneKit/Flow/FlowShortcut.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Chat/ChatNetwork.hpp>
#include <Pemma/Music/SystemMute.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Notes/ParakeetDictation.hpp>
#include <Pemma/Notes/ProgramNotes.hpp>
#include <Pemma/Notes/PulseCapture.hpp>
#include <Pemma/Notes/SphinxSpeech.hpp>
#include <platform/desktop/dictation.hpp>
#include <platform/process.hpp>
#include <platform/worker.hpp>
#include <platform/window/wake.hpp>

#include "DictationChord.hpp"
#include "DictationKeys.hpp"
#include "DictationPaste.hpp"
#include "DictationSettingsBlock.hpp"
#include "FlowMessages.hpp"
#include "FlowPillWindow.hpp"
#include "FocusedField.hpp"
#include "FrontProgram.hpp"

namespace pemma {
namespace {

void log(const std::string& line) { appendAppLog("lk.log", line); }

/// Wakes the main loop when the key watcher's own connection has input:
/// the loop sleeps on the island's connection only.
class InputWake {
 public:
  explicit InputWake(int fd) : fd_(fd) {
    if (fd_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
  }
  ~InputWake() {
    if (!thread_.joinable()) return;
    // The byte makes stop_[0] readable, which ends a poll that may be sleeping without limit. The
    // join comes before the closes so that the thread never polls a closed descriptor.
    const char byte = 1;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  /// The main thread has read everything: the next input wakes it again.
  void drained() { armed_.store(true); }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "pemma-keywake");
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, armed_.load() ? -1 : 10);
      if (ready < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      // The exchange lets one wake through per arming: unread input keeps POLLIN set, but armed_
      // stays false until the main thread calls drained(), so the loop is not asked twice for the
      // same input.
      if ((fds[0].revents & POLLIN) != 0 && armed_.exchange(false)) platform::window::wake::request();
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
    }
  }
  int fd_;
  int stop_[2] = {-1, -1};
  std::atomic<bool> armed_{true};
  std::thread thread_;
};

/// The default source through the sound server, for the local model's dictations.
class PulseDictationMicrophone final : public DictationMicrophone {
 public:
  // The capture is built on the session, so it is made after it and released before it, here and
  // in stop(). When the microphone does not open, both are released before false is returned.
  bool start(Sink sink) override {
    auto session = PulseSession::connect();
    if (!session) {
      appendAppLog("lk.log", "[Parakeet] no sound server: " + session.error().text());
      return false;
    }
    session_ = std::move(*session);
    capture_ = std::make_unique<MicCapture>(*session_);
    if (capture_->start(std::move(sink))) return true;
    appendAppLog("lk.log", "[Parakeet] the microphone did not open");
    capture_.reset();
    session_.reset();
    return false;
  }
  void stop() override {
    if (capture_) capture_->stop();
    capture_.reset();
    session_.reset();
  }
  ~PulseDictationMicrophone() override { stop(); }

 private:
  std::unique_ptr<PulseSession> session_;
  std::unique_ptr<MicCapture> capture_;
};

std::vector<ClipboardItem> plainText(const std::string& text) {
  return {{"UTF8_STRING", "UTF8_STRING", text}, {"STRING", "STRING", text},
          {"text/plain;charset=utf-8", "text/plain;charset=utf-8", text}};
}

}  // namespace

struct ProgramDictation::Impl {
  MainQueue& queue;
  Defaults& defaults;
  ProgramDictationParts parts;
  FlowAudioBands bands;
  FlowPillController pill;
  std::unique_ptr<FlowPillWindow> window;
  std::unique_ptr<DictationKeys> keys;
  std::unique_ptr<DictationChord> chord;
  DictationClipboard clipboard;
  std::mutex pasteLock;  ///< one paste at a time on the clipboard's connection
  std::unique_ptr<InputWake> wake;
  std::unique_ptr<FlowDictation> engine;
  std::function<void()> pillChanged;  ///< the note taker's, once it borrowed the pill
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  bool moving = false;  ///< the pill animates
  platform::worker::WorkerGroup chores;  ///< the screen reader's wake-up (a bus call of at most a second)

  Impl(MainQueue& q, Defaults& d, ProgramDictationParts p) : queue(q), defaults(d), parts(std::move(p)) {}

  FlowPasteResult paste(const std::string& text) {
    std::lock_guard lock(pasteLock);
    // Without the means to type, the text is still put on the clipboard, where the user can paste
    // it by hand, and the result says noAccess.
    if (!clipboard.canType()) {
      clipboard.serve(plainText(text));
      return FlowPasteResult::noAccess;
    }
    std::optional<FrontProgram> front;
    // Opens a connection for this one lookup, while frontApp below uses GLFW's. If none opens,
    // front stays empty and no field is looked up.
    if (Display* d = XOpenDisplay(nullptr)) {
      front = frontProgram(d);
      XCloseDisplay(d);
    }
    const std::string id = front ? front->bundleID : "?";
    std::optional<FocusedField> field;
    if (front && front->pid) field = focusedField(*front->pid);
    std::string why;
    // Three answers are possible. A false logs the reason, passes false to clipboard.paste and
    // ends as noField; true and no answer both pass true and end as pasted, so a focus that cannot
    // be judged does not stop the paste. A failed clipboard.paste gives noAccess in all three
    // cases.
    const std::optional<bool> lands = pasteLands(field, id, &why);
    if (lands == false) log(why);
    if (!clipboard.paste(text, front && pastesWithShift(front->bundleID), lands != false))
      return FlowPasteResult::noAccess;
    return lands == false ? FlowPasteResult::noField : FlowPasteResult::pasted;
  }

  FlowDictationServices services() {
    FlowDictationServices s;
    // The old chord and its ignored keycodes are dropped before the new key is looked at, so going
    // from a custom chord to a plain key leaves nothing of the chord behind.
    s.watchKeys = [this](bool on, FlowKey key, bool oneTap) {
      keys->watch(on, key, oneTap);
      chord.reset();
      keys->ignore({});
      if (!on || key != FlowKey::custom) return;
      const std::vector<std::uint16_t> order = FlowShortcut::order(defaults);
      if (order.empty()) return;
      // The set drops order and duplicates: a stored order of 64, 38, 64 becomes {38, 64}. The
      // chord's edges go to keys, so plain keys and chords feed the same DictationKeys object.
      chord = std::make_unique<DictationChord>(std::set<std::uint16_t>(order.begin(), order.end()), queue,
                                               [this](bool down) { keys->chordEdge(down, steadySeconds()); });
      if (chord->start()) keys->ignore(chord->keycodes());
      else chord.reset();
    };
    s.trusted = [this] { return keys->available() && clipboard.canType(); };
    s.frontApp = []() -> std::optional<FlowFrontApp> {
      auto front = frontProgram(glfwGetX11Display());
      if (!front) return std::nullopt;
      return FlowFrontApp{front->bundleID, front->name};
    };
    s.paste = [this](const std::string& text) { return paste(text); };
    s.muteEngage = [](double seconds) {
      if (SystemMute* mute = SystemMute::shared()) mute->engage(seconds);
    };
    s.muteRelease = [](double seconds) {
      if (SystemMute* mute = SystemMute::shared()) mute->release(seconds);
    };
    s.playSound = [](std::string_view sound) { SoundEngine::shared().play(sound); };
    s.modelCLI = parts.modelCLI;
    s.model.askCLI = [](SubscriptionCLI cli, const CLIRequest& request) { return CLIRelay::ask(cli, request); };
    s.model.apiKey = [] { return KeychainStore::shared().value("anthropic-api-key").value_or(""); };
    // The service's address is read here, not on the dictation's worker.
    s.model.askWithKey = [origin = ChatNetwork::origin(ChatProvider::anthropic)](
                             const std::string& key, const std::string& system, const std::string& user, double timeout) {
      return askMessagesWithKey(origin, key, system, user, timeout);
    };
    s.model.clock = steadySeconds;
    s.model.log = log;
    s.copy = parts.copy;
    s.openSoundSettings = [] {
      if (platform::process::find_program("pavucontrol"))
        (void)platform::process::spawn_detached({.argv = {"pavucontrol", "--tab=4"}});
    };
    s.openTerminal = [] { (void)platform::process::spawn_detached({.argv = {"x-terminal-emulator"}}); };
    s.log = log;
    s.bus = &Bus::shared();
    s.now = [] { return std::chrono::system_clock::now(); };
    // pillChanged is looked up when the switch changes, so lendPill() may set it after the engine
    // was built.
    s.enabledChanged = [this](bool) {
      if (pillChanged) pillChanged();
    };
    return s;
  }
};

ProgramDictation::ProgramDictation(MainQueue& queue, Defaults& defaults, ProgramDictationParts parts)
    : impl_(std::make_unique<Impl>(queue, defaults, std::move(parts))) {
  Impl& i = *impl_;
  i.window = std::make_unique<FlowPillWindow>(i.pill, i.parts.share, i.parts.atlas, &i.bands);
  i.pill.setPanel(i.window.get());
  // The keys must exist before the engine, which takes keys->gesture(), so the callback checks for
  // an engine. The check also covers reactions that come after shutdown().
  i.keys = std::make_unique<DictationKeys>([&i](const FlowReaction& reaction) {
    if (i.engine) i.engine->react(reaction);
  });
  i.wake = std::make_unique<InputWake>(i.keys->fd());
  useDictationStore(&FlowStore::shared());
  // The local model is the note taker's recogniser; its dictations record the default source.
  Parakeet::installUnlessSet(sphinxSpeechBackend());
  ParakeetDictation::useMicrophone([] { return std::make_unique<PulseDictationMicrophone>(); });
  FlowStore::shared().preloadParakeet = [] { Parakeet::shared().preload(); };
  i.engine = std::make_unique<FlowDictation>(defaults, FlowStore::shared(), i.pill, i.bands, queue, i.keys->gesture(),
                                             i.services());
  // The settings' chord recorder pauses its keys.
  useDictationEngine(i.engine.get());
  // The tap holds a bare pointer to bands, so shutdown() has to clear it before Impl goes. The
  // bands are told that the samples come at 16000 per second.
  platform::desktop::dictation::set_audio_tap([bands = &i.bands](const std::int16_t* samples, std::size_t frames) {
    bands->consume(samples, frames, 16000);
  });
  // This program's settings window and Tarnwick's feed both write the defaults.
  defaults.onChange([&i, weak = std::weak_ptr<bool>(i.alive)] {
    // The weak pointer is tested first: after shutdown() the object i refers to may be gone, and
    // the && stops before i.engine is read.
    if (!weak.expired() && i.engine) i.engine->settingsChanged();
  });
}

ProgramDictation::~ProgramDictation() { shutdown(); }

void ProgramDictation::start() {
  impl_->engine->start();
  // The pill is on screen now when dictation is on: the note taker's menu entry follows.
  if (impl_->pillChanged) impl_->pillChanged();
  // The model loads in the background so that the first dictation does not wait for it.
  if (impl_->engine->isEnabled() && FlowStore::shared().engine() == FlowEngine::parakeet) Parakeet::shared().preload();
  // Toolkits that wait for a screen reader expose their fields once asked.
  if (impl_->engine->isEnabled()) impl_->chores.run_or_here("pemma-a11y-wake", [] { wakeAccessibility(); });
}

bool ProgramDictation::turn() {
  Impl& i = *impl_;
  if (!i.engine) return false;
  // Input is read before the watcher is armed again; in the other order, input still unread would
  // ask for another wake at once.
  i.keys->dispatchPending(steadySeconds());
  i.wake->drained();
  i.engine->pump();
  i.moving = i.window->drawIfNeeded(std::chrono::system_clock::now());
  return i.moving || i.engine->busy();
}

// The first case that applies wins, from the shortest wait to the longest: 4 ms while finishing,
// 30 ms while busy, about 33 ms while the pill moves. Otherwise the earlier timer counts: a key
// tick due in 0.2 s and a pill timer due in 0.05 s give 0.05. An overdue timer gives 0, and
// nullopt means that neither timer is set or that shutdown() has run.
std::optional<double> ProgramDictation::wait() const {
  const Impl& i = *impl_;
  if (!i.engine) return std::nullopt;
  // The last words are waited for closely: each loop turn they wait adds
  // to the time between the key's release and the text.
  if (i.engine->finishing()) return 0.004;
  if (i.engine->busy()) return 0.03;
  if (i.moving) return 1.0 / 30;
  std::optional<double> out;
  if (auto tick = i.keys->nextTick()) out = std::max(*tick - steadySeconds(), 0.0);
  if (auto due = i.pill.nextDue()) {
    const double s = std::max(Seconds(*due - std::chrono::system_clock::now()).count(), 0.0);
    out = out ? std::min(*out, s) : s;
  }
  return out;
}

void ProgramDictation::lendPill(NotePill& notes, std::function<void()> toggleNote, std::function<void()> stopNote,
                                std::function<void()> changed) {
  impl_->pillChanged = std::move(changed);
  lendFlowPill(impl_->pill, notes, std::move(toggleNote), std::move(stopNote));
}

void lendFlowPill(FlowPillController& pill, NotePill& notes, std::function<void()> toggleNote,
                  std::function<void()> stopNote) {
  // The functions stored in notes keep a reference to pill, so the pill must outlive their last
  // call.
  notes.offersNotes = [&pill] { return pill.dictationOn; };
  notes.setNote = [&pill](std::optional<Instant> start) { pill.setNote(start, std::chrono::system_clock::now()); };
  notes.announce = [&pill](std::string_view symbol, std::string_view tint, const std::string& text, double seconds) {
    pill.announce(FlowAnnouncement{Uuid::random(), std::string(symbol), std::string(tint), text, std::nullopt, std::nullopt},
                  std::chrono::system_clock::now(), seconds, 0, {});
  };
  pill.model.toggleNote = std::move(toggleNote);
  pill.model.stopNote = std::move(stopNote);
}

// The engine's pointer shows whether this has run: a second call returns at once. The hooks that
// can still call in are cut off first, and the key watch ends while engine->key() can still be
// asked. The flush follows the engine's end so that what its workers stored last is included.
void ProgramDictation::shutdown() {
  Impl& i = *impl_;
  if (!i.engine) return;
  i.alive.reset();
  platform::desktop::dictation::set_audio_tap({});
  useDictationEngine(nullptr);
  i.keys->watch(false, i.engine->key(), false);
  i.chord.reset();
  useDictationStore(nullptr);
  FlowStore::shared().preloadParakeet = nullptr;
  ParakeetDictation::useMicrophone({});
  i.engine.reset();  // the workers end first
  i.chores.stop_and_join();
  FlowStore::shared().flush();  // the last dictation's record is on disk
  // The watcher thread polls a descriptor that belongs to keys, so it ends while keys still
  // exists.
  i.wake.reset();
  i.pill.setPanel(nullptr);
  i.window.reset();
}

// Valid until shutdown(), which empties the pointer; the same holds for window().
FlowDictation& ProgramDictation::engine() { return *impl_->engine; }
FlowPillController& ProgramDictation::pill() { return impl_->pill; }
FlowPillWindow& ProgramDictation::window() { return *impl_->window; }

}  // namespace pemma
