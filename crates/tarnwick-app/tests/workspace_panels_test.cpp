// The side panels: their widths beside each other and as saved, the drag of
// their inner edge and its one save, and their eased opening and closing.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/workspace/panel_size.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using tarnwick_core::ui_state::MainMode;

TEST(PanelSize, SavedWidthsAreLimitedAndTheCentreKeepsItsRoom) {
  struct Case {
    const char* name;
    float content;
    PanelLimits limits;
    std::optional<std::uint16_t> saved;
    float other;
    PanelSize want;
  };
  const std::vector<Case> cases = {
      {"nothing saved", 1280, SIDEBAR_LIMITS, std::nullopt, 280, {260, 420}},
      {"saved above the maximum", 1280, SIDEBAR_LIMITS, 500, 280, {420, 420}},
      {"saved below the minimum", 1280, SIDEBAR_LIMITS, 150, 280, {200, 420}},
      {"a 900-point window beside 280 of metrics", 900, SIDEBAR_LIMITS, std::nullopt, 280, {260, 300}},
      {"a 700-point window: the minimum", 700, SIDEBAR_LIMITS, 300, 280, {300, 200}},
      {"metrics with nothing saved", 1280, METRICS_LIMITS, std::nullopt, 260, {280, 480}},
      {"metrics saved at 350 in a narrow window", 1000, METRICS_LIMITS, 350, 260, {350, 420}},
  };
  for (const Case& c : cases) EXPECT_EQ(panel_size(c.content, c.limits, c.saved, c.other), c.want) << c.name;
}

TEST(PanelSize, AWidthIsKeptInWholePoints) {
  struct Case {
    float points;
    std::uint16_t want;
  };
  const std::vector<Case> cases = {{317.5f, 318}, {317.49f, 317}, {260, 260}, {0, 0}, {-4, 0},
                                   {70000, 65535}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(stored_width(c.points), c.want) << c.points;
}

class SidePanels : public WorkspaceFrame {
 protected:
  // A full-window frame, as the application draws it.
  void settle() {
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    for (int i = 0; i < 20; ++i) frame();  // past any opening
  }
  void save_widths(std::optional<std::uint16_t> sidebar, std::optional<std::uint16_t> metrics) {
    tarnwick_core::store::Store store;
    store.path = state_file();
    store.state = stored();
    store.state.layout.sidebar = sidebar;
    store.state.layout.metrics = metrics;
    ASSERT_TRUE(store.write_state(false));
    load();
  }
  // Presses at `from`, moves by `dx` over a few frames and lets go.
  void drag(ImVec2 from, float dx) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = from;
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    io.MousePos = ImVec2(from.x + dx / 2, from.y);
    frame();
    io.MousePos = ImVec2(from.x + dx, from.y);
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame();
  }
  static float width_of(const char* name) {
    ImGuiWindow* w = child_window(name);
    return w && w->Active ? w->Size.x : 0;
  }
};

TEST_F(SidePanels, SavedWidthsShowWithinTheirLimits) {
  struct Case {
    std::optional<std::uint16_t> sidebar, metrics;
    float want_sidebar, want_metrics;
  };
  for (const Case& c : {Case{std::nullopt, std::nullopt, 260, 280}, Case{500, 600, 420, 480}, Case{150, 100, 200, 280},
                        Case{317, 333, 317, 333}}) {
    save_widths(c.sidebar, c.metrics);
    settle();
    EXPECT_EQ(width_of("sidebar"), c.want_sidebar) << (c.sidebar ? *c.sidebar : 0);
    EXPECT_EQ(width_of("metrics"), c.want_metrics) << (c.metrics ? *c.metrics : 0);
    // The central area takes what is left between them.
    ImGuiWindow* main = child_window("main");
    ASSERT_NE(main, nullptr);
    ImGuiWindow* sidebar = child_window("sidebar");
    EXPECT_EQ(main->Pos.x, sidebar->Pos.x + sidebar->Size.x);
    EXPECT_EQ(main->Pos.x + main->Size.x, child_window("metrics")->Pos.x);
  }
}

