// Fly.io in the real window, as a new user meets it: the desktop's secret
// store is gnome-keyring on a private bus, the local Machines API server and
// a real sshd stand for Fly.io and the machine, a fake `fly` on the PATH for
// flyctl, and the X server's own pointer and keys do the clicking on a
// private display. Every control is found where the window drew it in that
// frame (the pointer walks until ImGui says the widget is under it, and
// scrolls the page with the wheel when it is out of sight), and every step is
// checked by its effect: the requests the server recorded, the secret store,
// the stored settings, the page's state. Screenshots of each state go to
// <build>/screenshots/fly-window-*.png.
//
// The machine's road, with a token already stored: "Add machine…" in the
// sidebar opens the Cloud page, which connects and loads the regions; a
// region is picked and "Reload" asks again; "Create my machine" and "Create
// and accept the cost" run the creation, whose steps show on the job line;
// the machine is listed "on"; Stop and Start follow; Cancel closes the
// dialog; a session on the machine shows its cloud status in the sidebar;
// the dialog opened again by its shortcut refuses Stop while the session is
// there; once it is gone, "Delete machine" and the confirmation's Delete take
// the machine, its key and its pinned host key away, and the sidebar offers
// "Add machine…" again.
//
// The account's road, with no token and a creation left incomplete:
// "Connect to Fly.io" and Cancel, then "Connect to Fly.io" again, an
// organisation picked and "Use this organization" (flyctl makes the token,
// the store keeps it); Disconnect; a token pasted under Advanced and saved,
// "Test token"; the incomplete machine's Delete; the token row's Delete.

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
#include "window_shots.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"
#include "window_driver.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as None.
#include "settings_hand.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using settings_dialog::SettingsDialog;
using settings_dialog::SettingsPage;
using namespace settings_hand;

constexpr const char* TOKEN = "FlyV1 fm2_window_token_one,fm2_window_token_two";
constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000005a";
constexpr const char* CLOUD_SESSION = "5a5a5a5a-1111-4111-8111-111111111111";
constexpr const char* INCOMPLETE = "tarnwick-0a1b2c";
constexpr const char* ACCOUNT = "fly-api-token";

using tw_test::result;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fly_section::FlySection* section(Workspace& ws) {
  SettingsDialog* d = settings(ws);
  return d && d->page == SettingsPage::Cloud ? d->fly_section.get() : nullptr;
}

std::optional<std::string> stored_token() {
  auto got = platform::desktop::keychain::get(ACCOUNT);
  return got ? *got : std::nullopt;
}

// One step of the user's road: what it does, and when it is done.
using window_shots::Step;

// The hand with the Cloud page's own widgets and ways in.
class FlyHand : public settings_hand::Hand {
 public:
  using Hand::Hand;
  static std::vector<Push> fly_path() { return {int(SettingsPage::Cloud), std::string("fly-section")}; }
  static Target fly_item(const std::string& label) { return item(fly_path(), label); }
  static Target row_item(const std::string& row, const std::string& label) {
    std::vector<Push> path = fly_path();
    path.emplace_back(row);
    return item(path, label);
  }
  // Ctrl+Shift+, opens the Settings; its menu leads to the Cloud page.
  std::vector<Step> open_cloud_page(const std::string& why) {
    return open_page(SettingsPage::Cloud, why, [](Workspace& ws) { return section(ws) != nullptr; });
  }
  // The window placed; then "Add machine…" in the sidebar opens the Cloud page.
  std::vector<Step> start(const std::string& first_shot) {
    std::vector<Step> steps = place(first_shot);
    for (Step& s : find_and_click("Add machine… in the sidebar", sidebar_list, item({}, "###add-machine"),
                                  [](Workspace& ws) { return section(ws) != nullptr; }, {22}))
      steps.push_back(std::move(s));
    return steps;
  }
};

