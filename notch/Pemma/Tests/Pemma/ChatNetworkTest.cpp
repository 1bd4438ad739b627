// The chat services' transfers against a local server that speaks their
// wire formats: the local servers' and keyed services' model lists, the
// OpenAI-compatible stream (keys, paths, failures, the reasoning filter and
// the 15-a-second hand-over), and the Anthropic Messages stream.

#include <Pemma/Chat/ChatNetwork.hpp>

#include <platform/desktop/http.hpp>

#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "ChatServer.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
using pemma_test::ChatServer;
using pemma_test::completionChunk;
using pemma_test::HttpExchange;
using pemma_test::Reply;
using Kind = LocalChat::Error::Kind;

// The services' origins point at one test server for the test's life.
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

struct Limits {
  Limits() : saved(ChatNetwork::limits()) {}
  ~Limits() { ChatNetwork::limits() = saved; }
  ChatNetwork::Limits saved;
};

std::vector<std::string> ids(const std::vector<ModelRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST(ChatNetwork, LocalServerListsKeepOnlyChatModelsInTheServersOrder) {
  ChatServer server;
  server.route("GET", "/v1/models", [](const HttpExchange&, Reply& r) {
    r.send(200, R"({"object":"list","data":[{"id":"llama3.2:latest","object":"model","created":1,"owned_by":"library"},
      {"id":"Nomic-EMBED-text"},{"id":"BGE-m3"},{"id":"All-MiniLM-l6"},{"id":"openai-CLIP"},{"id":"jina-ReRanker"},
      {"id":42},{"object":"model"},{"id":"Qwen3:8B"}]})");
  });
  auto rows = ChatNetwork::fetchModelsResult(server.origin());
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"llama3.2:latest", "Qwen3:8B"}));
  EXPECT_EQ((*rows)[1].label, "Qwen3:8B");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer wembix");
}

TEST(ChatNetwork, LocalServerListFailuresAreUnreachableWithTheBaseAddress) {
  struct Case {
    const char* what;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"no data member", 200, R"({"object":"list"})"},
      {"not JSON", 200, "<html>hi</html>"},
      {"data of the wrong type", 200, R"({"data":{}})"},
      {"a 404", 404, R"({"error":{"message":"not found"}})"},
      {"a 500", 500, R"({"error":{"message":"boom"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatServer server;
    server.route("GET", "/v1/models", [&](const HttpExchange&, Reply& r) { r.send(c.status, c.body); });
    auto rows = ChatNetwork::fetchModelsResult(server.origin());
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), (LocalChat::Error{Kind::serverUnreachable, server.origin()}));
  }
  // Nobody listening.
  auto none = ChatNetwork::fetchModelsResult("http://127.0.0.1:1");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().text, "http://127.0.0.1:1");
}

TEST(ChatNetwork, ALocalServerThatNeverAnswersTimesOut) {
  Limits keep;
  ChatNetwork::limits().localModels = 1500ms;
  ChatServer server;
  server.route("GET", "/v1/models", [&](const HttpExchange&, Reply& r) {
    if (r.waitForClose(60s)) server.noteClosed();
  });
  auto rows = ChatNetwork::fetchModelsResult(server.origin());
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().kind, Kind::serverUnreachable);
  EXPECT_TRUE(server.waitFor([&] { return server.closedByClient() == 1; }));
}

// An OpenAI-compatible stream of `pieces`, with comments, blank lines and
// a role-only chunk as real servers send them, and "[DONE]" before the end.
void completionStream(Reply& r, const std::vector<std::string>& pieces, bool linesAfterDone = false) {
  r.beginChunked();
  r.chunk(": keep-alive\n\n");
  r.event("", completionChunk("", true));
  for (const auto& p : pieces) r.event("", completionChunk(p));
  r.event("", completionChunk("", false, true));
  r.event("", "[DONE]");
  if (linesAfterDone) r.event("", completionChunk(" (after done)"));
  r.endChunked();
}

