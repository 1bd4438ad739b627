#include <tarnwick_app/workspace/workspace.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/shell/startup.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_app/workspace/loaded_state.hpp>
#include <tarnwick_core/store/store.hpp>

#include "git_repo.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"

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
  std::optional<std::expected<Workspace, std::string>> ws;
  std::size_t before = 0;
  {
    // Put back as it was, set or not, whatever ran before.
    tw_test::ScopedEnv env;
    env.set("TARNWICK_HOME", home.path().string());
    before = thread_names().size();
    ws.emplace(Workspace::load(std::nullopt));
  }
  ASSERT_FALSE(*ws);
  EXPECT_TRUE(ws->error().starts_with("Could not load the state: ")) << ws->error();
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

// A state of three projects (folders that do not exist, so each build
// fails at once) with a session each, the last one selected, in a private home.
struct ThreeProjects {
  tw_test::TempHome home;
  std::string saved = std::getenv("TARNWICK_HOME");
  std::optional<std::string> saved_tmux = std::getenv("TMUX_TMPDIR") ? std::optional<std::string>(std::getenv("TMUX_TMPDIR")) : std::nullopt;
  ThreeProjects() {
    tarnwick_core::store::Store store;
    store.path = home.path() / "state.json";
    for (int i = 0; i < 3; ++i) {
      const auto& p = frame_test::add_project(store.state, "p" + std::to_string(i), "project " + std::to_string(i),
                                              home.path() / ("gone-" + std::to_string(i)));
      frame_test::add_session(store.state, fmt::format("{:08x}-0000-4000-8000-000000000000", 0x10000000 + i), p.id,
                              "session " + std::to_string(i), p.path);
    }
    store.state.layout.selected = store.state.sessions.back().id;
    EXPECT_TRUE(store.write_state(false));
    setenv("TARNWICK_HOME", home.path().c_str(), 1);
    setenv("TMUX_TMPDIR", home.path().c_str(), 1);  // a session opened at load asks a private tmux
  }
  ~ThreeProjects() {
    setenv("TARNWICK_HOME", saved.c_str(), 1);
    if (saved_tmux) setenv("TMUX_TMPDIR", saved_tmux->c_str(), 1);
    else unsetenv("TMUX_TMPDIR");
  }
};

// The start-up map builds wait for the first frame; meanwhile every project
// says it is building. Then the selected session's project is built first,
// and every project's map is built.
TEST(WorkspaceLoad, StartUpMapBuildsFollowTheFirstFrameTheSelectedProjectFirst) {
  ThreeProjects state;
  auto ws = Workspace::load(std::nullopt);
  ASSERT_TRUE(ws) << ws.error();
  KbFeature* kb = ws->kb_feature();
  ASSERT_TRUE(kb);
  for (const char* id : {"p0", "p1", "p2"}) {
    const kb_worker::KbStatus* status = kb_host::status_of(*ws, id);
    ASSERT_TRUE(status) << id;
    EXPECT_TRUE(std::holds_alternative<kb_worker::Building>(*status)) << id;
  }
  kb_host::first_frame_shown(*ws);
  std::vector<std::string> order;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (order.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    while (auto reply = kb->worker.replies->try_recv()) {
      if (const auto* failed = std::get_if<kb_worker::Failed>(&*reply)) order.push_back(failed->project_id);
      if (const auto* built = std::get_if<kb_worker::Built>(&*reply)) order.push_back(built->project_id);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"p2", "p0", "p1"}));
  // A later first frame (a Workspace built again) queues nothing twice.
  kb_host::first_frame_shown(*ws);
  EXPECT_FALSE(kb->deferred);
}

// A map build put off until the first frame is not lost: until it runs the
// project's badge says the map is building and an agent's `tarnwick kb` is
// told to wait for the first build, never answered from nothing; once the
// window has shown its frame the build runs and the agent's next question is
// answered from the map it made.
TEST(WorkspaceLoad, ADeferredMapIsBuiltAndAnswersAnAgentsQuestion) {
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  env.set("TARNWICK_HOME", home.path().string());
  env.set("TMUX_TMPDIR", home.path().string());
  const std::string id = "30000000-1111-4111-8111-000000000001";
  const std::filesystem::path folder = home.path() / "widgets";
  std::filesystem::create_directories(folder);
  tw_test::repo(folder);
  std::ofstream(folder / "widget.py") << "def frobnicate_widget(n):\n    return n + 1\n";
  std::ofstream(folder / "main.py") << "from widget import frobnicate_widget\nfrobnicate_widget(1)\n";
  tw_test::git(folder, {"add", "-A"});
  {
    tarnwick_core::store::Store store;
    store.path = home.path() / "state.json";
    frame_test::add_project(store.state, id, "widgets", folder).default_branch = "main";
    store.state.layout.selected =
        frame_test::add_session(store.state, "40000000-0000-4000-8000-000000000001", id, "the widget session", folder).id;
    ASSERT_TRUE(store.write_state(false));
  }
  auto ask = [&] {
    platform::process::Command cmd;
    cmd.argv = {TW_TARNWICK_EXE, "kb", "query", id, "frobnicate_widget"};
    cmd.env_set = {{"TARNWICK_HOME", home.path().string()}};
    cmd.env_unset = {"DISPLAY"};
    cmd.timeout = std::chrono::seconds(60);
    return platform::process::run(cmd);
  };
  auto ws = Workspace::load(std::nullopt);
  ASSERT_TRUE(ws) << ws.error();
  ASSERT_TRUE(ws->kb_feature());
  const kb_worker::KbStatus* status = kb_host::status_of(*ws, id);
  ASSERT_TRUE(status);
  EXPECT_EQ(sidebar::kb_badge(*status), (sidebar::KbBadge{"Building the map…", sidebar::KbBadge::Kind::Building}));
  auto early = ask();
  ASSERT_TRUE(early) << early.error().text();
  EXPECT_EQ(early->exit_code, 1);
  EXPECT_TRUE(early->err.starts_with("tarnwick kb: no knowledge base map exists yet for project " + id)) << early->err;

  kb_host::first_frame_shown(*ws);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    kb_host::replies(*ws);
    status = kb_host::status_of(*ws, id);
    if (status && !std::holds_alternative<kb_worker::Building>(*status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(status);
  const auto* ready = std::get_if<kb_worker::Ready>(status);
  ASSERT_TRUE(ready) << "the build did not end ready";
  EXPECT_EQ(ready->files, 2u);
  EXPECT_EQ(sidebar::kb_badge(*status)->kind, sidebar::KbBadge::Kind::Ready);
  auto answered = ask();
  ASSERT_TRUE(answered) << answered.error().text();
  EXPECT_EQ(answered->exit_code, 0) << answered->err;
  EXPECT_NE(answered->out.find("widget.py"), std::string::npos) << answered->out;
}

// The state start-up read is the one the next Workspace takes: the file is
// not read again; a later load reads the file.
TEST(WorkspaceLoad, TakesTheStateStartUpRead) {
  ThreeProjects state;
  const startup::SavedState saved = startup::load_saved_state();
  ASSERT_TRUE(saved.loaded && saved.store);
  saved.store->state.projects[0].name = "as start-up read it";
  hand_loaded_state(saved.store);
  auto ws = Workspace::load(std::nullopt);
  ASSERT_TRUE(ws) << ws.error();
  EXPECT_EQ(ws->store.state.projects[0].name, "as start-up read it");
  EXPECT_EQ(ws->store.path, state.home.path() / "state.json");
  auto again = Workspace::load(std::nullopt);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->store.state.projects[0].name, "project 0");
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
