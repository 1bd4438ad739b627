// Opens the real window (under xvfb-run) on a state with a project and its
// sessions, opens the delete and scripts dialogs from the Workspace, and
// saves screenshots into <build>/screenshots/ to be looked at. The window
// program is also driven from outside with xdotool, as a user would, and
// what it saved is read back with the store's strict reader.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <tarnwick_app/shell/app.hpp>
#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/store/store.hpp>
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include <tarnwick_app/settings/prompts_window.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
// Last: the X headers it includes define names such as None.
#include "private_x.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

constexpr const char* LIVE = "bbbbbbbb-2222-4222-8222-222222222222";

class WorkspaceWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    env_.set(tw_test::window_folders(home_.path()));
    env_.keep("PATH");  // tests put stand-ins first on it
  }
  // Keys typed with xdotool go to the focused window: a test that types gets
  // an X server of its own, so windows of tests beside it cannot take the focus.
  void own_display() {
    display_.emplace("1600x1000x24");
    if (!display_->ok()) GTEST_FAIL() << "Xvfb did not start";
  }
  // A project "tarnwick-site" with three sessions, one in a worktree.
  void write_state(const std::function<void(tarnwick_core::store::State&)>& adjust = {}) {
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
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;  // the mode chooser stays shut
    if (adjust) adjust(store.state);
    ASSERT_TRUE(store.write_state(false));
  }
  fs::path state_path() const { return home_.path() / "tarnwick" / "state.json"; }
  // The saved state as the strict reader reads it.
  std::optional<tarnwick_core::store::State> saved() const {
    auto state = tarnwick_core::store::read_state(state_path());
    if (!state) return std::nullopt;
    return std::move(*state);
  }
  // Waits until the saved state satisfies `check`.
  bool saved_until(const std::function<bool(const tarnwick_core::store::State&)>& check) {
    return tw_test::window_driver::wait_until([&] {
      auto state = saved();
      return state && check(*state);
    });
  }
  // Whether the saved state satisfies `check` within half a second.
  bool saved_until_quick(const std::function<bool(const tarnwick_core::store::State&)>& check) {
    return tw_test::window_driver::wait_until(
        [&] {
          auto state = saved();
          return state && check(*state);
        },
        std::chrono::milliseconds(500));
  }
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
  std::optional<tw_test::PrivateX> display_;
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

// The prompt library window over the workspace: listed, a prompt selected,
// the deletion asked, in both languages.
TEST_F(WorkspaceWindow, PromptLibraryWindow) {
  write_state();
  const fs::path prompts = home_.path() / "tarnwick" / "prompts";
  fs::create_directories(prompts);
  std::ofstream(prompts / "review.md") << "# Review the diff\n\nRead the whole diff and list every risky change.\n";
  std::ofstream(prompts / "tests.md") << "# Write the tests\n\nCover the edge cases first.";
  std::ofstream(prompts / "plan.md") << "# Plan\n\nMake a plan before writing code.";
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  namespace pw = prompts_window;
  double now = 0;
  int step = 0;
  int shots = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now += step < 8 ? 0.5 : 0.05;  // past the splash first
    ++step;
    if (!f.workspace) return step < 200;
    Workspace& ws = *f.workspace;
    if (step == 12) {
      EXPECT_TRUE(ws.open_prompts());
    }
    pw::PromptsWindow* w = ws.prompt_window();
    if (step > 16 && shots == 0 && w && w->prompts.size() == 3) {
      ws.apply_prompts_action({pw::ActionKind::Select, "review"});
      shots = 1;
      return true;
    }
    if (shots == 1) {
      EXPECT_TRUE(save_screenshot(dir / "prompt-library-en.png"));
      ws.apply_prompts_action({pw::ActionKind::Delete, {}});
      shots = 2;
      return true;
    }
    if (shots == 2) {
      EXPECT_TRUE(save_screenshot(dir / "prompt-library-delete-en.png"));
      ws.apply_prompts_action({pw::ActionKind::CancelDelete, {}});
      ws.apply_prompts_action({pw::ActionKind::New, {}});
      platform::lang::set_spanish(true);
      shots = 3;
      return true;
    }
    if (shots == 3) {
      EXPECT_TRUE(save_screenshot(dir / "prompt-library-es.png"));
      platform::lang::set_spanish(false);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return step < 6000;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_EQ(shots, 3);
  EXPECT_TRUE(fs::exists(dir / "prompt-library-en.png"));
}

namespace driver = tw_test::window_driver;
using tarnwick_core::store::State;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Starts a detached shell session on Tarnwick's own server.
bool start_tmux_session(const std::string& name) {
  return driver::tool({"tmux", "-L", "tarnwick", "-f", "/dev/null", "new-session", "-d", "-s", name, "-x", "120", "-y",
                       "40", "sh"})
      .has_value();
}

// True while a terminal (a pane of the window) is attached to the session.
bool client_attached(const std::string& name) {
  auto clients = driver::tool({"tmux", "-L", "tarnwick", "list-clients", "-t", "=" + name});
  return clients && !clients->empty();
}

bool session_live(const std::string& name) {
  return driver::tool({"tmux", "-L", "tarnwick", "has-session", "-t", "=" + name}).has_value();
}

// How long the window program takes to load its workspace once the intro
// is skipped; the sanitizer build runs it several times slower.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_SLOW_BUILD 1
#endif
#endif
#ifdef TW_SLOW_BUILD
constexpr auto SETTLE = std::chrono::milliseconds(6000);
#else
constexpr auto SETTLE = std::chrono::milliseconds(1500);
#endif

// Starts the window program; a key skips the intro.
void start_window(driver::Window& window) {
  auto started = window.start(TW_WINDOW_EXE);
  ASSERT_TRUE(started.has_value()) << started.error();
  window.key("Escape");
  std::this_thread::sleep_for(SETTLE);
}

// Presses `chord` until `done` holds (at most 30 s): a key pressed while the
// program is still loading is lost, and pressing it again does no harm.
bool key_until(driver::Window& window, const char* chord, const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30); std::chrono::steady_clock::now() < end;) {
    if (!window.key(chord)) return false;
    if (driver::wait_until(done, std::chrono::milliseconds(3000))) return true;
  }
  return done();
}

