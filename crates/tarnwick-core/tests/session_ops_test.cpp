// Session creation, opening, removal and settings edits end to end: real git
// with a local bare origin, real tmux on a private socket, fake agent
// programs on PATH that record their arguments.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <tarnwick_core/session/agent_id_lookup.hpp>
#include <tarnwick_core/session/fork.hpp>
#include <tarnwick_core/session/launch_inputs.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <platform/sha256.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/edit.hpp>
#include "fake_agents.hpp"
#include "session_fixture.hpp"
#include <tarnwick_core/session/open.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/host/tmux_owner.hpp>
#include <tarnwick_core/session/worktree.hpp>

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using namespace session_test;
using K = SessionErrorKind;

// Fixture for the session tests. The fake agents write their arguments to files in the log folder,
// so a test can compare the record in the store, the tmux sessions and what the agent was really
// started with.
class SessionOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Grok is left out on purpose of this list; a later test counts on its absence from the
    // installed agents when it switches.
    install_fake_agents(bin, log, world.home, {"claude", "codex", "gemini", "opencode"},
                        std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    use_empty_hook_settings();
    project.id = "p1";
    project.name = "App";
    project.path = repo.work;
    project.default_branch = "main";
    store.path = world.state / "state.json";
    // The store holds its own copy of the project. A test that changes the project afterwards has
    // to go through store.state.projects, as a change to the member would have no effect.
    store.state.projects.push_back(project);
  }
  void TearDown() override { set_hook_writer({}); }

  CreateParams request(model::Agent agent, bool worktree) {
    CreateParams p;
    p.project_id = "p1";
    // The name is turned into "add-login-page" for branch and plan file names, so the capitals and
    // spaces here are part of what is tested.
    p.name = "Add Login Page";
    p.agent = agent;
    p.worktree = worktree;
    return p;
  }
  // The fake agent's recorded lines (arguments, then its folder).
  std::string agent_args(const std::string& name) {
    fs::path f = log / (name + ".args");
    EXPECT_TRUE(wait_for_file(f)) << name << " did not start";
    return read_file(f);
  }
  // tmux prints one line for each session, so the line breaks are the count. A command that cannot
  // be run counts as no sessions.
  size_t tmux_sessions() {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "list-sessions", "-F", "#{session_name}"};
    auto ls = platform::process::run(c);
    if (!ls) return 0;
    return static_cast<size_t>(std::count(ls->out.begin(), ls->out.end(), '\n'));
  }
  bool branch_exists(const std::string& b) {
    // git branch --list succeeds with empty output for an unknown branch, so the output is looked
    // at and not the exit code.
    return !session_test::git(repo.work, {"branch", "--list", b}).empty();
  }

  // The paths below are initialised from world and repo, so these two have to be declared first.
  TmuxWorld world;
  Repo repo;
  fs::path bin = world.tmp.path / "bin";
  fs::path log = world.tmp.path / "log";
  fs::path worktrees = world.tmp.path / "worktrees";
  model::Project project;
  store::Store store;
  SessionEnv env{worktrees, {}, {}, {}, {}, {}};
};

TEST_F(SessionOps, CreatesAWorktreeSessionAndStartsTheAgent) {
  auto r = request(model::Agent::ClaudeCode, true);
  // The plan mixes a ticked list item, a plain line and blank lines. The file written from it
  // numbers the two steps, clears the tick and drops the blanks.
  r.plan = "- [x] first\nsecond\n\n";
  auto created = create(store, env, r, std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  const auto& s = created->session;
  std::string short_ = s.id.substr(0, 8);
  ASSERT_TRUE(s.worktree);
  EXPECT_EQ(s.worktree->path, worktrees / "p1" / short_);
  // For an id that begins "1a2b3c4d" the branch is tarnwick/add-login-page-1a2b3c4d and the folder
  // is p1/1a2b3c4d, so two sessions of the same name do not meet.
  EXPECT_EQ(s.worktree->branch, "tarnwick/add-login-page-" + short_);
  EXPECT_EQ(s.cwd, s.worktree->path);
  // Claude is given the session's own id as its conversation id, so the id is known at once and a
  // later open can resume it.
  EXPECT_EQ(s.agent_session_id, std::optional<std::string>(s.id));
  // A time such as 2025-01-31T12:00:00.000000000Z has 30 characters: 19 for date and time, 10 for
  // the point and nine digits, and one for the Z.
  EXPECT_EQ(s.created_at.size(), 30u);
  EXPECT_EQ(s.created_at, s.updated_at);
  EXPECT_TRUE(world.has(s.tmux_name));
  std::string plan = read_file(s.cwd / ("docs/plans/add-login-page-" + short_ + ".md"));
  EXPECT_NE(plan.find("1. [ ] first\n2. [ ] second\n"), std::string::npos);
  std::string args = agent_args("claude");
  EXPECT_NE(args.find(s.id), std::string::npos);
  EXPECT_NE(args.find((world.state / "hooks" / (s.id + ".json")).string()), std::string::npos);
  EXPECT_NE(args.find(s.cwd.string()), std::string::npos);
  // This comes after agent_args has seen the agent run, so the launch files have done their work
  // and must be gone.
  EXPECT_TRUE(fs::is_empty(world.state / "launch"));
  auto reread = store::read_state(store.path);
  ASSERT_TRUE(reread);
  ASSERT_EQ(reread->sessions.size(), 1u);
  EXPECT_EQ(reread->sessions[0], s);
}

// A Tarnwick killed between making a session's tmux session and storing its
// record leaves a session no record names. Made sessions carry their state
// folder's mark from the start, and the next start ends exactly those that
// are marked for its folder and named by no record: not another state
// folder's, not an unmarked one, not one outside the "tarnwick-" names.
TEST_F(SessionOps, SessionsNoRecordNamesAreEndedWhenMarkedForThisStateFolder) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  const std::string kept = created->session.tmux_name;
  platform::process::Command show;
  // With -v tmux prints the value without the option's name, so the output can be compared with
  // the state folder directly.
  show.argv = {"tmux", "-L", "tarnwick", "show-options", "-t", tmux::pane_target(kept), "-v", std::string(tmux::STATE_OPTION)};
  show.timeout = std::chrono::seconds(10);
  auto mark = platform::process::run(show);
  ASSERT_TRUE(mark && mark->ok());
  EXPECT_EQ(mark->out, store.state_dir().string() + "\n");
  const fs::path elsewhere = world.tmp.path / "other-state";
  // The orphan meets every condition for being ended. Each of the next three breaks one: another
  // folder's mark, no mark, and a name outside the prefix. A forgotten condition therefore shows
  // as an extra name in the result.
  ASSERT_TRUE(tmux::new_session_for("tarnwick-orphan", world.tmp.path, store.state_dir()));
  ASSERT_TRUE(tmux::new_session_for("tarnwick-theirs", world.tmp.path, elsewhere));
  ASSERT_TRUE(tmux::new_session("tarnwick-unmarked", world.tmp.path));
  ASSERT_TRUE(tmux::new_session_for("scratch", world.tmp.path, store.state_dir()));
  auto state = store::read_state(store.path);
  ASSERT_TRUE(state);
  std::set<std::string> named;
  // The names come from the state file as written and not from memory, since a session missing
  // from the file is what makes it an orphan.
  for (const auto& s : state->sessions) named.insert(s.tmux_name);
  auto ended = tmux::reap_unrecorded(store.state_dir(), named);
  ASSERT_TRUE(ended) << ended.error().text();
  EXPECT_EQ(*ended, std::vector<std::string>{"tarnwick-orphan"});
  EXPECT_FALSE(world.has("tarnwick-orphan"));
  for (const std::string& name : {kept, std::string("tarnwick-theirs"), std::string("tarnwick-unmarked"), std::string("scratch")})
    EXPECT_TRUE(world.has(name)) << name;
  // Nothing is left to end the second time.
  EXPECT_EQ(tmux::reap_unrecorded(store.state_dir(), named), std::vector<std::string>{});
}

