// The panel header in headless frames: chips, Reset and the fold button
// report their clicks, the fold button's wording follows "all folded",
// Escape in the filter empties it while a click elsewhere keeps it, only the
// working mark keeps moving, long titles are cut with an ellipsis.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>

#include "imgui_headless.hpp"

#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_header.hpp>

namespace tarnwick::panel_header {
namespace {

using panel_blocks::Block;

class Header : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 27;
    io.MousePos = ImVec2(700, 700);
    run([] {});  // the window takes its place and size before anything is laid out in it
  }
  void run(const std::function<void()>& body) {
    ui_.frame(0.05f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(420, 400));
      body();
    });
  }
  // Presses and lets go of the primary button at `at`, running `body` in each frame.
  void click(ImVec2 at, const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    run(body);
    io.MouseDown[ImGuiMouseButton_Left] = true;
    run(body);
    io.MouseDown[ImGuiMouseButton_Left] = false;
    run(body);
  }
  tw_test::HeadlessImGui ui_;
};

TEST_F(Header, AChipReportsItsBlock) {
  const std::vector<Chip> chips = {{"feature", panel_summary::Tone::Muted, Block::Git},
                                   {"plan 1/2", panel_summary::Tone::Good, Block::Progress}};
  ImRect last;
  std::optional<Block> clicked;
  const auto body = [&] {
    if (auto block = chip_line(chips)) clicked = block;
    last = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  };
  run(body);
  ASSERT_FALSE(clicked);
  click(last.GetCenter(), body);
  EXPECT_EQ(clicked, Block::Progress);
}

TEST_F(Header, ChipsWrapOntoFurtherRows) {
  std::vector<Chip> chips;
  for (int i = 0; i < 12; ++i) chips.push_back({"chip number " + std::to_string(i), panel_summary::Tone::Muted, Block::Git});
  float first_y = 0, last_y = 0, right = 0;
  run([&] {
    first_y = ImGui::GetCursorScreenPos().y;
    chip_line(chips);
    last_y = ImGui::GetItemRectMin().y;
    right = ImGui::GetItemRectMax().x;
  });
  EXPECT_GT(last_y, first_y + ImGui::GetFrameHeight());
  EXPECT_LE(right, 420.0f);
}

TEST_F(Header, ToolbarButtonsAndTheirWording) {
  std::string filter;
  ImVec2 start;
  ImRect field;
  std::optional<HeaderAction> action;
  bool all_folded = false;
  const auto body = [&] {
    start = ImGui::GetCursorScreenPos();
    auto [got, rect] = toolbar_line(filter, all_folded);
    field = rect;
    if (got) action = got;
  };
  run(body);
  click(ImVec2(start.x + 6, start.y + 6), body);
  EXPECT_EQ(action, HeaderAction{Reset{}});
  action.reset();
  click(ImVec2(field.Min.x - 12, field.GetCenter().y), body);
  EXPECT_EQ(action, HeaderAction{ToggleFold{}});
  // The fold button's label is its identity: "Fold all" while a block is open.
  EXPECT_NE(ImGui::FindWindowByName("test")->GetID("Fold all"), 0u);
  const ImGuiID fold_id = ImGui::FindWindowByName("test")->GetID("Fold all");
  EXPECT_EQ(ImGui::GetCurrentContext()->LastActiveId, fold_id);
  all_folded = true;
  action.reset();
  run(body);
  click(ImVec2(field.Min.x - 12, field.GetCenter().y), body);
  EXPECT_EQ(ImGui::GetCurrentContext()->LastActiveId, ImGui::FindWindowByName("test")->GetID("Unfold all"));
}

TEST_F(Header, EscapeEmptiesTheFilterAndAClickElsewhereKeepsIt) {
  std::string filter;
  ImRect field;
  const auto body = [&] { field = toolbar_line(filter, false).second; };
  run(body);
  click(field.GetCenter(), body);
  ImGui::GetIO().AddInputCharactersUTF8("mcp");
  run(body);
  EXPECT_EQ(filter, "mcp");
  click(ImVec2(300, 380), body);  // focus leaves the field
  EXPECT_EQ(filter, "mcp");
  click(field.GetCenter(), body);
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[27] = true;
  run(body);
  io.KeysDown[27] = false;
  run(body);
  EXPECT_EQ(filter, "");
}

TEST_F(Header, OnlyTheWorkingMarkKeepsMoving) {
  for (HeaderState state : {HeaderState::Working, HeaderState::Finished, HeaderState::WaitingReply, HeaderState::Stopped,
                            HeaderState::Resumable}) {
    bool moving = false;
    run([&] { moving = state_line({.title = "Codex", .state = state}); });
    EXPECT_EQ(moving, state == HeaderState::Working) << state_text(state, FinishNote::Plain);
  }
  bool moving = true;
  run([&] { moving = state_line({.title = "Codex"}); });
  EXPECT_FALSE(moving);
}

TEST_F(Header, TitlesAreCutWithAnEllipsis) {
  run([&] {
    const auto whole = metrics_panel::truncated_galley("short", theme::Rgba{}, 400);
    EXPECT_EQ(whole.text, "short");
    EXPECT_FALSE(whole.cut);
    const auto cut = metrics_panel::truncated_galley("a long title that does not fit", theme::Rgba{}, 60);
    EXPECT_TRUE(cut.cut);
    EXPECT_TRUE(cut.text.ends_with("…"));
    EXPECT_LE(cut.size.x, 60.0f);
    EXPECT_GT(cut.text.size(), std::string("…").size());
    EXPECT_EQ(metrics_panel::truncated_galley("ééééééééé", theme::Rgba{}, 1).text, "");  // not even the ellipsis fits
    const auto none = metrics_panel::truncated_galley(std::string_view(), theme::Rgba{}, 10);  // no text at all
    EXPECT_EQ(none.text, "");
    EXPECT_FALSE(none.cut);
  });
}

}  // namespace
}  // namespace tarnwick::panel_header
