#pragma once
// The island chat's back-end: one turn at a time through the provider in
// use. A provider answering through the user's subscription runs its agent
// command line once (CLIRelay); the keyed services and the local servers
// stream their answer into the chat (the Anthropic Messages API, OpenAI and
// Google's compatible endpoints, DeepSeek, Qwen, Moonshot, Ollama, LM
// Studio). The transfer runs on a worker; everything it shows goes through
// the main queue. A question asked while an answer streams runs beside it.
// A new conversation or quitting cancels every turn in flight: its transfer
// is closed, its command line's process group killed, and nothing more of
// it reaches the chat.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/worker.hpp>

#include <OlvaneKit/Agents/CLIRelay.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Agents/ClaudeServiceModels.hpp>
#include <OlvaneKit/Voice/VoiceNames.hpp>

namespace pemma {

class MainQueue;

/// The instructions every provider gets with the conversation.
extern const std::string_view CHAT_SYSTEM_PROMPT;

/// The instructions of a turn: CHAT_SYSTEM_PROMPT with the user's first
/// name (the account's, when it is a person's), and in mail mode the mail
/// instruction after it.
std::string chatInstructions(bool mail, const std::optional<std::string>& firstName = resolveUserFirstName());

/// What the prompt's attachment tells the model ("The user is looking at
/// …", "The user attached the file …").
std::string contextText(const PromptContext& context, const std::optional<std::string>& readablePath = std::nullopt);

/// `text` with every occurrence of `secret` replaced by "••••".
std::string maskSecret(std::string text, const std::optional<std::string>& secret);

class LiveClaudeService final : public ClaudeService {
 public:
  using Secret = std::function<std::optional<std::string>(const std::string& account)>;
  using Ask = std::function<std::expected<std::string, CLIFailure>(SubscriptionCLI, CLIRequest, CLICancel)>;

  LiveClaudeService(MainQueue& queue, std::shared_ptr<ChatModels> models, Secret secret);
  ~LiveClaudeService() override;

  void chat(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
            std::function<void()> done) override;
  void cancel() override;

  /// The relay (CLIRelay::ask unless set).
  Ask ask;
  /// Demo mode: while it answers true, no provider is asked and `demoStream`
  /// plays the turn (it calls its argument when done).
  std::function<bool()> demoActive;
  std::function<void(AppState&, std::function<void()>)> demoStream;

  /// Waits for every turn's worker (tests; the destructor does it too).
  void waitForTurns();

 private:
  struct Turn;
  /// Runs the turn's `body` on its own thread; the text to show when the
  /// thread could not start (logged too).
  std::optional<std::string> startWorker(std::shared_ptr<std::atomic<bool>> cancel, std::function<void()> body);
  void send(const std::string& request, const std::optional<PromptContext>& context, AppState& state,
            std::function<void()> done, bool mail);
  void runStreamed(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
                   std::function<void()> done, bool mail);
  void runSubscription(SubscriptionCLI cli, const std::string& query, const std::optional<PromptContext>& context,
                       AppState& state, std::function<void()> done, bool mail);

  MainQueue& queue_;
  std::shared_ptr<ChatModels> models_;
  Secret secret_;
  std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
  // Every turn still answering: a second question does not stop the
  // first, each answer fills its own message. A turn's cancel flag lives as
  // long as its body.
  std::vector<std::weak_ptr<std::atomic<bool>>> cancels_;
  platform::worker::WorkerGroup workers_;
};

/// The program's model-list services: keys from the keychain store, command
/// lines from the locator, lists loaded on a worker and handed back on the
/// main queue.
ModelServices programModelServices(MainQueue& queue);

}  // namespace pemma
