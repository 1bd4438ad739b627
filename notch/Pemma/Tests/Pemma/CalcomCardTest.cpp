// The Cal.com card through the card host in headless frames, clicked
// through the window's input: the calendar's half month with its marks and
// today, the halves, a day's list in start order, a booking's detail, the
// way back, and a card shown anew starting on this month's first half.

#include <Pemma/Cards/CalcomCard.hpp>
#include <Pemma/Cards/CardHost.hpp>

#include <OlvaneKit/Feeds/CalcomPoller.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// Plays a user at a fixed place on a simulated clock: each frame draws the integration card into
// the same 624 by 200 box and moves the time on by 1/60 s, and clicks land on coordinates worked
// out from the card's layout. The rig keeps the card, its registry and the app state for a whole
// test, so what one click opened is what the next one meets. Tests therefore alternate between
// clicking and letting the card come to rest before they read the drawn texts.
const ImVec2 A{0, 0};
const ImVec2 B{624, 200};
constexpr float LEFT = 108, RIGHT = 624 - 12;
// The sums in these constants repeat the card's layout from its top edge down: the navigation
// row's middle comes to y 35, the first row of days to 54, the first booking of a day's list to
// 46. A change to the card's spacing has to be followed here, or the clicks miss.
constexpr float NAV_Y = 4 + 6 + 15 + 2 + 8;  // the navigation row's middle
constexpr float ROW0_Y = 4 + 6 + 15 + 2 + 16 + 2 + 9;
constexpr float CELL_W = (RIGHT - LEFT - 26) / 7;
constexpr float BACK_X = LEFT + 11, BACK_Y = 4 + 6 + 11;
constexpr float LIST0_Y = 4 + 6 + 22 + 5 + 9;

float cellX(int column) { return LEFT + 26 + CELL_W * (column + 0.5f); }

Instant utc(int d, int h, int mi) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  return std::chrono::system_clock::from_time_t(timegm(&t));
}

// Starts every test with three bookings already loaded, two on the 3rd and one on the 16th, at
// noon on the 20th. Zone and locale are pinned because the tests compare written hours, weekdays
// and months.
struct CalcomCardRig : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  CardRegistry cards;
  IntegrationCard card;
  AgentTask task{.id = "integration_calcom", .name = "Cal.com", .color = "#C9956A"};
  AgentTask other{.id = "integration_github", .name = "GitHub", .color = "#F0F6FC"};
  double seconds = 0;  // the motion's clock: a 60 Hz island

  CalcomCardRig() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    card.services.now = [] { return utc(20, 12, 0); };  // the 20th: the second half's row 15-21
    card.services.seconds = [this] { return seconds; };
    addCalcomCards(cards);
    task.isIntegration = other.isIntegration = true;
    CalcomBooking late{.id = 1, .title = "Design review with the whole team and guests", .startTime = utc(3, 15, 0)};
    CalcomBooking early{.id = 2, .title = "Intro call", .startTime = utc(3, 9, 0)};
    early.attendeeName = "Ada Lovelace";
    early.attendeeEmail = "ada.lovelace.at.the.analytical.engine.company@example.org";
    early.attendeeNotes = "Wants to talk about the engine";
    // The 15:00 call stands before the 09:00 one on purpose: a list drawn in stored order would
    // fail the order test. Index 1 is the intro call, which a later test rewrites.
    s.state.calcomBookings = {late, early, {.id = 3, .title = "Later", .startTime = utc(16, 10, 30)}};
    s.state.calcomLoaded = true;
  }
  ~CalcomCardRig() override {
    ::unsetenv("LC_ALL");
    ::unsetenv("TZ");
    ::tzset();
  }
  std::optional<ScreenEvent> body(const AgentTask& t) {
    return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, t, s.state, s.bus, nullptr);
  }
  /// One frame, 1/60 s after the last.
  void frame(const AgentTask* t = nullptr) {
    seconds += 1.0 / 60;
    frames.frame([&] { return body(t ? *t : task); });
  }
  /// The texts once the card has come to rest.
  std::vector<std::string> texts(const AgentTask* t = nullptr) {
    // One frame is drawn before `moving` is read, so that it tells of the current view and not of
    // the one before the click. The limit of 120 more frames, two seconds of card time, ends the
    // loop even if the card never rests.
    frame(t);
    for (int n = 0; card.moving && n < 120; ++n) frame(t);
    return tw_test::drawn_texts();
  }
  void click(float x, float y) {
    // The clock moves inside the drawing callback, so it advances once for each frame the click
    // draws, however many those are.
    frames.click(x, y, [&] {
      seconds += 1.0 / 60;
      return body(task);
    });
  }
  // Finds `text` as a part of a drawn run, so a run that holds more than the wanted words matches
  // too.
  static bool has(const std::vector<std::string>& all, std::string_view text) {
    return std::any_of(all.begin(), all.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
  }
};

