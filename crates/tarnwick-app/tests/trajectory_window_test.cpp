// The metrics panel's Trajectory tab in the real window (under xvfb-run):
// a Claude Code session whose transcript and sub-agent files are laid out
// as Claude Code writes them, shown as steps with a sub-agent unfolded and
// a step's details open; the session's checkpoints as three turns with the
// newest turn's files; the /compact confirmation; and on the Panel tab a
// command card unfolded by a click. Screenshots go to
// <build>/screenshots/trajectory-*.png to be looked at.

#include <gtest/gtest.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/checkpoint/checkpoint.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/store/store.hpp>

#include "private_x.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
// Last: the X headers define names such as None and Status.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <platform/x11_names.hpp>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

constexpr const char* SESSION = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* CONVERSATION = "5f0c7a52-3d1e-4b8a-9a61-0e2f4c6d8b10";

// Records in the form Claude Code writes them, one object a line.
std::string record(const std::string& type, const std::string& uuid, const std::string& time, const std::string& message,
                   const std::string& extra = "") {
  return R"({"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/ana/shop","sessionId":")" +
         std::string(CONVERSATION) + R"(","version":"2.1.110","gitBranch":"main","type":")" + type + R"(","message":)" +
         message + R"(,"uuid":")" + uuid + R"(","timestamp":")" + time + "\"" + extra + "}\n";
}
std::string tool_use(const std::string& id, const std::string& name, const std::string& input) {
  return R"({"role":"assistant","model":"claude-sonnet-4-5","content":[{"type":"tool_use","id":")" + id +
         R"(","name":")" + name + R"(","input":)" + input + R"(}],"usage":{"input_tokens":12,"output_tokens":40}})";
}
std::string tool_result(const std::string& id, bool error, const std::string& content) {
  return R"({"role":"user","content":[{"tool_use_id":")" + id + R"(","type":"tool_result","content":")" + content +
         R"(","is_error":)" + (error ? "true" : "false") + "}]}";
}

std::string main_transcript() {
  std::string t;
  t += record("user", "u1", "2025-06-01T10:00:00.000Z", R"({"role":"user","content":"Add a cart total and tests"})");
  t += record("assistant", "a1", "2025-06-01T10:00:03.120Z", tool_use("toolu_01", "Glob", R"({"pattern":"src/**/*.py"})"));
  t += record("user", "r1", "2025-06-01T10:00:03.300Z", tool_result("toolu_01", false, "src/cart.py\\nsrc/orders.py"));
  t += record("assistant", "a2", "2025-06-01T10:00:05.000Z",
              tool_use("toolu_02", "Task", R"({"description":"Survey the pricing code","prompt":"Find every price","subagent_type":"Explore"})"));
  t += record("user", "r2", "2025-06-01T10:01:12.400Z", tool_result("toolu_02", false, "Prices live in src/cart.py"));
  t += record("assistant", "a3", "2025-06-01T10:01:15.000Z",
              tool_use("toolu_03", "Edit", R"j({"file_path":"/home/ana/shop/src/cart.py","old_string":"pass","new_string":"return sum(p.price for p in self.items)"})j"));
  t += record("user", "r3", "2025-06-01T10:01:15.450Z", tool_result("toolu_03", false, "The file was updated"));
  t += record("assistant", "a4", "2025-06-01T10:01:20.000Z",
              tool_use("toolu_04", "Bash", R"({"command":"python -m pytest -q tests/test_cart.py","description":"Run the cart tests"})"));
  t += record("user", "r4", "2025-06-01T10:01:24.800Z", tool_result("toolu_04", true, "1 failed, 3 passed"));
  t += record("assistant", "a5", "2025-06-01T10:01:30.000Z",
              tool_use("toolu_05", "Read", R"({"file_path":"/home/ana/shop/tests/test_cart.py"})"));
  t += record("user", "r5", "2025-06-01T10:01:30.090Z", tool_result("toolu_05", false, "def test_total(): ..."));
  t += record("assistant", "a6", "2025-06-01T10:01:40.000Z",
              tool_use("toolu_06", "Bash", R"({"command":"python -m pytest -q","description":"Run every test"})"));
  t += "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_u\n";  // a line cut while it was written
  return t;
}