TEST(ChatNetwork, ACompatibleChatWithAKeyCallsChatCompletionsWithItsBearer) {
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const HttpExchange&, Reply& r) { completionStream(r, {"Hel", "lo"}); });
  std::vector<std::string> seen;
  auto answer = ChatNetwork::streamChat(server.origin() + "/v1", R"({"model":"deepseek-chat","stream":true})", "deepseek-chat",
                                        std::string("sk-test-123"), [&](const std::string& v) { seen.push_back(v); });
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(*answer, "Hello");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "Hello");
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/v1/chat/completions");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer sk-test-123");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"model":"deepseek-chat","stream":true})");
  EXPECT_EQ(sent[0].target.find("sk-test"), std::string::npos);
}

TEST(ChatNetwork, WithoutAKeyTheLocalPathAndThePlaceholderAreUsed) {
  for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ChatServer server;
    server.route("POST", "/v1/chat/completions", [](const HttpExchange&, Reply& r) { completionStream(r, {"ok"}, true); });
    auto answer = ChatNetwork::streamChat(server.origin(), "{}", "llama3.2", key, {});
    ASSERT_TRUE(answer.has_value());
    // "[DONE]" does not end the stream: what follows is still read.
    EXPECT_EQ(*answer, "ok (after done)");
    EXPECT_EQ(server.requests().at(0).headers.at("authorization"), "Bearer wembix");
  }
}

