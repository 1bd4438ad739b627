// The plan view: its progress label and current item as tables, and the
// view in headless frames (the mode choice and the way back).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "imgui_headless.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/views/plan_markdown.hpp>
#include <tarnwick_app/workspace/views/plan_view.hpp>

namespace {

using namespace tarnwick::plan_view;
using tarnwick_core::progress::ChecklistItem;
using tarnwick_core::progress::ItemState;
using D = ItemState;

// Every item gets the same text, so the cases below depend on the states and their order alone.
std::vector<ChecklistItem> items(std::initializer_list<ItemState> states) {
  std::vector<ChecklistItem> out;
  for (ItemState s : states) out.push_back({"step", s});
  return out;
}

// The current item is the first one in progress wherever it stands, else the first open one, else
// none. With open, done, in progress the answer is index 2, although index 0 is still open. An
// empty list gives 0/0 and no current item.
TEST(PlanView, ProgressAndTheCurrentItem) {
  struct Case {
    std::vector<ChecklistItem> items;
    std::string label;
    std::optional<std::size_t> current;
  };
  const std::vector<Case> cases = {
      {{}, "0/0", std::nullopt},
      {items({D::Done, D::InProgress, D::Open}), "1/3 · 33%", 1},
      {items({D::Done, D::Open, D::Open}), "1/3 · 33%", 1},
      {items({D::Open, D::Done, D::InProgress}), "1/3 · 33%", 2},
      {items({D::Done, D::Done}), "2/2 · 100%", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarnwick::progress_view::progress_label(c.items), c.label);
    EXPECT_EQ(current_item(c.items), c.current) << c.label;
  }
  // The language is a process-wide setting, so it is put back below; a failed EXPECT does not
  // return, and the reset still runs.
  platform::lang::set_spanish(true);
  EXPECT_EQ(tarnwick::progress_view::progress_label(items({D::Done, D::Open, D::Open})), "1/3 · 33 %");
  platform::lang::set_spanish(false);
}

TEST(PlanView, TheModesSwitchAndTheLinkGoesBack) {
  tw_test::HeadlessImGui ui;
  tarnwick_core::progress::PickedPlan plan{"/home/ana/app/docs/plans/login-5f0c2a7e.md",
                                           {items({D::Done, D::InProgress, D::Open})}, "# Login\n- [x] a\n"};
  PlanMode mode = PlanMode::Checklist;
  MarkdownCache cache;
  bool back = false;
  auto frame = [&] {
    ui.frame(1.0f / 60, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration);
      // show runs before the test of back, so the view is drawn in each frame even once back is
      // true. A true answer is kept, because one click takes several frames.
      back = show(plan, mode, cache) || back;
      ImGui::End();
    });
  };
  // Clicks the item `id` of the area window by scanning its first lines.
  auto click = [&](const char* id) {
    ImGuiWindow* area = ImGui::FindWindowByName("area");
    ASSERT_NE(area, nullptr);
    // ImGui hashes an id from its ### on, so the visible label in front of it may change with the
    // language or the state.
    const ImGuiID wanted = area->GetID(id);
    ImGuiIO& io = ImGui::GetIO();
    // The row is fixed at y = 12 and x moves in steps of 6. Each point needs a frame of its own,
    // as ImGui works out the hovered item while the widgets are drawn.
    for (float x = 4; x < 700; x += 6) {
      io.MousePos = ImVec2(x, 12);
      frame();
      if (GImGui->HoveredId == wanted) break;
    }
    // Inside a lambda an ASSERT leaves only the lambda; the test itself goes on to its next check.
    ASSERT_EQ(GImGui->HoveredId, wanted) << id;
    // Press and release need separate frames, since ImGui sees a click as a change between two
    // frames.
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  };
  // Creates the area window, which click looks up by name.
  frame();
  click("###plan-full");
  EXPECT_EQ(mode, PlanMode::Full);
  click("###plan-checklist");
  EXPECT_EQ(mode, PlanMode::Checklist);
  EXPECT_FALSE(back);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(10, 12);
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_TRUE(back) << "the link at the start of the header row";
}

// What a reader sees of each block as plain text (the marks and links of
// its runs are the Markdown view's tests).
struct Plain {
  // The level is the heading's rank or the item's nesting depth, and 0 for the other kinds. The
  // box is the character between the brackets, absent on items without one.
  BlockKind kind;
  int level;
  std::string text;
  std::optional<unsigned> number;
  std::optional<char> box;
  bool operator==(const Plain&) const = default;
};
std::vector<Plain> plain(const std::vector<Block>& blocks) {
  std::vector<Plain> out;
  for (const Block& b : blocks) out.push_back({b.kind, b.level, b.text, b.number, b.box});
  return out;
}

TEST(PlanView, TheFullModeReadsTheMarkdownIntoBlocks) {
  using K = BlockKind;
  const std::string text =
      "# Login\n\nIntro with *stress* and `code` &amp; more.\n\n"
      "- [x] done\n- [~] going\n- [ ] open\n  1. nested\n\n"
      "> quoted\n\n```mermaid\ngraph TD\nA-->B\n```\n\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
  // Inline marks and entities are resolved in the text, code keeps its inner line break, and a
  // table's dashed separator row gives no block.
  const std::vector<Block> want = {
      {K::Heading, 1, "Login", std::nullopt, std::nullopt},
      {K::Paragraph, 0, "Intro with stress and code & more.", std::nullopt, std::nullopt},
      {K::Item, 1, "done", std::nullopt, 'x'},
      {K::Item, 1, "going", std::nullopt, '~'},
      {K::Item, 1, "open", std::nullopt, ' '},
      {K::Item, 2, "nested", 1u, std::nullopt},
      {K::Quote, 0, "quoted", std::nullopt, std::nullopt},
      {K::Code, 0, "graph TD\nA-->B", std::nullopt, std::nullopt},
      {K::Rule, 0, "", std::nullopt, std::nullopt},
      {K::TableRow, 0, "a  |  b", std::nullopt, std::nullopt},
      {K::TableRow, 0, "1  |  2", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(plain(markdown_blocks(text)), plain(want));
  // Outside input: a torn document and bytes that are not UTF-8 still give blocks.
  EXPECT_FALSE(markdown_blocks("```\nno end \xff\xfe").empty());
  EXPECT_TRUE(markdown_blocks("").empty());
}

}  // namespace
