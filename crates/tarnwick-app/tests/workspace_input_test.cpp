// The frame's input phases in headless ImGui frames: shortcut presses taken
// from the raw input and run in their phase, the selection follow-up that
// picks the main mode, and an idle window that costs no file, process or
// JSON work.

#include <gtest/gtest.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <platform/process.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/json/json.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
using namespace std::chrono_literals;
using platform::window::raw_input::Event;
using tarnwick_core::ui_state::MainMode;

// A Command (Ctrl+Shift) press, with Option (Alt) when asked.
Event command(int key, bool option = false) {
  Event e;
  e.kind = Event::Kind::Key;
  e.key = key;
  e.pressed = true;
  e.mods = {.ctrl = true, .shift = true, .alt = option};
  return e;
}

Event typed(unsigned codepoint) {
  Event e;
  e.kind = Event::Kind::Char;
  e.codepoint = codepoint;
  return e;
}

class WorkspaceInput : public WorkspaceFrame {
 protected:
  // One frame whose input holds `events`, as the application object runs it.
  std::vector<Event> frame_with(std::vector<Event> events, bool update_offer = false) {
    ws_->take_shortcuts(events, update_offer);
    now_ += 16ms;
    imgui_.frame(0.016f, [&] { ws_->ui(false, std::nullopt, update_offer); });
    if (ws_->writer) ws_->writer->flush();  // the frame's saves are on disk before the test reads them
    return events;
  }
};

TEST_F(WorkspaceInput, AShortcutSelectionOpensTheSessionAndSavesItAtTheEndOfTheFrame) {
  const std::string name = tarnwick_core::model::tmux_name_for(B);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "sleep 600"}));
  std::vector<Event> left = frame_with({typed('x'), command(GLFW_KEY_2)});
  ASSERT_EQ(left.size(), 1u);  // the typed text stays for the focused widget
  EXPECT_EQ(left[0].kind, Event::Kind::Char);
  EXPECT_EQ(ws_->selected_id, B);
  EXPECT_EQ(stored().layout.selected, B);
  ASSERT_TRUE(until([&] { return !ws_->opening(B); }));
  EXPECT_TRUE(ws_->pane_attached(B)) << ws_->open_errors[B];
}

TEST_F(WorkspaceInput, TwoPressesInOneFrameRunTwoActionsTheSecondOnWhatTheFirstLeft) {
  frame_with({command(GLFW_KEY_DOWN, true), command(GLFW_KEY_DOWN, true)});
  EXPECT_EQ(ws_->selected_id, B);
  EXPECT_EQ(stored().layout.selected, B);
  frame_with({command(GLFW_KEY_UP, true), command(GLFW_KEY_UP, true), command(GLFW_KEY_UP, true)});
  EXPECT_EQ(ws_->selected_id, A);  // from B: up to A, around to B, up to A
}

TEST_F(WorkspaceInput, ShortcutsStayInTheInputAndDoNothingWhileTheKeyboardIsNotTheWorkspaces) {
  // The update offer holds the keyboard: the press stays and nothing runs.
  std::vector<Event> left = frame_with({command(GLFW_KEY_B)}, true);
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(ws_->sidebar_shown);
  // A press taken while the keyboard was free does nothing in a frame that shows the offer.
  std::vector<Event> events = {command(GLFW_KEY_B)};
  ws_->take_shortcuts(events, false);
  EXPECT_TRUE(events.empty());
  imgui_.frame(0.016f, [&] { ws_->ui(false, std::nullopt, true); });
  EXPECT_TRUE(ws_->sidebar_shown);
  // An open dialog keeps the press for its own fields.
  ws_->ask_delete(A);
  ASSERT_TRUE(ws_->dialog);
  left = frame_with({command(GLFW_KEY_B), command(GLFW_KEY_1)});
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(ws_->sidebar_shown);
  EXPECT_FALSE(ws_->selected_id);
}

TEST_F(WorkspaceInput, TheGridToggleIsTheMainModeAndLandsInTheStoredInterfaceState) {
  struct Case {
    MainMode from;
    std::optional<std::pair<bool, bool>> office_panels;
    MainMode to;
  };
  for (const Case& c : {Case{MainMode::Single, std::nullopt, MainMode::Grid}, Case{MainMode::Grid, std::nullopt, MainMode::Single},
                        Case{MainMode::Office, std::pair{false, true}, MainMode::Grid},
                        Case{MainMode::Chat, std::nullopt, MainMode::Grid}}) {
    ws_->main_mode = c.from;
    ws_->office_panels = c.office_panels;
    ws_->peek_open = true;
    ws_->sidebar_shown = true;
    ws_->metrics_shown = false;
    frame_with({command(GLFW_KEY_G)});
    EXPECT_EQ(ws_->main_mode, c.to) << int(c.from);
    EXPECT_FALSE(ws_->peek_open);
    EXPECT_FALSE(ws_->office_panels);
    EXPECT_EQ(ws_->sidebar_shown, !c.office_panels);
    EXPECT_EQ(ws_->metrics_shown, c.office_panels.has_value());
    EXPECT_EQ(stored().ui.main_mode, c.to) << int(c.from);
  }
  // The metrics toggle does nothing in the chat column.
  ws_->main_mode = MainMode::Chat;
  ws_->metrics_shown = false;
  frame_with({command(GLFW_KEY_I)});
  EXPECT_FALSE(ws_->metrics_shown);
  ws_->main_mode = MainMode::Single;
  frame_with({command(GLFW_KEY_I)});
  EXPECT_TRUE(ws_->metrics_shown);
  EXPECT_TRUE(stored().ui.metrics_visible);
}

