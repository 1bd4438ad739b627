// Copy and Paste in the real window (on a private X server) with a Claude
// Code session's pane focused: its tmux session runs a program that keeps
// every byte it is sent, and has asked for bracketed paste. The user selects
// a line with the pointer and uses Ctrl+Shift+C / Ctrl+Shift+V and the Edit
// menu's Copy and Paste, as a user would: the selection reaches the
// clipboard, the clipboard reaches the program between the paste markers,
// and no control byte (an interrupt, Ctrl+V, an undo's Ctrl+Z …) ever does.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as None.
#include "private_x.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

constexpr const char* LIVE = "dddddddd-4444-4444-8444-444444444444";
constexpr const char* LINE = "copy me please";
constexpr const char* COPIED = "me please";  // the drag may begin a column into the line

using frame_test::tmux;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using frame_test::drawn_child;

std::string clipboard() {
  const char* text = ImGui::GetClipboardText();
  return text ? text : "";
}

class PaneEditWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    display_.emplace("1600x1000x24");
    if (!display_->ok()) GTEST_FAIL() << "Xvfb did not start";
    const fs::path h = home_.path();
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"HOME", h},
        {"XDG_DATA_HOME", h / "data"},
        {"XDG_STATE_HOME", h / "state"},
        {"TARNWICK_HOME", h / "tarnwick"},
        {"TMUX_TMPDIR", h},
        {"TARNWICK_UPDATE_HOST", "127.0.0.1:9"}};
    env_.set(folders);
    started_ = true;
  }
  void TearDown() override {
    if (started_) (void)tmux({"kill-server"});
    display_.reset();
  }
  // A key chord on the private server: the modifiers down, the key, all up.
  void chord(std::vector<KeySym> keys) {
    Display* x = display_->x();
    for (KeySym k : keys) XTestFakeKeyEvent(x, XKeysymToKeycode(x, k), True, CurrentTime);
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) XTestFakeKeyEvent(x, XKeysymToKeycode(x, *k), False, CurrentTime);
    XSync(x, False);
  }
  tw_test::TempHome home_;
  std::optional<tw_test::PrivateX> display_;
  tw_test::ScopedEnv env_;
  bool started_ = false;
};

// One step of the user's road: what it does, and when it is done.
struct Step {
  std::string name;
  std::function<void(Workspace&)> act;
  std::function<bool(Workspace&)> done;
};

