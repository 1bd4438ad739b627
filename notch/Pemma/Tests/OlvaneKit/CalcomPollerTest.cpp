// The Cal.com poller: the 60-day window in the user's zone (across
// daylight-saving changes), the request it sends, the internet date-times
// it reads, each booking's fields and fallbacks, the error texts, and what
// it publishes: only when something changed, only the latest poll's
// answer, "more" for a full page.

#include <OlvaneKit/Feeds/CalcomPoller.hpp>

#include <gtest/gtest.h>
#include <platform/rfc3339.hpp>

#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "FeedRig.hpp"

namespace pemma {
namespace {

using nlohmann::json;

// value() throws when the text does not parse, so a mistyped time in a test fails loudly.
Instant at(const char* text) { return platform::rfc3339::parse(text).value(); }

// Cal.com writes its times with and without a fraction, with "Z" or an
// offset; a booking's end reads as well as its start.
TEST(InternetTimeTest, BothFormsWithAZoneAndNothingLoose) {
  struct Case {
    const char* text;
    // Empty means that the text must be refused, which shows as the booking being dropped.
    std::optional<double> unix;
  };
  // The accepted rows name one moment in several ways: 10:00 at +01:00 and 04:30 at -04:30 are
  // both 09:00 UTC. The refused ones lack a zone, name a day or hour that does not exist, have a
  // dot without digits, or write the offset without its colon.
  const Case cases[] = {
      {"2026-12-15T09:00:00Z", 1797325200},
      {"2026-12-15T09:00:00.000Z", 1797325200},
      {"2026-12-15T09:00:00.250Z", 1797325200.25},
      {"2026-12-15T10:00:00+01:00", 1797325200},
      {"2026-12-15T04:30:00-04:30", 1797325200},
      {"2026-12-15T09:00:00", std::nullopt},
      {"2026-02-30T09:00:00Z", std::nullopt},
      {"2026-12-15T24:00:00Z", std::nullopt},
      {"2026-12-15T09:00:00.Z", std::nullopt},
      {"2026-12-15T09:00:00+0100", std::nullopt},
      // Past what the clock holds (about the years 1678 to 2262).
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"1000-01-01T00:00:00.5Z", std::nullopt},
      {"", std::nullopt},
  };
  // One booking as the bookings list holds it.
  auto read = [](const char* start, const char* end) -> std::optional<CalcomBooking> {
    // The extra braces make "data" a list with one object in it. An unreadable body and a dropped
    // booking both come back empty, as the table needs to know just whether the time was taken.
    const auto page = CalcomPoller::parseBookings(json{{"data", {{{"id", 7}, {"start", start}, {"end", end}}}}}.dump());
    if (!page || page->empty()) return std::nullopt;
    return page->front();
  };
  for (const Case& c : cases) {
    // The same text serves as start and end. A bad end alone would not drop the booking but fall
    // back to the start, so it is the start that decides the refused rows.
    const auto booking = read(c.text, c.text);
    if (c.unix) {
      ASSERT_TRUE(booking) << c.text;
      EXPECT_DOUBLE_EQ(unixSeconds(booking->startTime), *c.unix) << c.text;
      EXPECT_DOUBLE_EQ(unixSeconds(booking->endTime), *c.unix) << c.text;
    } else {
      EXPECT_FALSE(booking) << c.text;
    }
  }
  const auto booking = read("2026-12-15T09:00:00.000Z", "2026-12-15T09:30:00Z");
  ASSERT_TRUE(booking);
  EXPECT_DOUBLE_EQ(unixSeconds(booking->endTime) - unixSeconds(booking->startTime), 1800) << "an end without a fraction";
  // The fraction is cut off, not rounded: .9 of a second still prints as :00.
  EXPECT_EQ(internetTimeText(instantFromUnix(1797325200.9)), "2026-12-15T09:00:00Z");
}

TEST(CalcomWindowTest, LocalMidnightAndSixtyCalendarDaysInTheZone) {
  struct Case {
    const char* zone;
    const char* now;
    const char* start;
    const char* end;
  };
  // Noon on 15 December in Berlin gives local midnight, 23:00 UTC the day before, and an end at
  // midnight on 13 February. The second row is still the 14th in UTC but already 00:30 on the 15th
  // in Berlin, so its window is the same. The end is found by counting calendar days: 60 times 24
  // hours would miss midnight by an hour in the rows that cross a clock change.
  const Case cases[] = {
      {"Europe/Berlin", "2026-12-15T12:00:00Z", "2026-12-14T23:00:00Z", "2027-02-12T23:00:00Z"},
      {"Europe/Berlin", "2026-12-14T23:30:00Z", "2026-12-14T23:00:00Z", "2027-02-12T23:00:00Z"},
      // Across the spring change: local midnight stays midnight, an hour earlier in UTC.
      {"Europe/Berlin", "2026-03-10T10:00:00Z", "2026-03-09T23:00:00Z", "2026-05-08T22:00:00Z"},
      // Across the autumn change in New York.
      {"America/New_York", "2026-10-01T16:00:00Z", "2026-10-01T04:00:00Z", "2026-11-30T05:00:00Z"},
      // A zone whose spring change skips midnight itself: the first moment of the day.
      {"America/Santiago", "2026-09-06T12:00:00Z", "2026-09-06T04:00:00Z", "2026-11-05T03:00:00Z"},
      {"UTC", "2026-12-15T00:00:00Z", "2026-12-15T00:00:00Z", "2027-02-13T00:00:00Z"},
  };
  for (const Case& c : cases) {
    const CalcomWindow w = calcomWindow(at(c.now), date::locate_zone(c.zone));
    EXPECT_EQ(internetTimeText(w.start), c.start) << c.zone << " " << c.now;
    EXPECT_EQ(internetTimeText(w.end), c.end) << c.zone << " " << c.now;
  }
}

TEST(CalcomRequestTest, PathQueryAndHeaders) {
  // The times in the address are the window from the test above, with their colons escaped as %3A.
  const FeedRequest r = CalcomPoller::request("cal_live_k", at("2026-12-15T12:00:00Z"), date::locate_zone("Europe/Berlin"));
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url,
            "https://api.cal.com/v2/bookings?status=upcoming&afterStart=2026-12-14T23%3A00%3A00Z"
            "&beforeEnd=2027-02-12T23%3A00%3A00Z&take=50");
  // The headers are a list of pairs, so their order is compared too.
  EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer cal_live_k"},
                                                                          {"cal-api-version", "2024-08-13"}}));
  EXPECT_EQ(r.timeoutSeconds, 10);
}

