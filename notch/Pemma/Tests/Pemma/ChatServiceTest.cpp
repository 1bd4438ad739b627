// The island chat's back-end from the prompt's side: a turn through each
// kind of service streams into the chat history through the main queue,
// failures land on the note screen with the provider's text (a key never
// shown), a turn through a command line appends its answer, and a new
// conversation stops a turn in flight.

#include <Pemma/Chat/ChatNetwork.hpp>
#include <Pemma/Chat/ChatService.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <stdlib.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "ChatServer.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
using pemma_test::ChatServer;
using pemma_test::completionChunk;
using pemma_test::HttpExchange;
using pemma_test::Reply;

struct Origins {
  explicit Origins(const std::string& origin) {
    for (const char* v : VARS) ::setenv(v, origin.c_str(), 1);
  }
  ~Origins() {
    for (const char* v : VARS) ::unsetenv(v);
  }
  static constexpr const char* VARS[] = {"PEMMA_ANTHROPIC_URL", "PEMMA_GOOGLE_URL", "PEMMA_OPENAI_URL",
                                         "PEMMA_DEEPSEEK_URL",  "PEMMA_QWEN_URL",   "PEMMA_MOONSHOT_URL"};
};

struct Turns : ::testing::Test {
  ChatServer server;
  Origins origins{server.origin()};
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  std::map<std::string, std::string> keys;
  std::shared_ptr<ChatModels> models = std::make_shared<ChatModels>(defaults, ModelServices{.secret = [this](const std::string& a) {
    auto it = keys.find(a);
    return it == keys.end() ? std::nullopt : std::optional(it->second);
  }});
  LiveClaudeService chat{queue, models, [this](const std::string& a) {
                           auto it = keys.find(a);
                           return it == keys.end() ? std::nullopt : std::optional(it->second);
                         }};
  bool done = false;

  void send(const std::string& query, std::optional<PromptContext> context = std::nullopt) {
    done = false;
    state.chatHistory.push_back(chatMessage(ChatRole::user, query));
    state.stateOverride = BotState::thinking;
    chat.chat(query, context, state, [this] { done = true; });
  }
  // Runs the main queue until `until` holds.
  bool pump(const std::function<bool()>& until, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!until()) {
      if (std::chrono::steady_clock::now() > end) return false;
      queue.runReady();
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  const std::string& lastText() const { return state.chatHistory.back().content; }
};

TEST_F(Turns, EachKeyedServiceStreamsItsAnswerIntoTheChat) {
  struct Case {
    ChatProvider provider;
    const char* account;
    const char* method;
    const char* path;
  };
  const Case cases[] = {
      {ChatProvider::anthropic, "anthropic-api-key", "POST", "/v1/messages"},
      {ChatProvider::google, "google-api-key", "POST", "/v1beta/openai/chat/completions"},
      {ChatProvider::openai, "openai-api-key", "POST", "/v1/chat/completions"},
      {ChatProvider::deepseek, "deepseek-api-key", "POST", "/v1/chat/completions"},
      {ChatProvider::qwen, "qwen-api-key", "POST", "/compatible-mode/v1/chat/completions"},
      {ChatProvider::moonshot, "moonshot-api-key", "POST", "/v1/chat/completions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(info(c.provider).displayName);
    server.route(c.method, c.path, [&](const HttpExchange&, Reply& r) {
      r.beginChunked();
      if (c.provider == ChatProvider::anthropic) {
        pemma_test::anthropicStream(r, {"Answer ", "from ", std::string(info(c.provider).displayName)});
        return;
      }
      r.event("", completionChunk("", true));
      for (const std::string& p : std::vector<std::string>{"Answer ", "from ", std::string(info(c.provider).displayName)})
        r.event("", completionChunk(p));
      r.event("", "[DONE]");
      r.endChunked();
    });
    state.chatHistory.clear();
    chat.conversationMessages.clear();
    keys = {{c.account, std::string("key-") + c.account}};
    state.setChatProvider(c.provider);
    const auto before = server.requests().size();
    send("Who are you?");
    ASSERT_TRUE(pump([&] { return done; }));
    ASSERT_EQ(state.chatHistory.size(), 2u);
    EXPECT_EQ(lastText(), "Answer from " + std::string(info(c.provider).displayName));
    EXPECT_EQ(state.stateOverride, std::nullopt);
    EXPECT_EQ(chat.conversationMessages.size(), 2u);
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), before + 1);
    const auto body = nlohmann::json::parse(sent.back().body);
    EXPECT_EQ(body["model"], models->model(c.provider));
    // OpenAI's reasoning models refuse "max_tokens"; the others know only it.
    const char* limit = c.provider == ChatProvider::openai ? "max_completion_tokens" : "max_tokens";
    EXPECT_EQ(body[limit], 4096);
    EXPECT_EQ(body.size(), c.provider == ChatProvider::anthropic ? 5u : 4u) << body.dump();
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["messages"].back()["content"], "Who are you?");
    if (c.provider == ChatProvider::anthropic) EXPECT_EQ(sent.back().headers.at("x-api-key"), keys.begin()->second);
    else EXPECT_EQ(sent.back().headers.at("authorization"), "Bearer " + keys.begin()->second);
  }
}

