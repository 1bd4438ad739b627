// Opens the real window (under xvfb-run) on a state with a project and its
// sessions, opens the delete and scripts dialogs from the Workspace, and
// saves screenshots into <build>/screenshots/ to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <tarnwick_app/app.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/store/store.hpp>
#include "temp_home.hpp"
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

constexpr const char* LIVE = "bbbbbbbb-2222-4222-8222-222222222222";

class WorkspaceWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TARNWICK_HOME", "TMUX_TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (home_.path() / "tarnwick").c_str(), 1);
    setenv("TMUX_TMPDIR", home_.path().c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  // A project "tarnwick-site" with three sessions, one in a worktree.
  void write_state() {
    fs::path project = home_.path() / "site";
    fs::create_directories(project);
    tarnwick_core::store::Store store;
    store.path = home_.path() / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "tarnwick-site";
    p.path = project;
    store.state.projects.push_back(p);
    struct Row {
      const char* id;
      const char* name;
      Agent agent;
      bool worktree;
    };
    for (Row row : {Row{"aaaaaaaa-1111-4111-8111-111111111111", "Landing page copy", Agent::ClaudeCode, true},
                    Row{"bbbbbbbb-2222-4222-8222-222222222222", "Fix the build", Agent::Codex, false},
                    Row{"cccccccc-3333-4333-8333-333333333333", "Release notes", Agent::Gemini, false}}) {
      tarnwick_core::model::Session s;
      s.id = row.id;
      s.project_id = "p1";
      s.name = row.name;
      s.agent = row.agent;
      s.cwd = project;
      s.tmux_name = tarnwick_core::model::tmux_name_for(row.id);
      s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
      if (row.worktree) {
        s.worktree = tarnwick_core::model::Worktree{home_.path() / "worktrees" / "p1" / "aaaaaaaa", "tarnwick/landing-aaaaaaaa"};
      }
      store.state.sessions.push_back(s);
    }
    ASSERT_TRUE(store.write_state(false));
  }
  tw_test::TempHome home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(WorkspaceWindow, SessionListWithTheDeleteScriptsAndNewSessionDialogs) {
  write_state();
  fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  // A live tmux session for "Fix the build" on Tarnwick's own server.
  platform::process::Command tmux;
  tmux.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null", "new-session", "-d", "-s", "tarnwick-bbbbbbbb", "-x", "120",
               "-y", "40", "sh"};
  tmux.env_unset = {"TMUX"};
  tmux.timeout = std::chrono::seconds(10);
  auto started = platform::process::run(tmux);
  ASSERT_TRUE(started && started->ok());
  double now = 0;
  int step = 0;
  int attached_frames = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now += step < 8 ? 0.5 : 0.05;
    ++step;
    if (!f.workspace) return step < 200;
    Workspace& ws = *f.workspace;
    if (step == 12) {
      EXPECT_EQ(ws.store.state.sessions.size(), 3u);
      ws.ask_delete("aaaaaaaa-1111-4111-8111-111111111111");
    }
    if (step == 16) {
      EXPECT_TRUE(ws.dialog);
      EXPECT_TRUE(save_screenshot(dir / "workspace-delete-dialog.png"));
      ws.dialog.reset();
      ws.ask_scripts("p1");
    }
    if (step == 24) {
      EXPECT_TRUE(ws.dialog);
      EXPECT_TRUE(save_screenshot(dir / "workspace-scripts-dialog.png"));
      ws.dialog.reset();
      ws.ask_new_session("p1");
    }
    if (step == 32) {
      EXPECT_TRUE(ws.dialog);
      EXPECT_TRUE(save_screenshot(dir / "workspace-new-session.png"));
      ws.dialog.reset();
      ws.select_session(LIVE);
      ws.request_open(LIVE);
    }
    // The live session's pane, once attached and showing its prompt.
    if (step > 32 && !ws.opening(LIVE)) ++attached_frames;
    if (attached_frames == 20) {
      EXPECT_FALSE(ws.open_errors.contains(LIVE)) << ws.open_errors[LIVE];
      EXPECT_TRUE(save_screenshot(dir / "workspace-session-pane.png"));
      return false;
    }
    if (step > 32) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return step < 400;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_GE(attached_frames, 20);
  EXPECT_TRUE(fs::exists(dir / "workspace-delete-dialog.png"));
  EXPECT_TRUE(fs::exists(dir / "workspace-scripts-dialog.png"));
  EXPECT_TRUE(fs::exists(dir / "workspace-new-session.png"));
  EXPECT_TRUE(fs::exists(dir / "workspace-session-pane.png"));
  tmux.argv = {"tmux", "-L", "tarnwick", "kill-server"};
  (void)platform::process::run(tmux);
}

}  // namespace
}  // namespace tarnwick::app
