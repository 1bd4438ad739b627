#include "GitHubCardTexts.hpp"

#include <algorithm>
#include <cstdio>

namespace pemma {

namespace {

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
  if (const std::size_t failing = count(prs, CIState::failure)) return total + " · " + std::to_string(failing) + " failing";
  if (count(prs, CIState::pending) > 0) return total + " · running";
  return total;
}

MainCIRow mainCIRow(const std::vector<GitHubRepoCI>& repos) {
  switch (mainCIWorst(repos)) {
    case CIState::pending: return {false, "#F5A524", "running"};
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

}  // namespace pemma