TEST(ChatNetwork, CompatibleChatFailuresCarryTheirCase) {
  struct Case {
    const char* what;
    std::function<void(Reply&)> answer;
    LocalChat::Error expected;
  };
  const Case cases[] = {
      {"404 whatever the body", [](Reply& r) { r.send(404, R"({"error":{"message":"model 'x' not found"}})"); },
       {Kind::modelNotFound, "qwen-max"}},
      {"401 with an error object",
       [](Reply& r) { r.send(401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"); },
       {Kind::serverError, "Incorrect API key provided"}},
      {"429 with an error object", [](Reply& r) { r.send(429, R"({"error":{"message":"Rate limit reached"}})"); },
       {Kind::serverError, "Rate limit reached"}},
      {"500 with a message", [](Reply& r) { r.send(500, R"({"error":{"message":"The server had an error"}})"); },
       {Kind::serverError, "The server had an error"}},
      {"503 in plain text", [](Reply& r) { r.send(503, "upstream connect error", "text/plain"); },
       {Kind::serverError, "HTTP 503"}},
      {"a stream cut halfway",
       [](Reply& r) {
         r.beginChunked();
         r.event("", completionChunk("Half an ans"));
         // the connection closes without the last chunk
       },
       {Kind::cutShort, "BASE"}},
      {"a stream closed in order before its [DONE]",
       [](Reply& r) {
         r.beginChunked();
         r.event("", completionChunk("Half an ans"));
         r.endChunked();
       },
       {Kind::cutShort, "BASE"}},
      {"a stream whose last chunk has a finish reason but no [DONE] follows",
       [](Reply& r) {
         r.beginChunked();
         r.event("", completionChunk("Half"));
         r.event("", completionChunk("", false, true));
         r.endChunked();
       },
       {Kind::cutShort, "BASE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatServer server;
    server.route("POST", "/compatible-mode/v1/chat/completions", [&](const HttpExchange&, Reply& r) { c.answer(r); });
    const std::string base = server.origin() + "/compatible-mode/v1";
    auto answer = ChatNetwork::streamChat(base, "{}", "qwen-max", std::string("k-1"), {});
    ASSERT_FALSE(answer.has_value());
    LocalChat::Error want = c.expected;
    if (want.text == "BASE") want.text = base;
    EXPECT_EQ(answer.error(), want);
  }
}

TEST(ChatNetwork, TheVisibleTextHidesReasoningAndIsHandedOverAtMostFifteenTimesASecond) {
  ChatServer server;
  std::vector<std::string> pieces{"Hi", " <thi", "nk>", "let me see", "</think>", " there"};
  for (int i = 0; i < 2000; ++i) pieces.push_back(" word");
  server.route("POST", "/v1/chat/completions", [&](const HttpExchange&, Reply& r) { completionStream(r, pieces); });
  std::vector<std::string> seen;
  const auto begun = std::chrono::steady_clock::now();
  auto answer = ChatNetwork::streamChat(server.origin(), "{}", "m", std::nullopt, [&](const std::string& v) { seen.push_back(v); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  ASSERT_TRUE(answer.has_value());
  // The blanks around a removed block stay.
  EXPECT_TRUE(answer->starts_with("Hi  there word")) << answer->substr(0, 40);
  EXPECT_EQ(answer->find("think"), std::string::npos);
  // The first fragment (the role chunk's empty text) goes over at once,
  // then no more than one per 1/15 s, and the last is the whole answer.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "");
  EXPECT_LE(seen.size(), static_cast<std::size_t>(seconds * 15) + 2);
  EXPECT_EQ(seen.back(), *answer);
  for (const auto& v : seen) EXPECT_EQ(v.find("let me see"), std::string::npos);
}

TEST(ChatNetwork, APausedStreamShowsWhatItHasWithoutWaitingForMore) {
  for (bool messages : {false, true}) {
    SCOPED_TRACE(messages ? "Messages" : "chat completions");
    ChatServer server;
    Origins origins(server.origin());
    std::atomic<bool> shown{false};
    auto route = [&](const HttpExchange&, Reply& r) {
      r.beginChunked();
      for (const char* p : {"One", " two"}) {
        if (messages)
          r.event("content_block_delta",
                  std::string(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")") + p + "\"}}");
        else r.event("", completionChunk(p));
      }
      // The server pauses until the client shows both pieces.
      for (int i = 0; i < 1000 && !shown; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (messages) r.event("message_stop", R"({"type":"message_stop"})");
      else r.event("", "[DONE]");
      r.endChunked();
    };
    server.route("POST", "/v1/messages", route);
    server.route("POST", "/v1/chat/completions", route);
    bool beforeTheEnd = false;
    const ChatNetwork::OnToken onToken = [&](const std::string& v) {
      if (v == "One two" && !shown) {
        shown = true;
        beforeTheEnd = true;
      }
    };
    if (messages)
      ASSERT_TRUE(ChatNetwork::streamMessages(ChatNetwork::origin(ChatProvider::anthropic), "k", "{}", onToken).has_value());
    else ASSERT_TRUE(ChatNetwork::streamChat(server.origin(), "{}", "m", std::nullopt, onToken).has_value());
    EXPECT_TRUE(beforeTheEnd);
  }
}

TEST(ChatNetwork, AnUnclosedReasoningBlockStaysInTheAnswerButNotOnScreen) {
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const HttpExchange&, Reply& r) { completionStream(r, {"Sure. ", "<think>", "hmm"}); });
  std::string last;
  auto answer = ChatNetwork::streamChat(server.origin(), "{}", "m", std::nullopt, [&](const std::string& v) { last = v; });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(last, "Sure.");
  EXPECT_EQ(*answer, "Sure. <think>hmm");
}

TEST(ChatNetwork, KeyedModelListsReadEachServicesAnswer) {
  ChatServer server;
  Origins origins(server.origin());
  server.route("GET", "/v1/models", [](const HttpExchange& ex, Reply& r) {
    if (ex.headers.contains("x-api-key")) {
      r.send(200, R"({"data":[{"type":"model","id":"claude-opus-4-1","display_name":"Claude Opus 4.1","created_at":"2025-08-05T00:00:00Z"},
        {"type":"model","id":"claude-sonnet-4-6","display_name":"Claude Sonnet 4.6","created_at":"2025-09-29T00:00:00Z"},
        {"type":"model","id":"no-name"}],"has_more":false,"first_id":"claude-opus-4-1","last_id":"no-name"})");
      return;
    }
    if (ex.headers.at("authorization") == "Bearer oa") {
      r.send(200, R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"},
        {"id":"text-embedding-3-small","created":1705948997},{"id":"gpt-5-mini","created":1754425777},{"id":"whisper-1","created":1},
        {"id":"gpt-4o-realtime-preview","created":2},{"id":"dall-e-3","created":3},{"id":"old-thing"},{"id":"gpt-5-codex","created":9}]})");
      return;
    }
    r.send(200, R"({"object":"list","data":[{"id":"deepseek-chat","object":"model","owned_by":"deepseek"},{"id":"deepseek-reasoner"}]})");
  });
  server.route("GET", "/v1beta/openai/models", [](const HttpExchange&, Reply& r) {
    r.send(200, R"({"object":"list","data":[{"id":"models/gemini-2.5-flash","object":"model","owned_by":"google"},
      {"id":"models/gemini-embedding-001"},{"id":"models/imagen-4.0"},{"id":"models/veo-3"},{"id":"models/aqa"},
      {"id":"models/gemini-2.5-flash-preview-tts"},{"id":"models/gemini-2.5-flash-native-audio"},{"id":"models/gemini-live-2.5"},
      {"id":"models/gemini-2.5-pro"}]})");
  });
  server.route("GET", "/compatible-mode/v1/models", [](const HttpExchange&, Reply& r) {
    r.send(200, R"({"object":"list","data":[{"id":"qwen-max"},{"id":"qwen-plus"}]})");
  });

  const auto anthropic = ChatNetwork::fetchModels(ChatNetwork::origin(ChatProvider::anthropic), "ak");
  EXPECT_EQ(anthropic, (std::vector<ModelRow>{{"claude-opus-4-1", "Claude Opus 4.1"}, {"claude-sonnet-4-6", "Claude Sonnet 4.6"}}));
  EXPECT_EQ(ids(ChatNetwork::fetchGoogleModels(ChatNetwork::origin(ChatProvider::google), "gk")),
            (std::vector<std::string>{"gemini-2.5-flash", "gemini-2.5-pro"}));
  EXPECT_EQ(ids(ChatNetwork::fetchOpenAIModels(ChatNetwork::origin(ChatProvider::openai), "oa")),
            (std::vector<std::string>{"gpt-5-mini", "gpt-4o", "old-thing"}));
  EXPECT_EQ(ids(ChatNetwork::fetchOpenAICompatibleModels(ChatNetwork::compatibleBase(ChatProvider::deepseek), "dk")),
            (std::vector<std::string>{"deepseek-chat", "deepseek-reasoner"}));
  EXPECT_EQ(ids(ChatNetwork::fetchOpenAICompatibleModels(ChatNetwork::compatibleBase(ChatProvider::qwen), "qk")),
            (std::vector<std::string>{"qwen-max", "qwen-plus"}));
  EXPECT_EQ(ChatNetwork::fetchOpenAICompatibleModels(ChatNetwork::compatibleBase(ChatProvider::moonshot), "mk").size(), 2u);

  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0].target, "/v1/models?limit=100");
  EXPECT_EQ(sent[0].headers.at("x-api-key"), "ak");
  EXPECT_EQ(sent[0].headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent[1].headers.at("authorization"), "Bearer gk");
  EXPECT_EQ(sent[4].target, "/compatible-mode/v1/models");
}

