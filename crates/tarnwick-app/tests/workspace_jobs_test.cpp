// The Workspace's session jobs and dialog host against real git, a private
// tmux server and a state file in a temporary folder: removals and their
// put-back, agent switch merge, id lookup failure table, the delete and
// scripts dialogs, closing, relaunching, interrupting and agent detection.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <tarnwick_core/store/applog.hpp>
#include "imgui_headless.hpp"
#include <platform/process.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include "temp_home.hpp"
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Project;
using tarnwick_core::model::Session;

// The process-wide log, in a folder of its own, read back by the tests;
// none when another test of this process installed its own log first.
std::optional<fs::path> log_file() {
  static tw_test::TempHome folder;
  static const fs::path path = folder.path() / "tarnwick.log";
  static const bool installed = tarnwick_core::applog::init({path});
  return installed ? std::optional<fs::path>(path) : std::nullopt;
}

// Whether the log holds `text`; true when the log is not ours to read.
bool logged(const std::string& text);

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool logged(const std::string& text) {
  auto path = log_file();
  return !path || read(*path).find(text) != std::string::npos;
}

platform::process::Output run(std::vector<std::string> argv, const fs::path& cwd = ".") {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.cwd = cwd;
  c.timeout = std::chrono::seconds(30);
  c.env_set = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
               {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto r = platform::process::run(c);
  EXPECT_TRUE(r && r->ok()) << c.argv[0] << " " << c.argv[1] << ": " << (r ? r->err : r.error().text());
  return r ? *r : platform::process::Output{};
}

// A private world: HOME, the state folder and tmux's socket folder in a
// temporary folder; Tarnwick's tmux server is killed at the end.
class WorkspaceJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)log_file();
    for (const char* name : {"HOME", "TMUX_TMPDIR", "SHELL", "TARNWICK_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::create_directories(home() / ".codex" / "sessions");
    fs::create_directories(tmp_.path() / "sock");
    fs::create_directories(tmp_.path() / "state");
    setenv("HOME", home().c_str(), 1);
    setenv("TMUX_TMPDIR", (tmp_.path() / "sock").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("TARNWICK_HOME", (tmp_.path() / "state").c_str(), 1);
    setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home() / "logs").c_str(), 1);
    unsetenv("TMUX");
    auto loaded = Workspace::load(std::nullopt);
    ASSERT_TRUE(loaded) << loaded.error();
    ws_.emplace(std::move(*loaded));
    ws_->detect_request = false;
    repo_ = tmp_.path() / "repo";
    fs::create_directories(repo_);
    run({"git", "init", "-q", "-b", "main"}, repo_);
    std::ofstream(repo_ / "README.md") << "hello\n";
    run({"git", "add", "-A"}, repo_);
    run({"git", "commit", "-q", "-m", "first"}, repo_);
    Project project;
    project.id = "p1";
    project.name = "app";
    project.path = repo_;
    project.default_branch = "main";
    ws_->store.state.projects.push_back(project);
  }
  void TearDown() override {
    ws_.reset();
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "kill-server"};
    c.timeout = std::chrono::seconds(5);
    (void)platform::process::run(c);
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  fs::path home() const { return tmp_.path() / "home"; }

  // A session record of project p1 in `cwd` (the repository by default).
  Session& add(const std::string& id, Agent agent, std::optional<fs::path> cwd = std::nullopt) {
    Session s;
    s.id = id;
    s.project_id = "p1";
    s.name = "session " + id.substr(0, 4);
    s.agent = agent;
    s.cwd = cwd.value_or(repo_);
    s.tmux_name = tarnwick_core::model::tmux_name_for(id);
    s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
    ws_->store.state.sessions.push_back(s);
    return ws_->store.state.sessions.back();
  }

  // A worktree of the repository on a new branch.
  fs::path worktree(const std::string& name) {
    fs::path folder = tmp_.path() / name;
    run({"git", "worktree", "add", "-q", "-b", "b-" + name, folder.string()}, repo_);
    return folder;
  }

  void tmux_session(const std::string& name) {
    run({"tmux", "-L", "tarnwick", "-f", "/dev/null", "new-session", "-d", "-s", name, "sleep 600"});
  }

  bool tmux_has(const std::string& name) {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "has-session", "-t", "=" + name};
    c.timeout = std::chrono::seconds(5);
    auto r = platform::process::run(c);
    return r && r->ok();
  }

  // Polls the Workspace's jobs until `done` holds (at most 30 s).
  template <typename F>
  bool until(F done) {
    for (int i = 0; i < 3000; ++i) {
      ws_->poll_jobs();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path state_file() const { return ws_->store.path; }
  // The state file once the writer has written what was asked for so far.
  std::string stored_text() const {
    if (ws_->writer) ws_->writer->flush();
    return read(state_file());
  }
  // Every later write fails while the state folder is a plain file, until
  // `unblock_writes` puts the folder back.
  void block_writes() {
    ws_->writer->flush();
    fs::rename(state_file().parent_path(), tmp_.path() / "state-away");
    std::ofstream(state_file().parent_path()) << "x";
  }
  void unblock_writes() {
    ws_->writer->flush();
    fs::remove(state_file().parent_path());
    fs::rename(tmp_.path() / "state-away", state_file().parent_path());
  }
  // The writer's failures once it has tried what was asked for so far.
  std::vector<tarnwick_core::store::SaveFailure> write_failures() {
    ws_->writer->flush();
    return ws_->writer->take_failures();
  }

  tw_test::TempHome tmp_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<Workspace> ws_;
  fs::path repo_;
};

constexpr const char* A = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* B = "bbbbbbbb-2222-4222-8222-222222222222";
constexpr const char* C = "cccccccc-3333-4333-8333-333333333333";

TEST_F(WorkspaceJobs, DeleteDialogProposesRemovingOnlyAnUnsharedWorktree) {
  fs::path shared = worktree("shared");
  fs::path own = worktree("own");
  add(A, Agent::ClaudeCode);
  add(B, Agent::ClaudeCode, shared).worktree = tarnwick_core::model::Worktree{shared, "b-shared"};
  add(C, Agent::ClaudeCode, shared).worktree = tarnwick_core::model::Worktree{shared, "b-shared"};
  add("dddddddd-4444-4444-8444-444444444444", Agent::Codex, own).worktree = tarnwick_core::model::Worktree{own, "b-own"};
  struct Case {
    std::string id;
    bool remove_worktree;
    bool has_worktree;
  };
  for (const Case& c : {Case{A, true, false}, Case{B, false, true}, Case{"dddddddd-4444-4444-8444-444444444444", true, true}}) {
    ws_->dialog.reset();
    ws_->ask_delete(c.id);
    ASSERT_TRUE(ws_->dialog) << c.id;
    const auto& d = std::get<DeleteDialog>(*ws_->dialog);
    EXPECT_EQ(d.remove_worktree, c.remove_worktree) << c.id;
    EXPECT_EQ(d.worktree.has_value(), c.has_worktree) << c.id;
    EXPECT_FALSE(d.error);
  }
  // Another dialog stays untouched; an unknown id opens nothing.
  ws_->ask_delete(A);
  EXPECT_EQ(std::get<DeleteDialog>(*ws_->dialog).id, "dddddddd-4444-4444-8444-444444444444");
  ws_->dialog.reset();
  ws_->ask_delete("nope");
  EXPECT_FALSE(ws_->dialog);
  // Removing a shared worktree is refused inside the dialog; nothing happens.
  ws_->ask_delete(B);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, true, false});
  ASSERT_TRUE(ws_->dialog);
  const auto& d = std::get<DeleteDialog>(*ws_->dialog);
  EXPECT_EQ(d.error, "Error: another session uses worktree " + shared.string() + ": it is not deleted");
  EXPECT_FALSE(d.offer_anyway);
  EXPECT_TRUE(ws_->store.session(B));
  EXPECT_TRUE(ws_->removals().empty());
}

