/*
 * Runs one chat turn at a time from question to recorded answer. A turn goes to the demo, to a
 * subscription's command line or to a streamed HTTP service, with mail mode first wrapping the
 * question in mail context. Blocking work happens on worker threads, which post their results to
 * the main queue, where the app state and the two histories are changed. Two mechanisms end a
 * turn: an atomic flag stops its worker, and a generation number makes closures already queued
 * drop out. Streamed and command-line turns keep separate histories, each extended only by a
 * successful answer.
 */
#include "ChatService.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/CLILocator.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Mail/MailAgent.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "ChatNetwork.hpp"

namespace pemma {

const std::string_view CHAT_SYSTEM_PROMPT =
    "You are Olvane, the assistant on the user's desktop. Answer clearly and briefly, in the user's language, "
    "in Markdown when it helps.";

namespace {

// A readable text file is sent along with the question up to this size.
constexpr std::size_t ATTACHED_TEXT_LIMIT = 100 * 1024;

// Gives nullopt for a file that cannot be opened, is too large, is not valid UTF-8 or contains a
// NUL byte. runStreamed then sends only the line naming the file.
std::optional<std::string> attachedText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit is requested, so an oversized file shows itself without being
  // read whole: 102,400 bytes pass, and a count of 102,401 means too large.
  std::string text(ATTACHED_TEXT_LIMIT + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > ATTACHED_TEXT_LIMIT || !platform::utf8::valid(text) || text.find('\0') != std::string::npos)
    return std::nullopt;
  return text;
}

std::string unreachableText(ChatProvider provider) {
  switch (provider) {
    case ChatProvider::ollama: return "Ollama isn't running. Open it, then ask again.";
    case ChatProvider::lmstudio: return "Start the local server in LM Studio, then ask again.";
    default: return std::string(info(provider).displayName) + " is unreachable. Check your connection and API key.";
  }
}

// The meaning of error.text depends on the kind: streamChat puts the model's name there for
// modelNotFound, the message to show for serverError, and the server address for the other two,
// which is why those build their own sentence.
std::string compatibleFailure(ChatProvider provider, const LocalChat::Error& error) {
  switch (error.kind) {
    case LocalChat::Error::Kind::serverUnreachable: return unreachableText(provider);
    case LocalChat::Error::Kind::modelNotFound: return error.text + " isn't installed. Pick another model above the chat box.";
    case LocalChat::Error::Kind::serverError: return error.text;
    case LocalChat::Error::Kind::cutShort:
      return "The answer from " + std::string(info(provider).displayName) +
             " stopped before its end: the connection closed mid-answer. Ask again.";
  }
  return error.text;
}

// Both the http and stream kinds arrive here with the service's own words when it gave some; the
// bare status is the fallback.
std::string messagesFailure(const ChatNetwork::MessagesError& error) {
  using Kind = ChatNetwork::MessagesError::Kind;
  if (error.kind == Kind::unreachable) return unreachableText(ChatProvider::anthropic);
  if (!error.message.empty()) return error.message;
  return "Anthropic answered HTTP " + std::to_string(error.status) + ".";
}

}  // namespace

// For a window titled "Notes" in an app called Editor this gives: The user is looking at Editor —
// "Notes". An empty title or absent address leaves its part out.
std::string contextText(const PromptContext& context, const std::optional<std::string>& readablePath) {
  if (context.kind == PromptContext::Kind::window) {
    std::string text = "The user is looking at " + context.appName;
    if (!context.title.empty()) text += " — \"" + context.title + "\"";
    if (context.url) text += " (" + *context.url + ")";
    return text + ".";
  }
  // The first path that exists wins: the copy the model can read, then the file's own path, then
  // just its name.
  const std::string path = readablePath.value_or(context.fileURL.value_or(context.name));
  return "The user attached the file " + context.name + " (" + path + ").";
}

// Each occurrence becomes four bullets, whatever the secret's length, so "key abcd1234 refused"
// reads "key •••• refused". With no secret, or one under four bytes, the text comes back
// unchanged.
std::string maskSecret(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->size() < 4) return text;
  for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 1))
    text.replace(at, secret->size(), "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");
  return text;
}