TEST_F(SessionOps, ClaudeGetsTheHookFoldersSettingsFile) {
  set_hook_writer({});
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  std::string settings = read_file(world.state / "hooks" / (created->session.id + ".json"));
  EXPECT_NE(settings.find("SessionStart"), std::string::npos);
  EXPECT_NE(agent_args("claude").find("--settings"), std::string::npos);
}

TEST_F(SessionOps, FailedStoreWriteUndoesEverything) {
  fs::create_directories(store.path / "blocker");  // state.json is a folder: the write fails
  auto r = request(model::Agent::ClaudeCode, true);
  // With a plan and a worktree the creation has a folder, a branch, a plan file and a tmux session
  // to take back when the store write fails at the end.
  r.plan = "one";
  auto created = create(store, env, r, std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, K::Store);
  EXPECT_TRUE(store.state.sessions.empty());
  // The project's folder itself may stay; the session's folder inside it must be gone.
  EXPECT_TRUE(fs::is_empty(worktrees / "p1"));
  EXPECT_TRUE(session_test::git(repo.work, {"branch", "--list", "tarnwick/*"}).empty());
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick", "ls"};
  auto ls = platform::process::run(c);
  EXPECT_TRUE(!ls || ls->out.find("tarnwick-") == std::string::npos);
}

// A creation job works on its own copy of the store while the window goes on
// writing the file; the new session is added to the file as it is then.
TEST_F(SessionOps, ACreationAddsItsSessionToTheFileAsTheWindowLeftIt) {
  ASSERT_TRUE(store.write_state(false));
  // The copy stands for the job's view of the store. It is taken before the second project exists,
  // so the job does not know about it.
  store::Store job = store;
  model::Project second = project;
  second.id = "p2";
  second.name = "Written meanwhile";
  store.state.projects.push_back(second);
  store.state.settings.default_agent = model::Agent::Codex;
  ASSERT_TRUE(store.write_state(false));

  auto created = create(job, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  auto file = store::read_state(store.path);
  ASSERT_TRUE(file);
  // The job's copy holds one project. Writing that copy out whole would lose p2 and the changed
  // default agent, so the session must have been added to a fresh reading of the file.
  ASSERT_EQ(file->projects.size(), 2u);
  EXPECT_EQ(file->projects[1].name, "Written meanwhile");
  EXPECT_EQ(file->settings.default_agent, model::Agent::Codex);
  ASSERT_EQ(file->sessions.size(), 1u);
  EXPECT_EQ(file->sessions[0], created->session);

  // A project made in the job's copy only (a guided one) goes in with its session.
  store::Store guided = store;
  // This project is in no file yet. Storing the session without it would leave a record whose
  // project does not exist.
  model::Project fresh = project;
  fresh.id = "p3";
  fresh.name = "Guided";
  guided.state.projects.push_back(fresh);
  auto r = request(model::Agent::ClaudeCode, false);
  r.project_id = "p3";
  auto made = create(guided, env, r, std::nullopt);
  ASSERT_TRUE(made) << made.error().text();
  file = store::read_state(store.path);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->projects.size(), 3u);
  EXPECT_EQ(file->projects[2], fresh);
  // The copy behind this creation held no sessions, yet the file has two: the first creation's
  // record was kept and the new one was added.
  EXPECT_EQ(file->sessions.size(), 2u);

  // A file damaged meanwhile is left as it is, and the launch is undone.
  { std::ofstream(store.path, std::ios::trunc) << "{\"projects\": ["; }
  store::Store late = store;
  auto refused = create(late, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::Store);
  // The damaged text is kept to the last character. Replacing it with a fresh state would destroy
  // what could still be recovered by hand.
  EXPECT_EQ(read_file(store.path), "{\"projects\": [");
  EXPECT_TRUE(late.state.sessions.empty());
  // The two earlier creations still run, and the tmux session of the refused one has been ended.
  EXPECT_EQ(tmux_sessions(), 2u);
}

