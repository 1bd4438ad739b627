// The now-playing lines in headless frames: a click on the progress bar
// seeks once, a bar that cannot seek ignores it, a click on the volume bar
// reports the rounded level while pressed and at release.

#include <Pemma/Music/NowPlayingViews.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// The progress line at (20, 20), 300 wide: its bar spans 52…266.
constexpr float BAR_LEFT = 20 + 26 + 6, BAR_RIGHT = 20 + 300 - 28 - 6;

struct NowPlayingRig : ::testing::Test {
  pemma_test::ScreenFrames frames;
  std::optional<double> dragFraction;
  std::vector<double> seeks;
  void progress(double position, double duration, bool canSeek) {
    nowPlayingProgress(ImGui::GetWindowDrawList(), "##progress", {20, 20}, 300, position, duration, "#1DB954", canSeek,
                       dragFraction, [&](double s) { seeks.push_back(s); });
  }
};

TEST_F(NowPlayingRig, TheLineShowsElapsedAndRemaining) {
  frames.frame([&] {
    progress(75, 200, true);
    return 0;
  });
  const auto texts = tw_test::drawn_texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1:15"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "-2:05"), texts.end());
}

TEST_F(NowPlayingRig, AClickAtThreeQuartersSeeksOnce) {
  frames.click(BAR_LEFT + (BAR_RIGHT - BAR_LEFT) * 0.75f, 26, [&] {
    progress(10, 200, true);
    return 0;
  });
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NEAR(seeks[0], 150, 0.5);
  EXPECT_FALSE(dragFraction) << "back to following the position";
}

TEST_F(NowPlayingRig, ABarThatCannotSeekIgnoresTheClick) {
  frames.click(BAR_LEFT + 50, 26, [&] {
    progress(10, 200, false);
    return 0;
  });
  EXPECT_TRUE(seeks.empty());
  EXPECT_FALSE(dragFraction);
}

TEST_F(NowPlayingRig, AClickOnTheVolumeBarReportsTheLevelTwice) {
  std::vector<int> levels;
  // The volume bar starts 18 in from the line's left at (20.5, 60), 44 wide;
  // the pointer lands on whole pixels: 14.5 in is a third of the bar.
  frames.click(53, 66, [&] {
    nowPlayingVolume(ImGui::GetWindowDrawList(), "##volume", {20.5f, 60}, 50, "#1DB954",
                     [&](int v) { levels.push_back(v); });
    return 0;
  });
  EXPECT_EQ(levels, (std::vector<int>{33, 33}));
}

}  // namespace
}  // namespace pemma
