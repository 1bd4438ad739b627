// The dictation pill's state over time: rest, cards and their close timers,
// hover grace, note mode's hour mark, and the level bars' easing.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <OlvaneKit/Flow/FlowPillModel.hpp>

namespace pemma {
namespace {

using Phase = FlowPillModel::Phase;

// Drives the pill controller with hand-made times and a panel that only counts calls, so no window
// or real waiting is involved. Each fixture test calls the controller at a chosen moment, lets
// run() feed it ticks as frames would, then reads the model for the phase, card or hover and the
// panel for its calls. Delayed changes are looked for after a tick, so the time given to a call
// and the ticks that follow must be read together. The level smoother is tested apart, frame by
// frame, without a panel.
struct FakePanel : FlowPillPanel {
  bool shown = false;
  int shows = 0, hides = 0, places = 0;
  bool lastOnPointer = false;
  void show(bool onPointer) override {
    shown = true;
    ++shows;
    lastOnPointer = onPointer;
  }
  void hide() override {
    shown = false;
    ++hides;
  }
  bool visible() const override { return shown; }
  void place() override { ++places; }
};

struct FlowPillTest : ::testing::Test {
  FakePanel panel;
  // The controller takes the panel's address, so the panel must be declared above it: it is then
  // built first and destroyed last.
  FlowPillController pill{&panel};
  Instant t0 = instantFromUnix(1'800'000'000);
  Instant at(double s) const { return t0 + secondsOf(s); }
  /// Ticks every 50 ms from `from` to `to`, as frames would.
  void run(double from, double to) {
    // Adding 0.05 again and again drifts a little, and the small slack keeps the tick at `to` from
    // being lost.
    for (double s = from; s <= to + 1e-9; s += 0.05) pill.tick(at(s));
  }
  // Each card gets a fresh id, which lets a test tell which of two cards is up.
  FlowAnnouncement card(const char* text) { return {Uuid::random(), "mic.slash", "#FF453A", text, std::nullopt, std::nullopt}; }
};

TEST_F(FlowPillTest, EdgesAndSizes) {
  EXPECT_EQ(flowPillEdgeFromRaw("left"), FlowPillEdge::left);
  EXPECT_EQ(flowPillEdgeFromRaw("top"), std::nullopt);
  EXPECT_EQ(FlowPillController::size(FlowPillEdge::bottom), (std::pair{520, 230}));
  EXPECT_EQ(FlowPillController::size(FlowPillEdge::right), (std::pair{480, 320}));
  pill.model.tooltip = "tip";
  pill.setEdge(FlowPillEdge::bottom);
  EXPECT_EQ(pill.model.tooltip, std::nullopt) << "before the window exists the same edge clears the tooltip";
  EXPECT_EQ(panel.places, 0);
  pill.listen();
  pill.model.tooltip = "tip";
  pill.setEdge(FlowPillEdge::bottom);
  EXPECT_EQ(pill.model.tooltip, "tip") << "then the same edge does nothing";
  pill.setEdge(FlowPillEdge::left);
  EXPECT_EQ(panel.places, 1);
  EXPECT_EQ(pill.model.tooltip, std::nullopt);
}

TEST_F(FlowPillTest, RestIsDelayedAndListenCancelsIt) {
  pill.listen();
  EXPECT_TRUE(panel.lastOnPointer);
  EXPECT_EQ(pill.model.phase, Phase::listening);
  // Due at 1.8 s, but listen() comes before that. The run then passes 1.8 s, where a rest still
  // pending would turn the phase idle.
  pill.rest(at(0), 1.8);
  pill.tick(at(1.0));
  pill.listen();
  run(1.0, 3.0);
  EXPECT_EQ(pill.model.phase, Phase::listening) << "listen cancelled the rest";
  // The first rest is due at 3 s and the second at 3 + 5 = 8 s. If both were kept, the first tick
  // at 3 s would already end listening.
  pill.rest(at(3), 0);
  pill.rest(at(3), 5);
  run(3.0, 7.9);
  EXPECT_EQ(pill.model.phase, Phase::listening) << "the later rest replaced the first";
  run(8.0, 8.1);
  EXPECT_EQ(pill.model.phase, Phase::idle);
}

TEST_F(FlowPillTest, CardsCloseAfterTheirTimeAndWaitForHover) {
  // Nobody hovers: closes after 8 s and the pill hides (dictation off).
  pill.announce(card("A"), at(0), 8, 0, {});
  EXPECT_TRUE(panel.shown);
  run(0, 7.9);
  EXPECT_TRUE(pill.model.announcement);
  run(8.0, 8.05);
  EXPECT_FALSE(pill.model.announcement);
  EXPECT_FALSE(panel.shown);
  // Hover from 7 s to 9.5 s: hover ends at 9.75 s, the card closes at the 10 s check.
  pill.announce(card("B"), at(20), 8, 0, {});
  // The card is due at 28 s, but the pointer is inside from 27 s, so that moment passes without
  // closing it. After the pointer leaves at 29.5 s, hover lasts 0.25 s more, and the card still
  // stays until 30 s.
  run(20, 27);
  pill.pointerInside(true, at(27));
  run(27.05, 29.5);
  pill.pointerInside(false, at(29.5));
  run(29.55, 29.7);
  EXPECT_TRUE(pill.model.hovered);
  run(29.75, 29.95);
  EXPECT_FALSE(pill.model.hovered);
  EXPECT_TRUE(pill.model.announcement);
  run(30.0, 30.2);
  EXPECT_FALSE(pill.model.announcement);
}

TEST_F(FlowPillTest, ANewCardReplacesTheOldOneAndItsTimer) {
  pill.announce(card("A"), at(0), 8, 0, {});
  const FlowAnnouncement b = card("B");
  pill.announce(b, at(2), 8, 0, {});
  // Card A would be due at 8 s and B at 2 + 8 = 10 s. B being up at 9.9 s shows that A's timer did
  // not close it.
  run(0, 9.9);
  ASSERT_TRUE(pill.model.announcement);
  EXPECT_EQ(pill.model.announcement->id, b.id);
  run(10, 10.1);
  EXPECT_FALSE(pill.model.announcement);
}

TEST_F(FlowPillTest, ActionButtonRunsThenClosesAsAsked) {
  int performed = 0;
  pill.dictationOn = true;
  pill.announce(card("A"), at(0), 8, 0, [&] { ++performed; });
  pill.pressAnnouncementAction(at(1));
  EXPECT_EQ(performed, 1);
  EXPECT_FALSE(pill.model.announcement) << "closesAfter 0 closes at once";
  EXPECT_TRUE(panel.shown) << "dictation on keeps the pill";
  // The 0.9 counts from the press: pressed at 3 s, the card closes at 3.9 s, long before its own
  // end at 10 s.
  pill.announce(card("B"), at(2), 8, 0.9, [&] { ++performed; });
  pill.pressAnnouncementAction(at(3));
  run(3, 3.85);
  EXPECT_TRUE(pill.model.announcement);
  run(3.9, 4.0);
  EXPECT_FALSE(pill.model.announcement);
  // Another card raised before the after-action close stays.
  pill.announce(card("C"), at(5), 8, 0.9, {});
  // C has an empty action, which the press must accept. Its close falls at 5.1 + 0.9 = 6 s, when D
  // is already up.
  pill.pressAnnouncementAction(at(5.1));
  const FlowAnnouncement d = card("D");
  pill.announce(d, at(5.5), 8, 0, {});
  run(5.5, 7);
  ASSERT_TRUE(pill.model.announcement);
  EXPECT_EQ(pill.model.announcement->id, d.id);
}

TEST_F(FlowPillTest, NoteModeAndItsHourMark) {
  // A note begun 59 minutes before 0 reaches its hour at 60 s.
  pill.setNote(at(-59 * 60), at(0));
  EXPECT_TRUE(panel.shown);
  run(0, 59.9);
  EXPECT_FALSE(pill.model.noteHours);
  pill.tick(at(60));
  EXPECT_TRUE(pill.model.noteHours);
  // Ended within the minute: no hours.
  pill.setNote(at(100 - 59 * 60), at(100));
  // The hour would fall at 160 s. Ending the note at 110 s must drop that mark, or the tick at 200
  // s would set it.
  pill.setNote(std::nullopt, at(110));
  pill.tick(at(200));
  EXPECT_FALSE(pill.model.noteHours);
  EXPECT_FALSE(panel.shown);
  // Started over an hour ago: the next tick.
  pill.setNote(at(-4000), at(300));
  // The note is 4300 s old here, past 3600, so the mark is due at once.
  pill.tick(at(300));
  EXPECT_TRUE(pill.model.noteHours);
}

TEST(FlowLevelSmootherTest, Easing) {
  FlowLevelSmoother s;
  const Instant t = instantFromUnix(1'800'000'000.123);
  std::array<float, 9> ones;
  ones.fill(1);
  // With no earlier frame to measure from, the step counts as 1/60 s. At a rate of 28 per second
  // each bar covers 28/60 of the way from 0 to its goal.
  s.frame(t, &ones, false);
  const double tt = unixSeconds(t) - 978307200.0;
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(s.values[static_cast<std::size_t>(i)], 28.0 / 60 * (0.86 + 0.14 * std::sin(1.7 * i + 11 * tt)), 1e-9) << i;
  // Five seconds later: dt is capped at 0.1, every bar lands on its goal.
  const Instant later = t + secondsOf(5);
  // A null target gives goals of 0, and 28 × 0.1 = 2.8 is more than the whole way, so the bars
  // arrive exactly.
  s.frame(later, nullptr, false);
  for (double v : s.values) EXPECT_DOUBLE_EQ(v, 0);
  // Thinking: goals between 0.1 and 0.32 whatever the target.
  for (int f = 0; f < 120; ++f) s.frame(later + secondsOf(f / 60.0), &ones, true);
  for (double v : s.values) {
    EXPECT_GE(v, 0.1 - 1e-9);
    EXPECT_LE(v, 0.32 + 1e-9);
  }
  s.reset();
  EXPECT_FALSE(s.last);
}

}  // namespace
}  // namespace pemma
