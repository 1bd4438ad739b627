// The settings' active pills: the colour override rules, the lines'
// warnings and disabled switches, and the pane drawn by the real renderer
// on a private X server, its palette opened on a pill's dot and a swatch
// clicked (saved as build/screenshots/pemma-pill-palette.png).

#include <Pemma/ActivePillsPane.hpp>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "gl_window.hpp"
#include "private_x.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

struct StateRig {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
};

TEST(PillColor, TheOverrideIsStoredNormalisedAndTheDefaultClearsIt) {
  StateRig rig;
  rig.state.tasks = {rig.state.integrationTask(*PillCatalog::definition("agent_codex")), {.id = "session_x", .color = "#123456"}};
  struct Case {
    std::string id;
    std::optional<std::string> color;
    std::optional<std::string> stored;  ///< "agent_codex"'s stored colour after the call
  };
  const Case cases[] = {
      {"agent_codex", "  #34d399 ", "#34D399"},
      {"agent_codex", "#2dd4bf", std::nullopt},   // its own default colour
      {"agent_codex", "#F472B6", "#F472B6"},
      {"agent_codex", "pink", std::nullopt},      // not six hex digits
      {"agent_codex", "#60A5FA", "#60A5FA"},
      {"agent_codex", std::nullopt, std::nullopt},
      {"agent_codex", "#A78BFA", "#A78BFA"},
      {"no_such_pill", "#FFFFFF", "#A78BFA"},      // no catalogue entry: nothing changes
  };
  for (const Case& c : cases) {
    rig.state.setPillColor(c.id, c.color);
    const auto stored = PillColors::stored(rig.defaults);
    const auto it = stored.find("agent_codex");
    EXPECT_EQ(it == stored.end() ? std::nullopt : std::optional(it->second), c.stored) << c.color.value_or("none");
    EXPECT_EQ(rig.state.tasks[0].color, c.stored.value_or("#2DD4BF")) << "the pill takes its colour at once";
  }
  EXPECT_EQ(rig.state.tasks[1].color, "#123456") << "a pill without a catalogue entry keeps its colour";
  EXPECT_FALSE(PillColors::stored(rig.defaults).count("no_such_pill"));
}

TEST(PillLine, WarningsAndTheSlotLimit) {
  const auto none = [](std::string_view) -> std::optional<bool> { return false; };
  const auto all = [](std::string_view) -> std::optional<bool> { return true; };
  struct Case {
    std::string_view id;
    bool isMain;
    RelayInstalled relay;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"agent_gemini", false, none, "Hooks not installed"},
      {"agent_antigravity", false, none, "Hooks not installed"},
      {"agent_codex", true, none, std::nullopt},
      {"agent_opencode", false, none, "Plugin not installed"},
      {"agent_amp", false, none, "Plugin not installed"},
      {"agent_amp", false, all, std::nullopt},
      {"agent_gemini", false, nullptr, std::nullopt},
      {"integration_github", false, none, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pillWarning(*PillCatalog::definition(c.id), c.isMain, c.relay), c.warning) << c.id;
  EXPECT_EQ(pillWarning(PillDefinition{.id = "integration_later", .comingSoon = true}, false, none), "Coming soon");
  EXPECT_FALSE(pillLineDisabled(false, false, 3));
  EXPECT_TRUE(pillLineDisabled(false, false, 4));
  EXPECT_FALSE(pillLineDisabled(true, false, 4)) << "an active pill can always be switched off";
  EXPECT_FALSE(pillLineDisabled(false, true, 4)) << "the main pill never counts";
}

class PillPaletteShot : public tw_test::GlWindow {
 protected:
  PillPaletteShot() : GlWindow(520, 700) {}
  tw_test::PrivateX x{"800x800x24"};
  StateRig rig;
  ActivePillsPane pane;
  ImGuiID hovered = 0;

  void draw() {
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({520, 700});
      ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration);
      drawActivePillsPane(pane, rig.state, rig.defaults, nullptr);
      ImGui::End();
      hovered = ImGui::GetHoveredID();
    });
  }
  void click(float px, float py) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = {px, py};
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
  }
  /// Where the pointer first lands on a new control going along a line.
  std::vector<float> controlsAlong(bool down, float fixed, float from, float to) {
    std::vector<float> found;
    ImGuiID last = 0;
    for (float v = from; v < to; v += 1) {
      ImGui::GetIO().MousePos = down ? ImVec2{fixed, v} : ImVec2{v, fixed};
      draw();
      if (hovered != 0 && hovered != last) found.push_back(v + 3);
      last = hovered;
    }
    return found;
  }
};

TEST_F(PillPaletteShot, APillsDotOpensThePaletteAndASwatchColoursThePill) {
  if (!x.ok()) GTEST_SKIP() << "Xvfb did not start";
  rig.state.loadIntegrationTasks();
  // Down the dots' column: the main-pill picker, then the first pill's dot (Claude Code's).
  const auto down = controlsAlong(true, 15, 0, 200);
  ASSERT_GE(down.size(), 2u);
  const float dotY = down[1];
  click(15, dotY);
  ASSERT_EQ(pane.paletteFor, "integration_claude");
  draw();
  // Along the palette's first row, just under the pointer: its swatches.
  const auto swatches = controlsAlong(false, dotY + 20, 16, 260);
  ASSERT_GE(swatches.size(), 7u) << "the seven colours of the palette";
  ImGui::GetIO().MousePos = {swatches[2] + 5, dotY + 20};
  draw();
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-pill-palette.png", picture()).has_value());
  click(swatches[2] + 5, dotY + 20);
  EXPECT_EQ(PillColors::stored(rig.defaults).at("integration_claude"), "#FBBF24") << "the third colour";
  EXPECT_FALSE(pane.paletteFor) << "the palette closes on a choice";
  ASSERT_FALSE(rig.state.tasks.empty());
  EXPECT_EQ(rig.state.tasks.front().color, "#FBBF24");
}

}  // namespace
}  // namespace pemma