TEST_F(SidePanels, ADragOfTheLeftEdgeSavesItsWidthOnceItEnds) {
  settle();
  ImGuiWindow* sidebar = child_window("sidebar");
  ASSERT_NE(sidebar, nullptr);
  const float edge = sidebar->Pos.x + sidebar->Size.x - 2;
  const float y = sidebar->Pos.y + 300;
  drag(ImVec2(edge, y), 58);
  EXPECT_EQ(stored().layout.sidebar, std::optional<std::uint16_t>(318));
  EXPECT_FALSE(ws_->notice);
  // A drag that ends where the saved width already is writes nothing.
  const auto before = written();
  frame();
  drag(ImVec2(sidebar->Pos.x + sidebar->Size.x - 2, y), 0.25f);
  EXPECT_EQ(written(), before);
  // The dragged width holds while the window runs, and comes back after a restart.
  load();
  settle();
  EXPECT_EQ(width_of("sidebar"), 318);
}

// The width follows the pointer's place from the press: the same 37 points
// to the right, in one move, in 37 slow moves or in ten quick ones (and the
// way back past the minimum and out again), save the same width.
TEST_F(SidePanels, ADraggedWidthFollowsThePointerWhateverTheSpeed) {
  struct Case {
    const char* name;
    std::vector<float> moves;  // pointer steps to the right, one frame each
    std::uint16_t want;
  };
  const std::vector<Case> cases = {
      {"one move", {37}, 297},
      {"37 moves of 1 point", std::vector<float>(37, 1.0f), 297},
      {"ten moves of 3.7 points", std::vector<float>(10, 3.7f), 297},
      {"past the minimum and back", {-120, -40, 197}, 297},
      {"past the maximum and back", {300, -263}, 297},
  };
  for (const Case& c : cases) {
    save_widths(260, std::nullopt);
    settle();
    ImGuiWindow* sidebar = child_window("sidebar");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_EQ(width_of("sidebar"), 260) << c.name;
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 at(sidebar->Pos.x + sidebar->Size.x - 2, sidebar->Pos.y + 300);
    io.MousePos = at;
    frame();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    frame();
    for (float dx : c.moves) {
      at.x += dx;
      io.MousePos = at;
      frame();
    }
    io.MouseDown[ImGuiMouseButton_Left] = false;
    frame();
    EXPECT_EQ(stored().layout.sidebar, std::optional<std::uint16_t>(c.want)) << c.name;
  }
}

TEST_F(SidePanels, ADragOfTheRightPanelsEdgeSavesTheMetricsWidthWithinItsRange) {
  settle();
  ImGuiWindow* metrics = child_window("metrics");
  ASSERT_NE(metrics, nullptr);
  drag(ImVec2(metrics->Pos.x + 2, metrics->Pos.y + 300), -400);  // far past the maximum
  EXPECT_EQ(stored().layout.metrics, std::optional<std::uint16_t>(480));
  EXPECT_EQ(stored().layout.sidebar, std::nullopt);
}

TEST_F(SidePanels, AWidthThatCannotBeSavedSaysWhyAndStaysForTheRun) {
  settle();
  ImGuiWindow* sidebar = child_window("sidebar");
  ASSERT_NE(sidebar, nullptr);
  break_the_store();
  drag(ImVec2(sidebar->Pos.x + sidebar->Size.x - 2, sidebar->Pos.y + 300), 40);
  frame();  // the writer's failure is taken in the next frame
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not save the panel width: ")) << *ws_->notice;
  frame();
  EXPECT_EQ(width_of("sidebar"), 300);
}

TEST_F(SidePanels, PanelsOpenAndCloseEasedAndChatClosesTheRightOne) {
  settle();
  ASSERT_EQ(width_of("metrics"), 280);
  ws_->main_mode = MainMode::Chat;
  frame();
  frame();
  const float closing = width_of("metrics");
  EXPECT_GT(closing, 0);
  EXPECT_LT(closing, 280);
  for (int i = 0; i < 20; ++i) frame();
  EXPECT_EQ(width_of("metrics"), 0) << "closed in the chat column whatever the toggle says";
  EXPECT_TRUE(ws_->metrics_shown);

  ws_->sidebar_shown = false;
  std::vector<float> widths;
  for (int i = 0; i < 12; ++i) {
    frame();
    widths.push_back(width_of("sidebar"));
  }
  EXPECT_EQ(widths.back(), 0);
  for (std::size_t i = 1; i < widths.size(); ++i) EXPECT_LE(widths[i], widths[i - 1]) << "step " << i;
  // The central area follows the panel as it closes.
  ImGuiWindow* main = child_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_LT(main->Pos.x, 20);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
