// The model step's keyed request against a local server answering in the
// Messages API's own shapes: a Message object, 529 overloaded_error, 401,
// and an answer slower than the time left.

#include <gtest/gtest.h>

#include <Pemma/Flow/FlowMessages.hpp>

#include <OlvaneKit/Flow/FlowCleanup.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "ChatServer.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;

struct FlowMessagesTest : ::testing::Test {
  pemma_test::ChatServer server;
  void SetUp() override { ::setenv("PEMMA_ANTHROPIC_URL", server.origin().c_str(), 1); }
  void TearDown() override { ::unsetenv("PEMMA_ANTHROPIC_URL"); }
};

constexpr const char* MESSAGE =
    R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-haiku-4-5","content":[{"type":"text","text":"We should ship ","citations":null},{"type":"text","text":"it today."}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":40,"output_tokens":8}})";

TEST_F(FlowMessagesTest, AnswersAndFailures) {
  struct Case {
    int status;
    std::string body;
    std::expected<std::string, std::string> result;
  };
  const std::vector<Case> cases = {
      {200, MESSAGE, std::string("We should ship it today.")},
      {529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       std::unexpected(std::string("Anthropic answered 529"))},
      {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
       std::unexpected(std::string("Anthropic answered 401"))},
  };
  for (const Case& c : cases) {
    server.route("POST", "/v1/messages", [&](const pemma_test::HttpExchange&, pemma_test::Reply& r) { r.send(c.status, c.body); });
    EXPECT_EQ(askMessagesWithKey(server.origin(), "sk-ant-test", "S", "<dictation>\nso um we ship\n</dictation>", 4), c.result)
        << c.status;
  }
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.headers.at("x-api-key"), "sk-ant-test");
  EXPECT_EQ(sent.headers.at("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.target, "/v1/messages");
  EXPECT_EQ(sent.body.find("sk-ant-test"), std::string::npos) << "the key goes in the header only";
  const auto body = nlohmann::json::parse(sent.body);
  EXPECT_EQ(body["model"], "claude-haiku-4-5");
  EXPECT_FALSE(body.contains("stream"));
}

TEST_F(FlowMessagesTest, ASlowAnswerEndsWithTheTimeLeftAndTheTextStays) {
  // The server's thread may look at it after the test's body has ended.
  static std::atomic<bool> release;
  release = false;
  server.route("POST", "/v1/messages", [this](const pemma_test::HttpExchange&, pemma_test::Reply& r) {
    while (!release && !server.stopping()) std::this_thread::sleep_for(10ms);
    r.send(200, MESSAGE);
  });
  FlowCleanup::Services services;
  services.apiKey = [] { return std::string("sk-ant-test"); };
  services.askWithKey = [at = server.origin()](const std::string& key, const std::string& system,
                                               const std::string& user, double timeout) {
    return askMessagesWithKey(at, key, system, user, timeout);
  };
  services.clock = [] { return 0.0; };
  std::vector<std::string> logged;
  services.log = [&](const std::string& l) { logged.push_back(l); };
  const std::string text = "so we should ship it today";
  const auto outcome = FlowCleanup::clean(text, FlowStyle::natural, std::nullopt, {}, services);
  release = true;
  EXPECT_EQ(outcome.text, text);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("[Zare] clean-up skipped: ")) << logged[0];
}

}  // namespace
}  // namespace pemma
