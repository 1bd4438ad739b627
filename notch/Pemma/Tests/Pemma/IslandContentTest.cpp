// The open island's body and its countdown line: the layers' frames, the
// header's inset and fade, the flag telling a layer's views they are on
// show, the screen switch on a clock of the test's own, the overview's
// growth for a read mail, and the countdown's length over time.

#include <Pemma/Island/CountdownBar.hpp>
#include <Pemma/Island/IslandContent.hpp>

#include <OlvaneKit/Mail/MailLayout.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

using enum IslandView;
using P = IslandPlacement;

TEST(IslandContentFrames, EachLayerIsFramedByItsScreenAndTheOneOnShow) {
  struct Case {
    IslandView layer;
    IslandView current;
    IslandPlacement placement;
    double mailExtra;
    LayerFrame frame;
  };
  const LayerFrame fills{true, std::nullopt, false, false};
  const LayerFrame fillsMayShrink{true, std::nullopt, true, false};
  auto fixed = [](double h, bool top) { return LayerFrame{false, h, false, top}; };
  const Case cases[] = {
      // The overview under the notch: 98 high at the top of its frame, more while a mail is read.
      {overview, overview, P::notch, 0, LayerFrame{false, 98.0, false, true}},
      {overview, overview, P::notch, 120, fixed(218, true)},
      {overview, approval, P::notch, 120, fixed(218, true)},
      // In a corner the shown overview fills; a hidden one is 98 high.
      {overview, overview, P::topLeft, 120, LayerFrame{true, std::nullopt, false, true}},
      {overview, overview, P::bottomRight, 0, LayerFrame{true, std::nullopt, false, true}},
      {overview, prompt, P::topRight, 120, fixed(98, true)},
      // The prompt fills shown or not; hidden it never pushes the stack taller.
      {prompt, prompt, P::notch, 0, fills},
      {prompt, overview, P::notch, 0, fillsMayShrink},
      {prompt, mail, P::bottomLeft, 0, fillsMayShrink},
      // Mail and what's new fill only while shown.
      {mail, mail, P::notch, 120, fills},
      {mail, overview, P::notch, 120, fixed(98, false)},
      {whatsNew, whatsNew, P::topLeft, 0, fills},
      {whatsNew, overview, P::topLeft, 0, fixed(98, false)},
      // Every other screen: 98 high, its content centred.
      {approval, approval, P::notch, 120, fixed(98, false)},
      {confused, confused, P::topRight, 0, fixed(98, false)},
      {launch, overview, P::notch, 0, fixed(98, false)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(layerFrame(c.layer, c.current, c.placement, c.mailExtra), c.frame)
        << rawValue(c.layer) << " with " << rawValue(c.current) << " shown";
}

TEST(IslandContentFrames, TheHeaderMovesAsideOnTheCornerSideBesideTheOverview) {
  struct Case {
    IslandPlacement placement;
    IslandView view;
    double inset;
    HeaderPadding padding;
  };
  const Case cases[] = {
      {P::notch, overview, 0, {0, 0}},       {P::topLeft, overview, 230, {230, 0}},
      {P::bottomLeft, overview, 230, {230, 0}}, {P::topRight, overview, 230, {0, 230}},
      {P::bottomRight, overview, 230, {0, 230}}, {P::topLeft, prompt, 0, {0, 0}},
      {P::bottomRight, approval, 0, {0, 0}},  {P::notch, prompt, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(headerInset(c.placement, c.view), c.inset) << rawValue(c.view);
    EXPECT_EQ(cornerOverview(c.placement, c.view), c.inset > 0);
    EXPECT_EQ(headerPadding(c.placement, c.view), c.padding) << rawValue(c.view);
  }
}

TEST(IslandContentFrames, AReadMailAddsWhatItsDetailHasBeyond160) {
  struct Case {
    std::optional<double> detail;
    double extra;
  };
  for (const Case c : {Case{280.0, 120}, Case{160.0, 0}, Case{100.0, 0}, Case{std::nullopt, 0}, Case{200.5, 40.5}})
    EXPECT_EQ(mailExtraFor(c.detail), c.extra);
}

TEST(IslandContentFlag, OnlyTheLayerOfTheScreenOnShowIsActive) {
  for (std::size_t shown = 0; shown < ISLAND_VIEW_COUNT; ++shown) {
    int active = 0;
    for (std::size_t layer = 0; layer < ISLAND_VIEW_COUNT; ++layer) {
      const bool is = layerActive(static_cast<IslandView>(layer), static_cast<IslandView>(shown));
      EXPECT_EQ(is, layer == shown);
      active += is ? 1 : 0;
    }
    EXPECT_EQ(active, 1);
  }
}

TEST(IslandContentFlag, ViewsOutsideTheLayersSeeTrue) {
  EXPECT_TRUE(islandViewActive());
  {
    IslandViewActiveScope hidden(false);
    EXPECT_FALSE(islandViewActive());
    {
      IslandViewActiveScope shown(true);
      EXPECT_TRUE(islandViewActive());
    }
    EXPECT_FALSE(islandViewActive());
  }
  EXPECT_TRUE(islandViewActive());
}

// The incoming layer's spring from rest at `from` toward 1 (response 0.4 s,
// damping 0.8), `t` seconds after it starts.
double arrival(double t, double from) {
  const double w = 2 * std::numbers::pi / 0.4, zeta = 0.8;
  const double wd = w * std::sqrt(1 - zeta * zeta);
  return 1 - (1 - from) * std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta * w / wd * std::sin(wd * t));
}

TEST(IslandContentSwitch, TheFirstScreenShowsAtOnce) {
  IslandContent content;
  followView(content, approval, 10);
  EXPECT_EQ(layerValue(content, approval, 10), 1.0f);
  EXPECT_EQ(layerValue(content, overview, 10), 0.0f);
  EXPECT_EQ(headerOpacity(content, 10), 1.0f);
  EXPECT_FALSE(contentMoving(content, 10));
}

TEST(IslandContentSwitch, TheOutgoingLayerFadesFirstThenTheIncomingOneSpringsIn) {
  IslandContent content;
  followView(content, overview, 10);
  followView(content, prompt, 20);
  // The outgoing overview eases in to nothing over 0.16 s; the prompt waits.
  struct Out {
    double at;
    float overview;
  };
  for (const Out o : {Out{20, 1}, Out{20.04, 1 - easeIn(0.25f)}, Out{20.08, 1 - easeIn(0.5f)},
                      Out{20.12, 1 - easeIn(0.75f)}, Out{20.16, 0}, Out{21, 0}}) {
    EXPECT_NEAR(layerValue(content, overview, o.at), o.overview, 1e-5) << o.at;
    if (o.at < 20.16) {
      EXPECT_EQ(layerValue(content, prompt, o.at), 0.0f) << o.at;
    }
  }
  EXPECT_GT(1 - easeIn(0.5f), 0.6f) << "an ease-in leaves slowly";
  EXPECT_EQ(layerLook(1 - easeIn(0.5f)).scale, LAYER_AWAY_SCALE + (1 - LAYER_AWAY_SCALE) * (1 - easeIn(0.5f)));
  // Then the prompt springs in, a little past full size, and settles.
  IslandContent again;
  followView(again, overview, 10);
  followView(again, prompt, 20);
  double peak = 0;
  for (int i = 1; i <= 90; ++i) {
    const double now = 20.16 + i / 60.0;
    const float v = layerValue(again, prompt, now);
    if (i <= 30) {
      EXPECT_NEAR(v, arrival(i / 60.0, 0), 2e-4) << i;
    }
    peak = std::max(peak, double(v));
    EXPECT_EQ(layerValue(again, overview, now), 0.0f);
  }
  EXPECT_GT(peak, 1.01);
  EXPECT_LT(layerLook(float(peak)).opacity, 1.0001f);
  EXPECT_GT(layerLook(float(peak)).scale, 1.0f);
  EXPECT_EQ(layerValue(again, prompt, 22), 1.0f);
  EXPECT_FALSE(contentMoving(again, 22));
  // Every other layer stayed away throughout.
  for (std::size_t i = 0; i < ISLAND_VIEW_COUNT; ++i)
    if (static_cast<IslandView>(i) != prompt) {
      EXPECT_EQ(layerValue(again, static_cast<IslandView>(i), 22), 0.0f);
    }
}

TEST(IslandContentSwitch, TenFramesASecondKeepTheSpringsPace) {
  IslandContent content;
  followView(content, overview, 10);
  followView(content, prompt, 20);
  for (int i = 1; i <= 10; ++i) {
    const double t = i * 0.1;
    // Within a thousandth of the end the spring settles on it.
    EXPECT_NEAR(layerValue(content, prompt, 20.16 + t), arrival(t, 0), t < 0.6 ? 2e-4 : 1.5e-3) << t;
  }
  // A read mail's growth keeps its pace too.
  resizeForMail(content, 280.0, 30);
  const double early = mailExtraAt(content, 30.1);
  IslandContent smooth;
  followView(smooth, overview, 10);
  resizeForMail(smooth, 280.0, 30);
  double fine = 0;
  for (int i = 1; i <= 6; ++i) fine = mailExtraAt(smooth, 30 + i / 60.0);
  EXPECT_NEAR(early, fine, 0.05);
  EXPECT_GT(early, 10);
}

TEST(IslandContentSwitch, ALayerCalledBackMidFadeReturnsFromWhereItWas) {
  IslandContent content;
  followView(content, overview, 10);
  followView(content, mail, 20);
  const float mid = layerValue(content, overview, 20.08);
  followView(content, overview, 20.08);
  EXPECT_TRUE(contentMoving(content, 20.1));
  EXPECT_FLOAT_EQ(layerValue(content, overview, 20.2), mid) << "it waits out the delay where it was";
  EXPECT_EQ(layerValue(content, mail, 20.08), 0.0f);
  for (int i = 1; i <= 120; ++i) layerValue(content, overview, 20.24 + i / 60.0);
  EXPECT_EQ(layerValue(content, overview, 23), 1.0f);
}

TEST(IslandContentSwitch, ReducedMotionSwitchesAtOnce) {
  platform::window::motion::REDUCED = true;
  IslandContent content;
  followView(content, overview, 10);
  followView(content, confused, 20);
  EXPECT_EQ(layerValue(content, overview, 20), 0.0f);
  EXPECT_EQ(layerValue(content, confused, 20), 1.0f);
  EXPECT_EQ(headerOpacity(content, 20), 0.0f);
  platform::window::motion::REDUCED = false;
}

TEST(IslandContentHeader, TheHeaderFadesOutOnTheConfusedScreenAndBack) {
  IslandContent content;
  followView(content, overview, 10);
  followView(content, confused, 20);
  EXPECT_EQ(headerOpacity(content, 20), 1.0f);
  EXPECT_NEAR(headerOpacity(content, 20.1), 0.5f, 1e-4) << "half way, the ease-in-out is at half";
  EXPECT_EQ(headerOpacity(content, 20.2), 0.0f);
  // Between two screens that are not confused it does not move.
  followView(content, prompt, 30);
  EXPECT_NEAR(headerOpacity(content, 30.05), easeInOut(0.25f), 1e-5);
  followView(content, overview, 30.1);
  EXPECT_NEAR(headerOpacity(content, 30.15), easeInOut(0.75f), 1e-5);
  EXPECT_EQ(headerOpacity(content, 30.2), 1.0f);
  for (int i = 1; i <= 60; ++i) layerValue(content, overview, 30.26 + i / 60.0);
  EXPECT_FALSE(contentMoving(content, 31.5));
}

TEST(IslandContentMail, TheOverviewGrowsBy120WhileAMailIsRead) {
  IslandContent content;
  followView(content, overview, 10);
  EXPECT_EQ(mailExtraAt(content, 10), 0);
  resizeForMail(content, 280.0, 10);
  EXPECT_TRUE(contentMoving(content, 10));
  double last = 0;
  for (int i = 1; i <= 180; ++i) last = mailExtraAt(content, 10 + i / 60.0);
  EXPECT_EQ(last, 120);
  resizeForMail(content, std::nullopt, 20);
  for (int i = 1; i <= 180; ++i) last = mailExtraAt(content, 20 + i / 60.0);
  EXPECT_EQ(last, 0);
}

TEST(IslandContentMail, TheControllersContentFollowsTheResizeNotice) {
  ControllerRig rig;
  MailLayout::detailHeight = 280;
  rig.bus.post(lumkin::islandResize);  // no content yet: nothing to follow
  rig.island.content.emplace();
  followView(*rig.island.content, overview, rig.now);
  EXPECT_EQ(rig.island.content->mailExtraTarget, 0) << "made while a mail is open, it starts at 0";
  rig.bus.post(lumkin::islandResize);
  EXPECT_EQ(rig.island.content->mailExtraTarget, 120);
  MailLayout::detailHeight.reset();
  rig.bus.post(lumkin::islandResize);
  EXPECT_EQ(rig.island.content->mailExtraTarget, 0);
}

TEST(CountdownLength, ShowsInTheLastPartOfTheIntervalAndShrinksToNothing) {
  EXPECT_EQ(countdownWindow(15), 9);
  EXPECT_EQ(countdownWindow(30), 10);
  EXPECT_EQ(countdownWindow(5), 3);
  struct Case {
    double interval;
    double elapsed;
    float length;
  };
  const Case cases[] = {
      {15, 0, 0},     {15, 5.9, 0},    {15, 6, 0},  // the window starts strictly after 6 s
      {15, 6.001, 160 * (8.999f / 9)}, {15, 10.5, 80}, {15, 15, 0}, {15, 20, 0},
      {30, 19, 0},    {30, 20.5, 152}, {30, 25, 80}, {5, 3.5, 80},
  };
  for (const Case& c : cases) EXPECT_NEAR(countdownTarget(c.interval, 100, 100 + c.elapsed), c.length, 1e-3) << c.elapsed;
}

TEST(CountdownTicks, ShrinksSmoothlyTickByTick) {
  CountdownBar bar;
  const double opened = 100;
  // Before the window nothing changes.
  EXPECT_FALSE(countdownTick(bar, IslandMode::expanded, false, 15, opened, opened + 3));
  EXPECT_EQ(bar.barWidth, 0);
  // The first tick in the window sets the bar at once (a jump up).
  ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, false, 15, opened, opened + 6.05));
  EXPECT_NEAR(bar.barWidth, 160 * 8.95 / 9, 1e-3);
  EXPECT_FALSE(bar.shrinking);
  // Each tick after shrinks it by about 1.8 points over the tick, linearly.
  float before = bar.barWidth;
  for (int i = 1; i <= 89; ++i) {
    const double now = opened + 6.05 + i * 0.1;
    ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, false, 15, opened, now));
    EXPECT_TRUE(bar.shrinking);
    EXPECT_NEAR(before - bar.barWidth, 160.0 / 90, 1e-3);
    EXPECT_NEAR(countdownWidthAt(bar, now + 0.05), (before + bar.barWidth) / 2, 1e-3);
    EXPECT_EQ(countdownWidthAt(bar, now + 0.1 + 1e-6), bar.barWidth);
    EXPECT_TRUE(countdownMoving(bar, now + 0.05));
    EXPECT_FALSE(countdownMoving(bar, now + 0.1 + 1e-6));
    before = bar.barWidth;
  }
  EXPECT_NEAR(bar.barWidth, 160 * 0.05 / 9, 1e-3);
  // The tick after the interval ran out takes it to nothing.
  ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, false, 15, opened, opened + 15.05));
  EXPECT_EQ(bar.barWidth, 0);
}

