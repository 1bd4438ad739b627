// The sidebar around its list and the project menu's actions: the active
// count's texts, the navigation actions, the icon picker (a stand-in zenity
// on PATH) whose answer comes back in a later frame and reaches state.json,
// and the colour, icon and removal actions against the real store; the line
// between project blocks, put from kept vertices as ImGui draws it.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/sidebar/chrome.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "imgui_headless.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace sb = sidebar;
using tarnwick_core::project_color::ProjectColor;
using tarnwick_core::ui_state::MainMode;

// The separator's line against ImDrawList::AddLine at the same place, in
// sidebars of several widths at whole and fractional places; each twice, as
// the first draw of a width makes its vertices and the next one puts them.
TEST(SidebarSeparator, TheLineIsTheOneImGuiDraws) {
  tw_test::HeadlessImGui ui;
  for (const float width : {200.0f, 263.5f}) {
    for (const ImVec2 at : {ImVec2(16, 40), ImVec2(16.25f, 121.75f), ImVec2(8, 3001.5f)}) {
      for (int pass = 0; pass < 3; ++pass) {  // made, then put from what was kept
        std::vector<ImDrawVert> ours, theirs;
        std::vector<int> our_indices, their_indices;
        ui.frame(1.0f / 60, [&] {
          ImGui::SetWindowPos(ImVec2(0, 0));
          ImGui::SetWindowSize(ImVec2(width + 16, 4000));
          ImDrawList* draw = ImGui::GetWindowDrawList();
          auto capture = [&](std::vector<ImDrawVert>& vertices, std::vector<int>& indices, auto&& paint) {
            const int first = draw->VtxBuffer.Size, first_index = draw->IdxBuffer.Size;
            const unsigned base = draw->_VtxCurrentIdx;
            paint();
            vertices.assign(draw->VtxBuffer.Data + first, draw->VtxBuffer.Data + draw->VtxBuffer.Size);
            for (int i = first_index; i < draw->IdxBuffer.Size; ++i) indices.push_back(int(draw->IdxBuffer[i]) - int(base));
          };
          ImGui::SetCursorScreenPos(at);
          ImGui::Dummy(ImVec2(1, 8));
          const ImVec2 line_at = ImGui::GetCursorScreenPos();
          const float line_width = ImGui::GetContentRegionAvail().x;
          ImGui::SetCursorScreenPos(at);
          capture(ours, our_indices, [] { sidebar::project_separator(); });
          capture(theirs, their_indices, [&] {
            draw->AddLine(ImVec2(line_at.x, line_at.y + 0.5f), ImVec2(line_at.x + line_width, line_at.y + 0.5f),
                          theme::current().border.u32(), 1);
          });
        });
        ASSERT_EQ(ours.size(), theirs.size()) << width << " pass " << pass;
        ASSERT_FALSE(ours.empty());
        for (std::size_t i = 0; i < ours.size(); ++i) {
          EXPECT_NEAR(ours[i].pos.x, theirs[i].pos.x, 1e-3f) << i;
          EXPECT_NEAR(ours[i].pos.y, theirs[i].pos.y, 1e-3f) << i;
          EXPECT_EQ(ours[i].uv.x, theirs[i].uv.x) << i;
          EXPECT_EQ(ours[i].uv.y, theirs[i].uv.y) << i;
          EXPECT_EQ(ours[i].col, theirs[i].col) << i;
        }
        EXPECT_EQ(our_indices, their_indices);
      }
    }
  }
}

TEST(SidebarFooter, ActiveCountTexts) {
  struct Case {
    std::size_t count;
    bool spanish;
    const char* text;
  };
  const Case cases[] = {{0, false, "0 active"}, {1, false, "1 active"},  {2, false, "2 active"},
                        {0, true, "0 activas"}, {1, true, "1 activa"},   {12, true, "12 activas"}};
  for (const Case& c : cases) {
    platform::lang::set_spanish(c.spanish);
    EXPECT_EQ(sb::active_text(c.count), c.text);
  }
  platform::lang::set_spanish(false);
}

class SidebarChrome : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "/usr/bin:/bin";
    bin_ = tmp_.path() / "bin";
    fs::create_directories(bin_);
    setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    WorkspaceFrame::TearDown();
  }
  // A zenity stand-in running `body`.
  void zenity(const std::string& body) {
    std::ofstream(bin_ / "zenity") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(bin_ / "zenity", fs::perms::owner_all);
  }
  // Frames until `done`, for at most 30 seconds of the wall clock.
  template <typename F>
  bool frames_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  fs::path bin_;
  std::string old_path_;
};

TEST_F(SidebarChrome, APickedIconReachesStateJsonInALaterFrame) {
  const fs::path icon = tmp_.path() / "logo.svg";
  std::ofstream(icon) << "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>";
  zenity("printf '%s\\n' '" + icon.string() + "'");
  ws_->handle_sidebar(sb::PickProjectIcon{"p1"});
  EXPECT_FALSE(ws_->store.state.projects[0].icon) << "nothing is stored while the picker runs";
  ASSERT_TRUE(frames_until([&] { return ws_->store.state.projects[0].icon.has_value(); }));
  EXPECT_EQ(*ws_->store.state.projects[0].icon, icon);
  EXPECT_EQ(stored().projects[0].icon, icon);
  EXPECT_EQ(ws_->project_icons.at("p1"), icon) << "the sidebar draws it";
  EXPECT_FALSE(ws_->notice);
  ws_->handle_sidebar(sb::SetProjectIcon{"p1", std::nullopt});
  EXPECT_FALSE(stored().projects[0].icon) << "the automatic icon again";
  EXPECT_EQ(ws_->project_icons.at("p1"), icon) << "the logo.svg in the project's folder is its automatic icon";
  fs::remove(icon);
  ws_->handle_sidebar(sb::SetProjectIcon{"p1", std::nullopt});
  EXPECT_EQ(ws_->project_icons.at("p1"), std::nullopt);
}