// The delete dialog names the editor's unsaved file of that session only;
// the delete closes the editor, so the unsaved text goes with the session.
TEST_F(WorkspaceJobs, DeleteDialogWarnsOfTheEditorsUnsavedTextAndDiscardsIt) {
  add(A, Agent::ClaudeCode);
  add(B, Agent::ClaudeCode);
  std::ofstream(repo_ / "notes.txt") << "first\n";
  auto open_ready = [&](const std::string& owner) {
    ws_->editor = editor_view::Editor::open(owner, repo_, repo_ / "notes.txt");
    for (int i = 0; i < 6000 && ws_->editor->in_flight() > 0; ++i) {
      ws_->editor->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(ws_->editor->buffer());
  };
  struct Case {
    const char* name;
    std::string owner;
    bool loaded, changed;
    bool warned;
  };
  const Case cases[] = {
      {"another session's changed file", B, true, true, false},
      {"this session's file unchanged", A, true, false, false},
      {"this session's file still loading", A, false, false, false},
      {"this session's changed file", A, true, true, true},
  };
  for (const Case& c : cases) {
    ws_->dialog.reset();
    if (c.loaded) {
      open_ready(c.owner);
      if (c.changed) *ws_->editor->buffer() += "typed\n";
    } else {
      ws_->editor = editor_view::Editor::open(c.owner, repo_, repo_ / "notes.txt");
    }
    ws_->ask_delete(A);
    ASSERT_TRUE(ws_->dialog) << c.name;
    const auto& d = std::get<DeleteDialog>(*ws_->dialog);
    EXPECT_EQ(d.unsaved_file.has_value(), c.warned) << c.name;
    if (c.warned) {
      EXPECT_EQ(*d.unsaved_file, (repo_ / "notes.txt").string());
    }
  }
  ws_->apply_delete({DeleteEvent::Kind::Confirm, false, false});
  EXPECT_FALSE(ws_->store.session(A));
  EXPECT_FALSE(ws_->editor);
  ASSERT_TRUE(until([&] { return ws_->removals().empty(); }));
  // Deleting another session leaves the editor open.
  open_ready(B);
  *ws_->editor->buffer() += "typed\n";
  add(C, Agent::ClaudeCode);
  ws_->ask_delete(C);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, false, false});
  EXPECT_TRUE(ws_->editor);
  EXPECT_TRUE(ws_->editor->dirty());
  ASSERT_TRUE(until([&] { return ws_->removals().empty(); }));
  EXPECT_EQ(read(repo_ / "notes.txt"), "first\n");
}

TEST_F(WorkspaceJobs, DeletingRemovesTheRecordAtOnceAndTheTmuxSessionInTheJob) {
  add(A, Agent::ClaudeCode);
  add(B, Agent::ClaudeCode);
  tmux_session(tarnwick_core::model::tmux_name_for(A));
  ws_->select_session(A);
  ws_->lookup_failures[A] = "old failure";
  ws_->statuses[A] = ws_->statuses[B] = Status::Active;
  ws_->agent_states[A] = tarnwick_core::agent_state::AgentState::Permission;
  ws_->branch_changes[A] = true;
  ws_->agent_halts[A] = status::Halt{status::Halt::Kind::Trust, {}};
  ws_->ask_delete(A);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, false, false});
  EXPECT_FALSE(ws_->dialog);
  EXPECT_FALSE(ws_->store.session(A));
  EXPECT_FALSE(ws_->selected_id);
  EXPECT_FALSE(ws_->lookup_failures.contains(A));
  // What the status reports said of it goes with it; the others stay.
  EXPECT_FALSE(ws_->statuses.contains(A));
  EXPECT_TRUE(ws_->statuses.contains(B));
  EXPECT_FALSE(ws_->agent_states.contains(A));
  EXPECT_FALSE(ws_->branch_changes.contains(A));
  EXPECT_FALSE(ws_->agent_halts.contains(A));
  EXPECT_EQ(stored_text().find(A), std::string::npos);
  EXPECT_NE(stored_text().find(B), std::string::npos);
  ASSERT_TRUE(until([&] { return ws_->removals().empty(); }));
  EXPECT_FALSE(tmux_has(tarnwick_core::model::tmux_name_for(A)));
  EXPECT_FALSE(ws_->store.session(A));
  EXPECT_TRUE(logged("Session deleted: tarnwick-aaaaaaaa"));
}

