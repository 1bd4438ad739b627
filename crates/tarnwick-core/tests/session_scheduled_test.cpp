// A scheduled run's session end to end: real git worktrees, a first
// checkpoint in the shadow repository, the prompt on a fake agent's command
// line in real tmux on a private socket; the changed files a run leaves; and
// the Codex reader that the command watch uses, over growing rollouts.

#include <gtest/gtest.h>

#include <tarnwick_core/checkpoint/checkpoint.hpp>
#include <tarnwick_core/review/review.hpp>
#include <tarnwick_core/session/scheduled.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/trajectory/trajectory.hpp>
#include <tarnwick_core/trajectory/codex.hpp>
#include "fake_agents.hpp"

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using namespace session_test;

// Each test gets its own temporary world with a repository, fake claude and codex programs that
// log their arguments, and a store whose state file already holds project p1. A test adjusts a
// task, turns it into parameters with scheduled_params and passes those to create_scheduled with
// the shared store and env. It then checks the outcome from outside: the returned session, the
// logged arguments, the state file, tmux or git. The CodexTrajectory tests further down need none
// of this and use plain TEST.
class ScheduledCreate : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null when PATH is unset; the fallback keeps a null pointer out of the call.
    install_fake_agents(bin, log, world.home, {"claude", "codex"}, std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    use_empty_hook_settings();
    model::Project project;
    project.id = "p1";
    project.name = "App";
    project.path = repo.work;
    project.default_branch = "main";
    store.path = world.state / "state.json";
    store.state.projects.push_back(project);
    // The project must be on disk as well as in memory, because tests read the file back. A fatal
    // failure here makes GoogleTest skip the test body.
    ASSERT_TRUE(store.write_state(false));
  }
  // The hook writer is set through a free function, not a fixture member, so it is reset here and
  // not left for the next test.
  void TearDown() override { set_hook_writer({}); }
  model::ScheduledTask task(model::Agent agent = model::Agent::ClaudeCode) {
    model::ScheduledTask t;
    t.id = "t1";
    t.project_id = "p1";
    t.name = "Nightly";
    t.agent = agent;
    t.prompt = "fix the failing tests";
    t.max_minutes = 30;
    return t;
  }

  // Must stay above bin, log and env: members are built in declaration order, and those three read
  // world.tmp.path in their initialisers.
  TmuxWorld world;
  Repo repo;
  fs::path bin = world.tmp.path / "bin";
  fs::path log = world.tmp.path / "log";
  // The fields are positional. Only the first, the directory for worktrees, is set here; the Codex
  // loading test sets the second, the sessions directory, instead.
  SessionEnv env{world.tmp.path / "worktrees", {}, {}, {}, {}, {}};
  store::Store store;
};

TEST_F(ScheduledCreate, ParamsAskForAWorktreeAndAutoRespondOnlyForClaudeCode) {
  auto t = task();
  t.auto_mode = true;
  t.model = "opus";
  CreateParams p = scheduled_params(t);
  EXPECT_TRUE(p.worktree);
  EXPECT_TRUE(p.auto_mode);
  EXPECT_TRUE(p.auto_respond);
  EXPECT_EQ(p.prompt, "fix the failing tests");
  EXPECT_EQ(p.model, "opus");
  EXPECT_TRUE(p.plan.empty());
  EXPECT_FALSE(scheduled_params(task(model::Agent::Codex)).auto_respond);
}

