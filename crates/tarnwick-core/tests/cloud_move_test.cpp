// Sending a session to a cloud host and bringing it back, against a real sshd
// whose logins see a host-only folder over the worktree's parent (a mount
// namespace of their own), so the worktree lives at the same absolute path on
// both "machines", as it does on a real second computer.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/session/cloud_move.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/checkpoint/transfer_package.hpp>
#include "sshd_fixture.hpp"

namespace fs = std::filesystem;
namespace cloud = tarnwick_core::session::cloud;
namespace model = tarnwick_core::model;
namespace transfer = tarnwick_core::transfer;
using tarnwick_core::session::SessionErrorKind;
using cloud::CloudStep;
using sshd_test::read;
using sshd_test::sh;

namespace {

// Drives send_to_cloud and bring_back end to end on one session, a small git repository and a
// transcript. The sshd's logins run in a mount namespace where hostwork covers work, so a test can
// inspect the host's copy through host_side while its own repository stays visible at the original
// path. send() and back() share store_, env_ and steps_ and clear steps_ first, so a test compares
// the steps of the last call. A test must send before it can bring back, because bring_back
// refuses a session that has no remote placement.
constexpr const char* ID = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* CONVERSATION = "5d6e7f80-9a0b-4c1d-8e2f-3a4b5c6d7e8f";
// The prefix "tarnwick-" and the first eight digits of ID. The host is expected to run the session
// under this same name.
constexpr const char* TMUX = "tarnwick-0b1c2d3e";

class CloudMoveTest : public sshd_test::SshdTest {
 protected:
  // The host's logins see <root>/hostwork wherever this side sees <root>/work.
  std::vector<std::string> sshd_prefix() const override {
    // mount --bind needs both an existing source and an existing target, so the folders are made
    // before the command can run.
    fs::create_directories(root_ / "hostwork");
    fs::create_directories(root_ / "work");
    // The lone "sh" fills $0, so $1 and $2 are the two folders. After the mount, shift 2 drops
    // them and exec replaces the shell with the command that follows. Private propagation keeps
    // the bind mount inside the namespace, so this process still sees the real work folder.
    return {"unshare", "--mount", "--propagation", "private", "sh", "-c", "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
            "sh", (root_ / "hostwork").string(), (root_ / "work").string()};
  }

  // Builds the server first, then the fake claude, the repository, the transcript and the store.
  // The store is filled in memory and not saved here, so a later state.json proves that the code
  // under test wrote it.
  void SetUp() override {
    // The host needs a mount namespace of its own, which a container may not give.
    if (!sshd_test::sh("unshare --mount --propagation private true"))
      GTEST_SKIP() << "needs a mount namespace (unshare --mount)";
    SshdTest::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so it has to
    // be checked here before the rest relies on a running server.
    if (IsSkipped() || HasFatalFailure()) return;
    control_dirs_.push_back(root_ / "local/cloud/ssh");
    // The fake agent answers "auth status" by whether a file named logged-out lies in the home
    // folder, so a test logs the host out by creating that file. Other calls write their arguments
    // to claude.args and end at once.
    write_exe(root_ / "rbin/claude",
              "#!/bin/sh\n"
              "if [ \"$1\" = auth ] && [ \"$2\" = status ]; then\n"
              "  if [ -e \"$HOME/logged-out\" ]; then echo '{\"loggedIn\": false}'; exit 1; fi\n"
              "  echo '{\"loggedIn\": true, \"authMethod\": \"claude.ai\"}'; exit 0\n"
              "fi\n"
              "printf '%s\\n' \"$@\" > \"$HOME/claude.args\"\n");
    // A login shell reads .profile, and rbin in front makes "claude" mean the fake one even where
    // a real one is installed.
    std::ofstream(root_ / ".profile") << "PATH=" << (root_ / "rbin").string() << ":$PATH\n";
    ::setenv("TMUX_TMPDIR", (root_ / "lt").c_str(), 1);
    // tmux makes its socket folder inside TMUX_TMPDIR but not TMUX_TMPDIR itself. A folder of the
    // test's own also keeps it away from the tmux server of whoever runs the tests.
    fs::create_directories(root_ / "lt");
    // The local data goes under root_/local because root_ itself serves as the host's home: the
    // host's transcripts are at root_/.claude/projects, and the two must not share a folder.
    env_.claude_projects = root_ / "local/.claude/projects";
    env_.cloud_dir = root_ / "local/cloud";
    repo_ = root_ / "work/repo";
    make_repo();
    transcript_ = tarnwick_core::metrics::claude::transcript_path_in(env_.claude_projects, repo_, CONVERSATION);
    fs::create_directories(transcript_.parent_path());
    std::ofstream(transcript_) << "{\"type\":\"user\",\"message\":{\"content\":\"hello\"}}\n";
    store_.path = root_ / "state/state.json";
    store_.state.settings.cloud_hosts.push_back(host_);
    model::Session s;
    s.id = ID;
    s.project_id = "p1";
    s.name = "cloud work";
    // Must be the id that transcript_path_in was given above, or the session would point at a
    // transcript that does not exist and sending would be refused.
    s.agent_session_id = CONVERSATION;
    s.cwd = repo_;
    s.tmux_name = TMUX;
    store_.state.sessions.push_back(s);
  }

