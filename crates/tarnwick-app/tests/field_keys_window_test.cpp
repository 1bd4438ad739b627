// Keys and text fields in the real window, on an X server of its own, typed
// and clicked from outside with xdotool as a user's hands would. A Claude
// Code session's pane is live: its tmux session runs a program that keeps
// every byte it is sent. Keys typed into the file explorer's filter, the
// editor, the metrics panel's filter and the explorer's name field never
// reach it, nor do the window's shortcuts act while a name field or the
// editor's unsaved-changes question is open; a click in the tree takes the
// keyboard from the pane, so the undo chord is the explorer's. Enter in the
// knowledge-base graph's search field focuses the first node found. In the
// chat column the menu turns its review and knowledge-base items off.
// Screenshots go to <build>/screenshots/fields-*.png to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/window/raw_input.hpp>
#include <tarnwick_app/kb_view_panel/kb_view_panel.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/project/guide.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as None.
#include "private_x.hpp"

// GLFW's own X window of a window (from its X11 native interface, which
// brings Xlib's macros when included).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::ui_state::LeftTab;

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000000d";
constexpr const char* LIVE = "eeeeeeee-5555-4555-8555-555555555555";

bool xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw_test::window_driver::tool(argv).has_value();
}
bool move_to(ImVec2 at) { return xdo({"mousemove", std::to_string(int(at.x)), std::to_string(int(at.y))}); }
bool pointer_at(ImVec2 p) {
  const ImVec2 m = ImGui::GetIO().MousePos;
  return std::abs(m.x - int(p.x)) < 1.5f && std::abs(m.y - int(p.y)) < 1.5f;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Points over a rectangle, row by row from the top.
std::vector<ImVec2> grid(ImVec2 min, ImVec2 max, ImVec2 step) {
  std::vector<ImVec2> out;
  for (float y = min.y; y < max.y; y += step.y)
    for (float x = min.x; x < max.x; x += step.x) out.push_back(ImVec2(x, y));
  return out;
}

// The walk of the pointer over points, one a frame, until a text field is
// under it (ImGui shows its text cursor there): the pointer stays on it.
class FieldWalk {
 public:
  void start(std::vector<ImVec2> points) {
    points_ = std::move(points);
    at_ = 0;
    found_ = false;
    if (!points_.empty()) move_to(points_[0]);
  }
  // Each frame of the walk: true once a field is under the pointer.
  bool step() {
    if (found_) return true;
    if (at_ >= points_.size() || !pointer_at(points_[at_])) return false;
    if (ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput) return found_ = true;
    if (++at_ < points_.size()) move_to(points_[at_]);
    return false;
  }

 private:
  std::vector<ImVec2> points_;
  std::size_t at_ = 0;
  bool found_ = false;
};

// Puts the window at the screen's corner (window points are then screen
// points) and gives it the keyboard focus.
void window_to_corner() {
  GLFWwindow* own = glfwGetCurrentContext();
  glfwSetWindowPos(own, 0, 0);
  EXPECT_TRUE(xdo({"windowfocus", "--sync", std::to_string(glfwGetX11Window(own))}));
}

// One gesture of the script: it waits until `ready` holds, then acts.
struct Step {
  std::string what;
  std::function<bool()> ready;
  std::function<void()> act;
};

// Runs the steps in the window's frames, each waiting 60 s at most for its
// moment; the index of the first step that never came (the count when all ran).
std::size_t run_steps(const std::vector<Step>& steps, Workspace*& ws, menu::AppMenu*& menu, const fs::path& failed_shot) {
  std::size_t at = 0;
  int frame = 0;
  double now = 0;
  auto step_start = std::chrono::steady_clock::now();
  Hooks hooks;
  // The splash is over in the first frames; until then a press only skips it.
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.02 * frame;
    ws = f.workspace;
    menu = f.menu;
    if (!ws || frame < 5 || at >= steps.size()) return at < steps.size();
    if (steps[at].ready()) {
      steps[at].act();
      ++at;
      step_start = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - step_start > std::chrono::seconds(60)) {
      ADD_FAILURE() << "never came: " << steps[at].what;
      (void)save_screenshot(failed_shot);
      (void)xdo({"mouseup", "1"});
      return false;
    }
    return true;
  };
  Launch launch;
  launch.size = {{1200, 800}};
  EXPECT_EQ(run(launch, hooks), 0);
  return at;
}

class FieldKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
    display_ = std::make_unique<tw_test::PrivateX>("1600x1000x24");
    if (!display_->ok()) GTEST_FAIL() << "Xvfb did not start";
    env_.set(tw_test::window_folders(home_.path()));
    env_.set({{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@e"},
              {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@e"}});
    folder_ = fs::canonical(home_.path()) / "notes";
    fs::create_directories(folder_ / "src");
    std::ofstream(folder_ / "notes.txt") << "first line\n";
    std::ofstream(folder_ / "src" / "app.py") << "print('hi')\n";
    shots_ = fs::path(TW_BINARY_DIR) / "screenshots";
    fs::create_directories(shots_);
  }
  void TearDown() override {
    if (display_ && display_->ok()) (void)frame_test::tmux({"kill-server"});
    display_.reset();
  }
  // The state file: one project in `folder_` with the session LIVE, the
  // sidebar on its Files tab.
  tarnwick_core::store::Store store(tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode) {
    tarnwick_core::store::Store store = frame_test::development_store(home_.path() / "tarnwick" / "state.json");
    store.state.settings.file_explorer = true;
    store.state.settings.knowledge_base = false;
    store.state.settings.telemetry = false;
    store.state.ui.left_tab = LeftTab::Files;
    store.state.ui.metrics_visible = false;
    frame_test::add_project(store.state, PROJECT, "notes", folder_);
    frame_test::add_session(store.state, LIVE, PROJECT, "Sort the notes", folder_, "2026-12-29T12:00:00.000000000Z").agent =
        agent;
    return store;
  }
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
  std::unique_ptr<tw_test::PrivateX> display_;
  fs::path folder_, shots_;
};

TEST_F(FieldKeys, TextFieldsTakeTheirKeysAloneAndATreeClickTakesTheKeyboardFromThePane) {
  ASSERT_TRUE(store().write_state(false));
  // The "agent": every byte it receives kept in a file, the terminal raw (so
  // Enter arrives as a carriage return and End as its escape sequence).
  const fs::path received = home_.path() / "received";
  const std::string tmux_name = tarnwick_core::model::tmux_name_for(LIVE);
  ASSERT_TRUE(frame_test::tmux({"new-session", "-d", "-s", tmux_name, "-x", "120", "-y", "40", "sh", "-c",
                                "stty raw -echo; exec cat > '" + received.string() + "'"}));

  Workspace* ws = nullptr;
  menu::AppMenu* menu = nullptr;
  std::string typed;  // the markers typed into the pane, in order
  bool sidebar_before = false;
  auto type = [&](const std::string& text) { EXPECT_TRUE(xdo({"type", "--delay", "60", text})) << text; };
  auto click = [&] { EXPECT_TRUE(xdo({"click", "1"})); };
  auto pane = [&]() -> std::optional<ImVec2> {
    if (!ws->terminals()) return std::nullopt;
    const auto& drawn = ws->terminals()->drawn_at;
    const auto at = drawn.find(LIVE);
    if (at == drawn.end()) return std::nullopt;
    const auto& r = at->second;
    return ImVec2(int((r.x0 + r.x1) / 2), int((r.y0 + r.y1) / 2));
  };
  auto pane_has_keys = [&] {
    return ws->terminals() && ws->terminals()->keyboard_session() == std::optional<std::string>(LIVE) &&
           !ImGui::GetIO().WantTextInput;
  };
  auto row = [&](const fs::path& path) { return ws->explorer->row_rect(path); };
  auto dialog_is = [&](auto tag) {
    const auto& d = ws->explorer->dialog();
    return d && std::holds_alternative<decltype(tag)>(*d);
  };
  auto modal = [](const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->WasActive && !w->Hidden && w->Size.y > 30;
  };
  FieldWalk walk;
  auto start_walk = [&](std::vector<ImVec2> points) { walk.start(std::move(points)); };
  auto walking = [&] { return walk.step(); };
  // The pane takes the keyboard with a click and a marker typed into it
  // arrives: everything typed elsewhere before it would have arrived first.
  auto marker = [&](const std::string& mark) {
    return std::vector<Step>{
        {"the pointer goes to the pane before " + mark, [] { return true; }, [&] { move_to(*pane()); }},
        // The pane may still be moving (a panel sliding away): the pointer follows it.
        {"a click on the pane before " + mark,
         [&] {
           const auto& r = ws->terminals()->drawn_at.at(LIVE);
           const ImVec2 m = ImGui::GetIO().MousePos;
           if (r.contains(m.x, m.y) && pointer_at(*pane())) return true;
           if (!pointer_at(*pane())) move_to(*pane());
           return false;
         },
         [&] { click(); }},
        {"the pane has the keys for " + mark, pane_has_keys, [&, mark] {
           typed += mark;
           type(mark);
         }},
        {mark + " reaches the program", [&, mark] { return read(received).find(mark) != std::string::npos; },
         [&] { EXPECT_EQ(read(received), typed) << "only the markers reach the pane"; }},
    };
  };

  std::vector<Step> steps = {
      {"the window at the screen's corner, the session shown",
       [] { return true; },
       [&] {
         window_to_corner();
         ws->select_session(LIVE);
       }},
      {"the pane and the tree are drawn",
       [&] { return ws->pane_attached(LIVE) && fs::exists(received) && pane() && ws->explorer && row("notes.txt"); },
       [] {}},
  };
  auto then = [&](std::vector<Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
  // A key (or chord) pressed in one frame and let go in a later one, as a
  // hand does: a press and release within one frame would not be seen.
  auto press = [&](const std::string& name) {
    return std::vector<Step>{{name + " down", [] { return true; }, [&, name] { EXPECT_TRUE(xdo({"keydown", name})) << name; }},
                             {name + " up", [] { return true; }, [&, name] { EXPECT_TRUE(xdo({"keyup", name})) << name; }}};
  };
  then(marker("k1"));
  then({
      {"a walk over the sidebar to its filter field", [] { return true; },
       [&] { start_walk(grid(ImVec2(30, 20), ImVec2(240, 400), ImVec2(40, 6))); }},
      {"the walk finds the filter", walking, [&] { click(); }},
      {"the filter has the keyboard", [&] { return ImGui::GetIO().WantTextInput; }, [&] { type("zq"); }},
      {"the filter holds the text", [&] { return ws->explorer->filter == "zq"; }, [] {}},
  });
  then(press("End"));
  then(press("Return"));
  then(marker("k2"));
  then({
      {"the editor opens a file", [] { return true; }, [&] {
         ws->explorer->filter.clear();
         ws->open_editor_at(folder_ / "notes.txt");
       }},
      {"the editor shows it",
       [&] {
         return ws->editor && std::holds_alternative<editor_view::Ready>(ws->editor->state()) && ws->editor->text_rect();
       },
       [&] {
         const auto& r = *ws->editor->text_rect();
         move_to(ImVec2(r.min_x + 200, r.max_y - 10));
       }},
      {"a click in the text",
       [&] {
         const auto& r = *ws->editor->text_rect();
         return pointer_at(ImVec2(r.min_x + 200, r.max_y - 10));
       },
       [&] { click(); }},
      {"the text has the keyboard", [&] { return ImGui::GetIO().WantTextInput; }, [&] { type("ed"); }},
      {"the text holds it", [&] { return ws->editor->buffer() && ws->editor->buffer()->find("ed") != std::string::npos; }, [] {}},
  });
  then(press("End"));
  then(press("Return"));
  then({
      {"a new line", [] { return true; }, [&] { type("it"); }},
      {"the text holds what was typed",
       [&] { return ws->editor->buffer() && ws->editor->buffer()->find("ed\nit") != std::string::npos; }, [] {}},
  });
  then(marker("k3"));
  then({
      {"the metrics panel", [] { return true; }, [&] { ws->metrics_shown = true; }},
      // Its slide in takes a fraction of a second of the frames' clock.
      {"a walk over the panel to its filter field", [&, frames = 0]() mutable { return ++frames > 60 && pane().has_value(); },
       [&] {
         int w = 0, h = 0;
         glfwGetWindowSize(glfwGetCurrentContext(), &w, &h);
         start_walk(grid(ImVec2(float(w) - 250, 20), ImVec2(float(w) - 20, 400), ImVec2(40, 6)));
       }},
      {"the walk finds the filter", walking, [&] { click(); }},
      {"the panel's filter has the keyboard", [&] { return ImGui::GetIO().WantTextInput; }, [&] { type("mf"); }},
      {"the filter holds the text", [&] { return ws->panel_filter == "mf"; }, [&] {
         ws->panel_filter.clear();
         ws->metrics_shown = false;
       }},
  });
  then(marker("k4"));
  then({
      {"the name field of a new folder", [] { return true; },
       [&] { ws->explorer->open_dialog(explorer::NameDialog{explorer::NameDialog::Kind::NewFolder, {}, {}}); }},
      {"the name field has the keyboard", [&] { return dialog_is(explorer::NameDialog{}) && ImGui::GetIO().WantTextInput; },
       [&] { sidebar_before = ws->sidebar_shown; }},
  });
  then(press("ctrl+shift+b"));  // the sidebar's shortcut
  then({
      {"a name", [] { return true; }, [&] { type("made"); }},
      {"the name is typed",
       [&] { return dialog_is(explorer::NameDialog{}) && std::get<explorer::NameDialog>(*ws->explorer->dialog()).name == "made"; },
       [&] {
         EXPECT_EQ(ws->sidebar_shown, sidebar_before) << "no shortcut acts while the name field is open";
         EXPECT_TRUE(save_screenshot(shots_ / "fields-name.png"));
       }},
  });
  then(press("Return"));
  then({
      {"Enter makes the folder", [&] { return fs::is_directory(folder_ / "made") && !ws->explorer->busy() && !ws->explorer->dialog(); },
       [] {}},
  });
  then(marker("k5"));
  then({
      {"closing the changed editor asks first", [] { return true; },
       [&] { ws->ask_editor(Workspace::EditorAsk{Workspace::EditorAsk::CloseEditor{}}); }},
      {"the unsaved-changes question", [&] { return ws->editor_ask.has_value() && modal("editor-question"); }, [] {}},
  });
  then(press("ctrl+shift+b"));
  then(press("Escape"));
  then({
      {"Escape keeps the editor", [&] { return !ws->editor_ask && ws->editor; },
       [&] { EXPECT_EQ(ws->sidebar_shown, sidebar_before) << "no shortcut acts while the question is open"; }},
  });
  then(marker("k6"));
  auto below_rows = [&] {
    float bottom = 0, left = 0;
    for (const auto& r : ws->explorer->shown_rows())
      if (auto rect = row(r.path); rect && rect->Max.y > bottom) bottom = rect->Max.y, left = rect->Min.x;
    return ImVec2(int(left + 60), int(bottom + 60));
  };
  then({
      {"the pointer on the tree's empty part", [&] { return row("made").has_value(); }, [&] { move_to(below_rows()); }},
      {"a press in the tree", [&] { return pointer_at(below_rows()); }, [&] { click(); }},
      {"the tree took the keyboard from the pane",
       [&] { return ws->explorer->keys_wanted() && !ws->pane_with_keyboard() && menu && menu->enabled(menu::AppCommand::Undo); },
       [] {}},
  });
  then(press("ctrl+shift+z"));
  then({
      // A session works in the folder: the undo asks first.
      {"the undo chord undoes the new folder",
       [&] { return dialog_is(explorer::ActiveUndoWarning{}) || (!fs::exists(folder_ / "made") && !ws->explorer->busy()); },
       [&] { EXPECT_TRUE(save_screenshot(shots_ / "fields-undo.png")); }},
  });
  then(press("Escape"));  // the question, when asked, is answered Cancel
  then({
      {"the explorer has no question open", [&] { return !ws->explorer->dialog(); }, [] {}},
  });
  then(marker("k7"));
  then({{"the end", [] { return true; }, [&] {
           ws->editor.reset();  // its changes go without a question
           platform::window::raw_input::request_close();
         }}});

  const std::size_t done = run_steps(steps, ws, menu, shots_ / "fields-failed.png");
  EXPECT_EQ(done, steps.size());
  EXPECT_EQ(read(received), "k1k2k3k4k5k6k7");
}

// Enter in the graph's search field focuses the first node found, as a
// click on it in the side panel does: its detail shows its kind and what
// uses it.
TEST_F(FieldKeys, EnterInTheGraphSearchFocusesTheFirstNodeFound) {
  ASSERT_TRUE(tarnwick_core::git::git_in(folder_, {"init", "-q", "-b", "main"}));
  std::ofstream(folder_ / "core.py") << "def parse_order(text):\n    return text\n";
  for (int i = 0; i < 3; ++i)
    std::ofstream(folder_ / ("view_" + std::to_string(i) + ".py"))
        << "from core import parse_order\n\ndef handler_" << i << "(request):\n    return parse_order(request)\n";
  ASSERT_TRUE(tarnwick_core::git::git_in(folder_, {"add", "-A"}));
  ASSERT_TRUE(tarnwick_core::git::git_in(folder_, {"commit", "-q", "-m", "notes"}));
  tarnwick_core::store::Store s = store(tarnwick_core::model::Agent::Shell);
  s.state.settings.knowledge_base = true;
  s.state.settings.file_explorer = false;
  s.state.ui.left_tab = LeftTab::Sessions;
  s.state.projects[0].default_branch = "main";
  ASSERT_TRUE(s.write_state(false));

  Workspace* ws = nullptr;
  menu::AppMenu* menu = nullptr;
  auto kb = [&] { return ws->kb_feature(); };
  std::optional<std::size_t> first;  // the node a search finds first
  FieldWalk walk;
  std::vector<Step> steps = {
      {"the window at the screen's corner, the graph opened",
       [] { return true; },
       [&] {
         window_to_corner();
         ws->select_session(LIVE);
         ws->app_command_request = menu::AppCommand::ShowKnowledgeBase;
       }},
      {"the graph is built and shown",
       [&] {
         auto* f = kb();
         return f && f->view && f->worker.view && f->worker.view->has_value() && !(**f->worker.view)->graph.nodes.empty();
       },
       [&] {
         int w = 0, h = 0;
         glfwGetWindowSize(glfwGetCurrentContext(), &w, &h);
         walk.start(grid(ImVec2(300, 20), ImVec2(float(w) - 20, 260), ImVec2(40, 6)));
       }},
      {"the walk finds the search field", [&] { return walk.step(); }, [&] { EXPECT_TRUE(xdo({"click", "1"})); }},
      {"the search field has the keyboard", [&] { return ImGui::GetIO().WantTextInput; },
       [&] {
         const auto& data = **kb()->worker.view;
         auto hits = kb_view_panel::search(data->graph.nodes, "parse_order", 1);
         ASSERT_FALSE(hits.empty());
         first = hits.front();
         EXPECT_TRUE(xdo({"type", "--delay", "60", "parse_order"}));
       }},
      {"the query is typed", [&] { return kb()->view->query == "parse_order"; },
       [&] { EXPECT_TRUE(xdo({"keydown", "Return"})); }},
      {"Enter let go", [] { return true; }, [&] { EXPECT_TRUE(xdo({"keyup", "Return"})); }},
      {"Enter focuses the first node found",
       [&] { return first && kb()->view && kb()->view->selected == first && frame_test::drawn_child("kb_relations"); },
       [&] {
         const auto& node = (**kb()->worker.view)->graph.nodes[*first];
         EXPECT_EQ(node.label, "parse_order");
         EXPECT_TRUE(save_screenshot(shots_ / "fields-graph-search.png"));
         platform::window::raw_input::request_close();
       }},
  };
  const std::size_t done = run_steps(steps, ws, menu, shots_ / "fields-graph-failed.png");
  EXPECT_EQ(done, steps.size());
}

// A named key that xdotool presses and lets go back to back reaches the
// window with its release before the next frame: it still counts as a press
// (the release waits for that frame). The command palette's rows follow Down
// and Up, and Escape closes it.
TEST_F(FieldKeys, ANamedKeyLetGoBeforeTheNextFrameIsStillAPress) {
  ASSERT_TRUE(store(tarnwick_core::model::Agent::Shell).write_state(false));
  Workspace* ws = nullptr;
  menu::AppMenu* menu = nullptr;
  auto shown = [&]() -> palette::Palette* {
    return ws->dialog && ws->dialog->kind() == Dialog::Palette ? &std::get<palette::Palette>(*ws->dialog) : nullptr;
  };
  auto key = [](const char* name) { EXPECT_TRUE(xdo({"key", name})) << name; };
  auto on_row = [&](std::size_t row) { return [&, row] { return shown() && shown()->selected == row; }; };
  std::vector<Step> steps = {
      {"the window at the screen's corner, the palette opened", [] { return true; },
       [&] {
         window_to_corner();
         ws->open_palette();
       }},
      {"the palette's field has the keyboard",
       [&] { return shown() && shown()->rows().size() >= 3 && ImGui::GetIO().WantTextInput; }, [&] { key("Down"); }},
      {"Down chooses the second row", on_row(1), [&] { key("Down"); }},
      {"Down again, the third", on_row(2), [&] { key("Up"); }},
      {"Up, the second again", on_row(1), [&] { key("Escape"); }},
      {"Escape closes the palette", [&] { return !shown(); }, [&] { platform::window::raw_input::request_close(); }},
  };
  const std::size_t done = run_steps(steps, ws, menu, shots_ / "fields-named-keys-failed.png");
  EXPECT_EQ(done, steps.size());
}

// In the chat column, View → Review and View → Knowledge Base are off, and
// come back with the single-session view.
TEST_F(FieldKeys, TheChatColumnTurnsTheReviewAndKnowledgeBaseItemsOff) {
  tarnwick_core::store::Store s = store();
  s.state.settings.app_mode = tarnwick_core::settings::AppMode::Vibecoding;
  s.state.settings.file_explorer = false;
  s.state.ui.left_tab = LeftTab::Sessions;
  s.state.sessions[0].guide = tarnwick_core::guide::GuideState{};
  ASSERT_TRUE(s.write_state(false));
  Workspace* ws = nullptr;
  menu::AppMenu* menu = nullptr;
  using menu::AppCommand;
  std::vector<Step> steps = {
      {"the menu of the single view", [&] { return menu && menu->enabled(AppCommand::ShowReview); },
       [&] { ws->select_session(LIVE); }},
      {"the guided session shows in the chat column",
       [&] { return ws->main_mode == tarnwick_core::ui_state::MainMode::Chat && !menu->enabled(AppCommand::ShowReview); },
       [&] {
         EXPECT_TRUE(ws->chat_mode());
         EXPECT_FALSE(menu->enabled(AppCommand::CleanBuildFiles));
         EXPECT_FALSE(menu->enabled(AppCommand::ShowKnowledgeBase));
         ws->store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
         ws->chat_session.reset();  // decided afresh, as a change of mode does
       }},
      {"the development mode leaves the chat column",
       [&] { return ws->main_mode == tarnwick_core::ui_state::MainMode::Single && menu->enabled(AppCommand::ShowReview); },
       [&] {
         EXPECT_FALSE(ws->chat_mode());
         platform::window::raw_input::request_close();
       }},
  };
  const std::size_t done = run_steps(steps, ws, menu, shots_ / "fields-chat-failed.png");
  EXPECT_EQ(done, steps.size());
}

}  // namespace
}  // namespace tarnwick::app