TEST_F(ScheduledCreate, StartsTheAgentWithThePromptInItsOwnWorktreeAfterAFirstCheckpoint) {
  // Another writer (the window) adds a session to the file after the job took its copy.
  store::Store window = store;
  model::Session other;
  other.id = "bbbbbbbb-2222-4222-8222-222222222222";
  other.project_id = "p1";
  other.name = "by hand";
  other.cwd = repo.work;
  other.tmux_name = model::tmux_name_for(other.id);
  other.created_at = other.updated_at = "2025-01-31T12:00:00.000000000Z";
  ASSERT_TRUE(window.add_session(other));
  // Now only the file knows this session, since window is a separate copy of store. If
  // create_scheduled wrote its own copy out as it stands, the session would be lost and the file
  // would end with one session instead of two.
  ASSERT_TRUE(window.write_state(false));

  auto created = create_scheduled(store, env, scheduled_params(task()), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  const model::Session& s = created->session;
  // Fatal, because the lines below dereference the optional worktree.
  ASSERT_TRUE(s.worktree);
  EXPECT_TRUE(fs::exists(s.worktree->path));
  EXPECT_EQ(s.model, std::nullopt);  // the agent's default model
  EXPECT_TRUE(world.has(s.tmux_name));
  // The agent runs in tmux on its own, so its log may not exist yet when create_scheduled returns.
  ASSERT_TRUE(wait_for_file(log / "claude.args"));
  const std::string args = read_file(log / "claude.args");
  EXPECT_NE(args.find("fix the failing tests"), std::string::npos) << args;
  EXPECT_NE(args.find(s.worktree->path.string()), std::string::npos) << args;
  auto dir = checkpoint::shadow_dir(world.state, s.id);
  ASSERT_TRUE(dir);
  auto checkpoints = checkpoint::Shadow{*dir, s.worktree->path}.list();
  ASSERT_TRUE(checkpoints);
  EXPECT_EQ(checkpoints->size(), 1u);
  // The file keeps what the window wrote meanwhile, and has the new session.
  auto file = store::read_state(store.path);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->sessions.size(), 2u);
  // The session already in the file keeps its place and the new one is appended after it.
  EXPECT_EQ(file->sessions[0].id, other.id);
  EXPECT_EQ(file->sessions[1].id, s.id);
}

