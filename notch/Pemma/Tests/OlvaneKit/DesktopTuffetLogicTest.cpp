// Where the desktop mascot's panel may stand: the clamp into the nearest
// screen's visible frame, the default corner, the saved origin (and a saved
// value that is no place on a screen), and the panel's gaze origin.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mascot/DesktopTuffetLogic.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// ---- flights --------------------------------------------------------------

TEST(DesktopFlight, TheCurvesStartEndAndOvershootWhereTheyShould) {
  struct Case {
    double t, inOut;
  };
  // The gentle curve's known values (0.129 at a quarter is the standard ease-in-out).
  const Case cases[] = {{-1, 0}, {0, 0}, {0.1, 0.0197}, {0.25, 0.1292}, {0.5, 0.5}, {0.75, 0.8708}, {1, 1}, {2, 1}};
  for (const Case& c : cases) EXPECT_NEAR(easeInEaseOut(c.t), c.inOut, 1e-3) << c.t;
  // The drop rises fast, passes the end by about 8 % and settles back on it.
  EXPECT_GT(dropSettle(0.2), 0.6);
  double peak = 0;
  for (int i = 0; i <= 100; ++i) peak = std::max(peak, dropSettle(i / 100.0));
  EXPECT_NEAR(peak, 1.077, 0.005);
  EXPECT_DOUBLE_EQ(dropSettle(1), 1);
  // Rising all the way for the gentle curve.
  for (int i = 1; i <= 100; ++i) EXPECT_GE(easeInEaseOut(i / 100.0), easeInEaseOut((i - 1) / 100.0));
}

TEST(DesktopFlight, OutFadesInAndLandsOnItsTargetInTimeAndHomeStaysOpaque) {
  const PanelOrigin home{740, 880}, target{300, 400};
  const PanelFlight out = flightOut(home, target, 10);
  EXPECT_EQ(out.at(10), (PanelFrame{home, 120, 0}));
  const PanelFrame mid = out.at(10 + 0.225);
  EXPECT_NEAR(mid.origin.x, 520, 1e-6);
  EXPECT_NEAR(mid.origin.y, 640, 1e-6);
  EXPECT_NEAR(mid.alpha, 0.5, 1e-6);
  EXPECT_FALSE(out.done(10.44));
  EXPECT_TRUE(out.done(10.45));
  EXPECT_EQ(out.at(10.45), (PanelFrame{target, 120, 1}));
  EXPECT_EQ(out.at(99), (PanelFrame{target, 120, 1}));

  for (FlightKind kind : {FlightKind::home, FlightKind::retract}) {
    const PanelFlight in = flightIn(kind, target, home, 0);
    for (double t : {0.0, 0.1, 0.3, 0.45}) EXPECT_EQ(in.at(t).alpha, 1) << t;
    EXPECT_EQ(in.at(0.45).origin, home);
    EXPECT_TRUE(in.done(0.45));
  }
}

TEST(DesktopFlight, TheDropGrowsTheGhostToAFullPanelWithAnOvershoot) {
  const PanelFrame ghost{{466.67, 466.67}, 66.67, 1};
  const PanelOrigin target{440, 440};
  const PanelFlight drop = dropFlight(ghost, target, 5);
  EXPECT_EQ(drop.at(5), ghost);
  EXPECT_FALSE(drop.done(5.24));
  EXPECT_TRUE(drop.done(5.25));
  EXPECT_EQ(drop.at(5.25), (PanelFrame{target, 120, 1}));
  double largest = 0;
  for (int i = 0; i <= 50; ++i) largest = std::max(largest, drop.at(5 + 0.005 * i).side);
  EXPECT_GT(largest, 121) << "the settle overshoots";
  EXPECT_LT(largest, 126);
}

// ---- the mascot on the desktop ----------------------------------------------

