/*
 * Reads the contribution calendar out of a JSON answer and cuts it into the last weeks or days.
 * `parse` steps down the nested objects and gives up on the whole answer only when the calendar,
 * its integer total or its week list is missing; a malformed day or week is dropped alone. The
 * slice methods return copies, so the stored weeks keep their fetched levels while `lastDays`
 * shades its own.
 */
#include "GitHubActivity.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace pemma {

namespace {

using Json = nlohmann::json;

// Passes null through, so lookups can be nested and one missing or ill-typed link makes the whole
// chain null. The result points into the parsed document and is valid only as long as that lives.
const Json* objectAt(const Json* object, const char* key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it != object->end() && it->is_object() ? &*it : nullptr;
}

std::optional<std::int64_t> integerOf(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // The parser holds non-negative integers as unsigned; one above INT64_MAX would not fit the
  // signed result, so it counts as missing.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return it->get<std::int64_t>();
}

std::int64_t levelOf(const std::string& name) {
  if (name == "FIRST_QUARTILE") return 1;
  if (name == "SECOND_QUARTILE") return 2;
  if (name == "THIRD_QUARTILE") return 3;
  if (name == "FOURTH_QUARTILE") return 4;
  return 0;
}

}  // namespace

std::optional<GitHubActivity> GitHubActivity::parse(std::string_view bytes, Instant now) {
  const Json root = Json::parse(bytes, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const Json* calendar =
      objectAt(objectAt(objectAt(objectAt(&root, "data"), "viewer"), "contributionsCollection"), "contributionCalendar");
  if (calendar == nullptr) return std::nullopt;
  const auto total = integerOf(*calendar, "totalContributions");
  const auto weeks = calendar->find("weeks");
  if (!total || weeks == calendar->end() || !weeks->is_array()) return std::nullopt;
  GitHubActivity activity;
  activity.total = *total;
  activity.fetchedAt = now;
  for (const Json& week : *weeks) {
    if (!week.is_object()) continue;
    const auto days = week.find("contributionDays");
    if (days == week.end() || !days->is_array()) continue;
    std::vector<ContributionDay> kept;
    for (const Json& day : *days) {
      if (!day.is_object()) continue;
      const auto date = day.find("date");
      const auto level = day.find("contributionLevel");
      const auto count = integerOf(day, "contributionCount");
      const auto weekday = integerOf(day, "weekday");
      if (date == day.end() || !date->is_string() || level == day.end() || !level->is_string() || !count || !weekday)
        continue;
      kept.push_back({date->get<std::string>(), *count, levelOf(level->get<std::string>()), *weekday});
    }
    if (!kept.empty()) activity.weeks.push_back(std::move(kept));
  }
  return activity;
}

std::vector<std::vector<ContributionDay>> GitHubActivity::lastWeeks(std::int64_t n) const {
  if (n <= 0) return {};
  if (n >= static_cast<std::int64_t>(weeks.size())) return weeks;
  return {weeks.end() - n, weeks.end()};
}

std::vector<ContributionDay> GitHubActivity::lastDays(std::int64_t n) const {
  if (n <= 0) return {};
  std::vector<ContributionDay> days;
  for (const auto& week : weeks) days.insert(days.end(), week.begin(), week.end());
  // The weeks were flattened first, so the cut may fall in the middle of a week.
  if (n < static_cast<std::int64_t>(days.size())) days.erase(days.begin(), days.end() - n);
  std::int64_t most = 0;
  for (const auto& day : days) most = std::max(most, day.count);
  // With a busiest day of 10, a count of 3 gives 3 * 4 / 10 = 1.2, rounded up to level 2, and 10
  // gives 4. An all-zero slice is skipped because it would divide by zero.
  if (most > 0)
    for (auto& day : days)
      day.level = day.count == 0 ? 0
                                 : std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(
                                                                 static_cast<double>(day.count) * 4.0 / static_cast<double>(most))));
  return days;
}

}  // namespace pemma
