// The next run of a schedule rule in the local time zone.

#include <algorithm>

#include <date/tz.h>

#include <platform/zone.hpp>
#include <tarnwick_core/schedule/rule.hpp>

namespace tarnwick_core::schedule {

namespace {

namespace ch = std::chrono;

// UTC offset in force at an instant, from the user's zone.
ch::seconds offset_at(const date::time_zone* zone, ch::sys_seconds t) {
  return zone ? zone->get_info(t).offset : ch::seconds(0);
}

// The local date of an instant.
ch::year_month_day local_date(Instant t) {
  auto secs = ch::floor<ch::seconds>(t);
  auto local = secs + offset_at(platform::zone::local(), secs);
  return ch::year_month_day{ch::floor<ch::days>(local)};
}

// The instant at which the local wall-clock moment `naive` (local time read
// as UTC) occurs: the later one when the clocks go back and it comes twice,
// none when they skip it.
std::optional<Instant> lookup(ch::sys_time<ch::nanoseconds> naive) {
  const date::time_zone* zone = platform::zone::local();
  if (!zone) return naive;
  const auto whole = date::local_seconds(ch::floor<ch::seconds>(naive).time_since_epoch());
  const date::local_info info = zone->get_info(whole);
  switch (info.result) {
    case date::local_info::unique: return naive - info.first.offset;
    case date::local_info::ambiguous: return naive - info.second.offset;
    case date::local_info::nonexistent: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

auto last_day(ch::year_month_day date) -> unsigned {
  auto next = ch::year_month_day{date.year() / date.month() / 1} + ch::months(1);
  if (!next.ok()) return 31;
  return unsigned(ch::year_month_day{ch::sys_days(next) - ch::days(1)}.day());
}

auto resolve(const LocalDateTime& local) -> std::optional<Instant> {
  auto naive = ch::sys_days(local.date) + local.time;
  for (int attempt = 0; attempt < 2881; ++attempt) {
    if (auto t = lookup(naive)) return t;
    naive = ch::floor<ch::minutes>(naive) + ch::minutes(1);
  }
  return std::nullopt;
}

auto next_run(const Rule& rule, Instant after) -> std::optional<Instant> {
  if (auto* once = std::get_if<Once>(&rule)) {
    auto t = resolve(once->at);
    if (t && *t > after) return t;
    return std::nullopt;
  }
  TimeOfDay at{};
  if (auto* d = std::get_if<Daily>(&rule)) at = d->at;
  if (auto* w = std::get_if<Weekly>(&rule)) {
    if (w->days.empty()) return std::nullopt;
    at = w->at;
  }
  if (auto* m = std::get_if<Monthly>(&rule)) {
    if (m->day == 0 || m->day > 31) return std::nullopt;
    at = m->at;
  }
  auto start = ch::sys_days(local_date(after)) - ch::days(1);
  for (int i = 0; i < 400; ++i) {
    ch::year_month_day date{start + ch::days(i)};
    bool qualifies = true;
    if (auto* w = std::get_if<Weekly>(&rule))
      qualifies = std::find(w->days.begin(), w->days.end(), ch::weekday(ch::sys_days(date))) != w->days.end();
    if (auto* m = std::get_if<Monthly>(&rule)) qualifies = unsigned(date.day()) == std::min<unsigned>(m->day, last_day(date));
    if (!qualifies) continue;
    auto t = resolve(LocalDateTime{date, at});
    if (t && *t > after) return t;
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::schedule