TEST_F(WorkspaceInput, TheSelectionFollowUpShowsAGuidedSessionInTheChatColumnWhenVibecoding) {
  using tarnwick_core::settings::AppMode;
  ws_->store.state.sessions[0].guide = tarnwick_core::guide::GuideState{};
  struct Case {
    const char* name;
    std::optional<AppMode> app_mode;
    MainMode from;
    std::optional<std::string> selected;
    MainMode to;
  };
  const std::vector<Case> cases = {
      {"guided, vibecoding", AppMode::Vibecoding, MainMode::Single, A, MainMode::Chat},
      {"unguided in chat", AppMode::Vibecoding, MainMode::Chat, B, MainMode::Single},
      {"guided, development", AppMode::Development, MainMode::Chat, A, MainMode::Single},
      {"nothing selected in chat", AppMode::Vibecoding, MainMode::Chat, std::nullopt, MainMode::Single},
      {"deleted session in chat", AppMode::Vibecoding, MainMode::Chat, "deleted", MainMode::Single},
      {"unguided in the grid", AppMode::Vibecoding, MainMode::Grid, B, MainMode::Grid},
      {"guided in the office", AppMode::Development, MainMode::Office, A, MainMode::Office},
  };
  for (const Case& c : cases) {
    ws_->store.state.settings.app_mode = c.app_mode;
    ws_->main_mode = c.from;
    ws_->selected_id = "earlier";
    frame();  // decides for an earlier selection first
    ws_->main_mode = c.from;
    ws_->office_panels = std::pair{false, true};
    ws_->selected_id = c.selected;
    frame();
    EXPECT_EQ(ws_->main_mode, c.to) << c.name;
    EXPECT_EQ(ws_->office_panels.has_value(), c.from == c.to) << c.name;
    // The same selection is not decided again.
    ws_->main_mode = c.from;
    frame();
    EXPECT_EQ(ws_->main_mode, c.from) << c.name;
  }
}

// The mode button decides the chat column afresh for the session that
// stays selected: a guided session leaves it for development and takes it
// again for vibecoding.
TEST_F(WorkspaceInput, SwitchingTheModeMovesTheSelectedGuidedSessionInAndOutOfTheChatColumn) {
  using tarnwick_core::settings::AppMode;
  ws_->store.state.sessions[0].guide = tarnwick_core::guide::GuideState{};
  ws_->store.state.settings.app_mode = AppMode::Vibecoding;
  ws_->selected_id = A;
  frame();
  ASSERT_EQ(ws_->main_mode, MainMode::Chat);
  ws_->toggle_app_mode();
  frame();
  EXPECT_EQ(stored().settings.app_mode, AppMode::Development);
  EXPECT_EQ(ws_->main_mode, MainMode::Single);
  EXPECT_FALSE(ws_->set_app_mode(AppMode::Vibecoding));
  frame();
  EXPECT_EQ(ws_->main_mode, MainMode::Chat);
}

// The idle rule: with 50 sessions in 10 projects and the workers answering,
// 20 seconds of frames without input write no file, start no process and
// build no JSON.
TEST_F(WorkspaceInput, IdleFramesWithFiftySessionsWriteNothingStartNothingAndBuildNoJson) {
  auto& state = ws_->store.state;
  for (int p = 2; p <= 10; ++p) {
    tarnwick_core::model::Project project = state.projects[0];
    project.id = "p" + std::to_string(p);
    state.projects.push_back(project);
  }
  for (int i = 0; state.sessions.size() < 50; ++i) {
    Session s = state.sessions[0];
    s.id = fmt::format("cccccccc-{:04}-4333-8333-333333333333", i);
    s.project_id = state.projects[std::size_t(i) % state.projects.size()].id;
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
    s.agent_session_id = "conversation";
    state.sessions.push_back(s);
  }
  window_.size = {1200, 800};
  window_.position = {10, 10};
  // The status thread asks tmux about the sessions on its own cadence; the
  // frame's idle cost is measured with a worker that answers without it.
  auto status_link = start_worker<StatusExchange::Link>("test-status", 1 << 20, [](auto&&) { return StatusReply{}; });
  ASSERT_TRUE(status_link);
  ws_->status_poller = StatusExchange{.link = *status_link};
  for (int i = 0; i < 10; ++i) frame(100ms);  // the window's place settles and is saved
  fs::remove(state_file());
  const auto writers = tarnwick_core::json::Writer::made();
  const auto children = platform::process::children_started();
  for (int i = 0; i < 200; ++i) {
    frame(100ms);
    if (i % 20 == 0) std::this_thread::sleep_for(5ms);  // the workers answer between frames
  }
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_EQ(tarnwick_core::json::Writer::made(), writers);
  EXPECT_EQ(platform::process::children_started(), children);
  EXPECT_FALSE(ws_->notice);
  EXPECT_FALSE(ws_->status_problem);
}

}  // namespace
}  // namespace tarnwick::app
