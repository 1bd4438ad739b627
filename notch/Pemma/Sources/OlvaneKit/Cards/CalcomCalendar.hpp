#pragma once
// The Cal.com card's calendar: half a month at a time in rows of seven days
// counted from the 1st (not calendar weeks), days matched to bookings by the
// local day they start on, and the card's texts (the month and half, the
// rows' labels, a day's heading, a start time) in the user's locale and
// time zone.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "../Agents/ChatRecords.hpp"
#include "../Shared/Instant.hpp"

namespace pemma {

/// A day of the local calendar.
struct CivilDay {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const CivilDay&) const = default;
};

/// Today in the local time zone.
CivilDay localDay(Instant at);
/// "YYYY-MM-DD", as `CalcomBooking::dayKey` writes a booking's day.
std::string dayKey(CivilDay day);
int daysInMonth(int year, int month);

/// The month shown and its half: 1 is days 1 to 14, 2 the 15th to the end.
struct CalcomPage {
  int year = 1970, month = 1;
  int half = 1;
  bool operator==(const CalcomPage&) const = default;
};

using CalcomWeek = std::array<std::optional<CivilDay>, 7>;

/// Every row of the month: runs of seven days from the 1st, the last filled
/// up with empty entries.
std::vector<CalcomWeek> calcomAllWeeks(int year, int month);
/// The rows of the page's half: the first two, or the third onward.
std::vector<CalcomWeek> calcomVisibleWeeks(const CalcomPage& page);
/// The previous and next half, across months and years without a limit.
void calcomGoBack(CalcomPage& page);
void calcomGoForward(CalcomPage& page);

/// The bookings that start on `day`, earliest first (equal starts keep
/// their order).
std::vector<CalcomBooking> calcomBookingsFor(const std::vector<CalcomBooking>& bookings, CivilDay day);
bool calcomHasBookings(const std::vector<CalcomBooking>& bookings, CivilDay day);

/// "December 2026 Q1" in `locale` (an ICU locale name).
std::string calcomNavLabel(const CalcomPage& page, const std::string& locale);
/// The row's first day as "dd/MM"; empty for a row without a day.
std::string calcomWeekLabel(const CalcomWeek& week);
/// "Tuesday 15 December" in `locale`.
std::string calcomDayHeading(CivilDay day, const std::string& locale);
/// "09:05", 24-hour, in the local time zone.
std::string calcomStartTime(Instant at);

}  // namespace pemma
