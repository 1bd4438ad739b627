// The pieces beside the pill: the program-of-its-own preference, the
// accent, and minutes as text.

#include <OlvaneKit/Flow/FlowHub.hpp>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

// Checks three independent pieces of the hub: minutes written as text, the stored preference for
// showing in the dock, and the accent colour. Only the preference test needs state, which it keeps
// in a defaults file under a temporary home.
TEST(FlowHub, MinutesUpToFiftyNineStayMinutesAndMoreGiveHours) {
  // Rounding to whole minutes comes before the split into hours: 59.5 becomes 60 and so "1h 0m",
  // never "60m". Halves round away from zero, hence -0.5 gives "-1m", and hours do not roll over
  // into days.
  struct Case {
    double minutes;
    const char* text;
  } cases[] = {{59.4, "59m"}, {59.5, "1h 0m"}, {125, "2h 5m"}, {0, "0m"}, {-3, "-3m"},
               {-0.5, "-1m"}, {60, "1h 0m"},   {1439.6, "24h 0m"}, {75, "1h 15m"}};
  for (const Case& c : cases) EXPECT_EQ(HubInsightsPage::duration(c.minutes), c.text) << c.minutes;
}

TEST(FlowHub, OnlyAStoredFalseHidesTheProgramsOwnEntries) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  EXPECT_TRUE(FlowHubController::showInDock(defaults)) << "absent";
  defaults.setBool("olvaneShowInDock", false);
  EXPECT_FALSE(FlowHubController::showInDock(defaults));
  // The text takes the place of the stored false and is not parsed, so the answer returns to the
  // default of true.
  defaults.setString("olvaneShowInDock", "false");
  EXPECT_TRUE(FlowHubController::showInDock(defaults)) << "a text is no Boolean";
  defaults.setBool("olvaneShowInDock", true);
  EXPECT_TRUE(FlowHubController::showInDock(defaults));
}

TEST(FlowHub, TheAccentIsOpaqueOrange) {
  const RgbColor& c = HubTheme::accent();
  EXPECT_NEAR(c.red, 0xFB / 255.0, 1e-6);
  EXPECT_NEAR(c.green, 0x92 / 255.0, 1e-6);
  EXPECT_NEAR(c.blue, 0x3C / 255.0, 1e-6);
}

}  // namespace
}  // namespace pemma
