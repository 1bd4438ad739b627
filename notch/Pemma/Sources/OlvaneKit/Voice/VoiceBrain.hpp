#pragma once
// The on-device voice brain: one language-model session per voice
// conversation, with five tools that only record intents, a streamed reply
// handed over sentence by sentence, and an 8-second limit on every call; and
// the short mail bodies written by a fresh session of its own. It is built
// against a small language-model interface that this system ships no
// implementation of on Linux, so the program's brain reports the model
// unavailable and answers nothing; tests drive it with a scripted model.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <platform/worker.hpp>

#include "VoiceIntent.hpp"

namespace pemma {

struct PillDefinition;
class MainQueue;

enum class LocalModelStatus { available, notMacOS26, appleIntelligenceOff };

/// One tool a session offers its model: text arguments by name.
struct ModelTool {
  struct Argument {
    std::string name, description;
  };
  std::string name, description;
  std::vector<Argument> arguments;
  /// Runs on the model's thread with the decoded arguments (every one present).
  std::function<std::string(const std::map<std::string, std::string>&)> call;
};

class LanguageModelSession {
 public:
  virtual ~LanguageModelSession() = default;
  virtual void prewarm() = 0;
  /// Streams the reply: `snapshot` hears the whole text so far each time and
  /// answers false to stop. False when the model failed or refused.
  virtual bool streamResponse(const std::string& prompt, const std::function<bool(const std::string&)>& snapshot) = 0;
  /// The whole reply, none on failure.
  virtual std::optional<std::string> respond(const std::string& prompt) = 0;
};

class LanguageModel {
 public:
  virtual ~LanguageModel() = default;
  virtual LocalModelStatus status() const = 0;
  virtual std::shared_ptr<LanguageModelSession> makeSession(std::vector<ModelTool> tools, std::string instructions) = 0;
};

/// The intents the tools recorded in one turn (any thread).
class IntentCollector {
 public:
  void append(VoiceIntent intent);
  void clear();
  std::vector<VoiceIntent> intents() const;
  bool any() const;

 private:
  mutable std::mutex lock_;
  std::vector<VoiceIntent> intents_;
};

struct SessionContainer {
  std::shared_ptr<LanguageModelSession> session;
  std::shared_ptr<IntentCollector> collector;
};

struct BrainResult {
  std::vector<VoiceIntent> intents;
  std::string text;  ///< the whole reply, untrimmed
};

/// What the reporting tools read of the program (called from the model's
/// thread; an implementation does its reading on the main thread).
class BrainWorld {
 public:
  virtual ~BrainWorld() = default;
  virtual std::set<std::string> activeIntegrations() = 0;
  virtual std::string mainPillId() = 0;
  /// The island's pills in display order: name and state name ("working").
  virtual std::vector<std::pair<std::string, std::string>> tasks() = 0;
  virtual bool musicPlaying() = 0;
  virtual std::optional<std::string> trackTitle() = 0;
  /// The "voiceLanguage" setting ("" when unset).
  virtual std::string voiceLanguage() = 0;
  /// The live spoken answer of a topic in the locale's language.
  virtual std::string answer(VoiceTopic topic, const std::string& locale) = 0;
};

namespace BrainTools {
std::string pill(const std::string& action, const std::string& pillName, IntentCollector& collector, BrainWorld& world);
std::string music(const std::string& action, const std::string& query, IntentCollector& collector);
std::string status(BrainWorld& world);
std::string service(const std::string& topic, BrainWorld& world);
std::string mail(const std::string& recipient, const std::string& file, const std::string& subject,
                 const std::string& body, IntentCollector& collector);
/// The five tools in the session's order: pill, music, status, service, mail.
std::vector<ModelTool> all(std::shared_ptr<IntentCollector> collector, std::shared_ptr<BrainWorld> world);
}  // namespace BrainTools

/// Cuts a streamed reply into the pieces to hand over: each snapshot gives
/// what it adds up to its last terminator (".", "!", "?", line feed).
class SentenceCutter {
 public:
  std::optional<std::string> feed(const std::string& text);
  /// The rest after the last handed-over piece, at the end of the stream.
  std::optional<std::string> finish(const std::string& text);

 private:
  std::size_t spoken_ = 0;
};

class VoiceBrain {
 public:
  using OnSentence = std::function<void(const std::string& sentence, bool action)>;
  static constexpr double TIME_LIMIT = 8.0;

  VoiceBrain(std::shared_ptr<LanguageModel> model, std::shared_ptr<BrainWorld> world, MainQueue& main,
             double timeLimit = TIME_LIMIT);
  /// Ends the calls under way at the model's next word and waits for their
  /// threads; nothing of a call runs on after the brain.
  ~VoiceBrain();
  VoiceBrain(const VoiceBrain&) = delete;
  VoiceBrain& operator=(const VoiceBrain&) = delete;
  /// The program's brain: no model on this system.
  static VoiceBrain& shared();

  LocalModelStatus modelStatus = LocalModelStatus::notMacOS26;
  /// What the reporting tools read: the program's, set at start before any
  /// turn (main thread).
  void setWorld(std::shared_ptr<BrainWorld> world) { world_ = std::move(world); }
  std::shared_ptr<SessionContainer> sessionBox;

  static std::string instructions(bool french);
  static std::string prompt(const std::string& transcript, std::span<const PillDefinition> pills);
  static std::string mailInstructions(bool french);
  static std::string mailPrompt(const std::string& to, const std::string& about);

  /// A new conversation session, prewarmed in the background; none without a model.
  std::shared_ptr<SessionContainer> makeSession();
  /// Fills `sessionBox` with a new session when it is empty (main thread).
  void prewarmSession();
  /// One turn (main thread); `done` hears none when there is no model, the
  /// model failed or the limit passed.
  void resolveWithStreaming(const std::string& transcript, std::span<const PillDefinition> pills, OnSentence onSentence,
                            std::function<void(std::optional<BrainResult>)> done);
  /// A short mail body in the language of `about` (main thread).
  void draftMail(const std::string& to, const std::string& about,
                 std::function<void(std::optional<std::string>)> done);

 private:
  bool modelReady() const;
  std::shared_ptr<LanguageModel> model_;
  std::shared_ptr<BrainWorld> world_;
  MainQueue& main_;
  double timeLimit_;
  /// Raised when the brain goes: its calls end, and their steps still on
  /// the main queue do nothing.
  std::shared_ptr<std::atomic<bool>> gone_ = std::make_shared<std::atomic<bool>>(false);
  platform::worker::WorkerGroup calls_;  ///< prewarms, turns and drafts
};

}  // namespace pemma
