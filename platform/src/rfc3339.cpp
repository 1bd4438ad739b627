/*
 * Turns a date-time text into a nanosecond instant in one pass. The first 19 characters are read
 * by position, then an index walks over the optional fraction and the required zone and must stop
 * exactly at the end of the text. Calendar and clock ranges are checked after that, and the zone
 * offset is subtracted to reach UTC.
 */
#include "rfc3339.hpp"

#include <cstdint>
#include <limits>

namespace platform::rfc3339 {

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<Instant> parse(std::string_view s) {
  namespace ch = std::chrono;
  static_assert(std::is_same_v<Instant::duration, ch::nanoseconds>, "instants are counted in nanoseconds");
  int y, mo, d, h, mi, se;
  // The length test comes before the first direct index, so s[4] to s[16] are in range.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t i = 19;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    // The first digit counts 100,000,000 ns, so ".678" adds up to 678,000,000. After nine digits
    // the scale is 0 and further digits add nothing.
    std::int64_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  int offset_min = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const ch::year_month_day ymd{ch::year(y), ch::month(unsigned(mo)), ch::day(unsigned(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  if (se == 60) se = 59;
  // Count in seconds first: a nanosecond clock holds only about 1678 to 2262,
  // and a date outside that is refused, not wrapped into another one.
  const ch::sys_seconds at =
      ch::sys_days(ymd) + ch::hours(h) + ch::minutes(mi) + ch::seconds(se) - ch::minutes(offset_min);
  // One second below the clock's maximum leaves room for the fraction, which is added after this
  // check.
  constexpr std::int64_t LIMIT = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const std::int64_t count = at.time_since_epoch().count();
  if (count < -LIMIT || count > LIMIT) return std::nullopt;
  return Instant(ch::duration_cast<Instant::duration>(at.time_since_epoch()) + ch::nanoseconds(nanos));
}

}  // namespace platform::rfc3339
