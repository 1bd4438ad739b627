// The session lines and the step ticker: which rows show, how a roll moves
// the rows and when it is skipped or dropped, a row's look by its phase,
// the shimmer's sweep, and that tapping a file edit gives its diff id.

#include <Pemma/Screens/SessionScreen.hpp>
#include <Pemma/Screens/Ticker.hpp>

#include <OlvaneKit/Agents/DiffEngine.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"

namespace pemma {
namespace {

// Stands in a row that has no step to show: no task, no steps, or the place above the very first
// step.
const std::string ELLIPSIS = "\u2026";

// Builds a task with a fixed id and name. The index is not checked against the steps, so a test
// can pass one that lies past their end.
AgentTask working(std::vector<std::string> steps, int stepIndex, BotState state = BotState::working) {
  AgentTask t;
  t.id = "agent_claude";
  t.name = "tarnwick";
  t.state = state;
  t.steps = std::move(steps);
  t.stepIndex = stepIndex;
  return t;
}

TEST(SessionLines, AtMostThreeRowsWithTheOverflowCounted) {
  struct Case {
    std::size_t count, shown;
    std::optional<std::string> more;
  };
  // Up to three sessions each get a row. From four on, the third row goes to the count of those
  // left out: 4 shows two and "+2", 10 shows two and "+8".
  const Case cases[] = {{0, 0, std::nullopt}, {3, 3, std::nullopt}, {4, 2, "+2"}, {10, 2, "+8"}};
  for (const auto& c : cases) {
    const auto layout = sessionLinesLayout(c.count);
    EXPECT_EQ(layout.shown, c.shown) << c.count;
    EXPECT_EQ(layout.more, c.more) << c.count;
  }
}

TEST(SessionLines, DotColoursByState) {
  struct Case {
    BotState state;
    std::string_view color;
  };
  // Several states share a colour: working, thinking and searching; error and ratelimit; idle,
  // sleeping and dizzy. A state added to the enum needs a row of its own here, as the table is
  // written by hand.
  const Case cases[] = {{BotState::idle, "#6B7079"},     {BotState::working, "#60A5FA"}, {BotState::thinking, "#60A5FA"},
                        {BotState::searching, "#60A5FA"}, {BotState::approval, "#F59E0B"}, {BotState::question, "#22D3EE"},
                        {BotState::error, "#F87171"},     {BotState::finished, "#4ADE80"}, {BotState::ratelimit, "#F87171"},
                        {BotState::sleeping, "#6B7079"},  {BotState::dizzy, "#6B7079"}};
  for (const auto& c : cases) EXPECT_EQ(sessionLineColor(c.state), c.color) << botStateName(c.state);
}

TEST(DiffSteps, WrittenAndReadBack) {
  // The id goes in as a number and comes back as text. The marker bytes in front are what tells a
  // file edit from a plain step.
  const std::string step = makeDiffStep("main.rs", 3, 0, 7);
  EXPECT_EQ(step, "\xEE\x80\x81main.rs\t3:0:7");
  EXPECT_TRUE(isDiffStep(step));
  EXPECT_EQ(parseDiffStep(step), (DiffStep{"main.rs", 3, 0, "7"}));
  // The file name ends at the first tab; the id takes the rest.
  EXPECT_EQ(parseDiffStep(makeDiffStep("a b.txt", 0, 12, 40)), (DiffStep{"a b.txt", 0, 12, "40"}));
  // Each of these breaks one rule: a letter for a number, no tab, no marker, no id, a field too
  // many, an empty number, and a minus sign, which is refused even before a zero.
  for (const char* bad : {"\xEE\x80\x81main.rs\t3:x:7", "\xEE\x80\x81main.rs 3:0:7", "main.rs\t3:0:7",
                          "\xEE\x80\x81main.rs\t3:0", "\xEE\x80\x81main.rs\t3:0:7:1", "\xEE\x80\x81main.rs\t:0:7",
                          "\xEE\x80\x81main.rs\t-0:0:7"})
    EXPECT_EQ(parseDiffStep(bad), std::nullopt) << bad;
}

TEST(Ticker, TheFirstShowingPlacesTheRowsWithoutARoll) {
  struct Case {
    const char* name;
    std::optional<AgentTask> task;
    int displayIndex;
    std::string rowA, rowB;
  };
  // Row A holds the step before the current one and row B the current one. An index past the end
  // is kept as it is in displayIndex, but both rows fall back to the last step: 5 with two steps
  // shows "two" twice.
  const Case cases[] = {
      {"no task", std::nullopt, -1, ELLIPSIS, ELLIPSIS},
      {"no steps", working({}, 0), 0, ELLIPSIS, ELLIPSIS},
      {"first step", working({"one", "two"}, 0), 0, ELLIPSIS, "one"},
      {"second step", working({"one", "two"}, 1), 1, "one", "two"},
      {"index past the steps", working({"one", "two"}, 5), 5, "two", "two"},
  };
  for (const auto& c : cases) {
    Ticker t;
    updateTicker(t, c.task ? &*c.task : nullptr, 100);
    EXPECT_EQ(t.displayIndex, c.displayIndex) << c.name;
    EXPECT_EQ(t.rowA, c.rowA) << c.name;
    EXPECT_EQ(t.rowB, c.rowB) << c.name;
    EXPECT_FALSE(t.isTransitioning) << c.name;
  }
}

TEST(Ticker, ANewStepRollsTheRowsUpAndSettlesHalfASecondLater) {
  AgentTask task = working({"one", "two"}, 1);
  Ticker t;
  // The first call only places the rows; a roll needs an earlier showing to start from. Time is
  // passed in as seconds, so the test needs no clock and no waiting.
  updateTicker(t, &task, 10);
  task.steps.push_back("three");
  task.stepIndex = 2;
  updateTicker(t, &task, 11);
  ASSERT_TRUE(t.isTransitioning);
  EXPECT_EQ(t.rowC, "three");
  // The index stays on the old step until the roll settles, while the new text waits in row C.
  EXPECT_EQ(t.displayIndex, 1);

  // Part way: the completed row leaves upwards, the other two move up.
  updateTicker(t, &task, 11.2);
  // Rows are 22 high. During the roll A goes from 0 to -22, B from 22 to 0 and C from 44 to 22.
  EXPECT_LT(t.rowAOffset, 0);
  EXPECT_GT(t.rowAOffset, -22);
  EXPECT_LT(t.rowAOpacity, 1);
  EXPECT_GT(t.rowBPhase, 0);
  EXPECT_LT(t.rowBOffset, 22);
  EXPECT_GT(t.rowCOpacity, 0);
  EXPECT_GT(t.rowCOffset, 22);

  // Past the moves, before the end: the rows wait in their new places.
  updateTicker(t, &task, 11.45);
  EXPECT_FLOAT_EQ(t.rowAOpacity, 0);
  EXPECT_FLOAT_EQ(t.rowBOffset, 0);
  EXPECT_FLOAT_EQ(t.rowBPhase, 1);
  EXPECT_FLOAT_EQ(t.rowCOffset, 22);
  EXPECT_TRUE(t.isTransitioning);

  // Settling moves the texts up one row and puts the offsets back to 0, 22 and 44. "two" was
  // already at 0 as row B and stays at 0 as row A, so the swap makes no jump.
  updateTicker(t, &task, 11.5);
  EXPECT_FALSE(t.isTransitioning);
  EXPECT_EQ(t.displayIndex, 2);
  EXPECT_EQ(t.rowA, "two");
  EXPECT_EQ(t.rowB, "three");
  EXPECT_EQ(t.rowAOffset, 0);
  EXPECT_EQ(t.rowAOpacity, 1);
  EXPECT_EQ(t.rowBOffset, 22);
  EXPECT_EQ(t.rowBPhase, 0);
  EXPECT_EQ(t.rowCOffset, 44);
  EXPECT_EQ(t.rowCOpacity, 0);
}

TEST(Ticker, SameIndexRollsOnlyWhenItsTextChanged) {
  AgentTask task = working({"one", "two"}, 1);
  Ticker t;
  updateTicker(t, &task, 0);
  task.steps.push_back("later");  // a step appended past the current one
  updateTicker(t, &task, 1);
  EXPECT_FALSE(t.isTransitioning);
  // The index is still 1, but the text under it is new, and that alone starts a roll.
  task.steps[1] = "two, edited";
  updateTicker(t, &task, 2);
  EXPECT_TRUE(t.isTransitioning);
  // A second is longer than the roll, so this call settles it.
  updateTicker(t, &task, 3);
  EXPECT_EQ(t.rowB, "two, edited");
  EXPECT_EQ(t.displayIndex, 1);
}

TEST(Ticker, AChangeDuringARollIsDroppedAndTheNextOneCatchesUp) {
  AgentTask task = working({"one"}, 0);
  Ticker t;
  updateTicker(t, &task, 0);
  task.steps = {"one", "two"};
  task.stepIndex = 1;
  updateTicker(t, &task, 1);
  task.steps = {"one", "two", "three"};
  task.stepIndex = 2;
  // The roll began at 1 and runs until 1.5, so this change arrives in the middle of it.
  updateTicker(t, &task, 1.1);  // dropped
  updateTicker(t, &task, 2);
  EXPECT_EQ(t.rowB, "two");
  EXPECT_EQ(t.displayIndex, 1);
  // The dropped change already counts as seen, so row B stays on "two" until the task changes
  // again.
  updateTicker(t, &task, 3);  // no change: nothing replays the dropped one
  EXPECT_FALSE(t.isTransitioning);
  task.steps.push_back("four");
  task.stepIndex = 3;
  updateTicker(t, &task, 4);
  updateTicker(t, &task, 5);
  // The next roll starts from what is on screen, so "two" moves up and "three" is never shown.
  EXPECT_EQ(t.rowA, "two");
  EXPECT_EQ(t.rowB, "four");
}

TEST(Ticker, AJumpOfSeveralStepsRollsOnce) {
  AgentTask task = working({"a", "b"}, 1);
  Ticker t;
  updateTicker(t, &task, 0);
  task.steps = {"a", "b", "c", "d", "e"};
  task.stepIndex = 4;
  // The index goes from 1 to 4 in one update, and the single roll brings in "e" without passing
  // through "c" and "d".
  updateTicker(t, &task, 1);
  updateTicker(t, &task, 2);
  // The top row shows the step that was current, not the one before "e".
  EXPECT_EQ(t.rowA, "b");
  EXPECT_EQ(t.rowB, "e");
}

TEST(Ticker, ATaskSeenWithoutStepsIsPlacedOnItsFirstSteps) {
  Ticker t;
  updateTicker(t, nullptr, 0);
  EXPECT_EQ(t.displayIndex, -1);
  AgentTask task = working({"one", "two"}, 1);
  // Steps appear where none were shown before, so there is nothing to roll from and the rows are
  // placed as on a first showing.
  updateTicker(t, &task, 1);
  EXPECT_FALSE(t.isTransitioning);
  EXPECT_EQ(t.rowA, "one");
  EXPECT_EQ(t.rowB, "two");
}

TEST(Ticker, RowLookByPhaseAndActivity) {
  struct Case {
    float phase;
    bool active;
    TickerRowLook look;
  };
  // An inactive task draws its current row as done: at phase 0 it has the same weights as an
  // active row at phase 1, and only the colour differs. Once the phase leaves 0, that colour goes
  // back to the usual one.
  const Case cases[] = {
      {0, true, {1, 0, 1, 0, "#6B7079"}},
      {1, true, {0, 1, 0, 1, "#6B7079"}},
      {0.25f, true, {0.5f, 0, 0.6f, 0.1f, "#6B7079"}},
      {0, false, {0, 1, 0, 1, "#C9CDD4"}},
      {0.5f, false, {0, 1, 0, 1, "#6B7079"}},
  };
  for (const auto& c : cases) {
    const auto look = tickerRowLook(c.phase, c.active);
    EXPECT_NEAR(look.chevron, c.look.chevron, 1e-6) << c.phase;
    EXPECT_NEAR(look.checkmark, c.look.checkmark, 1e-6) << c.phase;
    EXPECT_NEAR(look.shimmer, c.look.shimmer, 1e-6) << c.phase;
    EXPECT_NEAR(look.plain, c.look.plain, 1e-6) << c.phase;
    EXPECT_EQ(look.color, c.look.color) << c.phase;
  }
}

TEST(Ticker, TheShimmerSweepsEveryTwoPointTwoSecondsAndOnlyWhileWorking) {
  // The sweep runs evenly from -0.1 to 1.1 and starts over every 2.2 seconds, so half way, at 1.1
  // seconds, it stands at 0.5.
  EXPECT_NEAR(shimmerSweep(0), -0.1, 1e-9);
  EXPECT_NEAR(shimmerSweep(1.1), 0.5, 1e-9);
  EXPECT_NEAR(shimmerSweep(2.2 * 1000 + 1.1), 0.5, 1e-6);
  // Just before the restart, 0.01 seconds are left of 2.2, which is about 0.0055 of the 1.2
  // travelled: the sweep stands near 1.0945. The tolerance is wider after a thousand sweeps, as
  // the remainder of a large time is less exact.
  EXPECT_NEAR(shimmerSweep(2.2 * 1000 + 2.19), 1.1 - 0.01 / 2.2 * 1.2, 1e-6);

  Ticker t;
  AgentTask task = working({"one"}, 0);
  updateTicker(t, &task, 0);
  // No roll is running here; the shimmer alone asks for frames.
  EXPECT_TRUE(tickerMoves(t, &task));
  // Searching shares its dot colour with working, yet the ticker does not treat it as active: no
  // shimmer, and the row gets its checkmark.
  task.state = BotState::searching;
  EXPECT_FALSE(tickerMoves(t, &task));
  EXPECT_EQ(tickerRowLook(0, tickerActive(&task)).checkmark, 1);
  task.state = BotState::idle;
  EXPECT_FALSE(tickerMoves(t, &task));
  task.steps.push_back("two");
  task.stepIndex = 1;
  updateTicker(t, &task, 1);
  EXPECT_TRUE(tickerMoves(t, &task));  // the roll needs frames
}

TEST(Ticker, TappingAFileEditGivesItsDiffId) {
  pemma_test::ScreenFrames frames;
  // The file edit is the current step, so it lands in row B, the row the click below aims at.
  AgentTask task = working({"Reading", makeDiffStep("main.rs", 3, 0, 7)}, 1);
  Ticker t;
  updateTicker(t, &task, 0);
  const ImVec2 at{20, 20};
  auto draw = [&] { return drawTicker(ImGui::GetWindowDrawList(), at, 300, t, &task, 0); };
  // One frame is drawn before the click so that ImGui knows the window under the mouse.
  frames.frame(draw);
  // Anywhere on the current row, empty space included.
  EXPECT_EQ(frames.click(at.x + 250, at.y + 22 + 11, draw), std::optional<std::string>("7"));
  // A step that only looks like a file edit is a plain row.
  task.steps[1] = "\xEE\x80\x81main.rs\t3:x:7";
  // A fresh ticker places the changed text at once; the old one would see new text at the same
  // index and start a roll.
  Ticker plain;
  updateTicker(plain, &task, 0);
  auto drawPlain = [&] { return drawTicker(ImGui::GetWindowDrawList(), at, 300, plain, &task, 0); };
  frames.frame(drawPlain);
  EXPECT_EQ(frames.click(at.x + 40, at.y + 22 + 11, drawPlain), std::nullopt);
}

}  // namespace
}  // namespace pemma
