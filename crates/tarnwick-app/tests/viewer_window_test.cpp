// The document viewer in the real window, on an X server of its own, driven
// by the X server's own pointer and keys as a user's hand would: paths
// Ctrl+clicked in a session's pane open a Markdown file (with a picture, a
// diagram, a footnote and a definition list), an SVG and a PDF beside it;
// each row of the Share menu does its work (the mail program gets the file
// attached, the clipboard holds it as a file list, the file manager is
// asked for its folder); the document's title dragged out lands in another
// program's window as the file's path; the explorer's "Open in viewer"
// hands it a file; Close and Ctrl+Shift+Alt+O close and open it again; the
// plan card's "View plan" opens the plan view, whose mode labels switch
// between the checklist and the full text, and whose back link and Escape
// close it. Screenshots of each state go to <build>/screenshots/.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <platform/desktop/drag_out.hpp>
#include <platform/log.hpp>
#include <platform/window/png_io.hpp>
#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/viewer/doc_view.hpp>
#include <tarnwick_app/viewer/pictures.hpp>
#include <tarnwick_app/workspace/views/plan_view.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/store/store.hpp>
#include "pdf_fixture.hpp"
#include "band_picture.hpp"
#include "scoped_env.hpp"
#include "window_shots.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as None.
#include "private_x.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;
using namespace std::chrono_literals;

// Its first eight digits name its plan: docs/plans/<slug>-aaaaaaaa.md.
constexpr const char* LIVE = "aaaaaaaa-5555-4555-8555-555555555555";

std::vector<std::vector<std::string>> dropped;
std::vector<std::string> logged;
void keep_line(platform::log::Level, std::string_view text) { logged.emplace_back(text); }
void on_drop(GLFWwindow*, int count, const char** paths) { dropped.emplace_back(paths, paths + count); }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A program on the test's PATH that keeps its arguments, one a line.
void recorder(const fs::path& bin, const std::string& name, const fs::path& record) {
  write_file(bin / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + record.string() + "'\n");
  fs::permissions(bin / name, fs::perms::owner_all);
}

using frame_test::drawn_child;

// Whether the widget `label` of `window` is hovered: its id made from the
// window's, with at most one number pushed on the way, or the label pushed
// and an empty label inside it (a menu's row).
bool hovered(ImGuiWindow* window, const char* label) {
  if (!window || GImGui->HoveredId == 0) return false;
  if (GImGui->HoveredId == window->GetID(label)) return true;
  if (GImGui->HoveredId == ImHashStr("", 0, ImHashStr(label, 0, window->ID))) return true;
  for (int n = 0; n < 2100; ++n) {
    const ImGuiID seed = ImHashData(&n, sizeof n, window->ID);
    if (GImGui->HoveredId == ImHashStr(label, 0, seed)) return true;
  }
  return false;
}

// One step of the user's road: what it does, and when it is done.
using window_shots::Step;