TEST_F(CalcomCardRig, TheCalendarShowsOnceLoadedOnThisMonthsFirstHalf) {
  s.state.calcomLoaded = false;
  texts();
  EXPECT_NE(card.shown, CardRoute::calcom) << "before the bookings: the fallback card";
  s.state.calcomLoaded = true;
  const auto all = texts();
  EXPECT_EQ(card.shown, CardRoute::calcom);
  for (const char* t : {"Cal.com", "Schedule", "December 2026 Q1", "01/12", "08/12", "14"}) EXPECT_TRUE(has(all, t)) << t;
  EXPECT_FALSE(has(all, "15/12")) << "the 20th is today, yet the card opens on days 1 to 14";
  click(RIGHT - 9, NAV_Y);
  const auto second = texts();
  for (const char* t : {"December 2026 Q2", "15/12", "22/12", "29/12", "31"}) EXPECT_TRUE(has(second, t)) << t;
  click(RIGHT - 9, NAV_Y);
  EXPECT_TRUE(has(texts(), "January 2027 Q1"));
  // Two steps back from January 2027's first half cross the year again and pass December's second
  // half, ending on its first.
  click(LEFT + 9, NAV_Y);
  click(LEFT + 9, NAV_Y);
  EXPECT_TRUE(has(texts(), "December 2026 Q1"));
}

TEST_F(CalcomCardRig, AFullPageOfBookingsSaysThereAreMore) {
  // The poller reads one page of at most 50: a full one shows "50+" beside the heading.
  for (const int count : {50, 49, 50, 0}) {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
      data.push_back({{"id", i + 1}, {"title", fmt::format("Call {} 日本 ☎", i)},
                      {"start", fmt::format("2026-12-{:02}T10:00:00Z", 21 + i % 10)}, {"end", "2026-12-31T11:00:00Z"}});
    FeedContext context;
    context.queue = &s.queue;
    context.state = &s.state;
    context.secret = [](const std::string&) { return std::optional<std::string>("cal_live_k"); };
    // The answer is handed over at once, inside poll(); what the poller put on the queue runs in
    // runReady(), before the state is read.
    context.transport = [body = nlohmann::json{{"status", "success"}, {"data", data}}.dump()](FeedRequest, auto done) {
      FeedAnswer answer;
      answer.status = 200;
      answer.body = body;
      done(std::move(answer));
    };
    CalcomPoller poller(context);
    poller.poll();
    s.queue.runReady();
    ASSERT_EQ(s.state.calcomBookings.size(), static_cast<std::size_t>(count));
    const auto all = texts();
    EXPECT_TRUE(has(all, "Schedule"));
    EXPECT_EQ(has(all, "50+"), count == 50) << count;
  }
}

TEST_F(CalcomCardRig, OpeningADayAndGoingBackFadeTheViewsAcrossInAFifthOfASecond) {
  texts();
  click(cellX(2), ROW0_Y);  // the 3rd
  // The click's last frame saw the change; the fade runs from the next.
  frame();
  ASSERT_TRUE(tw_test::drawn_opacity("December 2026 Q1")) << "the calendar is still there, fading\n" << tw_test::drawn_text();
  ASSERT_TRUE(tw_test::drawn_opacity("Thursday 3 December"));
  // Opacities are read one frame into the fade, 1/60 s of its 0.2 s. The limits of 0.4 and 0.6 are
  // wide enough for an eased curve as well as a straight one, while the sum near 1 shows that one
  // view gives way exactly as the other comes.
  const float calendar = *tw_test::drawn_opacity("December 2026 Q1"), day = *tw_test::drawn_opacity("Thursday 3 December");
  EXPECT_GT(calendar, 0.4f);
  EXPECT_LT(day, 0.6f);
  EXPECT_NEAR(calendar + day, 1, 0.02f);
  EXPECT_TRUE(card.moving) << "the island keeps drawing while it fades";
  // 0.2 s on, only the day is left.
  for (int n = 0; n < 12; ++n) frame();
  // With the frame before the loop, 13 frames have passed since the change, about 0.217 s, just
  // over the fade's length.
  EXPECT_FALSE(tw_test::drew("December 2026 Q1"));
  EXPECT_EQ(tw_test::drawn_opacity("Thursday 3 December"), 1.0f);
  EXPECT_FALSE(card.moving);
  // Back: the day fades out as the calendar, at the half it showed, comes back.
  click(BACK_X, BACK_Y);
  frame();
  EXPECT_TRUE(tw_test::drew("Thursday 3 December"));
  EXPECT_TRUE(tw_test::drew("December 2026 Q1"));
  EXPECT_TRUE(has(texts(), "December 2026 Q1"));
  EXPECT_FALSE(tw_test::drew("Thursday 3 December"));
}

