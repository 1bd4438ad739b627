/*
 * Reads and writes a schedule rule as JSON: an object with one key, the variant name, whose value
 * is a time string, a date-time string or a nested record. Text goes through strict parsers that
 * return nullopt on bad input, and the reading helpers turn that into a failure on the shared
 * json::Reader. After a failure they still return a placeholder value, so a result counts only
 * while the reader is ok. Writing runs the same formats in reverse, with weekdays and times going
 * through the converters named in the record tables.
 */
#include <tarnwick_core/schedule/rule.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>

#include <tarnwick_core/json/json_record.hpp>

#include <platform/text.hpp>

namespace tarnwick_core::schedule {

namespace {

namespace ch = std::chrono;

// Indexed by rule.index() when writing, so the order must match the order of the alternatives in
// Rule.
constexpr std::array<std::string_view, 4> VARIANTS = {"Once", "Daily", "Weekly", "Monthly"};
// Monday first, as the stored names go.
constexpr std::array<std::string_view, 7> SHORT_DAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Lower case because input is lowered before comparison; the first three letters double as the
// accepted short form.
constexpr std::array<std::string_view, 7> LONG_DAYS = {"monday", "tuesday", "wednesday", "thursday",
                                                       "friday", "saturday", "sunday"};

// Checks bounds before touching the characters, so callers may pass a position past the end. `out`
// is left untouched on failure.
bool two_digits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || !std::isdigit((unsigned char)s[at]) || !std::isdigit((unsigned char)s[at + 1]))
    return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// "HH:MM[:SS[.fraction]]"; seconds required when `need_seconds`.
std::optional<TimeOfDay> parse_time(std::string_view s, bool need_seconds) {
  int h, m, sec = 0;
  // The size test comes before s[2] is read, and short-circuiting keeps that index in range. Hour
  // 24 and one-digit hours are refused.
  if (!two_digits(s, 0, h) || s.size() < 5 || s[2] != ':' || !two_digits(s, 3, m) || h > 23 || m > 59)
    return std::nullopt;
  std::size_t i = 5;
  std::int64_t nanos = 0;
  if (i < s.size()) {
    if (s[i] != ':' || !two_digits(s, i + 1, sec) || sec > 59) return std::nullopt;
    i += 3;
    if (i < s.size()) {
      if (s[i] != '.') return std::nullopt;
      ++i;
      std::size_t start = i;
      // Weight of the first fraction digit in nanoseconds: ".25" gives 2 * 100000000 + 5 *
      // 10000000 = 250000000. After nine digits the scale reaches 0, so further digits are
      // accepted but add nothing.
      std::int64_t scale = 100000000;
      while (i < s.size() && std::isdigit((unsigned char)s[i])) {
        nanos += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
      // Refuses a bare trailing dot and anything after the digits, such as a zone suffix.
      if (i == start || i != s.size()) return std::nullopt;
    }
  } else if (need_seconds) {
    return std::nullopt;
  }
  return ch::hours(h) + ch::minutes(m) + ch::seconds(sec) + ch::nanoseconds(nanos);
}

// Seconds are written even when zero, so the result also satisfies the stricter date-time parser.
// A fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 1500000 ns becomes
// ".001500".
std::string format_time(TimeOfDay t) {
  ch::hh_mm_ss<ch::nanoseconds> tod{t};
  std::string out =
      fmt::format("{:02}:{:02}:{:02}", tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  auto ns = tod.subseconds().count();
  if (ns != 0) {
    if (ns % 1000000 == 0) out += fmt::format(".{:03}", ns / 1000000);
    else if (ns % 1000 == 0) out += fmt::format(".{:06}", ns / 1000);
    else out += fmt::format(".{:09}", ns);
  }
  return out;
}

// Takes "YYYY-MM-DDTHH:MM:SS" with an optional fraction. The length test covers the fixed
// separators up to index 10; an empty time part is then refused by parse_time.
std::optional<LocalDateTime> parse_date_time(std::string_view s) {
  if (s.size() < 11 || s[4] != '-' || s[7] != '-' || s[10] != 'T') return std::nullopt;
  int y = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!std::isdigit((unsigned char)s[i])) return std::nullopt;
    y = y * 10 + (s[i] - '0');
  }
  int mo, d;
  if (!two_digits(s, 5, mo) || !two_digits(s, 8, d)) return std::nullopt;
  ch::year_month_day date{ch::year(y), ch::month(unsigned(mo)), ch::day(unsigned(d))};
  // Catches dates that are well formed but do not exist, such as 30 February.
  if (!date.ok()) return std::nullopt;
  auto time = parse_time(s.substr(11), true);
  if (!time) return std::nullopt;
  return LocalDateTime{date, *time};
}

TimeOfDay read_time(json::Reader& r, bool need_seconds) {
  std::string text = r.read_string("a time of day");
  // A failed read returns early so that its error is not followed by a second one about the text.
  if (!r.ok()) return {};
  auto t = parse_time(text, need_seconds);
  if (!t) r.fail(fmt::format("invalid value: string \"{}\", expected a time of day", text));
  return t.value_or(TimeOfDay{});
}

// The time of a repeating rule: seconds may be left out.
TimeOfDay read_at(json::Reader& r) { return read_time(r, false); }
void write_at(json::Writer& w, TimeOfDay t) { w.string(format_time(t)); }

ch::weekday read_weekday(json::Reader& r) {
  std::string text = r.read_string("a weekday");
  if (!r.ok()) return {};
  const std::string lower = platform::text::ascii_lower(text);
  for (unsigned i = 0; i < 7; ++i) {
    // The table starts on Monday while ch::weekday counts from Sunday as 0: Monday is (0 + 1) % 7
    // = 1 and Sunday (6 + 1) % 7 = 0.
    if (lower == LONG_DAYS[i] || lower == LONG_DAYS[i].substr(0, 3)) return ch::weekday((i + 1) % 7);
  }
  r.fail(fmt::format("invalid value: string \"{}\", expected a weekday", text));
  return {};
}

// Inverse of the shift in read_weekday: Sunday, encoded 0, gives (0 + 6) % 7 = 6, the last entry.
void write_weekday(json::Writer& w, ch::weekday day) { w.string(SHORT_DAYS[(day.c_encoding() + 6) % 7]); }

}  // namespace

}  // namespace tarnwick_core::schedule