TEST_F(SessionOps, OpenRouterWithoutKeyUndoesEverything) {
  auto r = request(model::Agent::ClaudeCode, true);
  r.provider = provider::Provider::OpenRouter;
  auto created = create(store, env, r, std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, K::Agent);
  // is_empty throws for a missing folder, so this shows two things: the creation got as far as
  // making the project's folder, and the session's part was removed again.
  EXPECT_TRUE(fs::is_empty(worktrees / "p1"));
  EXPECT_TRUE(store.state.sessions.empty());
}

TEST_F(SessionOps, ApprovedSetupRunsBeforeTheAgentOnlyInWorktrees) {
  std::string config = R"({"setup":["echo \"$TARNWICK_BRANCH\" > setup-ran"]})";
  write_file(repo.work / ".tarnwick/config.json", config);
  repo.commit("scripts");
  // Local main and origin's main are now the same commit, so a worktree started from either one
  // has the config.
  session_test::git(repo.work, {"push", "-q", "origin", "main"});
  // Approval is the SHA-256 of the config's exact text, so an edit to the file ends the approval
  // until it is given again.
  store.state.projects[0].scripts_trust = platform::sha256::hex(config);
  auto created = create(store, env, request(model::Agent::Codex, true), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  // Setup runs before the agent, so once the agent has recorded its start the setup's file must be
  // there. The call is used here as a wait.
  agent_args("codex");
  EXPECT_EQ(read_file(created->session.cwd / "setup-ran"), created->session.worktree->branch + "\n");
  auto plain = create(store, env, request(model::Agent::Gemini, false), std::nullopt);
  ASSERT_TRUE(plain) << plain.error().text();
  agent_args("gemini");
  // The same approved config is in force for this session, but it runs in the project folder,
  // where setup is not wanted.
  EXPECT_FALSE(fs::exists(repo.work / "setup-ran"));
  EXPECT_EQ(plain->session.agent_session_id, std::optional<std::string>(plain->session.id));
}

TEST_F(SessionOps, UnapprovedSetupDoesNotRun) {
  write_file(repo.work / ".tarnwick/config.json", R"({"setup":["touch setup-ran"]})");
  repo.commit("scripts");
  // An approval that does not match the config's hash leaves the setup out, but the creation goes
  // on and the agent starts.
  store.state.projects[0].scripts_trust = std::string(64, '0');
  auto created = create(store, env, request(model::Agent::Codex, true), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  agent_args("codex");
  EXPECT_FALSE(fs::exists(created->session.cwd / "setup-ran"));
}

// One row for each request that has to be refused. A null model leaves the field unset, and the
// expected kind NoGit also tells the test to take the default branch away.
struct RefusalCase {
  const char* name;
  model::Agent agent;
  bool worktree;
  bool guided;
  const char* model;
  std::optional<model::Effort> effort;
  std::optional<provider::Provider> provider;
  K kind;
};

// SessionOps already derives from the gtest base class, so just the parameter interface is added
// here.
class CreateRefusals : public SessionOps, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CreateRefusals, RefusesBeforeAnythingIsMade) {
  const auto& c = GetParam();
  auto r = request(c.agent, c.worktree);
  r.guided = c.guided;
  // A std::string cannot be made from a null pointer, so the rows without a model have to skip
  // this.
  if (c.model) r.model = c.model;
  r.effort = c.effort;
  r.provider = c.provider;
  if (c.kind == K::NoGit) store.state.projects[0].default_branch.reset();
  auto created = create(store, env, r, std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().kind, c.kind) << created.error().text();
  // The refusal must come before the worktree step, so not even the project's folder exists. The
  // undo tests above differ in this: they find the folder, but empty.
  EXPECT_FALSE(fs::exists(worktrees / "p1"));
}

// The lambda at the end names each test after its row. gtest wants letters, digits and underscores
// there, which is why the row names have no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Requests, CreateRefusals,
    ::testing::Values(RefusalCase{"guided_codex", model::Agent::Codex, false, true, nullptr, {}, {}, K::GuidedNeedsClaude},
                      RefusalCase{"no_git", model::Agent::ClaudeCode, true, false, nullptr, {}, {}, K::NoGit},
                      RefusalCase{"opencode_model", model::Agent::OpenCode, false, false, "m1", {}, {}, K::Agent},
                      RefusalCase{"shell_effort", model::Agent::Shell, false, false, nullptr, model::Effort::High, {}, K::Agent},
                      RefusalCase{"gemini_provider", model::Agent::Gemini, false, false, nullptr, {}, provider::Provider::Bedrock, K::Agent},
                      RefusalCase{"custom_missing", model::Agent::Custom, false, false, nullptr, {}, {}, K::Agent}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionOps, BlankModelMeansNoModel) {
  auto r = request(model::Agent::ClaudeCode, false);
  // A form field holding just spaces counts as left empty. Kept as it is, it would reach the agent
  // as the name of a model.
  r.model = "   ";
  auto created = create(store, env, r, std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_FALSE(created->session.model);
}

TEST_F(SessionOps, ShellBesideASession) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created);
  // The terminal runs what SHELL names, so it is pointed at a shell that a test machine has.
  setenv("SHELL", "/bin/sh", 1);
  auto shell = create_shell(store, created->session.id, "Add Login Page");
  ASSERT_TRUE(shell) << shell.error().text();
  EXPECT_EQ(shell->name, "Add Login Page \u00b7 terminal");
  EXPECT_EQ(shell->agent, model::Agent::Shell);
  EXPECT_TRUE(world.has(shell->tmux_name));
  EXPECT_EQ(store.state.sessions.size(), 2u);
  // The reference is taken after create_shell, which adds a record to the vector and could move
  // the elements.
  auto& base = store.state.sessions[0];
  // A session with a remote counts as running in the cloud, and a local terminal beside it is
  // refused.
  base.remote = model::Remote{"h", "/x", "t"};
  auto refused = create_shell(store, base.id, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::SessionInCloud);
}

