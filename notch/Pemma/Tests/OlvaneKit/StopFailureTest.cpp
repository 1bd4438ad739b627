/*
 * Checks how one readable reason is drawn from the payload of a failed stop, or none when nothing
 * in it would help the user.
 */
#include <OlvaneKit/HookServer/StopFailure.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using nlohmann::json;

TEST(StopFailureDetail, PicksTheMostUsefulReason) {
  // Blank or non-string messages are passed over for the next field, and Markdown marks are
  // removed. Known error types become a sentence, while numbers, "unknown" and "abc" give nothing.
  // The assistant's last message counts only if it reads like an error, so "All done" does not.
  struct Case {
    json payload;
    std::optional<std::string> detail;
  } cases[] = {
      {{{"error_message", "Quota gone"}, {"error_type", "rate_limit"}}, "Quota gone"},
      {{{"error_message", " \n\t"}, {"error_details", "**Timed out** after `30s`"}}, "Timed out after 30s"},
      {{{"error", {{"message", "Bad gateway"}}}}, "Bad gateway"},
      {{{"error", "overloaded"}}, "Claude is overloaded. Try again in a moment."},
      {{{"error_type", "oauth_org_not_allowed"}}, "Claude Code is not signed in, or its key is no longer valid."},
      {{{"error_type", "503"}}, std::nullopt},
      {{{"error_type", "-12345"}}, std::nullopt},
      {{{"error_type", "unknown"}}, std::nullopt},
      {{{"error_type", "abc"}}, std::nullopt},
      {{{"error_type", "context_window_exceeded"}}, "context_window_exceeded"},
      {{{"last_assistant_message", "API Error: 500\n\n{\"type\":\"server\"}"}}, "API Error: 500"},
      {{{"last_assistant_message", "All done"}}, std::nullopt},
      {{{"error_message", 5}, {"message", "plain"}}, "plain"},
      {json::object(), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stopFailureDetail(c.payload), c.detail) << c.payload.dump();
  const std::string longMessage = "Error: " + std::string(300, 'e');
  // The message has 7 + 300 = 307 characters and is cut to 200, with no ellipsis added.
  EXPECT_EQ(stopFailureDetail({{"last_assistant_message", longMessage}}), longMessage.substr(0, 200));
}

}  // namespace
}  // namespace pemma