TEST(ChatNetwork, KeyedListFailuresGiveAnEmptyList) {
  Limits keep;
  ChatNetwork::limits().keyedModels = 1500ms;
  ChatServer server;
  Origins origins(server.origin());
  server.route("GET", "/v1/models", [](const HttpExchange&, Reply& r) {
    r.send(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
  });
  server.route("GET", "/v1beta/openai/models", [&](const HttpExchange&, Reply& r) { r.waitForClose(60s); });
  EXPECT_TRUE(ChatNetwork::fetchModels(ChatNetwork::origin(ChatProvider::anthropic), "bad").empty());
  EXPECT_TRUE(ChatNetwork::fetchOpenAIModels(ChatNetwork::origin(ChatProvider::openai), "bad").empty());
  EXPECT_TRUE(ChatNetwork::fetchGoogleModels(ChatNetwork::origin(ChatProvider::google), "slow").empty());
}

TEST(ChatNetwork, PlainHttpReachesOnlyALoopbackHost) {
  namespace http = platform::desktop::http;
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11434", true},   {"http://localhost:1234/v1", true}, {"http://[::1]:8080/", true},
      {"http://127.1.2.3", true},         {"http://LOCALHOST", true},         {"http://127.0.0.1.example.com", false},
      {"http://192.168.1.5:11434", false}, {"http://user@127.0.0.1", false},  {"ftp://127.0.0.1", false},
      {"http://[::2]", false},            {"http://1270.0.0.1", false},
      // Read as the transfer reads them: the host after the credentials,
      // the scheme in any case, a backslash refused.
      {"http://127.0.0.1:11434@evil.example/", false}, {"http://evil.example\\@127.0.0.1/", false},
      {"HTTP://127.0.0.1:8080", true},    {"http://127.0.0.1#@evil.example", true},
  };
  for (const Case& c : cases) EXPECT_EQ(http::is_loopback_url(c.url), c.loopback) << c.url;
  // A service named by plain http elsewhere is refused before any request.
  ::setenv("PEMMA_DEEPSEEK_URL", "http://example.invalid", 1);
  auto answer = ChatNetwork::streamChat(ChatNetwork::compatibleBase(ChatProvider::deepseek), "{}", "m", std::string("k"), {});
  ::unsetenv("PEMMA_DEEPSEEK_URL");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, Kind::serverUnreachable);
}

