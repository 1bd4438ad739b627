// The chat-completions protocol rules: base addresses, endpoints, event
// lines, the reasoning filter and the local servers' lists.

#include <OlvaneKit/Agents/LocalChat.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// These cases pin LocalChat's pure text rules with no network. A typed address is normalised to a
// base, the base and an optional key become an endpoint with its bearer value, and stream lines
// yield pieces of text. An answer built from such pieces has one filter for display while it grows
// and another for the text returned at the end. The model list parser keeps an unusable reply
// apart from a list with no rows.
TEST(LocalChat, BaseAddressesLoseBlanksSlashesAndOneApiThenOneVersionFolder) {
  // The order of the steps shows here: /api goes first and /v1 second, each at most once. So
  // /v1/api loses both, while /api/v1 loses only /v1, because the /api step has already passed.
  const std::pair<const char*, const char*> cases[] = {
      {"  http://127.0.0.1:11434/api/ \n", "http://127.0.0.1:11434"},
      {"http://127.0.0.1:1234/v1///", "http://127.0.0.1:1234"},
      {"http://h/api/v1", "http://h/api"},
      {"http://h/V1", "http://h/V1"},
      {"http://h/v1/api", "http://h"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [typed, normal] : cases) EXPECT_EQ(LocalChat::normaliseURL(typed), normal) << typed;
}

TEST(LocalChat, TheEndpointFollowsTheKey) {
  // A base that already ends in /v1 does not get a second one; the base without it below has it
  // added.
  EXPECT_EQ(LocalChat::streamEndpoint("https://api.deepseek.com/v1", std::string("sk")),
            std::make_pair(std::string("https://api.deepseek.com/v1/chat/completions"), std::string("Bearer sk")));
  // An absent key and an empty key must give the same fallback bearer value.
  for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")})
    EXPECT_EQ(LocalChat::streamEndpoint("http://127.0.0.1:11434", none),
              std::make_pair(std::string("http://127.0.0.1:11434/v1/chat/completions"), std::string("Bearer wembix")));
}

TEST(LocalChat, AnEventLineCarriesTheFirstChoicesDeltaContent) {
  // An empty string means a delta that carried empty content, while nullopt means the line held no
  // text. Content that is not a string, such as 7, counts as no text.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(data: {"choices":[{"delta":{"content":"Hi"}}]})", "Hi"},
      {R"(data: {"choices":[{"delta":{"content":""}}]})", ""},
      {R"(data:{"choices":[{"delta":{"content":"Hi"}}]})", std::nullopt},  // no blank after the colon
      {"data: [DONE]", std::nullopt},
      {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
      {R"(data: {"choices":[]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"content":7}}]})", std::nullopt},
      {": keep-alive", std::nullopt},
      {"", std::nullopt},
      {"data: {not json", std::nullopt},
      {R"(event: x)", std::nullopt},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(LocalChat::parseSSEDelta(line), text) << line;
}

TEST(LocalChat, TheVisibleTextHidesReasoningEvenWhileItIsOpen) {
  // Only a complete lowercase <think> opens a hidden block. Taking a block out leaves the blanks
  // around it, so one before and two after make three, and only the ends are trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"Hello <think>let me think", "Hello"},
      {"Hello <think>a</think>  world ", "Hello   world"},
      {"Hello <thi", "Hello <thi"},
      {"oops </think> stays", "oops </think> stays"},
      {"<think>\nline\nline\n</think>\nAnswer", "Answer"},
      {"a<think>1</think>b<think>2</think>c<think>open", "abc"},
      {"<THINK>caps</THINK>", "<THINK>caps</THINK>"},
  };
  for (const auto& [answer, visible] : cases) EXPECT_EQ(LocalChat::progressiveFilter(answer), visible) << answer;
  // The returned answer keeps an open block.
  EXPECT_EQ(LocalChat::finalAnswer(" Hi <think>a</think> there <think>open "), "Hi  there <think>open");
}

TEST(LocalChat, LocalListsLeaveOutModelsThatDoNotChat) {
  // The name filter ignores case, and the rows that stay keep the server's order.
  auto rows = LocalChat::localModels(
      R"({"data":[{"id":"a"},{"id":"nomic-Embed"},{"id":"BGE-large"},{"id":"all-MiniLM"},{"id":"Clip-x"},{"id":"x-RERANK"},{"id":"B"}]})");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<ModelRow>{{"a", "a"}, {"B", "B"}}));
  // An empty data array is a valid answer with no rows; a reply without that array gives nullopt.
  EXPECT_EQ(LocalChat::localModels(R"({"data":[]})"), std::vector<ModelRow>{});
  EXPECT_FALSE(LocalChat::localModels(R"({"models":[]})").has_value());
  EXPECT_FALSE(LocalChat::localModels("not json").has_value());
}

}  // namespace
}  // namespace pemma
