// Where the desktop mascot's panel may stand: the clamp into the nearest
// screen's visible frame, the default corner, the saved origin (and a saved
// value that is no place on a screen), and the panel's gaze origin.

#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>
#include <OlvaneKit/Mascot/DesktopTuffetLogic.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "temp_home.hpp"

namespace pemma {
namespace {

const ScreenFrame LEFT{0, 0, 1600, 1000};
const ScreenFrame RIGHT{1600, 100, 2560, 1180};

TEST(DesktopTuffetLogic, TheClampKeepsThePanelInsideTheNearestScreen) {
  struct Case {
    PanelOrigin in, out;
  };
  const Case cases[] = {
      {{500, 500}, {500, 500}},
      {{-300, -50}, {24, 24}},
      {{1590, 990}, {1624, 990}},  // nearer the right screen's centre, so kept inside it
      {{2500, 5000}, {2560 - 144, 1180 - 144}},
      {{1700, 150}, {1700, 150}},
  };
  for (const Case& c : cases) EXPECT_EQ(clampToVisibleFrame(c.in, {LEFT, RIGHT}, LEFT), c.out) << c.in.x << "," << c.in.y;
  // No screens listed: the main one. A frame too small for the panel gives the upper bound.
  EXPECT_EQ(clampToVisibleFrame({5000, 5000}, {}, LEFT), (PanelOrigin{1456, 856}));
  const ScreenFrame tiny{0, 0, 100, 100};
  EXPECT_EQ(clampToVisibleFrame({50, 50}, {tiny}, tiny), (PanelOrigin{-44, -44}));
  // Equally near two centres: the first screen listed wins.
  const ScreenFrame a{0, 0, 400, 400}, b{400, 0, 800, 400};
  EXPECT_EQ(clampToVisibleFrame({400, 200}, {a, b}, b).x, 400 - 144);
}

TEST(DesktopTuffetLogic, TheDefaultCornerAndTheGaze) {
  EXPECT_EQ(defaultDesktopPosition(LEFT), (PanelOrigin{1456, 24}));
  const auto look = lookOriginFor({100, 200}, 1000);
  EXPECT_DOUBLE_EQ(look.first, 160);
  EXPECT_DOUBLE_EQ(look.second, 740);
}

struct SavedPosition : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  std::vector<std::string> warnings;
  PanelOrigin load(const std::string& json) {
    const auto file = home.path() / "defaults.json";
    std::ofstream(file) << json;
    Defaults defaults(file, queue);
    return loadSavedDesktopPosition(defaults, {LEFT}, LEFT, [this](std::string_view w) { warnings.emplace_back(w); });
  }
};

TEST_F(SavedPosition, AStoredOriginIsClampedAndNoneGivesTheCorner) {
  EXPECT_EQ(load(R"({"desktopTuffetX": 300, "desktopTuffetY": 400})"), (PanelOrigin{300, 400}));
  EXPECT_EQ(load(R"({"desktopTuffetX": 3000, "desktopTuffetY": -5})"), (PanelOrigin{1456, 24}));
  EXPECT_EQ(load(R"({})"), (PanelOrigin{1456, 24}));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(SavedPosition, AValueThatIsNoPlaceCountsAsNoneWithOneWarning) {
  const char* bad[] = {
      R"({"desktopTuffetX": "left", "desktopTuffetY": 400})",
      R"({"desktopTuffetX": 300, "desktopTuffetY": "up"})",
      R"({"desktopTuffetX": 1e308, "desktopTuffetY": 400})",
      R"({"desktopTuffetX": 300, "desktopTuffetY": -1e300})",
      R"({"desktopTuffetX": 300})",
      R"({"desktopTuffetX": null, "desktopTuffetY": 1})",
  };
  for (const char* json : bad) {
    warnings.clear();
    const PanelOrigin p = load(json);
    EXPECT_EQ(p, (PanelOrigin{1456, 24})) << json;
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    ASSERT_EQ(warnings.size(), 1u) << json;
    EXPECT_NE(warnings[0].find("WARN"), std::string::npos);
  }
  // Not a number in memory (a value set by the program itself).
  warnings.clear();
  const auto file = home.path() / "defaults.json";
  std::ofstream(file) << "{}";
  Defaults defaults(file, queue);
  defaults.setDouble("desktopTuffetX", std::numeric_limits<double>::quiet_NaN());
  defaults.setDouble("desktopTuffetY", 10);
  EXPECT_EQ(loadSavedDesktopPosition(defaults, {LEFT}, LEFT, [this](std::string_view w) { warnings.emplace_back(w); }),
            (PanelOrigin{1456, 24}));
  EXPECT_EQ(warnings.size(), 1u);
}

}  // namespace
}  // namespace pemma