TEST_F(ScheduledCreate, AnUnattendedCodexRunInAutoModeKeepsCodexsSandboxWithoutNetwork) {
  auto t = task(model::Agent::Codex);
  t.auto_mode = true;
  auto created = create_scheduled(store, env, scheduled_params(t), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_TRUE(wait_for_file(log / "codex.args"));
  const std::string args = read_file(log / "codex.args");
  // The log has one argument per line, so this single string proves that the four arguments are
  // adjacent and in this order.
  EXPECT_NE(args.find("--sandbox\nworkspace-write\n-c\nsandbox_workspace_write.network_access=false\n"), std::string::npos)
      << args;
  EXPECT_NE(args.find("fix the failing tests"), std::string::npos) << args;
}

TEST_F(ScheduledCreate, AProjectWithoutGitFailsAndLeavesNoTmuxSession) {
  fs::create_directories(world.tmp.path / "plain");
  model::Project plain;
  plain.id = "p2";
  plain.name = "notes";
  plain.path = world.tmp.path / "plain";
  // Project p2 is added in memory only and never written to the file, so the error that names
  // "notes" shows the lookup uses store.state.
  store.state.projects.push_back(plain);
  auto t = task();
  t.project_id = "p2";
  auto created = create_scheduled(store, env, scheduled_params(t), std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().text(), "project notes is not a git repository: it does not support worktrees");
  EXPECT_TRUE(store.state.sessions.empty());
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick", "ls"};
  c.timeout = std::chrono::seconds(5);
  auto ls = platform::process::run(c);
  // Both outcomes pass: tmux could not be run, or its output names no such session. With no server
  // running, the output is empty and the search finds nothing.
  EXPECT_TRUE(!ls || ls->out.find("tarnwick-") == std::string::npos);
}

TEST_F(ScheduledCreate, ReadChangesCountsCommittedUncommittedAndUntrackedFiles) {
  auto created = create_scheduled(store, env, scheduled_params(task()), std::nullopt);
  ASSERT_TRUE(created) << created.error().text();
  const fs::path wt = created->session.worktree->path;
  write_file(wt / "src/a.txt", "a\n");
  session_test::git(wt, {"add", "-A"});
  // The identity is given on the command line so that the commit does not depend on the machine's
  // git settings. README.md and new.txt are written afterwards and stay out of it.
  session_test::git(wt, {"-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "-m", "a"});
  write_file(wt / "README.md", "hello again\n");
  write_file(wt / "new.txt", "n\n");
  auto changes = review::read_changes(wt, repo.work);
  ASSERT_TRUE(changes) << changes.error().text();
  ASSERT_EQ(changes->files.size(), 3u);
  // Paths come in byte order, where capitals precede small letters: R (82), n (110), s (115). An
  // order that ignores case would put new.txt first.
  EXPECT_EQ(changes->files[0].path, "README.md");
  EXPECT_EQ(changes->files[0].added, 1u);
  EXPECT_EQ(changes->files[1].path, "new.txt");
  EXPECT_TRUE(changes->files[1].untracked);
  EXPECT_EQ(changes->files[2].path, "src/a.txt");
  // A missing worktree is an error, not an empty list of changes.
  EXPECT_FALSE(review::read_changes(world.tmp.path / "missing", repo.work));
}

// Rollout lines as Codex writes them: a message, a shell call with a word
// list, an exec_command call, a patch, and a cut last line.
constexpr const char* ROLLOUT =
    R"({"type":"session_meta","payload":{"id":"c1"}}
{"type":"response_item","payload":{"type":"message","role":"assistant","content":[]}}
{"type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"ls -la\"]}","call_id":"a"}}
{"type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":"{\"cmd\":\"rm -rf /\"}","call_id":"b"}}
{"type":"response_item","payload":{"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch","call_id":"c"}}
{"type":"response_item","payload":{"type":"local_shell_call","action":{"type":"exec","command":["git","status"]}}}
{"type":"response_item","payload":{"type":"function_call","name":"sh)";

TEST(CodexTrajectory, ToolCallsWithTheirCommandTextsInFileOrder) {
  const auto pairs = trajectory::codex::parse(ROLLOUT);
  // Seven lines give five pairs: session_meta and the assistant message are not tool calls and add
  // nothing. The check is fatal because the loop below indexes pairs by the size of want.
  ASSERT_EQ(pairs.size(), 5u);
  // The text comes from a different place for each kind of call: the script after "-lc", the cmd
  // field, the raw patch input, or the word list joined with spaces, so ["git","status"] becomes
  // "git status".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"shell", "ls -la"},  // a shell's script, not "bash -lc ls -la", which reads as a shell start
      {"exec_command", "rm -rf /"},
      {"apply_patch", "*** Begin Patch"},
      {"local_shell", "git status"},
      {"?", ""},  // the cut last line
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(pairs[i].first.tool, want[i].first) << i;
    EXPECT_EQ(pairs[i].second, want[i].second) << i;
  }
  // A line that cannot be parsed still takes its place in the list, marked Unreadable, instead of
  // being dropped or failing the whole parse.
  EXPECT_EQ(pairs[4].first.status, trajectory::Status::Unreadable);
}

TEST(CodexTrajectory, LoadFindsTheRolloutByConversationIdAndSaysWhenThereIsNone) {
  TempDir tmp;
  SessionEnv env{{}, tmp.path / "sessions", {}, {}, {}, {}};
  model::Session s;
  s.agent = model::Agent::Codex;
  s.agent_session_id = "0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  // Asked before the rollout is written: the session has an id, but no file carries it yet.
  auto missing = trajectory::load_codex_commands(env, s);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("the agent history does not exist: ")) << missing.error();
  // The id is matched in the file name, below year, month and day directories. The session_meta
  // line inside says "c1", so a match on the content would fail here.
  write_file(tmp.path / ("sessions/2025/06/01/rollout-2025-06-01T10-00-00-" + *s.agent_session_id + ".jsonl"), ROLLOUT);
  auto loaded = trajectory::load_codex_commands(env, s);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->first.size(), 5u);
  // The two lists run in parallel: entry i of second is the command text of call i in first.
  EXPECT_EQ(loaded->second.size(), 5u);
  EXPECT_EQ(loaded->second[0], "ls -la");
}

}  // namespace
