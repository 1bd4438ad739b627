// A Fly.io machine made, used and deleted in the real window, as a new user
// would: the token is already in the desktop's secret store (gnome-keyring
// on a private bus), the local Machines API server and a real sshd stand
// for Fly.io and the machine, and the X server's own pointer and keys do
// the clicking on a private display. Every control is found where the
// window drew it this frame (the pointer walks until ImGui says the widget
// is under it), and every step is checked by its effect: the requests the
// server recorded, the stored settings, the page's state. Screenshots of
// each state go to <build>/screenshots/fly-window-*.png.
//
// The road: "Add machine…" in the sidebar opens the Cloud page, which
// connects with the stored token and loads the regions; a region is picked
// and "Reload" asks again; "Create my machine" and "Create and accept the
// cost" run the creation, whose steps show on the job line; the machine is
// listed "on"; Stop and Start follow; Cancel closes the dialog; a session on
// the machine shows its cloud status in the sidebar; the dialog opened
// again by its shortcut refuses Stop and Delete while the session is there;
// once it is gone, "Delete machine" and the confirmation's Delete take the
// machine, its key and its pinned host key away, and the sidebar offers
// "Add machine…" again.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <platform/desktop/keychain.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/store/store.hpp>

#include "fly_host.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as None.
#include "private_x.hpp"
#undef Status  // Xlib's, over the sessions' own

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using settings_dialog::SettingsDialog;
using settings_dialog::SettingsPage;

constexpr const char* TOKEN = "FlyV1 fm2_window_token_one,fm2_window_token_two";
constexpr const char* ROLE = "fly-window";
constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000005a";
constexpr const char* CLOUD_SESSION = "5a5a5a5a-1111-4111-8111-111111111111";

void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One push onto ImGui's id stack: a number (PushID(int)) or a text.
using Push = std::variant<int, std::string>;

// The id ImGui gives `label` drawn in `window` under the pushes `path`.
ImGuiID item_id(const ImGuiWindow* window, const std::vector<Push>& path, const std::string& label) {
  ImGuiID seed = window->ID;
  for (const Push& p : path) {
    if (const int* n = std::get_if<int>(&p)) seed = ImHashData(n, sizeof *n, seed);
    else seed = ImHashStr(std::get<std::string>(p).c_str(), 0, seed);
  }
  return ImHashStr(label.c_str(), 0, seed);
}

// Whether the pointer is on `label` under `path` in any window drawn last frame.
bool hovering(const std::vector<Push>& path, const std::string& label) {
  if (GImGui->HoveredId == 0) return false;
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && item_id(w, path, label) == GImGui->HoveredId) return true;
  return false;
}

// The open combo box's list (a popup named by its depth).
ImGuiWindow* combo_list() {
  for (ImGuiWindow* w : GImGui->Windows)
    if (w->Active && std::string_view(w->Name).starts_with("##Combo_")) return w;
  return nullptr;
}

SettingsDialog* settings(Workspace& ws) {
  if (!ws.dialog) return nullptr;
  return std::get_if<SettingsDialog>(&*ws.dialog);
}

// One step of the user's road: what it does, and when it is done.
struct Step {
  std::string name;
  std::function<void(Workspace&)> act;
  std::function<bool(Workspace&)> done;
};

