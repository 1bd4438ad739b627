// The integration records' derived texts: how long ago, the booking's day,
// the short recipient; and the chat message's identity.

#include <OlvaneKit/Agents/ChatRecords.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace pemma {
namespace {

using std::chrono::seconds;

// The units round down: 3599 s is 59m and 200000 s, about 2.3 days, is 2d. A time in the future,
// as from a clock that runs ahead, reads as just now and never as a negative age.
TEST(ChatRecords, TimeAgoStepsFromJustNowToDays) {
  const Instant now = instantFromUnix(1'750'000'000);
  struct Case {
    long long ago;
    const char* text;
  };
  const Case cases[] = {{0, "just now"},  {59, "just now"}, {60, "1m"},     {3599, "59m"}, {3600, "1h"},
                        {86399, "23h"},   {86400, "1d"},    {200000, "2d"}, {-30, "just now"},
                        {-100000, "just now"}};
  for (const Case& c : cases) {
    VercelDeployment deployment{.createdAt = now - seconds(c.ago)};
    EXPECT_EQ(deployment.timeAgo(now), c.text) << c.ago;
    EXPECT_EQ((StripePayment{.createdAt = now - seconds(c.ago)}.timeAgo(now)), c.text) << c.ago;
    EXPECT_EQ((ResendEmail{.createdAt = now - seconds(c.ago)}.timeAgo(now)), c.text) << c.ago;
  }
  // Notion pages say "now" where the other records say "just now"; the step to minutes at 60 s is
  // the same.
  EXPECT_EQ((NotionPage{.lastEditedAt = now - seconds(30)}.timeAgo(now)), "now");
  EXPECT_EQ((NotionPage{.lastEditedAt = now + seconds(30)}.timeAgo(now)), "now");
  EXPECT_EQ((NotionPage{.lastEditedAt = now - seconds(60)}.timeAgo(now)), "1m");
}

// The two times lie near the ends of the day, where the UTC date differs from the local one. In
// JST-9, nine hours ahead of UTC, 00:30 on the 7th is still the 6th in UTC; in EST5, five hours
// behind, 23:59 is already the 8th.
TEST(ChatRecords, ABookingsDayKeyIsItsLocalDay) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string before = saved ? saved : "";
  for (const char* zone : {"UTC0", "EST5", "JST-9"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (int minute : {30, 23 * 60 + 59}) {
      std::tm local{};
      local.tm_year = 2025 - 1900;
      // Months count from 0, so 2 is March.
      local.tm_mon = 2;
      local.tm_mday = 7;
      local.tm_hour = minute / 60;
      local.tm_min = minute % 60;
      // Lets mktime work out daylight saving itself.
      local.tm_isdst = -1;
      const Instant start = std::chrono::system_clock::from_time_t(std::mktime(&local));
      EXPECT_EQ((CalcomBooking{.startTime = start}.dayKey()), "2025-03-07") << zone << " " << minute;
    }
  }
  // The zone belongs to the whole process, so it is put back for later tests, and a variable that
  // was not set is removed again.
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(ChatRecords, RecipientShortIsTheFirstRecipientsLocalPart) {
  struct Case {
    std::vector<std::string> to;
    const char* shortForm;
  };
  // The short form ends at the first '@' of the first recipient. No recipient gives "?", an
  // address without '@' stays whole, and one that begins with '@' gives an empty text.
  const Case cases[] = {{{"ana@example.com", "bo@example.org"}, "ana"},
                        {{}, "?"},
                        {{"team"}, "team"},
                        {{"a@b@c"}, "a"},
                        {{"@example.com"}, ""}};
  for (const Case& c : cases) EXPECT_EQ((ResendEmail{.to = c.to}.recipientShort()), c.shortForm);
}

// Equality takes in the id, which is new for each message, so a list can hold the same text twice
// and still tell the two apart.
TEST(ChatRecords, MessagesWithTheSameTextAreStillTwo) {
  const ChatMessage a = chatMessage(ChatRole::user, "hello");
  const ChatMessage b = chatMessage(ChatRole::user, "hello");
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(a, b);
  EXPECT_EQ(a, a);
}

}  // namespace
}  // namespace pemma
