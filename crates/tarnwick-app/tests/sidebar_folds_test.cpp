// The folds of the sidebar's list in Workspace frames: the rows under
// "Hidden (n)" and the blocks under "Hidden projects (n)" open and close
// with the chevron's spring, taking a growing or shrinking share of their
// height over several frames instead of appearing or vanishing at once.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <platform/window/motion.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "pointer_walk.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

class SidebarFolds : public WorkspaceFrame {
 protected:
  void SetUp() override {
    platform::window::motion::reset_all();
    WorkspaceFrame::SetUp();
    // p1 keeps A shown and B hidden with two more hidden sessions; p2 is a hidden project.
    for (const char* id : {"cccccccc-3333-4333-8333-333333333333", "dddddddd-4444-4444-8444-444444444444"}) {
      Session s = ws_->store.state.sessions.front();
      s.id = id;
      s.tmux_name = tarnwick_core::model::tmux_name_for(id);
      ws_->store.state.sessions.push_back(s);
    }
    for (auto& s : ws_->store.state.sessions) s.hidden = s.id != A;
    tarnwick_core::model::Project p2 = ws_->store.state.projects.front();
    p2.id = "p2";
    p2.name = "archive";
    p2.hidden = true;
    ws_->store.state.projects.push_back(p2);
    Session in_p2 = ws_->store.state.sessions.front();
    in_p2.id = "eeeeeeee-5555-4555-8555-555555555555";
    in_p2.project_id = "p2";
    in_p2.tmux_name = tarnwick_core::model::tmux_name_for(in_p2.id);
    ws_->store.state.sessions.push_back(in_p2);
    ASSERT_TRUE(ws_->store.write_state(false));
    frame();
    ImGui::SetWindowPos("test", ImVec2(0, 0));
    ImGui::SetWindowSize("test", ImVec2(1200, 900));
    for (int i = 0; i < 3; ++i) frame();
  }
  static ImGuiWindow* list() {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (w->Active && std::string_view(w->Name).find("/sidebar_") != std::string_view::npos &&
          std::string_view(w->Name).find("/projects_") != std::string_view::npos) return w;
    }
    return nullptr;
  }
  // Where the list ends in the last frame (the cloud section below the folds has a fixed height).
  static float end_of_list() { return list()->DC.CursorPos.y; }
  static ImGuiID scoped(std::initializer_list<const char*> path) {
    ImGuiID seed = list()->ID;
    for (const char* name : path) seed = ImHashStr(name, 0, seed);
    return seed;
  }
  // Walks down the list's middle until the widget is hovered.
  std::optional<ImVec2> find(ImGuiID id) {
    ImGuiWindow* w = list();
    if (!w) return std::nullopt;
    const float middle = w->Pos.x + w->Size.x / 2;
    return tw_test::hover_walk(id, ImVec2(middle, w->Pos.y + 2), ImVec2(middle + 1, w->Pos.y + w->Size.y),
                               ImVec2(1, 3), [&] { frame(); });
  }
  void click(ImVec2 at) {
    tw_test::click_at(at, [&] { frame(); });
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
  }
  // The list's end over the frames after a click on the fold, until it rests.
  std::vector<float> ends_after_click(ImVec2 at) {
    click(at);
    std::vector<float> ends{end_of_list()};
    for (int i = 0; i < 60; ++i) {
      frame();
      ends.push_back(end_of_list());
    }
    return ends;
  }
  // Opening grows and closing shrinks the list step by step, through heights between the two ends.
  static void expect_animated(const std::vector<float>& ends, float from, float to, const char* what) {
    const bool opening = to > from;
    bool between = false;
    for (std::size_t i = 1; i < ends.size(); ++i) {
      if (opening) EXPECT_GE(ends[i], ends[i - 1] - 0.01f) << what << ", frame " << i;
      else EXPECT_LE(ends[i], ends[i - 1] + 0.01f) << what << ", frame " << i;
      if (ends[i] > std::min(from, to) + 2 && ends[i] < std::max(from, to) - 2) between = true;
    }
    EXPECT_TRUE(between) << what << ": some frames show some of the rows";
    EXPECT_NEAR(ends.back(), to, 0.5f) << what;
  }
};

TEST_F(SidebarFolds, HiddenSessionsSlideOpenAndShut) {
  const float closed = end_of_list();
  const auto header = find(scoped({"p1", "hidden-sessions", "row"}));
  ASSERT_TRUE(header) << "the fold \"Hidden (3)\" is drawn";
  const std::vector<float> opening = ends_after_click(*header);
  const float open = opening.back();
  EXPECT_GT(open, closed + 60) << "three rows are shown once open";
  expect_animated(opening, closed, open, "opening");
  EXPECT_TRUE(find(scoped({"p1", "cccccccc-3333-4333-8333-333333333333", "row"}))) << "an open fold's row can be clicked";
  const auto again = find(scoped({"p1", "hidden-sessions", "row"}));
  ASSERT_TRUE(again);
  expect_animated(ends_after_click(*again), open, closed, "closing");
}

TEST_F(SidebarFolds, HiddenProjectsSlideOpenAndShut) {
  const float closed = end_of_list();
  const auto header = find(scoped({"hidden-projects", "row"}));
  ASSERT_TRUE(header) << "the fold \"Hidden projects (1)\" is drawn";
  const std::vector<float> opening = ends_after_click(*header);
  const float open = opening.back();
  EXPECT_GT(open, closed + 20) << "the hidden project's block is shown once open";
  expect_animated(opening, closed, open, "opening");
  const auto again = find(scoped({"hidden-projects", "row"}));
  ASSERT_TRUE(again);
  expect_animated(ends_after_click(*again), open, closed, "closing");
}

}  // namespace
}  // namespace tarnwick::app::frame_test