// The road, run in the private bus where the keyring lives.
void drive_the_window() {
  tw_test::Keyring keyring;
  ASSERT_TRUE(keyring.ready()) << "gnome-keyring did not come up";
  ASSERT_TRUE(platform::desktop::keychain::set("fly-api-token", "Fly.io API token", TOKEN));
  tw_test::FlyHost host(TOKEN);
  ASSERT_TRUE(host.start()) << "the machine's sshd did not come up";
  tw_test::FlyServer& server = host.server();
  tw_test::PrivateX display("1600x1000x24");
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";

  const fs::path h = fs::canonical(std::getenv("HOME"));
  tw_test::ScopedEnv env(tw_test::window_folders(h));
  env.set({{"SHELL", "/bin/sh"},
           {"TARNWICK_FLY_HOST", server.host()},
           {"TARNWICK_FLY_CA_FILE", server.cert().string()}});
  platform::lang::OVERRIDE = platform::lang::Lang::En;

  // One project, so the sidebar has its list and the cloud section below it.
  const fs::path site = h / "site";
  fs::create_directories(site);
  tarnwick_core::store::Store store;
  store.path = h / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project project;
  project.id = PROJECT;
  project.name = "site";
  project.path = site;
  store.state.projects.push_back(project);
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = false;
  ASSERT_TRUE(store.write_state(false));
  const fs::path cloud_dir = h / ".local/share/tarnwick/cloud";
  const fs::path shots = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(shots);

  int px = 0, py = 0;
  GLFWwindow* own = nullptr;
  auto move = [&](ImVec2 at) { display.move(px + int(at.x), py + int(at.y)); };
  auto at_pointer = [](ImVec2 at) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return std::abs(p.x - at.x) < 0.5f && std::abs(p.y - at.y) < 0.5f;
  };
  auto key = [&](KeySym k, bool down) {
    XTestFakeKeyEvent(display.x(), XKeysymToKeycode(display.x(), k), down ? True : False, CurrentTime);
    XSync(display.x(), False);
  };
  auto wheel = [&](bool down) {
    for (bool press : {true, false}) XTestFakeButtonEvent(display.x(), down ? 5 : 4, press ? True : False, CurrentTime);
    XSync(display.x(), False);
  };

  // The pointer's walk over a window until a widget is under it: down a
  // column `dx` points in from the window's left edge, then (`along`) to the
  // right along the row where `first` was found. A column that ends without
  // it scrolls the window one notch on, downwards first.
  struct Walk {
    std::function<ImGuiWindow*()> window;
    std::function<bool()> target;
    std::vector<ImVec2> points;
    std::size_t next = 0;
    bool down = true;
    int turns = 0;
    std::optional<ImVec2> found;
  };
  Walk walk;
  auto column = [&](float dx) {
    walk.points.clear();
    walk.next = 0;
    ImGuiWindow* w = walk.window ? walk.window() : nullptr;
    if (!w) return;
    const ImRect r = w->InnerClipRect;
    for (float y = r.Min.y + 3; y < r.Max.y - 2; y += 5) walk.points.emplace_back(r.Min.x + dx, y);
  };
  float column_dx = 14;
  auto start_walk = [&](std::function<ImGuiWindow*()> window, std::function<bool()> target, float dx = 14) {
    walk = Walk{std::move(window), std::move(target)};
    column_dx = dx;
    column(dx);
    if (!walk.points.empty()) move(walk.points[0]);
  };
  // Each frame of a walk: whether the widget is under the pointer now.
  auto walking = [&]() -> bool {
    if (walk.found) return true;
    if (walk.points.empty()) {
      column(column_dx);
      if (!walk.points.empty()) move(walk.points[0]);
      return false;
    }
    if (walk.next < walk.points.size() && !at_pointer(walk.points[walk.next])) return false;
    if (walk.target()) {
      walk.found = walk.points[walk.next];
      return true;
    }
    if (++walk.next < walk.points.size()) {
      move(walk.points[walk.next]);
      return false;
    }
    // The column is done: one notch on, the other way at an end, and again.
    ImGuiWindow* w = walk.window();
    if (!w || ++walk.turns > 200) return false;
    if (walk.down && w->Scroll.y >= w->ScrollMax.y) walk.down = false;
    else if (!walk.down && w->Scroll.y <= 0) walk.down = true;
    move(ImVec2((w->InnerClipRect.Min.x + w->InnerClipRect.Max.x) / 2, (w->InnerClipRect.Min.y + w->InnerClipRect.Max.y) / 2));
    wheel(walk.down);
    walk.points.clear();
    return false;
  };
  // Along the row of the last widget found, to the right.
  auto start_row_walk = [&](std::function<bool()> target) {
    const ImVec2 from = walk.found.value_or(ImVec2(0, 0));
    ImGuiWindow* w = walk.window ? walk.window() : nullptr;
    auto window = walk.window;
    walk = Walk{window, std::move(target)};
    if (!w) return;
    for (float x = from.x; x < w->InnerClipRect.Max.x - 2; x += 6) walk.points.emplace_back(x, from.y);
    walk.turns = 1000;  // a row does not scroll
    if (!walk.points.empty()) move(walk.points[0]);
  };

  auto pane = [] { return frame_test::drawn_child("settings-pane"); };
  auto page_item = [](std::vector<Push> path, std::string label) {
    return [path = std::move(path), label = std::move(label)] { return hovering(path, label); };
  };
  const std::vector<Push> FLY = {int(SettingsPage::Cloud), std::string("fly-section")};
  auto fly_item = [&](const std::string& label) { return page_item(FLY, label); };
  auto machine_item = [&](Workspace& ws, const std::string& label) {
    std::vector<Push> path = FLY;
    path.emplace_back(ws.store.state.settings.cloud_hosts.at(0).id);
    return page_item(path, label);
  };
  // The Settings dialog's own window, around its menu, pane and footer.
  auto dialog_window = [&]() -> ImGuiWindow* {
    ImGuiWindow* p = pane();
    return p ? p->RootWindow : nullptr;
  };

  int waited = 0;
  auto frames = [&waited](int n) { return [&waited, n](Workspace&) { return ++waited >= n; }; };
  auto press = [&](Workspace&) { display.button(true); };
  auto release = [&](Workspace&) { display.button(false); };
  auto shot = [&](const std::string& name) {
    return Step{"the picture " + name, [&, name](Workspace&) { EXPECT_TRUE(save_screenshot(shots / name)) << name; }, frames(1)};
  };
  auto requests_of = [&](const std::string& method, const std::string& prefix) {
    int n = 0;
    for (const auto& r : server.requests())
      if (r["method"] == method && r["path"].get<std::string>().starts_with(prefix)) ++n;
    return n;
  };
  auto app_of = [](Workspace& ws) -> std::string {
    const auto& hosts = ws.store.state.settings.cloud_hosts;
    return hosts.empty() || !hosts[0].fly ? std::string() : hosts[0].fly->app;
  };
  auto machine_state = [&](Workspace& ws) -> std::string {
    const std::string app = app_of(ws);
    const auto world = server.world();
    if (app.empty() || !world["apps"].contains(app)) return "";
    for (const auto& [id, m] : world["apps"][app]["machines"].items()) return m["state"].get<std::string>();
    return "";
  };
  auto known = [](Workspace& ws, const std::string& app) -> std::optional<fly_section::KnownState> {
    auto found = ws.fly.known.find(app);
    if (found == ws.fly.known.end()) return std::nullopt;
    return found->second;
  };
  // A click on whatever the walk found: press, then release in later frames.
  auto click = [&](const std::string& what, std::function<bool(Workspace&)> effect) {
    return std::vector<Step>{{what + " pressed", press, frames(2)}, {what + " does its work", release, std::move(effect)}};
  };
  auto find_then_click = [&](const std::string& what, std::function<ImGuiWindow*()> window, std::function<bool()> target,
                             std::function<bool(Workspace&)> effect, float dx = 14) {
    std::vector<Step> steps = {{"the pointer finds " + what, [&, window, target, dx](Workspace&) { start_walk(window, target, dx); },
                                [&](Workspace&) { return walking(); }}};
    for (Step& s : click(what, std::move(effect))) steps.push_back(std::move(s));
    return steps;
  };
  auto find_on_row_then_click = [&](const std::string& what, std::function<bool()> target, std::function<bool(Workspace&)> effect) {
    std::vector<Step> steps = {{"the pointer finds " + what + " on its row", [&, target](Workspace&) { start_row_walk(target); },
                                [&](Workspace&) { return walking(); }}};
    for (Step& s : click(what, std::move(effect))) steps.push_back(std::move(s));
    return steps;
  };
  auto connected = [](Workspace& ws) {
    SettingsDialog* d = settings(ws);
    return d && d->page == SettingsPage::Cloud && d->fly_section && d->fly_section->tested &&
           std::holds_alternative<std::vector<tarnwick_core::fly::Region>>(d->fly_section->regions) && !d->fly_section->regions_job;
  };

  // The pane scrolled down to its end with the wheel, so what is drawn last shows.
  auto to_the_end = [&](const std::string& what) {
    return Step{"the pane scrolled down to " + what,
                [&](Workspace&) {
                  if (ImGuiWindow* p = pane()) move(ImVec2(p->InnerClipRect.GetCenter().x, p->InnerClipRect.GetCenter().y));
                },
                [&](Workspace&) {
                  ImGuiWindow* p = pane();
                  if (!p) return false;
                  if (p->Scroll.y >= p->ScrollMax.y && ++waited > 4) return true;
                  if (p->Scroll.y < p->ScrollMax.y) wheel(true);
                  return false;
                }};
  };
  // The footer's Cancel, right of Save: the dialog closes.
  auto close_dialog = [&] {
    return std::vector<Step>{
        {"the pointer finds the footer's Save", [&](Workspace&) { start_walk(dialog_window, page_item({}, "###settings-save"), 24); },
         [&](Workspace&) { return walking(); }},
        {"the pointer finds Cancel beside it", [&](Workspace&) { start_row_walk(page_item({}, "###settings-cancel")); },
         [&](Workspace&) { return walking(); }},
        {"Cancel pressed", press, frames(2)},
        {"Cancel closes the dialog", release, [](Workspace& ws) { return !ws.dialog; }},
    };
  };
  std::vector<Step> road;
  auto add = [&](std::vector<Step> steps) { road.insert(road.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end())); };
  road.push_back({"the window at the screen's corner, the sidebar's cloud section drawn",
                  [&](Workspace&) {
                    own = glfwGetCurrentContext();
                    glfwSetWindowPos(own, 0, 0);
                  },
                  [&](Workspace&) {
                    glfwGetWindowPos(own, &px, &py);
                    return ++waited > 5 && frame_test::drawn_child("projects") != nullptr;
                  }});
  road.push_back(shot("fly-window-1-no-machines.png"));
  // "Add machine…" opens the Cloud page, which tests the stored token and loads the regions.
  add(find_then_click("Add machine… in the sidebar", [] { return frame_test::drawn_child("projects"); },
                      page_item({}, "###add-machine"),
                      [&](Workspace& ws) { return settings(ws) && settings(ws)->page == SettingsPage::Cloud; }, 22));
  road.push_back({"the page connects with the stored token and loads the regions", [](Workspace&) {},
                  [&](Workspace& ws) {
                    if (!connected(ws)) return false;
                    EXPECT_EQ(settings(ws)->fly_section->tested->org_slug, "test-org");
                    EXPECT_EQ(requests_of("GET", "/v1/tokens/current"), 1);
                    EXPECT_EQ(requests_of("GET", "/v1/platform/regions"), 1);
                    return true;
                  }});
  // The combo's list, and Ashburn picked from it.
  add(find_then_click("the region combo", pane, fly_item("##fly-region"),
                      [](Workspace&) { return combo_list() != nullptr; }));
  add(find_then_click("Ashburn in the list", combo_list,
                      [] {
                        ImGuiWindow* list = combo_list();
                        return list && GImGui->HoveredId == item_id(list, {}, "Ashburn, Virginia (US) (iad)");
                      },
                      [](Workspace& ws) { return settings(ws) && settings(ws)->fly_section->region == std::optional<std::string>("iad"); }));
  road.push_back({"the pointer finds the region combo again", [&](Workspace&) { start_walk(pane, fly_item("##fly-region")); },
                  [&](Workspace&) { return walking(); }});
  add(find_on_row_then_click("Reload", fly_item("###fly-regions"),
                             [&](Workspace& ws) { return requests_of("GET", "/v1/platform/regions") == 2 && !settings(ws)->fly_section->regions_job; }));
  road.push_back({"the regions settle", [](Workspace&) {}, frames(10)});
  road.push_back(shot("fly-window-2-connected.png"));
  // Create, confirmed; the job line names each step.
  std::set<fly_create::FlyStep> steps_seen;
  add(find_then_click("Create my machine", pane, fly_item("###fly-create"),
                      [](Workspace& ws) { return settings(ws)->fly_section->confirm.has_value(); }));
  road.push_back({"the confirmation settles", [](Workspace&) {}, frames(6)});
  road.push_back(to_the_end("the confirmation"));
  road.push_back(shot("fly-window-3-confirm.png"));
  bool step_shot = false;
  add(find_then_click("Create and accept the cost", pane, fly_item("###fly-create-accept"),
                      [](Workspace& ws) { return ws.fly.job.has_value() || !ws.store.state.settings.cloud_hosts.empty(); }));
  road.push_back({"the creation runs, step by step", [](Workspace&) {},
                  [&](Workspace& ws) {
                    if (SettingsDialog* d = settings(ws); d && d->fly_section->status.job && d->fly_section->status.job->step) {
                      steps_seen.insert(*d->fly_section->status.job->step);
                      if (!step_shot) {
                        step_shot = true;
                        EXPECT_TRUE(save_screenshot(shots / "fly-window-4-creating.png"));
                      }
                    }
                    return !ws.fly.job && !ws.store.state.settings.cloud_hosts.empty();
                  }});
  road.push_back({"the machine is listed on", [](Workspace&) {},
                  [&](Workspace& ws) {
                    const auto& s = ws.store.state.settings;
                    EXPECT_FALSE(ws.fly.notice) << ws.fly.notice.value_or("");
                    EXPECT_TRUE(s.fly_pending.empty());
                    EXPECT_EQ(s.cloud_hosts.at(0).ssh_host, host.address());
                    EXPECT_EQ(s.cloud_hosts.at(0).fly->region, "iad");
                    EXPECT_EQ(known(ws, app_of(ws)), fly_section::KnownState::On);
                    EXPECT_EQ(machine_state(ws), "started");
                    EXPECT_GE(steps_seen.size(), 2u);
                    // Every request carried the stored token, in its header.
                    for (const auto& r : server.requests()) {
                      if (r["path"] != "/v1/platform/regions") {
                        EXPECT_EQ(r["authorization"], std::string("Bearer ") + TOKEN) << r["path"];
                      }
                    }
                    return ++waited > 6;
                  }});
  road.push_back(shot("fly-window-5-machine-on.png"));
  // Stop, then Start: the row's state follows the server's.
  road.push_back({"the pointer finds Stop", [&](Workspace& ws) { start_walk(pane, machine_item(ws, "###fly-stop")); },
                  [&](Workspace&) { return walking(); }});
  for (Step& s : click("Stop", [&](Workspace& ws) {
         return !ws.fly.job && known(ws, app_of(ws)) == fly_section::KnownState::Stopped && machine_state(ws) == "stopped";
       }))
    road.push_back(std::move(s));
  road.push_back({"the stopped row settles", [](Workspace&) {}, frames(6)});
  road.push_back(shot("fly-window-6-stopped.png"));
  road.push_back({"the pointer finds Stop's row", [&](Workspace& ws) { start_walk(pane, machine_item(ws, "###fly-stop")); },
                  [&](Workspace&) { return walking(); }});
  road.push_back({"the pointer finds Start on the row", [&](Workspace& ws) { start_row_walk(machine_item(ws, "###fly-start")); },
                  [&](Workspace&) { return walking(); }});
  for (Step& s : click("Start", [&](Workspace& ws) {
         return !ws.fly.job && known(ws, app_of(ws)) == fly_section::KnownState::On && machine_state(ws) == "started" &&
                requests_of("GET", "/v1/apps/" + app_of(ws) + "/machines/") >= 2;
       }))
    road.push_back(std::move(s));
  // Cancel closes the dialog; the sidebar lists the machine.
  add(close_dialog());
  // A session on the machine (as one sent there earlier): its cloud status in the sidebar.
  road.push_back({"a session runs on the machine",
                  [&](Workspace& ws) {
                    const auto& machine = ws.store.state.settings.cloud_hosts.at(0);
                    const std::string tmux = tarnwick_core::model::tmux_name_for(CLOUD_SESSION);
                    ASSERT_TRUE(tw_test::fly_host_detail::sh(
                        fmt::format("TMUX_TMPDIR={} tmux -L tarnwick new-session -d -s {}", (host.root() / "rt").string(), tmux)));
                    fs::create_directories(host.root() / "home/.tarnwick/agent-state");
                    std::ofstream(host.root() / "home/.tarnwick/agent-state" / CLOUD_SESSION) << "permission";
                    tarnwick_core::model::Session s;
                    s.id = CLOUD_SESSION;
                    s.project_id = PROJECT;
                    s.name = "Deploy the site";
                    s.agent = tarnwick_core::model::Agent::ClaudeCode;
                    s.cwd = site;
                    s.tmux_name = tmux;
                    s.remote = tarnwick_core::model::Remote{machine.id, "/work/site", tmux};
                    s.created_at = s.updated_at = "2026-12-28T08:00:00.000000000Z";
                    ws.store.state.sessions.push_back(s);
                    ASSERT_TRUE(ws.store.write_state(true));
                  },
                  [](Workspace& ws) {
                    auto status = ws.statuses.find(CLOUD_SESSION);
                    return status != ws.statuses.end() && status->second == Status::Active && ws.cloud_checks.contains(CLOUD_SESSION);
                  }});
  road.push_back({"the sidebar says so", [](Workspace&) {},
                  [&](Workspace& ws) {
                    EXPECT_FALSE(ws.cloud_errors.contains(CLOUD_SESSION)) << ws.cloud_errors[CLOUD_SESSION];
                    EXPECT_EQ(ws.agent_states[CLOUD_SESSION], tarnwick_core::agent_state::AgentState::Permission);
                    return ++waited > 10;
                  }});
  road.push_back(shot("fly-window-7-sidebar-session.png"));
  // Ctrl+Shift+, opens the Settings again; its menu leads to the Cloud page.
  auto open_cloud_page = [&](const std::string& why) {
    std::vector<Step> steps = {
        {"Ctrl+Shift+, opens the Settings " + why,
         [&](Workspace&) {
           move(ImVec2(600, 400));
           for (KeySym k : {XK_Control_L, XK_Shift_L, XK_comma}) key(k, true);
           for (KeySym k : {XK_comma, XK_Shift_L, XK_Control_L}) key(k, false);
         },
         [](Workspace& ws) { return settings(ws) != nullptr; }}};
    auto on_cloud = [](Workspace& ws) { return settings(ws) && settings(ws)->page == SettingsPage::Cloud; };
    steps.push_back({"the menu drawn", [](Workspace&) {}, frames(4)});
    steps.push_back({"the pointer finds the menu's Cloud",
                     [&, on_cloud](Workspace& ws) {
                       if (on_cloud(ws)) return;
                       start_walk(dialog_window, page_item({}, fmt::format("###page-{}", int(SettingsPage::Cloud))), 24);
                     },
                     [&, on_cloud](Workspace& ws) { return on_cloud(ws) || walking(); }});
    for (Step& s : click("the menu's Cloud", on_cloud)) steps.push_back(std::move(s));
    steps.push_back({"the Cloud page settles " + why, [](Workspace&) {}, [&, on_cloud](Workspace& ws) { return on_cloud(ws) && ++waited > 20; }});
    return steps;
  };
  add(open_cloud_page("with the session on the machine"));
  road.push_back({"the page refuses Stop and Delete while the session is there", [](Workspace&) {},
                  [&](Workspace& ws) {
                    const auto& in_use = settings(ws)->opened.in_use;
                    EXPECT_EQ(in_use.size(), 1u);
                    if (!in_use.empty()) {
                      EXPECT_EQ(in_use[0].second, "Deploy the site");
                    }
                    return ++waited > 4;
                  }});
  // Stop is disabled: a click on it sends nothing.
  road.push_back({"the pointer finds the disabled Stop", [&](Workspace& ws) { start_walk(pane, machine_item(ws, "###fly-stop")); },
                  [&](Workspace&) { return walking() && GImGui->HoveredIdDisabled; }});
  road.push_back(to_the_end("the machine's refusal"));
  road.push_back(shot("fly-window-8-in-use.png"));
  road.push_back({"the pointer back on the disabled Stop", [&](Workspace& ws) { start_walk(pane, machine_item(ws, "###fly-stop")); },
                  [&](Workspace&) { return walking() && GImGui->HoveredIdDisabled; }});
  int stops_before = 0;
  road.push_back({"the disabled Stop pressed", [&](Workspace& ws) {
                    stops_before = requests_of("POST", "/v1/apps/" + app_of(ws) + "/machines/");
                    display.button(true);
                  },
                  frames(2)});
  road.push_back({"the disabled Stop released", release, frames(10)});
  road.push_back({"nothing was asked of Fly.io", [](Workspace&) {},
                  [&](Workspace& ws) {
                    EXPECT_FALSE(ws.fly.job);
                    EXPECT_EQ(requests_of("POST", "/v1/apps/" + app_of(ws) + "/machines/"), stops_before);
                    return true;
                  }});
  add(close_dialog());
  // The session leaves the machine (as when it is brought back).
  road.push_back({"the session leaves the machine",
                  [&](Workspace& ws) {
                    std::erase_if(ws.store.state.sessions, [](const auto& s) { return s.id == CLOUD_SESSION; });
                    ASSERT_TRUE(ws.store.write_state(true));
                    // What the Workspace knew of it goes too, as after a bring-back.
                    ws.statuses.erase(CLOUD_SESSION);
                    ws.agent_states.erase(CLOUD_SESSION);
                    ws.cloud_checks.erase(CLOUD_SESSION);
                    ws.cloud_errors.erase(CLOUD_SESSION);
                  },
                  frames(4)});
  add(open_cloud_page("once the session is gone"));
  // Delete machine, its confirmation, and everything of the machine goes.
  std::string deleted_app;
  fs::path key_file;
  road.push_back({"the pointer finds Stop's row again",
                  [&](Workspace& ws) {
                    deleted_app = app_of(ws);
                    key_file = cloud_dir.parent_path() / "cloud-keys" / deleted_app;
                    EXPECT_TRUE(fs::exists(key_file));
                    EXPECT_NE(slurp(cloud_dir / "ssh/known_hosts").find(host.address()), std::string::npos);
                    start_walk(pane, machine_item(ws, "###fly-stop"));
                  },
                  [&](Workspace&) { return walking() && !GImGui->HoveredIdDisabled; }});
  road.push_back({"the pointer finds Delete machine on the row", [&](Workspace& ws) { start_row_walk(machine_item(ws, "###fly-delete")); },
                  [&](Workspace&) { return walking(); }});
  for (Step& s : click("Delete machine", [](Workspace& ws) {
         return settings(ws)->fly_section->confirm &&
                settings(ws)->fly_section->confirm->kind == fly_section::Confirm::Kind::Delete;
       }))
    road.push_back(std::move(s));
  road.push_back({"the delete confirmation settles", [](Workspace&) {}, frames(6)});
  road.push_back(to_the_end("the confirmation"));
  road.push_back(shot("fly-window-9-confirm-delete.png"));
  road.push_back({"the pointer finds the confirmation's Delete",
                  [&](Workspace& ws) { start_walk(pane, machine_item(ws, "###fly-delete-yes-" + deleted_app)); },
                  [&](Workspace&) { return walking(); }});
  for (Step& s : click("the confirmation's Delete", [&](Workspace& ws) {
         return !ws.fly.job && ws.store.state.settings.cloud_hosts.empty() && requests_of("DELETE", "/v1/apps/" + deleted_app) == 1;
       }))
    road.push_back(std::move(s));
  road.push_back({"the machine, its key and its pin are gone", [](Workspace&) {},
                  [&](Workspace& ws) {
                    EXPECT_FALSE(server.world()["apps"].contains(deleted_app));
                    EXPECT_FALSE(fs::exists(key_file));
                    EXPECT_EQ(slurp(cloud_dir / "ssh/known_hosts").find(host.address()), std::string::npos);
                    EXPECT_FALSE(known(ws, deleted_app));
                    EXPECT_TRUE(settings(ws)->opened.hosts.empty());
                    return ++waited > 6;
                  }});
  road.push_back(shot("fly-window-10-deleted.png"));
  add(close_dialog());
  road.push_back({"the sidebar offers Add machine… again", [](Workspace&) {},
                  [&](Workspace&) {
                    ImGuiWindow* list = frame_test::drawn_child("projects");
                    return list && ++waited > 10;
                  }});
  road.push_back(shot("fly-window-11-no-machines-again.png"));
  add(find_then_click("Add machine… once more", [] { return frame_test::drawn_child("projects"); }, page_item({}, "###add-machine"),
                      [](Workspace& ws) { return settings(ws) && settings(ws)->page == SettingsPage::Cloud; }, 22));

  std::size_t next = 0;
  bool acted = false;
  int frame = 0;
  auto step_start = std::chrono::steady_clock::now();
  double now = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.05 * frame;
    if (!f.workspace || frame < 5) return true;
    Workspace& ws = *f.workspace;
    if (next == road.size()) return false;
    const Step& step = road[next];
    if (!acted) {
      waited = 0;
      step.act(ws);
      acted = true;
      step_start = std::chrono::steady_clock::now();
      return !::testing::Test::HasFatalFailure();
    }
    if (!step.done(ws)) {
      // A step that never comes fails the run after a generous limit.
      if (std::chrono::steady_clock::now() - step_start < 90s) return true;
      ADD_FAILURE() << "not done in time: " << step.name;
      display.button(false);
      return false;
    }
    ++next;
    acted = false;
    return true;
  };
  Launch launch;
  launch.width = 1300;
  launch.height = 900;
  EXPECT_EQ(run(launch, hooks), 0);
  platform::lang::OVERRIDE.reset();
  EXPECT_EQ(next, road.size()) << "the road ended early at: " << (next < road.size() ? road[next].name : "");
  (void)tw_test::fly_host_detail::sh(fmt::format("TMUX_TMPDIR={} tmux -L tarnwick kill-server 2>/dev/null; true", h.string()));
  if (next == road.size() && !::testing::Test::HasFailure()) result("done");
}

TEST(FlyWindow, AMachineMadeUsedAndDeletedFromTheCloudPage) {
  if (tw_test::bus_child_role() == ROLE) {
    drive_the_window();
    return;
  }
  if (auto missing = tw_test::FlyHost::why_not()) GTEST_SKIP() << *missing;
  tw_test::TempHome home;
  const auto results = tw_test::run_in_private_bus("FlyWindow.AMachineMadeUsedAndDeletedFromTheCloudPage", ROLE, home.path(),
                                                   std::chrono::seconds(280));
  std::string all;
  for (const auto& line : results) all += line + "\n";
  EXPECT_EQ(results, std::vector<std::string>{"done"}) << all;
}

}  // namespace
}  // namespace tarnwick::app
