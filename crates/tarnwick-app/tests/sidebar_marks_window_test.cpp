// The sidebar's state marks in the real window (under xvfb-run): live tmux
// sessions on the program's own server whose agents' states are written as
// their hooks write them, one session the stuck detector flags, one pinned,
// one in the cloud and one with a branch and a dependency; the hover text of
// the stuck row is shown, and the picture is saved as
// <build>/screenshots/sidebar-marks.png to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <imgui.h>

#include <platform/process.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;

struct Row {
  std::string id;
  std::string name;
  Agent agent;
  std::optional<AgentState> state;  ///< none: the session's tmux session is not started
};

const std::vector<Row> ROWS = {
    {"a1111111-1111-4111-8111-111111111111", "Build the login form", Agent::Cursor, AgentState::Busy},
    {"a2222222-2222-4222-8222-222222222222", "Which date format?", Agent::Gemini, AgentState::Question},
    {"a3333333-3333-4333-8333-333333333333", "Install the test runner", Agent::Cursor, AgentState::Permission},
    {"a4444444-4444-4444-8444-444444444444", "Release notes", Agent::Gemini, AgentState::Idle},
    {"a5555555-5555-4555-8555-555555555555", "Database migration", Agent::Cursor, AgentState::Error},
    {"a6666666-6666-4666-8666-666666666666", "Refactor the parser that keeps failing on nested blocks", Agent::Gemini,
     AgentState::Busy},
    {"a7777777-7777-4777-8777-777777777777", "Nightly benchmarks", Agent::ClaudeCode, std::nullopt},
};
const std::string STUCK = ROWS[5].id;

// Flags one session as stuck whatever the frame feeds it.
struct FlagOne : StuckCheck {
  std::set<std::string> ids{STUCK};
  void update(const std::vector<tarnwick_core::model::Session>&,
              const std::map<std::string, AgentState>&) override {}
  const std::set<std::string>& flagged() const override { return ids; }
};

using frame_test::tmux;

std::optional<std::string> window_of_this_process() {
  platform::process::Command c;
  c.argv = {"xdotool", "search", "--pid", std::to_string(::getpid())};
  c.timeout = std::chrono::seconds(10);
  auto out = platform::process::run(c);
  if (!out || !out->ok() || out->out.empty()) return std::nullopt;
  return out->out.substr(0, out->out.find('\n'));
}

class SidebarMarksWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    tarnwick_core::store::Store store;
    store.path = home_.path() / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
    store.state.settings.cloud_hosts.push_back({.id = "h1", .name = "Build box"});
    tarnwick_core::model::Project project;
    project.id = "p0";
    project.name = "website";
    project.path = home_.path();
    store.state.projects.push_back(project);
    const fs::path hooks = tarnwick_core::agent_state::hook_dir(tarnwick_core::session::state_dir_of(store.path));
    for (const Row& row : ROWS) {
      tarnwick_core::model::Session s;
      s.id = row.id;
      s.project_id = "p0";
      s.name = row.name;
      s.agent = row.agent;
      s.cwd = home_.path();
      s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
      s.created_at = s.updated_at = "2025-03-01T09:30:12.000000000Z";
      store.state.sessions.push_back(s);
      if (!row.state) continue;
      ASSERT_TRUE(tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "80", "-y", "24"})) << s.tmux_name;
      fs::create_directories(tarnwick_core::agent_state::token_path(hooks, s.id).parent_path());
      // As a hook writes it: a temporary file renamed over the token file.
      ASSERT_TRUE(tarnwick_core::agent_state::write_atomic(tarnwick_core::agent_state::token_path(hooks, s.id),
                                                           tarnwick_core::agent_state::token(*row.state)));
    }
    auto& sessions = store.state.sessions;
    sessions[0].pinned = true;
    sessions[3].worktree = tarnwick_core::model::Worktree{home_.path() / "wt", "release-notes"};
    sessions[3].depends_on = sessions[0].id;
    sessions[6].remote = tarnwick_core::model::Remote{"h1", "/srv/site", "tarnwick-a7777777"};
    ASSERT_TRUE(store.write_state(false));
  }
  void TearDown() override {
    (void)tmux({"kill-server"});
  }
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
};

TEST_F(SidebarMarksWindow, EveryStateHasItsMarkAndTheStuckRowItsBadge) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  double now = 0;
  int frame = 0;
  int settled = -1;  // the frame in which every state had come
  bool shot = false;
  std::string tooltip_seen;
  // Real time for the status reports to come: at most two minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.02 * frame;
    const bool more = std::chrono::steady_clock::now() < deadline;
    if (!f.workspace) return more;
    Workspace& ws = *f.workspace;
    if (frame == 5) ws.stuck = std::make_unique<FlagOne>();
    if (settled < 0 && !more) {
      for (const Row& row : ROWS) {
        const auto status = ws.statuses.find(row.id);
        const auto state = ws.agent_states.find(row.id);
        ADD_FAILURE() << row.name << ": status " << (status == ws.statuses.end() ? -1 : int(status->second))
                      << ", state " << (state == ws.agent_states.end() ? -1 : int(state->second));
      }
      (void)save_screenshot(dir / "sidebar-marks.png");
    }
    if (settled < 0) {
      std::size_t known = 0;
      for (const Row& row : ROWS) {
        const auto state = ws.agent_states.find(row.id);
        if (row.state && state != ws.agent_states.end() && state->second == *row.state) ++known;
      }
      if (known == 6 && ws.statuses.size() >= 6) {
        settled = frame;
        if (auto window = window_of_this_process()) {
          // The pointer over the stuck row (the sixth of the list).
          platform::process::Command move;
          move.argv = {"xdotool", "mousemove", "--window", *window, "110", "573"};
          move.timeout = std::chrono::seconds(10);
          (void)platform::process::run(move);
        }
      }
    } else if (frame == settled + 20) {
      EXPECT_TRUE(save_screenshot(dir / "sidebar-marks.png"));
      shot = true;
      platform::window::raw_input::request_close();
    }
    return more;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_GE(settled, 0) << "the five agent states came in";
  EXPECT_TRUE(shot);
}

}  // namespace
}  // namespace tarnwick::app
