// Menus, pop-ups and dialogs in the real window (under xvfb-run, on an X
// server of its own) at the window's smallest size and at 1280 × 720, with
// 23 sessions of long names: each one opened with the pointer or the keys
// as a user opens it lies inside the window, none of its texts lies over
// another (read from the frame's draw lists), a menu taller than the window
// scrolls to its last entry with the wheel, and Escape closes the menu on
// top without reaching the selected session's pane. Screenshots go to
// <build>/screenshots/ to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/palette.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "drawn_text.hpp"
#include "scoped_env.hpp"
#include "surfaces.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "window_shots.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as Status.
#include "private_x.hpp"
#undef Status

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tw_test::DrawnRun;
using window_shots::Step;
using frame_test::add_project;
using frame_test::add_session;
using frame_test::development_store;
using tw_test::check_surfaces;
using tw_test::runs_of;
using tw_test::surfaces;

bool tmux(std::vector<std::string> args, std::string* out = nullptr) {
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.env_unset = {"TMUX"};
  c.timeout = std::chrono::seconds(10);
  auto r = platform::process::run(c);
  if (out && r) *out = r->out;
  return r && r->ok();
}

std::string session_id(int n) { return fmt::format("{:08x}-1111-4111-8111-{:012x}", 0xa0000000 + n, n); }
std::string session_name(int n) { return fmt::format("Überarbeitung des Zahlungsdienstes Nummer {}", n); }

bool tool(std::vector<std::string> argv) { return tw_test::window_driver::tool(std::move(argv)).has_value(); }

// The lowest session name the sidebar shows whole.
std::optional<DrawnRun> lowest_row() {
  std::optional<DrawnRun> low;
  for (const DrawnRun& r : platform::window::drawn_text::runs(ImGui::GetDrawData(), true))
    if (r.text.starts_with("Überarbeitung") && (!low || r.box.Min.y > low->box.Min.y)) low = r;
  return low;
}

// A text drawn inside the topmost pop-up.
std::optional<DrawnRun> in_top(std::string_view text) {
  const auto shown = surfaces();
  if (shown.empty()) return std::nullopt;
  const ImGuiWindow* top = GImGui->OpenPopupStack.Size ? GImGui->OpenPopupStack.back().Window : nullptr;
  for (const ImGuiWindow* w : shown)
    if (w == top) return tw_test::drawn(text, runs_of(w));
  return std::nullopt;
}

bool open_count(int n) { return GImGui->OpenPopupStack.Size == n; }

struct Road {
  std::string window;  // the X window id
  int width = 0, height = 0;
  std::optional<ImVec2> row;  // the lowest row's name, where it was clicked
};

void click(const Road& road, ImVec2 at, int button) {
  EXPECT_TRUE(tool({"xdotool", "mousemove", "--window", road.window, std::to_string(int(at.x)), std::to_string(int(at.y)),
                    "click", std::to_string(button)}));
}
// Keys go to the focused window as the keyboard sends them (a key sent to
// a window by name arrives without its modifiers' state).
void key(const Road& road, const std::string& chord) {
  EXPECT_TRUE(tool({"xdotool", "windowfocus", "--sync", road.window}));
  EXPECT_TRUE(tool({"xdotool", "key", "--delay", "60", chord})) << chord;
}

// What the agent's pane has shown since it started (cat -v echoes ^[ for Escape).
std::string pane_text(const std::string& tmux_name) {
  std::string out;
  (void)tmux({"capture-pane", "-p", "-t", tmux_name}, &out);
  return out;
}

// The palette's window and its rows' box, when open.
std::pair<const ImGuiWindow*, const ImGuiWindow*> palette_windows() {
  for (const ImGuiWindow* w : surfaces())
    if (std::string_view(w->Name).find("command-palette") != std::string_view::npos)
      for (const ImGuiWindow* child : GImGui->Windows)
        if (child->Active && child->ParentWindow == w && std::string_view(child->Name).find("palette-rows") != std::string_view::npos)
          return {w, child};
  return {nullptr, nullptr};
}

