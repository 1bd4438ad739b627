// The contribution calendar read from the activity answer, and its two
// slices: the last weeks, and the last days shaded against their busiest.

#include <OlvaneKit/Feeds/GitHubActivity.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using nlohmann::json;

// Weeks and total are taken as JSON values, not as C++ types, so a test can pass the wrong kind,
// such as the string "42" or an object in place of the array.
std::string calendar(json weeks, json total = 42) {
  return json{{"data",
               {{"viewer",
                 {{"login", "ana"},
                  {"contributionsCollection",
                   {{"contributionCalendar", {{"totalContributions", total}, {"weeks", weeks}}}}}}}}}}
      .dump();
}
// Count and weekday are JSON values for the same reason: a test can make a single field of a day
// unusable.
json day(const char* date, json count, const char* level, json weekday) {
  return {{"date", date}, {"contributionCount", count}, {"contributionLevel", level}, {"weekday", weekday}};
}

TEST(GitHubActivityTest, ParseNeedsTheCalendarWithATotalAndWeeks) {
  // Each body fails at a different depth: no data, no calendar, a total that is a string, weeks
  // that are not an array, and text that is not JSON. None gives a partial reading.
  for (const std::string& body : {std::string("{}"), std::string(R"({"data":{"viewer":{}}})"), calendar(json::array(), "42"),
                                  calendar(json::object()), std::string("nope")})
    EXPECT_FALSE(GitHubActivity::parse(body)) << body;
  // No weeks at all is still a valid reading, unlike weeks of the wrong type. The time is passed
  // in, so it can be compared exactly.
  const auto empty = GitHubActivity::parse(calendar(json::array(), 17), instantFromUnix(9));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->total, 17);
  EXPECT_TRUE(empty->weeks.empty());
  EXPECT_EQ(empty->fetchedAt, instantFromUnix(9));
}

TEST(GitHubActivityTest, DaysMapTheirLevelsExactlyAndIncompleteWeeksGo) {
  // Days are dropped one at a time. In the second week one day has a string as count and the other
  // a weekday of 1.5, so none is left and the week goes. The third has no day list. The fourth
  // therefore ends up at index 1.
  json weeks = json::array({
      {{"contributionDays", json::array({day("2026-01-04", 0, "NONE", 0), day("2026-01-05", 3, "FIRST_QUARTILE", 1),
                                         day("2026-01-06", 5, "second_quartile", 2), day("2026-01-07", 6, "THIRD_QUARTILE", 3),
                                         day("2026-01-08", 9, "FOURTH_QUARTILE", 4)})}},
      {{"contributionDays", json::array({day("2026-01-11", "3", "NONE", 0), day("2026-01-12", 1, "NONE", 1.5)})}},
      {{"other", 1}},
      {{"contributionDays", json::array({day("2026-01-18", 2, "FIRST_QUARTILE", 0)})}},
  });
  const auto a = GitHubActivity::parse(calendar(weeks));
  ASSERT_TRUE(a);
  ASSERT_EQ(a->weeks.size(), 2u) << "a week whose days are all incomplete is left out";
  std::vector<std::int64_t> levels;
  for (const auto& d : a->weeks[0]) levels.push_back(d.level);
  // An unknown level does not make a day incomplete: the day stays in its place with level 0.
  EXPECT_EQ(levels, (std::vector<std::int64_t>{0, 1, 0, 3, 4})) << "a lower-case quartile name is level 0";
  EXPECT_EQ(a->weeks[1], (std::vector<ContributionDay>{{"2026-01-18", 2, 1, 0}}));
}

TEST(GitHubActivityTest, SlicesOfWeeksAndDays) {
  GitHubActivity a;
  // The fetched levels 2, 3, 1 and 1 are chosen to differ from what the counts 0, 1, 2 and 8 lead
  // to, so it shows which of the two a slice uses.
  a.weeks = {{{"d1", 0, 2, 0}, {"d2", 1, 3, 1}}, {{"d3", 2, 1, 0}, {"d4", 8, 1, 1}}};
  EXPECT_TRUE(a.lastWeeks(0).empty());
  // Asking for more weeks than there are gives all of them, without padding.
  EXPECT_EQ(a.lastWeeks(5), a.weeks);
  EXPECT_EQ(a.lastWeeks(1), (std::vector<std::vector<ContributionDay>>{a.weeks[1]}));
  EXPECT_TRUE(a.lastDays(-1).empty());
  struct Case {
    std::int64_t n;
    std::vector<std::int64_t> levels;
  };
  // The level is count x 4 / highest count, rounded up, so a day with any contribution gets at
  // least 1. A day with none gets 0 even though its fetched level is 2. Asking for 7 days of 4
  // gives the 4.
  const Case cases[] = {
      {7, {0, 1, 1, 4}},  // 1 x 4 / 8 rounds up to 1
      {2, {1, 4}},        // 2 x 4 / 8 = 1
      {1, {4}},
  };
  for (const Case& c : cases) {
    std::vector<std::int64_t> levels;
    for (const auto& d : a.lastDays(c.n)) levels.push_back(d.level);
    EXPECT_EQ(levels, c.levels) << c.n;
  }
  GitHubActivity quiet;
  quiet.weeks = {{{"d1", 0, 2, 0}, {"d2", 0, 3, 1}}};
  // The highest count is 0 here and cannot be divided by, so the levels 2 and 3 are passed
  // through.
  EXPECT_EQ(quiet.lastDays(7), quiet.weeks[0]) << "without any contribution the fetched levels stay";
  // The slice gave this day level 4, so lastDays must work on copies.
  EXPECT_EQ(a.weeks[1][1].level, 1) << "the reading itself is not changed";
}

}  // namespace
}  // namespace pemma
