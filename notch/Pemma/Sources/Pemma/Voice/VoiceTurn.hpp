#pragma once
// The island's voice turn: a finished spoken command is carried out by the
// voice action runner (its pending question first, then chained commands,
// the conversation's context, the parser, a web question, the runner's own
// follow-up, and last the on-device brain) and its answer shown in
// `AppState.voiceResult`; a mail drafted by voice goes to the mail card.
// The listening engine's start and end notifications arrive here. After an
// answer the turn speaks it, then listens again without the wake phrase
// when the answer asks something (the conversation), makes the one-time
// offer to answer in the language heard, or closes the turn; the
// conversation's memory outlives the close by 90 s. The caption, the
// speaker and the engine are reached through hooks (none: nothing is
// shown, spoken or listened for).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Island/IslandModel.hpp>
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
class VoiceCaptionManager;

/// The answer asks something: a question, or a message ending in a
/// question mark ("?", full-width or Arabic).
bool answerAsks(const std::optional<VoiceActionResult>& result);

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
    /// The caption under the island (may be none).
    VoiceCaptionManager* caption = nullptr;
    /// The speaker: queue a sentence, silence it, whether it still speaks,
    /// and its one completion slot (an empty function clears it).
    std::function<void(const std::string& text, const std::string& locale)> speak;
    std::function<void()> stopSpeech;
    std::function<bool()> speaking;
    std::function<void(std::function<void()>)> whenSpoken;
    /// Spoken answers are on ("voiceSpeakEnabled"; none: on when `speak` is set).
    std::function<bool()> speakEnabled;
    /// The listening engine: switched on, the locale it listens in, into
    /// conversation (the voice detector starts afresh), a direct listen
    /// with a first-word time-out, and the end of the conversation.
    std::function<bool()> listeningEnabled;
    std::function<std::optional<std::string>()> listeningLocale;
    std::function<void()> enterConversation;
    std::function<void(double firstWordTimeout)> listenDirectly;
    std::function<void()> endConversation;
    /// The "tick" sound (when sounds are on).
    std::function<void()> tick;
    std::function<void(std::string_view file, std::string_view line)> log;
    /// Seconds an answer that is not spoken stays before the turn goes on.
    double dismissAfter = 1.5;
    /// Seconds from a closed turn to the result's dismissal.
    double closeDismiss = 0.3;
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
  /// A file dropped on the drafted mail's card: any voice turn ends and the
  /// user hears that only sending is left ("voiceLanguage" "fr": in French).
  void attachedToMailCard(const std::string& name);

  ConversationContext conversationContext;
  bool isInConversation = false;
  int consecutiveFailures = 0;

  /// Speaks the answer, then listens again or closes the turn.
  void speakAndContinueConversation(const VoiceActionResult& result);
  /// After the answer: a conversation, the language offer, or the close.
  void finishVoiceTurn(bool expectAnswer);
  void closeVoiceTurn();
  /// The island closed under the turn: speech stops and, while a turn or a
  /// conversation runs, it ends at once (the caption too).
  void islandCollapsed();
  void scheduleVoiceDismiss(double delay);
  /// The conversation's memory is kept until this runs (90 s after a close).
  bool memoryPending() const;
  /// The listening engine's error now (none: it listens): a new one is
  /// shown on the island's result for `ENGINE_ERROR_SECONDS`.
  void engineError(const std::optional<std::string>& error);
  static constexpr double ENGINE_ERROR_SECONDS = 6;

 private:
  void show(const VoiceActionResult& result);
  void say(const std::string& text, const std::string& locale);
  bool speechOn() const;
  void afterSpeech(std::function<void()> then);
  void askAndListen(const VoiceActionResult& result);
  void enterConversationAfterStreamedSpeech();
  double answerTimeout(double otherwise) const;
  void askBrain(const std::string& text, VoiceActionResult parsed, long long parseMs, long long actionMs,
                std::function<void(const VoiceActionResult&)> finish,
                std::function<void(const VoiceActionResult&)> streamed);
  void outcome(const VoiceIntent& chosen, VoiceActionResult r, std::function<void(const VoiceActionResult&)> finish);
  std::string locale() const;
  Parts parts_;
  std::vector<int> observers_;
  std::shared_ptr<DelayedStep> dismiss_;       ///< the result's dismissal, or the wait of an unspoken answer
  std::shared_ptr<DelayedStep> contextExpiry_;  ///< the end of the conversation's memory
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<std::string> engineError_;  ///< the engine's error last shown
};

/// The island drop's voice mail routes as the program wires them: a file for
/// the mail the runner is asking about (false when it asks nothing of a
/// mail), and a file put on the drafted mail's card.
std::function<bool(const std::string& path)> voiceMailDropRoute(VoiceTurn& turn, VoiceActionRunner& runner);
std::function<void(const std::string& name)> voiceMailCardRoute(VoiceTurn& turn);

}  // namespace pemma