// The palette's rows: each text inside the box and left of its scrollbar,
// and the row Return runs painted in the accent's tint.
void check_palette(const std::string& what, float& height) {
  const auto [palette, box] = palette_windows();
  ASSERT_TRUE(palette && box) << what;
  if (height == 0) height = palette->Size.y;
  EXPECT_FLOAT_EQ(palette->Size.y, height) << what << ": the palette changed its height with the results";
  const float right = box->ContentRegionRect.Max.x;
  for (const auto& r : runs_of(palette)) {
    if (box->Rect().Contains(r.centre())) {
      EXPECT_LE(r.box.Max.x, right + 0.5f) << what << ": \"" << r.text << "\" runs under the scrollbar or past the box";
    }
  }
  // With results, the one Return runs is painted in the accent's tint.
  if (tw_test::drawn("No results", runs_of(palette))) return;
  const ImU32 marked = theme::current().accent.times(0.35f).u32();
  bool painted = false;
  for (const ImDrawVert& v : box->DrawList->VtxBuffer) painted = painted || v.col == marked;
  EXPECT_TRUE(painted) << what << ": no row is shown as the one Return runs";
}

// The steps at one size: the session menu of the lowest row by a secondary
// click, scrolled to its end, a submenu, Escape; the row's "⋮" menu; the menu
// bar's menus; the palette; the session's dialogs.
void steps_at(std::vector<Step>& road, Road& r, const std::string& pane, const std::string& tag) {
  const std::string at = fmt::format("{} × {}", r.width, r.height);
  road.push_back({at + ": the size", [&r](Workspace&) {
                    glfwSetWindowSize(glfwGetCurrentContext(), r.width, r.height);
                  },
                  [&r](Workspace&) {
                    const ImVec2 size = ImGui::GetIO().DisplaySize;
                    return int(size.x) == r.width && int(size.y) == r.height && lowest_row();
                  }});
  road.push_back({at + ": the session menu by a secondary click on the lowest row",
                  [&r](Workspace&) {
                    r.row = lowest_row()->centre();
                    click(r, *r.row, 3);
                  },
                  [](Workspace&) { return open_count(1) && in_top("Open"); }});
  road.push_back({at + ": the session menu checked", [at, tag](Workspace&) {
                    check_surfaces(at + ", session menu");
                    EXPECT_TRUE(save_screenshot(window_shots::folder() / ("menus-" + tag + "-session-menu.png")));
                  }, [](Workspace&) { return true; }});
  road.push_back({at + ": keys typed with the menu open stay out of the pane", [&r](Workspace&) { key(r, "q"); },
                  [](Workspace&) { return true; }});
  road.push_back({at + ": the wheel scrolls the menu to \"Delete…\"",
                  [&r](Workspace&) {
                    const ImGuiWindow* top = GImGui->OpenPopupStack.back().Window;
                    const ImVec2 c = top->Rect().GetCenter();
                    for (int i = 0; i < 12; ++i) click(r, c, 5);
                  },
                  [](Workspace&) { return in_top("Delete…").has_value(); }});
  road.push_back({at + ": \"Switch agent\" opens beside the menu",
                  [&r](Workspace&) {
                    const auto item = in_top("Switch agent");
                    ASSERT_TRUE(item);
                    EXPECT_TRUE(tool({"xdotool", "mousemove", "--window", r.window, std::to_string(int(item->centre().x)),
                                      std::to_string(int(item->centre().y))}));
                  },
                  [](Workspace&) { return open_count(2); }});
  road.push_back({at + ": the submenu checked",
                  [at, &r](Workspace&) {
                    check_surfaces(at + ", Switch agent");
                    // The pointer goes into the submenu, off the entry that opens it on hover.
                    const ImVec2 in = GImGui->OpenPopupStack.back().Window->Rect().GetCenter();
                    EXPECT_TRUE(tool({"xdotool", "mousemove", "--window", r.window, std::to_string(int(in.x)),
                                      std::to_string(int(in.y))}));
                  },
                  [](Workspace&) { return true; }});
  road.push_back({at + ": Escape closes the submenu alone", [&r](Workspace&) { key(r, "Escape"); },
                  [](Workspace&) { return open_count(1); }});
  road.push_back({at + ": Escape closes the menu", [&r](Workspace&) { key(r, "Escape"); },
                  [](Workspace&) { return open_count(0); }});
  road.push_back({at + ": the pane got neither Escape nor the typed key", [](Workspace&) {},
                  [pane](Workspace&) {
                    const std::string shown = pane_text(pane);
                    EXPECT_EQ(shown.find("^["), std::string::npos) << shown;
                    EXPECT_EQ(shown.find('q'), std::string::npos) << shown;
                    return true;
                  }});
  road.push_back({at + ": the pointer on the row shows its \"⋮\" button",
                  [&r](Workspace&) {
                    EXPECT_TRUE(tool({"xdotool", "mousemove", "--window", r.window, std::to_string(int(r.row->x)),
                                      std::to_string(int(r.row->y))}));
                  },
                  [](Workspace&) { return true; }});
  road.push_back({at + ": the \"⋮\" menu opened",
                  [&r](Workspace&) {
                    // The innermost window under the row is the sidebar's list.
                    const ImGuiWindow* list = nullptr;
                    for (const ImGuiWindow* w : GImGui->Windows)
                      if (w->WasActive && w->Rect().Contains(*r.row) && !(w->Flags & ImGuiWindowFlags_Popup) &&
                          (!list || w->Rect().GetArea() < list->Rect().GetArea()))
                        list = w;
                    ASSERT_TRUE(list);
                    click(r, ImVec2(list->WorkRect.Max.x - 4 - 37, r.row->y + 4), 1);
                  },
                  [](Workspace&) { return open_count(1) && in_top("Open"); }});
  road.push_back({at + ": the \"⋮\" menu checked", [at, tag](Workspace&) {
                    check_surfaces(at + ", the row's menu");
                    EXPECT_TRUE(save_screenshot(window_shots::folder() / ("menus-" + tag + "-row-menu.png")));
                  }, [](Workspace&) { return true; }});
  road.push_back({at + ": Escape closes the \"⋮\" menu", [&r](Workspace&) { key(r, "Escape"); },
                  [](Workspace&) { return open_count(0); }});
  for (const char* title : {"tarnwick", "File", "Edit", "View", "Window", "Help"}) {
    road.push_back({at + ": the menu bar's " + title,
                    [&r, title](Workspace&) {
                      const auto item = tw_test::drawn_words(title);
                      ASSERT_TRUE(item) << title;
                      click(r, item->centre(), 1);
                    },
                    [](Workspace&) { return open_count(1); }});
    road.push_back({at + ": " + title + " checked", [at, title](Workspace&) { check_surfaces(at + ", " + title); },
                    [](Workspace&) { return true; }});
    road.push_back({at + ": Escape closes " + title, [&r](Workspace&) { key(r, "Escape"); },
                    [](Workspace&) { return open_count(0); }});
  }
  // The dialogs a user opens from the menu bar, the session menu or a
  // shortcut: what opens the menu (or the dialog itself), and the entry
  // chosen in it (none for a shortcut).
  struct Dialog {
    const char* name;
    std::function<void(Road&)> open;
    const char* entry = nullptr;
    std::vector<const char*> shows = {};  ///< texts drawn whole in the dialog without scrolling it
  };
  auto bar = [](const char* title) {
    return [title](Road& r) {
      const auto item = tw_test::drawn_words(title);
      ASSERT_TRUE(item) << title;
      click(r, item->centre(), 1);
    };
  };
  const std::vector<Dialog> dialogs = {
      {"palette", bar("View"), "Command Palette…"},
      {"settings", bar("tarnwick"), "Settings…"},
      {"rename", [](Road& r) { click(r, *r.row, 3); }, "Rename…"},
      {"new-session", [](Road& r) { key(r, "ctrl+shift+n"); }, nullptr, {"Create", "Cancel"}},
  };
  auto dialog_open = [](Workspace& ws) { return ws.dialog.has_value() && !surfaces().empty(); };
  for (const Dialog& d : dialogs) {
    const std::string name = d.name;
    if (!d.entry) {
      road.push_back({at + ": " + name + " opened", [&r, open = d.open](Workspace&) { open(r); }, dialog_open});
    } else {
      const std::string entry = d.entry;
      road.push_back({at + ": the menu with " + entry, [&r, open = d.open](Workspace&) { open(r); },
                      [entry](Workspace&) { return open_count(1) && in_top(entry); }});
      road.push_back({at + ": " + entry + " chosen", [&r, entry](Workspace&) { click(r, in_top(entry)->centre(), 1); },
                      dialog_open});
    }
    road.push_back({at + ": " + name + " checked", [at, name, tag, shows = d.shows](Workspace&) {
                      check_surfaces(at + ", " + name);
                      const auto runs = runs_of(GImGui->OpenPopupStack.back().Window);
                      for (const std::string text : shows)
                        EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const DrawnRun& r) { return r.text == text; }))
                            << at << ", " << name << ": \"" << text << "\" is not in sight";
                      EXPECT_TRUE(save_screenshot(window_shots::folder() / ("menus-" + tag + "-" + name + ".png")));
                    }, [](Workspace&) { return true; }});
    if (name == "palette") {
      auto height = std::make_shared<float>(0.0f);
      road.push_back({at + ": the palette's rows", [at, height](Workspace&) { check_palette(at, *height); },
                      [](Workspace&) { return true; }});
      // Long "Go to:" rows, then none.
      for (const char* typed : {"Nummer 1", "zzzz"}) {
        road.push_back({at + ": typed " + typed, [typed](Workspace&) {
                          EXPECT_TRUE(tool({"xdotool", "type", "--delay", "60", typed}));
                        },
                        [typed](Workspace& ws) {
                          const auto* p = ws.dialog ? std::get_if<palette::Palette>(&*ws.dialog) : nullptr;
                          return p && p->query.ends_with(typed);
                        }});
        road.push_back({at + ": the palette after " + typed, [at, height, typed](Workspace&) {
                          check_surfaces(at + ", palette with " + typed);
                          check_palette(at + " with " + typed, *height);
                        },
                        [](Workspace&) { return true; }});
      }
    }
    road.push_back({at + ": Escape closes " + name, [&r](Workspace&) { key(r, "Escape"); },
                    [](Workspace& ws) { return !ws.dialog.has_value() && open_count(0); }});
  }
}