// ask starts out as the real command-line relay but is an ordinary function member;
// runSubscription calls whatever it holds when the worker gets there.
LiveClaudeService::LiveClaudeService(MainQueue& queue, std::shared_ptr<ChatModels> models, Secret secret)
    : ask([](SubscriptionCLI cli, CLIRequest request, CLICancel cancel) { return CLIRelay::ask(cli, std::move(request), cancel); }),
      queue_(queue),
      models_(std::move(models)),
      secret_(std::move(secret)) {}

// The order matters: the flags are raised first so the wait is short, and the wait must end before
// the members go, because a subscription worker uses this object.
LiveClaudeService::~LiveClaudeService() {
  cancel();
  waitForTurns();
}

// Raising the flags reaches workers still running; the new generation reaches results already
// posted. A cancelled turn therefore neither changes the app state nor calls its done callback, so
// a caller must not wait for it.
void LiveClaudeService::cancel() {
  for (const auto& weak : cancels_)
    if (auto flag = weak.lock()) flag->store(true);
  ++*generation_;
}

void LiveClaudeService::waitForTurns() {
  workers_.wait();
  std::erase_if(cancels_, [](const auto& weak) { return weak.expired(); });
}

// Returns nothing when the worker started, or a text for the user when it did not; in that case
// body never runs and the caller must finish the turn itself.
std::optional<std::string> LiveClaudeService::startWorker(std::shared_ptr<std::atomic<bool>> cancel,
                                                          std::function<void()> body) {
  std::erase_if(cancels_, [](const auto& weak) { return weak.expired(); });
  // Only a weak reference is kept. The worker's closure holds the flag itself, so it stays
  // reachable for cancel as long as the job exists.
  cancels_.push_back(cancel);
  auto started = workers_.run("pemma-chat", [body = std::move(body), cancel = std::move(cancel)] { body(); });
  if (started) return std::nullopt;
  appendAppLog("lk.log", "Chat: the turn could not start: " + started.error().error.text());
  return "Could not start the answer: " + started.error().error.text();
}

void LiveClaudeService::chat(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
                             std::function<void()> done) {
  if (demoActive && demoActive() && demoStream) {
    state.stateOverride = BotState::thinking;
    state.signalChange();
    const std::weak_ptr<std::uint64_t> generation = generation_;
    const std::uint64_t mine = *generation_;
    demoStream(state, [&state, generation, mine, done = std::move(done)] {
      // A demo that ends after a cancel, or after this service is gone, must not close a newer
      // turn.
      if (auto g = generation.lock(); !g || *g != mine) return;
      endAnswer(state);
      if (done) done();
    });
    return;
  }
  // In mail mode the request carries the mail context (read on the mail
  // worker) and the model is told how to answer with a plan.
  if (state.chatMailMode) {
    const std::weak_ptr<std::uint64_t> generation = generation_;
    const std::uint64_t mine = *generation_;
    // The mail context arrives later, so the generation is compared before this is touched: once
    // the service is destroyed the weak pointer no longer locks. The state is held by reference
    // and must outlive the callback.
    MailAgent::decorate(MailController::program(), query,
                        [this, generation, mine, context, &state, done = std::move(done)](std::string request) mutable {
                          if (auto g = generation.lock(); !g || *g != mine) return;
                          send(request, context, state, std::move(done), true);
                        });
    return;
  }
  send(query, context, state, std::move(done), false);
}

void LiveClaudeService::send(const std::string& request, const std::optional<PromptContext>& context, AppState& state,
                             std::function<void()> done, bool mail) {
  const ChatProvider provider = state.chatProvider();
  // Cursor and Copilot answer only through their command line: one that is
  // missing says so rather than asking for a key they do not have.
  if (models_->usesSubscription(provider) || subscriptionOnly(provider)) {
    if (const auto cli = models_->subscriptionTool(provider)) {
      runSubscription(*cli, request, context, state, std::move(done), mail);
      return;
    }
  }
  runStreamed(request, context, state, std::move(done), mail);
}

