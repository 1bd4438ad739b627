// The file explorer and the editor in the real window, driven from outside
// by the X server's own pointer and keyboard (xdotool) as a user's hands
// would: the sidebar's Files tab, a folder opened with a click, a file
// opened in the editor with a double click, typing and Ctrl+Shift+S, the
// row menu's Duplicate, Rename… and Move to Trash…, the undo chord after a
// press in the tree, the background menu's New folder…, a row dragged onto
// a folder, files of another program dropped on a folder (a small XDND
// source), the right panel's Files tab, and the "Unsaved changes" question
// of the editor's close button. Everything runs on an X server of its own.
// Screenshots go to <build>/screenshots/hands-*.png to be looked at.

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

#include <platform/desktop/xdnd_source.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "private_x.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
#include "window_driver.hpp"

// GLFW's own X window of a window (from its X11 native interface, which
// brings Xlib's macros when included).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace xdnd = platform::desktop::xdnd_source;

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000000c";
// `SetUp` saves a session under this id and the first step selects it by the same id.
constexpr const char* SESSION = "aaaaaaaa-3333-4333-8333-333333333333";
// Characters past U+FFFF, which a text area of 16-bit characters cannot keep.
constexpr const char* EMOJI = "second \xf0\x9f\x98\x80 smile \xf0\x90\x8d\x88 end\n";

// Puts the program's name in front of `args`. True when the tool call gave a value back; it
// doesn't tell whether the app has seen the event yet, which is why the steps wait for that
// themselves.
bool xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return tw_test::window_driver::tool(argv).has_value();
}
// Cuts fractions off: 57.9 is sent as 57. The pointer may thus stand almost a pixel short of the
// point asked for, which `pointer_at` allows for.
bool move_to(float x, float y) { return xdo({"mousemove", std::to_string(int(x)), std::to_string(int(y))}); }

// Reads bytes unchanged. A file that can't be opened gives an empty string, so a comparison with
// the expected text fails without an error of its own.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The id ImGui gives the item `label` submitted straight into `window`.
ImGuiID id_in(const ImGuiWindow* window, const char* label) { return ImHashStr(label, 0, window->IDStack.back()); }

// Whether the pointer is on tab `tab` (its value) of the strip `strip`, in
// whichever window drew it.
bool hovering_tab(const char* strip, int tab) {
  // ImGui restarts the hash at `###`, so the id depends on the tab's value and not on its visible
  // caption.
  const std::string label = "###tab" + std::to_string(tab);
  const ImGuiID hovered = GImGui->HoveredId;
  // 0 means that no item is hovered, so there is nothing to look for.
  if (hovered == 0) return false;
  // The id is rebuilt for each window in turn, the strip's id seeded with the window's and the
  // tab's with the strip's. The window that drew the strip therefore needn't be known.
  for (ImGuiWindow* w : GImGui->Windows)
    if (ImHashStr(label.c_str(), 0, ImHashStr(strip, 0, w->ID)) == hovered) return true;
  return false;
}

// Points over a rectangle, bottom row first (buttons sit at the bottom of
// dialogs; the walk of a menu goes the other way).
std::vector<ImVec2> grid(ImVec2 min, ImVec2 max, ImVec2 step, bool bottom_up) {
  // `min` is included and `max` is not. From (10, 20) to (300, 240) in steps of (20, 6) there are
  // 15 columns, x 10 to 290, and 37 rows, y 20 to 236: 555 points, each row from left to right.
  std::vector<ImVec2> out;
  for (float y = min.y; y < max.y; y += step.y)
    for (float x = min.x; x < max.x; x += step.x) out.push_back(ImVec2(x, y));
  // Reversing the whole list also turns each row round, so this walk starts at the bottom right
  // and goes leftwards and up.
  if (bottom_up) std::reverse(out.begin(), out.end());
  return out;
}