TEST_F(WorkspaceJobs, AFailedTeardownPutsTheSessionBackWithTheScriptsFlag) {
  fs::path folder = worktree("wt");
  add(A, Agent::ClaudeCode, folder).worktree = tarnwick_core::model::Worktree{folder, "b-wt"};
  ws_->store.state.projects[0].scripts = tarnwick_core::scripts::ScriptsOverride{.teardown = std::vector<std::string>{"exit 3"}};
  ws_->ask_delete(A);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, true, false});
  ASSERT_FALSE(ws_->dialog);
  ASSERT_FALSE(ws_->store.session(A));
  std::vector<RemovalFailure> failed;
  for (int i = 0; i < 3000 && failed.empty(); ++i) {
    failed = ws_->receive_removals();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].scripts);
  EXPECT_TRUE(failed[0].text.starts_with("Error: ")) << failed[0].text;
  EXPECT_NE(failed[0].text.find("exit 3"), std::string::npos) << failed[0].text;
  EXPECT_FALSE(ws_->notice) << "the dialog shows it";
  ASSERT_TRUE(ws_->store.session(A));
  EXPECT_NE(stored_text().find(A), std::string::npos);
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_TRUE(logged("ERROR " + failed[0].text));
  // The delete dialog comes back with the failure and offers to delete anyway.
  ASSERT_TRUE(ws_->dialog);
  const auto& again = std::get<DeleteDialog>(*ws_->dialog);
  EXPECT_EQ(again.error, failed[0].text);
  EXPECT_TRUE(again.offer_anyway);
  EXPECT_TRUE(again.remove_worktree);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, true, true});
  ASSERT_TRUE(until([&] { return ws_->removals().empty(); }));
  EXPECT_FALSE(ws_->store.session(A));
  EXPECT_FALSE(fs::exists(folder));
}

// A removal that fails for another reason than the repository's scripts
// (here git refuses a folder that is no worktree) asks again too, without
// "Delete anyway"; when another dialog is open the status line says it.
TEST_F(WorkspaceJobs, AnyFailedRemovalAsksAgainWhenNoDialogIsOpen) {
  auto removal_fails = [&](const std::string& id) {
    std::vector<RemovalFailure> failed;
    for (int i = 0; i < 3000 && failed.empty(); ++i) {
      failed = ws_->receive_removals();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_TRUE(ws_->store.session(id));
    return failed.empty() ? RemovalFailure{} : failed[0];
  };
  for (const auto& [id, folder] : {std::pair{A, "plain-a"}, std::pair{B, "plain-b"}}) {
    fs::create_directories(tmp_.path() / folder);
    add(id, Agent::ClaudeCode, tmp_.path() / folder).worktree = tarnwick_core::model::Worktree{tmp_.path() / folder, "b"};
  }
  ws_->ask_delete(A);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, true, false});
  ASSERT_FALSE(ws_->dialog);
  ws_->status_poller.last_request = std::chrono::steady_clock::now();
  const RemovalFailure first = removal_fails(A);
  EXPECT_FALSE(first.scripts);
  EXPECT_TRUE(first.text.starts_with("Error: ")) << first.text;
  ASSERT_TRUE(ws_->dialog);
  const auto* again = std::get_if<DeleteDialog>(&*ws_->dialog);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, A);
  EXPECT_EQ(again->error, first.text);
  EXPECT_FALSE(again->offer_anyway);
  EXPECT_TRUE(again->remove_worktree);
  EXPECT_FALSE(ws_->notice);
  EXPECT_FALSE(ws_->status_poller.last_request) << "the status is asked again at once";
  EXPECT_TRUE(logged("ERROR " + first.text));
  // The second fails while the user renames a session.
  ws_->dialog.reset();
  ws_->ask_delete(B);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, true, false});
  ws_->ask_rename(A);
  const RemovalFailure second = removal_fails(B);
  EXPECT_TRUE(std::holds_alternative<RenameDialog>(*ws_->dialog));
  EXPECT_EQ(ws_->notice, second.text);
}

// A session whose removal failed comes back to the list even while the state
// file cannot be written; the write's failure goes to the writer's failures
// (reported by the next frame), and the session stays for the next save.
TEST_F(WorkspaceJobs, ARemovalThatCannotBeWrittenBackStaysAndItsWriteFails) {
  fs::path folder = worktree("wt");
  add(A, Agent::ClaudeCode, folder).worktree = tarnwick_core::model::Worktree{folder, "b-wt"};
  ws_->store.state.projects[0].scripts = tarnwick_core::scripts::ScriptsOverride{.teardown = std::vector<std::string>{"exit 4"}};
  ws_->ask_delete(A);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, true, false});
  ASSERT_FALSE(ws_->store.session(A));
  block_writes();
  std::vector<RemovalFailure> failed;
  for (int i = 0; i < 3000 && failed.empty(); ++i) {
    failed = ws_->receive_removals();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].text.find(" The session could not return to the list: "), std::string::npos) << failed[0].text;
  EXPECT_TRUE(ws_->store.session(A));
  const std::vector<tarnwick_core::store::SaveFailure> failures = write_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kinds, tarnwick_core::store::SaveKinds(SaveKind::Change));
  unblock_writes();
  ASSERT_TRUE(ws_->store.write_state(false));
  EXPECT_NE(stored_text().find(A), std::string::npos) << "written with the next save";
}

TEST_F(WorkspaceJobs, ClosingALocalSessionStopsItsTmuxAndKeepsTheRecord) {
  add(A, Agent::ClaudeCode);
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  tmux_session(name);
  ASSERT_TRUE(tmux_has(name));
  ws_->close_session(A);
  EXPECT_FALSE(tmux_has(name));
  EXPECT_TRUE(ws_->store.session(A));
  EXPECT_FALSE(ws_->notice);
  // Closing again: nothing left to stop, still fine.
  ws_->close_session(A);
  EXPECT_FALSE(ws_->notice);
}

TEST_F(WorkspaceJobs, RelaunchFailureIsShownWithItsText) {
  add(A, Agent::ClaudeCode).provider = tarnwick_core::provider::Provider::OpenRouter;
  *ws_->key_reader = [] { return std::expected<std::optional<std::string>, std::string>(std::unexpected("keyring locked")); };
  ws_->open_errors[A] = "an older failure";
  EXPECT_EQ(ws_->start_relaunch(A), true);
  EXPECT_TRUE(ws_->opening(A));
  EXPECT_FALSE(ws_->open_errors.contains(A)) << "the old text goes when the relaunch starts";
  EXPECT_EQ(ws_->start_relaunch(A), false) << "one relaunch at a time";
  ASSERT_TRUE(until([&] { return !ws_->opening(A); }));
  EXPECT_EQ(ws_->open_errors[A], "Could not open the session: keyring locked");
  EXPECT_TRUE(logged("Force Reload of session aaaa: relaunching"));
  EXPECT_TRUE(logged("tarnwick-aaaaaaaa: Could not open the session: keyring locked"));
}

