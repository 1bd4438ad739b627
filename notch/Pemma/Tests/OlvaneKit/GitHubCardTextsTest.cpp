// The GitHub cards' reducers and values: the worst CI state of a list, the
// rows' texts and colours, the star count and the contribution colours.

#include <OlvaneKit/Cards/GitHubCardTexts.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// The index goes into the id and the number, so the pull requests stay distinct even when their
// states are equal.
std::vector<GitHubPR> prs(std::vector<CIState> states) {
  std::vector<GitHubPR> out;
  for (std::size_t i = 0; i < states.size(); ++i)
    out.push_back(GitHubPR{.id = "o/r#" + std::to_string(i), .repo = "o/r", .number = std::int64_t(i), .ci = states[i]});
  return out;
}

// The entries all name the same repository and branch, so a count such as "2 failing" counts
// entries, not different names.
std::vector<GitHubRepoCI> repos(std::vector<CIState> states) {
  std::vector<GitHubRepoCI> out;
  for (CIState s : states) out.push_back(GitHubRepoCI{.repo = "o/r", .branch = "main", .ci = s});
  return out;
}

TEST(GitHubCardTexts, WorstStateAndRowValues) {
  using S = CIState;
  struct Case {
    std::vector<S> states;
    S worst;
    std::string mine;
    MainCIRow main;
  };
  // A single failure must outweigh any number of passes, and the total still counts all entries:
  // "11 · 1 failing".
  std::vector<S> tenPassingOneFailing(10, S::success);
  tenPassingOneFailing.push_back(S::failure);
  // The order from worst to best is failure, pending, success, unknown. An unknown entry therefore
  // does not spoil "all green". An empty list and a list of unknowns have the same worst state but
  // different texts, so the row has to look at the list itself too. Only failures are counted in
  // the text; two pending entries just say "running".
  const Case cases[] = {
      {{}, S::unknown, "0", {false, "#6B7079", "no repos"}},
      {{S::unknown, S::unknown}, S::unknown, "2", {false, "#6B7079", "unknown"}},
      {{S::success, S::unknown}, S::success, "2", {false, "#22C55E", "all green"}},
      {{S::success, S::pending, S::pending}, S::pending, "3 · running", {false, "#F5A524", "running"}},
      {tenPassingOneFailing, S::failure, "11 · 1 failing", {true, "#F4505E", "1 failing"}},
      {{S::pending, S::failure, S::pending, S::failure, S::success}, S::failure, "5 · 2 failing", {true, "#F4505E", "2 failing"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ciWorstState(prs(c.states)), c.worst) << c.mine;
    EXPECT_EQ(mainCIWorst(repos(c.states)), c.worst) << c.mine;
    EXPECT_EQ(myPRsValue(prs(c.states)), c.mine);
    EXPECT_EQ(mainCIRow(repos(c.states)), c.main) << c.mine;
  }
  EXPECT_EQ(ciColor(S::pending), "#F5A524");
  EXPECT_EQ(ciColor(S::success), "#22C55E");
  EXPECT_EQ(ciColor(S::failure), "#F4505E");
  EXPECT_EQ(ciColor(S::unknown), "#6B7079");
}

TEST(GitHubCardTexts, StarsAndContributionColours) {
  // The short form starts at 1000 and keeps its one decimal even when it is zero: 1049 is 1.049
  // and shows as "1.0k".
  const std::pair<std::int64_t, const char*> stars[] = {{0, "0"}, {999, "999"}, {1000, "1.0k"}, {12345, "12.3k"}, {1049, "1.0k"}};
  for (const auto& [n, text] : stars) EXPECT_EQ(starCount(n), text) << n;
  const std::pair<std::int64_t, const char*> levels[] = {{1, "#0E4429"}, {2, "#006D32"}, {3, "#26A641"}, {4, "#39D353"}};
  for (const auto& [level, hex] : levels) {
    EXPECT_EQ(contributionColor(level).hex, hex);
    EXPECT_FLOAT_EQ(contributionColor(level).alpha, 1);
  }
  // Level 0 and levels out of range share one faint white, so an unexpected level still draws a
  // square.
  for (std::int64_t other : {0, -1, 5, 99}) {
    EXPECT_EQ(contributionColor(other).hex, "#FFFFFF") << other;
    EXPECT_FLOAT_EQ(contributionColor(other).alpha, 0.06f) << other;
  }
}

TEST(GitHubCardTexts, TheActivityHeaderNamesTheDayOrTheYear) {
  // A date that does not give a month from 1 to 12 and a numeric day comes back unchanged instead
  // of failing. Empty pieces between dashes are dropped, which is why "2025--03-07" still reads as
  // a full date. The day loses its leading zero.
  const std::pair<const char*, const char*> dates[] = {{"2025-03-07", "Mar 7"}, {"2025-12-31", "Dec 31"},
                                                       {"2025-13-01", "2025-13-01"}, {"2025-03", "2025-03"},
                                                       {"2025/03/07", "2025/03/07"}, {"2025-03-x", "2025-03-x"},
                                                       {"2025--03-07", "Mar 7"}};
  for (const auto& [date, label] : dates) EXPECT_EQ(activityDateLabel(date), label) << date;
  const std::pair<std::int64_t, const char*> totals[] = {{0, "0"}, {999, "999"}, {1234, "1,234"}, {1234567, "1,234,567"}};
  for (const auto& [n, text] : totals) EXPECT_EQ(activityTotalLabel(n), text) << n;

  GitHubActivity activity;
  activity.total = 1234;
  const GitHubStats stats{.totalRepos = 42, .totalStars = 7};
  struct Case {
    std::optional<std::int64_t> count;
    bool hasActivity, hasStats;
    const char* text;
  };
  // A hovered day comes before everything else and needs neither activity nor stats. Zero and one
  // have their own wording. Without a hovered day the activity is required: stats alone give an
  // empty text, while missing stats only leave out the repository part. The {} in the first field
  // is an empty optional, not a count of 0.
  const Case cases[] = {{12, true, true, "Mar 7 · 12 contributions"}, {1, true, true, "Mar 7 · 1 contribution"},
                        {0, false, false, "Mar 7 · No contributions"}, {2, true, false, "Mar 7 · 2 contributions"},
                        {{}, true, true, "1,234 past year · 42 repos"}, {{}, true, false, "1,234 past year"},
                        {{}, false, true, ""}};
  for (const Case& c : cases) {
    std::optional<ContributionDay> hovered;
    if (c.count) hovered = ContributionDay{.date = "2025-03-07", .count = *c.count, .level = 1};
    EXPECT_EQ(activityHeaderRight(hovered, c.hasActivity ? std::optional(activity) : std::nullopt,
                                  c.hasStats ? std::optional(stats) : std::nullopt),
              c.text);
  }
}

TEST(GitHubCardTexts, TheGridFitsItsColumnsAndKeepsEachWeekdayInItsRow) {
  EXPECT_EQ(activityColumns(7, 1.5f), 23);
  EXPECT_EQ(activityColumns(10, 0), 20);
  // Two zeros must give 0 columns, as a division by zero has no usable whole-number result.
  EXPECT_EQ(activityColumns(0, 0), 0);
  // The current week, Sunday to Wednesday: four squares on top, three empty.
  std::vector<ContributionDay> week;
  for (int d = 0; d < 4; ++d) week.push_back({.date = "2025-03-0" + std::to_string(d + 2), .weekday = d});
  const auto rows = activityColumn(week);
  // The result has seven places indexed by weekday. Days that are not in the week are empty
  // optionals, so they keep their place and the rest do not move up.
  for (int d = 0; d < 7; ++d) EXPECT_EQ(rows[d].has_value(), d < 4) << d;
  EXPECT_EQ(rows[3]->date, "2025-03-05");
  // A week as GitHub may hand it, not in order, a weekday twice: the first kept.
  const auto odd = activityColumn({{.date = "b", .weekday = 6}, {.date = "a", .weekday = 0}, {.date = "c", .weekday = 6},
                                   {.date = "x", .weekday = 9}});
  // The weekday decides the row, not the order in the list. Weekday 9 has no row among the seven
  // and has to be dropped, as storing it would write outside them.
  EXPECT_EQ(odd[0]->date, "a");
  EXPECT_EQ(odd[6]->date, "b");
}

}  // namespace
}  // namespace pemma