TEST_F(Turns, ALocalServerStreamsWithoutAKey) {
  server.route("POST", "/v1/chat/completions", [](const HttpExchange&, Reply& r) {
    r.beginChunked();
    for (const char* p : {"<think>", "hmm", "</think>", "Local ", "answer"}) r.event("", completionChunk(p));
    r.event("", "[DONE]");
    r.endChunked();
  });
  defaults.setString("ollamaServerURL", " " + server.origin() + "/api/ ");
  state.setChatProvider(ChatProvider::ollama);
  send("hi");
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_EQ(lastText(), "Local answer");
  EXPECT_EQ(server.requests().back().headers.at("authorization"), "Bearer wembix");
}

// A local server that closes mid-answer without "[DONE]" (a crash, a model
// unloaded): the turn ends on the failure note, and the part that came is
// not sent back as an answer with the next question.
TEST_F(Turns, ALocalStreamCutBeforeItsEndIsAFailedTurnNotAnAnswer) {
  bool whole = false;
  server.route("POST", "/v1/chat/completions", [&](const HttpExchange&, Reply& r) {
    r.beginChunked();
    for (const char* p : {"Half ", "an answ"}) r.event("", completionChunk(p));
    if (whole) r.event("", "[DONE]");
    r.endChunked();
  });
  defaults.setString("ollamaServerURL", server.origin());
  state.setChatProvider(ChatProvider::ollama);
  state.view = IslandView::prompt;
  send("first");
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_EQ(state.view, IslandView::note);
  EXPECT_EQ(state.noteMessage, "The answer from Ollama stopped before its end: the connection closed mid-answer. Ask again.");
  EXPECT_EQ(state.stateOverride, BotState::error);
  EXPECT_TRUE(chat.conversationMessages.empty());
  // The part that came is not drawn as an answer: only the question stays.
  ASSERT_EQ(state.chatHistory.size(), 1u);
  EXPECT_EQ(state.chatHistory[0].content, "first");
  whole = true;
  send("second");
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_EQ(lastText(), "Half an answ");
  const auto body = nlohmann::json::parse(server.requests().back().body);
  ASSERT_TRUE(body["messages"].is_array());
  for (const auto& message : body["messages"])
    EXPECT_EQ(message.dump().find("Half an"), std::string::npos) << body.dump();
  EXPECT_EQ(chat.conversationMessages.size(), 2u);
}

