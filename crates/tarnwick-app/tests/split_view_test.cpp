// The split of a session with a document or the editor: the divider's
// share and geometry, a drag that saves once when it ends, the routing of
// documents and clicked paths into the viewer, and the explorer's folder.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <tarnwick_app/workspace/views/doc_split.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using doc_split::effective_ratio;

TEST(DocSplit, RatioGeometryAndBase) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<float> live, saved;
    float want;
  };
  // A live ratio wins over a saved one, neither gives one half, and the result is held within 0.2
  // to 0.8. NaN needs its own cases because it fails every ordered comparison; a live NaN gives
  // 0.5 and does not fall back to the saved 0.7.
  for (const Case& c : {Case{std::nullopt, std::nullopt, 0.5f}, Case{std::nullopt, 0.95f, 0.8f}, Case{std::nullopt, 0.1f, 0.2f},
                        Case{std::nullopt, nan, 0.5f}, Case{0.3f, 0.7f, 0.3f}, Case{nan, 0.7f, 0.5f},
                        Case{std::nullopt, 0.2f, 0.2f}, Case{std::nullopt, 0.8f, 0.8f}}) {
    EXPECT_EQ(effective_ratio(c.live, c.saved), c.want);
  }
  // The arguments are the mouse x and the area's left and right edges, and the result is the right
  // pane's share. At x = 400 that is (500 - 400) / 400 = 0.25; the two edges would give 1 and 0,
  // which are held to 0.8 and 0.2.
  EXPECT_EQ(doc_split::dragged_ratio(100, 100, 500), 0.8f);  // dragged to the left edge
  EXPECT_EQ(doc_split::dragged_ratio(500, 100, 500), 0.2f);
  EXPECT_EQ(doc_split::dragged_ratio(400, 100, 500), 0.25f);
  EXPECT_EQ(doc_split::dragged_ratio(400, 100, 100), 0.5f);  // no width
  // A quarter of the 400 pixel width puts the divider at 500 - 100 = 400. The handle takes 3
  // pixels on each side, and the panes stop where it starts, so the three never overlap.
  const doc_split::Geometry g = doc_split::geometry(ImRect(ImVec2(100, 10), ImVec2(500, 310)), 0.25f);
  EXPECT_EQ(g.divider, 400);
  EXPECT_EQ(g.handle.Min.x, 397);
  EXPECT_EQ(g.handle.Max.x, 403);
  EXPECT_EQ(g.left.Max.x, 397);
  EXPECT_EQ(g.right.Min.x, 403);
  EXPECT_EQ(g.right.Max.y, 310);
  EXPECT_EQ(doc_split::base_address("/a/b/doc.md"), "tarnwick-doc:///a/b/./");
  EXPECT_EQ(doc_split::base_address("doc.md"), "tarnwick-doc:");
}

class Split : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    fs::create_directories(tmp_.path() / "docs");
    std::ofstream(doc()) << "# plan\n";
  }
  fs::path doc() const { return tmp_.path() / "docs" / "plan.md"; }
  // Runs one frame first because ImGui's calls that take a window name do nothing until that
  // window exists. The further frames let the child windows take up the new size before a test
  // reads their positions.
  void settle() {
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImGui::GetIO().DisplaySize);
    for (int i = 0; i < 3; ++i) frame();
  }
};