std::string subagent_transcript() {
  std::string t;
  const std::string side = R"(,"agentId":"a7f3")";
  t += record("assistant", "s1", "2025-06-01T10:00:07.000Z", tool_use("toolu_11", "Grep", R"({"pattern":"price","path":"src"})"), side);
  t += record("user", "s2", "2025-06-01T10:00:07.900Z", tool_result("toolu_11", false, "src/cart.py:12"), side);
  t += record("assistant", "s3", "2025-06-01T10:00:20.000Z", tool_use("toolu_12", "Read", R"({"file_path":"/home/ana/shop/src/cart.py"})"), side);
  t += record("user", "s4", "2025-06-01T10:00:20.200Z", tool_result("toolu_12", false, "class Cart: ..."), side);
  return t;
}

class TrajectoryWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    work_ = fs::canonical(home_.path()) / "shop";
    put(work_ / "src" / "cart.py", "class Cart:\n    def total(self):\n        pass\n");
    const fs::path projects = home_.path() / ".claude" / "projects" / tarnwick_core::chat::cwd_folder(work_);
    put(projects / (std::string(CONVERSATION) + ".jsonl"), main_transcript());
    const fs::path sub = projects / CONVERSATION / "subagents";
    put(sub / "agent-a7f3.meta.json", R"({"agentType":"Explore","description":"Survey the pricing code","toolUseId":"toolu_02"})");
    put(sub / "agent-a7f3.jsonl", subagent_transcript());

    tarnwick_core::store::Store store;
    store.path = home_.path() / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    store.state.settings.telemetry = false;
    tarnwick_core::model::Project project;
    project.id = "p0";
    project.name = "shop";
    project.path = work_;
    store.state.projects.push_back(project);
    tarnwick_core::model::Session s;
    s.id = SESSION;
    s.project_id = "p0";
    s.name = "Cart total";
    s.cwd = work_;
    s.agent = tarnwick_core::model::Agent::ClaudeCode;
    s.agent_session_id = CONVERSATION;
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
    s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
    ASSERT_TRUE(store.write_state(false));

    // Three turns: three checkpoints, the worktree changed after each.
    const tarnwick_core::checkpoint::Shadow shadow{*tarnwick_core::checkpoint::shadow_dir(store.path.parent_path(), SESSION), work_};
    ASSERT_TRUE(shadow.snapshot());
    put(work_ / "src" / "cart.py", "class Cart:\n    def total(self):\n        return sum(p.price for p in self.items)\n");
    ASSERT_TRUE(shadow.snapshot());
    put(work_ / "tests" / "test_cart.py", "from src.cart import Cart\n\ndef test_total():\n    assert Cart().total() == 0\n");
    ASSERT_TRUE(shadow.snapshot());
    put(work_ / "src" / "cart.py", "class Cart:\n    items = []\n\n    def total(self):\n        return sum(p.price for p in self.items)\n");
    put(work_ / "README.md", "# Shop\n\nRun `pytest`.\n");
  }
  // Runs the window on the Panel tab with the `open` cards open at the top
  // (every other card folded below them), waits until `ready` holds for
  // the workspace, lets the cards settle and saves the screenshot `name`.
  void shoot_cards(const std::vector<panel_blocks::Block>& open, const std::function<void(Workspace&)>& setup,
                   const std::function<bool(const Workspace&)>& ready, const char* name) {
    const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    double now = 0;
    int frame = 0, step = 0, wait = 0;
    bool shot = false;
    auto step_start = std::chrono::steady_clock::now();
    int last_step = -1;
    Hooks hooks;
    hooks.clock = [&] { return now; };
    hooks.after_frame = [&](FrameContext& f) {
      ++frame;
      now = 0.05 * frame;
      Workspace* ws = f.workspace;
      if (!ws || frame < 5) return true;
      ++wait;
      if (step != last_step) last_step = step, step_start = std::chrono::steady_clock::now();
      switch (step) {
        case 0: {
          setup(*ws);
          ws->select_session(SESSION);
          ws->metrics_shown = true;
          ws->right_tab = tarnwick_core::ui_state::RightTab::Panel;
          std::vector<panel_blocks::Block> order = open;
          ws->blocks.collapsed.clear();
          for (panel_blocks::Block b : panel_blocks::ALL_BLOCKS) {
            if (std::find(open.begin(), open.end(), b) != open.end()) continue;
            order.push_back(b);
            ws->blocks.collapsed.push_back(b);
          }
          ws->blocks.order = order;
          ++step, wait = 0;
          break;
        }
        case 1:
          if (ready(*ws)) ++step, wait = 0;
          break;
        case 2:  // the cards settled after their last answers
          if (wait > 40) {
            EXPECT_TRUE(save_screenshot(dir / name));
            shot = true;
            platform::window::raw_input::request_close();
            ++step;
          }
          break;
        default: break;
      }
      if (step < 3 && std::chrono::steady_clock::now() - step_start > std::chrono::seconds(60)) {
        ADD_FAILURE() << "step " << step << " never came";
        platform::window::raw_input::request_close();
        step = 99;
      }
      return true;
    };
    EXPECT_EQ(run(Launch{}, hooks), 0);
    EXPECT_TRUE(shot);
  }
  // Selecting the session opened it in a tmux server of its own, under the
  // test's home: it would outlive the test.
  void TearDown() override { (void)tarnwick_core::tmux::run(tarnwick_core::tmux::TmuxServer::Own, {"kill-server"}); }
  tw_test::TempHome home_;
  fs::path work_;
  tw_test::ScopedEnv env_;
};