json booking(json id, json extra = json::object()) {
  json b = {{"id", id}, {"uid", "u"}, {"title", "Intro call"}, {"status", "accepted"},
            {"start", "2026-12-15T09:00:00.000Z"}, {"end", "2026-12-15T09:30:00.000Z"},
            {"attendees", json::array({{{"name", "Ana"}, {"email", "ana@example.com"}, {"timeZone", "Europe/Madrid"}},
                                       {{"name", "Bo"}, {"email", "bo@example.com"}}})}};
  // update() replaces a top-level key as a whole and can add keys but not remove them, so tests
  // that need a field missing erase it afterwards.
  b.update(extra);
  return b;
}
std::string page(json bookings) { return json{{"status", "success"}, {"data", bookings}}.dump(); }

TEST(CalcomParseTest, IdsStartsEndsAndFallbacks) {
  struct Case {
    const char* what;
    json booking;
    std::optional<std::int64_t> id;
  };
  // Takes a copy, so the booking passed in keeps its key.
  auto without = [](json b, const char* key) {
    b.erase(key);
    return b;
  };
  // An id may be a whole number or text that reads as one, sign included. 9,000,000,000,000 does
  // not fit in 32 bits and must survive, while the text of twenty nines is past the 64-bit limit
  // and costs the booking its place, as does a start that cannot be read.
  const Case cases[] = {
      {"number id", booking(41), 41},
      {"text id", booking("123"), 123},
      {"signed text id", booking("-7"), -7},
      {"plus text id", booking("+8"), 8},
      {"64-bit id", booking(9'000'000'000'000LL), 9'000'000'000'000LL},
      {"letters in the id", booking("12a"), std::nullopt},
      {"a fraction", booking(12.5), std::nullopt},
      {"empty text id", booking(""), std::nullopt},
      {"too large", booking("99999999999999999999"), std::nullopt},
      {"no id", without(booking(1), "id"), std::nullopt},
      {"no start at all", without(booking(1), "start"), std::nullopt},
      {"start not a date", booking(1, {{"start", "tomorrow"}}), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto list = CalcomPoller::parseBookings(page(json::array({c.booking})));
    // One unusable booking does not spoil the body: the list is still there, just without it.
    ASSERT_TRUE(list) << c.what;
    if (c.id) {
      ASSERT_EQ(list->size(), 1u) << c.what;
      EXPECT_EQ(list->front().id, *c.id) << c.what;
    } else {
      EXPECT_TRUE(list->empty()) << c.what;
    }
  }
}

TEST(CalcomParseTest, FieldsOfOneBooking) {
  // This booking has its start under "startTime", an end that is no date, and no title, status or
  // attendees, so one object exercises the fallbacks together.
  json other = booking(2, {{"startTime", "2026-12-16T10:00:00Z"}, {"end", "soon"}});
  other.erase("start");
  other.erase("title");
  other.erase("status");
  other.erase("attendees");
  const auto list = CalcomPoller::parseBookings(page(json::array({booking(1), other})));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (CalcomBooking{1, "Intro call", at("2026-12-15T09:00:00Z"), at("2026-12-15T09:30:00Z"), "accepted",
                                       "Ana", "ana@example.com", std::nullopt}))
      << "only the first attendee counts";
  // The missing title becomes "Meeting", the missing status "accepted", and the attendee fields
  // stay empty.
  EXPECT_EQ((*list)[1], (CalcomBooking{2, "Meeting", at("2026-12-16T10:00:00Z"), at("2026-12-16T10:00:00Z"), "accepted",
                                       std::nullopt, std::nullopt, std::nullopt}))
      << "startTime read, an end that is no date ends at the start";
  // A null end is treated like an unreadable one.
  const auto noEnd = CalcomPoller::parseBookings(page(json::array({booking(3, {{"end", nullptr}})})));
  EXPECT_EQ(noEnd->front().endTime, noEnd->front().startTime);
}

