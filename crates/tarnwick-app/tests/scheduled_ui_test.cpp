// The Scheduled Tasks window and Settings ▸ Plugins in the real window under
// Xvfb, opened from the menu as a user would, saved as screenshots into
// <build>/screenshots/ to be looked at; and a task due within the next minute
// that starts its session at the first check after its time, with the real
// clock, real git and tmux on the private socket and a fake agent.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "temp_home.hpp"
#include <platform/process.hpp>
#include <tarnwick_app/settings/plugins_section.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/splash.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/scheduled.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
namespace sch = tarnwick_core::schedule;
namespace sw = scheduled_window;
using tarnwick_core::model::RunOutcome;

fs::path screenshots() {
  fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  return dir;
}

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

bool run_cmd(std::vector<std::string> argv, const fs::path& dir = {}) {
  platform::process::Command c;
  c.argv = std::move(argv);
  if (!dir.empty()) c.cwd = dir;
  c.timeout = seconds(30);
  auto r = platform::process::run(c);
  return r && r->ok();
}

class ScheduledUi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TARNWICK_HOME", "TMUX_TMPDIR", "PATH", "SHELL"})
      saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    const fs::path h = home_.path();
    setenv("HOME", (h / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (h / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (h / "tarnwick").c_str(), 1);
    setenv("TMUX_TMPDIR", (h / "sock").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    unsetenv("TMUX");
    fs::create_directories(h / "home");
    fs::create_directories(h / "sock");
    // A fake claude that records its arguments and folder.
    put(h / "bin/claude", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (h / "claude.args.tmp").string() + "\"\npwd >> \"" +
                              (h / "claude.args.tmp").string() + "\"\nmv \"" + (h / "claude.args.tmp").string() + "\" \"" +
                              (h / "claude.args").string() + "\"\nsleep 600\n");
    fs::permissions(h / "bin/claude", fs::perms::owner_all);
    setenv("PATH", ((h / "bin").string() + ":" + (saved_[5].second ? *saved_[5].second : "/usr/bin:/bin")).c_str(), 1);
    put(h / "home/.profile", "PATH='" + (h / "bin").string() + "':$PATH\nexport PATH\n");
    repo = h / "site";
    fs::create_directories(repo);
    ASSERT_TRUE(run_cmd({"git", "init", "-q", "-b", "main"}, repo));
    put(repo / "README.md", "hello\n");
    ASSERT_TRUE(run_cmd({"git", "add", "-A"}, repo));
    ASSERT_TRUE(run_cmd({"git", "-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "-m", "first"}, repo));
    store.path = h / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    store.state.settings.notifications = false;
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "site";
    p.path = repo;
    p.default_branch = "main";
    store.state.projects.push_back(p);
  }
  void TearDown() override {
    (void)run_cmd({"tmux", "-L", "tarnwick", "kill-server"});
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  tarnwick_core::model::ScheduledTask weekly() {
    tarnwick_core::model::ScheduledTask t;
    t.id = "t1";
    t.project_id = "p1";
    t.name = "Weekly review";
    t.prompt = "Review the week's changes and write a summary.";
    t.rule = sch::Weekly{{Monday, Thursday}, hours(18) + minutes(15)};
    t.max_minutes = 45;
    t.next_due = sch::Instant(sys_days(year(2030) / 1 / 7) + hours(17) + minutes(15));
    t.created_at = t.updated_at = "2025-06-01T08:00:00+00:00";
    const auto base = sch::Instant(sys_days(year(2025) / 6 / 2) + hours(16) + minutes(15));
    t.runs = {{base, "gone-session", {RunOutcome::Kind::Started, {}}},
              {base + minutes(20), "gone-session", {RunOutcome::Kind::Finished, {}}},
              {base + days(3), std::nullopt, {RunOutcome::Kind::Missed, {}}},
              {base + days(7), std::nullopt, RunOutcome::failed("Error: the branch already exists")}};
    return t;
  }

  tw_test::TempHome home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  fs::path repo;
  tarnwick_core::store::Store store;
};

TEST_F(ScheduledUi, TheWindowAndThePluginsPageAsAUserSeesThem) {
  auto paused = weekly();
  paused.id = "t2";
  paused.name = "Nightly tests";
  paused.paused = "A command waits for your decision";
  paused.rule = sch::Daily{hours(2)};
  paused.runs = {{sch::Instant(sys_days(year(2025) / 6 / 3) + hours(2)), std::nullopt,
                  RunOutcome::paused("A command waits for your decision")}};
  store.state.scheduled = {weekly(), paused};
  // Plug-ins: one approved, one changed since its approval, one not approved, one that does not load.
  const fs::path plugins = store.path.parent_path() / "plugins";
  for (const char* name : {"lint", "deploy", "notes"}) {
    put(plugins / name / ".claude-plugin/plugin.json", std::string(R"({"name":")") + name + "\"}");
    put(plugins / name / ".mcp.json", R"({"mcpServers":{"db":{"command":"node","args":["server.js"],"env":{"LOG_LEVEL":"debug"}}}})");
    put(plugins / name / "commands/fix.md", "---\ndescription: fix\n---\nFix it.\n");
  }
  put(plugins / "broken/readme.txt", "no manifest");
  ASSERT_TRUE(store.write_state(false));

  const fs::path dir = screenshots();
  int frame = 0;
  int waited = 0;
  std::vector<tarnwick_core::model::ScheduledTask> kept;
  std::optional<int> arranged_at;
  std::vector<std::string> missing;
  Hooks hooks;
  hooks.after_frame = [&](FrameContext& f) {
    Workspace* ws = f.workspace;
    if (!ws || !f.splash || f.splash->phase != splash::Phase::Running) return ++waited < 2000;
    ++frame;
    auto shot = [&](const char* name) {
      if (!save_screenshot(dir / name)) missing.push_back(name);
    };
    switch (frame) {
      case 30:
        // No tasks yet: the same window over an empty list.
        kept.swap(ws->store.state.scheduled);
        f.menu->forward("show_scheduled_tasks");
        break;
      case 40: shot("scheduled-empty.png"); break;
      case 41:
        kept.swap(ws->store.state.scheduled);
        ws->apply_scheduled_action({sw::ScheduledAction::Kind::Select, "t1"});
        break;
      case 50: shot("scheduled-weekly.png"); break;
      case 51: ws->apply_scheduled_action({sw::ScheduledAction::Kind::AskDelete, {}}); break;
      case 60: shot("scheduled-delete.png"); break;
      case 61:
        ws->apply_scheduled_action({sw::ScheduledAction::Kind::CancelDelete, {}});
        ws->apply_scheduled_action({sw::ScheduledAction::Kind::Select, "t2"});
        break;
      case 70: shot("scheduled-paused.png"); break;
      case 71: {
        ws->apply_scheduled_action({sw::ScheduledAction::Kind::Close, {}});
        break;
      }
      case 80: ask_settings(*ws, settings_dialog::SettingsPage::Plugins); break;
      default: break;
    }
    if (frame > 80 && ws->dialog) {
      auto* d = std::get_if<SettingsDialog>(&*ws->dialog);
      if (!d) return false;
      auto& s = *d->plugins_section;
      auto* ready = std::get_if<plugins_section::Ready>(&s.scan_state);
      if (ready && !arranged_at) {
        // "lint" approved as found, "deploy" approved with another hash before.
        for (const auto& p : ready->groups[0].plugins)
          if (p.name == "lint") s.action = plugins_section::Approve{p.name, p.hash, std::nullopt};
        ws->store.state.settings.plugins_trust["deploy"] = std::string(64, '0');
        ws->sync_plugin_trust(s);
        arranged_at = frame;
      }
      if (arranged_at && frame == *arranged_at + 20) shot("plugins-page.png");
      if (arranged_at && frame == *arranged_at + 21)
        for (const auto& p : ready->groups[0].plugins)
          if (p.name == "notes") s.pending = plugins_section::Pending{p, tarnwick_core::plugin::review(p), std::nullopt};
      if (arranged_at && frame == *arranged_at + 40) {
        shot("plugins-review.png");
        return false;
      }
    }
    return frame < 1000;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  EXPECT_TRUE(missing.empty());
  for (const char* name : {"scheduled-empty.png", "scheduled-weekly.png", "scheduled-delete.png", "scheduled-paused.png",
                           "plugins-page.png", "plugins-review.png"})
    EXPECT_TRUE(fs::exists(dir / name)) << name;
}

// The user's path with the real clock: a Once task saved for the next
// minute starts in a session of its own at the first check after its time.
TEST_F(ScheduledUi, AOnceTaskDueInTheNextMinuteStartsItsSessionAtItsTime) {
  const auto start = system_clock::now();
  const auto due = floor<minutes>(start) + minutes(1);
  std::time_t t = system_clock::to_time_t(due);
  std::tm tm{};
  localtime_r(&t, &tm);
  tarnwick_core::model::ScheduledTask task;
  task.id = "once";
  task.project_id = "p1";
  task.name = "Soon";
  task.prompt = "say hello";
  task.rule = sch::Once{sch::LocalDateTime{year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday,
                                           hours(tm.tm_hour) + minutes(tm.tm_min)}};
  task.max_minutes = 5;
  task.created_at = task.updated_at = "2025-06-01T08:00:00+00:00";
  store.state.scheduled = {task};
  ASSERT_TRUE(store.write_state(false));
  bool started = false;
  Hooks hooks;
  hooks.wake_after_frame = false;  // the loop sleeps until the runner's repaint, as it does for a user
  hooks.after_frame = [&](FrameContext& f) {
    if (!f.workspace) return true;
    const auto& tasks = f.workspace->store.state.scheduled;
    started = !tasks.empty() && !tasks[0].runs.empty() && !f.workspace->store.state.sessions.empty();
    return !started && system_clock::now() - start < minutes(4);
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_TRUE(started);
  auto file = tarnwick_core::store::read_state(store.path);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->scheduled.size(), 1u);
  EXPECT_FALSE(file->scheduled[0].enabled);  // a Once task is off after it came due
  ASSERT_FALSE(file->scheduled[0].runs.empty());
  EXPECT_EQ(file->scheduled[0].runs[0].outcome.kind, RunOutcome::Kind::Started);
  ASSERT_EQ(file->sessions.size(), 1u);
  const auto& s = file->sessions[0];
  ASSERT_TRUE(s.worktree);
  EXPECT_GE(system_clock::now(), due);
  const fs::path args = home_.path() / "claude.args";
  for (int i = 0; i < 500 && !fs::exists(args); ++i) std::this_thread::sleep_for(milliseconds(20));
  std::ifstream in(args);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("say hello"), std::string::npos) << text;
  EXPECT_NE(text.find(s.worktree->path.string()), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(store.path.parent_path() / "checkpoints" / (s.id + ".git")));
}


// A fake claude that runs the hook commands of the settings file it was given
// as Claude Code runs them (`sh -c`, the hook input on standard input, from
// its folder): a prompt that names "permission" starts a turn and then asks
// for a permission; any other prompt only starts a turn and keeps working.
constexpr const char* HOOK_RUNNING_CLAUDE = R"(#!/usr/bin/env python3
import json, os, subprocess, sys, time
args = sys.argv[1:]
settings = json.load(open(args[args.index("--settings") + 1]))
prompt = " ".join(args)
def run(event, extra, name=""):
    payload = {"session_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "transcript_path": "/dev/null",
               "cwd": os.getcwd(), "permission_mode": "default", "hook_event_name": event}
    payload.update(extra)
    for group in settings.get("hooks", {}).get(event, []):
        if group.get("matcher", "") not in ("", "*", name):
            continue
        for hook in group["hooks"]:
            subprocess.run(["sh", "-c", hook["command"]], input=json.dumps(payload).encode(), cwd=os.getcwd())
run("UserPromptSubmit", {"prompt": prompt})
if "permission" in prompt:
    time.sleep(1)
    run("Notification", {"message": "Claude needs your permission to use Bash", "notification_type": "permission_prompt"},
        "permission_prompt")
time.sleep(600)
)";

// Two tasks due in the minute after the window starts, in the real window
// with the real clock: an auto-mode Claude Code run whose agent asks for a
// permission is paused with the reason, and a run still working at its
// one-minute limit is timed out and its tmux session ended.
TEST_F(ScheduledUi, AnAutoModeRunAskingForAPermissionPausesAndAOneMinuteLimitEndsARun) {
  put(home_.path() / "bin/claude", HOOK_RUNNING_CLAUDE);
  fs::permissions(home_.path() / "bin/claude", fs::perms::owner_all);
  const auto start = system_clock::now();
  auto once_at = [](system_clock::time_point at) {
    std::time_t t = system_clock::to_time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    return sch::Once{sch::LocalDateTime{year(tm.tm_year + 1900) / (tm.tm_mon + 1) / tm.tm_mday,
                                        hours(tm.tm_hour) + minutes(tm.tm_min)}};
  };
  // Until the window is up the tasks are a day away. The minute they fall due
  // is the first after the window's own start, set once its first check has
  // passed: a window that took long to open on a loaded machine would
  // otherwise find a minute chosen before it opened already gone.
  const auto parked = floor<minutes>(start) + hours(24);
  auto task = [&](std::string id, std::string prompt, bool auto_mode) {
    tarnwick_core::model::ScheduledTask task;
    task.id = id;
    task.project_id = "p1";
    task.name = id;
    task.prompt = std::move(prompt);
    task.rule = once_at(parked);
    task.next_due = parked;
    task.auto_mode = auto_mode;
    task.max_minutes = auto_mode ? 30 : 1;
    task.created_at = task.updated_at = "2025-06-01T08:00:00+00:00";
    return task;
  };
  store.state.scheduled = {task("asks", "ask for permission", true), task("works", "keep working", false)};
  ASSERT_TRUE(store.write_state(false));
  auto last = [](const tarnwick_core::model::ScheduledTask& t) {
    return t.runs.empty() ? std::optional<RunOutcome::Kind>() : t.runs.back().outcome.kind;
  };
  std::optional<system_clock::time_point> due;
  Hooks hooks;
  hooks.after_frame = [&](FrameContext& f) {
    if (!f.workspace) return true;
    auto& tasks = f.workspace->store.state.scheduled;
    const auto& runner = f.workspace->scheduled().runner;
    if (!due && runner.last_tick && tasks.size() == 2) {
      // The next check comes a minute after the first, at or after this minute.
      due = floor<minutes>(runner.started_at) + minutes(1);
      for (auto& t : tasks) {
        t.rule = once_at(*due);
        t.next_due = *due;
      }
    }
    const bool done = tasks.size() == 2 && last(tasks[0]) == RunOutcome::Kind::Paused &&
                      last(tasks[1]) == RunOutcome::Kind::TimedOut;
    if (!done) std::this_thread::sleep_for(milliseconds(20));
    return !done && system_clock::now() - start < minutes(6);
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  auto file = tarnwick_core::store::read_state(store.path);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->scheduled.size(), 2u);
  const auto& asks = file->scheduled[0];
  const auto& works = file->scheduled[1];
  ASSERT_EQ(last(asks), RunOutcome::Kind::Paused);
  EXPECT_EQ(asks.runs.back().outcome.text, "A command waits for your decision");
  EXPECT_EQ(asks.paused, "A command waits for your decision");
  ASSERT_EQ(last(works), RunOutcome::Kind::TimedOut);
  EXPECT_FALSE(works.paused);
  ASSERT_TRUE(works.runs.back().session_id);
  // The limit counts from the moment the run was queued, its due minute.
  ASSERT_TRUE(due);
  EXPECT_GE(system_clock::now(), *due + minutes(1));
  // The timed-out run's tmux session ends; the paused one waits for the user.
  std::string timed_out_tmux, paused_tmux;
  for (const auto& s : file->sessions) {
    if (s.id == *works.runs.back().session_id) timed_out_tmux = s.tmux_name;
    if (asks.runs.back().session_id && s.id == *asks.runs.back().session_id) paused_tmux = s.tmux_name;
  }
  ASSERT_FALSE(timed_out_tmux.empty());
  ASSERT_FALSE(paused_tmux.empty());
  bool ended = false;
  for (int i = 0; i < 1500 && !ended; ++i) {
    ended = !run_cmd({"tmux", "-L", "tarnwick", "has-session", "-t", "=" + timed_out_tmux});
    if (!ended) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(ended) << timed_out_tmux << " still runs after its limit";
  EXPECT_TRUE(run_cmd({"tmux", "-L", "tarnwick", "has-session", "-t", "=" + paused_tmux}));
}

}  // namespace
}  // namespace tarnwick::app