TEST_F(TrajectoryWindow, StepsTurnsAndTheCompactConfirmation) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  double now = 0;
  int frame = 0, step = 0, wait = 0;
  std::vector<std::string> shots;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  auto shot = [&](const char* name) {
    EXPECT_TRUE(save_screenshot(dir / name));
    shots.push_back(name);
  };
  auto step_start = std::chrono::steady_clock::now();
  int last_step = -1;
  using tarnwick_core::ui_state::RightTab;
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = 0.05 * frame;
    Workspace* ws = f.workspace;
    if (!ws || frame < 5) return true;
    ++wait;
    if (step != last_step) {
      last_step = step;
      step_start = std::chrono::steady_clock::now();
    }
    auto& panel = ws->trajectory_panel;
    switch (step) {
      case 0:
        ws->select_session(SESSION);
        ws->metrics_shown = true;
        ws->right_tab = RightTab::Trajectory;
        ++step, wait = 0;
        break;
      case 1: {  // the steps, a sub-agent unfolded and a step's details
        const auto* loaded = panel.trajectory_state ? std::get_if<trajectory_view::Loaded>(&panel.trajectory_state->feed) : nullptr;
        if (!loaded) break;
        EXPECT_EQ(loaded->trajectory->steps.size(), 7u);  // six calls and the cut line
        EXPECT_EQ(loaded->trajectory->steps[1].children.size(), 2u);
        panel.trajectory_view_state.expanded.insert(trajectory_view::RowKey{std::nullopt, {1}});
        panel.trajectory_view_state.selected = trajectory_view::RowKey{std::nullopt, {3}};
        if (wait > 40) {
          shot("trajectory-steps.png");
          panel.mode = trajectory_tab::Mode::ChangesPerTurn;
          ++step, wait = 0;
        }
        break;
      }
      case 2: {  // three turns and the newest turn's files
        const auto* feed = panel.turn_diff_state ? std::get_if<turn_diff_view::SharedLoaded>(&panel.turn_diff_state->feed) : nullptr;
        if (!feed || !*feed) break;
        EXPECT_GE((*feed)->turns.size(), 3u);
        if (wait > 40) {
          shot("trajectory-turns.png");
          ws->dialog = CompactDialog{.session_id = SESSION, .name = "Cart total", .error = {}};
          ++step, wait = 0;
        }
        break;
      }
      case 3:  // the /compact confirmation
        if (wait > 30) {
          shot("trajectory-compact-confirm.png");
          ws->dialog.reset();
          platform::window::raw_input::request_close();
          ++step;
        }
        break;
      default: break;
    }
    if (step < 4 && std::chrono::steady_clock::now() - step_start > std::chrono::seconds(60)) {
      ADD_FAILURE() << "step " << step << " never came";
      platform::window::raw_input::request_close();
      step = 99;
    }
    return frame < 100000;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_EQ(shots.size(), 3u);
}

