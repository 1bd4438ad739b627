#pragma once
// What the voice brain's reporting tools read of the running program: the
// island's pills and sessions from the central state, the music playing,
// the "voiceLanguage" setting, and a topic's live spoken answer from the
// voice runner's data. The tools run on the model's thread; each read is
// done on the main queue and waited for (at most `READ_LIMIT`, after which
// the tool hears an empty answer).

#include <chrono>
#include <memory>
#include <thread>

#include <OlvaneKit/Voice/VoiceBrain.hpp>

namespace pemma {

class AppState;
class Defaults;
class VoiceInfoProviding;

class LiveBrainWorld final : public BrainWorld {
 public:
  static constexpr std::chrono::seconds READ_LIMIT{6};

  /// Made on the main thread; `info` answers the service questions (the
  /// voice runner's). Reads on the main thread itself are done at once.
  LiveBrainWorld(AppState& state, Defaults& defaults, MainQueue& queue, std::shared_ptr<VoiceInfoProviding> info);

  std::set<std::string> activeIntegrations() override;
  std::string mainPillId() override;
  std::vector<std::pair<std::string, std::string>> tasks() override;
  bool musicPlaying() override;
  std::optional<std::string> trackTitle() override;
  std::string voiceLanguage() override;
  std::string answer(VoiceTopic topic, const std::string& locale) override;

 private:
  AppState& state_;
  Defaults& defaults_;
  MainQueue& queue_;
  std::shared_ptr<VoiceInfoProviding> info_;
  std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace pemma