// A terminal made from the new-session form, and one whose tmux session is
// gone, both end in the user's login shell (SHELL), not in a shell of a
// fixed name that the machine may not have.
TEST_F(SessionOps, ATerminalRunsTheLoginShellWhenMadeAndWhenRelaunched) {
  const fs::path shell = bin / "login-shell";
  // The script notes its arguments in brackets and then becomes a real shell, so the terminal
  // stays alive. A login start with -l leaves the line [-l].
  write_file(shell, "#!/bin/sh\nprintf '[%s]\\n' \"$*\" >> \"$FAKE_AGENT_LOG/shell.args\"\nexec /bin/sh \"$@\"\n");
  fs::permissions(shell, fs::perms::owner_all);
  setenv("SHELL", shell.c_str(), 1);
  auto login_runs = [&] {
    // 500 tries with a pause of 20 ms give the shell up to about 10 seconds to start.
    for (int i = 0; i < 500; ++i) {
      std::string text = read_file(log / "shell.args");
      if (text.find("[-l]") != std::string::npos) return true;
      usleep(20000);
    }
    return false;
  };
  auto created = create(store, env, request(model::Agent::Shell, false), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_TRUE(login_runs()) << read_file(log / "shell.args");
  // Without this the second check would pass on the line that the first start left behind.
  fs::remove(log / "shell.args");
  ASSERT_TRUE(tmux::kill_session(created->session.tmux_name));
  auto reopened = open(store, created->session.id, std::nullopt);
  ASSERT_TRUE(reopened) << reopened.error().text();
  EXPECT_TRUE(login_runs()) << read_file(log / "shell.args");
}

TEST_F(SessionOps, OpenAttachesOrRelaunchesWithResume) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created);
  const auto& s = created->session;
  agent_args("claude");
  // The record of the first start is removed, so a file found later proves a new start.
  fs::remove(log / "claude.args");
  // The tmux session is still alive here, so open has to attach to it and start nothing.
  auto attached = open(store, s.id, std::nullopt);
  ASSERT_TRUE(attached) << attached.error().text();
  EXPECT_FALSE(fs::exists(log / "claude.args"));  // nothing was started
  ASSERT_TRUE(tmux::kill_session(s.tmux_name));
  auto reopened = open(store, s.id, std::nullopt);
  ASSERT_TRUE(reopened) << reopened.error().text();
  EXPECT_TRUE(world.has(s.tmux_name));
  EXPECT_NE(agent_args("claude").find("--resume"), std::string::npos);
  fs::remove(log / "claude.args");
  // Unlike open, force_reload starts the agent again although its tmux session is running.
  auto reloaded = force_reload(store, s.id, std::nullopt);
  ASSERT_TRUE(reloaded) << reloaded.error().text();
  EXPECT_NE(agent_args("claude").find("--resume"), std::string::npos);
}

TEST_F(SessionOps, OpenWithoutContextAndWithoutFolder) {
  auto created = create(store, env, request(model::Agent::Codex, false), std::nullopt);
  ASSERT_TRUE(created);
  ASSERT_TRUE(tmux::kill_session(created->session.tmux_name));
  // A Codex session gets no conversation id when it is created. With its tmux session gone and no
  // id stored there is nothing to go back to, so open fails.
  auto r = open(store, created->session.id, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no context to resume");
  EXPECT_EQ(open(store, "nope", std::nullopt).error().kind, K::SessionNotFound);
  // A well-formed id takes open past the check above, so the next failure is due to the missing
  // folder.
  store.state.sessions[0].agent_session_id = "0f3c9a1e-0000-4000-8000-000000000000";
  store.state.sessions[0].cwd = world.tmp.path / "gone";
  auto gone = open(store, created->session.id, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, K::Io);
  EXPECT_FALSE(world.has(created->session.tmux_name));
}

TEST_F(SessionOps, RemovalRunsTeardownAndKeepsTheBranch) {
  // The teardown writes into the project's root, since the worktree it runs for is about to be
  // deleted. The file is the proof that it ran.
  std::string config = R"({"teardown":["echo \"$TARNWICK_SESSION_NAME\" > \"$TARNWICK_ROOT_PATH/torn-down\""]})";
  write_file(repo.work / ".tarnwick/config.json", config);
  store.state.projects[0].scripts_trust = platform::sha256::hex(config);
  auto created = create(store, env, request(model::Agent::Codex, true), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  const auto s = created->session;
  // prepare_remove checks and plans; nothing is removed before run is called on the plan.
  auto plan = prepare_remove(store.state, s.id, true, false);
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_TRUE(plan->run());
  EXPECT_EQ(read_file(repo.work / "torn-down"), "Add Login Page\n");
  EXPECT_FALSE(fs::exists(s.worktree->path));
  EXPECT_FALSE(world.has(s.tmux_name));
  EXPECT_TRUE(branch_exists(s.worktree->branch));
}

TEST_F(SessionOps, RemovalWithoutTheWorktreeChoiceKeepsUncommittedWork) {
  auto created = create(store, env, request(model::Agent::Codex, true), std::nullopt);
  ASSERT_TRUE(created);
  const auto s = created->session;
  write_file(s.cwd / "work.txt", "unsaved");
  auto plan = prepare_remove(store.state, s.id, false, false);
  ASSERT_TRUE(plan);
  // Without the worktree choice the plan has no target, so the folder and the uncommitted file in
  // it are left alone.
  EXPECT_FALSE(plan->target);
  ASSERT_TRUE(plan->run());
  EXPECT_EQ(read_file(s.cwd / "work.txt"), "unsaved");
}