TEST(CountdownTicks, HiddenWhilePinnedOrNotOpenAndBackWithoutAnimation) {
  CountdownBar bar;
  ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, false, 15, 100, 110.5));
  EXPECT_NEAR(bar.barWidth, 80, 1e-3);
  // Pinning clears it on the next tick.
  ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, true, 15, 100, 110.6));
  EXPECT_EQ(bar, CountdownBar{});
  EXPECT_FALSE(countdownTick(bar, IslandMode::expanded, true, 15, 100, 110.7));
  // Unpinned, it comes back at the length the time left gives, at once.
  ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, false, 15, 100, 111.5));
  EXPECT_NEAR(bar.barWidth, 160 * 3.5 / 9, 1e-3);
  EXPECT_FALSE(bar.shrinking);
  // New activity drops the target to 0, 62 points down: a drop of 40 or
  // more is set at once.
  ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, false, 15, 111.5, 111.6));
  EXPECT_EQ(bar.barWidth, 0);
  EXPECT_FALSE(bar.shrinking);
  // Not open: nothing.
  ASSERT_TRUE(countdownTick(bar, IslandMode::expanded, false, 15, 100, 110.5));
  ASSERT_TRUE(countdownTick(bar, IslandMode::compact, false, 15, 100, 110.6));
  EXPECT_EQ(bar.barWidth, 0);
}

