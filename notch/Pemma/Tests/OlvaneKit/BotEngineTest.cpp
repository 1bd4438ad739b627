// The mascot engine on a fixed clock: the state table and curves, tweens
// with their locks, state changes, badges, particles, emotes, gestures, the
// frame step and the mood. Delayed steps run through a real main queue
// whose clock the test moves.

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mascot/BotEngine.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace pemma {
namespace {

using Kind = BadgeType::Kind;
using PT = Particle::ParticleType;

// Holds the hand-moved clock, the queue that reads it, the recorders for sounds and notices, and
// the engine under test. Member order matters: make hands the engine a pointer to the queue and
// callbacks into the recorders, so those must be built before the engine and destroyed after it.
struct Rig : ::testing::Test {
  double clock = 1000;
  // The queue asks for the time through the lambda, so changing clock is enough to make steps due
  // at the next runReady.
  MainQueue queue{[this] { return clock; }};
  std::vector<std::string> sounds;
  std::vector<std::string> notices;
  std::unique_ptr<BotEngine> engine = make(1);

  // Tests that need a fresh engine call this again. The new engine shares the clock, queue and
  // recorders with the one it replaces.
  std::unique_ptr<BotEngine> make(std::uint64_t seed) {
    return std::make_unique<BotEngine>(BotEngineServices{
        &queue, [this](std::string_view s) { sounds.emplace_back(s); },
        [this](std::string_view n) { notices.emplace_back(n); }, seed});
  }
  BotEngine& e() { return *engine; }
  /// One drawn frame: time moves by `dt`, due steps run, the engine steps.
  void frame(double clockStep = 0.05) {
    // The order is time, then queue, then engine, so a delayed step that comes due can start a
    // tween or swap a badge before the same frame's update. The engine step stays 0.05 even when
    // the clock moves by another amount.
    clock += clockStep;
    queue.runReady();
    if (engine) engine->update(0.05);
  }
  void frames(int n) {
    // Twenty default frames make one second.
    for (int i = 0; i < n; ++i) frame();
  }
  /// Runs frames until `done` holds or `limit` frames passed; true when it held.
  template <typename F>
  bool frameUntil(F done, int limit = 400) {
    // The condition is tested before each frame, so nothing runs when it already holds. The
    // default limit of 400 frames covers 20 seconds.
    for (int i = 0; i < limit; ++i) {
      if (done()) return true;
      frame();
    }
    return done();
  }
  /// Moves time without frames (only delayed steps run).
  void wait(double seconds) {
    // The engine isn't updated here, so tweens, particles and expiring eye overrides stand still
    // while queued steps run.
    clock += seconds;
    queue.runReady();
  }
  int count(PT type) const {
    // Particles waiting with a negative age are counted too, so a staggered burst shows its full
    // number at once.
    return static_cast<int>(std::count_if(engine->particles.begin(), engine->particles.end(),
                                          [type](const Particle& p) { return p.type == type; }));
  }
  int soundCount(std::string_view name) const { return static_cast<int>(std::count(sounds.begin(), sounds.end(), name)); }
};

// ---- shared types -------------------------------------------------------

TEST(BotStates, EveryStateHasItsLook) {
  // One row holds the whole expected look of a state, so a changed table entry fails under that
  // state's name.
  struct Row {
    BotState state;
    EyeShape eye;
    std::optional<Kind> badge;
    double tint;
    bool bounces, scans, breathes, zz, sweat;
    double tilt;
  };
  const Row rows[] = {
      {BotState::idle, EyeShape::pill, {}, 0, false, false, false, false, false, 0},
      {BotState::working, EyeShape::pill, Kind::dots, 0.72, false, false, false, false, false, 0},
      {BotState::thinking, EyeShape::pill, Kind::dots, 0.72, false, false, false, false, false, 0},
      {BotState::searching, EyeShape::pill, Kind::dots, 0.72, false, true, false, false, false, 0},
      {BotState::approval, EyeShape::wide, Kind::bang, 0.78, true, false, false, false, false, 0},
      {BotState::question, EyeShape::pill, Kind::question, 0.75, false, false, false, false, false, 0.17},
      {BotState::error, EyeShape::flat, Kind::dot, 0.78, false, false, false, false, false, 0},
      {BotState::finished, EyeShape::happy, Kind::dot, 0.35, false, false, false, false, false, 0},
      {BotState::ratelimit, EyeShape::tired, Kind::dot, 0.72, false, false, false, false, true, 0},
      {BotState::sleeping, EyeShape::closed, {}, 0.32, false, false, true, true, false, 0},
      {BotState::dizzy, EyeShape::spiral, {}, 0.7, false, false, false, false, false, 0},
  };
  // The rows are written by hand, so this count fails when a state is added without a row.
  EXPECT_EQ(botStatesCount(), 11);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(botStateName(r.state)));
    const BotStateCfg& c = botStateCfg(r.state);
    EXPECT_EQ(c.eye, r.eye);
    // Must stop the test on a mismatch, since the next lines dereference both badges.
    ASSERT_EQ(c.badge.has_value(), r.badge.has_value());
    if (r.badge) {
      EXPECT_EQ(c.badge->kind, *r.badge);
      EXPECT_EQ(c.badge->color, c.color);  // drawn in the state's colour
    }
    EXPECT_DOUBLE_EQ(c.tint, r.tint);
    EXPECT_EQ(c.bounces, r.bounces);
    EXPECT_EQ(c.scans, r.scans);
    EXPECT_EQ(c.breathes, r.breathes);
    EXPECT_EQ(c.zz, r.zz);
    EXPECT_EQ(c.sweat, r.sweat);
    EXPECT_DOUBLE_EQ(c.tilt, r.tilt);
    // Only thinking has a fixed look direction of its own.
    EXPECT_EQ(c.look.has_value(), r.state == BotState::thinking);
  }
  EXPECT_DOUBLE_EQ(botStateCfg(BotState::thinking).look->x, 0.55);
  EXPECT_DOUBLE_EQ(botStateCfg(BotState::thinking).look->y, 0.55);
  EXPECT_EQ(botStateCfg(BotState::working).color, BotColor::rgb(0.231, 0.62, 1));
}

// Names match case-sensitively, and an unknown or empty name gives no shape. The loop takes each
// index of the name table through the enum and back, so enum order and table order must agree.
TEST(BotStates, EyeShapesAreReadByTheirExactNames) {
  EXPECT_EQ(eyeShapeNamed("cup"), EyeShape::cup);
  EXPECT_EQ(eyeShapeNamed("spiral"), EyeShape::spiral);
  EXPECT_EQ(eyeShapeNamed("Cup"), std::nullopt);
  EXPECT_EQ(eyeShapeNamed(""), std::nullopt);
  for (std::size_t i = 0; i < EYE_SHAPE_NAMES.size(); ++i)
    EXPECT_EQ(eyeShapeNamed(rawValue(static_cast<EyeShape>(i))), static_cast<EyeShape>(i));
}

