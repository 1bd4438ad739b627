/*
 * Turns pulse data into the short texts and colours the GitHub cards show. Two templates rank and
 * count CI states over a list whose elements have a `ci` field, and the pull request and
 * repository rows build on them. The activity functions lay out the contribution grid and word its
 * header. The functions keep no state, so they can be called in any order.
 */
#include "GitHubCardTexts.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace pemma {

namespace {

// Asks for the states from worst to best and stops at the first one found, so a single failure
// outranks everything else. An empty list matches none and ends as unknown.
template <typename List>
CIState worst(const List& list) {
  auto any = [&](CIState s) { return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.ci == s; }); };
  if (any(CIState::failure)) return CIState::failure;
  if (any(CIState::pending)) return CIState::pending;
  if (any(CIState::success)) return CIState::success;
  return CIState::unknown;
}

template <typename List>
std::size_t count(const List& list, CIState s) {
  return std::size_t(std::count_if(list.begin(), list.end(), [&](const auto& e) { return e.ci == s; }));
}

}  // namespace

CIState ciWorstState(const std::vector<GitHubPR>& prs) { return worst(prs); }
CIState mainCIWorst(const std::vector<GitHubRepoCI>& repos) { return worst(repos); }

std::string_view ciColor(CIState state) {
  switch (state) {
    case CIState::pending: return "#F5A524";
    case CIState::success: return "#22C55E";
    case CIState::failure: return "#F4505E";
    case CIState::unknown: break;
  }
  return "#6B7079";
}

std::string myPRsValue(const std::vector<GitHubPR>& prs) {
  const std::string total = std::to_string(prs.size());
  if (prs.empty()) return "0";
  // A nonzero failing count hides the pending ones: five pull requests with two failing and one
  // pending read "5 · 2 failing".
  if (const std::size_t failing = count(prs, CIState::failure)) return total + " · " + std::to_string(failing) + " failing";
  if (count(prs, CIState::pending) > 0) return total + " · running";
  return total;
}

MainCIRow mainCIRow(const std::vector<GitHubRepoCI>& repos) {
  switch (mainCIWorst(repos)) {
    case CIState::pending: return {false, "#F5A524", "running"};
    // Success is the worst state here, so nothing fails or is pending; repositories with an
    // unknown state may still be among them.
    case CIState::success: return {false, "#22C55E", "all green"};
    case CIState::failure: return {true, "#F4505E", std::to_string(count(repos, CIState::failure)) + " failing"};
    case CIState::unknown: break;
  }
  return {false, "#6B7079", repos.empty() ? "no repos" : "unknown"};
}

std::string starCount(std::int64_t stars) {
  if (stars < 1000) return std::to_string(stars);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1fk", double(stars) / 1000.0);
  return buffer;
}

ContributionColor contributionColor(std::int64_t level) {
  switch (level) {
    case 1: return {"#0E4429"};
    case 2: return {"#006D32"};
    case 3: return {"#26A641"};
    case 4: return {"#39D353"};
    default: break;
  }
  return {"#FFFFFF", 0.06f};
}

// The result is a view into `repo`, so the caller's text must outlive it.
std::string_view shortRepo(std::string_view repo) {
  const auto slash = repo.rfind('/');
  return slash == std::string_view::npos ? repo : repo.substr(slash + 1);
}

std::string actionsLink(std::string_view repoUrl) {
  return std::string(repoUrl) + (repoUrl.ends_with('/') ? "actions" : "/actions");
}

std::string_view sectionTitle(GitHubDetailSection section) {
  switch (section) {
    case GitHubDetailSection::myPRs: return "My PRs";
    case GitHubDetailSection::toReview: return "To review";
    case GitHubDetailSection::mainCI: return "Default branch CI";
    case GitHubDetailSection::activity: break;
  }
  return "Activity";
}

std::string_view ciWord(CIState state) {
  switch (state) {
    case CIState::pending: return "running";
    case CIState::success: return "passing";
    case CIState::failure: return "failing";
    case CIState::unknown: break;
  }
  return "";
}

// n squares need n * square + (n - 1) * spacing points, which solved for n gives the division
// below. With squares of 10 and gaps of 3, 205 / 13 is cut to 15, which takes 192 points.
int activityColumns(float square, float spacing) {
  if (square + spacing <= 0) return 0;
  return static_cast<int>((202 + spacing) / (square + spacing));
}

std::array<std::optional<ContributionDay>, 7> activityColumn(const std::vector<ContributionDay>& week) {
  std::array<std::optional<ContributionDay>, 7> rows;
  // A weekday outside 0 to 6 would index past the array and is skipped; of two entries for the
  // same weekday the first stays.
  for (const ContributionDay& day : week)
    if (day.weekday >= 0 && day.weekday < 7 && !rows[day.weekday]) rows[day.weekday] = day;
  return rows;
}

std::string activityDateLabel(std::string_view date) {
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string_view> pieces;
  // Empty pieces are dropped. At the last piece `find` gives npos, which the min turns into the
  // text's end, so `at` becomes size + 1 and the loop ends.
  for (std::size_t at = 0; at <= date.size();) {
    const std::size_t dash = std::min(date.find('-', at), date.size());
    if (dash > at) pieces.push_back(date.substr(at, dash - at));
    at = dash + 1;
  }
  auto number = [](std::string_view text) -> std::optional<int> {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole piece must be a number: "07" becomes 7, which drops the zero, while "07T00" is
    // refused and the date is returned unchanged.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  if (pieces.size() != 3) return std::string(date);
  const auto month = number(pieces[1]);
  const auto day = number(pieces[2]);
  if (!month || *month < 1 || *month > 12 || !day) return std::string(date);
  return std::string(MONTHS[*month - 1]) + " " + std::to_string(*day);
}

std::string activityTotalLabel(std::int64_t total) {
  const std::string digits = std::to_string(total < 0 ? -total : total);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits left are a multiple of three: in 1234567 before index 1 (six
    // left) and index 4 (three left), giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return total < 0 ? "-" + out : out;
}

std::string activityHeaderRight(const std::optional<ContributionDay>& hovered,
                                const std::optional<GitHubActivity>& activity, const std::optional<GitHubStats>& stats) {
  // A hovered day wins even when there is no activity; without either, the stats alone show
  // nothing.
  if (hovered) {
    const std::string count = hovered->count == 1   ? "1 contribution"
                              : hovered->count == 0 ? "No contributions"
                                                    : std::to_string(hovered->count) + " contributions";
    return activityDateLabel(hovered->date) + " · " + count;
  }
  if (!activity) return "";
  std::string text = activityTotalLabel(activity->total) + " past year";
  if (stats) text += " · " + std::to_string(stats->totalRepos) + " repos";
  return text;
}

}  // namespace pemma
