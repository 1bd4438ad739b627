#pragma once
// A hand on the real window's Settings dialog: the X server's own pointer,
// keys and wheel through XTest on a private display, each control found
// where the window drew it in that frame (the pointer walks until ImGui says
// the widget is under it), and a road of steps the window's frames follow.
// Include it last: the X headers define names such as None.

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "window_shots.hpp"
#include "workspace_fixture.hpp"
#include "private_x.hpp"
#undef Status  // Xlib's, over the sessions' own

namespace tarnwick::app::settings_hand {

namespace fs = std::filesystem;
using settings_dialog::SettingsDialog;
using settings_dialog::SettingsPage;
using window_shots::Step;

// One push onto ImGui's id stack: a number (PushID(int)) or a text.
using Push = std::variant<int, std::string>;

// The id ImGui gives `label` drawn in `window` under the pushes `path`.
inline ImGuiID item_id(const ImGuiWindow* window, const std::vector<Push>& path, const std::string& label) {
  ImGuiID seed = window->ID;
  for (const Push& p : path) {
    if (const int* n = std::get_if<int>(&p)) seed = ImHashData(n, sizeof *n, seed);
    else seed = ImHashStr(std::get<std::string>(p).c_str(), 0, seed);
  }
  return ImHashStr(label.c_str(), 0, seed);
}

// Whether the pointer is on `label` under `path` in any window drawn last frame.
inline bool hovering(const std::vector<Push>& path, const std::string& label) {
  if (GImGui->HoveredId == 0) return false;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && item_id(w, path, label) == GImGui->HoveredId) return true;
  return false;
}

// The open combo box's list (a pop-up named by its depth).
inline ImGuiWindow* combo_list() {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::string_view(w->Name).starts_with("##Combo_")) return w;
  return nullptr;
}

inline SettingsDialog* settings(Workspace& ws) {
  if (!ws.dialog) return nullptr;
  return std::get_if<SettingsDialog>(&*ws.dialog);
}

using Target = std::function<bool()>;
using WindowOf = std::function<ImGuiWindow*()>;

// The hand on the window: the pointer's walks, clicks, keys and the wheel,
// the road of steps, and the frame loop that follows it.
class Hand {
 public:
  Hand(tw_test::PrivateX& display, fs::path shots) : display_(display), shots_(std::move(shots)) {}
  Hand(const Hand&) = delete;
  Hand& operator=(const Hand&) = delete;

  static ImGuiWindow* pane() { return frame_test::drawn_child("settings-pane"); }
  // The Settings dialog's own window, around its menu, pane and footer.
  static ImGuiWindow* dialog_window() {
    ImGuiWindow* p = pane();
    return p ? p->RootWindow : nullptr;
  }
  static ImGuiWindow* sidebar_list() { return frame_test::drawn_child("projects"); }
  static Target item(std::vector<Push> path, std::string label) {
    return [path = std::move(path), label = std::move(label)] { return hovering(path, label); };
  }

  void move(ImVec2 at) { display_.move(px_ + int(at.x), py_ + int(at.y)); }
  void key(KeySym k, bool down) {
    XTestFakeKeyEvent(display_.x(), XKeysymToKeycode(display_.x(), k), down ? True : False, CurrentTime);
    XSync(display_.x(), False);
  }
  void wheel(bool down) {
    for (bool press : {true, false}) XTestFakeButtonEvent(display_.x(), down ? 5 : 4, press ? True : False, CurrentTime);
    XSync(display_.x(), False);
  }

