// The sidebar around its list and the project menu's actions: the active
// count's texts, the navigation actions, the icon picker (a stand-in zenity
// on PATH) whose answer comes back in a later frame and reaches state.json,
// and the colour, icon and removal actions against the real store.

#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/sidebar/chrome.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace sb = sidebar;
using tarnwick_core::project_color::ProjectColor;
using tarnwick_core::ui_state::MainMode;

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
  EXPECT_FALSE(ws_->notice);
  ws_->handle_sidebar(sb::SetProjectIcon{"p1", std::nullopt});
  EXPECT_FALSE(stored().projects[0].icon) << "the automatic icon again";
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
  break_the_store();
  ws_->handle_sidebar(sb::SetProjectColor{"p1", ProjectColor::Red});
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not change the colour: ")) << *ws_->notice;
  EXPECT_FALSE(ws_->store.state.projects[0].color) << "memory stays as the file was";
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
  ws_->handle_sidebar(sb::GuidedNewProject{});
  EXPECT_TRUE(ws_->dialog) << "the guided form opens";
}

}  // namespace
}  // namespace tarnwick::app::frame_test
