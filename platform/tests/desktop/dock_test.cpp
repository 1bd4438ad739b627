/*
 * Checks the steps from session states to a marked dock icon: the states pick a badge row, the
 * time picks a phase, and the badge is drawn over the base picture. Dock keeps finished pictures
 * by row and phase and hands one out only when the mark changes. Flat colours let single pixels
 * tell badge from icon.
 */
#include <platform/desktop/dock.hpp>

#include <gtest/gtest.h>

using namespace platform::desktop::dock;

namespace {

Image solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> px) {
  Image img{w, h, {}};
  for (uint32_t i = 0; i < w * h; ++i) img.rgba.insert(img.rgba.end(), px.begin(), px.end());
  return img;
}

std::array<uint8_t, 4> pixel(const Image& img, uint32_t x, uint32_t y) {
  const uint8_t* p = &img.rgba[(y * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(Dock, TheMostUrgentStateWins) {
  using S = DockState;
  struct Case {
    std::vector<std::optional<S>> sessions;
    std::optional<uint8_t> row;
  };
  const Case cases[] = {
      {{S::Finished, S::Error, S::Working}, 3},
      {{S::Working, std::nullopt, S::NeedsYou}, 1},
      {{S::Working}, 0},
      {{std::nullopt, S::Finished}, 2},
      {{std::nullopt}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dock_row(c.sessions), c.row);
}

TEST(Dock, PhasesAndTimes) {
  EXPECT_EQ(phase_at(0, 0.0), 0);
  // A step lasts 0.15 s and eight make a round: 0.16 / 0.15 is just over 1, 1.05 is step 7, and
  // 1.2 is step 8, which wraps to 0.
  EXPECT_EQ(phase_at(0, 0.16), 1);
  EXPECT_EQ(phase_at(0, 1.2), 0);  // 8 steps later
  EXPECT_EQ(phase_at(0, 1.05), 7);
  EXPECT_EQ(phase_at(1, 0.5), 0);
  EXPECT_DOUBLE_EQ(badge_time({0, 3}), 3.5 * 0.15);
  EXPECT_DOUBLE_EQ(badge_time({1, 0}), 0.0);
  // The badge is 42 wide and sits 3 from the far edge: 100 - 3 - 42 = 55.
  EXPECT_EQ(badge_square(100, 100), (Square{55, 55, 42}));
}

TEST(Dock, ComposeDrawsTheBadgeBottomRight) {
  Image base = solid(100, 100, {0, 0, 255, 255});
  Image out = compose(base, solid(8, 8, {255, 0, 0, 255}));
  EXPECT_EQ(pixel(out, 75, 75), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(out, 10, 10), (std::array<uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(out, 98, 98), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // the 3 % inset
  // Over a fully transparent base the badge's colour must come through undarkened, with its own
  // alpha of 128.
  Image half = compose(solid(100, 100, {0, 0, 0, 0}), solid(4, 4, {200, 100, 0, 128}));
  EXPECT_EQ(pixel(half, 75, 75), (std::array<uint8_t, 4>{200, 100, 0, 128}));
}

TEST(Dock, PicturesAreBuiltOncePerKeyAndThePlainIconComesBack) {
  int drawn = 0;
  Image base = solid(64, 64, {1, 2, 3, 255});
  Dock dock(base, [&](Key, double) {
    ++drawn;
    return std::optional<Image>(solid(8, 8, {255, 255, 255, 255}));
  });
  EXPECT_EQ(dock.update(std::nullopt, 0), std::nullopt) << "no mark at start: nothing to change";
  // Each phase differs from the one before, 7 to 0 included, so all 16 updates return a picture,
  // yet the second round draws nothing new.
  for (int round = 0; round < 2; ++round)
    for (uint8_t phase = 0; phase < 8; ++phase) EXPECT_TRUE(dock.update(0, phase).has_value());
  EXPECT_EQ(drawn, 8);
  EXPECT_EQ(dock.cached(), 8u);
  EXPECT_EQ(dock.update(0, 7), std::nullopt) << "same key again";
  EXPECT_TRUE(dock.update(1, 5).has_value());
  EXPECT_EQ(dock.update(1, 6), std::nullopt) << "a still mark ignores the phase";
  EXPECT_EQ(dock.update(std::nullopt, 0), base);
  EXPECT_EQ(dock.update(std::nullopt, 0), std::nullopt);
}