// The parts keep a fixed order: the base prompt, the name if there is one, then the mail
// instruction after a blank line.
std::string chatInstructions(bool mail, const std::optional<std::string>& firstName) {
  std::string text(CHAT_SYSTEM_PROMPT);
  if (firstName && !firstName->empty()) text += " The user's first name is " + *firstName + ".";
  if (mail) text += "\n\n" + std::string(MailAgent::MAIL_INSTRUCTION);
  return text;
}

void LiveClaudeService::runStreamed(const std::string& query, const std::optional<PromptContext>& context, AppState& state,
                                    std::function<void()> done, bool mail) {
  const ChatProvider provider = state.chatProvider();
  const ChatProviderInfo& row = info(provider);
  std::optional<std::string> key;
  if (!row.isLocal) {
    // An unset secret reader counts as a missing key, as does an empty value.
    key = secret_ ? secret_(std::string(row.keychainKey)) : std::nullopt;
    if (!key || key->empty()) {
      failChatTurn(state, "API key missing. Open settings.");
      if (done) done();
      return;
    }
  }
  const std::string model = models_->model(provider);
  std::string content = query;
  if (context) {
    content = contextText(*context) + "\n\n" + query;
    // A readable file is sent inside the question between file tags. Otherwise the plain context
    // line set just above stays.
    if (context->kind == PromptContext::Kind::file && context->fileURL)
      if (auto text = attachedText(*context->fileURL))
        content = contextText(*context) + "\n\n<file name=\"" + context->name + "\">\n" + *text + "\n</file>\n\n" + query;
  }
  nlohmann::json messages = nlohmann::json::array();
  // Anthropic takes its instructions in the separate "system" field set below; the other services
  // get the mail instruction as the first message.
  if (mail && provider != ChatProvider::anthropic)
    messages.push_back({{"role", "system"}, {"content", MailAgent::MAIL_INSTRUCTION}});
  // finish appends a question and its answer together, so a failed turn leaves no unanswered
  // question to be sent again here.
  for (const ChatMessage& m : conversationMessages)
    messages.push_back({{"role", m.role == ChatRole::user ? "user" : "assistant"}, {"content", m.content}});
  messages.push_back({{"role", "user"}, {"content", content}});
  // OpenAI's own chat completions take the limit as "max_completion_tokens":
  // its reasoning models refuse "max_tokens", which that API has deprecated.
  nlohmann::json body{{"model", model}, {provider == ChatProvider::openai ? "max_completion_tokens" : "max_tokens", 4096}};
  if (provider == ChatProvider::anthropic) body["system"] = chatInstructions(mail);
  body["messages"] = std::move(messages);
  body["stream"] = true;
  std::string base;
  if (row.isLocal) {
    base = models_->serverURL(provider);
    if (base.empty()) {
      failChatTurn(state, std::string("Connect ") + std::string(row.displayName) + " in Settings → Chat first.");
      if (done) done();
      return;
    }
  } else {
    // Read here: the worker below never reads the environment.
    base = provider == ChatProvider::anthropic ? ChatNetwork::origin(provider) : ChatNetwork::compatibleBase(provider);
  }

  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t mine = *generation_;
  const std::weak_ptr<std::uint64_t> generation = generation_;
  // The bubble is created only after the key and address checks, so their early returns have none
  // to remove, and before the worker starts, so the first token has a bubble to fill.
  const std::string messageId = beginStreamedAnswer(state);
  MainQueue* queue = &queue_;
  AppState* shown = &state;
  // Evaluated inside closures on the main queue. It is false after a cancel and also after the
  // service is destroyed, which keeps the raw record pointer below from being used too late.
  auto live = [generation, mine] {
    auto g = generation.lock();
    return g && *g == mine;
  };
  // Called on the worker's thread, so it copies the visible text and leaves the change of state to
  // the main queue.
  ChatNetwork::OnToken onToken = [queue, shown, live, messageId](const std::string& visible) {
    queue->post([shown, live, messageId, visible] {
      if (live()) streamAnswer(*shown, messageId, visible);
    });
  };
  // Captures content rather than the typed query, so an attached file's text enters the history
  // and goes along with later questions too.
  auto finish = [queue, shown, live, messageId, key, query = content, done = std::move(done),
                 record = &conversationMessages](std::expected<std::string, std::string> result) mutable {
    queue->post([shown, live, messageId, key, query, done, record, result = std::move(result)] {
      if (!live()) return;
      auto& history = shown->chatHistory;
      // The bubble is looked up by id when the result arrives, as the history may have changed
      // meanwhile; a bubble that is gone is tolerated in both branches.
      const auto it = std::find_if(history.begin(), history.end(), [&](const ChatMessage& m) { return m.id == messageId; });
      // An empty answer is treated as a failure, so nothing blank is recorded.
      if (result && !result->empty()) {
        if (it != history.end()) it->content = *result;
        record->push_back(chatMessage(ChatRole::user, query));
        record->push_back(chatMessage(ChatRole::assistant, *result));
        endAnswer(*shown);
      } else {
        // A failed answer leaves no bubble, also when part of it had come:
        // a cut answer must not read as a whole one.
        if (it != history.end()) history.erase(it);
        // A service's error message may quote the key it was sent, so the key is masked before the
        // text is shown.
        failChatTurn(*shown, maskSecret(result ? std::string("No response text.") : result.error(), key));
      }
      if (done) done();
    });
  };
  const bool anthropic = provider == ChatProvider::anthropic;
  auto refused = startWorker(flag, [anthropic, provider, base, body = body.dump(), model, key, onToken, finish, flag]() mutable {
    std::expected<std::string, std::string> result;
    if (anthropic) {
      // Dereferencing key relies on the check above, which ends a non-local turn without one
      // before any worker starts.
      auto answer = ChatNetwork::streamMessages(base, *key, body, onToken, flag.get());
      if (answer) result = std::move(*answer);
      else result = std::unexpected(messagesFailure(answer.error()));
    } else {
      auto answer = ChatNetwork::streamChat(base, body, model, key, onToken, flag.get());
      if (answer) result = std::move(*answer);
      else result = std::unexpected(compatibleFailure(provider, answer.error()));
    }
    // A cancelled worker posts nothing. A cancel that comes after this test is caught by live() on
    // the main queue.
    if (flag->load()) return;
    finish(std::move(result));
  });
  // No thread, no answer: the waiting bubble goes and the user reads why.
  if (refused) finish(std::unexpected(*refused));
}