TEST_F(Split, DocumentsOpenForTheSelectedSessionOnly) {
  ws_->open_doc(doc());
  EXPECT_FALSE(ws_->doc_viewer) << "no session selected";
  ws_->selected_id = A;
  ws_->open_doc(tmp_.path() / "notes.txt");
  EXPECT_FALSE(ws_->doc_viewer) << "not a document";
  // An open editor is put in place first, so that the next call has to replace it and not merely
  // fill an empty pane.
  ws_->editor = editor_view::Editor::open(A, tmp_.path(), "x.cpp");
  ws_->open_doc(doc());
  ASSERT_TRUE(ws_->doc_viewer);
  EXPECT_FALSE(ws_->editor) << "the editor made room";
  EXPECT_EQ(ws_->doc_viewer->session_id, A);
  EXPECT_EQ(ws_->doc_viewer->kind, tarnwick_core::doc::Kind::Markdown);
  EXPECT_EQ(ws_->last_doc, (std::pair<std::string, fs::path>{A, doc()}));
  // The same document again keeps the viewer as it is; another replaces it.
  ws_->doc_viewer->base = "kept";
  // The path names the same file in another spelling, yet the viewer is rebuilt: the marker in
  // base is overwritten with an address made from the new spelling. Sameness is thus judged on the
  // path as written, and only the repeated doc() further down leaves the marker alone.
  ws_->open_viewer(tmp_.path() / "docs" / "." / ".." / "docs" / "plan.md");
  EXPECT_EQ(ws_->doc_viewer->base, doc_split::base_address(tmp_.path() / "docs" / "." / ".." / "docs" / "plan.md"));
  ws_->doc_viewer->base = "kept";
  ws_->open_viewer(doc());
  EXPECT_EQ(ws_->doc_viewer->base, doc_split::base_address(doc()));
  ws_->doc_viewer->base = "kept";
  ws_->open_viewer(doc());
  EXPECT_EQ(ws_->doc_viewer->base, "kept");
}

TEST_F(Split, TheDividerSavesOnceWhenTheDragEnds) {
  ws_->selected_id = A;
  ws_->open_doc(doc());
  settle();
  ImGuiWindow* main = child_window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(child_window("split-right"), nullptr);
  const float left = main->Pos.x, right = main->Pos.x + main->Size.x;
  // With no ratio saved the divider sits at one half, so this is the middle of the handle. The
  // handle reaches 3 pixels to each side, which leaves room for the rounding.
  const float x = std::round(right - (right - left) * 0.5f);
  const ImGuiID handle = main->GetID("doc-divider");
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, main->Pos.y + main->Size.y / 2);
  // The mouse rests on the handle for one frame before the press, since ImGui gives a press to the
  // item that is hovered at that moment.
  frame();
  ASSERT_EQ(GImGui->HoveredId, handle);
  io.MouseDown[ImGuiMouseButton_Left] = true;
  frame();
  // The last two positions ask for more than 0.8 of the width, the final one from outside the
  // window. The drag must go on there, because the handle stays the active item while the button
  // is down.
  for (float to : {x - 40, left + 1, left - 200}) {  // past the edge
    io.MousePos.x = to;
    frame();
    EXPECT_TRUE(ws_->doc_ratio_live);
    EXPECT_FALSE(ws_->doc_ratio) << "nothing saved during the drag";
    EXPECT_FALSE(stored().ui.doc_ratio);
  }
  EXPECT_EQ(ws_->doc_ratio_live, 0.8f);
  // The release moves the value from doc_ratio_live to doc_ratio and into the stored state, so the
  // file is not written on every frame of a drag.
  io.MouseDown[ImGuiMouseButton_Left] = false;
  frame();
  EXPECT_FALSE(ws_->doc_ratio_live);
  EXPECT_EQ(ws_->doc_ratio, 0.8f);
  EXPECT_EQ(stored().ui.doc_ratio, 0.8f);
  // The editor's split shares the place.
  ws_->doc_viewer.reset();
  ws_->editor = editor_view::Editor::open(A, tmp_.path(), "docs/plan.md");
  frame();
  ImGuiWindow* pane = child_window("split-right");
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->Active);
  // The right pane starts 3 pixels after the divider, which now stands at 0.8 of the width from
  // the right edge. The tolerance of one pixel allows for rounding to whole pixels.
  EXPECT_NEAR(pane->Pos.x, right - (right - left) * 0.8f + 3, 1.0f);
}

