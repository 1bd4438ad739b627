// The screens' sleep as a private X server reports it: the test turns the
// server's screen saver on and off as its timeout or `xset s activate`
// would, and the watch hears each change.

#include <platform/desktop/screen_sleep.hpp>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "private_x.hpp"

namespace platform::desktop::screen_sleep {
namespace {

using namespace std::chrono_literals;

TEST(ScreenSleep, EitherTheSaverOrTheMonitorsPowerPutsTheScreensToSleep) {
  EXPECT_FALSE(asleep({}));
  EXPECT_TRUE(asleep({.saver_on = true}));
  EXPECT_TRUE(asleep({.monitors_off = true}));
}

TEST(ScreenSleep, TheSaverComingOnAndGoingOffIsHeard) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  std::mutex lock;
  std::condition_variable heard;
  std::vector<bool> changes;
  Watch watch([&](bool asleep) {
    std::lock_guard g(lock);
    changes.push_back(asleep);
    heard.notify_all();
  });
  ASSERT_TRUE(watch.watching());
  auto wait_for = [&](std::size_t count) {
    std::unique_lock held(lock);
    return heard.wait_for(held, 60s, [&] { return changes.size() >= count; });
  };
  XForceScreenSaver(x.x(), ScreenSaverActive);
  XSync(x.x(), False);
  ASSERT_TRUE(wait_for(1));
  XForceScreenSaver(x.x(), ScreenSaverReset);
  XSync(x.x(), False);
  ASSERT_TRUE(wait_for(2));
  std::lock_guard g(lock);
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace platform::desktop::screen_sleep