TEST_F(Turns, FailuresLandOnTheNoteScreenWithTheProvidersText) {
  struct Case {
    const char* what;
    ChatProvider provider;
    std::function<void(Reply&)> answer;
    std::string note;
  };
  const Case cases[] = {
      {"Ollama not running", ChatProvider::ollama, nullptr, "Ollama isn't running. Open it, then ask again."},
      {"LM Studio not running", ChatProvider::lmstudio, nullptr, "Start the local server in LM Studio, then ask again."},
      {"a model Ollama lacks", ChatProvider::ollama, [](Reply& r) { r.send(404, "{}"); },
       "llama3.2 isn't installed. Pick another model above the chat box."},
      {"DeepSeek's 500", ChatProvider::deepseek, [](Reply& r) { r.send(500, R"({"error":{"message":"Internal error"}})"); },
       "Internal error"},
      {"Moonshot's plain 503", ChatProvider::moonshot, [](Reply& r) { r.send(503, "busy", "text/plain"); }, "HTTP 503"},
      {"a message echoing the key", ChatProvider::openai,
       [](Reply& r) { r.send(401, R"({"error":{"message":"Incorrect API key provided: sk-secret-9876. Find yours online."}})"); },
       "Incorrect API key provided: \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2. Find yours online."},
      {"Anthropic's 401", ChatProvider::anthropic,
       [](Reply& r) { r.send(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"); },
       "invalid x-api-key"},
      {"Google's error in a list", ChatProvider::google,
       [](Reply& r) {
         r.send(400, R"([{"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}}])");
       },
       "API key not valid. Please pass a valid API key."},
      {"an empty answer", ChatProvider::qwen, [](Reply& r) { r.beginChunked(); r.event("", "[DONE]"); r.endChunked(); },
       "No response text."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keys = {{"openai-api-key", "sk-secret-9876"}, {"deepseek-api-key", "d"}, {"moonshot-api-key", "m"}, {"anthropic-api-key", "a"},
            {"qwen-api-key", "q"}, {"google-api-key", "g"}};
    // No server at all for the unreachable cases.
    defaults.setString("ollamaServerURL", c.answer ? server.origin() : std::string("http://127.0.0.1:1"));
    defaults.setString("lmstudioServerURL", "http://127.0.0.1:1");
    for (const char* path : {"/v1/chat/completions", "/compatible-mode/v1/chat/completions", "/v1/messages",
                             "/v1beta/openai/chat/completions"})
      server.route("POST", path, [&](const HttpExchange&, Reply& r) {
        if (c.answer) c.answer(r);
      });
    state.chatHistory.clear();
    state.view = IslandView::prompt;
    state.setChatProvider(c.provider);
    send("question");
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(state.view, IslandView::note);
    EXPECT_EQ(state.noteMessage, c.note);
    EXPECT_EQ(state.stateOverride, BotState::error);
    // The question stays; the empty answer does not.
    ASSERT_EQ(state.chatHistory.size(), 1u);
    EXPECT_EQ(state.chatHistory[0].content, "question");
  }
}

TEST_F(Turns, AKeyedProviderWithoutAKeySaysSoAndSendsNothing) {
  defaults.setBool("chat.useSubscription.openai", false);
  state.setChatProvider(ChatProvider::openai);
  send("hi");
  EXPECT_TRUE(done);
  EXPECT_EQ(state.noteMessage, "API key missing. Open settings.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Turns, ANewConversationStopsTheStreamAndNothingMoreIsWritten) {
  std::atomic<bool> closed{false};
  server.route("POST", "/v1/messages", [&](const HttpExchange&, Reply& r) {
    r.beginChunked();
    r.event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The old answer"}})");
    if (r.waitForClose(60s)) {
      closed = true;
      server.noteClosed();
    }
  });
  keys = {{"anthropic-api-key", "a"}};
  state.setChatProvider(ChatProvider::anthropic);
  send("tell me a long story");
  ASSERT_TRUE(pump([&] { return state.chatHistory.size() == 2 && lastText() == "The old answer"; }));
  PromptScreen screen;
  newConversation(screen, state, chat);
  EXPECT_TRUE(state.chatHistory.empty());
  EXPECT_EQ(state.stateOverride, std::nullopt);
  // The server sees the connection close; nothing of the old turn arrives.
  ASSERT_TRUE(server.waitFor([&] { return closed.load(); }, 20s));
  state.chatHistory.push_back(chatMessage(ChatRole::user, "new question"));
  chat.waitForTurns();
  queue.runReady();
  ASSERT_EQ(state.chatHistory.size(), 1u);
  EXPECT_EQ(state.chatHistory[0].content, "new question");
  EXPECT_FALSE(done);
  EXPECT_EQ(state.view == IslandView::note, false);
}