TEST(DesktopMascotRules, TheHoverSpringOvershootsAndSettles) {
  EXPECT_EQ(hoverSpring(0), 0);
  double peak = 0;
  for (int i = 0; i <= 400; ++i) peak = std::max(peak, hoverSpring(i / 1000.0));
  EXPECT_NEAR(peak, 1.095, 0.01);
  EXPECT_NEAR(hoverSpring(1), 1, 1e-3);

  SpringValue scale;
  EXPECT_EQ(scale.at(0), 1);
  scale.aim(HOVER_SCALE, 0);
  EXPECT_EQ(scale.at(0), 1);
  EXPECT_GT(scale.at(0.15), HOVER_SCALE) << "past the target on the way";
  EXPECT_NEAR(scale.at(2), HOVER_SCALE, 1e-4);
  // Aiming again at the same target does not restart the spring.
  scale.aim(HOVER_SCALE, 2);
  EXPECT_NEAR(scale.at(2), HOVER_SCALE, 1e-4);
  // Turned round on its way down, it goes back up from where it is.
  scale.aim(1, 3);
  scale.aim(HOVER_SCALE, 3.05);
  const double from = scale.at(3.05);
  EXPECT_GT(from, 1.01);
  EXPECT_LT(from, HOVER_SCALE - 0.01);
  EXPECT_NEAR(scale.at(5), HOVER_SCALE, 1e-4);
}

TEST(DesktopMascotRules, DozingAndDancing) {
  struct Doze {
    double distance, idle;
    bool dozes;
  };
  const Doze dozes[] = {
      {150, 121, true}, {149.9, 121, false}, {400, 120, false}, {400, 1e9, true}, {0, 1e9, false},
  };
  for (const Doze& d : dozes) EXPECT_EQ(shouldDoze(d.distance, d.idle), d.dozes) << d.distance << " " << d.idle;

  for (BotState s : {BotState::idle, BotState::working, BotState::thinking, BotState::searching, BotState::finished}) {
    EXPECT_TRUE(shouldDance(true, true, s)) << int(s);
    EXPECT_FALSE(shouldDance(false, true, s)) << int(s);
    EXPECT_FALSE(shouldDance(true, false, s)) << int(s);
  }
  for (BotState s : {BotState::approval, BotState::question, BotState::sleeping, BotState::error})
    EXPECT_FALSE(shouldDance(true, true, s)) << int(s);
}

/// The bytes of an XSETTINGS property: a string, a colour and the integer
/// `ms` under "Net/DoubleClickTime", in either byte order.
std::vector<std::uint8_t> xsettings(bool bigEndian, std::int32_t ms) {
  std::vector<std::uint8_t> b;
  const auto card = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(std::uint8_t(v >> (8 * (bigEndian ? bytes - 1 - i : i))));
  };
  const auto name = [&](const std::string& n) {
    card(std::uint32_t(n.size()), 2);
    b.insert(b.end(), n.begin(), n.end());
    while (b.size() % 4) b.push_back(0);
    card(7, 4);  // serial of the last change
  };
  b.push_back(bigEndian ? 1 : 0);
  b.insert(b.end(), 3, 0);
  card(42, 4);
  card(3, 4);
  b.push_back(1), b.push_back(0), name("Net/ThemeName");
  card(7, 4);
  for (char c : std::string("Adwaita")) b.push_back(std::uint8_t(c));
  b.push_back(0);
  b.push_back(2), b.push_back(0), name("Gtk/Colour");
  card(0xFFFF, 2), card(0, 2), card(0, 2), card(0xFFFF, 2);
  b.push_back(0), b.push_back(0), name("Net/DoubleClickTime");
  card(std::uint32_t(ms), 4);
  return b;
}

TEST(DesktopMascotRules, TheDoubleClickTimeComesFromTheDesktopsSettings) {
  for (bool big : {false, true}) {
    const auto bytes = xsettings(big, 650);
    EXPECT_EQ(xsettingsInteger(bytes, "Net/DoubleClickTime"), 650) << big;
    EXPECT_EQ(xsettingsInteger(bytes, "Net/ThemeName"), std::nullopt) << "a string is no integer";
    EXPECT_EQ(xsettingsInteger(bytes, "Net/Other"), std::nullopt);
    EXPECT_DOUBLE_EQ(doubleClickSeconds(bytes), 0.65);
  }
  // Without the setting, with a silly one, or from broken bytes: 400 ms.
  auto bytes = xsettings(false, 650);
  const std::vector<std::vector<std::uint8_t>> without = {
      {}, std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 6), xsettings(false, 0), xsettings(true, -5),
      xsettings(false, 1 << 30)};
  for (const auto& b : without) EXPECT_DOUBLE_EQ(doubleClickSeconds(b), 0.4) << b.size();
  // A count that promises more settings than the bytes hold.
  bytes[8] = 200;
  EXPECT_EQ(xsettingsInteger(bytes, "Net/Nothing"), std::nullopt);
}

}  // namespace
}  // namespace pemma
