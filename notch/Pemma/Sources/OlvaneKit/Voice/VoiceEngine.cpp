/*
 * Runs voice listening as a state machine: a capture feeds audio to a spotter, detected voice
 * opens a wake window, and a wake or a direct start turns that into a command whose transcript is
 * posted on the bus when it ends. Timers go through the main queue and cover silence, command
 * length, window restarts and audio stalls. Pauses tear the capture and spotter down, and a serial
 * number raised at each start and stop makes callbacks from an earlier pair fall away. Stalls,
 * repeated errors and a silent recognizer share one rate-limited rebuild path.
 */
#include "VoiceEngine.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "../Shared/Bus.hpp"
#include "../Shared/MainQueue.hpp"
#include "TurnEndPolicy.hpp"
#include "WakePhrase.hpp"

namespace pemma {

namespace {

/// A number of seconds as a decimal that always shows a fraction (3.0, 2.5).
std::string seconds(double t) {
  if (std::isfinite(t) && t == std::floor(t)) return fmt::format("{:.1f}", t);
  return fmt::format("{}", t);
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  // Blank text must leave here, since there is no last character to measure to.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

}  // namespace

VoiceEngine::VoiceEngine(MainQueue& queue, Bus& bus, VoiceEngineServices services)
    : queue_(queue), bus_(bus), services_(std::move(services)) {
  // Read before the paused() test below, so an engine created in low power mode does not open the
  // microphone.
  lowPowerMode_ = services_.lowPowerAtStart;
  isEnabled_ = services_.holdEnabled;
  log("[Voice] build " + services_.buildId);
  // Observers keep only a weak reference, which expires with the engine and turns a late notice
  // into nothing.
  std::weak_ptr<bool> alive = alive_;
  busTokens_.push_back(bus_.observe(lumkin::dictationDidStart, [this, alive](const BusObject&) {
    if (!alive.expired()) dictationStarted();
  }));
  busTokens_.push_back(bus_.observe(lumkin::dictationDidEnd, [this, alive](const BusObject&) {
    if (!alive.expired()) dictationEnded();
  }));
  if (isEnabled_ && !paused()) startAudioPipeline();
}

VoiceEngine::~VoiceEngine() {
  *alive_ = false;
  for (int token : busTokens_) bus_.remove(token);
  cancel(silenceWork_);
  cancel(commandMaxWork_);
  cancel(wakeWindowWork_);
  cancel(unavailableWork_);
  cancel(stallTask_);
  cancel(deferredStartWork_);
  // The callbacks are dropped first, then the capture stops, and only then does the spotter go:
  // onBuffer holds a bare pointer to the spotter, so no buffer may arrive after it is destroyed.
  if (audio_) {
    audio_->onVoiceStart = nullptr;
    audio_->onVoiceEnd = nullptr;
    audio_->onMicLevel = nullptr;
    audio_->onConfigChange = nullptr;
    audio_->stop();
  }
  audio_.reset();
  spotter_.reset();
}

void VoiceEngine::log(const std::string& line) const {
  if (services_.log) services_.log(line);
}

void VoiceEngine::changed() const {
  if (onChange) onChange();
}

// The wrapper checks that the engine still exists before running fn, so steps whose handle is not
// kept, such as the retries, may capture this as well.
VoiceEngine::Step VoiceEngine::after(double secs, std::function<void()> fn) {
  std::weak_ptr<bool> alive = alive_;
  return queue_.after(secs, [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  });
}

// Emptying the handle matters as much as the cancel: voiceStarted reads an empty
// deferredStartWork_ as no check pending.
void VoiceEngine::cancel(Step& step) {
  if (step) step->cancel();
  step.reset();
}

void VoiceEngine::setEnabled(bool on) {
  if (on && !services_.holdEnabled) {
    // The switch holds itself off: observers see it go on, then off.
    isEnabled_ = true;
    changed();
    isEnabled_ = false;
    changed();
    return;
  }
  if (isEnabled_ == on) return;
  isEnabled_ = on;
  changed();
  // While a pause holds, nothing starts here; updatePause starts the pipeline once the last pause
  // cause is lifted.
  if (on && !paused()) startAudioPipeline();
}

// MARK: pauses

bool VoiceEngine::paused() const { return screenLocked_ || screenSleeping_ || lowPowerMode_ || dictationActive_ > 0; }

// Each pause cause has its own flag, so unlocking the screen while low power mode is on keeps the
// pipeline stopped.
void VoiceEngine::setScreenLocked(bool locked) {
  screenLocked_ = locked;
  updatePause();
}
void VoiceEngine::setScreenSleeping(bool sleeping) {
  screenSleeping_ = sleeping;
  updatePause();
}
void VoiceEngine::setLowPowerMode(bool on) {
  lowPowerMode_ = on;
  updatePause();
}
// Dictations are counted, so with two under way the first end brings the count from 2 to 1 and
// listening stays paused.
void VoiceEngine::dictationStarted() {
  ++dictationActive_;
  updatePause();
}
void VoiceEngine::dictationEnded() {
  // An end without a start stays at 0; at -1 the next dictation would only reach 0 and fail to
  // pause.
  dictationActive_ = std::max(0, dictationActive_ - 1);
  updatePause();
}

// May run repeatedly with the same outcome, because starting returns at once when a capture
// exists. A pause during a command discards it: stopping ends the command without posting
// voiceFinished.
void VoiceEngine::updatePause() {
  if (paused())
    stopAudioPipeline();
  else if (isEnabled_)
    startAudioPipeline();
}

// MARK: command windows

void VoiceEngine::wakeDetected(const std::string&) {
  const auto drop = [this](const std::string& reason) {
    log("[Voice] wake ignored: " + reason);
    if (spotter_) spotter_->endWindow();
  };
  if (!isEnabled_ || paused()) return drop(paused() ? "paused" : "disabled");
  if (isListeningForCommand_) return drop("already listening");
  const bool approval = services_.pendingApproval && services_.pendingApproval();
  const IslandView view = services_.view ? services_.view() : IslandView::overview;
  const IslandMode mode = services_.mode ? services_.mode() : IslandMode::hidden;
  // Missing services count as no approval pending, the overview and a hidden island, and the
  // filter decides on those.
  if (auto reason = VoiceWakeFilter::wakeBlocked(view, mode, approval)) return drop(*reason);

  // The 20-second window restart has to be called off, or it would stay queued behind the command.
  // No new window is opened here: the command goes on in the one that heard the wake.
  cancel(wakeWindowWork_);
  cancel(unavailableWork_);
  firstUnavailableAt_.reset();
  backoff_.streak = 0;
  consecErrorStreak_ = 0;
  isListeningForCommand_ = true;
  commandTranscript_.clear();
  lastWordCount_ = 0;
  // Five seconds are given for the first word; after that the delay comes from TurnEndPolicy.
  directInitialTimeout_ = 5.0;
  if (audio_) audio_->setBypassVAD(true);
  duckMusic();
  log("[Voice] wake");
  changed();
  bus_.post(lumkin::voiceWoke);
  resetSilenceTimer();
  cancel(commandMaxWork_);
  // A hard end at 20 seconds, which new words do not extend, unlike the silence timer.
  commandMaxWork_ = after(20, [this] { endCommand(true); });
}

// Opens a command without a wake phrase, with t seconds allowed for the first word. It needs a
// running pipeline and does nothing if a command is already open. A wake window still active is
// closed first, because the spotter refuses a second one.
void VoiceEngine::startListeningDirectly(double t) {
  if (!isEnabled_ || paused() || isListeningForCommand_ || !audio_ || !spotter_ || !locale_) return;
  cancel(wakeWindowWork_);
  if (spotter_->active()) spotter_->endWindow();
  isListeningForCommand_ = true;
  commandTranscript_.clear();
  lastWordCount_ = 0;
  directInitialTimeout_ = t;
  loggedDropWhileSpeaking_ = false;
  audio_->setBypassVAD(true);
  duckMusic();
  log("[Voice] direct listen start (firstWordTimeout: " + seconds(t) + "s)");
  changed();
  bus_.post(lumkin::voiceWoke, std::string("direct"));
  // A refusal is retried once after 150 ms, and a second one ends the command through the normal
  // path, so observers still get voiceFinished. The serial keeps the retry away from a pipeline
  // started in the meantime.
  if (!spotter_->beginWindow(*locale_, audio_->takePreroll(), true)) {
    log("[Voice] direct listen refused (alreadyActive/unavailable), retrying in 150ms");
    const auto serial = pipelineSerial_;
    after(0.15, [this, serial] {
      if (!isListeningForCommand_ || serial != pipelineSerial_ || !spotter_ || !audio_ || !locale_) return;
      if (!spotter_->beginWindow(*locale_, audio_->takePreroll(), true)) {
        log("[Voice] direct listen still refused, giving up");
        endCommand(true);
      }
    });
  }
  resetSilenceTimer();
  cancel(commandMaxWork_);
  // Leaves at least ten seconds after the first-word limit: t = 5 gives 20 seconds and t = 15
  // gives 25.
  commandMaxWork_ = after(std::max(t + 10, 20.0), [this] { endCommand(true); });
}

// Takes the whole transcript so far, not an addition. Text arriving while the speaker is busy is
// dropped, so the program's own speech does not become a command.
void VoiceEngine::commandUpdate(const std::string& text) {
  if (services_.speakerBusy && services_.speakerBusy()) {
    if (!loggedDropWhileSpeaking_) {
      loggedDropWhileSpeaking_ = true;
      log("[Voice] words heard while tarnwick was speaking: ignored");
    }
    return;
  }
  if (text == commandTranscript_) return;
  commandTranscript_ = text;
  changed();
  const int count = static_cast<int>(WakePhrase::spaceWords(text).size());
  // Only a growing word count extends the turn. A recognizer that rewrites a word without adding
  // one updates the transcript but leaves the silence timer running.
  if (count <= lastWordCount_) return;
  // Runs at most once per command, as the count is 0 only until the first words are stored.
  if (lastWordCount_ == 0 && services_.firstWord) services_.firstWord();
  lastWordCount_ = count;
  resetSilenceTimer();
  const std::string heard = trimmed(text);
  // A cancel phrase ends the command like any other, so the phrase itself is posted and the
  // receiver of voiceFinished has to act on it.
  if (TurnEndPolicy::isPhrase(TurnEndPolicy::cancelPhrases(), heard))
    endCommand(true);
  else if (isInConversation && TurnEndPolicy::isPhrase(TurnEndPolicy::conversationEndPhrases(), heard))
    endCommand(true);
}

// Chooses between the first-word limit and a delay that depends on what was said and on whether a
// long answer is expected.
void VoiceEngine::resetSilenceTimer() {
  cancel(silenceWork_);
  const bool longAnswer = services_.longAnswerPending && services_.longAnswerPending();
  const double delay = lastWordCount_ == 0
                           ? directInitialTimeout_
                           : TurnEndPolicy::silenceDelay(WakePhrase::normalise(commandTranscript_), longAnswer);
  scheduleSilenceCheck(delay);
}

// When the delay is over the microphone has a say too. If voice was last heard at 11.7 and the
// check runs at 12.0, 0.3 seconds is too short and it looks again at 12.5; with 0.8 seconds of
// quiet the command then ends. Lasting noise can keep this going until the maximum-length timer
// ends the command.
void VoiceEngine::scheduleSilenceCheck(double delay) {
  cancel(silenceWork_);
  silenceWork_ = after(delay, [this] {
    if (!isListeningForCommand_) return;
    if (!audio_) return endCommand(true);
    const double quiet = queue_.now() - audio_->lastVoicedTime();
    if (quiet < 0.5)
      scheduleSilenceCheck(0.5);
    else
      endCommand(true);
  });
}

// Closes a command once; a second call only cancels timers. With postFinished the transcript is
// kept and posted, without it the words are wiped and the bus hears nothing.
void VoiceEngine::endCommand(bool postFinished) {
  cancel(silenceWork_);
  cancel(commandMaxWork_);
  if (!isListeningForCommand_) return;
  if (audio_) {
    audio_->setBypassVAD(false);
    audio_->requestVADReset();
  }
  // Cleared before the window closes, so the close is not taken for a failed wake window that
  // should be reopened. Listening for a wake resumes with the next detected voice.
  voiceSegmentActive_ = false;
  micLevel_ = 0;
  if (spotter_) spotter_->endWindow();
  restoreMusic();
  log(fmt::format("[Voice] command end (had transcript: {})", !commandTranscript_.empty()));
  if (postFinished) {
    // The flag falls before observers and the bus are told, so one of them may start a new direct
    // listen, which is refused while a command is open.
    isListeningForCommand_ = false;
    changed();
    if (commandTranscript_.empty())
      bus_.post(lumkin::voiceFinished);
    else
      bus_.post(lumkin::voiceFinished, commandTranscript_);
  } else {
    commandTranscript_.clear();
    isListeningForCommand_ = false;
    changed();
  }
}

void VoiceEngine::endConversation() {
  // Lowered first, so observers told by endCommand already see the conversation as over.
  isInConversation = false;
  endCommand(false);
}

// Remembers each playing player's volume and sets it to 25. Spotify answers at once, while the
// other volume comes through a callback, so its saved value may be filled in later or not at all.
void VoiceEngine::duckMusic() {
  if (isDuckingMusic_) return;
  isDuckingMusic_ = true;
  VoicePlayers* players = services_.players;
  if (!players) return;
  if (players->spotifyPlaying()) {
    savedSpotifyVolume_ = players->spotifyVolume();
    players->setSpotifyVolume(25);
    log(fmt::format("[Voice] music duck spotify {} \u2192 25", *savedSpotifyVolume_));
  }
  if (players->musicPlaying()) {
    std::weak_ptr<bool> alive = alive_;
    players->musicVolume([this, alive, players](std::optional<int> volume) {
      // A restore that came first wins: a late answer lowers nothing.
      if (alive.expired() || !volume || !isDuckingMusic_) return;
      savedMusicVolume_ = *volume;
      players->setMusicVolume(25);
      log(fmt::format("[Voice] music duck apple {} \u2192 25", *volume));
    });
  }
}

void VoiceEngine::restoreMusic() {
  if (!isDuckingMusic_) return;
  // Lowered before anything is restored, which makes a volume answer still on its way do nothing.
  isDuckingMusic_ = false;
  // A volume the user asked for during the command stands: the saved ones are forgotten instead of
  // being put back over it.
  if (services_.takeVolumeCommandExecuted && services_.takeVolumeCommandExecuted()) {
    savedSpotifyVolume_.reset();
    savedMusicVolume_.reset();
    log("[Voice] music restore skipped (volume command)");
    return;
  }
  VoicePlayers* players = services_.players;
  if (savedSpotifyVolume_ && players) {
    players->setSpotifyVolume(*savedSpotifyVolume_);
    log(fmt::format("[Voice] music restore spotify \u2192 {}", *savedSpotifyVolume_));
  }
  savedSpotifyVolume_.reset();
  if (savedMusicVolume_ && players) {
    players->setMusicVolume(std::clamp(*savedMusicVolume_, 0, 100));
    log(fmt::format("[Voice] music restore apple \u2192 {}", *savedMusicVolume_));
  }
  savedMusicVolume_.reset();
}

// MARK: pipeline

void VoiceEngine::startAudioPipeline() {
  // An existing capture means the pipeline runs, so callers need not check for that; whether the
  // engine is enabled and unpaused is theirs to test.
  if (audio_) return;
  const auto chosen = suitableLocale(services_.listenLanguage ? services_.listenLanguage() : std::string(),
                                     services_.automaticLocales ? services_.automaticLocales()
                                                                : std::vector<std::string>{},
                                     [this](const std::string& l) {
                                       return services_.hasRecognizer && services_.hasRecognizer(l);
                                     });
  // Without a usable recognizer no microphone is opened. The next start looks again, for instance
  // after a pause.
  if (!chosen) {
    recognizerUnavailable_ = true;
    changed();
    log("[Voice] no suitable on-device recognizer \u2014 voice disabled");
    return;
  }
  recognizerUnavailable_ = false;
  audioError_.reset();
  locale_ = chosen;
  changed();
  if (!services_.makeCapture || !services_.makeSpotter) return;
  auto audio = services_.makeCapture();
  auto spotter = services_.makeSpotter();
  if (services_.pillNames) spotter->additionalContextualStrings = services_.pillNames();
  // Each callback below compares this number with the current one, so whatever an older capture or
  // spotter delivers late is ignored.
  const auto serial = ++pipelineSerial_;
  std::weak_ptr<bool> alive = alive_;
  const auto live = [this, alive, serial] { return !alive.expired() && serial == pipelineSerial_; };
  spotter->onWake = [this, live](const std::string& t) {
    if (live()) wakeDetected(t);
  };
  spotter->onCommandUpdate = [this, live](const std::string& t) {
    if (live()) commandUpdate(t);
  };
  spotter->onCommandEnd = [this, live] {
    if (live()) endCommand(true);
  };
  spotter->onWakeWindowEnded = [this, live](bool unexpected) {
    if (live()) wakeWindowEnded(unexpected);
  };
  audio->onMicLevel = [this, live](double level) {
    if (live()) micLevel_ = level;
  };
  audio->onConfigChange = [this, live] {
    if (live()) configChanged();
  };
  audio->onVoiceStart = [this, live] {
    if (live()) voiceStarted();
  };
  audio->onVoiceEnd = [this, live] {
    if (live()) voiceEnded();
  };
  // Audio goes straight to the spotter without the liveness check, so the capture must be stopped
  // before the spotter is destroyed.
  audio->onBuffer = [s = spotter.get()](const AudioChunk& chunk) { s->append(chunk); };
  if (auto error = audio->start()) {
    log(fmt::format("[Voice] pipeline start failed: {}/{} {}", error->domain, error->code, error->description));
    // The capture's own -1 error is shown as its description alone; others carry domain and code
    // in front.
    audioError_ = error->domain == "VoiceAudio" && error->code == -1
                      ? error->description
                      : fmt::format("{}/{}: {}", error->domain, error->code, error->description);
    // Needed before returning, because the local spotter is destroyed before the capture that
    // points to it.
    audio->stop();
    ++pipelineSerial_;
    changed();
    return;
  }
  // Stored only after a successful start, so audio_ being set means a capture was started, and
  // spotter_ is set with it.
  audio_ = std::move(audio);
  spotter_ = std::move(spotter);
  pipelineStartTime_ = queue_.now();
  startAudioStallTask();
}

void VoiceEngine::stopAudioPipeline() {
  // Comes first, while the capture and spotter still exist, so the voice bypass is lifted and the
  // music volume restored.
  endCommand(false);
  cancel(wakeWindowWork_);
  cancel(unavailableWork_);
  firstUnavailableAt_.reset();
  cancel(stallTask_);
  if (audio_) {
    audio_->onVoiceStart = nullptr;
    audio_->onVoiceEnd = nullptr;
    audio_->onMicLevel = nullptr;
    audio_->onConfigChange = nullptr;
  }
  if (spotter_) {
    spotter_->onWake = nullptr;
    spotter_->onCommandUpdate = nullptr;
    spotter_->onCommandEnd = nullptr;
    spotter_->onWakeWindowEnded = nullptr;
  }
  cancel(deferredStartWork_);
  if (audio_) audio_->stop();  // its thread is gone once this returns
  ++pipelineSerial_;
  audio_.reset();
  spotter_.reset();
  locale_.reset();
  voiceSegmentActive_ = false;
  backoff_.streak = 0;
  consecErrorStreak_ = 0;
}

// Voice heard while the speaker is busy may be the program's own, so the start is put off; one
// pending check serves any further starts.
void VoiceEngine::voiceStarted() {
  if (services_.speakerBusy && services_.speakerBusy()) {
    log("[Voice] vad start deferred (speaker active)");
    if (!deferredStartWork_) scheduleDeferredStartCheck();
    return;
  }
  log("[Voice] vad start");
  voiceSegmentActive_ = true;
  backoff_.streak = 0;
  consecErrorStreak_ = 0;
  openWakeWindow();
}

void VoiceEngine::scheduleDeferredStartCheck() {
  const auto serial = pipelineSerial_;
  deferredStartWork_ = after(0.3, [this, serial] {
    deferredStartWork_.reset();
    if (services_.speakerBusy && services_.speakerBusy()) return scheduleDeferredStartCheck();
    // Testing audio_ covers spotter_ as well, since the two are set and dropped together.
    if (serial != pipelineSerial_ || !audio_ || isListeningForCommand_ || spotter_->active()) return;
    log("[Voice] vad start (deferred)");
    audio_->requestVADReset();
    voiceSegmentActive_ = true;
    backoff_.streak = 0;
    consecErrorStreak_ = 0;
    openWakeWindow();
  });
}

// Opens a wake window and arms its restart. On refusal it tries again each second while the voice
// lasts, and rebuilds after ten seconds: first refused at 100, it gives up on the recognizer at
// the first try from 110 on.
bool VoiceEngine::openWakeWindow() {
  if (!audio_ || !spotter_ || !locale_) return false;
  const double now = queue_.now();
  if (spotter_->beginWindow(*locale_, audio_->takePreroll(), false)) {
    windowOpenedAt_ = now;
    firstUnavailableAt_.reset();
    cancel(unavailableWork_);
    log("[Voice] window open");
    scheduleWakeWindowRestart();
    return true;
  }
  // Marks the first refusal of a run only; a window that opens or a voice that ends clears it.
  if (!firstUnavailableAt_) firstUnavailableAt_ = now;
  if (now - *firstUnavailableAt_ >= 10) {
    const int n = static_cast<int>(now - *firstUnavailableAt_);
    log(fmt::format("[Voice] recognizer unavailable {}s, rebuilding", n));
    triggerPipelineRebuild(fmt::format("recognizer unavailable {}s", n));
  } else {
    cancel(unavailableWork_);
    const auto serial = pipelineSerial_;
    unavailableWork_ = after(1, [this, serial] {
      if (serial == pipelineSerial_ && voiceSegmentActive_ && !isListeningForCommand_) openWakeWindow();
    });
  }
  return false;
}

// Long speech is heard in windows of at most 20 seconds, each closed and replaced by a fresh one
// that arms the next restart.
void VoiceEngine::scheduleWakeWindowRestart() {
  cancel(wakeWindowWork_);
  const auto serial = pipelineSerial_;
  wakeWindowWork_ = after(20, [this, serial] {
    if (serial != pipelineSerial_ || isListeningForCommand_ || !spotter_) return;
    log("[Voice] window close (20s) " + describe(spotter_->endWindow()));
    openWakeWindow();
  });
}

// Decides what follows a window the spotter ended itself. The third error in a row rebuilds the
// pipeline, while a single clean end sets that count back to zero; otherwise the backoff chooses
// by how long the window lasted.
void VoiceEngine::wakeWindowEnded(bool wasError) {
  if (isListeningForCommand_ || !voiceSegmentActive_) return;
  if (wasError) {
    if (++consecErrorStreak_ >= 3) {
      log(fmt::format("[Voice] window error streak {}, rebuilding pipeline", consecErrorStreak_));
      triggerPipelineRebuild(fmt::format("window error streak {}", consecErrorStreak_));
      return;
    }
  } else {
    consecErrorStreak_ = 0;
  }
  const double elapsed = queue_.now() - windowOpenedAt_;
  const auto action = backoff_.windowEnded(elapsed, wasError);
  using Kind = WakeWindowBackoff::Action::Kind;
  switch (action.kind) {
    case Kind::reopenNow:
      openWakeWindow();
      break;
    // Nothing is scheduled here: the next voiceStarted clears the streak and opens a window.
    case Kind::waitForNextVoice:
      log(fmt::format("[Voice] window fast-fail limit ({}), waiting for next VAD", WakeWindowBackoff::maxFastFails));
      break;
    case Kind::retryAfter: {
      log(fmt::format("[Voice] window backoff {:.2f}s (streak {})", action.delay, backoff_.streak));
      const auto serial = pipelineSerial_;
      after(action.delay, [this, serial] {
        // Checked again after the wait, since the voice may have ended or a command begun.
        if (serial == pipelineSerial_ && !isListeningForCommand_ && voiceSegmentActive_) openWakeWindow();
      });
      break;
    }
  }
}

void VoiceEngine::voiceEnded() {
  log("[Voice] vad end");
  voiceSegmentActive_ = false;
  cancel(unavailableWork_);
  firstUnavailableAt_.reset();
  cancel(wakeWindowWork_);
  // A command outlives a gap in the voice. The spotter's own phase is tested too, so a window it
  // already treats as a command is not closed here.
  if (isListeningForCommand_ || !spotter_ || spotter_->phase() == SpotterWindow::Phase::command) return;
  const double elapsed = queue_.now() - windowOpenedAt_;
  const WindowStats stats = spotter_->endWindow();
  log("[Voice] window close " + describe(stats));
  VoicePlayers* players = services_.players;
  const bool music = players && (players->musicPlaying() || players->spotifyPlaying());
  // Windows that closed without partial results are counted towards a rebuild, with a limit that
  // depends on whether music is playing.
  if (deaf_.windowClosed(stats.partialCount, elapsed, music)) {
    log(fmt::format("[Voice] recognizer returned nothing for {} windows, rebuilding", DeafCounter::limit(music)));
    triggerPipelineRebuild("recognizer deaf");
  }
}

void VoiceEngine::configChanged() {
  // Changes reported in the first second are ignored, so one set off by opening the capture cannot
  // cause rebuild after rebuild.
  if (queue_.now() - pipelineStartTime_ > 1.0) triggerPipelineRebuild("PulseAudio config change");
}

// Looks every half second and arms itself again while buffers keep coming. After a stall it stops,
// because a rebuilt pipeline starts its own watch.
void VoiceEngine::startAudioStallTask() {
  cancel(stallTask_);
  stallTask_ = after(0.5, [this] {
    stallTask_.reset();
    if (!audio_) return;
    if (auto stall = audioStall(queue_.now(), pipelineStartTime_, audio_->lastBufferTime())) {
      const std::string s = fmt::format("{:.1f}", *stall);
      log("[Voice] audio stall " + s + "s, rebuilding");
      triggerPipelineRebuild("audio stall " + s + "s");
      return;
    }
    startAudioStallTask();
  });
}

// The single way to a rebuild. Past the limit the pipeline is left as it is and a notice is set,
// unless an earlier error is already on show.
void VoiceEngine::triggerPipelineRebuild(const std::string& reason) {
  if (!rebuilds_.allow(queue_.now())) {
    log("[Voice] rebuild limit reached (" + reason + ")");
    if (!audioError_) {
      audioError_ = std::string(STALLED_NOTICE);
      changed();
    }
    return;
  }
  log("[Voice] pipeline rebuild (" + reason + ")");
  stopAudioPipeline();
  // The restart waits half a second and tests the conditions again, as the engine may have been
  // paused or switched off meanwhile. If another caller started the pipeline first, this start
  // does nothing.
  if (isEnabled_ && !paused()) after(0.5, [this] {
      if (isEnabled_ && !paused()) startAudioPipeline();
    });
}

}  // namespace pemma