TEST_F(Turns, AQuestionAskedWhileAnAnswerStreamsLetsThatAnswerFinish) {
  std::atomic<bool> go{false};
  server.route("POST", "/v1/chat/completions", [&](const HttpExchange& e, Reply& r) {
    const bool first = nlohmann::json::parse(e.body)["messages"].back()["content"] == "first";
    r.beginChunked();
    r.event("", completionChunk(first ? "The first " : "The second answer"));
    if (first) {
      for (int i = 0; i < 6000 && !go; ++i) std::this_thread::sleep_for(10ms);
      r.event("", completionChunk("answer, whole"));
    }
    r.event("", "[DONE]");
    r.endChunked();
  });
  keys = {{"deepseek-api-key", "d"}};
  state.setChatProvider(ChatProvider::deepseek);
  int finished = 0;
  auto ask = [&](const std::string& query) {
    state.chatHistory.push_back(chatMessage(ChatRole::user, query));
    chat.chat(query, std::nullopt, state, [&] { ++finished; });
  };
  ask("first");
  ASSERT_TRUE(pump([&] { return state.chatHistory.size() == 2 && state.chatHistory[1].content == "The first"; }));
  ask("second");
  ASSERT_TRUE(pump([&] { return finished == 1; }));
  go = true;
  ASSERT_TRUE(pump([&] { return finished == 2; }));
  ASSERT_EQ(state.chatHistory.size(), 4u);
  EXPECT_EQ(state.chatHistory[1].content, "The first answer, whole");
  EXPECT_EQ(state.chatHistory[2].content, "second");
  EXPECT_EQ(state.chatHistory[3].content, "The second answer");
  EXPECT_NE(state.view, IslandView::note);
  EXPECT_EQ(chat.conversationMessages.size(), 4u);
}

TEST_F(Turns, QuittingClosesTheTransferAndNothingMoreReachesTheChat) {
  std::atomic<bool> closed{false};
  server.route("POST", "/v1/chat/completions", [&](const HttpExchange&, Reply& r) {
    r.beginChunked();
    r.event("", completionChunk("Half an answer"));
    if (r.waitForClose(60s)) {
      closed = true;
      server.noteClosed();
    }
  });
  keys = {{"openai-api-key", "o"}};
  state.setChatProvider(ChatProvider::openai);
  {
    LiveClaudeService leaving{queue, models, [this](const std::string& a) {
                                auto it = keys.find(a);
                                return it == keys.end() ? std::nullopt : std::optional(it->second);
                              }};
    done = false;
    state.chatHistory.push_back(chatMessage(ChatRole::user, "a long one"));
    leaving.chat("a long one", std::nullopt, state, [this] { done = true; });
    ASSERT_TRUE(pump([&] { return state.chatHistory.size() == 2 && lastText() == "Half an answer"; }));
  }  // the program ends: its chat goes with it
  ASSERT_TRUE(server.waitFor([&] { return closed.load(); }, 20s));
  queue.runReady();
  EXPECT_EQ(lastText(), "Half an answer");
  EXPECT_FALSE(done);
  EXPECT_NE(state.view, IslandView::note);
}

