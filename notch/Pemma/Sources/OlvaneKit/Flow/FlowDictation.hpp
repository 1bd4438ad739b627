#pragma once
// Dictation into any program, from the key to the pasted words: the
// controller that turns the key's gestures into the start, the end or the
// cancelling of one dictation, and the life of each dictation — the
// recogniser started on the press, the speakers muted 150 ms later, the
// 0.6 s tail after the release, the text rules and the optional model step
// (off the main thread), the history record, the paste and the cards when
// something stops it (microphone, no access, no text field, signed out).
// Main thread only; the program's parts (keys, paste, mute, sounds) are
// injected, so the whole life runs in tests with scripted recognisers.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/worker.hpp>

#include "../Shared/Instant.hpp"
#include "FlowCleanup.hpp"
#include "FlowFinish.hpp"
#include "FlowKeyLogic.hpp"
#include "FlowPillModel.hpp"

namespace pemma {

class Bus;
class Defaults;
class FlowAudioBands;
class FlowStore;
class MacDictation;
class MainQueue;

enum class FlowPasteResult { pasted, noAccess, noField };

/// The program in front when a dictation began.
struct FlowFrontApp {
  std::string bundleID;  ///< the WM_CLASS instance
  std::string name;
  bool operator==(const FlowFrontApp&) const = default;
};

struct FlowDictationServices {
  /// Starts or stops watching the dictation key (and the chord for `custom`).
  std::function<void(bool on, FlowKey key, bool oneTap)> watchKeys;
  /// Whether synthetic keys can be sent and keys watched at all.
  std::function<bool()> trusted;
  std::function<std::optional<FlowFrontApp>()> frontApp;
  /// Puts the text into the focused field; blocking, run on a worker.
  std::function<FlowPasteResult(const std::string& text)> paste;
  std::function<void(double seconds)> muteEngage, muteRelease;
  std::function<void(std::string_view sound)> playSound;
  /// The model step's parts (its command line, key and Messages request).
  FlowCleanup::Services model;
  /// The command line the model step asks first (read when a text is in).
  std::function<std::optional<SubscriptionCLI>()> modelCLI;
  /// The cards' actions.
  std::function<void(const std::string& text)> copy;
  std::function<void()> openSoundSettings, openTerminal;
  /// One lk.log line (never a dictated word).
  std::function<void(const std::string&)> log;
  /// Where each recogniser posts "lumkin.dictationDidStart" and "…DidEnd" (the listening engine pauses).
  Bus* bus = nullptr;
  /// Wall time, for the pill and the records.
  std::function<Instant()> now;
  /// Dictation was switched on or off (the pill shows or goes with it).
  std::function<void(bool on)> enabledChanged;
};

class FlowDictation {
 public:
  static constexpr double MUTE_AFTER = 0.15;
  static constexpr double UNMUTE_AFTER = 0.25;
  static constexpr double TAIL_SECONDS = 0.6;
  static constexpr double FAILED_REST = 1.8;

  /// `gesture` is the key watcher's gesture state (the controller's own
  /// resets go through it).
  FlowDictation(Defaults& defaults, FlowStore& store, FlowPillController& pill, FlowAudioBands& bands,
                MainQueue& queue, FlowKeyWatch& gesture, FlowDictationServices services);
  ~FlowDictation();
  FlowDictation(const FlowDictation&) = delete;
  FlowDictation& operator=(const FlowDictation&) = delete;

  /// Once at start: the settings applied and, when on, the key watched.
  void start();
  /// Applies the switch again: the watch, the pill's visibility.
  void refresh();

  bool isEnabled() const { return isEnabled_; }
  FlowKey key() const { return key_; }
  /// The key's name for the pill and the capture card (the chord's keys for the custom one).
  std::string keyLabel() const;
  FlowPillEdge pillEdge() const { return pillEdge_; }
  bool oneTapHandsFree() const { return oneTapHandsFree_; }
  bool trusted() const { return trusted_; }
  void setEnabled(bool on);
  void setKey(FlowKey key);
  void setPillEdge(FlowPillEdge edge);
  void setOneTapHandsFree(bool on);
  /// The defaults changed (this program's settings or Tarnwick's feed):
  /// each setting that differs from what runs goes through its setter.
  void settingsChanged();
  /// While a chord is recorded in the settings, no key is watched and no
  /// gesture acts; at its end the stored chord is watched.
  void setRecordingShortcut(bool on);
  bool recordingShortcut() const { return recordingShortcut_; }

  /// One answer of the key watcher.
  void react(const FlowReaction& reaction);
  /// The pill's microphone button: a hands-free dictation.
  void startHandsFree();
  /// Pastes `text`, or the last dictated text, again.
  void pasteAgain(std::optional<std::string> text = std::nullopt);

  /// Each loop turn: reads what the recognisers heard, moves waiting steps on.
  void pump();
  /// A recogniser runs or a text is on its way (the loop then turns often).
  bool busy() const;
  /// A model step or a paste is still running on a worker.
  bool working() const;
  /// The words of a dictation let go are on their way: the recogniser's
  /// last pass, the model step or the paste (the loop then turns at once).
  bool finishing() const;
  /// A dictation records now (not only finishing).
  bool recording() const { return current_ != nullptr; }

  /// Waits for the workers (model steps, pastes) at quit.
  void shutdown();

  /// Pastes a screen capture waiting to go with the next dictation, then
  /// runs `then` (main thread); empty: the text is pasted alone.
  std::function<void(std::function<void()> then)> pasteCaptureFirst;

 private:
  struct Listen;
  /// The store's six settings as the defaults hold them now.
  void syncStore();
  void begin();
  void finish();
  void abort();
  void started(const std::shared_ptr<Listen>& listen);
  void afterTail(const std::shared_ptr<Listen>& listen);
  void heard(const std::shared_ptr<Listen>& listen, std::string text);
  void finished(const std::shared_ptr<Listen>& listen, FlowFinishResult result);
  void pasted(const std::shared_ptr<Listen>& listen, bool wasCurrent, bool modelRan,
              const FlowCleanup::Outcome& outcome, const std::string& text, FlowPasteResult result);
  void announceMicrophone();
  void announceNoAccess();
  void announceNoField(const std::string& text);
  void announceSignedOut(SubscriptionCLI cli, bool keyStoodIn);
  /// `work` on a worker thread, then `then` on the main queue unless this controller is gone.
  void background(std::function<std::function<void()>()> work);
  Instant now() const;
  void log(const std::string& line) const;

  Defaults& defaults_;
  FlowStore& store_;
  FlowPillController& pill_;
  FlowAudioBands& bands_;
  MainQueue& queue_;
  FlowKeyWatch& gesture_;
  FlowDictationServices services_;

  bool isEnabled_ = false;
  FlowKey key_ = FlowKey::rightOption;
  FlowPillEdge pillEdge_ = FlowPillEdge::bottom;
  bool oneTapHandsFree_ = false;
  bool trusted_ = true;
  bool toldKeyStoodIn_ = false;
  bool recordingShortcut_ = false;

  std::shared_ptr<Listen> current_;
  /// Every dictation whose recogniser still runs (starting, recording or finishing).
  std::vector<std::shared_ptr<Listen>> live_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::worker::WorkerGroup workers_;
};

class ScreenCapture;
/// A capture waiting on its card goes with the next dictation of
/// `dictation`, pasted before its text.
void sendCapturesWithDictations(FlowDictation& dictation, ScreenCapture& capture);

}  // namespace pemma
