#pragma once
// The user's GitHub contribution calendar, read from the activity query's
// answer, and the two slices the cards draw. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Shared/Instant.hpp"

namespace pemma {

struct ContributionDay {
  std::string date;  ///< "YYYY-MM-DD" as GitHub gives it
  std::int64_t count = 0;
  std::int64_t level = 0;  ///< 0 none, 1 to 4 the quartiles
  std::int64_t weekday = 0;
  bool operator==(const ContributionDay&) const = default;
};

struct GitHubActivity {
  std::int64_t total = 0;
  std::vector<std::vector<ContributionDay>> weeks;  ///< oldest first; no empty week
  Instant fetchedAt;
  bool operator==(const GitHubActivity&) const = default;

  /// None unless "data"."viewer"."contributionsCollection"."contributionCalendar"
  /// holds an integer "totalContributions" and a list "weeks".
  static std::optional<GitHubActivity> parse(std::string_view bytes, Instant now = std::chrono::system_clock::now());
  /// The last `n` weeks (none for n <= 0, all when n covers them).
  std::vector<std::vector<ContributionDay>> lastWeeks(std::int64_t n) const;
  /// The last `n` days, shaded against the busiest of them (levels as
  /// fetched when none of them has a contribution).
  std::vector<ContributionDay> lastDays(std::int64_t n) const;
};

}  // namespace pemma
