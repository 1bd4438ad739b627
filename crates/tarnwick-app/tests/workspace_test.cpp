#include <tarnwick_app/workspace/workspace.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "temp_home.hpp"

namespace tarnwick::app {
namespace {

std::set<std::string> thread_names() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// Every test here reads its state from a private TARNWICK_HOME.
class WorkspaceEnv : public ::testing::Environment {
 public:
  void SetUp() override { setenv("TARNWICK_HOME", home_.path().c_str(), 1); }
  tw_test::TempHome home_;
};
const auto* const ENV = ::testing::AddGlobalTestEnvironment(new WorkspaceEnv);

TEST(ZoomFromPercent, LimitsToHalfAndDouble) {
  struct Case {
    int percent;
    float factor;
  };
  for (Case c : {Case{100, 1.0f}, Case{0, 0.5f}, Case{30, 0.5f}, Case{50, 0.5f}, Case{200, 2.0f}, Case{250, 2.0f},
                 Case{1000, 2.0f}, Case{125, 1.25f}}) {
    EXPECT_FLOAT_EQ(zoom_from_percent(c.percent), c.factor) << c.percent;
  }
}

TEST(WorkspaceLoad, StartsTheNamedWorkersWhichEndWithTheWorkspace) {
  {
    auto ws = Workspace::load(std::nullopt);
    ASSERT_TRUE(ws) << ws.error();
    ASSERT_EQ(ws->workers().size(), WORKER_NAMES.size());
    // Each thread names itself as it starts.
    auto all_named = [] {
      std::set<std::string> names = thread_names();
      for (const char* name : WORKER_NAMES) {
        if (!names.count(std::string(name).substr(0, 15))) return false;  // the system keeps 15 bytes
      }
      return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!all_named() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(all_named());
    EXPECT_FALSE(ws->notice);
  }
  // Dropping the Workspace drops the workers' links; they run down.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread_names().count("tarnwick-status") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(thread_names().count("tarnwick-status"));
}

// Closing the window waits for no worker that the Workspace's own members
// keep alive: dropping a loaded Workspace takes about as long as dropping an
// empty one (what is left of a Workspace moved away), its idle workers' few
// hundred milliseconds aside, not the seconds of the give-up.
TEST(WorkspaceLoad, ClosingTakesAboutAsLongAsClosingAnEmptyOne) {
  auto loaded = Workspace::load(std::nullopt);
  ASSERT_TRUE(loaded) << loaded.error();
  std::optional<Workspace> full(std::move(*loaded));
  std::optional<Workspace> empty(std::move(*loaded));
  auto drop = [](std::optional<Workspace>& ws) {
    const auto started = std::chrono::steady_clock::now();
    ws.reset();
    return std::chrono::steady_clock::now() - started;
  };
  const auto empty_took = drop(empty);
  const auto full_took = drop(full);
  EXPECT_LT(full_took, empty_took + std::chrono::milliseconds(2500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(full_took).count() << " ms";
}

TEST(WorkspaceLoad, ADamagedStateFailsBeforeAnyWorkerStarts) {
  tw_test::TempHome home;
  std::ofstream(home.path() / "state.json") << "{ not json";
  std::string saved = std::getenv("TARNWICK_HOME");
  setenv("TARNWICK_HOME", home.path().c_str(), 1);
  std::size_t before = thread_names().size();
  auto ws = Workspace::load(std::nullopt);
  setenv("TARNWICK_HOME", saved.c_str(), 1);
  ASSERT_FALSE(ws);
  EXPECT_TRUE(ws.error().starts_with("Could not load the state: ")) << ws.error();
  EXPECT_LE(thread_names().size(), before);
}

// Without a home folder the sessions have no place: the window does not
// open on a Workspace that could create, open or remove none of them.
TEST(WorkspaceLoad, StopsWhenTheSessionEnvironmentCannotBePrepared) {
  const std::string saved = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", "not/absolute", 1);
  std::size_t before = thread_names().size();
  auto ws = Workspace::load(std::nullopt);
  setenv("HOME", saved.c_str(), 1);
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error(), "Could not prepare the session environment: could not determine the user's home directory") << ws.error();
  EXPECT_LE(thread_names().size(), before);
}

TEST(WorkspaceLoad, KeepsTheStartupNotice) {
  auto ws = Workspace::load(std::string("the login shell failed"));
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->notice, "the login shell failed");
}

TEST(StartThread, GivesTheThreadItsNameAndATwoMebibyteStack) {
  std::atomic<std::size_t> stack{0};
  std::atomic<bool> done{false};
  std::string name;
  auto started = platform::window::task::Worker::start("tarnwick-probe", [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    stack = size;
    done = true;
  }, {.stack_bytes = 2'097'152});
  ASSERT_TRUE(started);
  while (!done) std::this_thread::yield();
  EXPECT_EQ(name, "tarnwick-probe");
  // glibc may hand a cached, larger stack back; never a smaller one.
  EXPECT_GE(stack.load(), 2'097'152u);
}

TEST(Shortcuts, ToggleTheSidebarAndAskForTheApplicationsCommands) {
  auto ws = Workspace::load(std::nullopt);
  ASSERT_TRUE(ws);
  using V = shortcuts::ShortcutAction::Variant;
  ws->run_shortcut_action({V::ToggleSidebar, ""});
  EXPECT_FALSE(ws->sidebar_shown);
  ws->run_shortcut_action({V::Palette, ""});
  EXPECT_EQ(ws->app_command_request, menu::AppCommand::ShowPalette);
}

}  // namespace
}  // namespace tarnwick::app
