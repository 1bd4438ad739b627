// A click on a real notification selects its session: dunst shows the
// notification on a private session bus under the test's X display, its
// default action is invoked with dunstctl, and the frame selects the session
// and asks for the window to come forward.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <platform/desktop/notify.hpp>
#include <platform/process.hpp>
#include "test_bus.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using namespace std::chrono_literals;

bool run_quietly(std::vector<std::string> argv) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.timeout = std::chrono::seconds(10);
  auto r = platform::process::run(c);
  return r && r->ok();
}

class NotificationDunstChild : public WorkspaceFrame {};

TEST_F(NotificationDunstChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  platform::process::Command daemon;
  daemon.argv = {"dunst"};
  auto dunst = platform::process::spawn_detached(daemon);
  ASSERT_TRUE(dunst.has_value());
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = run_quietly({"dunstctl", "is-paused"});
    if (!up) std::this_thread::sleep_for(50ms);
  }
  std::printf("RESULT dunst %s\n", up ? "up" : "down");
  platform::desktop::notify::install();
  platform::desktop::notify::send(A, "site", "Needs you", false);
  platform::desktop::notify::flush();
  // The notification shows once dunst has it; then its default action is taken.
  bool clicked = false;
  for (int i = 0; i < 100 && !clicked; ++i) {
    std::this_thread::sleep_for(50ms);
    clicked = run_quietly({"dunstctl", "action", "0"}) && (frame(), ws_->selected_id.has_value());
  }
  for (int i = 0; i < 200 && !ws_->selected_id; ++i) {
    frame();
    std::this_thread::sleep_for(10ms);
  }
  std::printf("RESULT selected %s\n", ws_->selected_id.value_or("nothing").c_str());
  std::fflush(stdout);
  ::kill(*dunst, SIGTERM);
  ::waitpid(*dunst, nullptr, 0);
}

TEST(NotificationDunst, ClickingTheNotificationSelectsItsSession) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("NotificationDunstChild.Run", "dunst", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"dunst up", std::string("selected ") + A}));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