TEST_F(SessionOps, SharedWorktreeAndFailingTeardownAreRefused) {
  auto created = create(store, env, request(model::Agent::Codex, true), std::nullopt);
  ASSERT_TRUE(created);
  // A second record with another id but the same worktree. Removing the folder would take the
  // twin's work away, so the plan itself is refused.
  model::Session twin = created->session;
  twin.id = "twin-0000";
  store.state.sessions.push_back(twin);
  auto shared = prepare_remove(store.state, created->session.id, true, false);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().kind, K::WorktreeInUse);
  // The twin is taken out again, so what fails next is the teardown and not the shared folder.
  store.state.sessions.pop_back();
  std::string config = R"({"teardown":["echo boom; exit 3"]})";
  write_file(repo.work / ".tarnwick/config.json", config);
  store.state.projects[0].scripts_trust = platform::sha256::hex(config);
  auto plan = prepare_remove(store.state, created->session.id, true, false);
  ASSERT_TRUE(plan);
  auto ran = plan->run();
  ASSERT_FALSE(ran);
  // The message gives the command, its exit code and its output, with the line break that echo
  // added.
  EXPECT_EQ(ran.error().text(), "teardown command \"echo boom; exit 3\" failed with code 3: boom\n");
  // A failing teardown stops the removal before the worktree is touched, so nothing is lost and it
  // can be tried again.
  EXPECT_TRUE(fs::exists(created->session.worktree->path));
}

TEST_F(SessionOps, CloseStopsTheAgentAndKeepsTheRecord) {
  auto created = create(store, env, request(model::Agent::Codex, false), std::nullopt);
  ASSERT_TRUE(created);
  ASSERT_TRUE(close(store.state, created->session.id));
  EXPECT_FALSE(world.has(created->session.tmux_name));
  EXPECT_EQ(store.state.sessions.size(), 1u);
  // Closing is a request for a state, so a session that is already stopped counts as success.
  EXPECT_TRUE(close(store.state, created->session.id));  // already stopped
}

TEST_F(SessionOps, SettingsEdits) {
  auto created = create(store, env, request(model::Agent::OpenCode, false), std::nullopt);
  ASSERT_TRUE(created);
  std::string id = created->session.id;
  EXPECT_EQ(rename(store, id, "   ").error().kind, K::EmptyName);
  auto renamed = rename(store, id, "  New  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "New");
  // A name given by hand ends automatic naming, and regenerate_name turns it on again.
  EXPECT_FALSE(renamed->name_auto);
  EXPECT_TRUE(regenerate_name(store, id)->name_auto);
  // OpenCode takes no model here, so setting one is refused. Clearing it, as the next line does,
  // is still allowed.
  EXPECT_EQ(set_model(store, id, std::string("m"), std::nullopt).error().kind, K::Agent);
  EXPECT_TRUE(set_model(store, id, std::nullopt, std::nullopt));
  EXPECT_TRUE(set_provider(store, id, provider::Provider::OpenRouter));
  control::ControlSet c;
  c.real_chrome = true;
  // The edit succeeds but the flag does not stay on: controls the session's agent cannot use are
  // dropped from the stored record.
  EXPECT_FALSE(set_control(store, id, c)->control.real_chrome);
  EXPECT_EQ(set_depends_on(store, id, id).error().text(), "invalid dependency: a session cannot depend on itself");
  EXPECT_EQ(set_depends_on(store, id, std::string("x")).error().text(), "invalid dependency: session x does not exist");
  // b already depends on the first session, so letting the first depend on b would close the
  // circle: first, b, first.
  model::Session b = created->session;
  b.id = "b-000000";
  b.depends_on = id;
  store.state.sessions.push_back(b);
  EXPECT_EQ(set_depends_on(store, id, std::string("b-000000")).error().text(),
            "invalid dependency: depending on b-000000 creates a cycle");
  // A failing write puts the old record back.
  fs::remove(store.path);
  fs::create_directories(store.path / "x");
  // A copy and not a pointer, because the edit works on the stored record and a pointer would
  // compare that record with itself.
  auto before = *store.session(id);
  auto failed = set_pinned(store, id, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, K::Store);
  EXPECT_EQ(*store.session(id), before);
}

TEST_F(SessionOps, RunScriptLine) {
  model::Session s;
  s.name = "n";
  // The session has no worktree, so both paths are the project folder and the branch is empty.
  auto line = run_script_line("/p", s, {"make run"});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "export TARNWICK_ROOT_PATH='/p' TARNWICK_WORKTREE_PATH='/p' TARNWICK_BRANCH='' "
                   "TARNWICK_SESSION_NAME='n'; sh -c 'make run'");
  // A tab in a command is refused, as the line is meant to be typed into a terminal as one piece
  // of text.
  EXPECT_EQ(run_script_line("/p", s, {"a\tb"}).error().kind, K::Scripts);
}

TEST_F(SessionOps, PlanFileNeverOverwritesAndIsNotFollowedThroughLinks) {
  model::Session s;
  s.name = "P";
  s.cwd = world.tmp.path / "proj";
  fs::create_directories(s.cwd);
  Undo undo;
  // "!!!" has no character that can be used in a file name, so the word "plan" takes its place and
  // the id part keeps the name unique.
  EXPECT_EQ(plan_rel("!!!", "0f3c9a1e"), "docs/plans/plan-0f3c9a1e.md");
  ASSERT_TRUE(write_plan(s, "docs/plans/p.md", {"a"}, "2025-01-31", undo));
  // The undo learns which file was made, so that a later failure can delete this file and no
  // other.
  EXPECT_EQ(undo.plan_file, std::optional<fs::path>(s.cwd / "docs/plans/p.md"));
  // The file exists now, and a second write has to fail rather than replace steps that may have
  // been ticked off since.
  auto again = write_plan(s, "docs/plans/p.md", {"a"}, "2025-01-31", undo);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, K::Io);
  write_file(world.tmp.path / "victim", "keep");
  fs::create_symlink(world.tmp.path / "victim", s.cwd / "docs/plans/l.md");
  EXPECT_FALSE(write_plan(s, "docs/plans/l.md", {"a"}, "2025-01-31", undo));
  EXPECT_EQ(read_file(world.tmp.path / "victim"), "keep");
  Undo none;
  // A plan without steps is a success that makes no file, so the undo has nothing to delete
  // either.
  EXPECT_TRUE(write_plan(s, "docs/plans/q.md", {}, "d", none));
  EXPECT_FALSE(none.plan_file);
}