  // A walk of the pointer over a window until a widget is under it: down
  // each column `dx` points in from the window's left edge in turn, then
  // the wheel turns the window one notch on (downwards first, back up from
  // the end) and the columns are walked again.
  void start_walk(WindowOf window, Target target, std::vector<float> columns = {14}) {
    walk_ = Walk{std::move(window), std::move(target), std::move(columns)};
    lay_column();
  }
  // Along the row of the widget the last walk found, to the right.
  void start_row_walk(Target target) {
    const ImVec2 from = walk_.found.value_or(ImVec2(0, 0));
    WindowOf window = walk_.window;
    ImGuiWindow* w = window ? window() : nullptr;
    walk_ = Walk{window, std::move(target), {}};
    walk_.turns = MAX_TURNS;  // a row does not scroll
    if (!w) return;
    for (float x = from.x; x < w->InnerClipRect.Max.x - 2; x += 6) walk_.points.emplace_back(x, from.y);
    if (!walk_.points.empty()) move(walk_.points[0]);
  }
  // Each frame of a walk: whether the widget is under the pointer now.
  bool walking() {
    if (walk_.found) return true;
    if (walk_.points.empty()) {
      lay_column();
      return false;
    }
    if (!at_pointer(walk_.points[walk_.next])) return false;
    if (walk_.target()) {
      walk_.found = walk_.points[walk_.next];
      return true;
    }
    if (++walk_.next < walk_.points.size()) {
      move(walk_.points[walk_.next]);
      return false;
    }
    if (++walk_.column < walk_.columns.size()) {
      walk_.points.clear();
      return false;
    }
    ImGuiWindow* w = walk_.window ? walk_.window() : nullptr;
    if (!w || ++walk_.turns > MAX_TURNS) return false;
    if (walk_.down && w->Scroll.y >= w->ScrollMax.y) walk_.down = false;
    else if (!walk_.down && w->Scroll.y <= 0) walk_.down = true;
    move(w->InnerClipRect.GetCenter());
    wheel(walk_.down);
    walk_.column = 0;
    walk_.points.clear();
    return false;
  }

  // Steps.
  Step wait(std::string name, std::function<bool(Workspace&)> done) { return {std::move(name), [](Workspace&) {}, std::move(done)}; }
  Step frames(std::string name, int n) {
    return {std::move(name), [](Workspace&) {}, [this, n](Workspace&) { return ++waited_ >= n; }};
  }
  Step shot(const std::string& file) {
    return {"the picture " + file, [this, file](Workspace&) { EXPECT_TRUE(save_screenshot(shots_ / file)) << file; },
            [this](Workspace&) { return ++waited_ >= 1; }};
  }
  Step find(std::string what, WindowOf window, Target target, std::vector<float> columns = {14}) {
    return {"the pointer finds " + what,
            [this, window = std::move(window), target = std::move(target), columns = std::move(columns)](Workspace&) {
              start_walk(window, target, columns);
            },
            [this](Workspace&) { return walking(); }};
  }
  Step find_on_row(std::string what, Target target) {
    return {"the pointer finds " + what + " on its row", [this, target = std::move(target)](Workspace&) { start_row_walk(target); },
            [this](Workspace&) { return walking(); }};
  }
  // A click where the pointer is: press, then release in later frames, done
  // when its effect shows.
  std::vector<Step> click(const std::string& what, std::function<bool(Workspace&)> effect) {
    return {{what + " pressed", [this](Workspace&) { display_.button(true); }, [this](Workspace&) { return ++waited_ >= 2; }},
            {what + " does its work", [this](Workspace&) { display_.button(false); }, std::move(effect)}};
  }
  std::vector<Step> find_and_click(const std::string& what, WindowOf window, Target target, std::function<bool(Workspace&)> effect,
                                   std::vector<float> columns = {14}) {
    std::vector<Step> steps = {find(what, std::move(window), std::move(target), std::move(columns))};
    for (Step& s : click(what, std::move(effect))) steps.push_back(std::move(s));
    return steps;
  }
  std::vector<Step> find_on_row_and_click(const std::string& what, Target target, std::function<bool(Workspace&)> effect) {
    std::vector<Step> steps = {find_on_row(what, std::move(target))};
    for (Step& s : click(what, std::move(effect))) steps.push_back(std::move(s));
    return steps;
  }
  // The page scrolled down to its end with the wheel (the pointer over it
  // first), so what is drawn last shows.
  Step to_the_end(const std::string& what) {
    return {"the pane scrolled down to " + what, [](Workspace&) {},
            [this](Workspace&) {
              ImGuiWindow* p = pane();
              if (!p) return false;
              if (p->Scroll.y >= p->ScrollMax.y) return ++waited_ > 4;
              const ImVec2 middle(std::floor(p->InnerClipRect.GetCenter().x), std::floor(p->InnerClipRect.GetCenter().y));
              if (!at_pointer(middle)) move(middle);
              else wheel(true);
              return false;
            }};
  }
  // The footer's Cancel, right of Save: the dialog closes.
  std::vector<Step> close_dialog() {
    std::vector<Step> steps = {find("the footer's Save", dialog_window, item({}, "###settings-save"), {24})};
    for (Step& s : find_on_row_and_click("the footer's Cancel", item({}, "###settings-cancel"), [](Workspace& ws) { return !ws.dialog; }))
      steps.push_back(std::move(s));
    return steps;
  }
  // Ctrl+Shift+, opens the Settings; its menu leads to `page`, where `on_page` holds.
  std::vector<Step> open_page(SettingsPage page, const std::string& why, std::function<bool(Workspace&)> on_page) {
    std::vector<Step> steps = {
        {"Ctrl+Shift+, opens the Settings " + why,
         [this](Workspace&) {
           move(ImVec2(600, 400));
           for (KeySym k : {XK_Control_L, XK_Shift_L, XK_comma}) key(k, true);
           for (KeySym k : {XK_comma, XK_Shift_L, XK_Control_L}) key(k, false);
         },
         [](Workspace& ws) { return settings(ws) != nullptr; }},
        frames("the menu drawn", 4),
        {"the pointer finds the menu's page",
         [this, on_page, page](Workspace& ws) {
           if (!on_page(ws)) start_walk(dialog_window, item({}, fmt::format("###page-{}", int(page))), {24});
         },
         [this, on_page](Workspace& ws) { return on_page(ws) || walking(); }}};
    for (Step& s : click("the menu's page", on_page)) steps.push_back(std::move(s));
    steps.push_back(wait("the page settles " + why, [this, on_page](Workspace& ws) { return on_page(ws) && ++waited_ > 20; }));
    return steps;
  }
  // The window at the screen's corner, the sidebar drawn, then its picture.
  std::vector<Step> place(const std::string& first_shot) {
    return {{"the window at the screen's corner, the sidebar drawn",
             [this](Workspace&) {
               own_ = glfwGetCurrentContext();
               glfwSetWindowPos(own_, 0, 0);
             },
             [this](Workspace&) {
               glfwGetWindowPos(own_, &px_, &py_);
               return ++waited_ > 5 && sidebar_list() != nullptr;
             }},
            shot(first_shot)};
  }

