#pragma once
// What the GitHub cards say about a pulse: the worst CI state of a list,
// the rows' values, icons and colours, the star count and the
// contribution colours.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <array>
#include <optional>

#include "../Agents/ChatRecords.hpp"
#include "../Feeds/GitHubActivity.hpp"
#include "../Feeds/GitHubPulse.hpp"

namespace pemma {

/// failure over pending over success; unknown only when nothing else is
/// known (and for an empty list).
CIState ciWorstState(const std::vector<GitHubPR>& prs);
CIState mainCIWorst(const std::vector<GitHubRepoCI>& repos);
/// amber, green, red, grey.
std::string_view ciColor(CIState state);

/// "0", "5 · 2 failing", "3 · running" or the count alone.
std::string myPRsValue(const std::vector<GitHubPR>& prs);

/// The default branches' row: a seal (or, failing, an octagon), its colour
/// and its value ("running", "all green", "2 failing", "no repos", "unknown").
struct MainCIRow {
  bool failing = false;
  std::string_view color;
  std::string value;
  bool operator==(const MainCIRow&) const = default;
};
MainCIRow mainCIRow(const std::vector<GitHubRepoCI>& repos);

/// Below 1000 the number, else thousands with one decimal and "k".
std::string starCount(std::int64_t stars);

/// A contribution level's square colour and its opacity (level 0 and any
/// other value: white at 6 %).
struct ContributionColor {
  std::string_view hex;
  float alpha = 1;
};
ContributionColor contributionColor(std::int64_t level);

/// The activity grid's week columns in its 202 points: as many squares and
/// gaps as fit.
int activityColumns(float square, float spacing);
/// A week's seven rows, Sunday (0) on top; a row without its day is empty.
std::array<std::optional<ContributionDay>, 7> activityColumn(const std::vector<ContributionDay>& week);
/// "Mar 7" for "2025-03-07"; any other text as it is.
std::string activityDateLabel(std::string_view date);
/// The count with commas between thousands ("1,234"), whatever the language.
std::string activityTotalLabel(std::int64_t total);
/// The header's right text: the hovered day and its count, else the year's
/// total (and the repositories, when known), else nothing.
std::string activityHeaderRight(const std::optional<ContributionDay>& hovered,
                                const std::optional<GitHubActivity>& activity, const std::optional<GitHubStats>& stats);

/// The name after the last "/" of "owner/name" (all of it without one).
std::string_view shortRepo(std::string_view repo);
/// A repository's Actions page: its address and "actions", with a "/"
/// between unless the address ends with one.
std::string actionsLink(std::string_view repoUrl);
/// The detail's titles: "My PRs", "To review", "Default branch CI"
/// ("Activity" for the activity).
std::string_view sectionTitle(GitHubDetailSection section);
/// The CI word of a repository row and its colour; none for unknown.
std::string_view ciWord(CIState state);

}  // namespace pemma