TEST(ChatNetwork, TheMessagesStreamReadsTextDeltasBetweenItsEvents) {
  ChatServer server;
  Origins origins(server.origin());
  server.route("POST", "/v1/messages", [](const HttpExchange&, Reply& r) {
    r.beginChunked();
    pemma_test::anthropicStream(r, {"Bon", "jour", " !"});
  });
  std::vector<std::string> seen;
  auto answer = ChatNetwork::streamMessages(ChatNetwork::origin(ChatProvider::anthropic), "sk-ant-1",
                                            R"({"model":"claude-sonnet-4-6","stream":true})",
                                            [&](const std::string& v) { seen.push_back(v); });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "Bonjour !");
  EXPECT_EQ(seen.back(), "Bonjour !");
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.headers.at("x-api-key"), "sk-ant-1");
  EXPECT_EQ(sent.headers.at("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(sent.headers.contains("authorization"));
}

TEST(ChatNetwork, MessagesFailuresKeepTheServicesMessage) {
  using MKind = ChatNetwork::MessagesError::Kind;
  struct Case {
    const char* what;
    std::function<void(Reply&)> answer;
    MKind kind;
    long status;
    std::string message;
  };
  const Case cases[] = {
      {"401", [](Reply& r) { r.send(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"); },
       MKind::http, 401, "invalid x-api-key"},
      {"429", [](Reply& r) { r.send(429, R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of requests has exceeded your rate limit"}})"); },
       MKind::http, 429, "Number of requests has exceeded your rate limit"},
      {"503 plain", [](Reply& r) { r.send(503, "overloaded", "text/plain"); }, MKind::http, 503, ""},
      {"an error event",
       [](Reply& r) {
         r.beginChunked();
         r.event("message_start", R"({"type":"message_start","message":{"id":"m","type":"message","role":"assistant","content":[],"model":"c","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":1,"output_tokens":1}}})");
         r.event("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})");
         r.endChunked();
       },
       MKind::stream, 200, "Overloaded"},
      {"a stream cut halfway",
       [](Reply& r) {
         r.beginChunked();
         r.event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Half"}})");
       },
       MKind::unreachable, 0, ""},
      {"a stream that ends without message_stop",
       [](Reply& r) {
         r.beginChunked();
         r.event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Half"}})");
         r.endChunked();
       },
       MKind::unreachable, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChatServer server;
    Origins origins(server.origin());
    server.route("POST", "/v1/messages", [&](const HttpExchange&, Reply& r) { c.answer(r); });
    auto answer = ChatNetwork::streamMessages(ChatNetwork::origin(ChatProvider::anthropic), "k", "{}", {});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, c.kind);
    if (c.kind == MKind::http) {
      EXPECT_EQ(answer.error().status, c.status);
    }
    EXPECT_EQ(answer.error().message, c.message);
  }
}

TEST(ChatNetwork, ACancelClosesTheConnectionWithinASecond) {
  ChatServer server;
  Origins origins(server.origin());
  std::atomic<bool> cancel{false};
  server.route("POST", "/v1/messages", [&](const HttpExchange&, Reply& r) {
    r.beginChunked();
    r.event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Start"}})");
    if (r.waitForClose(60s)) server.noteClosed();
  });
  std::atomic<bool> first{false};
  const std::string anthropic = ChatNetwork::origin(ChatProvider::anthropic);
  std::thread turn([&] {
    auto answer = ChatNetwork::streamMessages(anthropic, "k", "{}", [&](const std::string&) { first = true; }, &cancel);
    EXPECT_FALSE(answer.has_value());
  });
  ASSERT_TRUE(server.waitFor([&] { return first.load(); }));
  cancel = true;
  EXPECT_TRUE(server.waitFor([&] { return server.closedByClient() == 1; }, 20s));
  turn.join();
}

}  // namespace
}  // namespace pemma