TEST_F(Turns, ASubscriptionTurnGoesThroughTheCommandLineWithTheHistory) {
  std::vector<std::pair<SubscriptionCLI, CLIRequest>> asked;
  chat.ask = [&](SubscriptionCLI cli, CLIRequest request, CLICancel) -> std::expected<std::string, CLIFailure> {
    asked.emplace_back(cli, request);
    if (asked.size() == 2) return std::unexpected(CLIFailure{CLIFailure::Kind::notInstalled, "Claude Code"});
    return "Answer " + std::to_string(asked.size());
  };
  state.setChatProvider(ChatProvider::anthropic);  // no key: the subscription
  defaults.setString("claudeModel", "opus");
  send("first");
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_EQ(lastText(), "Answer 1");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, SubscriptionCLI::claude);
  EXPECT_EQ(asked[0].second.model, "opus");
  EXPECT_EQ(asked[0].second.prompt, "first");
  EXPECT_EQ(asked[0].second.timeout, 180);
  EXPECT_TRUE(asked[0].second.thinking);

  // A file attached: a private copy Claude Code may read, removed after.
  const auto file = home.path() / "notes.txt";
  std::ofstream(file) << "hello";
  send("second", PromptContext{.kind = PromptContext::Kind::file, .name = "notes.txt", .fileURL = file.string()});
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_EQ(state.noteMessage, "Claude Code is not installed.");
  ASSERT_EQ(asked.size(), 2u);
  const CLIRequest& second = asked[1].second;
  ASSERT_TRUE(second.readDir.has_value());
  EXPECT_FALSE(second.web);
  EXPECT_FALSE(std::filesystem::exists(*second.readDir));
  EXPECT_NE(second.prompt.find("<user>\nfirst\n</user>\n<assistant>\nAnswer 1\n</assistant>"), std::string::npos);
  EXPECT_NE(second.prompt.find("The user attached the file notes.txt (" + (*second.readDir / "notes.txt").string() + ")."),
            std::string::npos);
  EXPECT_TRUE(second.prompt.ends_with("\n\nsecond"));
}

TEST_F(Turns, MailModeSendsTheMailBlockAndTheMailInstructionThroughEveryPath) {
  // No mail account is set up here: the block says so.
  const std::string closed =
      "file my receipts\n\n<mail>No mail account is set up: ask the user to add one in Pemma's settings, then to ask "
      "again.</mail>";
  for (const char* path : {"/v1/messages", "/v1/chat/completions"})
    server.route("POST", path, [path](const HttpExchange&, Reply& r) {
      r.beginChunked();
      if (std::string_view(path) == "/v1/messages") {
        pemma_test::anthropicStream(r, {"Open Mail first."});
        return;
      }
      r.event("", completionChunk("Open Mail first."));
      r.event("", "[DONE]");
      r.endChunked();
    });
  std::vector<CLIRequest> asked;
  chat.ask = [&](SubscriptionCLI, CLIRequest request, CLICancel) -> std::expected<std::string, CLIFailure> {
    asked.push_back(request);
    return "Open Mail first.";
  };
  keys = {{"anthropic-api-key", "a"}, {"openai-api-key", "o"}};
  state.chatMailMode = true;

  state.setChatProvider(ChatProvider::anthropic);
  send("file my receipts");
  ASSERT_TRUE(pump([&] { return done; }));
  auto body = nlohmann::json::parse(server.requests().back().body);
  EXPECT_EQ(body["messages"].back()["content"], closed);
  EXPECT_EQ(body["system"], chatInstructions(true));
  EXPECT_NE(chatInstructions(true).find("olvane-mail"), std::string::npos);

  state.setChatProvider(ChatProvider::openai);
  send("file my receipts");
  ASSERT_TRUE(pump([&] { return done; }));
  body = nlohmann::json::parse(server.requests().back().body);
  EXPECT_EQ(body["messages"].front()["role"], "system");
  EXPECT_EQ(body["messages"].back()["content"], closed);

  defaults.setBool("chat.useSubscription.anthropic", true);
  state.setChatProvider(ChatProvider::anthropic);
  send("file my receipts");
  ASSERT_TRUE(pump([&] { return done; }));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].prompt.ends_with(closed));
  EXPECT_EQ(asked[0].system, chatInstructions(true));

  // Mail mode off: the request goes as typed, with the usual instructions.
  state.chatMailMode = false;
  send("hello");
  ASSERT_TRUE(pump([&] { return done; }));
  EXPECT_TRUE(asked.back().prompt.ends_with("</conversation>\n\nThe user's new message:\nhello")) << asked.back().prompt;
  EXPECT_EQ(asked.back().system, CHAT_SYSTEM_PROMPT);
}