  void add(Step step) { road_.push_back(std::move(step)); }
  void add(std::vector<Step> steps) {
    road_.insert(road_.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  }
  int& waited() { return waited_; }

  // Runs the window through the road; a step not done within 90 s ends it.
  void run_road() {
    Launch launch;
    launch.size = {{1300, 900}};
    const std::size_t next = window_shots::run_road(road_, launch, waited_, [this] { display_.button(false); });
    EXPECT_EQ(next, road_.size()) << "the road ended early at: " << (next < road_.size() ? road_[next].name : "");
  }

 protected:
  static constexpr int MAX_TURNS = 200;
  struct Walk {
    WindowOf window;
    Target target;
    std::vector<float> columns;
    std::vector<ImVec2> points;
    std::size_t column = 0, next = 0;
    bool down = true;
    int turns = 0;
    std::optional<ImVec2> found;
  };
  static bool at_pointer(ImVec2 at) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return std::abs(p.x - at.x) < 0.5f && std::abs(p.y - at.y) < 0.5f;
  }
  void lay_column() {
    walk_.points.clear();
    walk_.next = 0;
    ImGuiWindow* w = walk_.window ? walk_.window() : nullptr;
    if (!w || walk_.column >= walk_.columns.size()) return;
    const ImRect r = w->InnerClipRect;
    for (float y = r.Min.y + 3; y < r.Max.y - 2; y += 5) walk_.points.emplace_back(r.Min.x + walk_.columns[walk_.column], y);
    if (!walk_.points.empty()) move(walk_.points[0]);
  }

  tw_test::PrivateX& display_;
  fs::path shots_;
  GLFWwindow* own_ = nullptr;
  int px_ = 0, py_ = 0;
  Walk walk_;
  int waited_ = 0;
  std::vector<Step> road_;
};

}  // namespace tarnwick::app::settings_hand
