// The weekly recap card: its figures by the week's counts, what a frame
// shows with and without a week, the week read again each time the screen
// comes up, and its two buttons pressed through the screen's input.

#include <Pemma/Recap/RecapCard.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

using pemma_test::ScreenFrames;

// Tests the recap at two levels: the function that turns a week's counts into labelled figures,
// and the screen drawn by drawIslandScreen. The screen's data source and share action are replaced
// by callbacks that count or record, and OK is observed as a collapse event on the bus. The screen
// tests change `week` and `state.view` between frames to see when the summary is read and which
// copy is shown and shared.
const ImVec2 A{0, 0};
const ImVec2 B{624, 112};

// Coding time, sessions and files appear even at zero, while commands, lines and questions appear
// only when there is something to count. The times cover the hour boundary: 59 gives "59m", 60
// gives "1h" and 61 gives "1h 1m". Lines need just one side to be non-zero, and the other is shown
// as 0.
TEST(RecapCard, FiguresFollowTheWeeksCounts) {
  struct Case {
    const char* name;
    WeeklySummary week;
    std::vector<RecapFigure> figures;
  } cases[] = {
      {"a quiet week: three figures",
       {.totalMinutes = 59, .sessionCount = 1, .filesChanged = 1},
       {{"59m", "coding"}, {"1", "session"}, {"1", "file"}}},
      {"none of anything: plural labels",
       {.totalMinutes = 0, .sessionCount = 0, .filesChanged = 0},
       {{"0m", "coding"}, {"0", "sessions"}, {"0", "files"}}},
      {"one command, lines added only, one question",
       {.totalMinutes = 60, .sessionCount = 2, .filesChanged = 2, .linesAdded = 5, .commandsRun = 1, .questionsAnswered = 1},
       {{"1h", "coding"}, {"2", "sessions"}, {"2", "files"}, {"1", "commands"}, {"+5 / -0", "lines"}, {"1", "question"}}},
      {"lines removed only, several questions",
       {.totalMinutes = 61, .sessionCount = 3, .filesChanged = 4, .linesRemoved = 3, .questionsAnswered = 2},
       {{"1h 1m", "coding"}, {"3", "sessions"}, {"4", "files"}, {"+0 / -3", "lines"}, {"2", "questions"}}},
  };
  // The vectors are compared whole, so the order of the figures counts too.
  for (const Case& c : cases) EXPECT_EQ(recapFigures(c.week), c.figures) << c.name;
}

// Inherits the screen state, so tests reach `state`, `bus` and `screens` directly.
class RecapScreen : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  ScreenFrames frames;
  int collapses = 0, reads = 0;
  // Empty stands for a week without turns.
  std::optional<WeeklySummary> week;
  std::vector<WeeklySummary> shared;

  void SetUp() override {
    bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
    // Returns a copy, so a later change to `week` reaches the screen only through another read.
    screens.weeklySummary = [this] {
      ++reads;
      return week;
    };
    screens.shareRecap = [this](const WeeklySummary& s) { shared.push_back(s); };
    state.view = IslandView::recap;
  }
  bool draw() { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B); }
  void frame() {
    frames.frame([this] { return draw(); });
  }
  // Draws first so that the position belongs to the current screen. That extra frame may itself
  // trigger a read if the view has just changed.
  void clickOn(std::string_view text) {
    frame();
    const auto run = tw_test::drawn_words(text);
    ASSERT_TRUE(run) << text;
    frames.click(run->centre().x, run->centre().y, [this] { return draw(); });
  }
};

// `week` is left empty, so the source answers with no summary. The read still counts as one, and
// the empty state offers nothing to share.
TEST_F(RecapScreen, AWeekWithoutTurnsShowsOnlyItsLineAndOk) {
  frame();
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(tw_test::drew("No coding activity last week"));
  EXPECT_TRUE(tw_test::drew("OK"));
  EXPECT_FALSE(tw_test::drew("Share image"));
  clickOn("OK");
  EXPECT_EQ(collapses, 1);
  EXPECT_TRUE(shared.empty());
}

TEST_F(RecapScreen, TheWeekIsReadEachTimeTheScreenComesUpAndShared) {
  const Instant monday = Recap::lastCompletedWeekStart(instantFromUnix(1'796'400'000));
  // The end is 167 hours and 59 minutes after the start, one minute short of seven full days.
  week = WeeklySummary{.weekStart = monday, .weekEnd = monday + std::chrono::hours(7 * 24 - 1) + std::chrono::minutes(59),
                       .totalMinutes = 125, .sessionCount = 4, .filesChanged = 9, .linesAdded = 40, .linesRemoved = 2,
                       .commandsRun = 3};
  frame();
  frame();
  EXPECT_EQ(reads, 1) << "read once while the screen stays";
  for (const char* text : {"Your week in code", "2h 5m", "coding", "sessions", "files", "commands", "+40 / -2", "lines", "Share image", "OK"})
    EXPECT_TRUE(tw_test::drew(text)) << text;
  EXPECT_FALSE(tw_test::drew("question")) << "no answered question, no figure";

  week->totalMinutes = 30;
  frame();
  EXPECT_TRUE(tw_test::drew("2h 5m")) << "new turns do not change the card on show";
  state.view = IslandView::overview;
  // The other view is drawn once in between, so the screen really goes away before it comes back.
  frame();
  state.view = IslandView::recap;
  frame();
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(tw_test::drew("30m"));

  clickOn("Share image");
  ASSERT_EQ(shared.size(), 1u);
  // Equal to the week as it is now, with 30 minutes, so what is shared is the summary read on
  // return and not the first one.
  EXPECT_EQ(shared[0], *week);
  // Sharing leaves the island open; only OK collapses it.
  EXPECT_EQ(collapses, 0);
  clickOn("OK");
  EXPECT_EQ(collapses, 1);

  // Clearing the callback takes effect on the next frame, with no need to leave the screen.
  screens.shareRecap = nullptr;
  frame();
  EXPECT_FALSE(tw_test::drew("Share image")) << "nothing to share with, no button";
  EXPECT_TRUE(tw_test::drew("OK"));
}

}  // namespace
}  // namespace pemma