TEST(BotStates, BadgesCompareByKindAndKeyByColour) {
  // Equality ignores colour, so a recoloured badge of the same kind compares equal; the string key
  // is what tells the two apart.
  EXPECT_EQ((BadgeType{Kind::dots, BotColor::rgb(1, 0, 0)}), (BadgeType{Kind::dots, BotColor::rgb(0, 0, 1)}));
  EXPECT_NE((BadgeType{Kind::dot, BotColor::rgb(1, 0, 0)}), (BadgeType{Kind::dots, BotColor::rgb(1, 0, 0)}));
  struct Case {
    std::optional<BadgeType> badge;
    const char* key;
  };
  // Each colour part is multiplied by 255 and truncated, not rounded: 0.5 gives 127 and 0.999
  // gives 254. A grey has no such parts and is written as a question mark.
  const Case cases[] = {
      {std::nullopt, "none"},
      {BadgeType{Kind::question, BotColor::rgb(0, 0, 1)}, "q-0.0.255"},
      {BadgeType{Kind::bang, BotColor::rgb(1, 0.5, 0)}, "bang-255.127.0"},
      {BadgeType{Kind::bang, BotColor::grey(0.5)}, "bang-?"},
      {BadgeType{Kind::dots, BotColor::rgb(0.231, 0.62, 1)}, "dots-58.158.255"},
      {BadgeType{Kind::dot, BotColor::rgb(0.999, 0.001, 0.5)}, "dot-254.0.127"},
      {BadgeType{Kind::arrow, BotColor::rgb(0.231, 0.51, 0.965)}, "arrow-58.130.246"},
  };
  for (const Case& c : cases) EXPECT_EQ(badgeString(c.badge), c.key);
}

TEST(BotStates, EasingCurves) {
  struct Case {
    Ease f;
    double x, y;
  };
  // The middle points pin the formulas: 1 - 0.5³ is 0.875, and 4 · 0.25³ is 0.0625 with its mirror
  // 0.9375 at 0.75.
  const Case cases[] = {
      {linear, 0.3, 0.3},          {easeOutCubic, 0, 0},     {easeOutCubic, 0.5, 0.875}, {easeOutCubic, 1, 1},
      {easeInOutCubic, 0, 0},      {easeInOutCubic, 0.25, 0.0625}, {easeInOutCubic, 0.5, 0.5},
      {easeInOutCubic, 0.75, 0.9375}, {easeInOutCubic, 1, 1}, {easeOutBack, 0, 0}, {easeOutBack, 1, 1},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.f(c.x), c.y, 1e-12) << c.x;
  // The curve 1 + 2.7(x-1)³ + 1.7(x-1)² crosses 1 where 2.7(x-1) equals -1.7, at about 0.37.
  // Before that it stays at or below 1, and after it overshoots until it comes back to 1 at the
  // end.
  const double edge = 1 - 1.7 / 2.7;
  EXPECT_LE(easeOutBack(edge - 0.01), 1.0);
  for (double x = edge + 0.005; x < 0.999; x += 0.01) EXPECT_GT(easeOutBack(x), 1.0) << x;
  EXPECT_EQ(blinkKeys().size(), 2u);
  // A blink shuts the eye to 0.06 of its height, not to zero, in 70 ms and then takes 130 ms for
  // the second key.
  EXPECT_DOUBLE_EQ(blinkKeys()[0].target, 0.06);
  EXPECT_DOUBLE_EQ(blinkKeys()[0].duration, 70);
  EXPECT_DOUBLE_EQ(blinkKeys()[1].duration, 130);
}

// ---- tweens and locks ---------------------------------------------------

TEST_F(Rig, NamedPropertiesReadAndWriteOnlyTheirFields) {
  // Only listed names can be animated. Any other name reads as 0 and ignores writes, even when a
  // field of that name exists, as rollTurns and tgYaw show; case matters as well.
  e().setProperty("badgeS", 0.4);
  EXPECT_DOUBLE_EQ(e().badgeS, 0.4);
  EXPECT_DOUBLE_EQ(e().getProperty("badgeS"), 0.4);
  e().rollTurns = 3;
  EXPECT_DOUBLE_EQ(e().getProperty("rollTurns"), 0);
  EXPECT_DOUBLE_EQ(e().getProperty("Yaw"), 0);
  e().setProperty("rollTurns", 9);
  e().setProperty("tgYaw", 9);
  EXPECT_DOUBLE_EQ(e().rollTurns, 3);
  EXPECT_DOUBLE_EQ(e().tgYaw, 0);
}

TEST_F(Rig, TweensPlayTheirKeysAndUnlockWhenDone) {
  e().blush = 0.2;
  int done = 0;
  // Each key is a target, a duration in milliseconds and a curve. The start value is whatever the
  // field holds now, so the first key runs from 0.2 to 1.0 and is at 0.6 halfway.
  e().animate("blush", {{1.0, 100, linear}, {0.5, 100, linear}}, [&] { ++done; });
  EXPECT_TRUE(e().isLocked("blush"));
  frame();  // 50 ms into the first key
  EXPECT_NEAR(e().blush, 0.6, 1e-9);
  frame();  // the first key ends; the second starts at this step
  EXPECT_NEAR(e().blush, 1.0, 1e-9);
  EXPECT_EQ(e().tweens.at("blush").keyIndex, 1);
  frame();
  // The second key starts from the first one's target: halfway from 1.0 to 0.5.
  EXPECT_NEAR(e().blush, 0.75, 1e-9);
  frame();
  EXPECT_NEAR(e().blush, 0.5, 1e-9);
  // At the last key the completion runs once, and both the lock and the tween entry go.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(e().isLocked("blush"));
  EXPECT_TRUE(e().tweens.empty() || !e().tweens.count("blush"));
}

TEST_F(Rig, AReplacedTweenNeverCompletesAndALockedYawFollowsOnlyItsTween) {
  int first = 0;
  e().animate("yaw", {{0.5, 200, linear}}, [&] { ++first; });
  frame();
  e().lookX = -1;  // the gaze pulls the other way, but the tween owns yaw
  // Replacing a tween drops its completion along with it, so first stays 0 to the end.
  e().animate("yaw", {{1.0, 100, linear}});
  frame();
  // After 50 of 100 ms the yaw is halfway from where the replacement began. The start is read from
  // the tween because it depends on how far the first one got.
  EXPECT_NEAR(e().yaw, e().tweens.at("yaw").from + (1.0 - e().tweens.at("yaw").from) * 0.5, 1e-9);
  frames(3);
  EXPECT_FALSE(e().isLocked("yaw"));
  // The tween ends at the first of the three steps, which then eases it.
  EXPECT_NEAR(e().yaw, -0.62 + 1.62 * std::pow(0.0025, 0.15), 1e-6);
  EXPECT_EQ(first, 0);
}

TEST_F(Rig, ACompletionStartsItsTweenForTheNextStep) {
  // The finished roll ends in a squash; the squash's keys start with the
  // completion and play from the next step on.
  e().setState(BotState::finished);
  ASSERT_TRUE(frameUntil([&] { return !e().isLocked("roll"); }, 40));
  // A full turn looks like no turn, so roll is put back to 0 when the tween ends.
  EXPECT_DOUBLE_EQ(e().roll, 0);
  EXPECT_TRUE(e().isLocked("sy"));
  EXPECT_NEAR(e().sy, 1.0, 0.05);
  frame();
  EXPECT_LT(e().sy, 0.9);  // squashing
}

// ---- state changes ------------------------------------------------------