// What both roads stand on, inside the private bus: the keyring, the
// machine and its Machines API server, a private display, the window's
// folders, one project, and the state file with `settings`.
class World {
 public:
  /// `token`: the token already in the secret store, or none.
  World(const tarnwick_core::settings::Settings& settings, std::optional<std::string> token) {
    if (!keyring_.ready()) {
      ADD_FAILURE() << "gnome-keyring did not come up";
      return;
    }
    const auto stored = token ? platform::desktop::keychain::set(ACCOUNT, "Fly.io API token", *token)
                              : platform::desktop::keychain::remove(ACCOUNT);
    if (!stored) {
      ADD_FAILURE() << "the secret store: " << stored.error();
      return;
    }
    if (!host_.start()) {
      ADD_FAILURE() << "the machine's sshd did not come up";
      return;
    }
    if (!display_.ok()) {
      ADD_FAILURE() << "Xvfb did not start";
      return;
    }
    home_ = fs::canonical(std::getenv("HOME"));
    env_.set(tw_test::window_folders(home_));
    env_.set({{"SHELL", "/bin/sh"},
              {"TARNWICK_FLY_HOST", host_.server().host()},
              {"TARNWICK_FLY_CA_FILE", host_.server().cert().string()},
              {"PATH", (home_ / "bin").string() + ":" + std::getenv("PATH")}});
    platform::lang::OVERRIDE = platform::lang::Lang::En;
    fs::create_directories(home_ / "site");
    fs::create_directories(home_ / "bin");
    tarnwick_core::store::Store store;
    store.path = home_ / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    tarnwick_core::model::Project project;
    project.id = PROJECT;
    project.name = "site";
    project.path = home_ / "site";
    store.state.projects.push_back(project);
    store.state.settings = settings;
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    store.state.settings.telemetry = false;
    ok_ = bool(store.write_state(false));
    EXPECT_TRUE(ok_) << "the state file";
  }
  ~World() {
    platform::lang::OVERRIDE.reset();
    if (!home_.empty())
      (void)tw_test::fly_host_detail::sh(fmt::format("TMUX_TMPDIR={} tmux -L tarnwick kill-server 2>/dev/null; true", home_.string()));
  }
  bool ok() const { return ok_; }
  tw_test::FlyHost& host() { return host_; }
  tw_test::FlyServer& server() { return host_.server(); }
  tw_test::PrivateX& display() { return display_; }
  const fs::path& home() const { return home_; }
  fs::path cloud_dir() const { return home_ / ".local/share/tarnwick/cloud"; }
  static fs::path shots() {
    const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
    fs::create_directories(dir);
    return dir;
  }
  // The requests whose method is `method` and whose path begins with `prefix`.
  int requests(const std::string& method, const std::string& prefix) {
    int n = 0;
    for (const auto& r : server().requests())
      if (r["method"] == method && r["path"].get<std::string>().starts_with(prefix)) ++n;
    return n;
  }

 private:
  tw_test::Keyring keyring_;
  tw_test::FlyHost host_{TOKEN};
  tw_test::PrivateX display_{"1600x1000x24"};
  tw_test::ScopedEnv env_;
  fs::path home_;
  bool ok_ = false;
};

std::string app_of(Workspace& ws) {
  const auto& hosts = ws.store.state.settings.cloud_hosts;
  return hosts.empty() || !hosts[0].fly ? std::string() : hosts[0].fly->app;
}

std::optional<fly_section::KnownState> known(Workspace& ws, const std::string& app) {
  auto found = ws.fly.known.find(app);
  if (found == ws.fly.known.end()) return std::nullopt;
  return found->second;
}

