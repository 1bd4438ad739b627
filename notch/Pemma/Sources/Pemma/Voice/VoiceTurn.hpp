#pragma once
// The island's voice turn: a finished spoken command is carried out by the
// voice action runner (its pending question first, then chained commands,
// the conversation's context, the parser, a web question, the runner's own
// follow-up, and last the on-device brain) and its answer shown in
// `AppState.voiceResult`; a mail drafted by voice goes to the mail card.
// The listening engine's start and end notifications arrive here; the
// caption and the speaker are reached through hooks the listening side
// fills (none: nothing is spoken).

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <OlvaneKit/IslandModel.hpp>
#include <OlvaneKit/Voice/ConversationContext.hpp>
#include <OlvaneKit/Voice/VoiceActions.hpp>

namespace pemma {

class AppState;
class Bus;
class Defaults;
class DelayedStep;
class MainQueue;
class VoiceActionRunner;
class VoiceBrain;

class VoiceTurn {
 public:
  struct Parts {
    AppState* state = nullptr;
    Bus* bus = nullptr;
    MainQueue* queue = nullptr;
    Defaults* defaults = nullptr;
    VoiceActionRunner* runner = nullptr;
    VoiceBrain* brain = nullptr;
    /// The island: into listening, back from it, to a view.
    std::function<void()> woke, finished;
    std::function<void(IslandView)> expand;
    /// Closes the island (the answer's time is up).
    std::function<void()> collapse;
    /// The listening side's caption and speaker (may be empty).
    std::function<void(const std::string& user, const std::string& answer)> caption;
    std::function<void(const std::string& text, const std::string& locale)> speak;
    std::function<void(std::string_view file, std::string_view line)> log;
    /// Seconds a shown answer stays before the island goes back.
    double dismissAfter = 4.0;
  };
  explicit VoiceTurn(Parts parts);
  ~VoiceTurn();
  VoiceTurn(const VoiceTurn&) = delete;
  VoiceTurn& operator=(const VoiceTurn&) = delete;

  /// "lumkin.voiceWoke": `direct` when the command window was opened without the wake phrase.
  void voiceStarted(bool direct);
  /// "lumkin.voiceFinished" with the recognised text (empty: silence).
  void voiceEnded(const std::string& text);
  /// One spoken command; `done` once its answer is shown.
  void handleVoiceCommand(const std::string& text, std::function<void()> done = {});
  /// A file dropped on the island while a voice mail is drafted.
  void attachVoiceMailFile(const std::filesystem::path& file, std::function<void()> done = {});
  /// The mail card's draft taken away (sent or cancelled).
  void closeVoiceMail();

  ConversationContext conversationContext;
  bool isInConversation = false;
  int consecutiveFailures = 0;

 private:
  void show(const VoiceActionResult& result, const std::string& userText);
  void askBrain(const std::string& text, VoiceActionResult parsed, long long parseMs, long long actionMs,
                std::function<void(const VoiceActionResult&)> finish);
  void outcome(const VoiceIntent& chosen, VoiceActionResult r, std::function<void(const VoiceActionResult&)> finish);
  std::string locale() const;
  Parts parts_;
  std::vector<int> observers_;
  std::shared_ptr<DelayedStep> dismiss_;
  bool alreadySpoken_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
