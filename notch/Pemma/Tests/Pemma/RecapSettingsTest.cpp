// The weekly recap's settings group in headless frames: "Clear history"
// empties the recap and deletes its file at once, recording on or off.

#include <Pemma/Settings/RecapSettings.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Feeds a recap store two sessions and a decision, draws its settings group and clicks the button
// at the group's end, once with recording on and once off. Both passes must leave the store empty,
// the file gone and the recording switch untouched.
const Instant t0 = instantFromUnix(1'800'000'000);

TEST(RecapSettings, ClearHistoryEmptiesTheRecapAndDeletesItsFile) {
  for (const bool recording : {true, false}) {
    tw_test::TempHome home;
    MainQueue queue;
    Defaults defaults(home.path() / "defaults.json", queue);
    defaults.setBool("recapEnabled", recording);
    RecapStore recap;
    const fs::path file = home.path() / "Pemma" / "recap.json";
    recap.load(file, t0);
    // s1 is prompted and stopped, which makes the one turn counted below. s2 is prompted but not
    // stopped, so it adds no turn.
    recap.userPromptSubmit("s1", "integration_claude", "app", t0);
    recap.stop("s1", t0 + secondsOf(2));
    recap.recordDecision("agent_codex", "allow", t0 + secondsOf(3));
    recap.userPromptSubmit("s2", "integration_claude", "app", t0 + secondsOf(4));
    ASSERT_TRUE(fs::exists(file));
    // Set after the events are fed in, so the off pass clears the same history as the on pass.
    recap.isEnabled = recording;

    pemma_test::ScreenFrames frames;
    ImVec2 button{};
    auto group = [&] {
      const bool cleared = recapSettingsGroup(defaults, recap);
      button = ImGui::GetItemRectMin();  // the button is the group's last item
      button.x += 5;
      button.y += 5;
      return cleared;
    };
    // This frame also stores the button's position, which the click below needs.
    EXPECT_FALSE(frames.frame(group)) << "nothing is cleared by drawing";
    EXPECT_EQ(recap.turns.size(), 1u);
    EXPECT_TRUE(frames.click(button.x, button.y, group)) << "recording " << recording;
    EXPECT_TRUE(recap.turns.empty());
    EXPECT_TRUE(recap.decisions.empty());
    EXPECT_TRUE(recap.drafts.empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(defaults.boolValue("recapEnabled"), recording) << "the switch is left as it was";
  }
}

}  // namespace
}  // namespace pemma
