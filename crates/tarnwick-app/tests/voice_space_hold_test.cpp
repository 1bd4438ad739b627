// Push-to-talk on Space: what reaches the terminal, in which order, and
// when the voice controller is asked to start and stop.

#include <tarnwick_app/voice/space_hold.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

using namespace tarnwick::voice::space_hold;
using namespace std::chrono_literals;
using E = Event;

namespace {

// Events are compared whole in these tests, so fields not given here keep their defaults on both
// sides.
E key(int k, bool pressed, bool repeat = false, platform::window::keys::Mods mods = {}) {
  E e;
  e.kind = E::Kind::Key;
  e.key = k;
  e.pressed = pressed;
  e.repeat = repeat;
  e.mods = mods;
  return e;
}
// GLFW reports typed text apart from the key press, so one tap of Space gives a press, a text
// event and a release.
E text(unsigned cp) {
  E e;
  e.kind = E::Kind::Char;
  e.codepoint = cp;
  return e;
}
const E SPACE_DOWN = key(GLFW_KEY_SPACE, true), SPACE_UP = key(GLFW_KEY_SPACE, false), SPACE_TEXT = text(' ');

// Time is passed in as an offset from a fixed start, so three seconds of holding need no waiting.
struct Hold {
  SpaceHold hold;
  Clock::time_point t0 = Clock::now();
  std::optional<std::string> session = std::string("s1");
  bool active = true;
  // One frame at `at` after the start; what came through and the requests.
  std::pair<std::vector<E>, Requests> frame(std::vector<E> events, std::chrono::milliseconds at) {
    // filter() edits the list in place, taking out held events and putting back released ones;
    // what is left is what the terminal gets.
    Requests r = filter(hold, events, active, true, session, t0 + at);
    return {events, r};
  }
};

}  // namespace

TEST(SpaceHold, ATapReachesTheTerminalAsTypedAndInOrder) {
  Hold h;
  auto [first, r1] = h.frame({text('a'), SPACE_DOWN, SPACE_TEXT}, 0ms);
  // The Space is held back, since it may yet become a hold, while the letter before it passes at
  // once.
  EXPECT_EQ(first, (std::vector<E>{text('a')}));
  EXPECT_EQ(h.hold.state, SpaceHold::State::Pressed);
  auto [second, r2] = h.frame({key(GLFW_KEY_SPACE, true, true), SPACE_TEXT, SPACE_UP, text('b')}, 200ms);
  // The key repeat and its text are dropped, so a tap of 200 ms types one space, ahead of the "b"
  // that followed.
  EXPECT_EQ(second, (std::vector<E>{SPACE_DOWN, SPACE_TEXT, SPACE_UP, text('b')}));
  EXPECT_EQ(r1, Requests{});
  EXPECT_EQ(r2, Requests{});
  EXPECT_EQ(h.hold.state, SpaceHold::State::Idle);
}

TEST(SpaceHold, HoldingThreeSecondsTalksUntilReleaseAndTheReleaseIsKept) {
  Hold h;
  h.frame({SPACE_DOWN, SPACE_TEXT}, 0ms);
  EXPECT_EQ(countdown(h.hold, h.t0 + 400ms), std::nullopt);
  // The seconds left are rounded up: 2.5 left shows 3, 2.0 shows 2 and 0.9 shows 1. Before half a
  // second nothing is shown, so a tap does not flash a countdown.
  EXPECT_EQ(countdown(h.hold, h.t0 + 500ms), 3);
  EXPECT_EQ(countdown(h.hold, h.t0 + 1000ms), 2);
  EXPECT_EQ(countdown(h.hold, h.t0 + 2100ms), 1);
  // The next moment the number changes: at 1000 ms the 3 becomes a 2.
  EXPECT_EQ(next_mark(h.hold, h.t0 + 600ms), h.t0 + 1000ms);
  auto [held, start] = h.frame({key(GLFW_KEY_SPACE, true, true), key(GLFW_KEY_LEFT_SHIFT, false)}, 3000ms);
  EXPECT_TRUE(start.start);
  EXPECT_EQ(held, (std::vector<E>{key(GLFW_KEY_LEFT_SHIFT, false)}));  // other events pass, the Space never
  EXPECT_EQ(h.hold.state, SpaceHold::State::Talking);
  auto [released, stop] = h.frame({SPACE_UP}, 5000ms);
  // The terminal never saw the press, so it must not see the release either.
  EXPECT_TRUE(released.empty());
  EXPECT_TRUE(stop.stop);
  EXPECT_FALSE(stop.start);
}

TEST(SpaceHold, AnotherKeyHandsEverythingOnAndAModifiedSpaceNeverHolds) {
  Hold h;
  h.frame({SPACE_DOWN, SPACE_TEXT}, 0ms);
  auto [out, r] = h.frame({key(GLFW_KEY_A, true), text('a'), SPACE_UP}, 100ms);
  // The held events come out ahead of the key that ended the hold, and the later release passes
  // too, so the terminal sees a complete press and release.
  EXPECT_EQ(out, (std::vector<E>{SPACE_DOWN, SPACE_TEXT, key(GLFW_KEY_A, true), text('a'), SPACE_UP}));
  EXPECT_EQ(h.hold.state, SpaceHold::State::Idle);
  const E shift_space = key(GLFW_KEY_SPACE, true, false, {.shift = true});
  auto [modified, r2] = h.frame({shift_space, SPACE_TEXT}, 200ms);
  EXPECT_EQ(modified, (std::vector<E>{shift_space, SPACE_TEXT}));
  EXPECT_EQ(h.hold.state, SpaceHold::State::Idle);
  (void)r;
  (void)r2;
}

TEST(SpaceHold, LosingTheTerminalOrTheSessionResetsTheHold) {
  Hold talking;
  talking.frame({SPACE_DOWN}, 0ms);
  // A frame without events is enough to begin talking, as only the time counts.
  talking.frame({}, 3000ms);
  talking.session = "s2";
  auto [out, r] = talking.frame({SPACE_TEXT}, 3100ms);
  // Talking had begun, so a change of session has to ask for a stop; the hold below that only got
  // as far as Pressed asks for nothing.
  EXPECT_TRUE(r.stop);
  EXPECT_EQ(talking.hold.state, SpaceHold::State::Idle);
  Hold pressed;
  pressed.frame({SPACE_DOWN, SPACE_TEXT}, 0ms);
  pressed.active = false;
  auto [back, r2] = pressed.frame({text('x')}, 100ms);
  EXPECT_EQ(back, (std::vector<E>{SPACE_DOWN, SPACE_TEXT, text('x')}));  // given back, then the frame's own
  EXPECT_EQ(r2, Requests{});
  auto [plain, r3] = pressed.frame({SPACE_DOWN, SPACE_UP}, 200ms);
  EXPECT_EQ(plain, (std::vector<E>{SPACE_DOWN, SPACE_UP}));  // inactive: Space is an ordinary key
}

TEST(SpaceHold, ReleasingInTheFrameTheHoldBeginsGivesNeitherRequest) {
  Hold h;
  h.frame({SPACE_DOWN}, 0ms);
  // At 3200 ms the time is up, but no earlier frame had begun the talk. The release cancels it,
  // and the Space is dropped and not typed late.
  auto [out, r] = h.frame({SPACE_UP}, 3200ms);
  EXPECT_EQ(r, Requests{});
  EXPECT_TRUE(out.empty());
}
