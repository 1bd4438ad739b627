// The Dock badge applied to the window icon: only changed keys reach the
// window, each picture is built once, needs-you asks for attention once.

#include <tarnwick_app/shell/dock_window.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::dock_window {
namespace {

struct Recorder {
  std::vector<platform::desktop::dock::Image> icons;
  int attention = 0;
  Effects effects() {
    return {[this](const platform::desktop::dock::Image& i) { icons.push_back(i); }, [this] { ++attention; }};
  }
};

platform::desktop::dock::Image plain() { return platform::desktop::dock::Image{64, 64, std::vector<uint8_t>(64 * 64 * 4, 200)}; }

TEST(DockWindow, NoMarkKeepsThePlainIconUntouched) {
  Recorder r;
  DockWindow dock(plain(), r.effects());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(dock.apply(std::nullopt, i * 0.2));
  EXPECT_TRUE(r.icons.empty());
  EXPECT_EQ(r.attention, 0);
}

TEST(DockWindow, TurningMarkBuildsEachPhaseOnceAndAsksForTheNextStep) {
  Recorder r;
  DockWindow dock(plain(), r.effects());
  constexpr uint8_t WORKING = 0;
  // Two full turns, four frames per phase.
  for (int step = 0; step < 64; ++step) {
    auto next = dock.apply(WORKING, step * 0.15 / 4 + 0.001);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->count(), 150);
  }
  EXPECT_EQ(r.icons.size(), 16u);  // one icon per phase change
  EXPECT_EQ(dock.cached(), 8u);
  EXPECT_NE(r.icons.front(), plain());
  EXPECT_EQ(r.attention, 0);
}

TEST(DockWindow, NeedsYouAsksForAttentionOnceAndThePlainIconComesBackExactly) {
  Recorder r;
  DockWindow dock(plain(), r.effects());
  EXPECT_FALSE(dock.apply(NEEDS_YOU_ROW, 0.0));
  EXPECT_FALSE(dock.apply(NEEDS_YOU_ROW, 5.0));
  EXPECT_EQ(r.icons.size(), 1u);
  EXPECT_EQ(r.attention, 1);
  constexpr uint8_t ERROR_ROW = 3;
  dock.apply(ERROR_ROW, 6.0);
  EXPECT_EQ(r.icons.size(), 2u);
  EXPECT_EQ(r.attention, 1);
  dock.apply(std::nullopt, 7.0);
  ASSERT_EQ(r.icons.size(), 3u);
  EXPECT_EQ(r.icons.back(), plain());
  dock.apply(NEEDS_YOU_ROW, 8.0);  // needs you again: a new hint, the cached picture
  EXPECT_EQ(r.attention, 2);
  EXPECT_EQ(r.icons.back(), r.icons.front());
  EXPECT_EQ(dock.cached(), 2u);
}

TEST(DockWindow, BaseIconIsASquarePicture) {
  platform::desktop::dock::Image icon = base_icon();
  EXPECT_EQ(icon.width, 256u);
  EXPECT_EQ(icon.height, 256u);
  EXPECT_EQ(icon.rgba.size(), 256u * 256 * 4);
  ASSERT_TRUE(badge(platform::desktop::dock::Key{1, 0}, 0.0));
  EXPECT_EQ(badge(platform::desktop::dock::Key{1, 0}, 0.0)->width, 192u);
}

}  // namespace
}  // namespace tarnwick::dock_window
