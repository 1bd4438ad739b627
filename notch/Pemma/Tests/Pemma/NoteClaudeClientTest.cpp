// The note taker's Claude questions against a local Messages server that
// answers as the service does (a message with text blocks, an overloaded
// or unauthorised error): what each request carries, the one fallback to
// the small model, and answers that give nothing.

#include <Pemma/Notes/NoteClaudeClient.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <atomic>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/NoteClaude.hpp>
#include <OlvaneKit/Notes/NoteWorkers.hpp>

#include "ChatServer.hpp"

namespace pemma {
namespace {

using pemma_test::ChatServer;
using pemma_test::HttpExchange;
using pemma_test::Reply;

struct AnthropicAt {
  explicit AnthropicAt(const std::string& origin) { ::setenv("PEMMA_ANTHROPIC_URL", origin.c_str(), 1); }
  ~AnthropicAt() { ::unsetenv("PEMMA_ANTHROPIC_URL"); }
};

std::string message(const std::string& model, const nlohmann::json& content) {
  return nlohmann::json{{"id", "msg_01"},          {"type", "message"},
                        {"role", "assistant"},      {"model", model},
                        {"content", content},       {"stop_reason", "end_turn"},
                        {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}
      .dump();
}

std::string error(const char* type, const char* text) {
  return nlohmann::json{{"type", "error"}, {"error", {{"type", type}, {"message", text}}}}.dump();
}

std::optional<std::string> askAndWait(const std::string& model, std::int64_t maxTokens) {
  MainQueue queue;
  NoteWorkers workers;
  std::atomic<bool> answered{false};
  std::optional<std::string> got;
  NoteClaudeClient::ask(workers, queue, "sk-ant-test", std::string(NoteClaude::summaryInstructions()),
                        "<transcript>\nMe: hi\n</transcript>", model, maxTokens, [&](std::optional<std::string> a) {
                          got = std::move(a);
                          answered = true;
                        });
  for (int i = 0; i < 6000 && !answered; ++i) {
    queue.runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(answered) << "no answer within a minute";
  return got;
}

TEST(NoteClaudeClient, EachRequestCarriesTheKeyTheModelAndTheExactTexts) {
  ChatServer server;
  AnthropicAt at(server.origin());
  std::atomic<int> n{0};
  server.route("POST", "/v1/messages", [&](const HttpExchange& ex, Reply& r) {
    const auto body = nlohmann::json::parse(ex.body);
    if (n++ == 0) {
      r.send(529, error("overloaded_error", "Overloaded"));
      return;
    }
    r.send(200, message(body["model"], {{{"type", "text"}, {"text", "{\"summary\": "}, {"citations", nullptr}},
                                        {{"type", "tool_use"}, {"id", "t"}, {"name", "x"}, {"input", nlohmann::json::object()}},
                                        {{"type", "text"}, {"text", "\"ok\"}"}, {"citations", nullptr}}}));
  });
  EXPECT_EQ(askAndWait("claude-sonnet-4-6", 2048), "{\"summary\": \"ok\"}") << "two text blocks joined";
  const auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u) << "one fallback after the overloaded answer";
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i].headers.at("x-api-key"), "sk-ant-test");
    EXPECT_EQ(sent[i].headers.at("anthropic-version"), "2023-06-01");
    EXPECT_EQ(sent[i].headers.at("content-type"), "application/json");
    EXPECT_EQ(sent[i].headers.count("authorization"), 0u);
    const auto body = nlohmann::json::parse(sent[i].body);
    EXPECT_EQ(body.size(), 4u) << "model, max_tokens, system, messages and nothing else";
    EXPECT_EQ(body["max_tokens"], 2048);
    EXPECT_EQ(body["system"], std::string(NoteClaude::summaryInstructions()));
    EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"role":"user","content":"<transcript>\nMe: hi\n</transcript>"}])"));
    EXPECT_EQ(sent[i].body.find("sk-ant-test"), std::string::npos) << "the key only in its header";
  }
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["model"], "claude-sonnet-4-6");
  EXPECT_EQ(nlohmann::json::parse(sent[1].body)["model"], "claude-haiku-4-5");
}

TEST(NoteClaudeClient, AnswersThatGiveNothing) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    const char* model;
    std::size_t requests;
  } cases[] = {
      {"an invalid key", 401, error("authentication_error", "invalid x-api-key"), "claude-sonnet-4-6", 2},
      {"overloaded, small model chosen", 529, error("overloaded_error", "Overloaded"), "claude-haiku-4-5", 1},
      {"no text block", 200, message("m", nlohmann::json::array()), "claude-sonnet-4-6", 2},
      {"not JSON", 200, "<html>", "claude-sonnet-4-6", 2},
  };
  for (const Case& c : cases) {
    ChatServer server;
    AnthropicAt at(server.origin());
    server.route("POST", "/v1/messages", [&](const HttpExchange&, Reply& r) { r.send(c.status, c.body); });
    EXPECT_EQ(askAndWait(c.model, 8000), std::nullopt) << c.what;
    EXPECT_EQ(server.requests().size(), c.requests) << c.what;
  }
}

TEST(NoteClaudeClient, ASlowAnswerPastTheLimitGivesNothing) {
  ChatServer server;
  AnthropicAt at(server.origin());
  const auto saved = NoteClaudeClient::requestLimit();
  NoteClaudeClient::requestLimit() = std::chrono::milliseconds(300);
  server.route("POST", "/v1/messages", [&](const HttpExchange&, Reply& r) {
    r.waitForClose(std::chrono::seconds(30));  // never answers; the client gives up and closes
  });
  EXPECT_EQ(askAndWait("claude-sonnet-4-6", 2048), std::nullopt);
  EXPECT_EQ(server.requests().size(), 2u);
  NoteClaudeClient::requestLimit() = saved;
}

TEST(NoteClaudeClient, AQuitClosesTheQuestionInFlightWithoutTheFallback) {
  ChatServer server;
  AnthropicAt at(server.origin());
  server.route("POST", "/v1/messages", [&](const HttpExchange&, Reply& r) {
    if (r.waitForClose(std::chrono::seconds(120))) server.noteClosed();
  });
  MainQueue queue;
  NoteWorkers workers;
  std::atomic<bool> answered{false};
  NoteClaudeClient::ask(workers, queue, "sk-ant-test", std::string(NoteClaude::summaryInstructions()), "<transcript>",
                        "claude-sonnet-4-6", 2048, [&](std::optional<std::string>) { answered = true; });
  ASSERT_TRUE(server.waitFor([&] { return server.requests().size() == 1; }, std::chrono::seconds(60)));
  // The request may take 180 s; the quit closes it and joins its thread.
  workers.stopAndJoin();
  EXPECT_EQ(workers.running(), 0u);
  EXPECT_EQ(server.requests().size(), 1u) << "no fallback question after the quit";
  EXPECT_TRUE(server.waitFor([&] { return server.closedByClient() == 1; })) << "the connection was closed";
  queue.runReady();
  EXPECT_TRUE(answered) << "the closed question answers nothing";
}

}  // namespace
}  // namespace pemma