TEST_F(Rig, TheSameStateChangesNothingUnlessForced) {
  e().setState(BotState::working);
  frames(10);
  // The blink from the first change is removed by hand, so a lock on open seen later can only come
  // from the calls below.
  e().tweens.clear();
  e().locks.clear();
  const int token = e().badgeToken;
  e().setState(BotState::working);
  EXPECT_FALSE(e().isLocked("open"));
  EXPECT_EQ(e().badgeToken, token);
  // A wrong tint is planted to show that a forced change applies the state's value again.
  e().tint = 0;
  e().setState(BotState::working, true);
  EXPECT_TRUE(e().isLocked("open"));  // blinks again
  EXPECT_DOUBLE_EQ(e().tint, 0.72);
  EXPECT_EQ(e().badgeToken, token);  // the same badge is not swapped again
}

// Forcing idle while already idle is the one forced change here without a blink; going from idle
// to sleeping locks open as usual.
TEST_F(Rig, IdleToIdleNeverBlinks) {
  e().setState(BotState::idle, true);
  EXPECT_FALSE(e().isLocked("open"));
  e().setState(BotState::sleeping);
  EXPECT_TRUE(e().isLocked("open"));
}

TEST_F(Rig, ALockedTintKeepsItsValueWhileTheColourTargetMoves) {
  // While a property is locked, setState must not write it, or the running tween and the state
  // would fight over it. The colour target isn't locked and still moves to the error colour.
  e().animate("tint", {{0.1, 1000, linear}});
  e().tint = 0.05;
  e().setState(BotState::error);
  EXPECT_DOUBLE_EQ(e().tint, 0.05);
  EXPECT_EQ(e().colT, (RGB{0.957, 0.314, 0.369}));
  e().animate("tilt", {{0.3, 1000, linear}});
  e().setState(BotState::question);
  EXPECT_DOUBLE_EQ(e().tgTilt, 0);  // not the question's 0.17 while tilt is held
}

