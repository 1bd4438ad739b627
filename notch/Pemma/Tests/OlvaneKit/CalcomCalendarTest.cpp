// The Cal.com calendar: rows of seven days from the 1st, the two halves of
// a month, moving across months and years, bookings matched to the local
// day they start on (across a time zone's midnight), and the card's texts
// in two locales.

#include <OlvaneKit/Cards/CalcomCalendar.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace pemma;

namespace {

// The local time zone for one test.
struct LocalZone {
  explicit LocalZone(const char* zone) {
    // The old value is copied into a string before setenv() runs, because the pointer from
    // getenv() may no longer be valid after the environment changes.
    if (const char* old = std::getenv("TZ")) saved = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    // An unset TZ and an empty one mean different things, so a variable that was absent is removed
    // again. Without the closing tzset() the C library could go on using the test's zone.
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<std::string> saved;
};

Instant utc(int y, int mo, int d, int h, int mi) {
  // A tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
  // timegm() reads the fields as UTC whatever TZ says, where mktime() would apply the zone under
  // test.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

CalcomBooking booking(std::int64_t id, Instant start, std::string title = "Call") {
  CalcomBooking b;
  b.id = id;
  b.title = std::move(title);
  b.startTime = start;
  b.endTime = start + std::chrono::minutes(30);
  return b;
}

std::vector<int> days(const CalcomWeek& week) {
  std::vector<int> out;
  // Slots past the end of the month become 0, so the padding shows up in the expected rows.
  for (const auto& d : week) out.push_back(d ? d->day : 0);
  return out;
}

TEST(CalcomCalendar, RowsAreRunsOfSevenFromTheFirstAndHalvesSplitAtThe15th) {
  struct Case {
    int year, month;
    std::size_t rows, secondHalf;
    std::vector<int> last;
  };
  // December has 31 days: four full rows and one with 29 to 31, so five rows, of which three
  // remain after the first two. A February of 28 days fills four rows exactly and gets no padded
  // fifth.
  const Case cases[] = {
      {2026, 12, 5, 3, {29, 30, 31, 0, 0, 0, 0}},
      {2026, 2, 4, 2, {22, 23, 24, 25, 26, 27, 28}},
      {2024, 2, 5, 3, {29, 0, 0, 0, 0, 0, 0}},
      {2026, 4, 5, 3, {29, 30, 0, 0, 0, 0, 0}},
      {1900, 2, 4, 2, {22, 23, 24, 25, 26, 27, 28}},  // not a leap year
      {2000, 2, 5, 3, {29, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto all = calcomAllWeeks(c.year, c.month);
    ASSERT_EQ(all.size(), c.rows) << c.year << "-" << c.month;
    EXPECT_EQ(days(all.front()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7})) << "whatever weekday the 1st is";
    EXPECT_EQ(days(all.back()), c.last) << c.year << "-" << c.month;
    // The first half is rows one and two, days 1 to 14, in any month. The second half takes
    // whatever is left.
    const auto first = calcomVisibleWeeks({c.year, c.month, 1});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(days(first[1]).back(), 14);
    const auto second = calcomVisibleWeeks({c.year, c.month, 2});
    ASSERT_EQ(second.size(), c.secondHalf);
    EXPECT_EQ(days(second[0]).front(), 15);
  }
  std::vector<std::string> labels;
  for (const auto& w : calcomAllWeeks(2026, 12)) labels.push_back(calcomWeekLabel(w));
  EXPECT_EQ(labels, (std::vector<std::string>{"01/12", "08/12", "15/12", "22/12", "29/12"}));
  // A row without a first day has nothing to name, so its label is empty.
  EXPECT_EQ(calcomWeekLabel(CalcomWeek{}), "");
}

TEST(CalcomCalendar, BackAndForwardCrossMonthsAndYearsByHalves) {
  CalcomPage page{2026, 12, 1};
  calcomGoForward(page);
  EXPECT_EQ(page, (CalcomPage{2026, 12, 2}));
  calcomGoForward(page);
  EXPECT_EQ(page, (CalcomPage{2027, 1, 1}));
  calcomGoBack(page);
  EXPECT_EQ(page, (CalcomPage{2026, 12, 2}));
  calcomGoBack(page);
  EXPECT_EQ(page, (CalcomPage{2026, 12, 1}));
  // Going back from the first half of January has to change the year, the month and the half
  // together.
  page = {2026, 1, 1};
  calcomGoBack(page);
  EXPECT_EQ(page, (CalcomPage{2025, 12, 2}));
}

TEST(CalcomCalendar, ABookingBelongsToTheLocalDayItStartsOn) {
  LocalZone paris("Europe/Paris");
  // 22:30 UTC is 23:30 in Paris in winter: the 15th, though it ends after
  // midnight; 23:10 UTC is already the 16th there.
  const std::vector<CalcomBooking> list{booking(1, utc(2026, 12, 15, 22, 30), "late"),
                                        booking(2, utc(2026, 12, 15, 23, 10), "after midnight"),
                                        booking(3, utc(2026, 12, 15, 14, 0), "15:00"),
                                        booking(4, utc(2026, 12, 15, 8, 0), "09:00"),
                                        booking(5, utc(2026, 12, 15, 14, 0), "15:00 too")};
  // Paris is one hour ahead of UTC in December, so 08:00 becomes 09:00 and 14:00 becomes 15:00.
  // Bookings 3 and 5 start together and keep their order in the list.
  const auto fifteenth = calcomBookingsFor(list, {2026, 12, 15});
  std::vector<std::string> titles;
  for (const auto& b : fifteenth) titles.push_back(b.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"09:00", "15:00", "15:00 too", "late"})) << "by start, ties kept in order";
  ASSERT_EQ(calcomBookingsFor(list, {2026, 12, 16}).size(), 1u);
  EXPECT_TRUE(calcomHasBookings(list, {2026, 12, 16}));
  EXPECT_FALSE(calcomHasBookings(list, {2026, 12, 14}));
  EXPECT_EQ(calcomStartTime(list[0].startTime), "23:30");
  // In July the offset is two hours, so 07:05 UTC reads 09:05.
  EXPECT_EQ(calcomStartTime(utc(2026, 7, 1, 7, 5)), "09:05") << "summer time";
  // 23:30 UTC is 00:30 in Paris, which moves the day, the month and the year at once.
  EXPECT_EQ(localDay(utc(2026, 12, 31, 23, 30)), (CivilDay{2027, 1, 1}));
}

TEST(CalcomCalendar, TheMonthAndTheDayAreWordedInTheUsersLanguage) {
  // The Q number is the page's half of the month, not a quarter of the year, which is why a
  // December page can read Q1.
  EXPECT_EQ(calcomNavLabel({2026, 12, 1}, "en_US"), "December 2026 Q1");
  EXPECT_EQ(calcomNavLabel({2026, 12, 2}, "en_US"), "December 2026 Q2");
  EXPECT_EQ(calcomNavLabel({2027, 2, 1}, "fr_FR"), "février 2027 Q1");
  EXPECT_EQ(calcomDayHeading({2026, 12, 15}, "en_US"), "Tuesday 15 December");
  EXPECT_EQ(calcomDayHeading({2026, 12, 15}, "fr_FR"), "mardi 15 décembre");
  // Month and day are padded to two digits, so keys sort as text in date order.
  EXPECT_EQ(dayKey({2026, 3, 7}), "2026-03-07");
}

}  // namespace