  // Runs after a skipped or failed SetUp too, so it has to cope with a half-built fixture.
  // Unsetting a variable that was never set does nothing.
  void TearDown() override {
    ::unsetenv("TMUX_TMPDIR");
    SshdTest::TearDown();
  }

  static void write_exe(const fs::path& p, const std::string& text) {
    // The temporary stream closes at the end of the statement. That flushes the text, and Linux
    // refuses to run a file that is still open for writing.
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all);
  }

  // Runs through a shell, so args may hold quotes and chained commands. A failure is recorded
  // without ending the test, and the result is then empty or partial. The output keeps its line
  // feed, which is why a branch name compares with "feature\n".
  static std::string git(const fs::path& dir, const std::string& args) {
    platform::process::Command c;
    // The identity lets a commit work without any user configuration, and signing is off so that
    // no key is asked for. The options reach just the first git of a chain, so a second one that
    // commits has to repeat the identity.
    c.argv = {"sh", "-c", "git -c user.name=t -c user.email=t@example.invalid -c commit.gpgsign=false " + args};
    c.cwd = dir;
    c.timeout = std::chrono::seconds(60);
    auto out = platform::process::run(c);
    EXPECT_TRUE(out && out->ok()) << args << (out ? out->err : out.error().text());
    return out ? out->out : std::string();
  }

  // Leaves one file in each state that a move must tell apart: tracked with an uncommitted edit,
  // untracked, and ignored.
  void make_repo() {
    fs::create_directories(repo_);
    // The name is fixed here because git's default branch depends on the user's configuration, and
    // the tests expect "feature" and "feature-cloud".
    git(repo_, "init -q -b feature .");
    std::ofstream(repo_ / "tracked.txt") << "one\n";
    std::ofstream(repo_ / ".gitignore") << "ignored.txt\n";
    git(repo_, "add -A && git -c user.name=t -c user.email=t@example.invalid commit -q -m first");
    // Written after the commit on purpose. Before it, "add -A" would have committed the edit and
    // new.txt, and no uncommitted work would be left to carry over.
    std::ofstream(repo_ / "tracked.txt") << "one\nlocal edit\n";
    std::ofstream(repo_ / "new.txt") << "untracked\n";
    std::ofstream(repo_ / "ignored.txt") << "stays here\n";
  }

  // Turns root_/work/repo into root_/hostwork/repo, the real folder behind what the host's logins
  // see at root_/work/repo. The path must lie under work.
  fs::path host_side(const fs::path& local) const { return root_ / "hostwork" / fs::relative(local, root_ / "work"); }

  std::expected<model::Session, tarnwick_core::session::SessionError> send() {
    steps_.clear();
    return cloud::send_to_cloud(store_, env_, ID, "h1", std::nullopt, [this](CloudStep s) { steps_.push_back(s); });
  }

  auto back(bool delete_remote) {
    steps_.clear();
    return cloud::bring_back(store_, env_, ID, delete_remote, [this](CloudStep s) { steps_.push_back(s); });
  }

  // Reads the stored session and not the copy a call returned, so a test sees what was recorded.
  // It relies on the store holding this one session.
  const model::Session& session() const { return store_.state.sessions.front(); }

  tarnwick_core::session::SessionEnv env_;
  tarnwick_core::store::Store store_;
  fs::path repo_, transcript_;
  std::vector<CloudStep> steps_;
};

using CloudRoundTrip = CloudMoveTest;