TEST_F(SessionOps, MarkedControlFilesAreSweptOnlyForTheirSession) {
  fs::path f = world.tmp.path / "proj";
  // Ownership is read from the marker line with its session id. The other two files carry another
  // session's id and no marker, so both must survive.
  std::string mine = "// " + std::string(CONTROL_MARKER) + " Session: s1\n{}";
  write_file(f / ".cursor/mcp.json", mine);
  write_file(f / ".gemini/settings.json", "// " + std::string(CONTROL_MARKER) + " Session: s2\n{}");
  write_file(f / ".grok/config.toml", "user = true\n");
  ASSERT_TRUE(remove_marked_files(f, "s1", {}));
  EXPECT_FALSE(fs::exists(f / ".cursor/mcp.json"));
  EXPECT_TRUE(fs::exists(f / ".gemini/settings.json"));
  EXPECT_TRUE(fs::exists(f / ".grok/config.toml"));
  write_file(f / ".cursor/mcp.json", mine);
  // The last argument lists files to keep: the same file that was deleted a moment ago now stays.
  ASSERT_TRUE(remove_marked_files(f, "s1", {f / ".cursor/mcp.json"}));
  EXPECT_TRUE(fs::exists(f / ".cursor/mcp.json"));
  fs::path other = world.tmp.path / "other";
  write_file(other / "mcp.json", mine);
  fs::remove_all(f / ".cursor");
  // The marked file is reached through a linked folder this time. It would match, but deleting it
  // would change something outside the project, so the sweep is refused.
  fs::create_directory_symlink(other, f / ".cursor");
  auto refused = remove_marked_files(f, "s1", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::ControlSymlink);
  EXPECT_TRUE(fs::exists(other / "mcp.json"));
}

TEST_F(SessionOps, ForksAndTheirRefusals) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created);
  agent_args("claude");
  fs::remove(log / "claude.args");
  auto forked = fork(store, created->session.id, "API work", std::nullopt);
  ASSERT_TRUE(forked) << forked.error().text();
  const auto& f = forked->session;
  EXPECT_EQ(f.name, "API work (fork)");
  // The fork gets a conversation id of its own, while its command names the parent's id as the one
  // to branch from.
  EXPECT_EQ(f.agent_session_id, std::optional<std::string>(f.id));
  EXPECT_EQ(f.cwd, created->session.cwd);
  EXPECT_FALSE(f.name_auto);
  EXPECT_NE(agent_args("claude").find(created->session.id), std::string::npos);
  EXPECT_TRUE(world.has(f.tmux_name));

  auto codex = create(store, env, request(model::Agent::Codex, false), std::nullopt);
  ASSERT_TRUE(codex);
  size_t before = store.state.sessions.size();
  // Codex has not reported a conversation id yet, so there is nothing to fork from. The session
  // count shows that the refusal left no half-made record.
  auto missing = fork(store, codex->session.id, "x", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, K::Agent);
  EXPECT_EQ(missing.error().inner.get<agent::AgentError>()->kind, agent::AgentErrorKind::MissingAgentSessionId);
  EXPECT_EQ(store.state.sessions.size(), before);
  // The refused fork added nothing, so the last record is still the Codex session.
  store.state.sessions.back().agent_session_id = "0f3c9a1e-0000-4000-8000-000000000000";
  auto codex_fork = fork(store, codex->session.id, "x", std::nullopt);
  ASSERT_TRUE(codex_fork) << codex_fork.error().text();
  // The id of a Codex fork is not known when it starts. The parent's id is kept in its own field
  // and is not passed off as the fork's.
  EXPECT_FALSE(codex_fork->session.agent_session_id);
  EXPECT_EQ(codex_fork->session.forked_from_agent_id, std::optional<std::string>("0f3c9a1e-0000-4000-8000-000000000000"));
}

TEST_F(SessionOps, ReviewersAndResumes) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, true), std::nullopt);
  ASSERT_TRUE(created);
  ReviewerRequest r{created->session.id, "Plan", "review this", std::nullopt, model::Agent::Codex};
  auto reviewer = create_reviewer(store, r);
  ASSERT_TRUE(reviewer) << reviewer.error().text();
  EXPECT_EQ(reviewer->session.name, "Plan \u00b7 review (Codex)");
  // The reviewer works in the same worktree as the session it reviews, so it sees the same files,
  // uncommitted ones included.
  EXPECT_EQ(reviewer->session.worktree, created->session.worktree);
  EXPECT_NE(agent_args("codex").find("review this"), std::string::npos);
  r.agent = model::Agent::ClaudeCode;
  // A review has to come from a different agent, and a plain shell, tried next, cannot do one.
  EXPECT_EQ(create_reviewer(store, r).error().kind, K::ReviewerSameAgent);
  r.agent = model::Agent::Shell;
  EXPECT_EQ(create_reviewer(store, r).error().kind, K::Agent);

  auto params = request(model::Agent::Codex, true);
  // The id is well formed, so this refusal is about Codex and not about the id. The next call
  // turns that around, with an agent that fits and a malformed id.
  auto wrong = create_resumed(store, env, params, "0f3c9a1e-0000-4000-8000-000000000000", std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().inner.get<agent::AgentError>()->kind, agent::AgentErrorKind::ForkUnsupported);
  params.agent = model::Agent::ClaudeCode;
  auto bad = create_resumed(store, env, params, "nope", std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().inner.get<agent::AgentError>()->kind, agent::AgentErrorKind::InvalidAgentSessionId);
  size_t count = store.state.sessions.size();
  auto resumed = create_resumed(store, env, params, "0f3c9a1e-0000-4000-8000-000000000000", std::nullopt);
  ASSERT_TRUE(resumed) << resumed.error().text();
  EXPECT_EQ(store.state.sessions.size(), count + 1);
}

