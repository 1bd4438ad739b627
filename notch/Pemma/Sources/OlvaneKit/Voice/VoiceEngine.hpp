#pragma once
// The hands-free listening engine: pauses on lock, sleep, low power and
// dictation; opens a short recognition window whenever speech starts,
// listens there for the wake phrase, then collects the command until
// silence, a cancel phrase or the hard end; lowers the players meanwhile;
// posts "lumkin.voiceWoke" and "lumkin.voiceFinished". Below that it keeps
// its pipeline alive: window back-off, and rebuilds on a device change, a
// stalled capture, recogniser errors, a deaf or an unavailable recogniser,
// within their limits. Main thread only.
//
// The master switch holds itself off; `holdEnabled` (the test seam read once
// at start) lets it stay on.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VoicePipeline.hpp"
#include "VoiceRecovery.hpp"
#include "../Island/IslandModel.hpp"

namespace pemma {

class Bus;
class DelayedStep;
class MainQueue;

/// The players the engine lowers while a command is spoken.
class VoicePlayers {
 public:
  virtual ~VoicePlayers() = default;
  virtual bool spotifyPlaying() = 0;
  virtual int spotifyVolume() = 0;
  virtual void setSpotifyVolume(int level) = 0;
  virtual bool musicPlaying() = 0;
  /// The music player's volume (none when it does not run), on the main thread.
  virtual void musicVolume(std::function<void(std::optional<int>)> done) = 0;
  virtual void setMusicVolume(int level) = 0;
};

/// Everything the engine asks of the program.
struct VoiceEngineServices {
  std::function<std::unique_ptr<VoiceCapture>()> makeCapture;
  std::function<std::unique_ptr<VoiceSpotter>()> makeSpotter;
  std::function<bool(const std::string& locale)> hasRecognizer;
  std::function<std::vector<std::string>()> automaticLocales;
  std::function<std::string()> listenLanguage;  ///< "voiceListenLanguage"
  std::function<bool()> speakerBusy;
  std::function<IslandView()> view;
  std::function<IslandMode()> mode;
  std::function<bool()> pendingApproval;
  std::function<std::vector<std::string>()> pillNames;
  /// A pending question that takes a long answer (mail fields, web query).
  std::function<bool()> longAnswerPending;
  /// Reads and clears "the last command set the volume itself".
  std::function<bool()> takeVolumeCommandExecuted;
  /// The first word of a command arrived (a model session may be readied).
  std::function<void()> firstWord;
  std::function<void(const std::string&)> log;
  VoicePlayers* players = nullptr;
  std::string buildId = "unknown";
  bool lowPowerAtStart = false;
  bool holdEnabled = false;
};

class VoiceEngine {
 public:
  VoiceEngine(MainQueue& queue, Bus& bus, VoiceEngineServices services);
  ~VoiceEngine();
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  // Published values.
  bool isEnabled() const { return isEnabled_; }
  bool isListeningForCommand() const { return isListeningForCommand_; }
  const std::string& commandTranscript() const { return commandTranscript_; }
  bool recognizerUnavailable() const { return recognizerUnavailable_; }
  const std::optional<std::string>& audioError() const { return audioError_; }
  double micLevel() const { return micLevel_; }
  /// Runs after any published value changed.
  std::function<void()> onChange;

  /// The switch holds itself off unless the test seam keeps it on.
  void setEnabled(bool on);

  bool isInConversation = false;
  void startListeningDirectly(double firstWordTimeout);
  void endConversation();

  // Pause sources.
  void setScreenLocked(bool locked);
  void setScreenSleeping(bool sleeping);
  void setLowPowerMode(bool on);
  void dictationStarted();
  void dictationEnded();
  bool paused() const;
  int dictationActive() const { return dictationActive_; }

  /// The running pipeline's parts (none while stopped).
  VoiceCapture* capture() const { return audio_.get(); }
  VoiceSpotter* spotter() const { return spotter_.get(); }
  const std::optional<std::string>& locale() const { return locale_; }
  bool voiceSegmentActive() const { return voiceSegmentActive_; }
  bool isDuckingMusic() const { return isDuckingMusic_; }

 private:
  using Step = std::shared_ptr<DelayedStep>;
  void log(const std::string& line) const;
  void changed() const;
  Step after(double seconds, std::function<void()> fn);
  static void cancel(Step& step);

  void updatePause();
  void wakeDetected(const std::string& transcript);
  void commandUpdate(const std::string& text);
  void resetSilenceTimer();
  void scheduleSilenceCheck(double delay);
  void endCommand(bool postFinished);
  void duckMusic();
  void restoreMusic();

  void startAudioPipeline();
  void stopAudioPipeline();
  bool openWakeWindow();
  void scheduleWakeWindowRestart();
  void scheduleDeferredStartCheck();
  void voiceStarted();
  void voiceEnded();
  void wakeWindowEnded(bool wasError);
  void configChanged();
  void startAudioStallTask();
  void triggerPipelineRebuild(const std::string& reason);

  MainQueue& queue_;
  Bus& bus_;
  VoiceEngineServices services_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<int> busTokens_;

  bool isEnabled_ = false;
  bool isListeningForCommand_ = false;
  std::string commandTranscript_;
  bool recognizerUnavailable_ = false;
  std::optional<std::string> audioError_;
  double micLevel_ = 0;
  bool screenLocked_ = false;
  bool screenSleeping_ = false;
  bool lowPowerMode_ = false;
  int dictationActive_ = 0;
  std::unique_ptr<VoiceCapture> audio_;
  std::unique_ptr<VoiceSpotter> spotter_;
  std::optional<std::string> locale_;
  bool voiceSegmentActive_ = false;
  Step silenceWork_;
  Step commandMaxWork_;
  bool loggedDropWhileSpeaking_ = false;
  Step wakeWindowWork_;
  int lastWordCount_ = 0;
  WakeWindowBackoff backoff_;
  double windowOpenedAt_ = -1e300;
  int consecErrorStreak_ = 0;
  std::optional<int> savedMusicVolume_;
  std::optional<int> savedSpotifyVolume_;
  bool isDuckingMusic_ = false;
  Step unavailableWork_;
  std::optional<double> firstUnavailableAt_;
  Step stallTask_;
  double pipelineStartTime_ = -1e300;
  RebuildLimiter rebuilds_;
  double directInitialTimeout_ = 3.0;
  Step deferredStartWork_;
  DeafCounter deaf_;
  std::uint64_t pipelineSerial_ = 0;  ///< tells delayed work which pipeline it belonged to
};

}  // namespace pemma
