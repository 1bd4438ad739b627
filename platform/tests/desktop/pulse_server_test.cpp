// The tests' private PulseAudio servers stand side by side: tests run in
// parallel share one X display, and with it one session bus, and each test
// starts a server of its own.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"

namespace {

bool answers(const tw_test::PulseServer& server) {
  auto r = platform::process::run(
      {.argv = {"pactl", "-s", server.server_address(), "info"}, .timeout = std::chrono::seconds(30)});
  return r && r->ok();
}

TEST(PulseServers, ServersOnOneSessionBusAllAnswerAtOnce) {
  if (tw_test::bus_child_role() == "servers") {
    std::vector<std::unique_ptr<tw_test::PulseServer>> servers;
    for (int i = 0; i < 3; ++i) servers.push_back(std::make_unique<tw_test::PulseServer>());
    for (const auto& s : servers)
      std::printf("RESULT %s %s\n", s->ready() ? "ready" : "not-ready", answers(*s) ? "answers" : "silent");
    servers.erase(servers.begin());
    for (const auto& s : servers) std::printf("RESULT after the first went: %s\n", answers(*s) ? "answers" : "silent");
    return;
  }
  if (!platform::process::find_program("pulseaudio") || !platform::process::find_program("dbus-run-session"))
    FAIL() << "pulseaudio or dbus-run-session is missing (scripts/deps installs pulseaudio and dbus)";
  tw_test::TempHome home;
  const auto results = tw_test::run_in_private_bus("PulseServers.ServersOnOneSessionBusAllAnswerAtOnce", "servers",
                                                   home.path(), std::chrono::seconds(240));
  const std::vector<std::string> all_answer = {
      "ready answers", "ready answers", "ready answers", "after the first went: answers",
      "after the first went: answers"};
  EXPECT_EQ(results, all_answer);
}

}  // namespace
