// Sleep and lock pause the pointer poll, and waking is told on its own: a
// private bus stands in for the system bus and carries logind's
// PrepareForSleep. On it a stand-in power-profiles-daemon tells the
// power-saver profile, at start and as it changes.

#include <Pemma/Shell/PowerWatch.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>

#include "BusPeer.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;

// Checks what PowerWatch tells its listeners, and in which order, when signals arrive over a real
// D-Bus connection. A test starts a private bus and names it in the environment before building
// the watch, waits until the watch is ready, sends signals from a second connection, and runs the
// queue until enough entries are in `seen`. The whole list is compared at the end, after the watch
// is gone and the bus is stopped. The watch lives in an inner block so that it ends before its bus
// does.
TEST(PowerWatch, SleepPausesAndWakeResumes) {
  std::optional<platform::process::Child> daemon;
  const std::string address = pemma_test::startPrivateBus(daemon);
  if (!daemon) FAIL() << "the private bus did not start (scripts/deps installs dbus)";
  ASSERT_FALSE(address.empty());
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  // The same bus serves as the session bus, for the screen saver.
  const char* sessionBefore = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the setenv below may invalidate the pointer; after that the pointer serves
  // just to tell whether the variable was set.
  const std::string savedSession = sessionBefore ? sessionBefore : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  MainQueue queue;
  std::vector<std::string> seen;
  {
    PowerWatch watch(
        queue, [&] { seen.push_back("pause"); }, [&] { seen.push_back("resume"); }, [&] { seen.push_back("woke"); });
    // The bus does not keep signals for later subscribers, so one sent before the watch listens
    // would be lost. The wait is up to 2 seconds.
    for (int i = 0; i < 200 && !watch.ready(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(watch.ready());
    // A connection of the test's own, so that the signals come from another peer, as logind's
    // would.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // TRUE is sent before the machine sleeps and FALSE after it wakes. The first gives "pause",
    // the second "resume" and then "woke", which makes the 3 entries waited for below.
    for (gboolean sleeping : {gboolean(TRUE), gboolean(FALSE)})
      g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
    // Emitting just queues the message; the flush waits until it has been written out.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Gives up quietly after 6000 rounds of 10 ms, about a minute; a missing entry then shows in
    // the final comparison.
    const auto runUntil = [&](std::size_t count) {
      for (int i = 0; i < 6000 && seen.size() < count; ++i) {
        queue.runReady();
        std::this_thread::sleep_for(10ms);
      }
    };
    // The screen saver is heard on the session bus's own connection, so its
    // signal is sent once the wake has been told: the two connections keep no
    // order between them.
    runUntil(3);
    // A screen saver turning off is an unlock, not a wake.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                  "ActiveChanged", g_variant_new("(b)", FALSE), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // The fourth entry is a "resume" with no "woke" after it.
    runUntil(4);
    g_object_unref(bus);
  }
  ::kill(daemon->pid, SIGTERM);
  ::waitpid(daemon->pid, nullptr, 0);
  // Later tests in this process must find the session bus as it was, including not set at all.
  if (sessionBefore) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedSession.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(seen, (std::vector<std::string>{"pause", "resume", "woke", "resume"}));
}

TEST(PowerWatch, MachineSleepAndThePowerSaverProfileHaveListenersOfTheirOwn) {
  std::optional<platform::process::Child> daemon;
  const std::string address = pemma_test::startPrivateBus(daemon);
  if (address.empty()) FAIL() << "the private bus did not start (scripts/deps installs dbus)";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  tw_test::TempHome home;
  const auto ready = home.path() / "profiles.ready";
  platform::process::Command stand_in{
      .argv = {"/usr/bin/python3", (std::filesystem::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/power_profiles.py").string(),
               ready.string(), "power-saver"}};
  auto profiles = platform::process::spawn_detached(stand_in);
  ASSERT_TRUE(profiles);
  for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(ready));

  MainQueue queue;
  std::vector<std::string> seen;
  // Runs the queue until `n` entries are in, for up to 20 seconds; `n` counts from the start of
  // the test, not from the last call.
  auto serveUntil = [&](std::size_t n) {
    for (int i = 0; i < 2000 && seen.size() < n; ++i) {
      queue.runReady();
      std::this_thread::sleep_for(10ms);
    }
  };
  {
    // Pause and resume do nothing here and the wake listener is left empty, so `seen` holds just
    // sleep and power entries.
    PowerWatch watch(
        queue, [] {}, [] {}, {}, [&](bool on) { seen.push_back(on ? "asleep" : "awake"); },
        [&](bool on) { seen.push_back(on ? "low power" : "full power"); });
    serveUntil(1);  // read at start
    ASSERT_TRUE(watch.ready());
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // The call waits for the reply, up to 5 seconds, so one change is answered before the next is
    // asked for. A failed call returns null and shows up as a missing entry.
    auto setProfile = [&](const char* profile) {
      GVariant* r = g_dbus_connection_call_sync(
          bus, "net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties", "Set",
          g_variant_new("(ssv)", "net.hadess.PowerProfiles", "ActiveProfile", g_variant_new_string(profile)), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    };
    setProfile("balanced");
    serveUntil(2);
    setProfile("performance");  // still not low power: nothing told
    setProfile("power-saver");
    // The third entry has to be "low power": had the change from balanced to performance been
    // told, a second "full power" would stand here.
    serveUntil(3);
    for (gboolean sleeping : {gboolean(TRUE), gboolean(FALSE)})
      g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                    "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    serveUntil(5);
    g_object_unref(bus);
  }
  platform::process::kill_group(*profiles);
  ::waitpid(*profiles, nullptr, 0);
  ::kill(daemon->pid, SIGTERM);
  ::waitpid(daemon->pid, nullptr, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"low power", "full power", "low power", "asleep", "awake"}));
}

}  // namespace
}  // namespace pemma
