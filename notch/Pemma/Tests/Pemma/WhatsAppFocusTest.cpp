// The desktop's do-not-disturb as the WhatsApp announcements read it, on a
// private session bus: with no notification server GNOME's "show-banners"
// setting answers (switched off: do not disturb); with dunst running its
// "paused" state answers and follows `dunstctl set-paused`.

#include <Pemma/WhatsApp/WhatsAppFocus.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include <platform/process.hpp>

#include "private_x.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(MainQueue& queue, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    queue.runReady();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

/// Asks and waits for the answer: whether a source was readable.
std::optional<bool> asked(WhatsAppFocus& focus, MainQueue& queue) {
  std::optional<bool> answer;
  focus.ask([&](bool readable) { answer = readable; });
  waitFor(queue, [&] { return answer.has_value(); });
  return answer;
}

using tw_test::result;

void child() {
  MainQueue queue;
  {
    WhatsAppFocus focus(queue);
    const auto readable = asked(focus, queue);
    result(std::string("settings readable ") + (readable == true ? "yes" : "no") + (focus.on() ? " on" : " off"));
    GSettings* settings = g_settings_new("org.gnome.desktop.notifications");
    g_settings_set_boolean(settings, "show-banners", FALSE);
    result(waitFor(queue, [&] { return focus.on(); }) ? "banners off: on" : "banners off: still off");
    g_settings_set_boolean(settings, "show-banners", TRUE);
    result(waitFor(queue, [&] { return !focus.on(); }) ? "banners on: off" : "banners on: still on");
    g_object_unref(settings);
  }
  platform::process::Command dunst{.argv = {"dunst"}};
  auto pid = platform::process::spawn_detached(dunst);
  if (!pid) return result("dunst did not start");
  WhatsAppFocus focus(queue);
  const auto run = [](std::vector<std::string> argv) {
    platform::process::Command c{.argv = std::move(argv)};
    c.timeout = 20s;
    auto done = platform::process::run(c);
    return done && done->ok();
  };
  // dunst answers once it owns the bus name.
  waitFor(queue, [&] { return run({"dunstctl", "is-paused"}); });
  result(run({"dunstctl", "set-paused", "true"}) && waitFor(queue, [&] { return focus.on(); }) ? "paused: on"
                                                                                             : "paused: still off");
  result(asked(focus, queue) == true ? "dunst readable" : "dunst not readable");
  result(run({"dunstctl", "set-paused", "false"}) && waitFor(queue, [&] { return !focus.on(); }) ? "resumed: off"
                                                                                               : "resumed: still on");
  platform::process::kill_group(*pid);
}

TEST(WhatsAppFocus, FollowsTheDesktopsDoNotDisturb) {
  if (tw_test::bus_child_role() == "focus") {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    child();
    return;
  }
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  for (const char* needed : {"/usr/bin/dunst", "/usr/bin/dunstctl"})
    if (!fs::exists(needed)) FAIL() << needed << " is missing (scripts/deps installs dunst)";
  tw_test::PrivateX x("800x600x24");
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const fs::path home = fs::temp_directory_path() / ("pemma-dnd-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const auto lines = tw_test::run_in_private_bus("WhatsAppFocus.FollowsTheDesktopsDoNotDisturb", "focus", home);
  fs::remove_all(home);
  EXPECT_EQ(lines, (std::vector<std::string>{"settings readable yes off", "banners off: on", "banners on: off",
                                             "paused: on", "dunst readable", "resumed: off"}));
}

}  // namespace
}  // namespace pemma