void LiveClaudeService::runSubscription(SubscriptionCLI cli, const std::string& query,
                                        const std::optional<PromptContext>& context, AppState& state,
                                        std::function<void()> done, bool mail) {
  const ChatProvider provider = state.chatProvider();
  std::vector<std::pair<std::string, std::string>> history;
  // Entries are read as question and answer pairs: five entries give (0,1) and (2,3), and the
  // unpaired fifth is left out.
  for (std::size_t i = 0; i + 1 < relayHistory.size(); i += 2)
    history.emplace_back(relayHistory[i].content, relayHistory[i + 1].content);
  CLIRequest request;
  if (provider == ChatProvider::anthropic) request.model = models_->model(provider);
  request.system = chatInstructions(mail);
  request.timeout = 180;
  request.thinking = true;
  std::optional<std::filesystem::path> copy;
  std::optional<std::string> contextLine;
  if (context) {
    if (context->kind == PromptContext::Kind::file && context->fileURL) {
      // A failed copy is dropped: the turn goes on without a folder to read.
      if (auto isolated = CLIRelay::isolate(*context->fileURL)) {
        copy = *isolated;
        // Only the Claude tool is given a folder to read, and it is the folder of the copy, not
        // the one the user's file lives in.
        if (cli == SubscriptionCLI::claude) request.readDir = copy->parent_path();
      }
    }
    // With a copy, the model is told the copy's path; without one, the line falls back to the
    // original path or name.
    contextLine = contextText(*context, copy ? std::optional(copy->string()) : std::nullopt);
  }
  // Web access is on only when no file was copied, so a turn never has both.
  request.web = !copy.has_value();
  // The request has a single prompt, so earlier turns and the context line are folded into it with
  // the question.
  request.prompt = CLIRelay::chatPrompt(history, contextLine, query);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t mine = *generation_;
  const std::weak_ptr<std::uint64_t> generation = generation_;
  MainQueue* queue = &queue_;
  AppState* shown = &state;
  std::vector<ChatMessage>* record = &relayHistory;
  // Shared because both the worker's closure and the refusal branch below may need the callback,
  // and the closure has been moved away by then.
  auto finished = std::make_shared<std::function<void()>>(std::move(done));
  auto refused = startWorker(flag, [this, cli, request = std::move(request), copy, flag, queue, shown, generation, mine,
                                    query, record, finished]() mutable {
    auto answer = ask(cli, std::move(request), CLICancel{flag.get()});
    // Removed before the flag is tested, so a cancelled turn deletes its copy as well.
    if (copy) CLIRelay::removeIsolated(*copy);
    if (flag->load()) return;
    queue->post([shown, generation, mine, query, record, answer = std::move(answer), finished] {
      if (auto g = generation.lock(); !g || *g != mine) return;
      if (answer && !answer->empty()) {
        // No bubble was opened for this kind of turn; the answer is added whole. The history then
        // keeps the query as passed in, without its context line.
        shown->chatHistory.push_back(chatMessage(ChatRole::assistant, *answer));
        record->push_back(chatMessage(ChatRole::user, query));
        record->push_back(chatMessage(ChatRole::assistant, *answer));
        endAnswer(*shown);
      } else {
        failChatTurn(*shown, answer ? std::string("No response text.") : answer.error().text());
      }
      if (*finished) (*finished)();
    });
  });
  // The worker never ran, so its cleanup did not either: the copy is removed here and the turn
  // ends directly, without passing through the queue.
  if (refused) {
    if (copy) CLIRelay::removeIsolated(*copy);
    failChatTurn(state, *refused);
    if (*finished) (*finished)();
  }
}