// Prepares everything the app reads at its start: a private X server, the environment, the files
// on disk and the saved state. A fatal failure in `SetUp` keeps the test body from running, so the
// body may take all of these for granted.
class ExplorerHands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
    // Started here and not as a plain member, so that the checks above come first and a missing
    // tool ends the test before any server is launched.
    display_ = std::make_unique<tw_test::PrivateX>("1600x1000x24");
    if (!display_->ok()) GTEST_FAIL() << "Xvfb did not start";
    env_.set(tw_test::window_folders(home_.path()));
    // Links in the temporary path are resolved once, since the test compares the editor's path
    // with `folder_` by plain equality.
    folder_ = fs::canonical(home_.path()) / "notes";
    fs::create_directories(folder_ / "docs");
    fs::create_directories(folder_ / "src");
    // The line break at the end matters: a caret at the end of the text stands on an empty second
    // line, where the typed words are expected later.
    std::ofstream(folder_ / "notes.txt") << "first line\n";
    std::ofstream(folder_ / "emoji.txt", std::ios::binary) << EMOJI;
    std::ofstream(folder_ / "src" / "app.py") << "print('hi')\n";
    std::ofstream(folder_ / "docs" / "read me.txt") << "docs\n";
    // Beside the project's folder, not in it, so that it reaches the tree only through the drop.
    outside_ = fs::canonical(home_.path()) / "elsewhere" / "brought in.txt";
    fs::create_directories(outside_.parent_path());
    std::ofstream(outside_) << "from another program\n";

    tarnwick_core::store::Store store = frame_test::development_store(home_.path() / "tarnwick" / "state.json");
    store.state.settings.file_explorer = true;
    frame_test::add_project(store.state, PROJECT, "notes", folder_);
    frame_test::add_session(store.state, SESSION, PROJECT, "Sort the notes", folder_);
    // On disk before `run()` is called, because the test hands the app no store: this `Store` is a
    // local one that ends with `SetUp`.
    ASSERT_TRUE(store.write_state(false));
  }
  // Members are destroyed from the last to the first, so the temporary home outlasts both the
  // display and the environment set from it.
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
  std::unique_ptr<tw_test::PrivateX> display_;
  fs::path folder_, outside_;
};

// One gesture of the script: it waits until `ready` holds, then acts.
struct Step {
  std::string what;
  // Asked once a frame until it is true. It may do work of its own: `walking` sends the pointer on
  // from here, and the last step counts frames in it.
  std::function<bool()> ready;
  // Runs once, in the same frame in which `ready` came true, so it may use without a new check
  // what `ready` has just found there, such as a row's rectangle.
  std::function<void()> act;
};