// The machine's road (see the top of the file).
void machine_road() {
  World world({}, TOKEN);
  ASSERT_TRUE(world.ok());
  tw_test::FlyServer& server = world.server();
  tw_test::FlyHost& host = world.host();
  FlyHand hand(world.display(), World::shots());
  using H = FlyHand;
  auto machine_state = [&](Workspace& ws) -> std::string {
    const std::string app = app_of(ws);
    const auto all = server.world();
    if (app.empty() || !all["apps"].contains(app)) return "";
    for (const auto& [id, m] : all["apps"][app]["machines"].items()) return m["state"].get<std::string>();
    return "";
  };
  auto machine_item = [](Workspace& ws, const std::string& label) { return H::row_item(ws.store.state.settings.cloud_hosts.at(0).id, label); };
  auto connected = [](Workspace& ws) {
    auto* s = section(ws);
    return s && s->tested && std::holds_alternative<std::vector<tarnwick_core::fly::Region>>(s->regions) && !s->regions_job;
  };

  hand.add(hand.start("fly-window-1-no-machines.png"));
  hand.add(hand.wait("the page connects with the stored token and loads the regions", [&](Workspace& ws) {
    if (!connected(ws)) return false;
    EXPECT_EQ(section(ws)->tested->org_slug, "test-org");
    EXPECT_EQ(world.requests("GET", "/v1/tokens/current"), 1);
    EXPECT_EQ(world.requests("GET", "/v1/platform/regions"), 1);
    return true;
  }));
  // The combo's list, and Ashburn picked from it; then Reload asks again.
  hand.add(hand.find_and_click("the region combo", H::pane, H::fly_item("##fly-region"), [](Workspace&) { return combo_list() != nullptr; }));
  hand.add(hand.find_and_click(
      "Ashburn in the list", combo_list,
      [] {
        ImGuiWindow* list = combo_list();
        return list && GImGui->HoveredId == item_id(list, {}, "Ashburn, Virginia (US) (iad)");
      },
      [](Workspace& ws) { return section(ws) && section(ws)->region == std::optional<std::string>("iad"); }));
  hand.add(hand.find("the region combo again", H::pane, H::fly_item("##fly-region")));
  hand.add(hand.find_on_row_and_click("Reload", H::fly_item("###fly-regions"), [&](Workspace& ws) {
    return world.requests("GET", "/v1/platform/regions") == 2 && !section(ws)->regions_job;
  }));
  hand.add(hand.frames("the regions settle", 10));
  hand.add(hand.shot("fly-window-2-connected.png"));
  // Create, confirmed; the job line names each step.
  std::set<fly_create::FlyStep> steps_seen;
  bool step_shot = false;
  hand.add(hand.find_and_click("Create my machine", H::pane, H::fly_item("###fly-create"),
                               [](Workspace& ws) { return section(ws)->confirm.has_value(); }));
  hand.add(hand.frames("the confirmation settles", 6));
  hand.add(hand.to_the_end("the confirmation"));
  hand.add(hand.shot("fly-window-3-confirm.png"));
  hand.add(hand.find_and_click("Create and accept the cost", H::pane, H::fly_item("###fly-create-accept"),
                               [](Workspace& ws) { return ws.fly.job.has_value() || !ws.store.state.settings.cloud_hosts.empty(); }));
  hand.add(hand.wait("the creation runs, step by step", [&](Workspace& ws) {
    if (auto* s = section(ws); s && s->status.job && s->status.job->step) {
      steps_seen.insert(*s->status.job->step);
      if (!step_shot) {
        step_shot = true;
        EXPECT_TRUE(save_screenshot(World::shots() / "fly-window-4-creating.png"));
      }
    }
    return !ws.fly.job && !ws.store.state.settings.cloud_hosts.empty();
  }));
  hand.add(hand.wait("the machine is listed on", [&](Workspace& ws) {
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
    return ++hand.waited() > 6;
  }));
  hand.add(hand.shot("fly-window-5-machine-on.png"));
  // Stop, then Start: the row's state follows the server's.
  hand.add({"the pointer finds Stop", [&](Workspace& ws) { hand.start_walk(H::pane, machine_item(ws, "###fly-stop")); },
            [&](Workspace&) { return hand.walking(); }});
  hand.add(hand.click("Stop", [&](Workspace& ws) {
    return !ws.fly.job && known(ws, app_of(ws)) == fly_section::KnownState::Stopped && machine_state(ws) == "stopped";
  }));
  hand.add(hand.frames("the stopped row settles", 6));
  hand.add(hand.shot("fly-window-6-stopped.png"));
  hand.add({"the pointer finds Stop's row", [&](Workspace& ws) { hand.start_walk(H::pane, machine_item(ws, "###fly-stop")); },
            [&](Workspace&) { return hand.walking(); }});
  hand.add({"the pointer finds Start on the row", [&](Workspace& ws) { hand.start_row_walk(machine_item(ws, "###fly-start")); },
            [&](Workspace&) { return hand.walking(); }});
  hand.add(hand.click("Start", [&](Workspace& ws) {
    return !ws.fly.job && known(ws, app_of(ws)) == fly_section::KnownState::On && machine_state(ws) == "started" &&
           world.requests("GET", "/v1/apps/" + app_of(ws) + "/machines/") >= 2;
  }));
  // Cancel closes the dialog; a session on the machine (as one sent there
  // earlier) shows its cloud status in the sidebar.
  hand.add(hand.close_dialog());
  hand.add({"a session runs on the machine",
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
              s.cwd = world.home() / "site";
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
  hand.add(hand.wait("the sidebar says so", [&](Workspace& ws) {
    EXPECT_FALSE(ws.cloud_errors.contains(CLOUD_SESSION)) << ws.cloud_errors[CLOUD_SESSION];
    EXPECT_EQ(ws.agent_states[CLOUD_SESSION], tarnwick_core::agent_state::AgentState::Permission);
    return ++hand.waited() > 10;
  }));
  hand.add(hand.shot("fly-window-7-sidebar-session.png"));
  // The page refuses Stop and Delete while the session is there: a click on
  // the disabled Stop sends nothing.
  hand.add(hand.open_cloud_page("with the session on the machine"));
  hand.add(hand.wait("the page knows the session", [&](Workspace& ws) {
    const auto& in_use = settings(ws)->opened.in_use;
    EXPECT_EQ(in_use.size(), 1u);
    if (!in_use.empty()) {
      EXPECT_EQ(in_use[0].second, "Deploy the site");
    }
    return true;
  }));
  hand.add(hand.to_the_end("the machine's refusal"));
  hand.add(hand.shot("fly-window-8-in-use.png"));
  hand.add({"the pointer finds the disabled Stop", [&](Workspace& ws) { hand.start_walk(H::pane, machine_item(ws, "###fly-stop")); },
            [&](Workspace&) { return hand.walking() && GImGui->HoveredIdDisabled; }});
  int posts_before = 0;
  hand.add({"the disabled Stop pressed",
            [&](Workspace& ws) {
              posts_before = world.requests("POST", "/v1/apps/" + app_of(ws) + "/machines/");
              world.display().button(true);
            },
            [&](Workspace&) { return ++hand.waited() >= 2; }});
  hand.add({"the disabled Stop released", [&](Workspace&) { world.display().button(false); },
            [&](Workspace&) { return ++hand.waited() >= 10; }});
  hand.add(hand.wait("nothing was asked of Fly.io", [&](Workspace& ws) {
    EXPECT_FALSE(ws.fly.job);
    EXPECT_EQ(world.requests("POST", "/v1/apps/" + app_of(ws) + "/machines/"), posts_before);
    return true;
  }));
  hand.add(hand.close_dialog());
  hand.add({"the session leaves the machine",
            [&](Workspace& ws) {
              std::erase_if(ws.store.state.sessions, [](const auto& s) { return s.id == CLOUD_SESSION; });
              ASSERT_TRUE(ws.store.write_state(true));
              // What the Workspace knew of it goes too, as after a bring-back.
              ws.statuses.erase(CLOUD_SESSION);
              ws.agent_states.erase(CLOUD_SESSION);
              ws.cloud_checks.erase(CLOUD_SESSION);
              ws.cloud_errors.erase(CLOUD_SESSION);
            },
            [&](Workspace&) { return ++hand.waited() >= 4; }});
  hand.add(hand.open_cloud_page("once the session is gone"));
  // Delete machine, its confirmation, and everything of the machine goes.
  std::string deleted;
  fs::path key_file;
  hand.add({"the pointer finds Stop's row again",
            [&](Workspace& ws) {
              deleted = app_of(ws);
              key_file = world.cloud_dir().parent_path() / "cloud-keys" / deleted;
              EXPECT_TRUE(fs::exists(key_file));
              EXPECT_NE(slurp(world.cloud_dir() / "ssh/known_hosts").find(host.address()), std::string::npos);
              hand.start_walk(H::pane, machine_item(ws, "###fly-stop"));
            },
            [&](Workspace&) { return hand.walking() && !GImGui->HoveredIdDisabled; }});
  hand.add({"the pointer finds Delete machine on the row", [&](Workspace& ws) { hand.start_row_walk(machine_item(ws, "###fly-delete")); },
            [&](Workspace&) { return hand.walking(); }});
  hand.add(hand.click("Delete machine", [](Workspace& ws) {
    return section(ws)->confirm && section(ws)->confirm->kind == fly_section::Confirm::Kind::Delete;
  }));
  hand.add(hand.frames("the delete confirmation settles", 6));
  hand.add(hand.to_the_end("the confirmation"));
  hand.add(hand.shot("fly-window-9-confirm-delete.png"));
  hand.add({"the pointer finds the confirmation's Delete",
            [&](Workspace& ws) { hand.start_walk(H::pane, machine_item(ws, "###fly-delete-yes-" + deleted)); },
            [&](Workspace&) { return hand.walking(); }});
  hand.add(hand.click("the confirmation's Delete", [&](Workspace& ws) {
    return !ws.fly.job && ws.store.state.settings.cloud_hosts.empty() && world.requests("DELETE", "/v1/apps/" + deleted) == 1;
  }));
  hand.add(hand.wait("the machine, its key and its pin are gone", [&](Workspace& ws) {
    EXPECT_FALSE(server.world()["apps"].contains(deleted));
    EXPECT_FALSE(fs::exists(key_file));
    EXPECT_EQ(slurp(world.cloud_dir() / "ssh/known_hosts").find(host.address()), std::string::npos);
    EXPECT_FALSE(known(ws, deleted));
    EXPECT_TRUE(settings(ws)->opened.hosts.empty());
    return ++hand.waited() > 6;
  }));
  hand.add(hand.shot("fly-window-10-deleted.png"));
  hand.add(hand.close_dialog());
  hand.add(hand.frames("the sidebar without the machine", 10));
  hand.add(hand.shot("fly-window-11-no-machines-again.png"));
  hand.add(hand.find_and_click("Add machine… once more", H::sidebar_list, H::item({}, "###add-machine"),
                               [](Workspace& ws) { return section(ws) != nullptr; }, {22}));
  hand.run_road();
  if (!::testing::Test::HasFailure()) result("done");
}

// A fake flyctl: its organisations follow the file "mode" beside it; the
// organisation token it makes is the server's.
constexpr const char* FAKE_FLY = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$@" >> "$dir/calls"
case "$1 $2" in
  "orgs list")
    if [ "$(cat "$dir/mode")" = hang ]; then exec sleep 300; fi
    echo '{"test-org":"Test Org","zeta":"Zeta Corp"}';;
  "tokens create") echo 'FlyV1 fm2_window_token_one,fm2_window_token_two';;
  *) exit 3;;