// The log names the relaunched pane by its tmux name, as the failure lines do.
TEST_F(WorkspaceJobs, ARelaunchThatWorksIsLoggedWithTheTmuxName) {
  add(A, Agent::ClaudeCode).agent_session_id = "0b7c2a4e-1d3f-4a5b-8c6d-9e0f1a2b3c4d";
  EXPECT_EQ(ws_->start_relaunch(A), true);
  ASSERT_TRUE(until([&] { return !ws_->opening(A); }));
  EXPECT_FALSE(ws_->open_errors.contains(A)) << ws_->open_errors[A];
  EXPECT_TRUE(logged("Force Reload of tarnwick-aaaaaaaa: relaunched"));
}

// An open starts only for a session with no terminal and no job on it; a
// failed one is tried again, its old text gone meanwhile.
TEST_F(WorkspaceJobs, AnOpenStartsOnlyWhenNothingHoldsTheSession) {
  add(A, Agent::ClaudeCode);
  add(B, Agent::Codex);  // no conversation to resume, no tmux session
  add(C, Agent::ClaudeCode);
  tmux_session(tarnwick_core::model::tmux_name_for(A));
  ws_->request_open(A);
  ASSERT_TRUE(until([&] { return ws_->pane_attached(A); }));
  ws_->request_open(A);
  EXPECT_FALSE(ws_->opening(A)) << "its terminal is attached";

  ws_->request_open(B);
  ASSERT_TRUE(until([&] { return !ws_->opening(B); }));
  ASSERT_EQ(ws_->open_errors[B], "No context. Create a new session.");
  ws_->request_open(B);
  EXPECT_TRUE(ws_->opening(B));
  EXPECT_FALSE(ws_->open_errors.contains(B));
  ASSERT_TRUE(until([&] { return !ws_->opening(B); }));
  EXPECT_EQ(ws_->open_errors[B], "No context. Create a new session.");

  // While its agent is switched, the session opens nothing of its own.
  ws_->request_detection();
  ASSERT_TRUE(until([&] { return ws_->detected.has_value(); }));
  ASSERT_EQ(ws_->start_switch(C, Agent::Codex, std::nullopt), std::nullopt);
  ws_->open_errors[C] = "kept";
  ws_->request_open(C);
  EXPECT_EQ(ws_->open_errors[C], "kept") << "no open was tried";
  ASSERT_TRUE(until([&] { return !ws_->switch_pending(); }));
}

// Each relaunch the wheel repair asked for settles it: the answer, a
// relaunch already running, or a session deleted while it ran.
TEST_F(WorkspaceJobs, TheWheelRepairIsToldHowEachRelaunchEnded) {
  add(A, Agent::Codex).provider = tarnwick_core::provider::Provider::OpenRouter;
  add(B, Agent::Codex).provider = tarnwick_core::provider::Provider::OpenRouter;
  add(C, Agent::Codex);
  *ws_->key_reader = [] { return std::expected<std::optional<std::string>, std::string>(std::unexpected("keyring locked")); };
  auto& alert = ws_->wheel_run.alert;
  alert.phase = wheel_fix::Phase::Reloading;
  for (const char* id : {A, B, C}) alert.reloading[id] = wheel_fix::ReloadOrigin::Confirmed;
  alert.reloaded_confirmed = 3;

  ws_->relaunch_or_settle(A);
  ws_->relaunch_or_settle(B);
  ws_->relaunch_or_settle(B);  // already relaunching: settled now, as not relaunched
  EXPECT_FALSE(alert.reloading.contains(B));
  EXPECT_EQ(alert.reload_failed, 1u);
  ws_->relaunch_or_settle(C);
  ASSERT_TRUE(ws_->store.remove_session(C));  // deleted while its relaunch runs
  ASSERT_TRUE(until([&] { return !ws_->opening(A) && !ws_->opening(B) && !ws_->opening(C); }));
  EXPECT_TRUE(alert.reloading.empty());
  EXPECT_EQ(alert.reload_failed, 3u) << "A failed, B ran twice, C is gone";
  EXPECT_EQ(alert.phase, wheel_fix::Phase::Done);
  EXPECT_FALSE(ws_->open_errors.contains(C));
}

TEST_F(WorkspaceJobs, OpeningASessionWithoutContextKeepsTheMessage) {
  add(A, Agent::Codex);  // no conversation id to resume and no live tmux session
  ws_->request_open(A);
  ASSERT_TRUE(until([&] { return !ws_->opening(A); }));
  EXPECT_EQ(ws_->open_errors[A], "No context. Create a new session.");
}

TEST_F(WorkspaceJobs, IdLookupFailuresAreKeptPerSession) {
  Session& broken = add(A, Agent::Codex);
  broken.created_at = "yesterday";
  add(B, Agent::Codex);
  add(C, Agent::ClaudeCode);
  status::StatusReport report;
  for (const char* id : {A, B, C}) report.alive.insert(tarnwick_core::model::tmux_name_for(id));
  EXPECT_EQ(status::codex_ids_to_refresh(ws_->store.state.sessions, report), (std::vector<std::string>{A, B}));
  ws_->lookup_failures[B] = "stale";
  ws_->apply_report(report);
  ASSERT_TRUE(ws_->lookup_failures.contains(A));
  EXPECT_NE(ws_->lookup_failures[A].find("yesterday"), std::string::npos) << ws_->lookup_failures[A];
  ASSERT_TRUE(ws_->id_lookup_pending());
  // While the job runs a report plans nothing and leaves the table alone.
  ws_->store.state.sessions[0].created_at = "2025-01-31T12:00:00.000000000Z";
  ws_->apply_report(report);
  EXPECT_TRUE(ws_->lookup_failures.contains(A));
  ASSERT_TRUE(until([&] { return !ws_->id_lookup_pending(); }));
  // B's rollout folder is empty: nothing found removes its entry.
  EXPECT_FALSE(ws_->lookup_failures.contains(B));
  EXPECT_FALSE(ws_->store.session(B)->agent_session_id);
}