TEST_F(Turns, CursorAndCopilotWithoutTheirCommandLineSayItIsNotInstalled) {
  std::vector<SubscriptionCLI> asked;
  chat.ask = [&](SubscriptionCLI cli, CLIRequest, CLICancel) -> std::expected<std::string, CLIFailure> {
    asked.push_back(cli);
    return std::unexpected(CLIFailure{CLIFailure::Kind::notInstalled, std::string(info(cli).displayName)});
  };
  for (ChatProvider provider : {ChatProvider::cursor, ChatProvider::copilot}) {
    SCOPED_TRACE(info(provider).displayName);
    state.chatHistory.clear();
    state.setChatProvider(provider);
    send("hi");
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(state.noteMessage, std::string(info(asked.back()).displayName) + " is not installed.");
  }
  EXPECT_EQ(asked, (std::vector<SubscriptionCLI>{SubscriptionCLI::cursor, SubscriptionCLI::copilot}));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Turns, ANewConversationCancelsACommandLineTurn) {
  std::atomic<bool> sawCancel{false};
  chat.ask = [&](SubscriptionCLI, CLIRequest, CLICancel cancel) -> std::expected<std::string, CLIFailure> {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!cancel.flag->load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    sawCancel = cancel.flag->load();
    return "too late";
  };
  state.setChatProvider(ChatProvider::anthropic);
  send("slow");
  PromptScreen screen;
  newConversation(screen, state, chat);
  chat.waitForTurns();
  queue.runReady();
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(state.chatHistory.empty());
  EXPECT_FALSE(done);
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

TEST_F(Turns, TheChipNamesTheModelOrTheCommandLine) {
  // No key: Anthropic answers through Claude Code with its model alias.
  defaults.setString("claudeModel", "opus");
  EXPECT_EQ(chatChipLabel(state, models.get()), "opus \xC2\xB7 Claude Code");
  keys = {{"anthropic-api-key", "k"}, {"openai-api-key", "k"}};
  EXPECT_EQ(chatChipLabel(state, models.get()), "opus");
  state.setChatProvider(ChatProvider::google);
  EXPECT_EQ(chatChipLabel(state, models.get()), "Antigravity CLI");
  state.setChatProvider(ChatProvider::openai);
  EXPECT_EQ(chatChipLabel(state, models.get()), "gpt-4o");
  state.setChatProvider(ChatProvider::ollama);
  EXPECT_EQ(chatChipLabel(state, models.get()), "llama3.2");
  EXPECT_EQ(chatChipLabel(state), "Ollama");
  // Copilot answers only through its command line, found or not.
  state.setChatProvider(ChatProvider::copilot);
  EXPECT_EQ(chatChipLabel(state, models.get()), "Copilot CLI");
}

TEST(ChatInstructions, AddressTheUserByTheAccountsFirstName) {
  EXPECT_NE(chatInstructions(false, "Zoë").find("The user's first name is Zoë."), std::string::npos);
  EXPECT_EQ(chatInstructions(false, std::nullopt), std::string(CHAT_SYSTEM_PROMPT)) << "a login handle gives no name";
  // What every turn sends is the account's own first name.
  EXPECT_EQ(chatInstructions(true), chatInstructions(true, resolveUserFirstName()));
  EXPECT_TRUE(chatInstructions(true, "Ada").starts_with(chatInstructions(false, "Ada")));
}

}  // namespace
}  // namespace pemma