TEST_F(SidebarChrome, ACancelledPickerChangesNothingAndEnds) {
  // The first run is cancelled; a later one picks a file.
  const fs::path marker = tmp_.path() / "asked", icon = tmp_.path() / "logo.png";
  zenity("if [ -e '" + marker.string() + "' ]; then printf '%s\\n' '" + icon.string() + "'; else touch '" +
         marker.string() + "'; exit 1; fi");
  ws_->handle_sidebar(sb::PickProjectIcon{"p1"});
  ASSERT_TRUE(frames_until([&] { return fs::exists(marker); }));
  EXPECT_FALSE(ws_->store.state.projects[0].icon);
  // A new pick starts only once the cancelled one has ended.
  ASSERT_TRUE(frames_until([&] {
    ws_->handle_sidebar(sb::PickProjectIcon{"p1"});
    return ws_->store.state.projects[0].icon.has_value();
  }));
  EXPECT_EQ(stored().projects[0].icon, icon);
  EXPECT_FALSE(ws_->notice) << "a cancel is no failure";
}

TEST_F(SidebarChrome, ColourAndRemovalActions) {
  ws_->handle_sidebar(sb::SetProjectColor{"p1", ProjectColor::Violet});
  EXPECT_EQ(stored().projects[0].color, ProjectColor::Violet);
  ws_->handle_sidebar(sb::SetProjectColor{"p1", std::nullopt});
  EXPECT_FALSE(stored().projects[0].color);
  ws_->handle_sidebar(sb::RemoveProject{"p1"});
  ASSERT_TRUE(ws_->notice) << "a project with sessions stays";
  EXPECT_TRUE(ws_->notice->starts_with("Could not remove the project: ")) << *ws_->notice;
  EXPECT_EQ(stored().projects.size(), 1u);
  tarnwick_core::model::Project empty;
  empty.id = "p2";
  empty.name = "empty";
  empty.path = tmp_.path();
  ASSERT_TRUE(ws_->store.add_project(empty));
  ws_->notice.reset();
  ws_->handle_sidebar(sb::RemoveProject{"p2"});
  EXPECT_FALSE(ws_->notice);
  EXPECT_EQ(ws_->store.state.projects.size(), 1u);
  // A failed write is reported once the writer tried it; the colour stays
  // in memory, to be written with the next save.
  break_the_store();
  ws_->handle_sidebar(sb::SetProjectColor{"p1", ProjectColor::Red});
  const auto notice = notice_after_writes();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Could not save the changes: ")) << *notice;
  EXPECT_EQ(ws_->store.state.projects[0].color, ProjectColor::Red);
}

TEST_F(SidebarChrome, NavigationActions) {
  ws_->handle_sidebar(sb::OpenUsage{});
  EXPECT_EQ(ws_->app_command_request, menu::AppCommand::ShowUsage);
  ws_->handle_sidebar(sb::OpenReview{});
  EXPECT_EQ(ws_->app_command_request, menu::AppCommand::ShowReview);
  ws_->handle_sidebar(sb::ShowUpdate{});
  EXPECT_TRUE(ws_->update_notes_request);
  ws_->handle_sidebar(sb::SetLeftTab{tarnwick_core::ui_state::LeftTab::Files});
  EXPECT_EQ(ws_->left_tab, tarnwick_core::ui_state::LeftTab::Files);
  const bool metrics = ws_->metrics_shown;
  ws_->handle_sidebar(sb::ToggleMetrics{});
  EXPECT_EQ(ws_->metrics_shown, !metrics);
  ws_->handle_sidebar(sb::ToggleOffice{});
  EXPECT_EQ(ws_->main_mode, MainMode::Office);
  ws_->handle_sidebar(sb::ToggleOffice{});
  EXPECT_EQ(ws_->main_mode, MainMode::Single);
  // The guided entry is the first-run wizard until the first guided
  // project is made, then the guided form.
  for (const bool finished : {false, true}) {
    ws_->dialog.reset();
    ws_->store.state.settings.onboarding.finished = finished;
    ws_->handle_sidebar(sb::GuidedNewProject{});
    ASSERT_TRUE(ws_->dialog) << finished;
    EXPECT_EQ(std::holds_alternative<onboarding_view::OnboardingDialog>(*ws_->dialog), !finished);
    EXPECT_EQ(std::holds_alternative<guided_new::GuidedNewForm>(*ws_->dialog), finished);
  }
  // An open dialog stays.
  ws_->handle_sidebar(sb::GuidedNewProject{});
  EXPECT_TRUE(std::holds_alternative<guided_new::GuidedNewForm>(*ws_->dialog));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