TEST_F(CloudRoundTrip, SendThenChangeOnTheHostThenBringBack) {
  auto sent = send();
  ASSERT_TRUE(sent.has_value()) << sent.error().debug();
  // The order matters: the host is checked before the local agent is stopped, so a refusal there
  // leaves the local session running, and the agent is stopped before its files are packed.
  EXPECT_EQ(steps_, (std::vector<CloudStep>{CloudStep::CheckHost, CloudStep::StopLocalAgent, CloudStep::Pack,
                                            CloudStep::Upload, CloudStep::Unpack, CloudStep::StartAgent}));
  ASSERT_TRUE(sent->remote.has_value());
  EXPECT_EQ(sent->remote->host_id, "h1");
  EXPECT_EQ(sent->remote->cwd, repo_);
  EXPECT_EQ(sent->remote->tmux_name, TMUX);
  EXPECT_TRUE(session().remote.has_value());
  EXPECT_NE(read(store_.path).find("\"host_id\""), std::string::npos) << "the placement is written to state.json";

  // The host's copy: same branch, the uncommitted edit, the untracked file, not the ignored one.
  const fs::path host_repo = host_side(repo_);
  EXPECT_EQ(read(host_repo / "tracked.txt"), "one\nlocal edit\n");
  EXPECT_EQ(read(host_repo / "new.txt"), "untracked\n");
  EXPECT_FALSE(fs::exists(host_repo / "ignored.txt"));
  // symbolic-ref fails on a detached HEAD, so this shows that the branch itself is checked out and
  // not just its commit.
  EXPECT_EQ(git(host_repo, "symbolic-ref --short HEAD"), "feature\n");
  // The folder name is derived from the worktree's path. That path is the same on both sides, so
  // the local folder name can be reused for the host.
  const fs::path host_transcript = root_ / ".claude/projects" / transcript_.parent_path().filename() / (std::string(CONVERSATION) + ".jsonl");
  EXPECT_EQ(read(host_transcript), read(transcript_));
  EXPECT_TRUE(host_has_session(TMUX));
  // Trust in the folder is recorded in advance, as the agent starts with nobody at its terminal to
  // answer the question.
  const std::string claude_json = read(root_ / ".claude.json");
  EXPECT_NE(claude_json.find("\"hasTrustDialogAccepted\": true"), std::string::npos) << claude_json;
  EXPECT_FALSE(fs::exists(env_.cloud_dir / "packages" / ID / "out"));
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick/packages" / ID));
  // The local side is as it was.
  EXPECT_EQ(read(repo_ / "tracked.txt"), "one\nlocal edit\n");

  // Work on the host: a commit, a new uncommitted edit, a new untracked file, a longer conversation.
  git(host_repo, "commit -q -am 'cloud work'");
  std::ofstream(host_repo / "tracked.txt", std::ios::app) << "cloud edit\n";
  std::ofstream(host_repo / "cloud.txt") << "made in the cloud\n";
  std::ofstream(host_transcript, std::ios::app) << "{\"type\":\"assistant\"}\n";
  // The commit took in "local edit", which is still uncommitted on the local side. Bringing back
  // therefore has to recognise the local tree as unchanged since sending, although it differs from
  // its own HEAD, then move to this commit and add "cloud edit" on top.
  const std::string cloud_head = git(host_repo, "rev-parse HEAD");

  auto came = back(true);
  ASSERT_TRUE(came.has_value()) << came.error().debug();
  // DeleteRemoteCopy comes last, after Apply, so the host's copy exists until the local side has
  // the work.
  EXPECT_EQ(steps_, (std::vector<CloudStep>{CloudStep::StopCloudAgent, CloudStep::PackOnHost, CloudStep::Download,
                                            CloudStep::Apply, CloudStep::DeleteRemoteCopy}));
  // The second part is an optional text, empty when the deletion on the host went through.
  EXPECT_FALSE(came->second.has_value()) << *came->second;
  EXPECT_FALSE(came->first.remote.has_value());
  EXPECT_FALSE(session().remote.has_value());
  EXPECT_EQ(git(repo_, "rev-parse HEAD"), cloud_head);
  EXPECT_EQ(read(repo_ / "tracked.txt"), "one\nlocal edit\ncloud edit\n");
  EXPECT_EQ(read(repo_ / "cloud.txt"), "made in the cloud\n");
  // This file never travelled, so applying the package must not treat its absence there as a
  // deletion.
  EXPECT_EQ(read(repo_ / "ignored.txt"), "stays here\n");
  EXPECT_NE(read(transcript_).find("assistant"), std::string::npos);
  // A file with this suffix beside the transcript would be a leftover of replacing it.
  EXPECT_FALSE(fs::exists(fs::path(transcript_.string() + ".tarnwick-tmp")));
  EXPECT_FALSE(host_has_session(TMUX));
  EXPECT_FALSE(fs::exists(host_repo)) << "the remote copy was deleted";
  EXPECT_FALSE(fs::exists(host_transcript));
  EXPECT_FALSE(fs::exists(env_.cloud_dir / "packages" / ID));
}