TEST_F(PaneEditWindow, CopyAndPasteInAnAgentPaneSendNoControlBytes) {
  if (IsSkipped()) return;
  const fs::path project = home_.path() / "site";
  fs::create_directories(project);
  tarnwick_core::store::Store store;
  store.path = home_.path() / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project p;
  p.id = "p1";
  p.name = "site";
  p.path = project;
  store.state.projects.push_back(p);
  tarnwick_core::model::Session s;
  s.id = LIVE;
  s.project_id = "p1";
  s.name = "Fix the build";
  s.agent = Agent::ClaudeCode;
  s.cwd = project;
  s.tmux_name = tarnwick_core::model::tmux_name_for(LIVE);
  s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
  store.state.sessions.push_back(s);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;  // the mode chooser stays shut
  store.state.ui.metrics_visible = false;
  ASSERT_TRUE(store.write_state(false));

  // The "agent": a screen full of one line, bracketed paste asked for, then
  // every byte it receives kept in a file, the terminal raw (so Ctrl+C would
  // arrive as the byte 3 rather than as a signal).
  const fs::path received = home_.path() / "received";
  const std::string script = "i=0; while [ $i -lt 200 ]; do echo '" + std::string(LINE) +
                             "'; i=$((i+1)); done; printf '\\033[?2004h'; stty raw -echo; exec cat > '" +
                             received.string() + "'";
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "120", "-y", "40", "sh", "-c", script}));

  int px = 0, py = 0;  // the window's place on the screen
  auto to_screen = [&](ImVec2 at) { return std::pair{px + int(at.x), py + int(at.y)}; };
  // Points of the drag across the middle row of the main area: its start, halfway, its end.
  auto drag_point = [&](int part) {
    ImGuiWindow* main = drawn_child("main");
    const float y = main->Pos.y + main->Size.y / 2;
    return to_screen(ImVec2(main->Pos.x + 4 + float(part) * main->Size.x / 4, y));
  };
  auto pane_shown = [&](Workspace& ws) {
    return ws.pane_attached(LIVE) && fs::exists(received) && drawn_child("main") != nullptr;
  };
  std::vector<Step> steps = {
      {"the pane is shown", [](Workspace& ws) { ws.select_session(LIVE); }, pane_shown},
      {"a click gives the pane the keyboard",
       [&](Workspace&) {
         glfwGetWindowPos(window(), &px, &py);
         ImGuiWindow* main = drawn_child("main");
         auto [x, y] = to_screen(ImVec2(main->Pos.x + main->Size.x / 2, main->Pos.y + main->Size.y / 2));
         display_->move(x, y);
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         display_->button(true);
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
         display_->button(false);
       },
       [](Workspace&) { return true; }},
      // tmux reports the mouse to itself: Alt makes the drag the pane's own
      // selection. Each part of the drag comes in frames of its own.
      {"Alt and a press at the start of a line",
       [&](Workspace&) {
         Display* x = display_->x();
         XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Alt_L), True, CurrentTime);
         auto [x0, y0] = drag_point(0);
         display_->move(x0, y0);
         display_->button(true);
       },
       [](Workspace&) { return true; }},
      {"the drag along the line", [&](Workspace&) { auto [x, y] = drag_point(1); display_->move(x, y); },
       [](Workspace&) { return true; }},
      {"the release",
       [&](Workspace&) {
         auto [x, y] = drag_point(2);
         display_->move(x, y);
         display_->button(false);
         Display* d = display_->x();
         XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Alt_L), False, CurrentTime);
         XSync(d, False);
       },
       [](Workspace&) { return true; }},
      {"Ctrl+Shift+C copies the selection",
       [&](Workspace&) {
         ImGui::SetClipboardText("before the copy key");
         chord({XK_Control_L, XK_Shift_L, XK_c});
       },
       [](Workspace&) { return clipboard().find(COPIED) != std::string::npos; }},
      {"Edit → Copy copies it too",
       [](Workspace& ws) {
         ImGui::SetClipboardText("before the menu's copy");
         ws.app_command_request = menu::AppCommand::Copy;
       },
       [](Workspace&) { return clipboard().find(COPIED) != std::string::npos; }},
      {"Ctrl+Shift+V pastes the clipboard",
       [&](Workspace&) {
         ImGui::SetClipboardText("pasted by the key");
         chord({XK_Control_L, XK_Shift_L, XK_v});
       },
       [&](Workspace&) { return read_bytes(received).find("pasted by the key") != std::string::npos; }},
      {"Edit → Paste pastes it",
       [](Workspace& ws) {
         ImGui::SetClipboardText("pasted by the menu");
         ws.app_command_request = menu::AppCommand::Paste;
       },
       [&](Workspace&) { return read_bytes(received).find("pasted by the menu") != std::string::npos; }},
      {"the other editing keys type nothing",
       [&](Workspace& ws) {
         chord({XK_Control_L, XK_Shift_L, XK_z});
         chord({XK_Control_L, XK_Shift_L, XK_x});
         chord({XK_Control_L, XK_Shift_L, XK_a});
         ws.app_command_request = menu::AppCommand::Undo;
       },
       [](Workspace&) { return true; }},
      {"a window's shortcut reaches past the pane: Review opens",
       [&](Workspace& ws) {
         ws.notice.reset();
         chord({XK_Control_L, XK_Shift_L, XK_Alt_L, XK_d});
       },
       [](Workspace& ws) { return ws.review_open(); }},
      {"Escape closes it again", [&](Workspace&) { chord({XK_Escape}); }, [](Workspace& ws) { return !ws.review_open(); }},
      {"a last paste marks the end",
       [](Workspace& ws) {
         ImGui::SetClipboardText("the end");
         ws.app_command_request = menu::AppCommand::Paste;
       },
       [&](Workspace&) { return read_bytes(received).find("the end") != std::string::npos; }},
  };

  constexpr int SETTLE = 10;   // frames after an action before its result is looked for
  constexpr int BUDGET = 1500;  // frames one step may take
  std::size_t next = 0;
  bool acted = false;
  int waited = 0;
  int frames = 0;
  // The intro runs through in its first frames; later frames step the clock a little.
  double now = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now += frames < 8 ? 0.5 : 0.05;
    ++frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!f.workspace) return frames < 300;
    Workspace& ws = *f.workspace;
    if (next == steps.size()) return false;
    const Step& step = steps[next];
    if (!acted) {
      step.act(ws);
      acted = true;
      waited = 0;
      return true;
    }
    if (++waited < SETTLE || !step.done(ws)) {
      if (waited < BUDGET) return true;
      ADD_FAILURE() << step.name << ": not done in " << BUDGET << " frames; clipboard \"" << clipboard()
                    << "\", the program got \"" << read_bytes(received) << "\"";
      return false;
    }
    ++next;
    acted = false;
    return true;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_EQ(next, steps.size()) << "the road ended early";
  const std::string bytes = read_bytes(received);
  EXPECT_NE(bytes.find("\x1b[200~pasted by the key\x1b[201~"), std::string::npos) << "bracketed, as the program asked";
  EXPECT_NE(bytes.find("\x1b[200~pasted by the menu\x1b[201~"), std::string::npos);
  for (char control : {'\x01', '\x03', '\x15', '\x16', '\x18', '\x19', '\x1a'}) {
    EXPECT_EQ(bytes.find(control), std::string::npos) << "the program got the control byte " << int(control);
  }
}

}  // namespace
}  // namespace tarnwick::app