// Works on records and paths alone, so it needs neither tmux nor the fixture. The folders in the
// environment are made up and are just compared.
TEST(AgentIdLookup, PlansExclusionsAndStoring) {
  TempDir d;
  store::Store st;
  st.path = d.path / "state.json";
  model::Project p;
  p.id = "p1";
  st.state.projects.push_back(p);
  auto session = [&](std::string id, model::Agent agent) {
    model::Session s;
    s.id = id;
    s.project_id = "p1";
    s.agent = agent;
    s.created_at = "2025-01-31T12:00:00.000000000Z";
    return s;
  };
  st.state.sessions = {session("a", model::Agent::Codex), session("b", model::Agent::Codex), session("c", model::Agent::Shell)};
  // This session is a shell now but once had a Codex conversation. Its old id still belongs to it,
  // so the lookup has to leave it out.
  st.state.sessions[2].agent_ids[model::Agent::Codex] = "old";
  SessionEnv env{"/w", "/codex", "/agy", "/claude", "/cloud", {}};
  auto plan = agent_id_lookup(st, env, "a");
  // The result has two layers: an error, or a success that may hold no plan. Both have to be
  // checked before the plan is used.
  ASSERT_TRUE(plan && *plan);
  EXPECT_EQ((*plan)->codex_sessions, fs::path("/codex"));
  EXPECT_EQ((*plan)->since, *parse_time("2025-01-31T12:00:00.000000000Z"));
  EXPECT_EQ((*plan)->exclude, std::vector<std::string>{"old"});
  EXPECT_FALSE(*agent_id_lookup(st, env, "c"));
  EXPECT_EQ(agent_id_lookup(st, env, "zz").error().kind, K::SessionNotFound);
  ASSERT_TRUE(apply_detected_id(st, "a", model::Agent::Codex, "X"));
  // Both sessions are offered the same id. The first keeps it; the second call succeeds too but
  // stores nothing, so one conversation does not end up in two sessions.
  ASSERT_TRUE(apply_detected_id(st, "b", model::Agent::Codex, "X"));
  EXPECT_EQ(st.session("a")->agent_session_id, std::optional<std::string>("X"));
  EXPECT_FALSE(st.session("b")->agent_session_id);
  EXPECT_FALSE(*agent_id_lookup(st, env, "a"));
  // The session may be removed while a lookup runs, so an answer for one that is gone is dropped
  // without an error.
  EXPECT_TRUE(apply_detected_id(st, "gone", model::Agent::Codex, "Y"));
  st.state.sessions[1].agent = model::Agent::OpenCode;
  AgentIdLookup oc;
  oc.kind = AgentIdLookup::Kind::OpenCode;
  oc.session_id = "b";
  auto refused = apply_agent_id(st, oc, "abc");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().inner.get<agent::AgentError>()->kind, agent::AgentErrorKind::InvalidAgentSessionId);
  st.state.sessions[0].created_at = "bad";
  // The id has to be cleared as well: a session that has one needs no lookup, and the bad time
  // would not be read.
  st.state.sessions[0].agent_session_id.reset();
  EXPECT_EQ(agent_id_lookup(st, env, "a").error().kind, K::InvalidTimestamp);
  model::Session g = session("S", model::Agent::Grok);
  ensure_generated_id(g);
  EXPECT_EQ(g.agent_session_id, std::optional<std::string>("S"));
  EXPECT_EQ(g.agent_ids[model::Agent::Grok], "S");
}

}  // namespace

#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/session/switch_agent.hpp>

namespace {

TEST_F(SessionOps, SwitchingAgentKeepsEarlierConversations) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created);
  std::string claude_id = created->session.id;
  agent_args("claude");
  // The list in the middle is the installed agents. Grok is missing from it, which is what the
  // refusal further down depends on.
  SwitchRequest r{created->session.id, model::Agent::Codex, std::nullopt,
                  {model::Agent::ClaudeCode, model::Agent::Codex, model::Agent::Gemini}, {}, std::nullopt};
  auto to_codex = switch_agent(store, env, r);
  ASSERT_TRUE(to_codex) << to_codex.error().text();
  EXPECT_EQ(to_codex->agent, model::Agent::Codex);
  EXPECT_FALSE(to_codex->agent_session_id);
  // The old conversation id moves into the map under its agent, which is what lets the switch back
  // at the end resume it.
  EXPECT_EQ(to_codex->agent_ids.at(model::Agent::ClaudeCode), claude_id);
  agent_args("codex");
  // The record is changed in place: the session id, here equal to Claude's conversation id, stays
  // the same.
  EXPECT_EQ(store.session(claude_id)->agent, model::Agent::Codex);
  r.to = model::Agent::Codex;
  EXPECT_EQ(switch_agent(store, env, r).error().kind, K::SameAgent);
  r.to = model::Agent::Shell;
  EXPECT_EQ(switch_agent(store, env, r).error().kind, K::SwitchToShell);
  r.to = model::Agent::Grok;
  EXPECT_EQ(switch_agent(store, env, r).error().text(), "the Grok CLI is not installed");
  // The file of the first start is removed, so the resume flag found below can come only from the
  // switch back.
  fs::remove(log / "claude.args");
  r.to = model::Agent::ClaudeCode;
  auto back = switch_agent(store, env, r);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->agent_session_id, std::optional<std::string>(claude_id));
  EXPECT_NE(agent_args("claude").find("--resume"), std::string::npos);
}