TEST_F(CalcomCardRig, ADayListsItsBookingsInStartOrderAndABookingOpensItsDetail) {
  texts();
  click(cellX(2), ROW0_Y);  // the 3rd
  auto day = texts();
  EXPECT_TRUE(has(day, "Thursday 3 December"));
  ASSERT_TRUE(has(day, "09:00"));
  // Gives the place of a text in drawing order, so a smaller iterator means it was drawn earlier;
  // a text that was not drawn gives end().
  const auto at = [&](std::string_view t) {
    return std::find_if(day.begin(), day.end(), [&](const std::string& s) { return s.find(t) != std::string::npos; });
  };
  EXPECT_LT(at("09:00"), at("15:00")) << "the earlier call first";
  EXPECT_TRUE(has(day, "Design review")) << "a long title is cut, the time kept";
  click(RIGHT - 8, LIST0_Y);  // the chevron end of the first row
  const auto detail = texts();
  // The address is looked for by its beginning and its end, so it may be shortened or broken in
  // between.
  for (const char* t : {"09:00", "Intro call", "Ada Lovelace", "ada.lovel", "example.org", "Wants to talk about the engine"})
    EXPECT_TRUE(has(detail, t)) << t;
  EXPECT_FALSE(has(detail, "Design review"));

  click(BACK_X, BACK_Y);
  EXPECT_TRUE(has(texts(), "Thursday 3 December")) << "back from a booking: its day";
  click(BACK_X, BACK_Y);
  EXPECT_TRUE(has(texts(), "December 2026 Q1")) << "back from the day: the same half";
}

TEST_F(CalcomCardRig, ABookingsOutsideTextsAreDrawnSafe) {
  // What a booker typed: a line break, a right-to-left override, controls.
  auto& b = s.state.calcomBookings[1];
  b.title = "Intro\ncall";
  b.attendeeName = "Ada \u202eecalevoL";
  b.attendeeEmail = "ada\t@example.org";
  b.attendeeNotes = std::string("Bring\r\nthe \x1b[31mengine");
  texts();
  click(cellX(2), ROW0_Y);
  const auto day = texts();
  EXPECT_TRUE(has(day, "Intro call")) << "the break drawn as a space, on one row";
  click(RIGHT - 8, LIST0_Y);
  const auto detail = texts();
  // "Bring the" is found only if the carriage return and line feed became one space. The
  // right-to-left override is dropped while the letters after it keep their stored order.
  for (const char* t : {"Intro call", "Ada ecalevoL", "Bring the"}) EXPECT_TRUE(has(detail, t)) << t;
  for (const auto& t : detail)
    for (const char* bad : {"\n", "\r", "\t", "\x1b", "\u202e"})
      EXPECT_EQ(t.find(bad), std::string::npos) << "drawn raw: " << t;
}

TEST_F(CalcomCardRig, EmptyDaysAndEmptyCells) {
  texts();
  click(cellX(0), ROW0_Y);  // the 1st has nothing
  const auto empty = texts();
  EXPECT_TRUE(has(empty, "No calls scheduled"));
  click(BACK_X, BACK_Y);
  click(RIGHT - 9, NAV_Y);
  // Lets the second half come to rest, so the next click meets its cells and not a view on its way
  // out.
  texts();
  // The rows are 19 pixels apart, so this is the third one, which starts at the 29th: the 31st is
  // in column 2, and column 6 would be a 35th.
  click(cellX(6), ROW0_Y + 2 * 19);  // past the 31st: an empty cell
  EXPECT_TRUE(has(texts(), "December 2026 Q2")) << "an empty cell opens nothing";
  click(cellX(1), ROW0_Y);  // the 16th
  EXPECT_TRUE(has(texts(), "Later"));
}

TEST_F(CalcomCardRig, AnotherPillInBetweenStartsTheCardAfresh) {
  texts();
  click(RIGHT - 9, NAV_Y);
  click(cellX(1), ROW0_Y);
  ASSERT_TRUE(has(texts(), "Wednesday 16 December"));
  // Drawing another integration in the same host is what ends the card's showing; without this
  // frame the 16th would still be open.
  texts(&other);
  const auto back = texts();
  EXPECT_TRUE(has(back, "December 2026 Q1"));
  EXPECT_FALSE(has(back, "Wednesday"));
}

}  // namespace
}  // namespace pemma
