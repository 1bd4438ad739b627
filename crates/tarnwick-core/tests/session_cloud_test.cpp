/*
 * Checks sessions that live in tmux on another machine and are reached over ssh. The fixture tests
 * use a test ssh server with a fake agent: open attaches to a live remote session or starts a new
 * one that resumes the conversation, and close kills it. The plain tests cover what happens around
 * a connection, such as host lookup, id checks, quoting, the command line and error texts. The
 * fixture changes environment variables of the whole process, so its teardown has to put them
 * back.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tarnwick_core/checkpoint/cloud_agent.hpp>
#include <tarnwick_core/agent_state/hook_settings.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/session/open.hpp>
#include <tarnwick_core/session/remove.hpp>
#include "sshd_fixture.hpp"
#include <tarnwick_core/store/state.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/checkpoint/transfer.hpp>

namespace fs = std::filesystem;
namespace cloud = tarnwick_core::session::cloud;
namespace session = tarnwick_core::session;
namespace model = tarnwick_core::model;
namespace store = tarnwick_core::store;
namespace transfer = tarnwick_core::transfer;
using session::SessionErrorKind;
using sshd_test::read;

namespace {

constexpr const char* ID = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* CONVERSATION = "5d6e7f80-9a0b-4c1d-8e2f-3a4b5c6d7e8f";
// Holds the first eight characters of ID, while the files on the host are named after the full ID.
constexpr const char* TMUX = "tarnwick-0b1c2d3e";
// The tests search logs and environments for this text, so it must not occur there for another
// reason.
constexpr const char* SECRET = "sk-or-v1-test-secret-0123";

model::Session cloud_session(const fs::path& remote_cwd, std::string host_id = "h1") {
  model::Session s;
  s.id = ID;
  s.project_id = "p1";
  s.name = "cloud work";
  s.agent_session_id = CONVERSATION;
  // This folder does not exist, so an agent that reports a working folder must have got it from
  // remote_cwd.
  s.cwd = "/nonexistent/local/worktree";
  s.tmux_name = TMUX;
  // The default host id matches the one the tests put in the settings. Passing another id gives a
  // session whose host is unknown.
  s.remote = model::Remote{std::move(host_id), remote_cwd, TMUX};
  return s;
}

// A host with a fake `claude` on its PATH, and a local `ssh` in front of the
// real one that logs every argument list and can refuse calls whose
// arguments hold a chosen word (TW_SSH_FAIL).
class SessionCloudTest : public sshd_test::SshdTest {
 protected:
  void SetUp() override {
    SshdTest::SetUp();
    // The base setup can skip or fail. Returning here leaves old_path_ empty, which TearDown takes
    // as the sign that PATH was not changed.
    if (IsSkipped() || HasFatalFailure()) return;
    control_dirs_.push_back(root_ / ".local/share/tarnwick/cloud/ssh");
    fs::create_directories(root_ / "lbin");
    fs::create_directories(root_ / "work");
    // The call is logged before it may be refused, so refused calls are in the log too. The real
    // ssh is started by its full path, since a search through PATH would find this script again.
    write_exe(root_ / "lbin/ssh",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> \"$TW_SSH_LOG\"\n"
              "if [ -n \"${TW_SSH_FAIL-}\" ]; then case \"$*\" in *\"$TW_SSH_FAIL\"*) echo 'refused by the test' >&2; exit 1;; "
              "esac; fi\n"
              "exec /usr/bin/ssh \"$@\"\n");
    // The record is written to a temporary name and then moved, so a reader waiting for claude.out
    // cannot see half of it. A variable that is not set is printed as "unset", which differs from
    // one that is set but empty.
    write_exe(root_ / "rbin/claude",
              "#!/bin/sh\n"
              "{ printf 'arg %s\\n' \"$@\"; echo \"pwd $(pwd)\"; echo \"token ${ANTHROPIC_AUTH_TOKEN-unset}\";\n"
              "  echo \"base ${ANTHROPIC_BASE_URL-unset}\"; echo \"mcp ${ENABLE_CLAUDEAI_MCP_SERVERS-unset}\"; } "
              "> \"$HOME/claude.tmp\"\n"
              "mv \"$HOME/claude.tmp\" \"$HOME/claude.out\"\n");
    // The pane's login shell sets its PATH in the host user's start file.
    std::ofstream(root_ / ".profile") << "PATH=" << (root_ / "rbin").string() << ":$PATH\n";
    // The old value is copied into a string before PATH is changed, because the pointer from
    // getenv may not survive setenv. The new folder goes in front, so a search for "ssh" finds the
    // logging script first.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", ((root_ / "lbin").string() + ":" + old_path_).c_str(), 1);
    ::setenv("TW_SSH_LOG", (root_ / "ssh.log").c_str(), 1);
    ::unsetenv("TW_SSH_FAIL");
    // The store file lies inside the test's own folder, away from the state of the user who runs
    // the tests.
    store_.path = root_ / "state" / "state.json";
    store_.state.settings.cloud_hosts.push_back(host_);
    store_.state.sessions.push_back(cloud_session(root_ / "work"));
  }
  void TearDown() override {
    if (!old_path_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("TW_SSH_FAIL");
    ::unsetenv("TW_SSH_LOG");
    SshdTest::TearDown();
  }
  static void write_exe(const fs::path& p, const std::string& text) {
    // The temporary stream is closed at the end of this statement. The text is then on disk before
    // the file is made executable, and no open writer keeps the system from running it.
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all);
  }
  // What the fake agent recorded, once it ran.
  std::string agent_record() {
    fs::path f = root_ / "claude.out";
    // The agent runs in a tmux pane and may finish after open has returned. The loop waits at most
    // 500 times 20 ms, which is 10 seconds, and then reads whatever is there.
    for (int i = 0; i < 500 && !fs::exists(f); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return read(f);
  }
  // Returns a reference, so a change made by a test reaches the session that open reads. The name
  // equals the namespace alias, but a name before "::" is not looked up as a function, so
  // session::open still works in the tests.
  model::Session& session() { return store_.state.sessions.front(); }

  store::Store store_;
  std::string old_path_;
};

}  // namespace

TEST_F(SessionCloudTest, OpenAttachesALiveRemoteSessionWithoutStartingAnything) {
  // The remote session exists before open is called, which leads to the attach path.
  ASSERT_TRUE(host_tmux({"new-session", "-d", "-s", TMUX}));
  auto attach = session::open(store_, ID, std::nullopt);
  ASSERT_TRUE(attach) << attach.error().text();
  EXPECT_EQ(attach->program, "ssh");
  // Guards the index arithmetic below, which would wrap around for a shorter list.
  ASSERT_GE(attach->args.size(), 3u);
  EXPECT_EQ(attach->args[attach->args.size() - 3], "-t");
  EXPECT_EQ(attach->args[attach->args.size() - 2], "root@127.0.0.1");
  // The "=" makes tmux match the whole name. Without it a name that merely begins with this text
  // could match too.
  EXPECT_NE(attach->args.back().find("'attach' '-t' '=tarnwick-0b1c2d3e'"), std::string::npos) << attach->args.back();
  // Neither a hook file nor an agent record exists, so nothing was written or launched on the
  // host.
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick/hooks"));
  EXPECT_FALSE(fs::exists(root_ / "claude.out"));
  struct stat st{};
  ASSERT_EQ(::stat((root_ / ".local/share/tarnwick/cloud/ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SessionCloudTest, OpenRelaunchesAGoneRemoteSession) {
  session().provider = tarnwick_core::provider::Provider::OpenRouter;
  fs::create_directories(root_ / ".tarnwick/agent-state");
  // Stands for the state an earlier run left behind. It has to be gone after the relaunch, or the
  // new agent would seem busy from the start.
  std::ofstream(root_ / ".tarnwick/agent-state" / ID) << "busy";

  // No tmux session runs on the host at this point, so open has to create one and start the agent
  // with the given key.
  auto attach = session::open(store_, ID, std::string(SECRET));
  ASSERT_TRUE(attach) << attach.error().text();
  EXPECT_EQ(attach->program, "ssh");
  EXPECT_TRUE(host_has_session(TMUX));

  // The hook settings: written whole, private, and the old state file gone.
  const fs::path hooks = root_ / ".tarnwick/hooks" / (std::string(ID) + ".json");
  EXPECT_EQ(read(hooks), cloud::remote_hooks_json(ID));
  struct stat st{};
  ASSERT_EQ(::stat(hooks.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(hooks.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Exactly one entry in the folder means that no temporary file was left beside the finished one.
  EXPECT_EQ(std::distance(fs::directory_iterator(hooks.parent_path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick/agent-state" / ID));

  // The agent resumed its conversation in the remote folder with the key.
  const std::string record = agent_record();
  // The fake agent prints one argument per line, so this also proves that the conversation id
  // follows "--resume" directly.
  EXPECT_NE(record.find("arg --resume\narg " + std::string(CONVERSATION) + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("arg --settings\narg " + hooks.string() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("pwd " + (root_ / "work").string() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("token " + std::string(SECRET) + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("base https://openrouter.ai/api"), std::string::npos) << record;
  EXPECT_NE(record.find("mcp false\n"), std::string::npos) << record;

  // The key stood on no ssh command line and left the tmux environment.
  EXPECT_EQ(read(root_ / "ssh.log").find(SECRET), std::string::npos);
  // The order matters: agent_record has already waited for the agent, and the command line removes
  // the key from the tmux environment before it starts the agent. An earlier look could still find
  // the key.
  auto env = host_tmux({"show-environment", "-t", std::string("=") + TMUX});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->find(SECRET), std::string::npos);
}

// Once the remote tmux session exists, a failing later step kills it again.
TEST_F(SessionCloudTest, FailureAfterTheRemoteSessionStartsKillsIt) {
  session().provider = tarnwick_core::provider::Provider::OpenRouter;
  // Each word occurs in the arguments of one tmux call made after the session was created. The
  // call that kills the session does not contain it, so the cleanup gets through while the chosen
  // step fails.
  for (const char* refused : {"source-file", "send-keys"}) {
    SCOPED_TRACE(refused);
    ::setenv("TW_SSH_FAIL", refused, 1);
    auto attach = session::open(store_, ID, std::string(SECRET));
    ASSERT_FALSE(attach);
    EXPECT_EQ(attach.error().kind, SessionErrorKind::Remote);
    // What ssh printed to its error output must reach the user as part of the message.
    EXPECT_NE(attach.error().text().find("refused by the test"), std::string::npos) << attach.error().text();
    EXPECT_TRUE(attach.error().text().starts_with("remote tmux ")) << attach.error().text();
    EXPECT_FALSE(host_has_session(TMUX));
    EXPECT_FALSE(fs::exists(root_ / "claude.out"));
  }
}

TEST_F(SessionCloudTest, CloseKillsALiveRemoteSessionAndKeepsTheRecord) {
  ASSERT_TRUE(host_tmux({"new-session", "-d", "-s", TMUX}));
  // A second session shows that close stops the named one and leaves its neighbours running.
  ASSERT_TRUE(host_tmux({"new-session", "-d", "-s", "tarnwick-other"}));
  auto closed = session::close(store_.state, ID);
  ASSERT_TRUE(closed) << closed.error().text();
  EXPECT_FALSE(host_has_session(TMUX));
  EXPECT_TRUE(host_has_session("tarnwick-other"));
  // The session keeps its remote placement after close, which a later open needs to start it again
  // on the same host.
  EXPECT_TRUE(store_.state.sessions.front().remote);
  // Closing again finds nothing to stop.
  auto again = session::close(store_.state, ID);
  EXPECT_TRUE(again) << again.error().text();
}

TEST_F(SessionCloudTest, UnreachableHostIsARemoteError) {
  // No server listens on a free port, so the connection fails. Close has to report that too: an
  // unreachable host is not the same as a session that has already ended.
  store_.state.settings.cloud_hosts.front().ssh_port = static_cast<uint16_t>(sshd_test::free_port());
  for (bool closing : {false, true}) {
    auto e = closing ? session::close(store_.state, ID).error() : session::open(store_, ID, std::nullopt).error();
    EXPECT_EQ(e.kind, SessionErrorKind::Remote);
    EXPECT_TRUE(e.text().starts_with("cannot reach test box: ")) << e.text();
  }
}

TEST_F(SessionCloudTest, WriteHooksChecksTheIdBeforeConnecting) {
  cloud::SshCloud c(host_, root_ / "ctl");
  control_dirs_.push_back(root_ / "ctl");
  // The id becomes part of a file name on the host, so a text with "../" would lead out of the
  // hooks folder.
  auto bad = c.write_hooks("../../etc/x", "{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid session id: \"../../etc/x\"");
  // The ssh script creates this log on its first call, so a missing log proves that ssh was not
  // started.
  EXPECT_FALSE(fs::exists(root_ / "ssh.log"));
  // A settings text with quotes, dollars and new lines arrives unchanged.
  const std::string text = "{\n  \"a\": \"it's $HOME `id`\"\n}";
  // A shell would expand the dollar and backticks and trip over the quote if the text were part of
  // a command without quoting.
  ASSERT_TRUE(c.write_hooks(ID, text));
  EXPECT_EQ(read(root_ / ".tarnwick/hooks" / (std::string(ID) + ".json")), text);
}

// Errors found before any connection: no session, no placement, no host.
TEST(SessionCloud, LookupFailures) {
  store::State state;
  tarnwick_core::settings::CloudHost h;
  h.id = "h1";
  h.name = "box";
  state.settings.cloud_hosts.push_back(h);
  model::Session local = cloud_session("/w");
  // Without a remote placement this is an ordinary local session, which the cloud functions must
  // refuse.
  local.remote.reset();
  state.sessions.push_back(local);

  auto none = cloud::ssh_cloud_for(state, "/c", "missing");
  EXPECT_EQ(none.error().text(), "session with id missing does not exist");
  auto not_in_cloud = cloud::ssh_cloud_for(state, "/c", ID);
  EXPECT_EQ(not_in_cloud.error().kind, SessionErrorKind::NotInCloud);
  EXPECT_EQ(not_in_cloud.error().text(), "the session is not in the cloud");
  EXPECT_EQ(cloud::close(state, ID).error().kind, SessionErrorKind::NotInCloud);
  EXPECT_EQ(cloud::open(state, ID, std::nullopt).error().kind, SessionErrorKind::NotInCloud);

  // The session now names a host that is not in the settings. The error carries the unknown id, as
  // there is no host name to show.
  state.sessions.front() = cloud_session("/w", "gone-host");
  auto no_host = cloud::ssh_cloud_for(state, "/c", ID);
  EXPECT_EQ(no_host.error().kind, SessionErrorKind::CloudHostNotFound);
  EXPECT_EQ(no_host.error().text(), "cloud host not found: gone-host");
  // The general close gives the same error as the cloud functions, so it takes the remote path for
  // a session with a placement.
  EXPECT_EQ(session::close(state, ID).error().kind, SessionErrorKind::CloudHostNotFound);
  EXPECT_EQ(cloud::open(state, ID, std::nullopt).error().kind, SessionErrorKind::CloudHostNotFound);

  state.sessions.front() = cloud_session("/w", "h1");
  auto found = cloud::ssh_cloud_for(state, "/c", ID);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->host, h);
  // The control folder is "ssh" inside the folder passed by the caller.
  EXPECT_EQ(found->control_dir, fs::path("/c/ssh"));
}

// A cloud session is neither removed nor force-reloaded: it comes back first.
TEST(SessionCloud, RemovalAndReloadRefuseCloudSessions) {
  store::Store st;
  st.state.sessions.push_back(cloud_session("/w"));
  // The settings hold no hosts here, yet the error speaks of the session being in the cloud. The
  // refusal therefore does not depend on finding its host.
  auto removal = session::prepare_remove(st.state, ID, true, false);
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().text(), "the session is in the cloud: bring it back first");
  auto reload = session::force_reload(st, ID, std::nullopt);
  ASSERT_FALSE(reload);
  EXPECT_EQ(reload.error().kind, SessionErrorKind::SessionInCloud);
}

// A host word that ssh would read as an option never reaches ssh.
TEST(SessionCloud, HostWordsThatLookLikeOptionsAreRefused) {
  tarnwick_core::settings::CloudHost h;
  h.name = "evil";
  // ssh reads a word that starts with "-" as an option, and this option would make it run a local
  // command.
  h.ssh_host = "-oProxyCommand=touch /tmp/x";
  h.ssh_user = "u";
  h.ssh_port = 22;
  char tmpl[] = "/tmp/tw-cloud-XXXXXX";
  // mkdtemp writes the final name into its argument, so the template has to be a writable array
  // and not a string literal.
  fs::path dir = ::mkdtemp(tmpl);
  cloud::SshCloud c(h, dir / "ssh");
  auto made = c.new_tmux(TMUX, "/w");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, SessionErrorKind::Remote);
  EXPECT_TRUE(made.error().text().starts_with("invalid cloud host: ")) << made.error().text();
  // The host check is the same as for new_tmux, but the kind differs: tmux calls report Remote,
  // file writes report Transfer.
  auto written = c.write_hooks(ID, "{}");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, SessionErrorKind::Transfer);
  EXPECT_TRUE(written.error().text().starts_with("invalid cloud host: ")) << written.error().text();
  fs::remove_all(dir);
}

TEST(SessionCloud, ControlFolderIsMadePrivate) {
  char tmpl[] = "/tmp/tw-cloud-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  // The first path lacks its parent folders and the second is an existing folder with mode 0755.
  // Both must end up as 0700, so ctl creates what is missing and also tightens what is there.
  for (const fs::path& ctl : {dir / "a/b/ssh", dir / "open"}) {
    fs::create_directories(dir / "open");
    fs::permissions(dir / "open", fs::perms(0755));
    // An empty host is enough, because ctl works on the local folder without connecting.
    cloud::SshCloud c({}, ctl);
    auto made = c.ctl();
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(*made, ctl);
    struct stat st{};
    ASSERT_EQ(::stat(ctl.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  std::ofstream(dir / "file") << "x";
  // A regular file in the place of the folder cannot be used or replaced, so it gives an Io error.
  auto not_dir = cloud::SshCloud({}, dir / "file").ctl();
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().kind, SessionErrorKind::Io);
  fs::remove_all(dir);
}

TEST(SessionCloud, CheckUuid) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Accepted is the lower-case form with hyphens, in groups of 8, 4, 4, 4 and 12 digits. The
  // refused texts are upper case, without hyphens, in braces, one digit short, with an underscore
  // for a hyphen, and empty.
  for (const auto& [text, ok] : std::vector<Case>{{ID, true},
                                                  {"0B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D", false},
                                                  {"0b1c2d3e4f504a6b8c7d9e0f1a2b3c4d", false},
                                                  {std::string("{") + ID + "}", false},
                                                  {"0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4", false},
                                                  {"0b1c2d3e-4f50-4a6b-8c7d_9e0f1a2b3c4d", false},
                                                  {"", false}}) {
    auto r = cloud::check_uuid(text);
    EXPECT_EQ(r.has_value(), ok) << text;
    if (!ok) {
      EXPECT_EQ(r.error().kind, SessionErrorKind::Transfer);
      // The error carries the refused text unchanged. Quoting is left to the message.
      EXPECT_EQ(r.error().inner.get<transfer::TransferError>()->value, text);
    }
  }
}

TEST(SessionCloud, HomeExprExpandsToTheExactPath) {
  // Each path holds characters that a shell treats specially, and HOME below contains a space.
  // Running a real sh shows that the expression still expands to one word with the exact path.
  for (std::string rel : {"a/b.json", "it's here", "$x `y` \"z\""}) {
    platform::process::Command c;
    c.argv = {"sh", "-c", "printf '%s' " + cloud::home_expr(rel)};
    c.env_set = {{"HOME", "/h o"}};
    auto out = platform::process::run(c);
    ASSERT_TRUE(out && out->ok());
    EXPECT_EQ(out->out, "/h o/" + rel);
  }
  // HOME stands in double quotes, so the shell on the host fills it in. The rest is in single
  // quotes and is taken literally.
  EXPECT_EQ(cloud::home_expr(".tarnwick/x"), "\"$HOME\"/'.tarnwick/x'");
}

TEST(SessionCloud, RemoteCommand) {
  model::Session s = cloud_session("/srv/w");
  session::Delivery plain;
  // A delivery without variables or key adds nothing in front, so the line begins with the
  // assignment for the agent.
  auto line = cloud::remote_command(s, {}, plain);
  ASSERT_TRUE(line) << line.error().text();
  EXPECT_TRUE(line->starts_with("ENABLE_CLAUDEAI_MCP_SERVERS=false claude ")) << *line;
  EXPECT_TRUE(line->ends_with(std::string(" --settings \"$HOME\"/'.tarnwick/hooks/") + ID + ".json'")) << *line;
  EXPECT_NE(line->find(CONVERSATION), std::string::npos);

  session::Delivery secret;
  // An empty value still gets its export, so it replaces a value that the pane may have inherited.
  secret.env = {{"ANTHROPIC_BASE_URL", "https://x/it's"}, {"ANTHROPIC_API_KEY", ""}};
  secret.key_env = "ANTHROPIC_AUTH_TOKEN";
  secret.key = SECRET;
  auto with_key = cloud::remote_command(s, {}, secret);
  ASSERT_TRUE(with_key);
  // The line holds the name of the variable and not the key. The "-s" form of show-environment
  // prints a shell statement, which eval runs to set the variable. The key is then taken out of
  // the tmux environment, and the agent starts last.
  EXPECT_TRUE(with_key->starts_with(
      "eval \"$('tmux' '-L' 'tarnwick' 'show-environment' '-s' '-t' '=tarnwick-0b1c2d3e' 'ANTHROPIC_AUTH_TOKEN')\"; "
      "'tmux' '-L' 'tarnwick' 'set-environment' '-u' '-t' '=tarnwick-0b1c2d3e' 'ANTHROPIC_AUTH_TOKEN' 2>/dev/null; "
      "export ANTHROPIC_BASE_URL='https://x/it'\\''s'; export ANTHROPIC_API_KEY=''; "
      "ENABLE_CLAUDEAI_MCP_SERVERS=false claude "))
      << *with_key;
  EXPECT_EQ(with_key->find(SECRET), std::string::npos);

  // Without a conversation id there is nothing to resume, so building the line fails instead of
  // starting a new conversation.
  s.agent_session_id.reset();
  auto no_id = cloud::remote_command(s, {}, plain);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().kind, SessionErrorKind::Agent);
}

TEST(SessionCloud, RemoteHooksJson) {
  const std::string text = cloud::remote_hooks_json(ID);
  EXPECT_FALSE(text.ends_with("\n"));
  // Invalid JSON makes parse throw, which fails the test before the text checks below.
  auto doc = nlohmann::json::parse(text);
  ASSERT_TRUE(doc.contains("hooks"));
  // The path expression contains double quotes, which appear with backslashes inside a JSON
  // string.
  EXPECT_NE(text.find(std::string("\\\"$HOME\\\"/'.tarnwick/agent-state/") + ID + "'"), std::string::npos) << text;
  EXPECT_EQ(text, tarnwick_core::agent_state::remote_hook_settings(std::string("\"$HOME\"/'.tarnwick/agent-state/") + ID + "'").dump(2));
}

TEST(SessionCloud, TransferErrorTexts) {
  using transfer::TransferError;
  using TK = transfer::TransferErrorKind;
  TransferError diverged = TransferError::of(TK::Diverged);
  diverged.reason = transfer::DivergeReason::LocalChanged;
  diverged.package_dir = "/p/back";
  // The same error with a branch name added. The message mentions cloud commits when the branch is
  // set and leaves them out otherwise.
  TransferError diverged_branch = diverged;
  diverged_branch.cloud_branch = "tarnwick/x-cloud";
  TransferError tool = TransferError::of(TK::Tool);
  tool.cmd = "tar -cf - .";
  tool.status = "exit status: 2";
  tool.stderr = "boom";
  TransferError unreachable = TransferError::of(TK::Unreachable);
  unreachable.host = "box";
  unreachable.stderr = "refused";
  TransferError io = TransferError::of(TK::Io);
  io.io = std::make_error_code(std::errc::no_such_file_or_directory);
  struct Case {
    TransferError e;
    std::string en;
  };
  // Values taken from outside, such as an id or a path, are quoted and escaped in most of these
  // texts. The command, status and error output of a tool are inserted as they are.
  for (const auto& [e, en] : std::vector<Case>{
           {TransferError::with_value(TK::BadSessionId, "a\"b"), "invalid session id: \"a\\\"b\""},
           {TransferError::with_value(TK::BadExtraName, "x/y"), "invalid package file name: \"x/y\""},
           {TransferError::with_value(TK::BadManifest, "no branch"), "invalid package manifest: no branch"},
           {TransferError::with_value(TK::UnsafeArchive, "../x"), "the archive has an unsafe path: \"../x\""},
           {TransferError::with_value(TK::MissingSnapshot, "s1"), "there is no record of what session s1 sent"},
           {TransferError::of(TK::DetachedHead), "HEAD is detached: there is no branch to send"},
           {TransferError::of(TK::SshNotFound), "ssh is not in PATH"},
           {tool, "tar -cf - . failed (exit status: 2): boom"},
           {unreachable, "cannot reach box: refused"},
           {io, "I/O error: No such file or directory (os error 2)"},
           {TransferError::remote_failed("exit status: 3", 3, "tarnwick: the destination is not empty: /w"),
            "the remote command failed (exit status: 3): tarnwick: the destination is not empty: /w"},
           {diverged, "not brought back: the local worktree changed since the session was sent. The uncommitted changes are "
                      "in /p/back"},
           {diverged_branch, "not brought back: the local worktree changed since the session was sent. The cloud commits are "
                             "on branch tarnwick/x-cloud; the uncommitted changes are in /p/back"},
       }) {
    EXPECT_EQ(e.text(), en);
    // Carried by the session error unchanged.
    EXPECT_EQ(session::SessionError::wrap(SessionErrorKind::Transfer, e).text(), en);
  }
  {
    // The guard changes the language until the end of this block. The errors were built before it,
    // so the language is picked when text() is called and not when the error is made.
    tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
    EXPECT_EQ(tool.text(), "tar -cf - . falló (exit status: 2): boom");
    EXPECT_EQ(diverged_branch.text(), "no se trajo: el worktree local cambió desde que se envió la sesión. Los commits de la "
                                      "nube están en la rama tarnwick/x-cloud; los cambios sin commit están en /p/back");
    EXPECT_EQ(TransferError::with_value(TK::BadSessionId, "x").text(), "id de sesión no válido: \"x\"");
  }
  // A process ended by a signal has no exit code, which the debug form shows as None.
  EXPECT_EQ(TransferError::remote_failed("signal: 9 (SIGKILL)", std::nullopt, "").debug(),
            "RemoteFailed { status: \"signal: 9 (SIGKILL)\", code: None, stderr: \"\" }");
}

TEST(SessionCloud, CloudAgentErrorTexts) {
  using tarnwick_core::cloud_agent::CloudAgentError;
  using CK = tarnwick_core::cloud_agent::CloudAgentErrorKind;
  // Fills the text fields for each kind alike, so the expected message shows which of them a kind
  // uses: Unreachable takes host and stderr, NotInstalled takes the host alone.
  auto make = [](CK kind) {
    CloudAgentError e;
    e.kind = kind;
    e.host = "box";
    e.stderr = "denied";
    e.detail = "EOF at line 1 column 1";
    e.what = "realpath";
    e.status = "exit status: 1";
    return e;
  };
  struct Case {
    CK kind;
    std::string en;
  };
  for (const auto& [kind, en] : std::vector<Case>{
           {CK::SshNotFound, "ssh is not in PATH"},
           {CK::Io, "could not run ssh: EOF at line 1 column 1"},
           {CK::Unreachable, "cannot reach box: denied"},
           {CK::NotInstalled, "Claude Code is not installed on box"},
           {CK::BadAuthStatus, "unexpected output of claude auth status: EOF at line 1 column 1"},
           {CK::BadClaudeJson, "the remote ~/.claude.json is not valid: EOF at line 1 column 1"},
           {CK::Failed, "remote realpath failed (exit status: 1): denied"},
       }) {
    EXPECT_EQ(make(kind).text(), en);
    // Wrapping in a session error must not add a prefix or lose a field.
    EXPECT_EQ(session::SessionError::wrap(SessionErrorKind::CloudAgent, make(kind)).text(), en);
  }
  {
    tarnwick_core::lang::OverrideGuard es(tarnwick_core::lang::Lang::Es);
    // The sentence is translated, while the command name, status and error output stay as the
    // remote side gave them.
    EXPECT_EQ(make(CK::Failed).text(), "realpath remoto falló (exit status: 1): denied");
    EXPECT_EQ(make(CK::NotInstalled).text(), "Claude Code no está instalado en la máquina box");
  }
  // The debug form lists the fields that belong to Failed. Host and detail are set as well but do
  // not appear.
  EXPECT_EQ(make(CK::Failed).debug(), "Failed { what: \"realpath\", status: \"exit status: 1\", stderr: \"denied\" }");
}