TEST_F(WorkspaceJobs, AFoundCodexIdIsStoredAndItsFailureEntryRemoved) {
  add(A, Agent::Codex);
  const std::string found = "0199aa11-2222-7333-8444-555566667777";
  auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  fs::path day = home() / ".codex" / "sessions" / fmt::format("{:04d}", int(today.year())) /
                 fmt::format("{:02d}", unsigned(today.month())) / fmt::format("{:02d}", unsigned(today.day()));
  fs::create_directories(day);
  std::ofstream(day / ("rollout-2025-03-08T00-31-02-" + found + ".jsonl"))
      << R"({"timestamp":"2025-03-08T00:31:02.114Z","type":"session_meta","payload":{"id":")" << found
      << R"(","timestamp":"2025-03-08T00:31:02.101Z","cwd":")" << repo_.string()
      << R"(","originator":"codex_cli_rs","cli_version":"0.46.0","instructions":null,"source":"cli","forked_from_id":null}})"
      << "\n"
      << R"({"timestamp":"2025-03-08T00:31:02.119Z","type":"response_item","payload":{"type":"message","role":"developer","content":[{"type":"input_text","text":"tarnwick rule: the plan of this session is the file docs/plans/*-aaaaaaaa.md. If it does not exist, create it."}]}})"
      << "\n";
  status::StatusReport report;
  report.alive.insert(tarnwick_core::model::tmux_name_for(A));
  ws_->lookup_failures[A] = "stale";
  ws_->apply_report(report);
  ASSERT_TRUE(ws_->id_lookup_pending());
  ASSERT_TRUE(until([&] { return !ws_->id_lookup_pending(); }));
  EXPECT_FALSE(ws_->lookup_failures.contains(A)) << ws_->lookup_failures[A];
  ASSERT_TRUE(ws_->store.session(A)->agent_session_id);
  EXPECT_EQ(*ws_->store.session(A)->agent_session_id, found);
  EXPECT_NE(stored_text().find(found), std::string::npos);
}

TEST_F(WorkspaceJobs, SwitchResultIsMergedIntoTheCurrentRecord) {
  Session& s = add(A, Agent::ClaudeCode);
  s.agent_session_id = A;
  s.agent_ids[Agent::ClaudeCode] = A;
  ASSERT_TRUE(ws_->store.write_state(false));
  ws_->detected = tarnwick_core::agent_cli::Detected{{Agent::ClaudeCode, Agent::Codex}, {}};
  ws_->lookup_failures[A] = "old";
  ws_->ask_switch(A, Agent::Codex, std::nullopt);
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<SwitchDialog>(*ws_->dialog).view.new_label, "Codex");
  ws_->apply_switch_confirm();
  EXPECT_FALSE(ws_->dialog);
  ASSERT_TRUE(ws_->switch_pending());
  // Changed while the job runs: kept by the merge.
  ws_->store.state.sessions[0].pinned = true;
  ws_->store.state.sessions[0].name = "renamed";
  ASSERT_TRUE(until([&] { return !ws_->switch_pending(); }));
  ASSERT_FALSE(ws_->notice) << *ws_->notice;
  const Session* now = ws_->store.session(A);
  EXPECT_EQ(now->agent, Agent::Codex);
  EXPECT_TRUE(now->pinned);
  EXPECT_EQ(now->name, "renamed");
  EXPECT_EQ(now->agent_ids.at(Agent::ClaudeCode), A);
  EXPECT_FALSE(now->agent_session_id);
  EXPECT_FALSE(ws_->lookup_failures.contains(A));
  EXPECT_TRUE(tmux_has(now->tmux_name));
  const std::string written = stored_text();
  EXPECT_NE(written.find("\"renamed\""), std::string::npos);
  EXPECT_NE(written.find("\"Codex\""), std::string::npos);
}

TEST_F(WorkspaceJobs, AFailedSwitchIsShownAndChangesNothing) {
  add(A, Agent::ClaudeCode);
  ws_->detected = tarnwick_core::agent_cli::Detected{{Agent::ClaudeCode}, {}};
  ws_->ask_switch(A, Agent::Codex, std::nullopt);
  ws_->apply_switch_confirm();
  ASSERT_TRUE(until([&] { return !ws_->switch_pending(); }));
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Error: ")) << *ws_->notice;
  EXPECT_EQ(ws_->store.session(A)->agent, Agent::ClaudeCode);
}

// A session whose tmux session the status reports found gone has no agent
// running to be stopped: the switch starts without a question. A switch
// that cannot start says why in the status line.
TEST_F(WorkspaceJobs, ASwitchOfASessionWhoseTmuxSessionIsGoneStartsWithoutAsking) {
  add(A, Agent::ClaudeCode);
  ASSERT_TRUE(ws_->store.write_state(false));  // the switch puts its record into the file as it stands
  ws_->detected = tarnwick_core::agent_cli::Detected{{Agent::ClaudeCode, Agent::Codex}, {}};
  ws_->statuses[A] = Status::Resumable;
  ws_->ask_switch(A, Agent::Codex, std::nullopt);
  EXPECT_FALSE(ws_->dialog) << "no question";
  ASSERT_TRUE(ws_->switch_pending());
  ASSERT_TRUE(until([&] { return !ws_->switch_pending(); }));
  ASSERT_FALSE(ws_->notice) << *ws_->notice;
  EXPECT_EQ(ws_->store.session(A)->agent, Agent::Codex);
  // Without the agents detected it cannot start: the line says so.
  ws_->statuses[A] = Status::Stopped;
  ws_->detected.reset();
  ws_->ask_switch(A, Agent::ClaudeCode, std::nullopt);
  EXPECT_FALSE(ws_->dialog);
  EXPECT_FALSE(ws_->switch_pending());
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not switch the agent: ")) << *ws_->notice;
  // While its tmux session runs, or before any report, the user is asked.
  ws_->notice.reset();
  ws_->statuses[A] = Status::Active;
  ws_->ask_switch(A, Agent::ClaudeCode, std::nullopt);
  EXPECT_TRUE(ws_->dialog);
  ws_->dialog.reset();
  ws_->statuses.erase(A);
  ws_->ask_switch(A, Agent::ClaudeCode, std::nullopt);
  EXPECT_TRUE(ws_->dialog);
}

TEST_F(WorkspaceJobs, ScriptsDialogSavesApprovesAndWithdraws) {
  ws_->store.state.projects[0].scripts = tarnwick_core::scripts::ScriptsOverride{.setup = std::vector<std::string>{}};
  ASSERT_TRUE(ws_->store.write_state(false));
  ws_->ask_scripts("p1");
  ASSERT_TRUE(ws_->dialog);
  auto* d = &std::get<scripts_dialog::ScriptsDialog>(*ws_->dialog);
  EXPECT_TRUE(d->setup.own);
  EXPECT_FALSE(d->run.own);
  // Approve while the state file cannot be written: the approval holds, the
  // dialog stays, and the write's failure goes to the writer's failures.
  block_writes();
  ws_->apply_scripts(scripts_dialog::Approve{"abc123"});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_FALSE(std::get<scripts_dialog::ScriptsDialog>(*ws_->dialog).error);
  EXPECT_EQ(ws_->store.state.projects[0].scripts_trust, "abc123");
  EXPECT_EQ(write_failures().size(), 1u);
  unblock_writes();
  // Approve and withdraw: stored, the dialog stays open.
  ws_->apply_scripts(scripts_dialog::Approve{"abc123"});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_FALSE(std::get<scripts_dialog::ScriptsDialog>(*ws_->dialog).error);
  EXPECT_EQ(ws_->store.state.projects[0].scripts_trust, "abc123");
  EXPECT_NE(stored_text().find("abc123"), std::string::npos);
  ASSERT_TRUE(ws_->run_load("p1"));
  ws_->apply_scripts(scripts_dialog::Withdraw{});
  ASSERT_TRUE(ws_->dialog);
  EXPECT_FALSE(ws_->store.state.projects[0].scripts_trust);
  EXPECT_EQ(stored_text().find("abc123"), std::string::npos);
  // A save stores and closes it.
  ws_->apply_scripts(scripts_dialog::Save{tarnwick_core::scripts::ScriptsOverride{.run = std::vector<std::string>{"make"}}});
  EXPECT_FALSE(ws_->dialog);
  ASSERT_TRUE(ws_->store.state.projects[0].scripts);
  EXPECT_EQ(ws_->store.state.projects[0].scripts->run, std::vector<std::string>{"make"});
  EXPECT_NE(stored_text().find("make"), std::string::npos);
  // Only for a known project, and not over another dialog.
  ws_->ask_scripts("nope");
  EXPECT_FALSE(ws_->dialog);
}

TEST_F(WorkspaceJobs, ModelDialogSavesModelThenProvider) {
  add(A, Agent::ClaudeCode);
  ws_->ask_model(A);
  ASSERT_TRUE(ws_->dialog);
  auto& d = std::get<model_dialog::DialogState>(*ws_->dialog);
  EXPECT_EQ(d.label, "Claude Code");
  d.fields.model = "opus";
  // Saved while the state file cannot be written: the model holds, the
  // dialog closes, and the write's failure goes to the writer's failures.
  block_writes();
  ws_->apply_model_save();
  EXPECT_FALSE(ws_->dialog);
  EXPECT_EQ(ws_->store.session(A)->model, "opus");
  // The model and the provider are two saves: the writer may take them as
  // one write or as two, so one failure or two.
  const auto failed = write_failures().size();
  EXPECT_TRUE(failed == 1u || failed == 2u) << failed;
  unblock_writes();
  ws_->ask_model(A);
  ASSERT_TRUE(ws_->dialog);
  std::get<model_dialog::DialogState>(*ws_->dialog).fields.model = "sonnet";
  ws_->apply_model_save();
  EXPECT_FALSE(ws_->dialog);
  EXPECT_EQ(ws_->store.session(A)->model, "sonnet");
  EXPECT_NE(stored_text().find("sonnet"), std::string::npos);
}

TEST_F(WorkspaceJobs, InterruptReportsTheSessionsThatCouldNotBeReached) {
  add(A, Agent::ClaudeCode);
  add(B, Agent::ClaudeCode);
  for (const char* id : {A, B}) {
    ws_->statuses[id] = Status::Active;
    ws_->agent_states[id] = tarnwick_core::agent_state::AgentState::Busy;
  }
  tmux_session(tarnwick_core::model::tmux_name_for(A));
  ws_->ask_room("p1", false);
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<RoomDialog>(*ws_->dialog).text.body, "tarnwick sends Escape to 2 working agents. The sessions stay open.");
  ws_->apply_room_confirm();
  EXPECT_FALSE(ws_->dialog);
  ASSERT_TRUE(until([&] { return !ws_->side_jobs_pending(); }));
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not interrupt: session bbbb: ")) << *ws_->notice;
  EXPECT_EQ(ws_->notice->find("session aaaa"), std::string::npos);
}

// The room is read again when its question is confirmed: an agent that
// stopped working meanwhile is left alone, one that began is interrupted.
TEST_F(WorkspaceJobs, TheRoomsTargetsAreTakenWhenTheQuestionIsConfirmed) {
  add(A, Agent::ClaudeCode);
  add(B, Agent::ClaudeCode);
  for (const char* id : {A, B}) ws_->statuses[id] = Status::Active;
  ws_->agent_states[A] = tarnwick_core::agent_state::AgentState::Busy;
  tmux_session(tarnwick_core::model::tmux_name_for(B));
  ws_->ask_room("p1", false);
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<RoomDialog>(*ws_->dialog).text.body, "tarnwick sends Escape to 1 working agents. The sessions stay open.");
  // A went idle and B began working while the question was open.
  ws_->agent_states[A] = tarnwick_core::agent_state::AgentState::Idle;
  ws_->agent_states[B] = tarnwick_core::agent_state::AgentState::Busy;
  ws_->apply_room_confirm();
  EXPECT_FALSE(ws_->dialog);
  ASSERT_TRUE(until([&] { return !ws_->side_jobs_pending(); }));
  // Only B was sent Escape, and it was reached (A has no tmux session: reaching it would fail).
  EXPECT_FALSE(ws_->notice) << *ws_->notice;
}

// Escape goes only to the working agents of the room: not to terminals,
// custom agents, idle or waiting agents, stopped or remote sessions; the
// resume list is the sessions that can be resumed. The texts count them.
TEST_F(WorkspaceJobs, TheRoomActsOnlyOnTheSessionsItCounts) {
  using tarnwick_core::agent_state::AgentState;
  struct Row {
    std::string id;
    Agent agent;
    std::optional<Status> status;
    std::optional<AgentState> state;
    bool remote = false;
  };
  const std::vector<Row> rows = {
      {"a1000000-0000-4000-8000-000000000000", Agent::ClaudeCode, Status::Active, AgentState::Busy},
      {"a2000000-0000-4000-8000-000000000000", Agent::Shell, Status::Active, AgentState::Busy},
      {"a3000000-0000-4000-8000-000000000000", Agent::Custom, Status::Active, AgentState::Busy},
      {"a4000000-0000-4000-8000-000000000000", Agent::Codex, Status::Active, AgentState::Idle},
      {"a5000000-0000-4000-8000-000000000000", Agent::Codex, Status::Active, AgentState::Permission},
      {"a6000000-0000-4000-8000-000000000000", Agent::Codex, Status::Resumable, std::nullopt},
      {"a7000000-0000-4000-8000-000000000000", Agent::ClaudeCode, Status::Active, AgentState::Busy, true},
      {"a8000000-0000-4000-8000-000000000000", Agent::Codex, Status::Stopped, AgentState::Busy},
      {"a9000000-0000-4000-8000-000000000000", Agent::Codex, std::nullopt, AgentState::Busy},
      {"b1000000-0000-4000-8000-000000000000", Agent::Gemini, Status::Active, AgentState::Busy},
  };
  for (const Row& r : rows) {
    Session& s = add(r.id, r.agent);
    if (r.remote) s.remote = tarnwick_core::model::Remote{"h", "/x", "t"};
    if (r.status) ws_->statuses[r.id] = *r.status;
    if (r.state) ws_->agent_states[r.id] = *r.state;
    ws_->store.state.projects[0].session_order.push_back(r.id);
  }
  EXPECT_EQ(ws_->room_targets("p1", false), (std::vector<std::string>{rows[0].id, rows[9].id}));
  EXPECT_EQ(ws_->room_targets("p1", true), (std::vector<std::string>{rows[5].id}));
  EXPECT_TRUE(ws_->room_targets("nope", false).empty());
  ws_->ask_room("p1", false);
  ASSERT_TRUE(ws_->dialog);
  const auto& interrupt = std::get<RoomDialog>(*ws_->dialog);
  EXPECT_FALSE(interrupt.resume);
  EXPECT_EQ(interrupt.text.body, "tarnwick sends Escape to 2 working agents. The sessions stay open.");
  ws_->dialog.reset();
  ws_->ask_room("p1", true);
  ASSERT_TRUE(ws_->dialog);
  EXPECT_EQ(std::get<RoomDialog>(*ws_->dialog).text.body, "1 sessions open and their agents start.");
  ws_->dialog.reset();
  // A room with nobody to interrupt asks nothing.
  for (const Row& r : rows) ws_->agent_states.erase(r.id);
  ws_->ask_room("p1", false);
  EXPECT_FALSE(ws_->dialog);
  ws_->store.state.projects[0].hidden = true;
  EXPECT_TRUE(ws_->room_targets("p1", true).empty());
}

TEST_F(WorkspaceJobs, DetectionRunsOnRequestAndKeepsItsResult) {
  EXPECT_FALSE(ws_->detected);
  ws_->request_detection();
  ASSERT_TRUE(until([&] { return ws_->detected.has_value(); }));
  EXPECT_FALSE(ws_->detect_request);
}

TEST_F(WorkspaceJobs, NewSessionFormCreatesAWorktreeSessionAndSelectsIt) {
  ws_->ask_new_session("p1");
  ASSERT_TRUE(ws_->dialog);
  auto& d = std::get<new_session::NewSessionDialog>(*ws_->dialog);
  EXPECT_TRUE(d.form.has_git);
  EXPECT_TRUE(d.form.worktree);
  EXPECT_EQ(d.form.name, "app-" + d.suffix);
  d.form.agent = Agent::Codex;
  auto params = new_session::validate(d.form, d.suggested);
  ASSERT_TRUE(params);
  ws_->apply_new_session(new_session::Create{*params});
  ASSERT_TRUE(ws_->dialog);
  ASSERT_TRUE(std::get<new_session::NewSessionDialog>(*ws_->dialog).creating);
  for (int i = 0; i < 3000 && ws_->dialog; ++i) {
    ws_->poll_new_session();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(ws_->dialog) << std::get<new_session::NewSessionDialog>(*ws_->dialog).error.value_or("");
  ASSERT_EQ(ws_->store.state.sessions.size(), 1u);
  const Session& s = ws_->store.state.sessions[0];
  EXPECT_EQ(ws_->selected_id, s.id);
  EXPECT_TRUE(s.name_auto);
  ASSERT_TRUE(s.worktree);
  EXPECT_TRUE(fs::exists(s.worktree->path));
  EXPECT_TRUE(tmux_has(s.tmux_name));
  EXPECT_NE(stored_text().find(s.id), std::string::npos);
}

// A removal rewrites the state file from its own copy of the store: the
// new session waits for it rather than be written over.
TEST_F(WorkspaceJobs, NewSessionCreateWaitsForAStoreJobThatRuns) {
  add(A, Agent::Codex);
  ws_->ask_delete(A);
  ws_->apply_delete({DeleteEvent::Kind::Confirm, false, false});
  ASSERT_FALSE(ws_->removals().empty());
  ws_->ask_new_session("p1");
  auto& d = std::get<new_session::NewSessionDialog>(*ws_->dialog);
  d.form.agent = Agent::Codex;
  auto params = new_session::validate(d.form, d.suggested);
  ASSERT_TRUE(params);
  ws_->apply_new_session(new_session::Create{*params});
  EXPECT_EQ(d.error, "Wait for the job in progress to finish.");
  EXPECT_FALSE(d.creating);
  ASSERT_TRUE(until([&] { return ws_->removals().empty(); }));
  ws_->apply_new_session(new_session::Create{*params});
  EXPECT_FALSE(d.error);
  EXPECT_TRUE(d.creating);
}

TEST_F(WorkspaceJobs, AFailedCreationStaysInTheForm) {
  ws_->ask_new_session("p1");
  auto& d = std::get<new_session::NewSessionDialog>(*ws_->dialog);
  d.form.project_id = "gone";
  auto params = new_session::validate(d.form, d.suggested);
  ASSERT_TRUE(params);
  ws_->apply_new_session(new_session::Create{*params});
  for (int i = 0; i < 3000 && std::get<new_session::NewSessionDialog>(*ws_->dialog).creating; ++i) {
    ws_->poll_new_session();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ws_->dialog);
  auto error = std::get<new_session::NewSessionDialog>(*ws_->dialog).error;
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("Error: ")) << *error;
  EXPECT_TRUE(ws_->store.state.sessions.empty());
}

TEST_F(WorkspaceJobs, NewSessionFormApprovesTheRepositoryScripts) {
  fs::create_directories(repo_ / ".tarnwick");
  std::ofstream(repo_ / ".tarnwick" / "config.json") << R"({"setup": ["true"]})";
  tw_test::HeadlessImGui imgui;
  ws_->ask_new_session("p1");
  for (int i = 0; i < 500; ++i) {
    imgui.frame(0.016f, [&] { ws_->run_dialog(); });
    const auto& d = std::get<new_session::NewSessionDialog>(*ws_->dialog);
    if (d.repo_load && d.repo_load->file()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto& d = std::get<new_session::NewSessionDialog>(*ws_->dialog);
  ASSERT_TRUE(d.repo_load && d.repo_load->file());
  const std::string hash = d.repo_load->file()->hash;
  auto view = new_session::scripts_view(d.form, d.repo_load, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<new_session::ScriptsPending>(view));
  ws_->apply_new_session(new_session::ApproveScripts{"p1", hash});
  EXPECT_TRUE(ws_->dialog);
  EXPECT_EQ(ws_->store.state.projects[0].scripts_trust, hash);
  EXPECT_NE(stored_text().find(hash), std::string::npos);
}

TEST_F(WorkspaceJobs, DialogsDrawHeadless) {
  fs::path folder = worktree("wt");
  add(A, Agent::ClaudeCode, folder).worktree = tarnwick_core::model::Worktree{folder, "b-wt"};
  tw_test::HeadlessImGui imgui;
  ws_->ask_delete(A);
  for (int i = 0; i < 3; ++i) imgui.frame(0.016f, [&] { ws_->run_dialog(); });
  EXPECT_TRUE(ws_->dialog);
  ws_->dialog.reset();
  ws_->ask_scripts("p1");
  for (int i = 0; i < 3; ++i) imgui.frame(0.016f, [&] { ws_->run_dialog(); });
  EXPECT_TRUE(ws_->dialog);
  ws_->dialog.reset();
  ws_->ask_new_session("p1");
  for (int i = 0; i < 3; ++i) imgui.frame(0.016f, [&] { ws_->run_dialog(); });
  EXPECT_TRUE(ws_->dialog);
  ws_->dialog.reset();
  ws_->ask_switch(A, Agent::Codex, std::nullopt);
  for (int i = 0; i < 3; ++i) imgui.frame(0.016f, [&] { ws_->run_dialog(); });
  EXPECT_TRUE(ws_->dialog);
  // Escape closes the dialog without an event.
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 300;
  io.KeysDown[300] = true;
  imgui.frame(0.016f, [&] { ws_->run_dialog(); });
  EXPECT_FALSE(ws_->dialog);
}

}  // namespace
}  // namespace tarnwick::app

namespace tarnwick::app {
namespace {

// The run action as the top bar sends it: the scripts are read, a terminal
// opens beside the session and the run line is typed into it; a reason that
// stops the run is shown and opens nothing.
TEST_F(WorkspaceJobs, TheRunActionTypesTheRunLineIntoANewTerminalBesideTheSession) {
  add(A, Agent::Codex);
  ws_->selected_id = A;
  ws_->run_project("p1");
  ASSERT_TRUE(until([&] { return ws_->notice.has_value(); }));
  EXPECT_EQ(*ws_->notice, "Could not run the project script: The project has no run script");
  EXPECT_EQ(ws_->store.state.sessions.size(), 1u);
  EXPECT_FALSE(ws_->project_has_run("p1"));

  ws_->notice.reset();
  ws_->store.state.projects[0].scripts =
      tarnwick_core::scripts::ScriptsOverride{.run = std::vector<std::string>{"echo \"$TARNWICK_BRANCH.\" > ran.txt"}};
  EXPECT_TRUE(ws_->project_has_run("p1"));
  ws_->run_project("p1");
  ASSERT_TRUE(until([&] { return ws_->store.state.sessions.size() == 2; }));
  const Session shell = ws_->store.state.sessions.back();
  EXPECT_EQ(shell.agent, Agent::Shell);
  EXPECT_EQ(ws_->selected_id, shell.id);
  EXPECT_TRUE(tmux_has(shell.tmux_name));
  // The line runs in the shell: no worktree, so an empty branch.
  ASSERT_TRUE(until([&] { return fs::exists(repo_ / "ran.txt") && fs::file_size(repo_ / "ran.txt") > 0; }));
  std::ifstream in(repo_ / "ran.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, ".\n");
  EXPECT_FALSE(ws_->notice) << *ws_->notice;
}

// A refresh follows the selection, and a failed read of the same text is
// shown once.
TEST_F(WorkspaceJobs, AFailedScriptsReadIsShownOnceWhileItStaysTheSame) {
  add(A, Agent::Codex);
  add(B, Agent::Codex);
  fs::create_directories(repo_ / ".tarnwick");
  std::ofstream(repo_ / ".tarnwick" / "config.json") << "{ not json";
  ws_->store.state.projects[0].scripts_trust = "some-approved-hash";
  ws_->selected_id = A;
  ASSERT_TRUE(until([&] { return ws_->run_load("p1") && !std::holds_alternative<scripts_dialog::RepoLoad::Loading>(
                                                            ws_->run_load("p1")->state()); }));
  ASSERT_TRUE(ws_->notice);
  EXPECT_TRUE(ws_->notice->starts_with("Could not read the project scripts: ")) << *ws_->notice;
  ws_->notice.reset();
  ws_->selected_id = B;  // a new refresh, the same failure
  ASSERT_TRUE(until([&] { return ws_->run_state().reads.empty() && ws_->run_state().refreshed_for == B; }));
  EXPECT_FALSE(ws_->notice) << *ws_->notice;
}

}  // namespace
}  // namespace tarnwick::app
