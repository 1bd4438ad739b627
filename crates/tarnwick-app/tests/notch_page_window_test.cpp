// The Settings' Notch page in the real window, beside the real Pemma: the
// workspace starts this build's `pemma` as its notch on the same private
// display; once Pemma has reported its hooks, "Open Pemma settings…" is
// clicked with the X server's own pointer, and Pemma maps its own settings
// window on the Agents section. Screenshots: <build>/screenshots/notch-page-*.png.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <platform/lang.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
// Last: the X headers it includes define names such as None.
#include "settings_hand.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace settings_hand;

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000007c";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the display shows a window titled "Pemma Settings".
bool pemma_settings_shown() {
  auto found = tw_test::window_driver::tool({"xdotool", "search", "--onlyvisible", "--name", "^Pemma Settings$"});
  return found && !found->empty();
}

TEST(NotchPageWindow, OpenPemmaSettingsRaisesPemmasOwnWindowOnTheAgentsSection) {
  const fs::path app = fs::path(TW_BINARY_DIR) / "notch" / "Pemma" / "pemma";
  if (!fs::exists(app)) GTEST_SKIP() << app << " is not built";
  if (!fs::exists("/usr/bin/xdotool")) FAIL() << "xdotool is missing (scripts/deps installs xdotool)";
  tw_test::PrivateX display("1600x1000x24");
  if (!display.ok()) GTEST_FAIL() << "no private X server";
  tw_test::TempHome tmp;
  const fs::path home = fs::canonical(tmp.path());
  tw_test::ScopedEnv env;
  env.set(tw_test::window_folders(home));
  // Pemma's defaults, lock and socket in the test's home too.
  env.set({{"XDG_CONFIG_HOME", (home / "config").string()},
           {"XDG_RUNTIME_DIR", home.string()},
           {"SHELL", "/bin/sh"},
           {"TARNWICK_PEMMA_APP", app.string()}});
  platform::lang::OVERRIDE = platform::lang::Lang::En;
  fs::create_directories(home / "site");
  tarnwick_core::store::Store store;
  store.path = home / "tarnwick" / "state.json";
  fs::create_directories(store.path.parent_path());
  tarnwick_core::model::Project project;
  project.id = PROJECT;
  project.name = "site";
  project.path = home / "site";
  store.state.projects.push_back(project);
  store.state.settings.notch = true;
  store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
  store.state.settings.telemetry = false;
  ASSERT_TRUE(store.write_state(false)) << "the state file";
  const fs::path defaults = home / "config" / "Pemma" / "defaults.json";

  Hand hand(display, window_shots::folder());
  auto on_notch = [](Workspace& ws) {
    SettingsDialog* d = settings(ws);
    return d != nullptr && d->page == SettingsPage::Notch;
  };
  hand.add(hand.place("notch-page-1-window.png"));
  hand.add(hand.open_page(SettingsPage::Notch, "on the Notch page", on_notch));
  // The button waits for the notch's word on the hooks.
  hand.add(hand.wait("Pemma reports its hooks", [](Workspace& ws) {
    SettingsDialog* d = settings(ws);
    return d != nullptr && d->hooks_status.has_value();
  }));
  hand.add(hand.frames("the page drawn with its buttons enabled", 6));
  hand.add(hand.shot("notch-page-2-notch.png"));
  hand.add({"no Pemma window before the click", [](Workspace&) { EXPECT_FALSE(pemma_settings_shown()); },
            [](Workspace&) { return true; }});
  hand.add(hand.find_and_click("Open Pemma settings…", Hand::pane,
                               Hand::item({int(SettingsPage::Notch)}, "###open-pemma-settings"),
                               [&](Workspace&) {
                                 return pemma_settings_shown() &&
                                        slurp(defaults).find("\"settingsSection\": \"agents\"") != std::string::npos;
                               }));
  hand.add(hand.frames("Pemma's window drawn", 30));
  hand.add({"the picture of both windows",
            [](Workspace&) {
              EXPECT_TRUE(tw_test::window_driver::tool(
                  {"import", "-window", "root", (window_shots::folder() / "notch-page-3-pemma-settings.png").string()}));
            },
            [](Workspace&) { return true; }});
  hand.run_road();
  // (Pemma ends with the window's workspace: its window is looked for on the road.)
  EXPECT_NE(slurp(defaults).find("\"settingsSection\": \"agents\""), std::string::npos) << slurp(defaults);
  platform::lang::OVERRIDE.reset();
  (void)tw_test::window_driver::tool({"tmux", "-L", "tarnwick", "kill-server"});
}

}  // namespace
}  // namespace tarnwick::app