// The user's road through the window with real keys: a shortcut opens a
// session, the panel toggles and the zoom are saved, a resize is written
// once when it has settled, quitting leaves the tmux sessions running, and
// the next start opens the selected session again.
TEST_F(WorkspaceWindow, KeysResizeQuitAndRestartAsAUser) {
  own_display();
  if (IsSkipped()) return;
  write_state();
  const std::string live_tmux = "tarnwick-bbbbbbbb";
  ASSERT_TRUE(start_tmux_session(live_tmux));
  {
    driver::Window window;
    start_window(window);
    if (HasFatalFailure()) return;

    // "Go to session 2": the live session of the project.
    EXPECT_TRUE(key_until(window, "ctrl+shift+2", [&] {
      auto state = saved();
      return state && state->layout.selected == std::optional<std::string>(LIVE);
    }));
    EXPECT_TRUE(driver::wait_until([&] { return client_attached(live_tmux); })) << "no pane attached";

    struct Toggle {
      const char* chord;
      std::function<bool(const State&)> saved;
    };
    const Toggle toggles[] = {
        {"ctrl+shift+b", [](const State& s) { return !s.ui.sidebar_visible; }},
        {"ctrl+shift+b", [](const State& s) { return s.ui.sidebar_visible; }},
        {"ctrl+shift+i", [](const State& s) { return !s.ui.metrics_visible; }},
        {"ctrl+shift+i", [](const State& s) { return s.ui.metrics_visible; }},
        {"ctrl+shift+g", [](const State& s) { return s.ui.main_mode == tarnwick_core::ui_state::MainMode::Grid; }},
        {"ctrl+shift+g", [](const State& s) { return s.ui.main_mode == tarnwick_core::ui_state::MainMode::Single; }},
        {"ctrl+shift+equal", [](const State& s) { return s.settings.zoom_percent == 110; }},
        {"ctrl+shift+minus", [](const State& s) { return s.settings.zoom_percent == 100; }},
    };
    for (const Toggle& t : toggles) {
      ASSERT_TRUE(window.key(t.chord));
      EXPECT_TRUE(saved_until(t.saved)) << t.chord;
    }

    // Two seconds of resizing, then a pause: one write, with the last size.
    const auto before = saved();
    driver::WriteCounter writes(state_path());
    const auto resizing_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int step = 1; std::chrono::steady_clock::now() < resizing_until; ++step) {
      ASSERT_TRUE(window.resize(1000 + 10 * step, 700 + 5 * step));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(window.resize(1180, 790));
    EXPECT_TRUE(saved_until([](const State& s) {
      return s.layout.window == std::optional<std::array<std::uint16_t, 2>>({1180, 790});
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(writes.count(), 1);
    const auto after = saved();
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->ui.window_position, after->ui.window_position);

    ASSERT_TRUE(window.key("ctrl+shift+q"));
    EXPECT_EQ(window.wait_exit(), 0);
  }
  auto after_quit = saved();
  ASSERT_TRUE(after_quit.has_value());
  EXPECT_EQ(after_quit->layout.selected, std::optional<std::string>(LIVE));
  EXPECT_TRUE(session_live(live_tmux));
  EXPECT_FALSE(client_attached(live_tmux));

  // The next start opens the selected session again.
  {
    driver::Window window;
    start_window(window);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver::wait_until([&] { return client_attached(live_tmux); })) << "the selection was not reopened";
    ASSERT_TRUE(window.key("ctrl+shift+q"));
    EXPECT_EQ(window.wait_exit(), 0);
  }
  EXPECT_TRUE(session_live(live_tmux));
  driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
}

// The user's default tmux server holds a session of ours from before the own
// server (a legacy session): the window, which reads those names only once
// its first frame is shown, opens the stored selection there, and makes no
// copy of it on the own server.
TEST_F(WorkspaceWindow, TheSelectionLiveOnTheDefaultTmuxServerOpensThere) {
  own_display();
  if (IsSkipped()) return;
  write_state([](State& s) { s.layout.selected = LIVE; });
  const std::string live_tmux = "tarnwick-bbbbbbbb";
  ASSERT_TRUE(driver::tool({"tmux", "-f", "/dev/null", "new-session", "-d", "-s", live_tmux, "-x", "120", "-y", "40", "sh"}))
      << "no session on the default server";
  {
    driver::Window window;
    start_window(window);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver::wait_until([&] {
      auto clients = driver::tool({"tmux", "list-clients", "-t", "=" + live_tmux});
      return clients && !clients->empty();
    })) << "no pane attached on the default server";
    EXPECT_FALSE(session_live(live_tmux)) << "a copy was made on the own server";
    ASSERT_TRUE(window.key("ctrl+shift+q"));
    EXPECT_EQ(window.wait_exit(), 0);
  }
  driver::tool({"tmux", "kill-server"});
  driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
}