// The loader keeps a reference to the queue, so the queue must outlive the returned services.
ModelServices programModelServices(MainQueue& queue) {
  ModelServices services;
  services.secret = [](const std::string& account) { return KeychainStore::shared().value(account); };
  services.installed = [](SubscriptionCLI cli) { return CLILocator::shared().path(cli).has_value(); };
  // The meaning of base depends on the provider: the server address for Ollama and LM Studio, the
  // API key for the keyed services, whose address is worked out in at.
  services.load = [&queue](ChatProvider provider, const std::string& base,
                           std::function<void(std::optional<std::vector<ModelRow>>)> done) {
    // The keyed services' address is read here, not on the worker.
    const bool local = provider == ChatProvider::ollama || provider == ChatProvider::lmstudio;
    std::string at;
    // These three have list calls that add the full path to a bare origin; the others need the
    // base with its version folder.
    if (!local) at = provider == ChatProvider::anthropic || provider == ChatProvider::google || provider == ChatProvider::openai
                         ? ChatNetwork::origin(provider)
                         : ChatNetwork::compatibleBase(provider);
    auto started = queue.offMain("pemma-models", [provider, base, at, done]() -> std::function<void()> {
      // Stays empty only when a local server's list fails. A keyed service's failure arrives as an
      // empty list instead, so done can tell the two apart only for local servers.
      std::optional<std::vector<ModelRow>> rows;
      switch (provider) {
        case ChatProvider::ollama:
        case ChatProvider::lmstudio:
          if (auto listed = ChatNetwork::fetchModelsResult(base)) rows = std::move(*listed);
          break;
        case ChatProvider::anthropic: rows = ChatNetwork::fetchModels(at, base); break;
        case ChatProvider::google: rows = ChatNetwork::fetchGoogleModels(at, base); break;
        case ChatProvider::openai: rows = ChatNetwork::fetchOpenAIModels(at, base); break;
        default: rows = ChatNetwork::fetchOpenAICompatibleModels(at, base); break;
      }
      return [done, rows = std::move(rows)]() mutable { done(std::move(rows)); };
    });
    // If no worker started, done still gets its one call, posted to the queue rather than made
    // from inside load.
    if (!started) queue.post([done] { done(std::nullopt); });
  };
  return services;
}

}  // namespace pemma
