// Web answers for the voice over a local Anthropic Messages server that
// streams what the service streams for a searched answer: the search tool's
// use, its results, and text blocks with citations; the answer comes back
// cleaned for speech, the earlier turns sent as context.

#include <Pemma/Voice/LiveVoiceInfo.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "ChatServer.hpp"

namespace pemma {
namespace {

using Json = nlohmann::json;

bool searchedAnswer(pemma_test::Reply& reply) {
  const auto ev = [&](const char* name, const Json& data) { return reply.event(name, data.dump()); };
  Json start{{"type", "message_start"},
             {"message", {{"id", "msg_w1"}, {"type", "message"}, {"role", "assistant"}, {"content", Json::array()},
                          {"model", "claude-haiku-4-5"}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                          {"usage", {{"input_tokens", 40}, {"output_tokens", 1}}}}}};
  const Json location{{"type", "web_search_result_location"}, {"url", "https://example.org/louvre"},
                      {"title", "Louvre hours"}, {"encrypted_index", "Eo8BCioI"}, {"cited_text", "Open 9am to 6pm"}};
  return ev("message_start", start) &&
         ev("content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                    {"content_block", {{"type", "server_tool_use"}, {"id", "srvtoolu_1"}, {"name", "web_search"}, {"input", Json::object()}}}}) &&
         ev("content_block_delta", {{"type", "content_block_delta"}, {"index", 0},
                                    {"delta", {{"type", "input_json_delta"}, {"partial_json", R"({"query":"louvre hours"})"}}}}) &&
         ev("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) &&
         ev("content_block_start", {{"type", "content_block_start"}, {"index", 1},
                                    {"content_block", {{"type", "web_search_tool_result"}, {"tool_use_id", "srvtoolu_1"},
                                                       {"content", {{{"type", "web_search_result"}, {"url", "https://example.org/louvre"},
                                                                     {"title", "Louvre hours"}, {"encrypted_content", "EqgfCioIARgB"},
                                                                     {"page_age", "2 days ago"}}}}}}}) &&
         ev("content_block_stop", {{"type", "content_block_stop"}, {"index", 1}}) &&
         ev("content_block_start", {{"type", "content_block_start"}, {"index", 2}, {"content_block", {{"type", "text"}, {"text", ""}}}}) &&
         ev("content_block_delta", {{"type", "content_block_delta"}, {"index", 2},
                                    {"delta", {{"type", "text_delta"}, {"text", "The **Louvre** opens "}}}}) &&
         ev("content_block_stop", {{"type", "content_block_stop"}, {"index", 2}}) &&
         ev("content_block_start", {{"type", "content_block_start"}, {"index", 3},
                                    {"content_block", {{"type", "text"}, {"text", ""}, {"citations", Json::array()}}}}) &&
         ev("content_block_delta", {{"type", "content_block_delta"}, {"index", 3}, {"delta", {{"type", "citations_delta"}, {"citation", location}}}}) &&
         ev("content_block_delta", {{"type", "content_block_delta"}, {"index", 3},
                                    {"delta", {{"type", "text_delta"}, {"text", "at 9am [1], see [the site](https://example.org/louvre).\n- Closed on Tuesdays."}}}}) &&
         ev("content_block_stop", {{"type", "content_block_stop"}, {"index", 3}}) &&
         ev("message_delta", {{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                              {"usage", {{"output_tokens", 60}, {"server_tool_use", {{"web_search_requests", 1}}}}}}) &&
         ev("message_stop", {{"type", "message_stop"}}) && reply.endChunked();
}

TEST(VoiceWebAnswer, SearchedAnswerSpokenCleanWithTheEarlierTurns) {
  pemma_test::ChatServer server;
  server.route("POST", "/v1/messages", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    reply.beginChunked();
    searchedAnswer(reply);
  });
  const auto answer = voiceWebAnswer(server.origin(), "sk-ant-test", "and when does the Louvre open?",
                                     {{"weather in Paris?", "Mild and grey."}}, false);
  EXPECT_EQ(answer, "The Louvre opens at 9am, see the site. Closed on Tuesdays.");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers.at("x-api-key"), "sk-ant-test");
  const Json body = Json::parse(requests[0].body);
  EXPECT_EQ(body["tools"], Json::parse(R"([{"type":"web_search_20250305","name":"web_search","max_uses":3}])"));
  EXPECT_EQ(body["messages"], Json::parse(R"([{"role":"user","content":"weather in Paris?"},
      {"role":"assistant","content":"Mild and grey."},{"role":"user","content":"and when does the Louvre open?"}])"));
  EXPECT_TRUE(body["stream"].get<bool>());
  EXPECT_NE(body["system"].get<std::string>().find("English"), std::string::npos);
}

// The program quits while the service still thinks: the question is let
// go at once, the connection closed, and no answer is made up.
TEST(VoiceWebAnswer, AQuestionIsLetGoWhenItsAskerStops) {
  pemma_test::ChatServer server;
  std::atomic<bool> asked{false};
  server.route("POST", "/v1/messages", [&](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    reply.beginChunked();
    asked = true;
    if (reply.waitForClose(std::chrono::seconds(300))) server.noteClosed();
  });
  std::atomic<bool> cancel{false};
  const std::string at = server.origin();
  auto answer =
      std::async(std::launch::async, [&] { return voiceWebAnswer(at, "sk-ant-test", "is it open?", {}, false, &cancel); });
  ASSERT_TRUE(server.waitFor([&] { return asked.load(); }, std::chrono::seconds(60)));
  cancel = true;
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the question was not let go";
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_TRUE(server.waitFor([&] { return server.closedByClient() == 1; }, std::chrono::seconds(60)));
}

TEST(VoiceWebAnswer, NoKeyNoServiceNoAnswer) {
  pemma_test::ChatServer server;
  server.route("POST", "/v1/messages", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    reply.send(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})");
  });
  EXPECT_EQ(voiceWebAnswer(server.origin(), "", "q", {}, true), std::nullopt);
  EXPECT_TRUE(server.requests().empty());  // no key: nothing sent
  EXPECT_EQ(voiceWebAnswer(server.origin(), "sk-bad", "q", {}, true), std::nullopt);
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace pemma