// Builds a list of steps and lets the `after_frame` hook work through it while `run()` is going.
// The real pointer and keyboard act with a delay, so an action never counts as done when it is
// sent: the next step waits until the app's state, the disk or ImGui's input shows it. The lambdas
// share the locals below by reference; these stay alive until `run()` has returned.
TEST_F(ExplorerHands, EveryGestureOfTheTreeAndTheEditorDoesItsWork) {
  const fs::path shots = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);
  auto link = xdnd::Link::open(display_->display());
  ASSERT_TRUE(link) << link.error();
  // Started in one step and read in later ones. It is started on `link` and declared after it, so
  // it goes first even when the test ends early.
  std::unique_ptr<xdnd::Drag> drag;

  // Set anew by the hook in each frame, before any step is asked. The lambdas hold a reference to
  // this pointer and so follow it.
  Workspace* ws = nullptr;
  std::string x_window;
  double now = 0;
  int frame = 0;
  // The names of the screenshots taken, counted at the end to show that no picture was left out.
  std::vector<std::string> taken;
  auto shot = [&](const char* name) {
    EXPECT_TRUE(save_screenshot(shots / name)) << name;
    taken.emplace_back(name);
  };
  // Keys go to the focused window, as the keyboard's do.
  auto key = [&](const char* chord) { EXPECT_TRUE(xdo({"key", "--delay", "60", chord})) << chord; };
  // Sends the text as single key presses to the focused window, 60 ms apart. Whether it arrived is
  // for the next step to find out.
  auto type = [&](const char* text) { EXPECT_TRUE(xdo({"type", "--delay", "60", text})) << text; };
  // Empty while the tree shows no such row. Steps that dereference the result first wait for the
  // row, because a rectangle can change whenever the tree does.
  auto row = [&](const fs::path& path) { return ws->explorer->row_rect(path); };
  // The middle only from top to bottom; across, it is 40 pixels from the left edge. A row from
  // (10, 100) to (290, 120) gives (50, 110).
  auto centre_of = [](const ImRect& r) { return ImVec2(r.Min.x + 40, (r.Min.y + r.Max.y) / 2); };
  // Compares with the position ImGui has taken in, not with the server's, so a click is sent only
  // after a frame has seen the move. Under 1.5 pixels of difference covers the fraction that
  // `move_to` cuts off: 110.5 is sent as 110 and still matches.
  auto pointer_at = [](ImVec2 p) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    return std::abs(m.x - p.x) < 1.5f && std::abs(m.y - p.y) < 1.5f;
  };
  // Looks at the disk, not at the tree. Steps that go on to use the row ask for it as well, since
  // the tree may list a change later than it happens.
  auto exists = [&](const fs::path& rel) { return fs::exists(folder_ / rel); };
  // The open menu once it is laid out (a popup's first frame has no size yet).
  auto popup = []() -> ImGuiWindow* {
    // The last entry of the stack is the innermost popup. It counts only if it was active in the
    // last frame and is taller than 30 pixels, so a walk is never laid over a menu without its
    // real height.
    if (GImGui->OpenPopupStack.empty()) return nullptr;
    ImGuiWindow* w = GImGui->OpenPopupStack.back().Window;
    return w && w->WasActive && !w->Hidden && w->Size.y > 30 ? w : nullptr;
  };
  // The same test for a window found by name, so that its position and size can be used for a
  // walk.
  auto modal = [](const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->WasActive && !w->Hidden && w->Size.y > 30;
  };
  // A point on the tree's empty part, below its last row.
  auto below_rows = [&](float down) {
    // Takes the lowest bottom edge among the rows. With the last row ending at y 200,
    // `below_rows(60)` is at y 260. It is worked out anew at each call, so the point follows when
    // a row comes or goes.
    float bottom = 0, left = 0;
    // A shown row may have no rectangle, and then it is passed over.
    for (const auto& r : ws->explorer->shown_rows())
      if (auto rect = row(r.path); rect && rect->Max.y > bottom) bottom = rect->Max.y, left = rect->Min.x;
    return ImVec2(int(left + 60), int(bottom + down));
  };

  // The walk of the pointer over an area until an item is hovered; the
  // step after it clicks where the walk ended.
  std::vector<ImVec2> walk;
  // Index of the point the pointer was last sent to. Equal to the list's length, it means the walk
  // ended without a hit.
  std::size_t walked = 0;
  // When the step waited on began, or the walk last moved on: a walk over a
  // wide area may take longer than a step's limit on a loaded machine, but
  // never that long without moving.
  auto step_start = std::chrono::steady_clock::now();
  // Set once the wanted item is hovered; the pointer then stays where it is.
  std::optional<ImVec2> found;
  // The current walk's own question, asked at each point reached.
  std::function<bool()> hovered;
  // Replaces the whole state of the walk before, above all `found`, which would otherwise let the
  // new walk succeed at once. The pointer sets off for the first point here, so `walking` only has
  // to wait for it.
  auto start_walk = [&](std::vector<ImVec2> points, std::function<bool()> is_it) {
    walk = std::move(points);
    walked = 0;
    found.reset();
    hovered = std::move(is_it);
    if (!walk.empty()) move_to(walk[0].x, walk[0].y);
  };
  // Each frame of a walk: the item under the point just reached, or the next point.
  auto walking = [&]() -> bool {
    if (found) return true;
    // All points were tried without a hit. The step then stays unready until its time limit ends
    // the script.
    if (walked >= walk.size()) return false;
    // The hovered item belongs to the new point only once ImGui has the pointer there. Asked
    // earlier, it would still be the item under the point before.
    if (!pointer_at(walk[walked])) return false;
    if (hovered()) {
      found = walk[walked];
      return true;
    }
    // At most one point is left behind per frame, so each gets a frame in which it can become
    // hovered.
    if (++walked < walk.size()) {
      move_to(walk[walked].x, walk[walked].y);
      // Starts the time limit again, so the 60 seconds apply to one point and not to the whole
      // walk.
      step_start = std::chrono::steady_clock::now();
    }
    return false;
  };
  // Clicks wherever the pointer now stands and doesn't read `found`. So it also serves after a
  // plain `move_to`, and with button 3 for the right clicks.
  auto click_found = [&](int button = 1) {
    EXPECT_TRUE(xdo({"click", std::to_string(button)}));
  };
  // Goes down one column, 24 pixels in from the menu's left edge. The area is 1 pixel wide, which
  // gives a single x, and 3 pixels lie between points: a menu 120 high gets 39 of them, 3 to 117
  // below its top. The steps that call it wait for `popup()` in the same frame.
  auto walk_menu = [&](const char* label) {
    ImGuiWindow* menu = popup();
    if (!menu) return;
    // Worked out while the menu is open and copied into the question, which then needs no pointer
    // to the window in later frames.
    const ImGuiID id = id_in(menu, label);
    start_walk(grid(ImVec2(menu->Pos.x + 24, menu->Pos.y + 3), ImVec2(menu->Pos.x + 25, menu->Pos.y + menu->Size.y), ImVec2(8, 3), false),
               [id] { return GImGui->HoveredId == id; });
  };
  // Covers the whole dialog, since a button's place along the row isn't known. A dialog of 400 by
  // 200 gives 40 columns and 40 rows; the walk starts at its last point, (394, 197) from the
  // corner.
  auto walk_modal = [&](const char* modal_name, const char* label) {
    ImGuiWindow* modal = ImGui::FindWindowByName(modal_name);
    if (!modal) return;
    // Holds only for a button submitted straight into the dialog's window; an id pushed around the
    // button would change the hash.
    const ImGuiID id = id_in(modal, label);
    start_walk(grid(ImVec2(modal->Pos.x + 4, modal->Pos.y + 2), ImVec2(modal->Pos.x + modal->Size.x, modal->Pos.y + modal->Size.y),
                    ImVec2(10, 5), true),
               [id] { return GImGui->HoveredId == id; });
  };
  // Only the type of `tag` counts, its value is ignored. False when no dialog is open, so callers
  // that go on to `std::get` are covered by asking this first.
  auto dialog_is = [&](auto tag) {
    const auto& d = ws->explorer->dialog();
    return d && std::holds_alternative<decltype(tag)>(*d);
  };
  // Where the pointer was sent in a drag, kept so that the next step waits for the very point that
  // was used.
  ImVec2 drag_to;

  // Counts the frames of the last step in which no save is running. That nothing changes has no
  // event to wait for, so the step lets 91 such frames pass before it reads the file.
  int settled = 0;
  // Each `ready` looks for the effect of the action before it, so the entries depend on their
  // order. One that is added or taken out must leave the pointer, the focus and the open dialog as
  // the next entry expects them.
  std::vector<Step> steps = {
      {"the window at the screen's corner, the session shown",
       [&] { return true; },
       [&] {
         GLFWwindow* own = glfwGetCurrentContext();
         // With the window at the screen's corner, ImGui's coordinates are also screen
         // coordinates, and the positions of rows and buttons can go to `move_to` as they are.
         glfwSetWindowPos(own, 0, 0);
         x_window = std::to_string(glfwGetX11Window(own));
         // Typed keys go to the window with the focus, so it is given before any step types;
         // `--sync` waits until it has taken effect.
         EXPECT_TRUE(xdo({"windowfocus", "--sync", x_window}));
         // The two presses of a double click reach the frames one by one; on
         // a slow machine they may lie further apart than a hand's would.
         ImGui::GetIO().MouseDoubleClickTime = 2.0f;
         ws->select_session(SESSION);
       }},
      {"the sidebar's Files tab under the pointer",
       [&] { return true; },
       [&] { start_walk(grid(ImVec2(10, 20), ImVec2(300, 240), ImVec2(20, 6), false), [] { return hovering_tab("left-tabs", int(tarnwick_core::ui_state::LeftTab::Files)); }); }},
      {"the walk reaches the Files tab", [&] { return walking(); }, [&] { click_found(); }},
      {"the sidebar shows the tree",
       [&] { return ws->left_tab == tarnwick_core::ui_state::LeftTab::Files && row("notes.txt") && row("src"); },
       [&] { move_to(centre_of(*row("src")).x, centre_of(*row("src")).y); }},
      {"a click opens the folder", [&] { return pointer_at(centre_of(*row("src"))); }, [&] { click_found(); }},
      {"the folder's file is listed",
       [&] { return row("src/app.py").has_value(); },
       [&] {
         shot("hands-sidebar-files.png");
         move_to(centre_of(*row("notes.txt")).x, centre_of(*row("notes.txt")).y);
       }},
      // A double click, each press and release seen by a frame of its own.
      {"a double click's first press", [&] { return pointer_at(centre_of(*row("notes.txt"))); },
       [&] { EXPECT_TRUE(xdo({"mousedown", "1"})); }},
      {"its first release", [&] { return ImGui::GetIO().MouseDown[0]; }, [&] { EXPECT_TRUE(xdo({"mouseup", "1"})); }},
      {"its second press", [&] { return !ImGui::GetIO().MouseDown[0]; }, [&] { EXPECT_TRUE(xdo({"mousedown", "1"})); }},
      {"its second release", [&] { return ImGui::GetIO().MouseDown[0]; }, [&] { EXPECT_TRUE(xdo({"mouseup", "1"})); }},
      {"the editor shows the file",
       [&] {
         // `Ready` alone isn't enough: the next action dereferences the text's rectangle, so that
         // must be there too.
         return ws->editor && ws->editor->path() == folder_ / "notes.txt" &&
                std::holds_alternative<editor_view::Ready>(ws->editor->state()) && ws->editor->text_rect();
       },
       [&] {
         const auto& r = *ws->editor->text_rect();
         // Below the text (the caret goes to its end), above the consent card
         // that lies over the window's bottom on a first start.
         move_to(r.min_x + 200, r.min_y + 120);
       }},
      {"a click puts the caret in the text",
       [&] {
         // The same sum as in the action before, cut to whole pixels as `move_to` does. The two
         // must be changed together.
         const auto& r = *ws->editor->text_rect();
         return pointer_at(ImVec2(int(r.min_x + 200), int(r.min_y + 120)));
       },
       [&] { click_found(); }},
      {"typing reaches the text", [&] { return ImGui::GetIO().WantTextInput; }, [&] { type("typed here"); }},
      {"the text holds what was typed",
       [&] { return ws->editor->buffer() && ws->editor->buffer()->find("typed here") != std::string::npos; },
       [&] { key("ctrl+shift+s"); }},
      {"Ctrl+Shift+S saves the file",
       [&] { return !ws->editor->dirty() && read(folder_ / "notes.txt").find("typed here") != std::string::npos; },
       [&] {
         shot("hands-editor-saved.png");
         // The caret stood behind the line break of "first line", so the words form a second line,
         // and saving must add no line break after them.
         EXPECT_EQ(read(folder_ / "notes.txt"), "first line\ntyped here");
         move_to(centre_of(*row("notes.txt")).x, centre_of(*row("notes.txt")).y);
       }},

      {"a right click on the row", [&] { return pointer_at(centre_of(*row("notes.txt"))); }, [&] { click_found(3); }},
      {"the row menu opens", [&] { return popup() != nullptr; }, [&] { walk_menu("Duplicate"); }},
      {"the walk reaches Duplicate", [&] { return walking(); }, [&] {
         // Taken before the click, while the menu is still open.
         shot("hands-row-menu.png");
         click_found();
       }},
      {"Duplicate makes a copy beside the file",
       [&] { return exists("notes copy.txt") && row("notes copy.txt") && !ws->explorer->busy(); },
       [&] {
         // The file was saved with the typed line before, so this also shows that the copy holds
         // the new text and not the first one.
         EXPECT_EQ(read(folder_ / "notes copy.txt"), read(folder_ / "notes.txt"));
         move_to(centre_of(*row("notes copy.txt")).x, centre_of(*row("notes copy.txt")).y);
       }},
      {"a right click on the copy", [&] { return pointer_at(centre_of(*row("notes copy.txt"))); }, [&] { click_found(3); }},
      {"its menu opens", [&] { return popup() != nullptr; }, [&] { walk_menu("Rename…"); }},
      {"the walk reaches Rename…", [&] { return walking(); }, [&] { click_found(); }},
      {"the name dialog holds the current name",
       [&] { return dialog_is(explorer::NameDialog{}) && ImGui::GetIO().WantTextInput; },
       [&] {
         EXPECT_EQ(std::get<explorer::NameDialog>(*ws->explorer->dialog()).name, "notes copy.txt");
         // The field starts with the current name. Selecting it all and deleting it, then waiting
         // until it is empty, keeps the new name from mixing with the old one.
         key("ctrl+a");
         key("BackSpace");
       }},
      {"the name is cleared",
       [&] { return dialog_is(explorer::NameDialog{}) && std::get<explorer::NameDialog>(*ws->explorer->dialog()).name.empty(); },
       [&] { type("renamed.txt"); }},
      {"the new name is typed",
       [&] { return dialog_is(explorer::NameDialog{}) && std::get<explorer::NameDialog>(*ws->explorer->dialog()).name == "renamed.txt"; },
       [&] {
         shot("hands-rename-dialog.png");
         key("Return");
       }},
      {"Enter renames the copy",
       [&] { return exists("renamed.txt") && !exists("notes copy.txt") && row("renamed.txt") && !ws->explorer->busy(); },
       [&] { move_to(centre_of(*row("renamed.txt")).x, centre_of(*row("renamed.txt")).y); }},
      {"a right click on the renamed file", [&] { return pointer_at(centre_of(*row("renamed.txt"))); }, [&] { click_found(3); }},
      {"its menu opens again", [&] { return popup() != nullptr; }, [&] { walk_menu("Move to Trash…"); }},
      {"the walk reaches Move to Trash…", [&] { return walking(); }, [&] { click_found(); }},
      {"the Trash question", [&] { return dialog_is(explorer::ConfirmTrash{}) && modal("explorer-dialog"); },
       [&] { walk_modal("explorer-dialog", "Move to Trash"); }},
      {"the walk reaches its button", [&] { return walking(); }, [&] {
         shot("hands-trash-dialog.png");
         click_found();
       }},
      {"the file goes to the Trash",
       [&] { return !exists("renamed.txt") && !ws->explorer->busy() && !row("renamed.txt"); },
       [&] {
         // The Trash keeps a file in two parts, the file itself and a record of where it came
         // from. Both must exist, or the undo further down would have nothing to work from.
         EXPECT_TRUE(fs::exists(home_.path() / "data" / "Trash" / "files" / "renamed.txt"));
         EXPECT_TRUE(fs::exists(home_.path() / "data" / "Trash" / "info" / "renamed.txt.trashinfo"));
         // A press on the tree's empty part, so the undo chord is the tree's.
         move_to(below_rows(60).x, below_rows(60).y);
       }},
      {"a press in the tree", [&] { return pointer_at(below_rows(60)); }, [&] { click_found(); }},
      {"the tree took the press", [&] { return ws->explorer->keys_wanted() && !ImGui::GetIO().WantTextInput; }, [&] { key("ctrl+shift+z"); }},
      {"the undo chord brings the file back from the Trash",
       [&] { return exists("renamed.txt") && !ws->explorer->busy() && row("renamed.txt"); },
       [&] {
         // Bringing the file back must also remove its record, or the Trash would list a file it
         // no longer holds.
         EXPECT_FALSE(fs::exists(home_.path() / "data" / "Trash" / "info" / "renamed.txt.trashinfo"));
         move_to(below_rows(90).x, below_rows(90).y);
       }},
      {"a right click on the empty part", [&] { return pointer_at(below_rows(90)); }, [&] { click_found(3); }},
      {"the background menu opens", [&] { return popup() != nullptr; }, [&] { walk_menu("New folder…"); }},
      {"the walk reaches New folder…", [&] { return walking(); }, [&] {
         shot("hands-background-menu.png");
         click_found();
       }},
      {"the name dialog for a new folder", [&] { return dialog_is(explorer::NameDialog{}) && ImGui::GetIO().WantTextInput; },
       [&] { type("made"); }},
      {"its name is typed",
       [&] { return dialog_is(explorer::NameDialog{}) && std::get<explorer::NameDialog>(*ws->explorer->dialog()).name == "made"; },
       [&] { key("Return"); }},
      {"the folder is made at the top", [&] { return fs::is_directory(folder_ / "made") && row("made") && !ws->explorer->busy(); },
       [&] { move_to(centre_of(*row("renamed.txt")).x, centre_of(*row("renamed.txt")).y); }},
      {"the pointer on the file to drag", [&] { return pointer_at(centre_of(*row("renamed.txt"))); },
       [&] { EXPECT_TRUE(xdo({"mousedown", "1"})); }},
      {"the button is down", [&] { return ImGui::GetIO().MouseDown[0]; },
       [&] { move_to(centre_of(*row("renamed.txt")).x + 20, centre_of(*row("renamed.txt")).y + 4); }},
      {"a short move starts the drag", [&] { return pointer_at(ImVec2(int(centre_of(*row("renamed.txt")).x + 20), int(centre_of(*row("renamed.txt")).y + 4))); },
       [&] {
         // Kept in `drag_to`, so the next step waits for this point even if the rows shift during
         // the drag.
         drag_to = centre_of(*row("docs"));
         move_to(drag_to.x, drag_to.y);
       }},
      {"the pointer over the folder", [&] { return pointer_at(drag_to); }, [&] {
         // The picture needs the drag still under way; the release after it is what drops the row.
         shot("hands-drag-onto-folder.png");
         EXPECT_TRUE(xdo({"mouseup", "1"}));
       }},
      {"the drop moves the file into the folder",
       [&] { return exists("docs/renamed.txt") && !exists("renamed.txt") && !ws->explorer->busy(); },
       [&] { EXPECT_TRUE(move_to(1400, 900)); }},
      {"the pointer outside the window", [&] { return true; }, [&] { EXPECT_TRUE(xdo({"mousedown", "1"})); }},
      {"another program starts a drag of its file",
       [&] { return true; },
       [&] {
         // The button was pressed in the step before with the pointer at (1400, 900), outside the
         // window of 1200 by 800, so the app sees a drag from elsewhere and not a press on its own
         // tree.
         auto started = xdnd::Drag::start(**link, xdnd::Request{.paths = {outside_}, .show_icons = false});
         ASSERT_TRUE(started) << started.error();
         drag = std::move(*started);
         drag_to = centre_of(*row("docs"));
         move_to(drag_to.x, drag_to.y);
       }},
      {"the window accepts the drag over the folder", [&] { return drag->progress().accepted && ws->explorer->drop_hover; },
       [&] {
         // Both before the release: `ready` has just seen the drag accepted and the hover place
         // set, and letting go ends that.
         shot("hands-drop-hover.png");
         EXPECT_TRUE(xdo({"mouseup", "1"}));
       }},
      {"the drop asks to copy the file into the folder", [&] { return dialog_is(explorer::ConfirmImport{}) && modal("explorer-dialog"); },
       [&] {
         // The target is named relative to the project's folder, hence "docs" and not a full path.
         EXPECT_EQ(std::get<explorer::ConfirmImport>(*ws->explorer->dialog()).dest, "docs");
         walk_modal("explorer-dialog", "Copy");
       }},
      {"the walk reaches Copy", [&] { return walking(); }, [&] {
         shot("hands-import-dialog.png");
         click_found();
       }},
      {"the file is copied into the folder",
       [&] { return exists("docs/brought in.txt") && !ws->explorer->busy() && drag->finished(); },
       [&] {
         EXPECT_EQ(read(folder_ / "docs" / "brought in.txt"), "from another program\n");
         // The import copies, so the other program's file must still be in its place.
         EXPECT_TRUE(fs::exists(outside_));
         // Takes the tree out of the sidebar again, so that the rows awaited after the next switch
         // are those of the right panel.
         start_walk(grid(ImVec2(10, 20), ImVec2(300, 240), ImVec2(20, 6), false), [] { return hovering_tab("left-tabs", int(tarnwick_core::ui_state::LeftTab::Sessions)); });
       }},
      {"the walk reaches the Sessions tab", [&] { return walking(); }, [&] { click_found(); }},
      {"the sidebar lists the sessions again", [&] { return ws->left_tab == tarnwick_core::ui_state::LeftTab::Sessions; },
       [&] { ws->metrics_shown = true; }},
      {"the right panel", [&] { return ws->metrics_shown; },
       [&] {
         int w = 0, h = 0;
         glfwGetWindowSize(glfwGetCurrentContext(), &w, &h);
         // Covers the window's right part. At a width of 1200 x runs from 740 to 1188 in steps of
         // 16, 29 columns by 43 rows, ending at the first point on the wanted tab.
         start_walk(grid(ImVec2(float(w) - 460, 4), ImVec2(float(w) - 4, 260), ImVec2(16, 6), false),
                    [] { return hovering_tab("right-tabs", int(tarnwick_core::ui_state::RightTab::Files)); });
       }},
      {"the walk reaches the right panel's Files tab", [&] { return walking(); }, [&] { click_found(); }},
      {"the right panel shows the tree",
       [&] { return ws->right_tab == tarnwick_core::ui_state::RightTab::Files && row("docs") && row("notes.txt"); },
       [&] {
         shot("hands-right-panel-files.png");
         const auto& r = *ws->editor->text_rect();
         move_to(r.min_x + 260, r.min_y + 140);  // above the consent card
       }},
      {"the pointer over the editor's text",
       [&] {
         const auto& r = *ws->editor->text_rect();
         return pointer_at(ImVec2(int(r.min_x + 260), int(r.min_y + 140)));
       },
       [&] { click_found(); }},
      {"the text has the keyboard again", [&] { return ImGui::GetIO().WantTextInput; }, [&] { type(" and more"); }},
      {"the text is changed and not saved",
       [&] { return ws->editor->dirty() && ws->editor->buffer()->find("and more") != std::string::npos; },
       [&] {
         // Aims at the middle of the close button. The next step works the same middle out from a
         // fresh rectangle and cuts it to whole pixels.
         const auto& c = *ws->editor->close_rect();
         move_to((c.min_x + c.max_x) / 2, (c.min_y + c.max_y) / 2);
       }},
      {"the pointer on the close button",
       [&] {
         const auto& c = *ws->editor->close_rect();
         return pointer_at(ImVec2(int((c.min_x + c.max_x) / 2), int((c.min_y + c.max_y) / 2)));
       },
       [&] { click_found(); }},
      {"closing asks first", [&] { return ws->editor_ask.has_value() && modal("editor-question"); },
       [&] { walk_modal("editor-question", "Save"); }},
      {"the walk reaches Save", [&] { return walking(); }, [&] {
         shot("hands-question.png");
         click_found();
       }},
      {"the answer saves the text and closes the editor",
       [&] { return !ws->editor && !ws->editor_ask; },
       [&] {
         // The second typing went on at the end of the text, right behind "typed here", and the
         // answer Save wrote it out before the editor closed.
         EXPECT_EQ(read(folder_ / "notes.txt"), "first line\ntyped here and more");
         move_to(centre_of(*row("emoji.txt")).x, centre_of(*row("emoji.txt")).y);
       }},
      // A file the text area cannot keep whole: typing and saving change nothing.
      {"the emoji file's first press", [&] { return pointer_at(centre_of(*row("emoji.txt"))); },
       [&] { EXPECT_TRUE(xdo({"mousedown", "1"})); }},
      {"its first release", [&] { return ImGui::GetIO().MouseDown[0]; }, [&] { EXPECT_TRUE(xdo({"mouseup", "1"})); }},
      {"its second press", [&] { return !ImGui::GetIO().MouseDown[0]; }, [&] { EXPECT_TRUE(xdo({"mousedown", "1"})); }},
      {"its second release", [&] { return ImGui::GetIO().MouseDown[0]; }, [&] { EXPECT_TRUE(xdo({"mouseup", "1"})); }},
      {"the editor shows the emoji file",
       [&] {
         return ws->editor && ws->editor->path() == folder_ / "emoji.txt" &&
                std::holds_alternative<editor_view::Ready>(ws->editor->state()) && ws->editor->text_rect();
       },
       [&] {
         // A text area whose characters have fewer than 4 bytes can't hold this file's, so the
         // editor must open it for reading only. With 4 bytes it must be editable. The checks at
         // the end part along the same line.
         EXPECT_EQ(ws->editor->read_only(), editor_view::TEXT_AREA_CHAR_SIZE < 4);
         const auto& r = *ws->editor->text_rect();
         move_to(r.min_x + 200, r.min_y + 8);
       }},
      {"a click in its text",
       [&] {
         const auto& r = *ws->editor->text_rect();
         return pointer_at(ImVec2(int(r.min_x + 200), int(r.min_y + 8)));
       },
       [&] { click_found(); }},
      {"the text area holds the keyboard", [&] { return GImGui->ActiveId != 0 && !ImGui::GetIO().MouseDown[0]; },
       [&] {
         // Tries both ways of changing the file, a key and the save chord. Neither may have an
         // effect in a read-only editor.
         type("x");
         key("ctrl+shift+s");
       }},
      {"what the file holds is what it held",
       [&] { return ws->editor->save_status() != editor_view::SaveStatus::Saving && ++settled > 90; },
       [&] {
         shot("hands-editor-beyond-the-basic-plane.png");
         // In a read-only editor the file must be the same byte for byte, and the text must not
         // count as changed.
         if (editor_view::TEXT_AREA_CHAR_SIZE < 4) {
           EXPECT_EQ(read(folder_ / "emoji.txt"), EMOJI);
           EXPECT_FALSE(ws->editor->dirty());
         } else {
           // Here the typed letter may be saved too, at whatever place the click put the caret. So
           // only the two characters themselves are looked for, not the whole text.
           EXPECT_NE(read(folder_ / "emoji.txt").find("\xf0\x9f\x98\x80"), std::string::npos);
           EXPECT_NE(read(folder_ / "emoji.txt").find("\xf0\x90\x8d\x88"), std::string::npos);
         }
         // Ends the app's loop from inside its last step, so that `run()` returns below.
         platform::window::raw_input::request_close();
       }},
  };

  // Index of the step waited on; at the list's length the hook does nothing more.
  std::size_t at = 0;
  // Set again here, so that the first step's limit doesn't include the time spent on building the
  // list.
  step_start = std::chrono::steady_clock::now();
  Hooks hooks;
  // The splash is over in the first frames; until then a press only skips it.
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    // The app's clock depends on the frame number and not on real time. Frames 1 to 3 give 1, 2
    // and 3 seconds, frame 4 gives 3.68, and each one after that adds 0.02, so it never runs
    // backwards. The time limits of the steps use the real clock instead.
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.02 * frame;
    ws = f.workspace;
    if (!ws || frame < 5 || at >= steps.size()) return true;
    // At most one step per frame, and its action follows at once. The next `ready` is asked a
    // frame later at the earliest.
    if (steps[at].ready()) {
      steps[at].act();
      ++at;
      step_start = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - step_start > std::chrono::seconds(60)) {
      // Names the step that hung. The button is then let go, since the script may have stopped in
      // the middle of a drag, and the app is asked to close.
      ADD_FAILURE() << "never came: " << steps[at].what;
      shot("hands-failed.png");
      (void)xdo({"mouseup", "1"});
      platform::window::raw_input::request_close();
      // Skips the remaining steps while the app closes. `at` then has the same value as after a
      // full run, so it is the failure added above that marks the test.
      at = steps.size();
    }
    return true;  // a step that never comes is caught above, after 60 s
  };
  Launch launch;
  // Smaller than the screen of 1600 by 1000, which leaves room outside the window for the other
  // program's press at (1400, 900).
  launch.size = {{1200, 800}};
  // Returns only when the app has closed; the whole script runs inside this call.
  EXPECT_EQ(run(launch, hooks), 0);
  // Ends the other program's drag while its `link` is still open.
  drag.reset();
  EXPECT_EQ(at, steps.size());
  // One for each `shot` in the steps. A step that gains or loses a screenshot changes this number.
  EXPECT_EQ(taken.size(), 12u);
}

}  // namespace
}  // namespace tarnwick::app