TEST_F(Rig, StateMotions) {
  e().setState(BotState::approval);
  // The hop has an upward key first; negative y is up.
  EXPECT_EQ(e().tweens.at("oy").keys.size(), 2u);
  EXPECT_DOUBLE_EQ(e().tweens.at("oy").keys[0].target, -0.2);
  frames(2);
  const double mid = e().oy;
  EXPECT_LT(mid, -0.05);
  e().setState(BotState::approval, true);  // restarts the hop from where oy is
  // A forced repeat starts from the current height, so the body doesn't jump back to the ground
  // before hopping again.
  EXPECT_DOUBLE_EQ(e().tweens.at("oy").from, mid);
  EXPECT_EQ(e().tweens.at("oy").keyIndex, 0);

  e().setState(BotState::error);
  EXPECT_EQ(e().tweens.at("ox").keys.size(), 4u);
  e().setState(BotState::dizzy);
  // Dizzy makes two turns, 4π in 1300 ms, where finished makes one turn in 950 ms.
  EXPECT_DOUBLE_EQ(e().rollTurns, 2);
  EXPECT_DOUBLE_EQ(e().tweens.at("roll").keys[0].target, 4 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(e().tweens.at("roll").keys[0].duration, 1300);
  e().setState(BotState::ratelimit);
  // The first sweat drop comes with the state change itself, before any frame.
  EXPECT_EQ(count(PT::sweat), 1);
}

TEST_F(Rig, FinishedRollsOnceAndSparksHalfASecondLaterWhateverFollows) {
  e().setState(BotState::finished);
  EXPECT_DOUBLE_EQ(e().tweens.at("roll").keys[0].target, 2 * std::numbers::pi);
  EXPECT_DOUBLE_EQ(e().tweens.at("roll").keys[0].duration, 950);
  frame();
  // Leaving the state must cancel neither the roll nor the queued sparks.
  e().setState(BotState::working);
  frames(8);
  // Nine frames have passed, 0.45 s. Two more make 0.55 s and bring the sparks, which are due at
  // half a second.
  EXPECT_EQ(count(PT::spark), 0);
  frames(2);
  EXPECT_EQ(count(PT::spark), 5);
  frames(7);
  // After 18 frames, or 900 ms, the 950 ms roll is still running and ends within the next few
  // frames.
  EXPECT_TRUE(e().isLocked("roll"));
  ASSERT_TRUE(frameUntil([&] { return !e().isLocked("roll"); }, 4));
  EXPECT_DOUBLE_EQ(e().roll, 0);
  EXPECT_TRUE(e().isLocked("sx"));  // the squash
}

TEST_F(Rig, TheUpdateHintShowsTheBlueArrowInIdleAndSleeping) {
  e().setUpdateHint(true);
  // Four frames are 0.2 s, enough for the badge's 0.1 s swap delay.
  frames(4);
  ASSERT_TRUE(e().badge);
  EXPECT_EQ(e().badge->kind, Kind::arrow);
  EXPECT_EQ(e().badgeKey, "arrow-58.130.246");
  e().setState(BotState::working);
  frames(4);
  // A state with its own badge wins over the hint, and the arrow returns once sleeping leaves the
  // place free.
  EXPECT_EQ(e().badge->kind, Kind::dots);
  e().setState(BotState::sleeping);
  frames(4);
  EXPECT_EQ(e().badge->kind, Kind::arrow);
  e().setUpdateHint(false);
  frames(4);
  EXPECT_FALSE(e().badge);  // sleeping has none
  const int token = e().badgeToken;
  e().setUpdateHint(false);
  // Setting the same hint again starts no swap, so the token stays.
  EXPECT_EQ(e().badgeToken, token);
}

// ---- squash, badge swap, bursts ------------------------------------------

TEST_F(Rig, OnlyTheLatestBadgeLands) {
  e().setBadge(BadgeType{Kind::bang, BotColor::rgb(1, 0, 0)});
  wait(0.05);
  e().setBadge(BadgeType{Kind::question, BotColor::rgb(0, 0, 1)});
  EXPECT_EQ(e().badgeKey, "q-0.0.255");
  EXPECT_FALSE(e().badge);
  wait(0.06);  // the first badge's step is due now and is void
  EXPECT_FALSE(e().badge);
  // The second badge was set at 0.05 s, so it lands at about 0.15 s; the clock now stands at 0.16
  // s past the start.
  wait(0.05);
  ASSERT_TRUE(e().badge);
  EXPECT_EQ(e().badge->kind, Kind::question);
  EXPECT_DOUBLE_EQ(e().tweens.at("badgeS").keys[0].target, 1.0);
  const int token = e().badgeToken;
  e().setBadge(BadgeType{Kind::question, BotColor::rgb(0, 0, 1)});
  // Asking for the badge already keyed starts no new swap and doesn't restart its animation.
  EXPECT_EQ(e().badgeToken, token);
  e().setBadge(std::nullopt);
  wait(0.11);
  // Removing a badge goes through the same delay, then shrinks its scale to 0.
  EXPECT_FALSE(e().badge);
  EXPECT_DOUBLE_EQ(e().tweens.at("badgeS").keys[0].target, 0);
}

TEST_F(Rig, BurstsStaggerAndSleepLettersDriftRight) {
  // Two letters, forty stars and no hearts give 42 particles; a count of 0 adds nothing.
  e().emit(PT::z, 2);
  e().emit(PT::star, 40);
  e().emit(PT::heart, 0);
  ASSERT_EQ(e().particles.size(), 42u);
  EXPECT_DOUBLE_EQ(e().particles[0].age, 0);
  // Later members of a burst start with a negative age, 0.14 s apart, so they appear one after
  // another.
  EXPECT_DOUBLE_EQ(e().particles[1].age, -0.14);
  for (int i = 0; i < 2; ++i) {
    const Particle& p = e().particles[static_cast<std::size_t>(i)];
    EXPECT_GE(p.x, 0.1);
    EXPECT_LE(p.x, 1.0);
    // The sideways speed of a letter is above 0 across its whole range, so it can't drift left.
    EXPECT_GE(p.vx, 0.005);
    EXPECT_LE(p.vx, 0.355);
  }
  // Forty stars sample the random ranges for position, speed, life and size.
  for (std::size_t i = 2; i < 42; ++i) {
    const Particle& p = e().particles[i];
    EXPECT_TRUE(p.x >= -0.45 && p.x <= 0.45);
    EXPECT_TRUE(p.y >= -0.9 && p.y <= -0.7);
    EXPECT_TRUE(p.vy >= -0.8 && p.vy <= -0.45);
    EXPECT_TRUE(p.life >= 1.3 && p.life <= 1.8);
    EXPECT_TRUE(p.size >= 0.15 && p.size <= 0.23);
  }
}

TEST_F(Rig, ASquashJoltsTheLooseParts) {
  e().squash();
  EXPECT_DOUBLE_EQ(e().physVy, 0.6);
  // The clock moves straight to the end of the squash's first key. Tweens go by the clock and not
  // by the step passed to update, so 70 ms count here although the step is 50 ms.
  clock += 0.07;
  e().update(0.05);
  EXPECT_NEAR(e().sy, 0.78, 1e-6);
  EXPECT_NEAR(e().sx, 1.16, 1e-6);
}

TEST_F(Rig, StepsOfAGoneEngineDoNothing) {
  e().greet();
  e().triggerEmote(BotEmote::annoyed);
  e().setState(BotState::finished);
  e().setBadge(BadgeType{Kind::dot, BotColor::rgb(1, 1, 1)});
  // The queue outlives the engine in this test, so each pending step must notice that its engine
  // is gone before touching it.
  engine.reset();
  sounds.clear();
  wait(3);  // every queued step comes due with its engine gone
  EXPECT_TRUE(sounds.empty());
  // An empty queue proves that the steps ran and weren't just left waiting.
  EXPECT_FALSE(queue.secondsUntilNextStep());
}

// ---- emotes and outfit -------------------------------------------------

TEST_F(Rig, LoveBlushesFullyForOnePointTwoSecondsWithFourHearts) {
  e().triggerEmote(BotEmote::love, 1.8);
  EXPECT_EQ(e().eyeOverride, EyeShape::heart);
  EXPECT_DOUBLE_EQ(e().eyeOverrideUntil, clock + 1.8);
  EXPECT_EQ(count(PT::heart), 4);
  // The fourth heart waits three gaps of 0.14 s.
  EXPECT_DOUBLE_EQ(e().particles[3].age, -0.42);
  const auto& keys = e().tweens.at("blush").keys;
  ASSERT_EQ(keys.size(), 3u);
  // The blush rises for 300 ms, holds for 1200 ms and then falls.
  EXPECT_NEAR(keys[1].duration, 1200, 1e-9);
  frames(8);  // past the 300 ms rise
  EXPECT_DOUBLE_EQ(e().blush, 1.0);
  // Thirty frames in all reach 1.5 s, the end of the hold, where the blush is still full.
  frames(22);
  EXPECT_DOUBLE_EQ(e().blush, 1.0);
  ASSERT_TRUE(frameUntil([&] { return e().blush < 0.5; }, 20));
}

TEST_F(Rig, AnnoyedShowsTheLineForEightTenthsAndSoundsLater) {
  e().triggerEmote(BotEmote::annoyed, 1.8);
  EXPECT_EQ(e().eyeOverride, EyeShape::line);
  // Annoyed uses its own 0.8 s and not the 1.8 s passed in.
  EXPECT_DOUBLE_EQ(e().eyeOverrideUntil, clock + 0.8);
  EXPECT_EQ(soundCount("annoyed"), 0);
  wait(0.05);
  EXPECT_EQ(soundCount("annoyed"), 0);
  wait(0.02);
  // The sound is a queued step due between 0.05 and 0.07 s after the emote.
  EXPECT_EQ(soundCount("annoyed"), 1);
  frames(16);
  EXPECT_FALSE(e().eyeOverride);
}

TEST_F(Rig, EmotesReturnToTheHeldEye) {
  e().setPermanentEmote(BotEmote::happy);
  EXPECT_EQ(e().eyeOverride, EyeShape::happy);
  // HELD is the end time of an eye that doesn't expire.
  EXPECT_DOUBLE_EQ(e().eyeOverrideUntil, BotEngine::HELD);
  e().triggerEmote(BotEmote::surprised, 1.8);
  EXPECT_EQ(e().eyeOverride, EyeShape::dot);
  // 37 frames are 1.85 s, just past the 1.8 s emote. The held eye then comes back with its held
  // end time.
  frames(37);
  EXPECT_EQ(e().eyeOverride, EyeShape::happy);
  EXPECT_DOUBLE_EQ(e().eyeOverrideUntil, BotEngine::HELD);
  frames(100);
  EXPECT_EQ(e().eyeOverride, EyeShape::happy);
  e().setPermanentEmote(std::nullopt);
  EXPECT_FALSE(e().eyeOverride);
}

// Releasing the held emote clears only its own eye. The star belongs to the running emote, so it
// stays until its time is up and then nothing replaces it.
TEST_F(Rig, ReleasingTheHeldEmoteKeepsARunningEmotesEyes) {
  e().setPermanentEmote(BotEmote::love);
  e().triggerEmote(BotEmote::proud, 1.8);
  e().setPermanentEmote(std::nullopt);
  EXPECT_EQ(e().eyeOverride, EyeShape::star);
  frames(37);
  EXPECT_FALSE(e().eyeOverride);
}

// A wink has no eye shape to hold, so the yawn's eyes and their end time stay as they were.
// Holding it still plans the next mini behaviour.
TEST_F(Rig, HoldingAWinkLeavesTheEyesAlone) {
  e().triggerEmote(BotEmote::yawn, 1.8);
  const double until = e().eyeOverrideUntil;
  e().setPermanentEmote(BotEmote::wink);
  EXPECT_EQ(e().eyeOverride, EyeShape::tired);
  EXPECT_DOUBLE_EQ(e().eyeOverrideUntil, until);
  EXPECT_FALSE(e().permanentEye);
  EXPECT_GE(e().miniNextBehavior, clock + 0.8);
  EXPECT_LE(e().miniNextBehavior, clock + 2.5);
}

TEST_F(Rig, AYawnClosesTheEyesAndLetsOutTwoLetters) {
  e().triggerEmote(BotEmote::yawn, 1.8);
  EXPECT_EQ(e().eyeOverride, EyeShape::tired);
  // The yawn has two stages: after 0.65 s the eyes are still tired, and by 0.75 s they are closed
  // and both letters are out.
  frames(13);
  EXPECT_EQ(count(PT::z), 0);
  EXPECT_EQ(e().eyeOverride, EyeShape::tired);
  frames(2);
  EXPECT_EQ(e().eyeOverride, EyeShape::closed);
  EXPECT_EQ(count(PT::z), 2);
}

TEST_F(Rig, TheOutfitChangesOnceAndSwapsShrinkThenGrow) {
  e().setOutfit(Outfit::beanie, false);
  EXPECT_EQ(e().outfit, Outfit::beanie);
  // Without animation the new outfit is in place and fully shown at once.
  EXPECT_DOUBLE_EQ(e().outfitPresence, 1);
  e().setOutfit(Outfit::crown, true);
  // The serial tells one tween from another, so an unchanged serial proves that the second request
  // didn't restart the shrink.
  const std::uint64_t serial = e().tweens.at("outfitPresence").serial;
  e().setOutfit(Outfit::crown, true);  // asked again: the same animation goes on
  EXPECT_EQ(e().tweens.at("outfitPresence").serial, serial);
  EXPECT_DOUBLE_EQ(e().tweens.at("outfitPresence").keys[0].duration, 180);
  frames(3);
  // At 150 ms the 180 ms shrink is still running, so the old outfit stays on until it has shrunk
  // away.
  EXPECT_EQ(e().outfit, Outfit::beanie);
  frame();  // 200 ms: the shrink has ended and the new outfit grows
  EXPECT_EQ(e().outfit, Outfit::crown);
  EXPECT_DOUBLE_EQ(e().tweens.at("outfitPresence").keys[0].duration, 350);
  EXPECT_FALSE(e().isLocked("sx"));
  ASSERT_TRUE(frameUntil([&] { return !e().isLocked("outfitPresence"); }, 20));
  EXPECT_DOUBLE_EQ(e().outfitPresence, 1);
  EXPECT_TRUE(e().isLocked("sx"));  // ends in a squash
  e().setOutfit(Outfit::none, true);
  // Taking an outfit off only needs the shrink; none becomes current when that ends, with presence
  // left at 0.
  ASSERT_TRUE(frameUntil([&] { return e().outfit == Outfit::none; }, 10));
  EXPECT_DOUBLE_EQ(e().outfitPresence, 0);
  e().setOutfit(Outfit::santaHat, true);
  // With nothing on there is nothing to shrink, so the new outfit is set at once and grows from 0.
  EXPECT_EQ(e().outfit, Outfit::santaHat);
  EXPECT_DOUBLE_EQ(e().outfitPresence, 0);
}

// ---- gestures ------------------------------------------------------------

TEST_F(Rig, ThreeQuickSlapsMakeItDizzyOnce) {
  // The slaps fall at 0, 0.5 and 1.0 s, close enough together for the third to raise the notice.
  e().slap();
  wait(0.5);
  e().slap();
  EXPECT_EQ(e().eyeOverride, EyeShape::line);
  // Cleared by hand so that the later check can tell whether the third slap sets the line eye; it
  // must not.
  e().eyeOverride.reset();
  wait(0.5);
  e().slap();
  EXPECT_EQ(notices, (std::vector<std::string>{"lumkin.botDizzy"}));
  EXPECT_FALSE(e().eyeOverride);
  // The recorded times are emptied with the notice, or the very next slap would raise it again.
  EXPECT_TRUE(e().slapTimes.empty());
  EXPECT_EQ(soundCount("slap"), 3);
  // These are the delayed sounds of the first two slaps; both came due during the waits.
  EXPECT_EQ(soundCount("annoyed"), 2);
  e().slap();
  wait(0.5);
  e().slap();
  EXPECT_EQ(notices.size(), 1u);  // counting starts again
}

// At 1.8 s apart, three slaps span 3.6 s and don't add up, however many follow.
TEST_F(Rig, SlapsFarApartNeverDizzy) {
  for (int i = 0; i < 6; ++i) {
    e().slap();
    wait(1.8);
  }
  EXPECT_TRUE(notices.empty());
}

TEST_F(Rig, ADizzyMascotIgnoresSlapsButStopsItsGreeting) {
  e().setState(BotState::dizzy);
  // Two seconds let the 1.3 s dizzy roll finish before the greeting starts.
  frames(40);
  e().greet();
  // Passes the greeting's 0.25 s step, so its wave is already under way.
  wait(0.3);
  e().update(0.05);
  sounds.clear();
  const int token = e().greetToken;
  const double vy = e().physVy;
  e().slap();
  EXPECT_TRUE(sounds.empty());
  EXPECT_DOUBLE_EQ(e().physVy, vy);
  // The slap has no sound and no kick in this state, but it still moves the greeting token, which
  // voids the greeting's remaining steps.
  EXPECT_EQ(e().greetToken, token + 1);
}

TEST_F(Rig, ASecondGreetingVoidsTheFirstsSteps) {
  e().greet();
  wait(0.2);
  // Made at 0.2 s, this greeting has its own step due at 0.45 s. The clock reads 0.26 s at the
  // first sound check and 0.46 s at the second.
  e().greet();
  wait(0.06);  // the first greeting's 0.25 s step is void
  EXPECT_EQ(soundCount("greet"), 0);
  wait(0.2);
  EXPECT_EQ(soundCount("greet"), 1);
  EXPECT_TRUE(e().isLocked("hands"));
  wait(1.3);
  // No frame runs in this test, so a queued step must be what ends the wave and sends the hands
  // back to 0.
  EXPECT_DOUBLE_EQ(e().waveUntil, 0);
  EXPECT_DOUBLE_EQ(e().tweens.at("hands").keys[0].target, 0);
}

TEST_F(Rig, InterruptingAQuietGreetingChangesNothing) {
  const int token = e().greetToken;
  e().interruptGreet();
  // With nothing to interrupt, the token must stay, or steps would be voided for no reason.
  EXPECT_EQ(e().greetToken, token);
  EXPECT_FALSE(e().isLocked("hands"));
  e().greet();
  e().interruptGreet();  // the wave is still to come: that counts as showing
  // One count is for the greeting and one for the interruption.
  EXPECT_EQ(e().greetToken, token + 2);
  EXPECT_DOUBLE_EQ(e().waveUntil, 0);
  wait(0.3);
  EXPECT_EQ(soundCount("greet"), 0);
}

TEST_F(Rig, AGulpOpensTheSlotThenChews) {
  // Holds open with a tween of the test's own, so the gulp must leave it alone.
  e().animate("open", {{0.5, 500, linear}});
  e().gulp();
  EXPECT_DOUBLE_EQ(e().tweens.at("open").keys[0].target, 0.5);  // its own blink skipped
  EXPECT_DOUBLE_EQ(e().slotHTarget, 0.42);
  frames(9);
  EXPECT_GT(e().slotH, 0.2);
  frame();
  // Ten frames are 0.5 s: the slot's target falls to 0 and chewing starts, and is over within 17
  // more frames.
  EXPECT_DOUBLE_EQ(e().slotHTarget, 0);
  EXPECT_TRUE(e().isChewing);
  frames(17);
  EXPECT_FALSE(e().isChewing);
}

TEST_F(Rig, MiniBehavioursFollowTheHeldEmote) {
  e().isMini = true;
  // Set directly, because setPermanentEmote would also change the eyes and plan the next
  // behaviour.
  e().permanentEmote = BotEmote::happy;
  e().animate("oy", {{0.1, 1000, linear}});
  e().doMiniBehaviorLoop();
  // When the axis it needs is busy, the behaviour is put off for 0.4 s and the running tween is
  // left as it is.
  EXPECT_DOUBLE_EQ(e().miniNextBehavior, clock + 0.4);
  EXPECT_DOUBLE_EQ(e().tweens.at("oy").keys[0].target, 0.1);
  e().tweens.clear();
  e().locks.clear();
  e().doMiniBehaviorLoop();
  EXPECT_EQ(e().tweens.at("sy").keys.size(), 4u);
  EXPECT_GE(e().miniNextBehavior, clock + 2.2);
  EXPECT_LE(e().miniNextBehavior, clock + 3.4);

  e().permanentEmote = BotEmote::annoyed;
  e().animate("yaw", {{0.1, 1000, linear}});
  e().doMiniBehaviorLoop();
  // Annoyed needs yaw and retries after 0.5 s in the same way.
  EXPECT_DOUBLE_EQ(e().miniNextBehavior, clock + 0.5);
  e().permanentEmote = BotEmote::love;
  e().doMiniBehaviorLoop();
  EXPECT_EQ(count(PT::heart), 2);
  e().permanentEmote = std::nullopt;
  e().doMiniBehaviorLoop();
  // With no held emote the next try comes in 3 to 5 s.
  EXPECT_GE(e().miniNextBehavior, clock + 3.0);
  EXPECT_LE(e().miniNextBehavior, clock + 5.0);
}

TEST_F(Rig, ListeningHoldsWideEyesAndRestoresTheEmoteBefore) {
  e().setPermanentEmote(BotEmote::love);
  e().enterListening();
  EXPECT_EQ(e().eyeOverride, EyeShape::wide);
  EXPECT_EQ(soundCount("question"), 1);
  EXPECT_GE(e().nextBlink, clock + 2.5);
  e().exitListening(true);
  // Entering listening remembers the held emote and leaving restores it. A successful exit first
  // shows happy eyes for a second, then the held heart eyes return.
  EXPECT_EQ(e().permanentEmote, BotEmote::love);
  EXPECT_EQ(e().eyeOverride, EyeShape::happy);
  EXPECT_DOUBLE_EQ(e().eyeOverrideUntil, clock + 1);
  EXPECT_TRUE(e().isLocked("blush"));
  frames(21);
  EXPECT_EQ(e().eyeOverride, EyeShape::heart);  // back to the held love

  e().enterListening();
  e().exitListening(false);
  // A plain exit only dips the body and brings no blush.
  EXPECT_DOUBLE_EQ(e().tweens.at("sy").keys[0].target, 0.93);
  EXPECT_FALSE(e().isLocked("blush"));
}

TEST_F(Rig, TheCompactVoiceModeEntersOnceAndItsSubStatesSetTheEyes) {
  // Leaving a mode that was never entered must do nothing, so no tween starts.
  e().exitVoiceCompact();
  EXPECT_TRUE(e().tweens.empty());
  e().setPermanentEmote(BotEmote::proud);
  e().enterVoiceCompact();
  e().setPermanentEmote(BotEmote::happy);
  // Entering twice must not overwrite the remembered emote, or the exit would restore happy and
  // not proud.
  e().enterVoiceCompact();  // keeps the first remembered emote
  EXPECT_EQ(e().voicePrevPermanentEmote, BotEmote::proud);
  struct Case {
    BotVoiceSubState sub;
    double es;
  };
  for (Case c : {Case{BotVoiceSubState::speaking, 0.72}, Case{BotVoiceSubState::thinking, 0.86},
                 Case{BotVoiceSubState::listening, 1.06}}) {
    e().voiceSubState = c.sub;
    frame();
    // The frame step compares the sub-state with the previous one, so a change written straight to
    // the field takes effect at the next frame.
    EXPECT_EQ(e().prevVoiceSubState, c.sub);
    EXPECT_DOUBLE_EQ(e().tweens.at("es").keys[0].target, c.es);
  }
  e().exitVoiceCompact();
  EXPECT_EQ(e().permanentEmote, BotEmote::proud);
  EXPECT_EQ(e().voiceSubState, BotVoiceSubState::none);
}

// ---- frame step -----------------------------------------------------------

TEST_F(Rig, ASleepingMascotLooksDownBreathesAndNeverBlinks) {
  e().setState(BotState::sleeping);
  // Lets the blink of the state change finish, so the count below sees only new ones.
  frames(10);
  // The gaze is pushed to a corner to show that sleeping overrides it with a fixed pitch and no
  // yaw.
  e().lookX = 1;
  e().lookY = 1;
  int blinks = 0, letters = 0;
  double lowest = 1, highest = 1;
  for (int i = 0; i < 200; ++i) {
    const std::size_t before = e().particles.size();
    frame();
    letters += e().particles.size() > before;
    if (e().isLocked("open")) ++blinks;
    lowest = std::min(lowest, e().tgSy);
    highest = std::max(highest, e().tgSy);
    EXPECT_DOUBLE_EQ(e().tgPitch, -0.14);
    EXPECT_DOUBLE_EQ(e().tgYaw, 0);
  }
  EXPECT_EQ(blinks, 0);
  // Breathing moves the height target by 0.035 to either side of 1.
  EXPECT_NEAR(highest, 1.035, 0.002);
  EXPECT_NEAR(lowest, 0.965, 0.002);
  // Ten seconds hold 7.7 gaps of 1.3 s, hence seven or eight letters.
  EXPECT_GE(letters, 7);  // one letter each 1.3 s, at the first frame after
  EXPECT_LE(letters, 8);
  EXPECT_EQ(count(PT::z), static_cast<int>(e().particles.size()));
}

TEST_F(Rig, GazeTargetsByState) {
  e().lookX = 1;
  e().lookY = 0;
  e().setState(BotState::thinking);
  frame();
  EXPECT_NEAR(e().tgYaw, 0.5195, 1e-12);
  EXPECT_NEAR(e().tgPitch, 0.275, 1e-12);
  e().setState(BotState::searching);
  double most = 0;
  // The sweep takes 2π / 2.6, about 2.4 s, so 60 frames cover more than one full period and must
  // come near its peak of 0.6.
  for (int i = 0; i < 60; ++i) {
    frame();
    EXPECT_DOUBLE_EQ(e().tgPitch, -0.06);
    EXPECT_NEAR(e().tgYaw, 0.6 * std::sin(2.6 * (clock - e().t0)), 1e-12);
    most = std::max(most, std::abs(e().tgYaw));
  }
  EXPECT_GT(most, 0.55);
  e().setState(BotState::idle);
  frame();
  // In idle the yaw target follows the gaze alone: 0.62 times lookX.
  EXPECT_DOUBLE_EQ(e().tgYaw, 0.62);
}

TEST_F(Rig, AMiniGlancesAgainWithinHalfASecondToTwo) {
  e().isMini = true;
  std::vector<double> picks;
  // Lies far outside any glance, so the first target counts as a pick.
  BotStateCfg::Point last{99, 99};
  for (int i = 0; i < 2000; ++i) {
    frame();
    if (e().miniLookTarget.x != last.x || e().miniLookTarget.y != last.y) {
      picks.push_back(clock);
      last = e().miniLookTarget;
    }
  }
  // The run lasts 100 s, and with gaps of at most 2.05 s it must hold at least 48 picks.
  ASSERT_GT(picks.size(), 40u);
  for (std::size_t i = 1; i < picks.size(); ++i) {
    EXPECT_GE(picks[i] - picks[i - 1], 0.5 - 1e-9);
    EXPECT_LE(picks[i] - picks[i - 1], 2.05 + 1e-9);  // picked at the first frame after
  }
}

TEST_F(Rig, AParticleGoesInTheStepItsAgeReachesItsLife) {
  e().particles.push_back(Particle{PT::star, 0, 0, 0, 0, 0, 1.0, 0, 0.2});
  // Nineteen steps of 0.05 s give an age of 0.95, short of the life of 1.0; the twentieth reaches
  // it.
  frames(19);
  EXPECT_EQ(count(PT::star), 1);
  frame();
  EXPECT_EQ(count(PT::star), 0);
}

// The slot is driven by a spring, so it passes its target before settling. On the way back to 0
// the same overshoot would give a negative height, which must be held at 0.
TEST_F(Rig, TheSlotSpringOvershootsOnceAndNeverGoesNegative) {
  e().slotHTarget = 0.2;
  double peak = 0;
  for (int i = 0; i < 80; ++i) {
    frame();
    peak = std::max(peak, e().slotH);
  }
  EXPECT_GT(peak, 0.2);
  EXPECT_LT(peak, 0.3);
  EXPECT_NEAR(e().slotH, 0.2, 0.002);
  e().slotHTarget = 0;
  for (int i = 0; i < 80; ++i) {
    frame();
    EXPECT_GE(e().slotH, 0);
  }
}

// From 0 to 1 takes 0.3 s and back takes 0.5 s. The level stays at exactly 1 or 0 when more steps
// follow.
TEST_F(Rig, TheDanceRampsUpInSixStepsAndDownInTen) {
  e().isDancing = true;
  frames(5);
  EXPECT_LT(e().dancingLevel, 1);
  frame();
  EXPECT_NEAR(e().dancingLevel, 1, 1e-9);
  frames(3);
  EXPECT_DOUBLE_EQ(e().dancingLevel, 1);
  e().isDancing = false;
  frames(9);
  EXPECT_GT(e().dancingLevel, 0);
  frame();
  EXPECT_NEAR(e().dancingLevel, 0, 1e-9);
  frame();
  EXPECT_DOUBLE_EQ(e().dancingLevel, 0);
}

TEST_F(Rig, BlinkIntervalsAndDoubleBlinks) {
  e().tweens.clear();
  std::vector<double> starts;
  int doubles = 0;
  double lastNext = e().nextBlink;
  // Drawn at 60 frames a second: each frame still steps 0.05.
  for (int i = 0; i < 60 * 2000; ++i) {
    frame(1.0 / 60);
    if (e().nextBlink != lastNext) {
      // Measured in the very frame that plans the blink, so the bounds need no allowance for frame
      // length.
      const double gap = e().nextBlink - clock;
      EXPECT_GE(gap, 2.2);
      EXPECT_LE(gap, 5.4);
      starts.push_back(clock);
      lastNext = e().nextBlink;
    }
    // A second blink starts 0.23 s after the first, between two planned ones.
    if (e().isLocked("open") && e().tweens.at("open").startTime == clock * 1000 && !starts.empty() &&
        clock - starts.back() > 0.23 - 1e-9 && clock - starts.back() < 0.23 + 1.0 / 60)
      ++doubles;
  }
  ASSERT_GT(starts.size(), 400u);
  const double share = static_cast<double>(doubles) / static_cast<double>(starts.size());
  // Only a part of the blinks are doubled, by random choice, so the share is checked over hundreds
  // of blinks and within a wide band.
  EXPECT_GT(share, 0.15);
  EXPECT_LT(share, 0.3);
  // Listening blinks less often, with 3 to 4.5 s between blinks in place of 2.2 to 5.4 s.
  e().enterListening();
  lastNext = e().nextBlink;
  for (int i = 0; i < 20 * 60; ++i) {
    frame();
    if (e().nextBlink != lastNext) {
      EXPECT_GE(e().nextBlink - clock, 3.0);
      EXPECT_LE(e().nextBlink - clock, 4.5);
      lastNext = e().nextBlink;
    }
  }
}

TEST_F(Rig, TheLoosePartsSwingAfterASlapAndSettle) {
  e().slap();
  frame();
  EXPECT_LT(e().physDy, 0);  // knocked up
  // Ten seconds are enough for the swing to die down on both axes.
  frames(200);
  EXPECT_NEAR(e().physDy, 0, 0.01);
  EXPECT_NEAR(e().physDx, 0, 0.01);
}

// ---- mood ---------------------------------------------------------------

TEST_F(Rig, AMiniHasNoMood) {
  e().isMini = true;
  // The fields are busy, hot, full, tired and asleep. All are at their strongest, yet a mini shows
  // none of it.
  e().moodTarget = {1, 1, 1, 1, true};
  frames(100);
  EXPECT_DOUBLE_EQ(e().moodBusy, 0);
  EXPECT_TRUE(e().moodDrops.empty());
  EXPECT_DOUBLE_EQ(e().moodShiftApplied, 0);
}

TEST_F(Rig, TheShownMoodHalvesItsDistanceInHalfASecond) {
  e().moodTarget = {0.8, 0.6, 0.4, 0.9, false};
  e().setState(BotState::working);
  frames(10);
  // Ten frames are half a second, so 0.8 has come halfway from 0 and stands at 0.4.
  EXPECT_NEAR(e().moodBusy, 0.4, 1e-9);
  EXPECT_NEAR(e().moodHot, 0.3, 1e-9);
  EXPECT_NEAR(e().moodFull, 0.2, 1e-9);
  EXPECT_DOUBLE_EQ(e().moodTired, 0);  // working lets no tiredness through
  e().setState(BotState::idle);
  frames(10);
  // Tiredness was held at 0 until now, so its half second starts with idle: half of 0.9.
  EXPECT_NEAR(e().moodTired, 0.45, 1e-9);
}

TEST_F(Rig, ABusyMoodCalmsDownInApproval) {
  e().moodTarget.busy = 1;
  frames(200);
  EXPECT_GT(e().moodDrops.size(), 0u);
  // However long the stress lasts, the number of live drops stays bounded.
  EXPECT_LE(e().moodDrops.size(), 28u);
  e().setState(BotState::approval);
  // The target is still 1 here; it is the state that pulls the shown level down, and at 0.4 or
  // less no new drop may be thrown.
  ASSERT_TRUE(frameUntil([&] { return e().moodBusy <= 0.4; }));
  const double calm = clock;
  frames(2);
  std::size_t newest = 0;
  // Works as a flag: it turns 1 if any drop was born after the calm moment.
  for (const MoodDrop& d : e().moodDrops) newest = std::max(newest, d.born > calm ? std::size_t{1} : newest);
  EXPECT_EQ(newest, 0u);
  // Tremble and hop offset stop only once the level is nearly gone and the last hop has landed
  // close to the middle. From 0.4 to 0.02 is a little over four halvings, about 2.2 s.
  ASSERT_TRUE(frameUntil([&] { return e().moodBusy <= 0.02 && e().hop.landed && std::abs(e().hop.to) <= 0.005; }));
  frame();
  EXPECT_DOUBLE_EQ(e().moodShiftApplied, 0);
  EXPECT_EQ(e().stressTremble.x, 0);
  EXPECT_TRUE(e().moodDrops.empty() || frameUntil([&] { return e().moodDrops.empty(); }, 40));
}

TEST_F(Rig, StressLevelsDecideHopsGlancesAndDrops) {
  struct Case {
    double busy;
    bool drops;
    bool glances;
    double tremble;
  };
  // The levels lie on either side of the limits: 0.25 only trembles, 0.35 adds glances, and 0.7
  // adds drops as well.
  for (Case c : {Case{0.35, false, true, 0.455}, Case{0.25, false, false, 0.325}, Case{0.7, true, true, 0.91}}) {
    SCOPED_TRACE(c.busy);
    // A fresh engine keeps drops and hops of the previous level out of this one.
    engine = make(3);
    e().moodTarget.busy = c.busy;
    frames(200);
    // The shown level only approaches its target, so it is set by hand to the exact value.
    e().moodBusy = c.busy;  // hold the shown level exactly
    e().moodTarget.busy = c.busy;
    bool glanced = false;
    double maxTremble = 0;
    const BotStateCfg::Point before = e().stressLook;
    for (int i = 0; i < 100; ++i) {
      frame();
      glanced = glanced || e().stressLook.x != before.x;
      // The tremble grows as 1.3 times the level up to a limit of 1: 0.7 gives 0.91.
      const double strength = std::min(1.3 * e().moodBusy, 1.0);
      EXPECT_NEAR(e().stressTremble.x, strength * 0.012 * std::sin(63 * clock), 1e-12);
      EXPECT_NEAR(e().stressTremble.y, strength * 0.01 * std::cos(51 * clock), 1e-12);
      maxTremble = std::max(maxTremble, strength);
    }
    EXPECT_EQ(!e().moodDrops.empty(), c.drops);
    EXPECT_EQ(glanced, c.glances);
    EXPECT_NEAR(maxTremble, std::min(c.tremble, 1.0), 0.005);
    if (c.busy <= 0.3) {
      // At a low level the body hops on the spot: a small height and no sideways goal.
      EXPECT_DOUBLE_EQ(e().hop.height, 0.05);
      EXPECT_DOUBLE_EQ(e().hop.to, 0);
    }
  }
}

TEST_F(Rig, HeatAloneThrowsSlowDrops) {
  e().moodTarget.hot = 0.7;
  e().moodHot = 0.7;
  std::vector<double> born;
  for (int i = 0; i < 20 * 20; ++i) {
    frame();
    for (const MoodDrop& d : e().moodDrops)
      if (born.empty() || d.born > born.back()) born.push_back(d.born);
  }
  ASSERT_GT(born.size(), 10u);
  for (std::size_t i = 1; i < born.size(); ++i) {
    EXPECT_GE(born[i] - born[i - 1], 0.6 - 1e-9);
    EXPECT_LE(born[i] - born[i - 1], 1.15 + 1e-9);
  }
}

TEST_F(Rig, ADropFallsOffBelowTheBody) {
  // The birth time is the current clock, so the path below starts at age 0.
  e().moodDrops.push_back(MoodDrop{0, -0.4, 0.5, -2, clock, 0.2, 1, 0, 1, 0});
  const double thrown = clock;
  ASSERT_TRUE(frameUntil([&] { return e().moodDrops.empty(); }, 40));
  // y(a) = -0.4 - 2a + 3a² passes 1.05 at about 1.1 s.
  EXPECT_NEAR(clock - thrown, 1.12, 0.06);
}

TEST_F(Rig, DozingOnlyInIdleOrFinished) {
  e().moodTarget.asleep = true;
  e().setState(BotState::working);
  frames(40);
  EXPECT_NE(e().eyeOverride, EyeShape::closed);
  e().setState(BotState::idle);
  // Emptied so that the growth check starts from zero.
  e().particles.clear();
  std::vector<double> letters;
  std::size_t seen = 0;
  for (int i = 0; i < 20 * 8; ++i) {
    frame();
    EXPECT_EQ(e().eyeOverride, EyeShape::closed);
    EXPECT_DOUBLE_EQ(e().tgPitch, -0.14);
    if (e().particles.size() > seen) letters.push_back(clock);
    // Updated in each frame, so letters that disappear don't hide a later arrival.
    seen = e().particles.size();
  }
  ASSERT_GE(letters.size(), 4u);
  // The gap is 1.6 s, give or take one frame.
  for (std::size_t i = 1; i < letters.size(); ++i) EXPECT_NEAR(letters[i] - letters[i - 1], 1.6, 0.051);
  EXPECT_FALSE(e().isLocked("sy"));  // no yawns
  e().moodTarget.asleep = false;
  frames(10);
  EXPECT_NE(e().eyeOverride, EyeShape::closed);
}

TEST_F(Rig, TheFirstYawnAndTheFirstNervousBlinkOnlySchedule) {
  e().moodTarget.tired = 1;
  e().moodTired = 1;
  frame();
  EXPECT_EQ(e().eyeOverride, EyeShape::tired);
  // Becoming tired only plans the first yawn, 24 to 36 s ahead, so the mascot doesn't yawn the
  // moment its mood changes.
  EXPECT_GE(e().nextMoodYawn, clock + 24);
  EXPECT_LE(e().nextMoodYawn, clock + 36);
  EXPECT_FALSE(e().isLocked("sy"));
  // Jumps straight to the planned time; the next frame then starts the yawn.
  clock = e().nextMoodYawn;
  frame();
  EXPECT_DOUBLE_EQ(e().tweens.at("sy").keys[0].target, 1.12);  // the yawn

  engine = make(5);
  e().moodBusy = 0.8;
  e().moodTarget.busy = 0.8;
  // Pushes the ordinary blink far away, so a lock on open could only come from the nervous one.
  e().nextBlink = 1e9;
  e().locks.clear();
  e().tweens.clear();
  frame();
  EXPECT_GT(e().nextNervousBlink, clock);
  EXPECT_FALSE(e().isLocked("open"));
}

TEST_F(Rig, ALockedAxisTakesNoHopOffset) {
  e().moodTarget.busy = 1;
  e().moodBusy = 1;
  // Both tweens last 5 s and the loop only 3 s, so the axes stay locked throughout. A mood offset
  // added to them would disturb the tween's value.
  e().animate("ox", {{0.3, 5000, linear}});
  e().animate("oy", {{0, 5000, linear}});
  for (int i = 0; i < 60; ++i) {
    frame();
    EXPECT_DOUBLE_EQ(e().moodShiftApplied, 0);
    EXPECT_DOUBLE_EQ(e().moodLiftApplied, 0);
  }
  e().tweens.clear();
  e().locks.clear();
  bool moved = false;
  for (int i = 0; i < 60; ++i) {
    frame();
    // Once the locks are gone, the same mood must move the body sideways within 3 s.
    moved = moved || e().moodShiftApplied != 0;
  }
  EXPECT_TRUE(moved);
}

TEST_F(Rig, FullnessMakesTheBodyWiderAndFlatter) {
  e().moodTarget.full = 1;
  // Setting the shown level along with the target gives the full effect in one frame, with no
  // half-second approach.
  e().moodFull = 1;
  frame();
  EXPECT_NEAR(e().tgSy, 0.965, 0.002);
  EXPECT_NEAR(e().tgSx, 1.07, 0.004);
}

}  // namespace
}  // namespace pemma