// The Panel tab with only the Commands card open: the pointer (moved on the
// X server as a user's would be) goes down the cards until it is over the
// second command card (the pointing hand), which a click unfolds to show
// its output and its copy button.
TEST_F(TrajectoryWindow, AnUnfoldedCommandCard) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  // The real pointer moves here: on an X server of its own, so the window
  // tests running beside it on the shared display never move it too.
  tw_test::PrivateX display("1600x1000x24");
  if (!display.ok()) GTEST_FAIL() << "Xvfb did not start";
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  double now = 0;
  int frame = 0, step = 0, wait = 0;
  float y = 0, left = 0;
  int cards_seen = 0, walks = 0, last_step = -1;
  auto step_start = std::chrono::steady_clock::now();
  bool over_card = false, shot = false;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  // The pointer to a point of the window's client area.
  const auto move = [&](float px, float py) {
    int wx = 0, wy = 0;
    glfwGetWindowPos(glfwGetCurrentContext(), &wx, &wy);
    XTestFakeMotionEvent(x, -1, wx + int(px), wy + int(py), CurrentTime);
    XSync(x, False);
  };
  const auto button = [&](bool down) {
    XTestFakeButtonEvent(x, 1, down ? True : False, CurrentTime);
    XSync(x, False);
  };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = 0.05 * frame;
    Workspace* ws = f.workspace;
    if (!ws || frame < 5) return true;
    ++wait;
    switch (step) {
      case 0:
        ws->select_session(SESSION);
        ws->metrics_shown = true;
        ws->right_tab = tarnwick_core::ui_state::RightTab::Panel;
        ws->blocks.collapsed.clear();
        for (panel_blocks::Block b : panel_blocks::ALL_BLOCKS) {
          if (b != panel_blocks::Block::Commands) ws->blocks.collapsed.push_back(b);
        }
        // The Commands card first, so its cards are in view below the folded ones' frames.
        std::erase(ws->blocks.order, panel_blocks::Block::Commands);
        ws->blocks.order.insert(ws->blocks.order.begin(), panel_blocks::Block::Commands);
        ++step, wait = 0;
        break;
      case 1: {  // the commands read and the cards settled: the walk starts at the top of the cards
        const auto& commands = ws->panel_readings.commands;
        if (!commands || !*commands || (*commands)->empty() || wait < 30) break;
        for (ImGuiWindow* w : GImGui->Windows) {
          if (w->Active && std::string_view(w->Name).find("metrics-cards") != std::string_view::npos) {
            y = w->Pos.y;
            left = w->Pos.x + w->Size.x / 3;
          }
        }
        if (y == 0) break;
        move(left, y);
        ++step, wait = 0;
        break;
      }
      case 2:  // down the cards past the first command (still running, no output yet) to the second
        if (wait < 2) break;
        if (y > float(ImGui::GetIO().DisplaySize.y) && walks < 5) {
          // Past the bottom without the card: a lane that answered late moved
          // the cards under the pointer. The walk starts again at their top.
          ++walks, step = 1, wait = 0, cards_seen = 0, over_card = false, y = 0;
          break;
        }
        if (const bool hand = ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand; hand && cards_seen == 1 && !over_card) {
          button(true);
          ++step, wait = 0;
        } else {
          if (hand && !over_card) ++cards_seen;
          over_card = hand;
          y += 4;
          move(left, y);
          wait = 0;
        }
        break;
      case 3:
        if (wait < 2) break;
        button(false);
        ++step, wait = 0;
        break;
      case 4:
        if (wait == 3) move(20, 20);  // away once the click is in, so no tooltip covers the card
        if (wait > 30) {
          bool output_shown = false;  // the unfolded card's output area
          for (ImGuiWindow* w : GImGui->Windows) {
            output_shown |= w->Active && std::string_view(w->Name).find("/output_") != std::string_view::npos;
          }
          EXPECT_TRUE(output_shown);
          EXPECT_TRUE(save_screenshot(dir / "metrics-command-unfolded.png"));
          shot = true;
          platform::window::raw_input::request_close();
          ++step;
        }
        break;
      default: break;
    }
    // The walk is bounded by the pointer leaving the window five times; a
    // step that never comes at all by a generous two minutes.
    if (step != last_step) last_step = step, step_start = std::chrono::steady_clock::now();
    const bool walked_off = step == 2 && walks == 5 && y > float(ImGui::GetIO().DisplaySize.y);
    const bool stuck = std::chrono::steady_clock::now() - step_start > std::chrono::minutes(2);
    if (step < 5 && (walked_off || stuck)) {
      ADD_FAILURE() << "step " << step << " never came" << (walked_off ? " (the pointer left the window)" : "");
      platform::window::raw_input::request_close();
      step = 99;
    }
    return true;  // a step that never comes is caught above
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  XCloseDisplay(x);
  EXPECT_TRUE(shot);
}

