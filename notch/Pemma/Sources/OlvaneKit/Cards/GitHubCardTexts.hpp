#pragma once
// What the GitHub cards say about a pulse: the worst CI state of a list,
// the rows' values, icons and colours, the star count and the
// contribution colours.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