TEST(CountdownTimer, RunsWhileTheIslandIsOpenAndClearsTheBarWhenItCloses) {
  ControllerRig rig;
  EXPECT_FALSE(rig.island.countdownTimerRuns());
  rig.island.expand(IslandView::overview);
  EXPECT_TRUE(rig.island.countdownTimerRuns());
  rig.advance(5.5);
  EXPECT_EQ(rig.island.countdownBar.barWidth, 0);
  rig.advance(4);  // 9.5 s after opening: 5.5 s of the 9 s window left
  EXPECT_NEAR(rig.island.countdownBar.barWidth, 160 * 5.5 / 9, 2.5);
  // Pinned: cleared on the next tick; unpinned: back.
  rig.state.isPinned = true;
  rig.advance(0.15);
  EXPECT_EQ(rig.island.countdownBar.barWidth, 0);
  rig.state.isPinned = false;
  rig.advance(0.15);
  EXPECT_GT(rig.island.countdownBar.barWidth, 80);
  // Collapsing stops the timer and clears the bar at once.
  rig.island.collapse(false);
  EXPECT_FALSE(rig.island.countdownTimerRuns());
  EXPECT_EQ(rig.island.countdownBar, CountdownBar{});
  rig.advance(1);
  EXPECT_FALSE(rig.island.countdownTimerRuns());
  EXPECT_EQ(rig.island.countdownBar.barWidth, 0);
}

}  // namespace
}  // namespace pemma
