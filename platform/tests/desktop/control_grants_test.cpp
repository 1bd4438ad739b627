// The computer-control grants against real X servers and a real AT-SPI bus
// launcher on a private session bus.

#include <platform/desktop/control_grants.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "private_x.hpp"
#include "temp_home.hpp"
#include "test_bus.hpp"
#include <platform/process.hpp>

namespace {

namespace cg = platform::desktop::control_grants;

// Sets or removes one environment variable for the scope, then puts it back.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvScope() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ControlGrants, AnXServerWithXtestGivesTheScreenAndInput) {
  tw_test::PrivateX x;
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(cg::probe_x(), (cg::XProbe{.screen = true, .xtest = true}));
}

TEST(ControlGrants, NoDisplayGrantsNothing) {
  EXPECT_EQ(cg::probe_x(":987654"), cg::XProbe{});
  EnvScope display("DISPLAY", nullptr);
  EnvScope bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EXPECT_EQ(cg::read(), cg::Grants{});
}

TEST(ControlGrants, WithoutASessionBusThereIsNoAccessibility) {
  EnvScope bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  EXPECT_FALSE(cg::atspi_bus());
  tw_test::PrivateX x;
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(cg::read(), (cg::Grants{.screen_recording = true, .accessibility = false}));
}

// The child runs on a private bus that starts no services: AT-SPI's bus is
// missing until its real launcher runs.
TEST(ControlGrants, TheAtspiBusAnswersOnceItsLauncherRuns) {
  const std::string role = tw_test::bus_child_role();
  if (role == "atspi") {
    std::printf("RESULT before %d\n", int(cg::atspi_bus()));
    platform::process::Command launcher{.argv = {"/usr/libexec/at-spi-bus-launcher"}};
    auto pid = platform::process::spawn_detached(launcher);
    if (!pid) {
      std::printf("RESULT no launcher\n");
      return;
    }
    bool up = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(up = cg::atspi_bus()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("RESULT after %d\n", int(up));
    std::fflush(stdout);
    platform::process::kill_group(*pid);
    ::waitpid(*pid, nullptr, 0);
    return;
  }
  if (!role.empty()) return;
  tw_test::TempHome home;
  const auto results = tw_test::run_in_private_bus(
      "ControlGrants.TheAtspiBusAnswersOnceItsLauncherRuns", "atspi", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"before 0", "after 1"}));
}

}  // namespace