// Screenshots of the real window in two themes: the side panels at their
// saved widths with the selected session's pane, the top margin without a
// status text (28 points), then with one (8 points). The status text comes
// from a zoom whose save fails: the state folder is a plain file meanwhile.
TEST_F(WorkspaceWindow, ScreenshotsOfPanelsAndStatusLineInBothThemes) {
  own_display();
  if (IsSkipped()) return;
  using tarnwick_core::settings::UiTheme;
  const std::string live_tmux = "tarnwick-bbbbbbbb";
  fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  for (const auto& round : {std::pair{UiTheme::Solar, "solar"}, std::pair{UiTheme::Mono, "mono"}}) {
    const UiTheme theme = round.first;
    const std::string name = round.second;
    SCOPED_TRACE(name);
    write_state([theme](State& s) {
      s.settings.ui_theme = theme;
      s.layout.sidebar = 300;
      s.layout.metrics = 340;
      s.layout.selected = LIVE;
      s.ui.sidebar_visible = true;
      s.ui.metrics_visible = true;
    });
    // The last round's server may still be going away.
    ASSERT_TRUE(driver::wait_until([&] { return start_tmux_session(live_tmux); }));
    driver::Window window;
    start_window(window);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver::wait_until([&] { return client_attached(live_tmux); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(window.screenshot(dir / fmt::format("window-panels-{}.png", name)));

    // The save fails while the state folder is a plain file.
    const fs::path folder = state_path().parent_path();
    const fs::path aside = folder.string() + ".aside";
    fs::rename(folder, aside);
    std::ofstream(folder.string()) << "not a folder\n";
    ASSERT_TRUE(window.key("ctrl+shift+equal"));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(window.screenshot(dir / fmt::format("window-status-line-{}.png", name)));
    // The status text shows above the pane, which moves down from 28 to 8 points under it.
    EXPECT_TRUE(read_bytes(dir / fmt::format("window-panels-{}.png", name)) !=
                read_bytes(dir / fmt::format("window-status-line-{}.png", name)))
        << "the status text is not seen above the open pane";
    fs::remove(folder);
    fs::rename(aside, folder);
    auto kept = saved();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->settings.zoom_percent, 100);

    ASSERT_TRUE(window.key("ctrl+shift+q"));
    EXPECT_EQ(window.wait_exit(), 0);
    driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
  }
}

// Clicks a mouse button at a point of the window's inner area.
void click(const driver::Window& window, int x, int y, int button = 1) {
  driver::tool({"xdotool", "mousemove", "--window", window.id(), std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  driver::tool({"xdotool", "click", std::to_string(button)});
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

const tarnwick_core::model::Session* stored_session(const State& state, const std::string& id) {
  for (const auto& s : state.sessions) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// The palette as a user drives it: Ctrl+Shift+K, a few letters of a
// session's name, Enter; the session is selected and its tmux session
// gets the window's pane.
TEST_F(WorkspaceWindow, ThePaletteFindsASessionByTypedLettersAndOpensIt) {
  own_display();
  if (IsSkipped()) return;
  write_state();
  const std::string live_tmux = "tarnwick-bbbbbbbb";
  ASSERT_TRUE(start_tmux_session(live_tmux));
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  driver::Window window;
  start_window(window);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(window.key("ctrl+shift+k"));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(driver::tool({"xdotool", "type", "--delay", "60", "fix the"}).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(window.screenshot(dir / "window-palette.png"));
  ASSERT_TRUE(window.key("Return"));
  EXPECT_TRUE(saved_until([](const State& s) { return s.layout.selected == std::optional<std::string>(LIVE); }));
  EXPECT_TRUE(driver::wait_until([&] { return client_attached(live_tmux); })) << "no pane attached";
  ASSERT_TRUE(window.key("ctrl+shift+q"));
  EXPECT_EQ(window.wait_exit(), 0);
  driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
}

// The session menu as a user reaches it: a click finds the session's row,
// a secondary click opens its menu, and "Pin" is saved. The rows and the
// menu entries are found by their effect, not by fixed coordinates.
TEST_F(WorkspaceWindow, TheSessionMenuPinsTheSessionOfTheRow) {
  own_display();
  if (IsSkipped()) return;
  write_state();
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  driver::Window window;
  start_window(window);
  if (HasFatalFailure()) return;
  constexpr int X = 90;
  std::optional<int> row;
  // Upward from the foot: a project's header (a click folds it) lies above its rows,
  // and the navigation buttons above every project.
  for (int y = 700; y >= 90 && !row; y -= 8) {
    click(window, X, y);
    auto state = saved();
    if (state && state->layout.selected == std::optional<std::string>(LIVE)) row = y;
  }
  ASSERT_TRUE(row) << "no row of the session was found";
  click(window, X, *row, 3);
  // A small move wakes the window for the frame that shows the opened menu.
  driver::tool({"xdotool", "mousemove", "--window", window.id(), std::to_string(X + 40), std::to_string(*row + 40)});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(window.screenshot(dir / "window-session-menu.png"));
  window.key("Escape");
  bool pinned = false;
  for (int below = 60; below < 320 && !pinned; below += 8) {
    click(window, X, *row, 3);
    // As above: the opened menu is drawn by the next frame, which a move brings.
    driver::tool({"xdotool", "mousemove", "--window", window.id(), std::to_string(X + 30), std::to_string(*row + 20)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    click(window, X + 30, *row + below);
    pinned = saved_until_quick([](const State& s) {
      const auto* live = stored_session(s, LIVE);
      return live && live->pinned;
    });
    window.key("Escape");  // a dialog another entry opened
    // A click that fell on a separator or a disabled entry leaves the menu
    // open; a click on the empty foot of the sidebar closes it, so the next
    // secondary click reaches the row.
    click(window, X, 730);
  }
  EXPECT_TRUE(pinned) << "Pin was not saved";
  EXPECT_TRUE(window.screenshot(dir / "window-session-pinned.png"));
  ASSERT_TRUE(window.key("ctrl+shift+q"));
  EXPECT_EQ(window.wait_exit(), 0);
  driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// From an empty home: "Add project" with the folder picker answering a git
// repository, the new-session form, Create (a stand-in claude on PATH), the
// session's pane, then a terminal beside it; each step photographed.
TEST_F(WorkspaceWindow, AddsAGitRepositoryAndCreatesASession) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  const fs::path repo = home_.path() / "code" / "shop";
  const fs::path plain = home_.path() / "notes";
  fs::create_directories(repo);
  fs::create_directories(plain / "inner");
  ASSERT_TRUE(driver::tool({"git", "-C", repo.string(), "init", "-q", "-b", "trunk"}));
  ASSERT_TRUE(driver::tool({"git", "-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q",
                            "--allow-empty", "-m", "first"}));
  ASSERT_TRUE(driver::tool({"git", "-C", (plain / "inner").string(), "init", "-q"}));
  // The picker and the agent: small scripts first on PATH.
  const fs::path bin = home_.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' '" << repo.string() << "'\n";
  std::ofstream(bin / "claude") << "#!/bin/sh\n[ \"$1\" = auth ] && { echo '{\"loggedIn\": false}'; exit 1; }\n"
                                "echo 'stand-in agent ready'\nexec sleep 600\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  fs::permissions(bin / "claude", fs::perms::owner_all);
  // The wizard's login shells look in ~/.local/bin, as Claude Code's installer puts it there.
  fs::create_directories(home_.path() / ".local/bin");
  fs::copy_file(bin / "claude", home_.path() / ".local/bin/claude");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  double now = 0;
  int step = 0, phase = 0, waited = 0, idle = 0;
  std::string created_id;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now += step < 8 ? 0.5 : 0.05;
    ++step;
    if (!f.workspace) return step < 200;
    Workspace& ws = *f.workspace;
    std::this_thread::sleep_for(std::chrono::milliseconds(step > 8 ? 20 : 0));
    if (++waited > 600) {  // a step that never came
      ADD_FAILURE() << "stuck in phase " << phase << "; status line: " << ws.notice.value_or("") << "; adding: "
                    << ws.adding_pending() << "; dialog: " << (ws.dialog ? static_cast<int>(ws.dialog->index()) : -1)
                    << "; mode stored: " << ws.store.state.settings.app_mode.has_value() << "; error: "
                    << (ws.dialog && std::holds_alternative<mode_view::ModeChooser>(*ws.dialog) ? std::get<mode_view::ModeChooser>(*ws.dialog).error.value_or("") : "");
      return false;
    }
    switch (phase) {
      case 0:
        // A new user: the mode chooser comes first, in either language.
        if (step < 10 || !ws.dialog) return true;
        EXPECT_TRUE(std::holds_alternative<mode_view::ModeChooser>(*ws.dialog));
        EXPECT_TRUE(save_screenshot(dir / "create-mode-chooser-en.png"));
        platform::lang::set_spanish(true);
        phase = 10, waited = 0;
        return true;
      case 10:
        if (waited < 3) return true;
        EXPECT_TRUE(save_screenshot(dir / "create-mode-chooser-es.png"));
        platform::lang::set_spanish(false);
        EXPECT_FALSE(ws.set_app_mode(mode_view::AppMode::Development));  // what "Continue" stores
        ws.dialog.reset();
        ++phase, waited = 0;
        return true;
      case 11:
        if (waited < 3) return true;
        EXPECT_FALSE(ws.dialog);  // a mode is stored: the chooser stays shut
        EXPECT_TRUE(ws.store.state.projects.empty());
        EXPECT_TRUE(save_screenshot(dir / "create-empty-sidebar.png"));
        ws.add_project();  // what the sidebar's "Add project" does
        phase = 1, waited = 0;
        return true;
      case 1: {
        auto* form = ws.dialog ? std::get_if<new_session::NewSessionDialog>(&*ws.dialog) : nullptr;
        if (!form) return true;
        if (waited < 10) return true;  // let the form settle for its picture
        EXPECT_EQ(ws.store.state.projects.size(), 1u);
        EXPECT_TRUE(save_screenshot(dir / "create-new-session-form.png"));
        form->form.agent = Agent::ClaudeCode;
        auto params = new_session::validate(form->form, form->suggested);
        EXPECT_TRUE(params.has_value());
        if (!params) return false;
        ws.apply_new_session(new_session::Create{*params});
        ++phase, waited = 0;
        return true;
      }
      case 2:
        if (ws.dialog || ws.store.state.sessions.empty()) return true;
        created_id = ws.store.state.sessions.front().id;
        ++phase, waited = 0;
        return true;
      case 3:
        if (!ws.pane_attached(created_id) || waited < 30) return true;
        EXPECT_TRUE(save_screenshot(dir / "create-session-pane.png"));
        ws.derive_session(created_id, false);
        ++phase, waited = 0;
        return true;
      case 4:
        if (ws.store.state.sessions.size() < 2) return true;
        ws.add_folder(plain);
        ++phase, waited = 0;
        return true;
      case 5:
        if (!ws.dialog || waited < 10) return true;
        EXPECT_TRUE(std::holds_alternative<add_folder::AddFolderDialog>(*ws.dialog));
        EXPECT_TRUE(save_screenshot(dir / "create-add-folder.png"));
        ws.dialog = onboarding_view::start(ws.store.state.settings.onboarding);
        ++phase, waited = 0;
        return true;
      case 6: {
        // The wizard's own checks: claude is found, and it is not signed in.
        auto* wizard = std::get_if<onboarding_view::OnboardingDialog>(&*ws.dialog);
        // The picture once the window has fitted the panel the checks led to.
        idle = wizard && !wizard->wizard.checking() && !wizard->wizard.running ? idle + 1 : 0;
        if (idle < 5) return true;
        EXPECT_EQ(wizard->wizard.progress.current(), tarnwick_core::onboarding::Step::Login);
        EXPECT_TRUE(save_screenshot(dir / "create-wizard.png"));
        ws.dialog = guided_new::GuidedNewForm{};
        ++phase, waited = 0;
        return true;
      }
      case 7:
        if (waited < 5) return true;
        EXPECT_TRUE(save_screenshot(dir / "create-guided-form.png"));
        ws.dialog.reset();
        return false;
    }
    return false;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_EQ(phase, 7);
  auto state = saved();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->projects.size(), 1u);
  EXPECT_EQ(state->projects[0].default_branch, "trunk");
  EXPECT_EQ(state->settings.app_mode, mode_view::AppMode::Development);
  ASSERT_EQ(state->sessions.size(), 2u);
  EXPECT_EQ(state->sessions[0].agent, Agent::ClaudeCode);
  EXPECT_EQ(state->sessions[1].agent, Agent::Shell);
  for (const auto& s : state->sessions) EXPECT_TRUE(session_live(s.tmux_name)) << s.tmux_name;
  (void)driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
}

// The grid of sessions in the real window, in the three themes: three cards
// on a 2x2 page, the selected session's with its live pane and the others
// with their Open button.
TEST_F(WorkspaceWindow, ScreenshotsOfTheGridInTheThreeThemes) {
  own_display();
  if (IsSkipped()) return;
  using tarnwick_core::settings::UiTheme;
  const std::string live_tmux = "tarnwick-bbbbbbbb";
  fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  for (const auto& round : {std::pair{UiTheme::Solar, "solar"}, std::pair{UiTheme::Mono, "mono"},
                            std::pair{UiTheme::Glass, "glass"}}) {
    const UiTheme theme = round.first;
    const std::string name = round.second;
    SCOPED_TRACE(name);
    write_state([theme](State& s) {
      s.settings.ui_theme = theme;
      s.layout.selected = LIVE;
      s.ui.sidebar_visible = true;
      s.ui.metrics_visible = false;
      s.ui.main_mode = tarnwick_core::ui_state::MainMode::Grid;
      for (const auto& session : s.sessions) s.grid.members.push_back({session.id});
      s.grid.size = {2, 2};
    });
    ASSERT_TRUE(driver::wait_until([&] { return start_tmux_session(live_tmux); }));
    driver::Window window;
    start_window(window);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(driver::wait_until([&] { return client_attached(live_tmux); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const fs::path shot = dir / fmt::format("window-grid-{}.png", name);
    EXPECT_TRUE(window.screenshot(shot));
    EXPECT_TRUE(fs::exists(shot));
    ASSERT_TRUE(window.key("ctrl+shift+q"));
    EXPECT_EQ(window.wait_exit(), 0);
    auto kept = saved();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->ui.main_mode, tarnwick_core::ui_state::MainMode::Grid);
    driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
  }
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// The whole first road, from outside, as a user takes it: the window
// program from an empty home, driven with xdotool only. The chooser's
// development card and Continue, "Add project" with the folder picker
// answering a git repository, Create in the new-session form, then
// Ctrl+Shift+Alt+T for a terminal beside the session. What it saved is read
// back with the store's strict reader and the tmux server is asked.
TEST_F(WorkspaceWindow, FromAnEmptyHomeTheFirstProjectASessionAndATerminalByMouseAndKeys) {
  own_display();
  if (IsSkipped()) return;
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  const fs::path repo = home_.path() / "code" / "shop";
  fs::create_directories(repo);
  ASSERT_TRUE(driver::tool({"git", "-C", repo.string(), "init", "-q", "-b", "trunk"}));
  ASSERT_TRUE(driver::tool({"git", "-C", repo.string(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q",
                            "--allow-empty", "-m", "first"}));
  const fs::path bin = home_.path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "zenity") << "#!/bin/sh\nprintf '%s\\n' '" << repo.string() << "'\n";
  std::ofstream(bin / "claude") << "#!/bin/sh\necho 'stand-in agent ready'\nexec sleep 600\n";
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  fs::permissions(bin / "claude", fs::perms::owner_all);
  // The program takes its PATH from the login shell, as from a desktop launcher.
  std::ofstream(home_.path() / ".profile") << "export PATH='" << bin.string() << "':\"$PATH\"\n";
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  ASSERT_FALSE(fs::exists(state_path()));
  // This user answered the usage notice in an earlier run: no strip over the window.
  fs::create_directories(state_path().parent_path());
  std::ofstream(state_path().parent_path() / "telemetry.json")
      << R"({"install_id": "6f1e2d3c-4b5a-4978-8a1b-2c3d4e5f6a7b", "days": {}, "notice_seen": true})";

  driver::Window window;
  start_window(window);
  if (HasFatalFailure()) return;
  // The chooser, centred in the 1280 × 800 window: the development card, then Continue.
  EXPECT_TRUE(window.screenshot(dir / "road-chooser.png"));
  click(window, 820, 380);
  click(window, 332, 652);
  ASSERT_TRUE(saved_until([](const State& s) {
    return s.settings.app_mode == tarnwick_core::settings::AppMode::Development;
  })) << "the chooser's choice was not saved";
  // "Add project", the sidebar's first button; the stand-in picker answers.
  click(window, 80, 108);
  const bool added = saved_until([](const State& s) { return s.projects.size() == 1; });
  EXPECT_TRUE(window.screenshot(dir / "road-added.png"));
  ASSERT_TRUE(added) << "no project was added";
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(window.screenshot(dir / "road-new-session.png"));
  // Create, at the foot of the form (a few heights tried, the button's middle
  // in this layout first: a miss hits the form's padding, and waits a minute).
  bool created = false;
  for (int y : {764, 758, 770, 754, 746}) {
    click(window, 456, y);
    created = saved_until_quick([](const State& s) { return s.sessions.size() == 1; }) ||
              saved_until([](const State& s) { return s.sessions.size() == 1; });
    if (created) break;
  }
  ASSERT_TRUE(created) << "Create made no session";
  const std::string agent_tmux = saved()->sessions[0].tmux_name;
  EXPECT_EQ(saved()->sessions[0].agent, Agent::ClaudeCode);
  EXPECT_TRUE(driver::wait_until([&] { return session_live(agent_tmux); })) << agent_tmux;
  // A terminal beside the selected session.
  ASSERT_TRUE(key_until(window, "ctrl+shift+alt+t", [&] {
    auto s = saved();
    return s && s->sessions.size() == 2;
  })) << "no terminal was added beside the session";
  const auto state = saved();
  ASSERT_TRUE(state);
  const auto& terminal = state->sessions[0].tmux_name == agent_tmux ? state->sessions[1] : state->sessions[0];
  EXPECT_EQ(terminal.agent, Agent::Shell);
  EXPECT_EQ(terminal.project_id, state->projects[0].id);
  EXPECT_TRUE(driver::wait_until([&] { return session_live(terminal.tmux_name); })) << terminal.tmux_name;
  EXPECT_TRUE(window.screenshot(dir / "road-terminal.png"));
  ASSERT_TRUE(window.key("ctrl+shift+q"));
  EXPECT_EQ(window.wait_exit(), 0);
  driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
}

}  // namespace
}  // namespace tarnwick::app