TEST(MenusWindow, EveryMenuAndDialogLiesInsideTheWindowAndEscapeClosesIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display (run under xvfb-run)";
  ASSERT_TRUE(tw_test::window_driver::tool({"xdotool", "version"})) << "needs xdotool (scripts/deps installs it)";
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home.path()));
  const fs::path folder = home.path() / "site";
  fs::create_directories(folder);
  auto store = development_store(home.path() / "tarnwick" / "state.json");
  add_project(store.state, "p1", "zahlungsdienst", folder);
  for (int n = 1; n <= 23; ++n)
    add_session(store.state, session_id(n), "p1", session_name(n), folder,
                fmt::format("2025-01-{:02}T12:00:00.000000000Z", n));
  store.state.ui.sidebar_visible = true;
  store.state.ui.metrics_visible = true;
  ASSERT_TRUE(store.write_state(false));
  // The selected session's pane echoes what it is typed, Escape as ^[.
  const std::string pane = tarnwick_core::model::tmux_name_for(session_id(23));
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", pane, "-x", "100", "-y", "30", "sh", "-c", "exec cat -v"}));

  Road small{.width = 900, .height = 600}, wide{.width = 1280, .height = 720};
  std::vector<Step> road = {
      {"the window at the screen's corner, the session shown",
       [&](Workspace& ws) {
         GLFWwindow* own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         small.window = wide.window = std::to_string(glfwGetX11Window(own));
         EXPECT_TRUE(tool({"xdotool", "windowfocus", "--sync", small.window}));
         ws.select_session(session_id(23));
       },
       [&](Workspace& ws) {
         auto live = ws.statuses.find(session_id(23));
         return live != ws.statuses.end() && live->second == Status::Active && ws.terminals() &&
                ws.terminals()->keyboard_session();
       }},
  };
  // The consent card at the first start lies over the layout: dismissing it
  // moves nothing under the pointer.
  auto before = std::make_shared<std::optional<DrawnRun>>();
  road.push_back({"the consent card shown", [](Workspace&) {},
                  [](Workspace&) { return tw_test::drawn("Anonymous usage").has_value() && tw_test::drawn("Add project"); }});
  road.push_back({"the consent card dismissed with OK",
                  [&, before](Workspace&) {
                    *before = tw_test::drawn("Add project");
                    const ImGuiWindow* card = nullptr;
                    for (const ImGuiWindow* w : GImGui->Windows)
                      if (w->Active && std::string_view(w->Name).find("telemetry-notice") != std::string_view::npos) card = w;
                    ASSERT_TRUE(card) << "the card is not a window of its own";
                    const auto ok = tw_test::drawn_words("OK", runs_of(card));
                    ASSERT_TRUE(ok);
                    click(small, ok->centre(), 1);
                  },
                  [](Workspace&) { return !tw_test::drawn("Anonymous usage"); }});
  road.push_back({"nothing moved", [before](Workspace&) {
                    const auto after = tw_test::drawn("Add project");
                    ASSERT_TRUE(after && *before);
                    EXPECT_FLOAT_EQ(after->box.Min.y, (*before)->box.Min.y) << "\"Add project\" moved when the card went";
                  },
                  [](Workspace&) { return true; }});
  steps_at(road, small, pane, "900x600");
  steps_at(road, wide, pane, "1280x720");
  int waited = 0;
  EXPECT_EQ(window_shots::run_road(road, Launch{}, waited, {}), road.size());
  (void)tmux({"kill-server"});
}

}  // namespace
}  // namespace tarnwick::app