TEST(CalcomParseTest, NotesPreferTheAnswerThenTheDescriptionThenAnEmptyAnswer) {
  struct Case {
    json extra;
    std::optional<std::string> notes;
  };
  // An empty answer gives way to a description with text in it, but is kept as "" when there is no
  // description. Notes that are plain text instead of an object with a value are passed over, and
  // an empty description alone counts as no notes.
  const Case cases[] = {
      {{{"responses", {{"notes", {{"value", "Bring slides"}}}}}, {"description", "From the form"}}, "Bring slides"},
      {{{"responses", {{"notes", {{"value", ""}}}}}, {"description", "From the form"}}, "From the form"},
      {{{"responses", {{"notes", {{"value", ""}}}}}}, ""},
      {{{"responses", {{"notes", "plain"}}}, {"description", ""}}, std::nullopt},
      {{{"description", "Only this"}}, "Only this"},
      {json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto list = CalcomPoller::parseBookings(page(json::array({booking(1, c.extra)})));
    EXPECT_EQ(list->front().attendeeNotes, c.notes) << c.extra.dump();
  }
}

TEST(CalcomParseTest, BodiesWithoutADataListOfObjects) {
  // These bodies give no list at all, even the one whose data is a list of numbers. That differs
  // from the empty list below, which is a valid answer with no bookings, and the poller treats the
  // two differently.
  for (const char* body : {"", "<html><body>Bad gateway</body></html>", "[]", R"({"data":{}})", R"({"data":[1,2]})",
                           R"({"status":"success"})"})
    EXPECT_FALSE(CalcomPoller::parseBookings(body)) << body;
  EXPECT_EQ(CalcomPoller::parseBookings(R"({"data":[]})"), std::vector<CalcomBooking>{});
}

struct CalcomPollerTest : ::testing::Test, pemma_test::FeedRig {
  std::unique_ptr<CalcomPoller> poller;
  int changes = 0;
  void SetUp() override {
    // The key is in place before a test polls; without it a poll sends no request, as the first
    // test below checks.
    secrets["calcom-api-key"] = "cal_live_k";
    poller = std::make_unique<CalcomPoller>(context());
    state.onChange([this] { ++changes; });
  }
};

TEST_F(CalcomPollerTest, NoKeyOrDemoSendsNothingAndChangesNothing) {
  secrets.clear();
  poller->poll();
  // The key is put back here, so it is the pause alone that holds back the second poll.
  paused = true;
  secrets["calcom-api-key"] = "k";
  poller->poll();
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(CalcomPollerTest, ErrorsKeepTheBookingsAndTheNextSuccessClearsTheText) {
  poller->poll();
  // The number picks which sent request gets the answer, counted from 0 in the order of the polls.
  answer(0, 200, page(json::array({booking(1)})));
  ASSERT_EQ(state.calcomBookings.size(), 1u);
  EXPECT_TRUE(state.calcomLoaded);
  struct Case {
    long status;
    const char* body;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {401, R"({"status":"error","error":{"code":"UnauthorizedException"}})", "Invalid API key (401)"},
      {500, R"({"status":"error"})", "API error 500"},
      {0, "", "No connection"},
  };
  // Each failure replaces the error text while the one booking from the first answer stays. Status
  // 0 stands for a request that got no reply.
  for (const Case& c : cases) {
    poller->poll();
    answer(sent.size() - 1, c.status, c.body);
    EXPECT_EQ(state.calcomError, c.text);
    EXPECT_EQ(state.calcomBookings.size(), 1u);
  }
  // The last error was "No connection", so this 500 does change the text. The count is reset after
  // it, and the repeat below can then be seen to change nothing.
  poller->poll();
  answer(sent.size() - 1, 500, "{}");
  changes = 0;
  poller->poll();
  answer(sent.size() - 1, 500, "{}");
  EXPECT_EQ(changes, 0) << "the same error text again changes nothing";
  poller->poll();
  // The bookings are the same as before, so clearing the error is what this success has to bring.
  answer(sent.size() - 1, 200, page(json::array({booking(1)})));
  EXPECT_EQ(state.calcomError, std::nullopt);
}

TEST_F(CalcomPollerTest, ABodyThatIsNotJsonChangesNothingAndAnEmptyListLoads) {
  poller->poll();
  // The status is 200, so the body itself has to be judged: one that cannot be read neither marks
  // the list as loaded nor tells a listener.
  answer(0, 200, "<html>Cloudflare</html>");
  EXPECT_FALSE(state.calcomLoaded);
  EXPECT_EQ(changes, 0);
  poller->poll();
  answer(1, 200, page(json::array()));
  // Loaded with no bookings is a state of its own, apart from not loaded yet.
  EXPECT_TRUE(state.calcomLoaded);
  EXPECT_TRUE(state.calcomBookings.empty());
  changes = 0;
  poller->poll();
  answer(2, 200, page(json::array()));
  EXPECT_EQ(changes, 0) << "an identical result is no change";
}

TEST_F(CalcomPollerTest, OnlyTheLatestPollsAnswerIsPublished) {
  // Both requests are out before either is answered, so the answers can be given in reverse order.
  poller->poll();
  poller->poll();
  answer(1, 200, page(json::array({booking(2)})));
  answer(0, 200, page(json::array({booking(1)})));
  ASSERT_EQ(state.calcomBookings.size(), 1u);
  EXPECT_EQ(state.calcomBookings.front().id, 2) << "the older answer arrived last and was dropped";
}

TEST_F(CalcomPollerTest, AFullPageSaysThereAreMore) {
  json full = json::array();
  for (int i = 0; i < CalcomPoller::PAGE; ++i) full.push_back(booking(i));
  // With 50 bookings sent and this one dropped for its id, 49 are published. Counting the usable
  // ones instead would make the page look short and hide that more exist.
  full[3]["id"] = "x";  // an unusable booking still counts toward the page
  poller->poll();
  answer(0, 200, page(full));
  EXPECT_EQ(state.calcomBookings.size(), 49u);
  EXPECT_TRUE(state.calcomMore);
  poller->poll();
  // A page of one is not full, so the earlier sign that there are more has to be cleared.
  answer(1, 200, page(json::array({booking(1)})));
  EXPECT_FALSE(state.calcomMore);
}

}  // namespace
}  // namespace pemma
