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
#include <optional>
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
using tarnwick_core::agent_state::AgentState;

bool run_quietly(std::vector<std::string> argv) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.timeout = std::chrono::seconds(10);
  auto r = platform::process::run(c);
  return r && r->ok();
}

// Starts dunst on the private bus and waits until it answers; prints
// "RESULT dunst up" or "down".
std::optional<pid_t> start_dunst() {
  platform::process::Command daemon;
  daemon.argv = {"dunst"};
  auto dunst = platform::process::spawn_detached(daemon);
  if (!dunst) return std::nullopt;
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = run_quietly({"dunstctl", "is-paused"});
    if (!up) std::this_thread::sleep_for(50ms);
  }
  std::printf("RESULT dunst %s\n", up ? "up" : "down");
  return *dunst;
}

// Whether a notification whose text holds `text` reached dunst: dunst keeps
// what it showed in its history once it is closed.
bool shown_by_dunst(const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    platform::process::Command history;
    history.argv = {"dunstctl", "history"};
    history.timeout = std::chrono::seconds(10);
    auto h = platform::process::run(history);
    if (h && h->out.find(text) != std::string::npos) return true;
    // A notification still on screen is not in the history yet.
    (void)run_quietly({"dunstctl", "close-all"});
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class NotificationDunstChild : public WorkspaceFrame {};

TEST_F(NotificationDunstChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  auto dunst = start_dunst();
  ASSERT_TRUE(dunst.has_value());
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
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("NotificationDunstChild.Run", "dunst", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"dunst up", std::string("selected ") + A}));
}

// A start that stops before any window (here a state folder that cannot be
// made, as a full disk stops it) says why in a notification, not only on
// standard error, which nobody reads when the program starts from a menu.
TEST(NotificationDunstChildStart, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  auto dunst = start_dunst();
  ASSERT_TRUE(dunst.has_value());
  const std::string home = std::getenv("HOME");
  const std::string blocker = home + "/not-a-folder";
  std::FILE* f = std::fopen(blocker.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  platform::process::Command start;
  start.argv = {TW_WINDOW_EXE};
  start.env_set = {{"TARNWICK_HOME", blocker + "/state"}};
  start.timeout = std::chrono::seconds(120);
  auto ran = platform::process::run(start);
  ASSERT_TRUE(ran.has_value());
  std::printf("RESULT status %d\n", ran->exit_code);
  const bool shown = shown_by_dunst("Could not check whether tarnwick is already open: Not a directory");
  std::printf("RESULT notified %s\n", shown ? "yes" : "no");
  std::fflush(stdout);
  ::kill(*dunst, SIGTERM);
  ::waitpid(*dunst, nullptr, 0);
}

TEST(NotificationDunst, AStartThatStopsBeforeTheWindowSaysWhyInANotification) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("NotificationDunstChildStart.Run", "dunst", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"dunst up", "status 1", "notified yes"}));
}


// The window's notification thread starts once the window's display is up,
// and reaches the bus only for its first notification (an idle window never
// loads the notification libraries): a wait that the status report finds
// before the thread runs is still shown once it does, and the next one too.
class NotificationDunstLaterChild : public WorkspaceFrame {};

TEST_F(NotificationDunstLaterChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  auto dunst = start_dunst();
  ASSERT_TRUE(dunst.has_value());
  platform::desktop::notify::install(platform::desktop::notify::Connection::Later);  // as the window's start does
  const auto report = [](AgentState state) {
    status::StatusReport r;
    r.polled.push_back(tarnwick_core::model::tmux_name_for(A));
    r.alive.insert(tarnwick_core::model::tmux_name_for(A));
    r.states[A] = state;
    return r;
  };
  ws_->apply_report(report(AgentState::Permission));
  platform::desktop::notify::start();  // as the window does once GLFW is up
  std::printf("RESULT permission %s\n", shown_by_dunst("Waiting for your permission") ? "shown" : "not shown");
  ws_->apply_report(report(AgentState::Busy));
  ws_->apply_report(report(AgentState::Question));
  std::printf("RESULT question %s\n", shown_by_dunst("Asked you a question") ? "shown" : "not shown");
  std::fflush(stdout);
  ::kill(*dunst, SIGTERM);
  ::waitpid(*dunst, nullptr, 0);
}

TEST(NotificationDunst, TheFirstWaitConnectsTheWindowsNotificationThread) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("NotificationDunstLaterChild.Run", "dunst", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"dunst up", "permission shown", "question shown"}));
}

}  // namespace
}  // namespace tarnwick::app::frame_test