TEST_F(CloudRoundTrip, ALocalCommitMeanwhileKeepsBothSidesAndNamesTheSideBranch) {
  ASSERT_TRUE(send().has_value());
  const fs::path host_repo = host_side(repo_);
  git(host_repo, "commit -q -am 'cloud work'");
  const std::string cloud_head = git(host_repo, "rev-parse HEAD");
  // Both sides commit the same edit on the same parent, but with different messages. The two
  // commits differ and neither is an ancestor of the other, so no fast-forward is possible.
  git(repo_, "commit -q -am 'local work'");
  const std::string local_head = git(repo_, "rev-parse HEAD");

  auto came = back(false);
  ASSERT_FALSE(came.has_value());
  ASSERT_EQ(came.error().kind, SessionErrorKind::Transfer);
  // The inner error comes back as a pointer that is null when it holds another type, hence the
  // assertion before it is read.
  const auto* inner = came.error().inner.get<transfer::TransferError>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->kind, transfer::TransferErrorKind::Diverged);
  EXPECT_EQ(inner->reason, transfer::DivergeReason::NotFastForward);
  // The side branch takes the current branch's name with "-cloud" added, and it keeps the host's
  // commit reachable in the local repository.
  EXPECT_EQ(inner->cloud_branch, std::optional<std::string>("feature-cloud"));
  EXPECT_EQ(git(repo_, "rev-parse feature-cloud"), cloud_head);
  EXPECT_EQ(git(repo_, "rev-parse HEAD"), local_head) << "the local work is untouched";
  EXPECT_TRUE(session().remote.has_value()) << "the session stays in the cloud";
  EXPECT_TRUE(fs::exists(env_.cloud_dir / "packages" / ID / "back/changes.patch")) << "the package stays for the user";
  EXPECT_FALSE(fs::exists(fs::path(transcript_.string() + ".tarnwick-tmp")));
  EXPECT_TRUE(fs::exists(host_repo)) << "nothing is deleted on the host";
}

TEST_F(CloudRoundTrip, ALocalEditMeanwhileIsALocalChange) {
  ASSERT_TRUE(send().has_value());
  // An edit without a commit: HEAD is still the same on both sides, so the refusal must come from
  // comparing the files, not the history.
  std::ofstream(repo_ / "new.txt", std::ios::app) << "edited here too\n";
  auto came = back(false);
  ASSERT_FALSE(came.has_value());
  const auto* inner = came.error().inner.get<transfer::TransferError>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->reason, transfer::DivergeReason::LocalChanged);
  EXPECT_FALSE(inner->cloud_branch.has_value()) << "no cloud commits, no side branch";
  EXPECT_EQ(read(repo_ / "new.txt"), "untracked\nedited here too\n");
}

TEST_F(CloudRoundTrip, AFailedUploadIsUndoneOnBothSides) {
  ::setenv("TW_SSH_FAIL", "tar -xf", 1);
  fs::create_directories(root_ / "lbin");
  // Fails any ssh call whose joined arguments contain "tar -xf" and hands the others to the real
  // program, so the host check before and the clean-up after still get through. The absolute path
  // keeps the wrapper from finding itself on PATH.
  write_exe(root_ / "lbin/ssh",
            "#!/bin/sh\n"
            "case \"$*\" in *\"$TW_SSH_FAIL\"*) echo 'refused by the test' >&2; exit 1;; esac\n"
            "exec /usr/bin/ssh \"$@\"\n");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv. PATH
  // is restored right after the send, before an assertion can leave the test early.
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", ((root_ / "lbin").string() + ":" + old_path).c_str(), 1);
  auto sent = send();
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("TW_SSH_FAIL");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, SessionErrorKind::Transfer) << sent.error().debug();
  EXPECT_EQ(steps_.back(), CloudStep::Undo);
  EXPECT_FALSE(fs::exists(env_.cloud_dir / "packages" / ID / "out"));
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick/packages" / ID));
  EXPECT_FALSE(fs::exists(host_side(repo_)));
  EXPECT_FALSE(session().remote.has_value());
  // The fixture never saves the store, so an existing file would mean that the failed send had
  // written it.
  EXPECT_FALSE(fs::exists(store_.path)) << "nothing recorded";
}

