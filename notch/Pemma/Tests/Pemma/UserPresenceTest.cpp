// The user's presence: the lock and the X server's idle time, on a private
// Xvfb whose input a test drives through XTest.

#include <Pemma/Shell/UserPresence.hpp>

#include <gtest/gtest.h>

#include <thread>

#include "private_x.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;

TEST(UserPresence, TheLockOrALongIdleMeansAway) {
  struct Case {
    const char* name;
    bool locked;
    std::optional<double> idle;
    bool present;
  } cases[] = {
      {"typing a moment ago", false, 2.0, true},
      {"just inside the interval", false, 179.9, true},
      {"idle for the whole interval", false, 180.0, false},
      {"locked while typing", true, 0.0, false},
      {"no idle clock: the lock alone", false, std::nullopt, true},
      {"no idle clock, locked", true, std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(userPresent(c.locked, c.idle, 180), c.present) << c.name;
}

TEST(UserPresence, TheIdleClockRestartsWithInput) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "Xvfb is not available";
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  InputIdleClock clock(display);
  auto idle = clock.idleSeconds();
  ASSERT_TRUE(idle.has_value()) << "Xvfb keeps an idle counter";
  // Wait until some idle time has gone by, then move the pointer.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (clock.idleSeconds().value_or(0) < 0.3 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  const double before = clock.idleSeconds().value_or(0);
  ASSERT_GE(before, 0.3);
  XTestFakeMotionEvent(display, 0, 40, 40, CurrentTime);
  XTestFakeMotionEvent(display, 0, 60, 50, CurrentTime);
  XSync(display, False);
  EXPECT_LT(clock.idleSeconds().value_or(before), before) << "input restarts the idle time";
  XCloseDisplay(display);
}

TEST(UserPresence, TheLoopReadsTheIdleClockOnceASecond) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_SKIP() << "Xvfb is not available";
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  InputIdleClock clock(display);
  IdleReading reading;
  const auto t0 = std::chrono::steady_clock::now();
  const auto first = reading.at(clock, t0);
  ASSERT_TRUE(first.has_value());
  // Within the second the reading only ages, even across input.
  XTestFakeMotionEvent(display, 0, 40, 40, CurrentTime);
  XSync(display, False);
  EXPECT_DOUBLE_EQ(reading.at(clock, t0 + 500ms).value_or(-1), *first + 0.5);
  // Once the second is over the clock is read again and the input shows.
  std::this_thread::sleep_for(300ms);
  XTestFakeMotionEvent(display, 0, 60, 50, CurrentTime);
  XSync(display, False);
  const auto fresh = reading.at(clock, t0 + 1500ms);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_LT(*fresh, *first + 1.5) << "the second reading comes from the clock";
  XCloseDisplay(display);
}

}  // namespace
}  // namespace pemma
