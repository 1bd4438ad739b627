/*
 * Lays out half-month pages in rows of seven days, steps from page to page, picks out a day's
 * bookings and writes the card's texts. Days travel as plain year, month and day numbers, and
 * their key string is what matches them to bookings. Instants become local time through
 * localtime_r, while month and weekday names come from ICU. No state is kept here: the page
 * belongs to the caller, and the two stepping functions change it in place.
 */
#include "CalcomCalendar.hpp"

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include <fmt/format.h>

namespace pemma {

namespace {

// Local noon of `day` (away from any daylight-saving change), formatted
// with an ICU pattern in `locale` and the default (TZ's) time zone.
std::string formatDay(CivilDay day, const char* pattern, const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale loc(locale.c_str());
  std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(loc, status));
  if (U_FAILURE(status)) return dayKey(day);
  // A new ICU calendar starts at the current time; clearing it keeps leftover fields, such as the
  // milliseconds, out of the result. ICU counts months from 0, hence the - 1 below.
  cal->clear();
  cal->set(day.year, day.month - 1, day.day, 12, 0, 0);
  const UDate when = cal->getTime(status);
  icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), loc, status);
  // ICU calls do nothing once status holds a failure, so this one check covers both getTime and
  // the formatter. The fallback is the plain key, such as "2026-12-15".
  if (U_FAILURE(status)) return dayKey(day);
  icu::UnicodeString text;
  format.format(when, text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

CivilDay localDay(Instant at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string dayKey(CivilDay day) { return fmt::format("{:04}-{:02}-{:02}", day.year, day.month, day.day); }

int daysInMonth(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when 400 divides them: 2000 has a 29 February, 1900 does not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[(month - 1) % 12];
}

std::vector<CalcomWeek> calcomAllWeeks(int year, int month) {
  std::vector<CalcomWeek> weeks;
  const int count = daysInMonth(year, month);
  // A month of 31 days gives rows starting on 1, 8, 15, 22 and 29, the last with three days and
  // four empty entries. A February of 28 days gives four full rows.
  for (int first = 1; first <= count; first += 7) {
    CalcomWeek week{};
    for (int i = 0; i < 7 && first + i <= count; ++i) week[i] = CivilDay{year, month, first + i};
    weeks.push_back(week);
  }
  return weeks;
}

std::vector<CalcomWeek> calcomVisibleWeeks(const CalcomPage& page) {
  auto all = calcomAllWeeks(page.year, page.month);
  // Two rows are the 14 days of the first half. Any half other than 1 is treated as the second.
  if (page.half == 1) all.resize(std::min<std::size_t>(2, all.size()));
  else all.erase(all.begin(), all.begin() + std::min<std::size_t>(2, all.size()));
  return all;
}

void calcomGoBack(CalcomPage& page) {
  if (page.half != 1) {
    page.half = 1;
    return;
  }
  // Going back from a first half lands on the second half of the month before: January 2026, half
  // 1, becomes December 2025, half 2.
  page.half = 2;
  if (--page.month < 1) {
    page.month = 12;
    --page.year;
  }
}

void calcomGoForward(CalcomPage& page) {
  if (page.half == 1) {
    page.half = 2;
    return;
  }
  // The mirror of calcomGoBack: December 2025, half 2, becomes January 2026, half 1.
  page.half = 1;
  if (++page.month > 12) {
    page.month = 1;
    ++page.year;
  }
}

std::vector<CalcomBooking> calcomBookingsFor(const std::vector<CalcomBooking>& bookings, CivilDay day) {
  // Matching is by text, so this key and the booking's own must keep the same format and zero
  // padding.
  const std::string key = dayKey(day);
  std::vector<CalcomBooking> out;
  for (const auto& b : bookings)
    if (b.dayKey() == key) out.push_back(b);
  std::stable_sort(out.begin(), out.end(),
                   [](const CalcomBooking& a, const CalcomBooking& b) { return a.startTime < b.startTime; });
  return out;
}

bool calcomHasBookings(const std::vector<CalcomBooking>& bookings, CivilDay day) {
  const std::string key = dayKey(day);
  return std::any_of(bookings.begin(), bookings.end(), [&](const CalcomBooking& b) { return b.dayKey() == key; });
}

std::string calcomNavLabel(const CalcomPage& page, const std::string& locale) {
  // The 1st stands in for the whole month, as the pattern prints no day.
  return formatDay({page.year, page.month, 1}, "MMMM yyyy", locale) + " Q" + std::to_string(page.half);
}

std::string calcomWeekLabel(const CalcomWeek& week) {
  // Rows are filled from the front, so the first entry that is set is the row's start: the row
  // from 15 December gives "15/12".
  for (const auto& d : week)
    if (d) return fmt::format("{:02}/{:02}", d->day, d->month);
  return "";
}

std::string calcomDayHeading(CivilDay day, const std::string& locale) { return formatDay(day, "EEEE d MMMM", locale); }

std::string calcomStartTime(Instant at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

}  // namespace pemma