esac
)SH";

// The account's road (see the top of the file).
void account_road() {
  tarnwick_core::settings::Settings with_incomplete;
  with_incomplete.fly_pending.push_back({INCOMPLETE, "ams", "2026-12-28T07:00:00Z"});
  World world(with_incomplete, std::nullopt);
  ASSERT_TRUE(world.ok());
  const fs::path bin = world.home() / "bin";
  std::ofstream(bin / "fly") << FAKE_FLY;
  fs::permissions(bin / "fly", fs::perms::owner_all);
  std::ofstream(bin / "mode") << "hang";
  FlyHand hand(world.display(), World::shots());
  using H = FlyHand;
  auto connected = [](Workspace& ws) {
    auto* s = section(ws);
    return s && s->token == fly_section::TokenState::Saved && s->tested && !s->token_job && !s->test_job;
  };

  hand.add(hand.start("fly-window-a1-sidebar.png"));
  hand.add(hand.wait("the page reads no token", [](Workspace& ws) {
    auto* s = section(ws);
    return s && s->token == fly_section::TokenState::Missing && !s->token_job;
  }));
  hand.add(hand.to_the_end("the incomplete machine"));
  hand.add(hand.shot("fly-window-a2-not-connected.png"));
  // Connect, then Cancel while flyctl hangs: nothing is left on the page.
  hand.add(hand.find_and_click("Connect to Fly.io", H::pane, H::fly_item("###fly-connect"), [&](Workspace& ws) {
    return section(ws)->connecting.has_value() && slurp(bin / "calls").find("orgs list --json") != std::string::npos;
  }));
  hand.add(hand.frames("the connecting row settles", 6));
  hand.add(hand.shot("fly-window-a3-connecting.png"));
  hand.add(hand.find_and_click("Cancel on the connecting row", H::pane, H::fly_item("###fly-cancel"),
                               [](Workspace& ws) {
                                 auto* s = section(ws);
                                 return !s->connecting && s->abandoned.empty() &&
                                        std::holds_alternative<std::monostate>(s->orgs);
                               },
                               {14, 90, 120, 150, 180}));
  // Connect again, with flyctl answering: two organisations to choose from.
  hand.add({"flyctl answers from now on", [&](Workspace&) { std::ofstream(bin / "mode") << "several"; },
            [&](Workspace&) { return ++hand.waited() >= 1; }});
  hand.add(hand.find_and_click("Connect to Fly.io again", H::pane, H::fly_item("###fly-connect"), [](Workspace& ws) {
    auto* s = section(ws);
    return !s->connecting && std::holds_alternative<std::vector<tarnwick_core::fly::FlyctlOrg>>(s->orgs);
  }));
  hand.add(hand.find_and_click("the organisation combo", H::pane, H::fly_item("##fly-org"), [](Workspace&) { return combo_list() != nullptr; }));
  hand.add(hand.find_and_click(
      "Test Org in the list", combo_list,
      [] {
        ImGuiWindow* list = combo_list();
        return list && GImGui->HoveredId == item_id(list, {}, "Test Org (test-org)");
      },
      [](Workspace& ws) { return section(ws)->org == std::optional<std::string>("test-org"); }));
  hand.add(hand.frames("the picker settles", 6));
  hand.add(hand.shot("fly-window-a4-organizations.png"));
  hand.add(hand.find_and_click("Use this organization", H::pane, H::fly_item("###fly-use-org"), [&](Workspace& ws) {
    if (!connected(ws)) return false;
    EXPECT_EQ(section(ws)->tested->org_slug, "test-org");
    EXPECT_EQ(stored_token(), std::optional<std::string>(TOKEN));
    EXPECT_NE(slurp(bin / "calls").find("tokens create org -o test-org -x 8760h -n tarnwick"), std::string::npos) << slurp(bin / "calls");
    return true;
  }));
  hand.add(hand.frames("the connected row settles", 6));
  hand.add(hand.shot("fly-window-a5-connected.png"));
  // Disconnect deletes the stored token.
  hand.add(hand.find_and_click("Disconnect", H::pane, H::fly_item("###fly-disconnect"), [](Workspace& ws) {
    auto* s = section(ws);
    return s->token == fly_section::TokenState::Missing && !s->token_job && !s->tested && !stored_token();
  }));
  // A token pasted under Advanced, saved and tested; then "Test token" again.
  hand.add(hand.find_and_click("Advanced", H::pane, H::fly_item("###fly-advanced"), [](Workspace&) {
    ImGuiWindow* p = H::pane();
    return p && p->StateStorage.GetInt(item_id(p, H::fly_path(), "###fly-advanced"), 0) != 0;
  }));
  hand.add(hand.find_and_click("the token field", H::pane, H::fly_item("##fly-token"), [](Workspace&) {
    ImGuiWindow* p = H::pane();
    return p && GImGui->ActiveId == item_id(p, H::fly_path(), "##fly-token");
  }));
  hand.add({"the token typed",
            [&](Workspace&) { EXPECT_TRUE(tw_test::window_driver::tool({"xdotool", "type", "--delay", "15", TOKEN})); },
            [](Workspace& ws) { return section(ws)->token_input == TOKEN; }});
  hand.add(hand.find_on_row_and_click("Save", H::fly_item("###fly-token-save"), [&](Workspace& ws) {
    if (!connected(ws)) return false;
    EXPECT_TRUE(section(ws)->token_input.empty());
    EXPECT_EQ(stored_token(), std::optional<std::string>(TOKEN));
    return true;
  }));
  hand.add(hand.frames("the saved token settles", 6));
  hand.add(hand.shot("fly-window-a6-pasted.png"));
  int tests_before = 0;
  hand.add({"the pointer finds the token field again",
            [&](Workspace&) {
              tests_before = world.requests("GET", "/v1/tokens/current");
              hand.start_walk(H::pane, H::fly_item("##fly-token"));
            },
            [&](Workspace&) { return hand.walking(); }});
  hand.add(hand.find_on_row_and_click("Test token", H::fly_item("###fly-token-test"), [&](Workspace& ws) {
    return world.requests("GET", "/v1/tokens/current") == tests_before + 1 && connected(ws);
  }));
  // The incomplete machine's Delete and its confirmation: Fly.io has no such
  // app any more (404), which counts as gone.
  hand.add(hand.find_and_click("the incomplete machine's Delete", H::pane, H::row_item(INCOMPLETE, "###fly-incomplete-delete"),
                               [](Workspace& ws) {
                                 return section(ws)->confirm &&
                                        section(ws)->confirm->kind == fly_section::Confirm::Kind::DeleteIncomplete;
                               }));
  hand.add(hand.to_the_end("the confirmation"));
  hand.add(hand.shot("fly-window-a7-confirm-incomplete.png"));
  hand.add(hand.find_and_click("the confirmation's Delete", H::pane, H::row_item(INCOMPLETE, std::string("###fly-delete-yes-") + INCOMPLETE),
                               [&](Workspace& ws) {
                                 return !ws.fly.job && ws.store.state.settings.fly_pending.empty() &&
                                        world.requests("DELETE", std::string("/v1/apps/") + INCOMPLETE) == 1;
                               }));
  hand.add(hand.wait("the incomplete machine is gone from the page", [](Workspace& ws) {
    EXPECT_FALSE(ws.fly.errors.contains(INCOMPLETE)) << ws.fly.errors[INCOMPLETE];
    return settings(ws)->opened.fly_pending.empty();
  }));
  // The token row's Delete.
  hand.add(hand.find("the token field once more", H::pane, H::fly_item("##fly-token")));
  hand.add(hand.find_on_row_and_click("the token row's Delete", H::fly_item("###fly-token-delete"), [](Workspace& ws) {
    auto* s = section(ws);
    return s->token == fly_section::TokenState::Missing && !s->token_job && !stored_token();
  }));
  hand.add(hand.frames("the page without a token settles", 6));
  hand.add(hand.shot("fly-window-a8-token-deleted.png"));
  hand.run_road();
  if (!::testing::Test::HasFailure()) result("done");
}

// Runs `road` again in a private bus of its own (the keyring lives there)
// and expects it to come to its end.
void in_private_bus(const std::string& test, const std::string& role, void (*road)()) {
  if (tw_test::bus_child_role() == role) {
    road();
    return;
  }
  if (auto missing = tw_test::FlyHost::why_not()) GTEST_SKIP() << *missing;
  if (!fs::exists("/usr/bin/xdotool")) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
  tw_test::TempHome home;
  const auto results = tw_test::run_in_private_bus(test, role, home.path(), std::chrono::seconds(280));
  std::string all;
  for (const auto& line : results) all += line + "\n";
  EXPECT_EQ(results, std::vector<std::string>{"done"}) << all;
}

TEST(FlyWindow, AMachineMadeUsedAndDeletedFromTheCloudPage) {
  in_private_bus("FlyWindow.AMachineMadeUsedAndDeletedFromTheCloudPage", "fly-window-machine", machine_road);
}

TEST(FlyWindow, TheAccountConnectedDisconnectedAndPastedFromTheCloudPage) {
  in_private_bus("FlyWindow.TheAccountConnectedDisconnectedAndPastedFromTheCloudPage", "fly-window-account", account_road);
}

}  // namespace
}  // namespace tarnwick::app