TEST(ViewerWindow, DocumentsOpenShareDragAndClose) {
  if (!tw_test::window_driver::tool({"xdotool", "version"})) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
  tw_test::PrivateX display("1600x1000x24");
  if (!display.ok()) GTEST_FAIL() << "Xvfb did not start";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  const fs::path h = fs::canonical(home.path());
  const fs::path bin = h / "bin";
  const fs::path mailed = h / "mailed", opened = h / "opened";
  recorder(bin, "xdg-email", mailed);
  recorder(bin, "xdg-open", opened);
  auto folders = tw_test::window_folders(h);
  folders.emplace_back("PATH", bin.string() + ":" + std::getenv("PATH"));
  // No file manager service answers: the folder goes to xdg-open.
  folders.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (h / "no-bus").string());
  env.set(folders);

  // The project: a Markdown guide with its picture, a diagram, a footnote,
  // a definition list and a comment; an SVG; a PDF; the session's plan.
  const fs::path site = h / "site";
  fs::create_directories(site);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"init", "-q", "-b", "main"}, {"config", "user.email", "t@example.invalid"}, {"config", "user.name", "t"}})
    ASSERT_TRUE(tarnwick_core::git::git_in(site, args));
  const fs::path guide = site / "docs" / "guide.md";
  write_file(guide,
             "# Guide\n\nThe grid keeps its page[^page].\n\n![The grid](img/grid.png)\n\n"
             "```mermaid\ngraph LR\n  Freeze[Freeze the model] --> Notes[Write the notes] --> Ship\n```\n\n"
             "Divider\n: The line between the session and the document.\n\n"
             "Share\n: Email, Copy or Show in the file manager.\n\n"
             "[^page]: Even after a restart.\n\n<!-- fin -->\n");
  fs::create_directories(guide.parent_path() / "img");
  ASSERT_TRUE(platform::window::png_io::write_file(guide.parent_path() / "img" / "grid.png", tw_test::band_picture(240, 60)));
  write_file(site / "logo.svg",
             "<svg xmlns='http://www.w3.org/2000/svg' width='300' height='150'>"
             "<rect width='300' height='150' rx='20' fill='#2a7'/><circle cx='75' cy='75' r='50' fill='#fc3'/></svg>");
  write_file(site / "report.pdf", tw_test::pdf({std::string("Quarterly report\nThe figures of each team"),
                                                std::string("Second page\nMore figures")}));
  const fs::path plan = site / "docs" / "plans" / "guide-aaaaaaaa.md";
  write_file(plan, "# The guide\n\n## Checklist\n\n- [x] Write the guide\n- [~] Draw the diagram\n- [ ] Share it\n");

  tarnwick_core::store::Store store;
  store.path = h / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project project;
  project.id = "p1";
  project.name = "site";
  project.path = site;
  store.state.projects.push_back(project);
  tarnwick_core::model::Session s;
  s.id = LIVE;
  s.project_id = "p1";
  s.name = "Write the guide";
  s.agent = Agent::Shell;
  s.cwd = site;
  s.tmux_name = tarnwick_core::model::tmux_name_for(LIVE);
  s.created_at = s.updated_at = "2026-12-17T12:00:00.000000000Z";
  store.state.sessions.push_back(s);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;  // the mode chooser stays shut
  store.state.ui.metrics_visible = true;
  store.state.settings.file_explorer = true;
  ASSERT_TRUE(store.write_state(false));
  // The pane lists the three documents, one a line.
  ASSERT_TRUE(frame_test::tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "100", "-y", "30", "sh", "-c",
                                "printf 'docs/guide.md\\nlogo.svg\\nreport.pdf\\n'; exec sh"}));

  fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
  dropped.clear();
  logged.clear();
  platform::log::set_sink(keep_line);
  GLFWwindow* own = nullptr;
  GLFWwindow* other = nullptr;
  int px = 0, py = 0;
  auto move = [&](ImVec2 at) { display.move(px + int(at.x), py + int(at.y)); };
  auto key = [&](KeySym k, bool down) {
    XTestFakeKeyEvent(display.x(), XKeysymToKeycode(display.x(), k), down ? True : False, CurrentTime);
    XSync(display.x(), False);
  };

  // Where a text shows in the session's pane: the middle of its third character.
  auto cell_of = [](Workspace& ws, std::string_view text) -> std::optional<ImVec2> {
    if (!ws.terminals()) return std::nullopt;
    term_view::backend::TerminalBackend* be = ws.terminals()->backend(LIVE);
    const auto at = ws.terminals()->drawn_at.find(LIVE);
    if (!be || at == ws.terminals()->drawn_at.end()) return std::nullopt;
    const auto& content = be->last_content();
    const auto& grid = content.grid;
    for (int row = 0; row < grid.screen_lines; ++row) {
      std::string line;
      for (int col = 0; col < grid.columns; ++col) {
        const std::uint32_t ch = grid.at(row, col).ch();
        line += ch >= 32 && ch < 127 ? char(ch) : ' ';
      }
      if (const auto col = line.find(text); col != std::string::npos)
        return ImVec2(at->second.x0 + (float(col) + 2.5f) * float(content.geometry.cell_width),
                      at->second.y0 + (float(row) + 0.5f) * float(content.geometry.cell_height));
    }
    return std::nullopt;
  };
  auto loaded = [](Workspace& ws, const fs::path& path) {
    return ws.doc_viewer && ws.doc_viewer->path == path && std::holds_alternative<doc_view::Loaded>(ws.doc_viewer->state) &&
           ws.doc_viewer->session_id == LIVE;
  };

  // The pointer walked over points, three frames at each, until `label` of
  // `window` is hovered.
  struct Walk {
    std::vector<ImVec2> points;
    std::size_t next = 0;
    int frames = 0;
  };
  Walk walk;
  auto walk_to = [&](ImGuiWindow* window, const char* label) {
    if (hovered(window, label)) return true;
    if (walk.points.empty() || ++walk.frames < 3) return false;
    walk.frames = 0;
    move(walk.points[walk.next++ % walk.points.size()]);
    return false;
  };
  // Points along the header row of the viewer's pane, right to left.
  auto header_points = [&] {
    walk = {};
    ImGuiWindow* pane = drawn_child("split-pane");
    if (!pane) return;
    const float y = pane->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2;
    for (float x = pane->Pos.x + pane->Size.x - 4; x > pane->Pos.x; x -= 5) walk.points.emplace_back(x, y);
  };
  auto share_menu = [] {
    ImGuiWindow* pane = drawn_child("split-pane");
    return pane ? ImGui::FindWindowByName(fmt::format("##Popup_{:08x}", pane->GetID("doc-share-menu")).c_str()) : nullptr;
  };
  auto menu_points = [&] {
    walk = {};
    ImGuiWindow* menu = share_menu();
    if (!menu) return;
    for (float y = menu->Pos.y + 4; y < menu->Pos.y + menu->Size.y; y += 4) walk.points.emplace_back(menu->Pos.x + 30, y);
  };
  auto press = [&](Workspace&) { display.button(true); };
  auto release = [&](Workspace&) { display.button(false); };
  int waited = 0;
  auto frames = [&](int n) { return [&waited, n](Workspace&) { return ++waited >= n; }; };
  auto shot = [](const std::string& name) {
    return [name](Workspace&) { EXPECT_TRUE(save_screenshot(fs::path(TW_BINARY_DIR) / "screenshots" / name)) << name; };
  };
  // The Share menu opened at the button, then the row `label` clicked.
  auto share_row = [&](const std::string& what, const char* label) {
    return std::vector<Step>{
        {what + ": the pointer finds Share", [&](Workspace&) { header_points(); },
         [&](Workspace&) { return walk_to(drawn_child("split-pane"), "###doc-share"); }},
        {what + ": Share pressed", press, frames(3)},
        {what + ": the menu opens", release, [&](Workspace&) { return share_menu() && share_menu()->Active; }},
        {what + ": the pointer finds the row", [&](Workspace&) { menu_points(); },
         [&, label](Workspace&) { return walk_to(share_menu(), label); }},
        {what + ": the row pressed", press, frames(3)},
        {what + ": the row released", release, [&](Workspace&) { return !share_menu() || !share_menu()->Active; }},
    };
  };
  auto ctrl_click = [&](const std::string& text, const fs::path& target, const std::string& picture) {
    return std::vector<Step>{
        // A click low in the pane, where nothing is written, gives it the keyboard.
        {"a click gives the pane the keyboard",
         [&](Workspace& ws) {
           const auto at = ws.terminals()->drawn_at.at(LIVE);
           move(ImVec2((at.x0 + at.x1) / 2, at.y1 - 30));
         },
         frames(3)},
        {"the pane pressed", press, frames(3)},
        {"the pane released", release, frames(3)},
        {"Ctrl and the pointer on " + text,
         [&, text](Workspace& ws) {
           if (auto at = cell_of(ws, text)) move(*at);
           key(XK_Control_L, true);
         },
         frames(4)},
        {"the press on " + text, press, frames(3)},
        // Ctrl still held when the button comes up, in a frame of its own.
        {"the release opens " + text, release, [&, target](Workspace& ws) { return loaded(ws, target); }},
        {"Ctrl let go", [&](Workspace&) { key(XK_Control_L, false); },
         [&, target](Workspace& ws) { return loaded(ws, target) && !pictures::has_pending(); }},
        {"the settled " + text, [](Workspace&) {}, frames(20)},
        {"the picture of " + text, shot(picture), frames(1)},
    };
  };

  std::vector<Step> road = {
      {"the pane shows the paths",
       [&](Workspace& ws) {
         own = glfwGetCurrentContext();
         glfwSetWindowPos(own, 0, 0);
         ws.select_session(LIVE);
       },
       [&](Workspace& ws) {
         glfwGetWindowPos(own, &px, &py);
         return ws.pane_attached(LIVE) && cell_of(ws, "docs/guide.md") && cell_of(ws, "report.pdf");
       }},
  };
  auto add = [&](std::vector<Step> steps) { road.insert(road.end(), steps.begin(), steps.end()); };
  add(ctrl_click("docs/guide.md", site / "docs/guide.md", "viewer-markdown-dark.png"));
  road.push_back({"the same guide in a light look",
                  [](Workspace& ws) { ws.set_theme(theme::UiTheme::Mono); },
                  [&](Workspace& ws) {
                    // Read again: its diagram is the light one now.
                    return ws.doc_viewer && std::holds_alternative<doc_view::Loaded>(ws.doc_viewer->state) &&
                           !ws.doc_viewer->diagrams.empty() && ws.doc_viewer->diagrams[0].starts_with("tarnwick-mermaid://light/") &&
                           !pictures::has_pending();
                  }});
  road.push_back({"the light guide settles", [](Workspace&) {}, frames(20)});
  road.push_back({"its picture", shot("viewer-markdown-light.png"), frames(1)});
  add(share_row("Email", "Email…"));
  road.push_back({"the mail program got the file", [](Workspace&) {},
                  [&](Workspace&) { return read_file(mailed).find((site / "docs/guide.md").string()) != std::string::npos; }});
  add(share_row("Copy", "Copy"));
  road.push_back({"the clipboard holds the file", [](Workspace&) {},
                  [&](Workspace&) {
                    auto out = tw_test::window_driver::tool({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"});
                    return out && out->find("file://" + (site / "docs/guide.md").string()) != std::string::npos;
                  }});
  add(share_row("Reveal", "Show in the file manager"));
  road.push_back({"the file manager was asked for the folder", [](Workspace&) {},
                  [&](Workspace&) { return read_file(opened).find((site / "docs").string()) != std::string::npos; }});
  // The title dragged out of the window, onto another program's window.
  road.push_back({"another program's window",
                  [&](Workspace&) {
                    glfwDefaultWindowHints();
                    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
                    other = glfwCreateWindow(300, 300, "drop here", nullptr, nullptr);
                    glfwDefaultWindowHints();
                    ASSERT_NE(other, nullptr);
                    glfwSetWindowPos(other, 1280, 100);
                    glfwSetDropCallback(other, on_drop);
                    glfwShowWindow(other);
                    glfwMakeContextCurrent(own);
                    ImGuiWindow* pane = drawn_child("split-pane");
                    ASSERT_NE(pane, nullptr);
                    move(ImVec2(pane->DC.CursorStartPos.x + 8, pane->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2));
                  },
                  frames(4)});
  road.push_back({"the title pressed", press, frames(3)});
  road.push_back({"a move inside the window starts no drag",
                  [&](Workspace&) {
                    ImGuiWindow* pane = drawn_child("split-pane");
                    move(ImVec2(pane->DC.CursorStartPos.x + 60, pane->DC.CursorStartPos.y + 40));
                  },
                  [&](Workspace&) { return ++waited >= 4 && !platform::desktop::drag_out::state().dragging; }});
  road.push_back({"past the window's edge the drag starts", [&](Workspace&) { display.move(1400, 200); },
                  [](Workspace&) { return platform::desktop::drag_out::state().dragging; }});
  road.push_back({"over the other window",
                  [&](Workspace&) {
                    EXPECT_EQ(platform::desktop::drag_out::state().paths, std::vector<fs::path>{site / "docs/guide.md"});
                    display.move(1410, 210);
                  },
                  [](Workspace&) {
                    auto seen = platform::desktop::drag_out::progress();
                    return seen && seen->accepted;
                  }});
  road.push_back({"the drop", release, [](Workspace&) { return !dropped.empty() && !platform::desktop::drag_out::state().dragging; }});
  road.push_back({"the other window goes",
                  [&](Workspace&) {
                    EXPECT_EQ(dropped.at(0), std::vector<std::string>{(site / "docs/guide.md").string()});
                    glfwDestroyWindow(other);
                    other = nullptr;
                    glfwMakeContextCurrent(own);
                  },
                  frames(3)});
  add(ctrl_click("logo.svg", site / "logo.svg", "viewer-svg.png"));
  add(ctrl_click("report.pdf", site / "report.pdf", "viewer-pdf.png"));
  // The explorer hands a document to the viewer: its row's "Open in viewer".
  road.push_back({"the Files tab shows the project",
                  [](Workspace& ws) { ws.left_tab = tarnwick_core::ui_state::LeftTab::Files; },
                  [&](Workspace& ws) { return ++waited > 5 && ws.explorer->row_rect("logo.svg").has_value(); }});
  road.push_back({"the pointer on the SVG's row",
                  [&](Workspace& ws) {
                    const ImRect row = *ws.explorer->row_rect("logo.svg");
                    move(ImVec2(row.Min.x + 30, (row.Min.y + row.Max.y) / 2));
                  },
                  frames(3)});
  auto right = [&](bool down) {
    XTestFakeButtonEvent(display.x(), 3, down ? True : False, CurrentTime);
    XSync(display.x(), False);
  };
  auto open_popup = []() -> ImGuiWindow* {
    return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
  };
  road.push_back({"the row's menu asked for", [&](Workspace&) { right(true); }, frames(3)});
  road.push_back({"the row's menu opens", [&](Workspace&) { right(false); },
                  [&](Workspace&) { return open_popup() && open_popup()->Active; }});
  road.push_back({"the pointer finds Open in viewer",
                  [&](Workspace&) {
                    walk = {};
                    ImGuiWindow* menu = open_popup();
                    for (float y = menu->Pos.y + 4; y < menu->Pos.y + menu->Size.y; y += 4)
                      walk.points.emplace_back(menu->Pos.x + 30, y);
                  },
                  [&](Workspace&) { return walk_to(open_popup(), "Open in viewer"); }});
  road.push_back({"Open in viewer pressed", press, frames(3)});
  road.push_back({"the viewer shows the SVG", release, [&](Workspace& ws) { return loaded(ws, site / "logo.svg"); }});
  // Close, then the shortcut brings the last document back and takes it away.
  road.push_back({"the pointer finds Close", [&](Workspace&) { header_points(); },
                  [&](Workspace&) { return walk_to(drawn_child("split-pane"), "×###doc-close"); }});
  road.push_back({"Close pressed", press, frames(3)});
  road.push_back({"Close closes the viewer", release, [](Workspace& ws) { return !ws.doc_viewer; }});
  auto chord = [&](Workspace&) {
    for (KeySym k : {XK_Control_L, XK_Shift_L, XK_Alt_L, XK_o}) key(k, true);
    for (KeySym k : {XK_o, XK_Alt_L, XK_Shift_L, XK_Control_L}) key(k, false);
  };
  road.push_back({"Ctrl+Shift+Alt+O opens the last document", chord,
                  [&](Workspace& ws) { return loaded(ws, site / "logo.svg"); }});
  road.push_back({"Ctrl+Shift+Alt+O closes it", chord, [](Workspace& ws) { return !ws.doc_viewer; }});
  // The plan card's View plan opens the session's plan; Escape closes it.
  // The pointer walked down the metrics cards until the plan card's View plan is under it.
  auto view_plan_walk = [&](Workspace&) {
    walk = {};
    ImGuiWindow* cards = drawn_child("metrics-cards");
    ASSERT_NE(cards, nullptr);
    for (float y = cards->Pos.y + 4; y < cards->Pos.y + cards->Size.y; y += 5)
      for (float x : {30.0f, 70.0f}) walk.points.emplace_back(cards->Pos.x + x, y);
  };
  auto on_view_plan = [&](Workspace& ws) {
    if (!ws.panel_readings.plan) return false;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->Active && hovered(w, "###view-plan")) return true;
    (void)walk_to(nullptr, "");
    return false;
  };
  road.push_back({"the pointer finds View plan", view_plan_walk, on_view_plan});
  road.push_back({"View plan pressed", press, frames(3)});
  road.push_back({"the plan view opens", release,
                  [](Workspace& ws) { return ws.plan_session == LIVE && drawn_child("plan_view_frame") && !pictures::has_pending(); }});
  road.push_back({"the plan settles", [](Workspace&) {}, frames(10)});
  road.push_back({"the picture of the plan", shot("viewer-plan.png"), frames(1)});
  // Its two mode labels, then its back link.
  auto plan_header = [&] {
    walk = {};
    ImGuiWindow* frame = drawn_child("plan_view_frame");
    if (!frame) return;
    const float y = frame->DC.CursorStartPos.y + ImGui::GetTextLineHeight() / 2;
    for (float x = frame->DC.CursorStartPos.x; x < frame->DC.CursorStartPos.x + 400; x += 5) walk.points.emplace_back(x, y);
  };
  for (const auto& [label, mode] : {std::pair{"Checklist###plan-checklist", plan_view::PlanMode::Checklist},
                                    std::pair{"Full###plan-full", plan_view::PlanMode::Full}}) {
    const std::string name = label;
    const plan_view::PlanMode wanted = mode;
    road.push_back({"the pointer finds " + name, [&](Workspace&) { plan_header(); },
                    [&, name](Workspace&) { return walk_to(drawn_child("plan_view_frame"), name.c_str()); }});
    road.push_back({name + " pressed", press, frames(3)});
    road.push_back({name + " shows its mode", release, [wanted](Workspace& ws) { return ws.plan_kept.mode == wanted; }});
    if (wanted == plan_view::PlanMode::Checklist) road.push_back({"the picture of the checklist", shot("viewer-plan-checklist.png"), frames(1)});
  }
  road.push_back({"the pointer on the back link",
                  [&](Workspace&) {
                    ImGuiWindow* frame = drawn_child("plan_view_frame");
                    move(ImVec2(frame->DC.CursorStartPos.x + 20, frame->DC.CursorStartPos.y + ImGui::GetTextLineHeight() / 2));
                  },
                  frames(3)});
  road.push_back({"the back link pressed", press, frames(3)});
  road.push_back({"the back link closes the plan view", release, [](Workspace& ws) { return !ws.plan_session; }});
  road.push_back({"the pointer finds View plan again", view_plan_walk, on_view_plan});
  road.push_back({"View plan pressed again", press, frames(3)});
  road.push_back({"the plan view opens again", release, [](Workspace& ws) { return ws.plan_session == LIVE; }});
  road.push_back({"Escape closes the plan view",
                  [&](Workspace&) {
                    move(ImVec2(10, 10));
                    key(XK_Escape, true);
                    key(XK_Escape, false);
                  },
                  [](Workspace& ws) { return !ws.plan_session; }});

  Launch launch;
  // Tall enough that the metrics column shows the Progress card, the last,
  // down to its View plan button.
  launch.size = {{1200, 1000}};
  const std::size_t next = window_shots::run_road(road, launch, waited, [&] { display.button(false); });
  if (other) glfwDestroyWindow(other);
  platform::log::set_sink(nullptr);
  (void)frame_test::tmux({"kill-server"});
  EXPECT_EQ(next, road.size()) << "the road ended early";
  for (const std::string& line : logged) {
    EXPECT_FALSE(line.starts_with("Could not start the drag")) << line;
    EXPECT_FALSE(line.starts_with("Could not open the share menu")) << line;
  }
}

}  // namespace
}  // namespace tarnwick::app