TEST_F(SessionOps, SwitchHandsTheConversationOver) {
  env.claude_projects = world.tmp.path / "claude-projects";
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  const model::Session& s = created->session;
  ASSERT_TRUE(s.agent_session_id);
  // The transcript is put where the hand-off looks for it: a folder named after the session's
  // working folder, and a file named after the conversation id.
  fs::path transcript = env.claude_projects / chat::cwd_folder(s.cwd) / (*s.agent_session_id + ".jsonl");
  fs::create_directories(transcript.parent_path());
  fs::copy_file(fs::path(TW_TEST_DATA) / "handoff" / "claude.jsonl", transcript);
  SwitchRequest r{s.id, model::Agent::Codex, std::nullopt, {model::Agent::Codex}, {}, std::nullopt};
  auto switched = switch_agent(store, env, r);
  ASSERT_TRUE(switched) << switched.error().text();
  std::vector<fs::path> files;
  // The file name is not known in advance, so the folder is listed. It must hold exactly one file,
  // named after the agent that is being left.
  for (const auto& e : fs::directory_iterator(s.cwd / ".tarnwick" / "handoff")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("claude-"));
  std::string text = read_file(files[0]);
  EXPECT_TRUE(text.starts_with("# Traspaso desde Claude Code\n")) << text;
  // Both numbers are four, so the whole sample conversation went in and nothing was cut.
  EXPECT_NE(text.find("4 de 4 mensajes.\n"), std::string::npos);
  std::string args = agent_args("codex");
  EXPECT_NE(args.find("tarnwick handoff: before continuing, read the file .tarnwick/handoff/" + files[0].filename().string() +
                      " . It holds the recent conversation of this session with Claude Code; continue the work from there."),
            std::string::npos)
      << args;
}

// The switch job works on a copy of the store taken when it started; what
// was written meanwhile (a rename in the window) stays in the state file.
TEST_F(SessionOps, ASwitchKeepsWhatWasWrittenWhileItRan) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  // The job's copy is taken before both renames, so it holds the old names all through the switch.
  store::Store job = store;
  store.state.projects[0].name = "renamed meanwhile";
  // The lambda makes a changed copy of the record and hands it over, so the stored one is replaced
  // in one step.
  ASSERT_TRUE(store.update_session([&] {
    model::Session s = *store.session(created->session.id);
    s.name = "named meanwhile";
    return s;
  }()));
  ASSERT_TRUE(store.write_state(false));
  SwitchRequest r{created->session.id, model::Agent::Codex, std::nullopt, {model::Agent::Codex}, {}, std::nullopt};
  auto switched = switch_agent(job, env, r);
  ASSERT_TRUE(switched) << switched.error().text();
  auto file = store::read_state(store.path);
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(file->projects[0].name, "renamed meanwhile");
  auto it = std::find_if(file->sessions.begin(), file->sessions.end(), [&](const model::Session& s) { return s.id == created->session.id; });
  ASSERT_NE(it, file->sessions.end());
  // The agent comes from the job and the name from the file, which shows that the two records were
  // merged field by field.
  EXPECT_EQ(it->agent, model::Agent::Codex);
  EXPECT_EQ(it->name, "named meanwhile");
}

TEST_F(SessionOps, FailedSwitchKeepsTheOldRecordAndNoTmuxSession) {
  auto created = create(store, env, request(model::Agent::ClaudeCode, false), std::nullopt);
  ASSERT_TRUE(created);
  model::Session before = *store.session(created->session.id);
  fs::remove(store.path);
  fs::create_directories(store.path / "x");  // the state write fails
  SwitchRequest r{created->session.id, model::Agent::Gemini, std::nullopt, {model::Agent::Gemini}, {}, std::nullopt};
  auto failed = switch_agent(store, env, r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, K::Store) << failed.error().text();
  const model::Session* after = store.session(created->session.id);
  // The single fields are compared before the whole record, so a failure says which of them was
  // not put back.
  EXPECT_EQ(after->agent, before.agent);
  EXPECT_EQ(after->agent_session_id, before.agent_session_id);
  EXPECT_EQ(after->agent_ids, before.agent_ids);
  EXPECT_EQ(after->updated_at, before.updated_at);
  EXPECT_EQ(after->agent_started_at, before.agent_started_at);
  EXPECT_EQ(*after, before);
  // The failed switch had already ended the old agent. It is not started again, but the restored
  // record lets a later open resume it.
  EXPECT_FALSE(world.has(created->session.tmux_name));
}

TEST(SwitchRecord, MergeKeepsTheWorkspacesOwnFields) {
  model::Session now;
  now.name = "renamed";
  now.pinned = true;
  now.agent = model::Agent::ClaudeCode;
  now.agent_session_id = "c1";
  now.control.browser = true;
  // "fresh" is the id offered for a new conversation and "t" the time of the switch. OpenCode has
  // no earlier id in this record, so there is nothing to resume.
  auto sw = switched_record(now, model::Agent::OpenCode, std::nullopt, "fresh", "t");
  EXPECT_FALSE(sw.resume);
  // The browser control was on for Claude and does not carry over to the new agent.
  EXPECT_FALSE(sw.session.control.browser);
  EXPECT_EQ(sw.session.agent_ids.at(model::Agent::ClaudeCode), "c1");
  model::Session later = now;
  later.name = "later";
  // The name and the pin come from the later record, and the agent from the switched one, so a
  // rename during a switch is kept.
  auto merged = merge_switched(later, sw.session);
  EXPECT_EQ(merged.name, "later");
  EXPECT_TRUE(merged.pinned);
  EXPECT_EQ(merged.agent, model::Agent::OpenCode);
  auto gem = switched_record(now, model::Agent::Gemini, std::nullopt, "fresh", "t");
  // Gemini accepts an id chosen in advance, so the offered one is stored at once.
  EXPECT_EQ(gem.session.agent_session_id, std::optional<std::string>("fresh"));
}

}  // namespace