TEST_F(CloudRoundTrip, AFailureAfterUnpackingRemovesTheHostWorktree) {
  // The host's projects folder is a file, so the conversation cannot be placed.
  fs::create_directories(root_ / ".claude");
  // Making a folder below a plain file fails, and this happens after the worktree is unpacked. The
  // undo thus has more to remove than after a failed upload.
  std::ofstream(root_ / ".claude/projects") << "not a folder\n";
  auto sent = send();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(steps_.back(), CloudStep::Undo);
  EXPECT_FALSE(fs::exists(host_side(repo_)));
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick/packages" / ID));
  EXPECT_FALSE(fs::exists(env_.cloud_dir / "packages" / ID / "out"));
  EXPECT_FALSE(host_has_session(TMUX));
  EXPECT_FALSE(session().remote.has_value());
  EXPECT_EQ(read(repo_ / "tracked.txt"), "one\nlocal edit\n") << "the local work is untouched";
}

TEST_F(CloudRoundTrip, ALoggedOutHostRefusesBeforeTheLocalAgentStops) {
  std::ofstream(root_ / "logged-out") << "";
  auto sent = send();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, SessionErrorKind::CloudNotLoggedIn);
  EXPECT_EQ(sent.error().text_value, "test box");
  // StopLocalAgent is missing from the list, so the local agent was not touched. Undo is missing
  // too, as nothing had been made yet.
  EXPECT_EQ(steps_, std::vector<CloudStep>{CloudStep::CheckHost});
  EXPECT_FALSE(fs::exists(env_.cloud_dir / "packages"));
}

TEST_F(CloudRoundTrip, AFolderAlreadyOnTheHostIsRefusedAndLeftAlone) {
  fs::create_directories(host_side(repo_));
  std::ofstream(host_side(repo_) / "theirs.txt") << "keep me\n";
  auto sent = send();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, SessionErrorKind::RemoteWorktreeExists);
  // No Undo step may follow here: undoing removes the host's worktree, and this folder was there
  // before the send.
  EXPECT_EQ(steps_, std::vector<CloudStep>{CloudStep::CheckHost});
  EXPECT_EQ(read(host_side(repo_) / "theirs.txt"), "keep me\n");
}

TEST_F(CloudRoundTrip, ChecksRefuseBeforeAnyConnection) {
  // A reference into the store, so that the next send sees the changes made through it.
  auto& s = store_.state.sessions.front();
  s.agent = model::Agent::Codex;
  auto sent = send();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, SessionErrorKind::CloudOnlyClaude);
  // Put back so that the second refusal comes from the missing transcript and not from the agent
  // again.
  s.agent = model::Agent::ClaudeCode;
  fs::remove(transcript_);
  sent = send();
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, SessionErrorKind::TranscriptNotFound);
  EXPECT_EQ(sent.error().path, transcript_);
  // Not even CheckHost was reported. The list belongs to the second send, which cleared it at its
  // start.
  EXPECT_TRUE(steps_.empty());
  auto came = back(false);
  ASSERT_FALSE(came.has_value());
  EXPECT_EQ(came.error().kind, SessionErrorKind::NotInCloud);
}

TEST_F(CloudRoundTrip, LoginStatusAsksTheHost) {
  auto status = cloud::cloud_login_status(env_, host_);
  ASSERT_TRUE(status.has_value()) << status.error().debug();
  EXPECT_EQ(*status, tarnwick_core::cloud_agent::AuthStatus::LoggedIn);
  std::ofstream(root_ / "logged-out") << "";
  status = cloud::cloud_login_status(env_, host_);
  // The fake exits with 1 when logged out, yet the call succeeds: a logged-out host is an answer,
  // not an error.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, tarnwick_core::cloud_agent::AuthStatus::LoggedOut);
  // With no program to ask, the same call has to fail with an error instead of reporting
  // LoggedOut.
  fs::remove(root_ / "rbin/claude");
  status = cloud::cloud_login_status(env_, host_);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().kind, SessionErrorKind::CloudAgent);
  const auto* inner = status.error().inner.get<tarnwick_core::cloud_agent::CloudAgentError>();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->kind, tarnwick_core::cloud_agent::CloudAgentErrorKind::NotInstalled);
}

}  // namespace