// The Panel tab with the MCP servers, Skills and Subagents cards open at
// the top: the transcript's MCP calls (one of them failed) and skill use,
// and every session of the fleet with its state and working sub-agents.
TEST_F(TrajectoryWindow, TheMcpSkillsAndSubagentsCards) {
  {
    const fs::path projects = home_.path() / ".claude" / "projects" / tarnwick_core::chat::cwd_folder(work_);
    std::ofstream more(projects / (std::string(CONVERSATION) + ".jsonl"), std::ios::app | std::ios::binary);
    more << record("assistant", "m1", "2025-06-01T10:02:00.000Z",
                   tool_use("toolu_21", "mcp__docs__search", R"({"query":"cart totals"})"));
    more << record("user", "m2", "2025-06-01T10:02:01.000Z", tool_result("toolu_21", true, "docs server timed out"));
    more << record("assistant", "m3", "2025-06-01T10:02:05.000Z",
                   tool_use("toolu_22", "mcp__docs__fetch", R"({"url":"https://docs.test/cart"})"));
    more << record("user", "m4", "2025-06-01T10:02:06.000Z", tool_result("toolu_22", false, "Cart totals sum item prices"));
    more << record("assistant", "m5", "2025-06-01T10:02:10.000Z", tool_use("toolu_23", "Skill", R"({"skill":"pdf"})"));
    more << record("user", "m6", "2025-06-01T10:02:10.500Z", tool_result("toolu_23", false, "Launching skill: pdf"));
  }
  using panel_blocks::Block;
  shoot_cards(
      {Block::McpServers, Block::Skills, Block::Subagents}, [](Workspace&) {},
      [](const Workspace& ws) {  // the transcript read with its MCP calls, and the fleet's sub-agents
        const auto& r = ws.panel_readings;
        if (!r.metrics || r.metrics->mcp.empty() || !r.subagents) return false;
        EXPECT_EQ(r.metrics->mcp.size(), 1u);
        EXPECT_EQ(r.metrics->mcp.front().calls, 2u);
        EXPECT_EQ(r.metrics->mcp.front().errors, 1u);
        return true;
      },
      "metrics-mcp-skills-subagents.png");
}

// The Progress and Changes cards open at the top of the narrow panel: the
// session's plan with two items in progress (the value at the row's right,
// the in-progress line wrapped), and a git worktree with a renamed file.
TEST_F(TrajectoryWindow, TheProgressAndChangesCards) {
  put(work_ / "docs" / "plans" / "cart-total-bbbbbbbb.md",
      "# Cart total\n\n- [x] Read the cart code\n- [~] Sum the prices\n- [~] Write the tests\n- [ ] Update the README\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"init", "-q", "-b", "main"},
           {"config", "user.email", "t@example.invalid"},
           {"config", "user.name", "t"},
           {"add", "-A"},
           {"commit", "-qm", "first"},
           {"checkout", "-qb", "cart-total"},
           {"mv", "src/cart.py", "src/basket.py"}}) {
    auto done = tarnwick_core::git::git_in(work_, args);
    ASSERT_TRUE(done) << args[0] << ": " << done.error().text();
  }
  put(work_ / "README.md", "# Shop\n\nRun `pytest -q`.\nThe cart sums its prices.\n");
  using panel_blocks::Block;
  shoot_cards(
      {Block::Progress, Block::Changes}, [](Workspace& ws) { ws.store.state.projects[0].default_branch = "main"; },
      [](const Workspace& ws) {  // the plan and the changed files read
        const auto& r = ws.panel_readings;
        if (!r.plan || r.changed_files.empty() || !r.metrics) return false;
        EXPECT_EQ(r.plan->items.size(), 4u);
        const auto renamed = std::find(r.changed_files.begin(), r.changed_files.end(), "src/basket.py");
        EXPECT_NE(renamed, r.changed_files.end());
        if (renamed != r.changed_files.end()) {
          EXPECT_EQ(r.changed_from.at(std::size_t(renamed - r.changed_files.begin())), "src/cart.py");
        }
        return true;
      },
      "metrics-progress-changes.png");
}

}  // namespace
}  // namespace tarnwick::app