namespace tarnwick_core::json {

using schedule::Monthly;
using schedule::Weekly;

// This specialization and the next must stand before the code that reads or writes these records,
// since a template cannot be specialized after it has been implicitly instantiated.
template <>
struct record<Weekly> {
  static constexpr std::string_view name = "Weekly";
  static constexpr auto fields = std::tuple{
      field{"days", member<&Weekly::days>, Need::Required, via<schedule::read_weekday, schedule::write_weekday>},
      field{"at", member<&Weekly::at>, Need::Required, via<schedule::read_at, schedule::write_at>},
  };
};

// The day gets no range check here; next_run yields no run for 0 or above 31, and moves a day past
// the month's end to its last day.
template <>
struct record<Monthly> {
  static constexpr std::string_view name = "Monthly";
  static constexpr auto fields = std::tuple{
      field{"day", member<&Monthly::day>, Need::Required},
      field{"at", member<&Monthly::at>, Need::Required, via<schedule::read_at, schedule::write_at>},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::schedule {

void write_rule(json::Writer& w, const Rule& rule) {
  w.begin_object();
  w.key(VARIANTS[rule.index()]);
  if (auto* once = std::get_if<Once>(&rule)) {
    const auto& d = once->at.date;
    w.string(fmt::format("{:04}-{:02}-{:02}T{}", int(d.year()), unsigned(d.month()), unsigned(d.day()),
                         format_time(once->at.time)));
  } else if (auto* daily = std::get_if<Daily>(&rule)) {
    w.string(format_time(daily->at));
  } else if (auto* weekly = std::get_if<Weekly>(&rule)) {
    json::write_record(w, *weekly);
  } else if (auto* monthly = std::get_if<Monthly>(&rule)) {
    json::write_record(w, *monthly);
  }
  w.end_object();
}

auto read_rule(json::Reader& r) -> Rule {
  // A bare string can never be a rule, as each variant carries data; the two messages separate a
  // known name without its data from an unknown name.
  if (r.peek() == json::Kind::String) {
    std::string name = r.read_string();
    if (std::find(VARIANTS.begin(), VARIANTS.end(), name) != VARIANTS.end())
      r.fail("invalid type: unit variant, expected newtype variant");
    else
      r.fail(json::unknown_variant(name, VARIANTS));
    return {};
  }
  if (!r.begin_object("enum Rule")) return {};
  std::string name;
  if (!r.next_key(name)) {
    // An empty object gets its own message, but only if the reader has not already failed for
    // another reason.
    if (r.ok()) r.fail("invalid type: map, expected enum Rule");
    return {};
  }
  Rule rule;
  if (name == "Once") {
    std::string text = r.read_string("a local date and time");
    if (r.ok()) {
      auto at = parse_date_time(text);
      if (!at) r.fail(fmt::format("invalid value: string \"{}\", expected a local date and time", text));
      rule = Once{at.value_or(LocalDateTime{})};
    }
  } else if (name == "Daily") {
    rule = Daily{read_time(r, false)};
  } else if (name == "Weekly") {
    Weekly weekly;
    json::read_record_into(r, weekly);
    rule = std::move(weekly);
  } else if (name == "Monthly") {
    Monthly monthly;
    json::read_record_into(r, monthly);
    rule = monthly;
  } else {
    r.fail(json::unknown_variant(name, VARIANTS));
    return {};
  }
  std::string extra;
  // Asking for another key also checks that the object ends after its single entry.
  if (r.next_key(extra)) r.fail("invalid type: map, expected map with a single key");
  return rule;
}

}  // namespace tarnwick_core::schedule