TEST_F(Split, AnotherSessionClosesTheViewerAndCloseEndsTheSplit) {
  ws_->selected_id = A;
  ws_->open_doc(doc());
  settle();
  EXPECT_TRUE(child_window("split-right")->Active);
  ws_->selected_id = B;
  frame();
  // ImGui keeps a window's record after it is no longer drawn, so the pointer stays valid and
  // Active is what tells that the split is gone.
  EXPECT_FALSE(child_window("split-right")->Active);
  EXPECT_FALSE(ws_->doc_viewer) << "selecting another session closes the viewer";
  ws_->selected_id = A;
  ws_->open_doc(doc());
  frame();
  frame();
  ImGuiWindow* pane = child_window("split-pane");
  ASSERT_NE(pane, nullptr);
  // In ImGui the ID is hashed from the ### onwards, so it stays the same whatever visible label
  // stands before it.
  const ImGuiID close = pane->GetID("###doc-close");
  ImGuiIO& io = ImGui::GetIO();
  bool found = false;
  // Walks the pane's top row from the right edge in steps of 4 pixels until the button reports
  // hover, so the test does not depend on its exact place.
  for (float x = pane->Pos.x + pane->Size.x - 2; x > pane->Pos.x && !found; x -= 4) {
    io.MousePos = ImVec2(x, pane->Pos.y + ImGui::GetFrameHeight() / 2);
    frame();
    found = GImGui->HoveredId == close;
  }
  ASSERT_TRUE(found);
  // Press and release need a frame each, because an ImGui button by default fires on the release.
  io.MouseDown[ImGuiMouseButton_Left] = true;
  frame();
  io.MouseDown[ImGuiMouseButton_Left] = false;
  frame();
  EXPECT_FALSE(ws_->doc_viewer);
}

TEST_F(Split, AClickedPathOpensOnlyFromItsSessionAndInsideItsFolder) {
  fs::create_directories(tmp_.path() / "outside");
  // This file lies beside the temporary folder, where that folder's clean-up does not reach, so
  // the test removes it itself at the end. Its name is built from the folder's own name to keep it
  // distinct.
  const fs::path away = tmp_.path().parent_path() / (tmp_.path().filename().string() + "-away.md");
  std::ofstream(away) << "x";
  // The link's own path is inside the session's folder and only its target is outside, so a check
  // of the path's text alone would let it through.
  fs::create_symlink(away, tmp_.path() / "docs" / "escape.md");
  struct Case {
    const char* what;
    std::string from, text;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"another session's click", B, "docs/plan.md", false},
      {"not a document", A, "docs/plan.txt", false},
      {"a link out of the folder", A, "docs/escape.md", false},
      {"a path out of the folder", A, away.string(), false},
      {"a dotted way out", A, "../" + away.filename().string(), false},
      {"its own document, with a line", A, "`docs/plan.md:3:1`", true},
  };
  ws_->selected_id = A;
  settle();
  for (const Case& c : cases) {
    // Each case starts without a viewer; otherwise one left by an earlier case could pass for this
    // one's result.
    ws_->doc_viewer.reset();
    ws_->clicked_path = std::pair{c.from, c.text};
    frame();
    EXPECT_EQ(ws_->doc_viewer.has_value(), c.opens) << c.what;
    EXPECT_FALSE(ws_->clicked_path) << "the click is dropped in every case: " << c.what;
  }
  fs::remove(away);
}

TEST_F(Split, TheExplorerShowsTheSelectedSessionsFolder) {
  EXPECT_EQ(ws_->explorer_target(), std::nullopt);
  ws_->selected_id = A;
  EXPECT_EQ(ws_->explorer_target(), (std::pair<fs::path, bool>{tmp_.path(), false}));
  // The flag in the pair follows the project's default_branch: false while it has none, true once
  // it is set.
  ws_->store.state.projects[0].default_branch = "main";
  EXPECT_EQ(ws_->explorer_target(), (std::pair<fs::path, bool>{tmp_.path(), true}));
  // The session is still selected here, but without its project there is no folder to show.
  ws_->store.state.projects.clear();
  EXPECT_EQ(ws_->explorer_target(), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
