// The cloud host's operations against a real sshd on 127.0.0.1: unpacking a
// package into a worktree and packing the host's work back, the conversation
// file, the status scripts and every deletion; plus the checks and parsers
// that run before or after a connection.

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <platform/lang.hpp>
#include <tarnwick_core/session/cloud.hpp>
#include <tarnwick_core/checkpoint/transfer.hpp>
#include <tarnwick_core/checkpoint/transfer_package.hpp>
#include "session_fixture.hpp"
#include "sshd_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace cloud = tarnwick_core::session::cloud;
namespace transfer = tarnwick_core::transfer;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::session::SessionErrorKind;
using session_test::git;
using session_test::write_file;

// Follows a session's work to a host and back. The CloudChecks tests open no connection: they give
// names, ids, paths and sample script output to the checks and parsers. The CloudHost tests call
// the host's operations over SSH and then look at root_ directly, which works because the host is
// the same machine. make_package builds what unpack turns into a worktree, and pack_return writes
// a package from that worktree. The order counts, since delete_worktree refuses an existing folder
// that unpack did not make.
constexpr const char* ID = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
// Differs from ID on purpose of use: ID names packages, hooks and agent state, while this one
// names the conversation's .jsonl file.
constexpr const char* CONVERSATION = "5d6e7f80-9a0b-4c1d-8e2f-3a4b5c6d7e8f";

TEST(CloudChecks, NamesAndIds) {
  for (std::string ok : {"a.b-c_D9", CONVERSATION, "x"}) EXPECT_TRUE(cloud::check_name(ok)) << ok;
  // Dots may stand inside a name, but "." and ".." alone would point at the folder itself or its
  // parent. The letter outside ASCII is refused too.
  for (std::string bad : {"", ".", "..", "a/b", "a b", "ñ", "$(x)"}) {
    auto r = cloud::check_name(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, SessionErrorKind::Transfer);
  }
  EXPECT_TRUE(cloud::check_uuid(ID));
  // One spelling is accepted, lower case with hyphens and no braces, so an id cannot lead to two
  // different file names.
  for (std::string bad : {"0B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D", "0b1c2d3e4f504a6b8c7d9e0f1a2b3c4d",
                          "{0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d}"})
    EXPECT_FALSE(cloud::check_uuid(bad)) << bad;
}

TEST(CloudChecks, ClipCountsCharacters) {
  EXPECT_EQ(cloud::clip_text("abc", 3), "abc");
  EXPECT_EQ(cloud::clip_text("abcd", 3), "abc…");
  // The limit counts characters and not bytes: "ñañ" takes five bytes in UTF-8 but is three
  // characters, so it fits. The ellipsis comes on top of the three that are kept.
  EXPECT_EQ(cloud::clip_text("ñañ", 3), "ñañ");
  EXPECT_EQ(cloud::clip_text("ñañu", 3), "ñañ…");
  // The labels depend on the language setting, so it is fixed before they are compared.
  platform::lang::set_spanish(false);
  EXPECT_EQ(cloud::step_label(cloud::CloudStep::PackOnHost), "packing on the host");
  EXPECT_EQ(cloud::step_label(cloud::CloudStep::Undo), "undoing");
}

TEST(CloudChecks, RemoteWorkOutput) {
  struct Case {
    std::string out;
    std::optional<cloud::RemoteWork> want;
  };
  // Exactly three fields are expected, and "-" in the third means no value. 4294967296 is 2^32,
  // one more than an unsigned 32-bit number holds; signs and trailing letters are refused too.
  const Case cases[] = {
      {"3 0 -\n", cloud::RemoteWork{3, 0, std::nullopt}},
      {"3 0 17", cloud::RemoteWork{3, 0, 17}},
      {"3 0", std::nullopt},
      {"3 0 1 2", std::nullopt},
      {"3a 0 -", std::nullopt},
      {"+3 0 -", std::nullopt},
      {"4294967296 0 -", std::nullopt},
      {"1 2 x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = cloud::parse_remote_work(c.out);
    // Comparing presence first stops the test before an empty result could be read.
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.out;
    if (c.want) {
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_NE(r.error().text().find("unexpected output: "), std::string::npos) << r.error().text();
    }
  }
}

TEST(CloudChecks, SessionStateOutput) {
  // The number after tmux is an exit status, so 0 means the session is alive. The interrupted flag
  // ends a wait for permission, which turns that state into Idle.
  auto s = cloud::parse_session_state("tmux 0\nstate permission\ninterrupted 1\n\n", "t");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (cloud::RemoteSessionState{true, AgentState::Idle}));
  // The same flag leaves Busy alone, so an interruption does not hide an agent that is at work.
  s = cloud::parse_session_state("tmux 0\nstate busy\ninterrupted 1\n", "t");
  EXPECT_EQ(*s, (cloud::RemoteSessionState{true, AgentState::Busy}));
  // What follows the three lines is tmux's own error text. An unknown session and a server that is
  // not running both count as a plain "not alive", without an error.
  s = cloud::parse_session_state("tmux 1\nstate -\ninterrupted 0\ncan't find session: t\n", "t");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(*s, (cloud::RemoteSessionState{false, std::nullopt}));
  s = cloud::parse_session_state("tmux 1\nstate -\ninterrupted 0\nno server running on /tmp/x/tarnwick\n", "t");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->alive);
  // Any other text with status 1 leaves it open whether the session lives, so it is an error and
  // not reported as a dead session.
  auto failed = cloud::parse_session_state("tmux 1\nstate -\ninterrupted 0\nsomething else\n", "t");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, SessionErrorKind::Remote);
  EXPECT_NE(failed.error().text().find("exit status: 1"), std::string::npos) << failed.error().text();
  // The tmux and interrupted lines are absent, and no default is put in their place.
  EXPECT_FALSE(cloud::parse_session_state("state idle\n", "t"));
}

TEST(CloudChecks, UnsafeDeletesAreRefusedBeforeConnecting) {
  platform::lang::set_spanish(false);
  cloud::SshCloud nowhere;
  // Names ending in .invalid are reserved and do not resolve, so a connection attempt could not
  // reach a real machine.
  nowhere.host.ssh_host = "host.invalid";
  nowhere.host.ssh_user = "u";
  nowhere.control_dir = fs::temp_directory_path() / "tw-never-made" / "ssh";
  // The count of started child processes is compared at the end: if it has not moved, no ssh was
  // launched for the refused paths.
  auto before = platform::process::children_started();
  // The root, a folder directly below it, a relative path and an empty one.
  for (std::string bad : {"/", "/home", "home/user/x", ""}) {
    auto r = nowhere.delete_worktree(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().text().find("unsafe path to delete"), std::string::npos) << r.error().text();
  }
  EXPECT_EQ(platform::process::children_started(), before);
  EXPECT_FALSE(fs::exists(nowhere.control_dir));
}

// The host is this machine through the sshd fixture: its HOME is root_.
class CloudHost : public sshd_test::SshdTest {
 protected:
  void SetUp() override {
    SshdTest::SetUp();
    // The base SetUp may skip or fail, and that does not by itself end this function, so it has to
    // stop here before using the host.
    if (IsSkipped() || HasFatalFailure()) return;
    control_dirs_.push_back(root_ / "ctl");
    host = cloud::SshCloud(host_, root_ / "ctl");
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  // A package in the layout of a send, built with git and tar from a local repository.
  std::string make_package(const fs::path& local, const std::string& branch) {
    // The returned path is relative because the host resolves it from its HOME; the absolute form
    // below is for writing the files locally.
    std::string rel = std::string(".tarnwick/packages/") + ID + "/out";
    fs::path pkg = root_ / rel;
    fs::create_directories(pkg);
    // The full ref name goes into the bundle, so the branch arrives under its own name.
    git(local, {"bundle", "create", (pkg / "repo.bundle").string(), "refs/heads/" + branch});
    // A diff against HEAD takes staged and unstaged edits of tracked files together. Untracked
    // files are not in it, hence the separate tar.
    std::string patch = git(local, {"diff", "--binary", "HEAD", "--"});
    std::ofstream(pkg / "changes.patch", std::ios::binary) << patch;
    // Names are separated by NUL on both sides of the pipe, so spaces and newlines in them
    // survive; ignored files are left out.
    EXPECT_TRUE(sshd_test::sh("cd '" + local.string() + "' && git ls-files -z --others --exclude-standard | tar -cf '" +
                              (pkg / "untracked.tar").string() + "' --null -T -"));
    std::string head = git(local, {"rev-parse", "HEAD"});
    // Drops the newline git prints, which would otherwise break the lines of the manifest.
    head.pop_back();
    std::ofstream(pkg / "manifest") << "branch=" << branch << "\nhead=" << head << "\nbase=" << head
                                    << "\nuser_name=Ana\n";
    return rel;
  }
  fs::path transcript_at(const std::string& folder) {
    return root_ / ".claude" / "projects" / folder / (std::string(CONVERSATION) + ".jsonl");
  }

  cloud::SshCloud host;
};

TEST_F(CloudHost, UnpackThenPackTheWorkBack) {
  session_test::Repo repo;
  git(repo.work, {"checkout", "-q", "-b", "feature"});
  // One tracked edit and one untracked file on a new branch, so the bundle, the patch and the tar
  // each have something to carry.
  write_file(repo.work / "README.md", "changed\n");
  write_file(repo.work / "new.txt", "untracked\n");
  std::string pkg = make_package(repo.work, "feature");
  fs::path wt = root_ / "remote" / "wt";

  // Asked again after the unpack, when the answer must have turned to false.
  ASSERT_TRUE(*host.worktree_is_free(wt));
  auto unpacked = host.unpack(pkg, wt);
  ASSERT_TRUE(unpacked) << unpacked.error().text();
  EXPECT_EQ(sshd_test::read(wt / "README.md"), "changed\n");
  EXPECT_EQ(sshd_test::read(wt / "new.txt"), "untracked\n");
  EXPECT_EQ(git(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), "feature\n");
  // The name comes from the user_name line of the manifest, so commits made on the host carry the
  // sender's name.
  EXPECT_EQ(git(wt, {"config", "user.name"}), "Ana\n");
  // Cloning from a bundle would normally record it as origin; no such remote may be left.
  EXPECT_EQ(git(wt, {"remote"}), "");
  EXPECT_FALSE(*host.worktree_is_free(wt));

  // A second unpack into the same folder stops with exit 3.
  auto again = host.unpack(pkg, wt);
  ASSERT_FALSE(again);
  ASSERT_EQ(again.error().kind, SessionErrorKind::Transfer);
  EXPECT_NE(again.error().text().find("tarnwick: the destination is not empty: " + wt.string()), std::string::npos);

  // Work on the host, then the return package.
  std::string base = git(wt, {"rev-parse", "HEAD"});
  base.pop_back();
  // The -a option commits README.md but leaves new.txt untracked. After the two writes below there
  // are one commit past the base, one edited file and two untracked ones.
  git(wt, {"commit", "-q", "-am", "on the host"});
  write_file(wt / "later.txt", "more\n");
  write_file(wt / "README.md", "again\n");
  std::string back = std::string(".tarnwick/packages/") + ID + "/back";
  auto packed = host.pack_return(wt, back, base);
  ASSERT_TRUE(packed) << packed.error().text();
  std::string manifest = sshd_test::read(root_ / back / "manifest");
  EXPECT_TRUE(manifest.starts_with("branch=feature\nhead=")) << manifest;
  EXPECT_NE(manifest.find("base=" + base + "\n"), std::string::npos);
  // A bundle that starts after a base can be verified only where that base exists, so the second
  // try runs inside the worktree.
  EXPECT_TRUE(sshd_test::sh("git bundle verify -q '" + (root_ / back / "repo.bundle").string() + "' 2>/dev/null || git -C '" +
                            wt.string() + "' bundle verify -q '" + (root_ / back / "repo.bundle").string() + "'"));
  EXPECT_NE(sshd_test::read(root_ / back / "changes.patch").find("+again"), std::string::npos);
  // grep -x wants the whole line to match, so a longer path containing later.txt would not pass.
  EXPECT_TRUE(sshd_test::sh("tar -tf '" + (root_ / back / "untracked.tar").string() + "' | grep -qx later.txt"));

  auto work = host.remote_work(wt, base, CONVERSATION);
  ASSERT_TRUE(work) << work.error().text();
  // One commit after the base and three changed or untracked files; the last field stays empty in
  // a test that places no conversation file.
  EXPECT_EQ(*work, (cloud::RemoteWork{1, 3, std::nullopt}));  // README.md, new.txt, later.txt

  // No commit after the base: no bundle, and the old one is gone.
  std::string now = git(wt, {"rev-parse", "HEAD"});
  now.pop_back();
  // Packs into the same folder with the current commit as base. A bundle left from the earlier
  // call would pass old commits off as new work.
  ASSERT_TRUE(host.pack_return(wt, back, now));
  EXPECT_FALSE(fs::exists(root_ / back / "repo.bundle"));
  // A base shaped like a git option is refused.
  EXPECT_FALSE(host.pack_return(wt, back, "--output=x"));

  // The worktree that unpack made can be deleted; one it did not make cannot.
  fs::path other = root_ / "remote" / "other";
  fs::create_directories(other);
  write_file(other / "keep.txt", "mine\n");
  // The folder exists and its path is as deep as the good one, so the refusal rests on what is in
  // it, and its content must survive.
  auto refused = host.delete_worktree(other);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("not a worktree that tarnwick unpacked"), std::string::npos);
  EXPECT_TRUE(fs::exists(other / "keep.txt"));
  ASSERT_TRUE(host.delete_worktree(wt));
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_TRUE(host.delete_worktree(wt));  // already gone
  // Takes the outgoing and the return package together, since both lie under the folder named by
  // ID.
  ASSERT_TRUE(host.delete_packages(ID));
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick" / "packages" / ID));
}

TEST_F(CloudHost, HostileNamesReachTheScriptsAsData) {
  session_test::Repo repo;
  // Git allows no spaces in branch names, so ${IFS} stands in for them. If a shell expanded the
  // name, it would create the files looked for below.
  std::string branch = "x$(touch${IFS}pwned)`touch${IFS}pwned2`;$HOME";
  git(repo.work, {"checkout", "-q", "-b", branch});
  std::string pkg = make_package(repo.work, branch);
  // The single quotes would end a plainly quoted string, and the spaces would split an unquoted
  // one.
  fs::path wt = root_ / "remote" / "a 'b' $(touch pwned3); c";
  auto unpacked = host.unpack(pkg, wt);
  ASSERT_TRUE(unpacked) << unpacked.error().text();
  EXPECT_EQ(git(wt, {"rev-parse", "--abbrev-ref", "HEAD"}), branch + "\n");
  // A stray command would run either in the host's HOME or in the worktree, so both places are
  // searched.
  for (const char* f : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(root_ / f)) << f;
    EXPECT_FALSE(fs::exists(wt / f)) << f;
  }
  // Deleting passes the same awkward path through another script.
  ASSERT_TRUE(host.delete_worktree(wt));
  EXPECT_FALSE(fs::exists(wt));
}

TEST_F(CloudHost, TheConversationFileComesAndGoes) {
  std::string pkg = std::string(".tarnwick/packages/") + ID + "/out";
  write_file(root_ / pkg / "extra" / (std::string(CONVERSATION) + ".jsonl"), "{\"type\":\"user\"}\n");
  // The file moves from the package's extra folder to the project folder named here, under the
  // conversation's id.
  ASSERT_TRUE(host.place_transcript(pkg, "-home-ana-app", CONVERSATION));
  fs::path placed = transcript_at("-home-ana-app");
  EXPECT_EQ(sshd_test::read(placed), "{\"type\":\"user\"}\n");
  // Read and write for the owner and nothing for others, as a conversation may hold private text.
  EXPECT_EQ(fs::status(placed).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::string back = std::string(".tarnwick/packages/") + ID + "/back";
  // No project folder is passed in, so the file has to be found by its id alone.
  ASSERT_TRUE(host.collect_transcript(back, CONVERSATION));
  EXPECT_TRUE(fs::exists(root_ / back / "extra" / (std::string(CONVERSATION) + ".jsonl")));

  // Two copies: neither is removed; collect refuses too.
  write_file(transcript_at("-other"), "x\n");
  auto two = host.delete_transcript(CONVERSATION);
  ASSERT_FALSE(two);
  EXPECT_NE(two.error().text().find("found 2:"), std::string::npos) << two.error().text();
  EXPECT_TRUE(fs::exists(placed));
  // Back to one copy, which delete accepts.
  fs::remove(transcript_at("-other"));
  // A leftover partial copy does not count as a second transcript, and it goes together with the
  // real one.
  write_file(placed.string() + ".tarnwick-tmp", "partial");
  ASSERT_TRUE(host.delete_transcript(CONVERSATION));
  EXPECT_FALSE(fs::exists(placed));
  EXPECT_FALSE(fs::exists(placed.string() + ".tarnwick-tmp"));
  EXPECT_TRUE(host.delete_transcript(CONVERSATION));  // none is fine
  // Deleting is content with no file, but collecting needs exactly one, so the same situation is
  // an error here.
  auto none = host.collect_transcript(back, CONVERSATION);
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find(std::string("tarnwick: expected one transcript ") + CONVERSATION + ".jsonl, found 0:"),
            std::string::npos)
      << none.error().text();

  // Partial copies: only the old ones go.
  fs::path old_tmp = transcript_at("-a").string() + ".tarnwick-tmp";
  fs::path new_tmp = transcript_at("-b").string() + ".tarnwick-tmp";
  write_file(old_tmp, "x");
  write_file(new_tmp, "y");
  // Moves one file's time back 20 minutes and leaves the other fresh, so the age limit falls
  // between them. A fresh partial copy may belong to a transfer that is still running.
  ASSERT_TRUE(sshd_test::sh("touch -d '20 minutes ago' '" + old_tmp.string() + "'"));
  ASSERT_TRUE(host.clean_partial_transcripts());
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_TRUE(fs::exists(new_tmp));
}

TEST_F(CloudHost, TmuxAndTheAgentsState) {
  std::string tmux_name = "tarnwick-0b1c2d3e";
  // Neither a tmux session nor a state file exists yet; that is a successful answer with empty
  // values.
  auto gone = host.tmux_and_agent_state(tmux_name, ID, std::string(CONVERSATION));
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_EQ(*gone, (cloud::RemoteSessionState{false, std::nullopt}));
  EXPECT_FALSE(*host.tmux_alive(tmux_name));
  ASSERT_TRUE(host.new_tmux(tmux_name, root_));
  EXPECT_TRUE(*host.tmux_alive(tmux_name));
  ASSERT_TRUE(host.write_hooks(ID, "{}"));
  // Writes the state by hand, so no real agent is needed.
  write_file(root_ / ".tarnwick" / "agent-state" / ID, "permission");
  // Without a conversation id no transcript is named, so the stored state comes back as it is.
  auto waiting = host.tmux_and_agent_state(tmux_name, ID, std::nullopt);
  ASSERT_TRUE(waiting) << waiting.error().text();
  EXPECT_EQ(*waiting, (cloud::RemoteSessionState{true, AgentState::Permission}));
  // A newer transcript whose last turn was interrupted: the wait is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  write_file(transcript_at("-x"),
             "{}\n{\"type\":\"user\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"[Request interrupted by user]\"}]}}\n");
  // The state file still says permission; the interrupted last turn in the newer transcript is
  // what changes the answer to Idle.
  auto interrupted = host.tmux_and_agent_state(tmux_name, ID, std::string(CONVERSATION));
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->agent_state, AgentState::Idle);
  // Removes the state file and the hooks file in one call, while the tmux session goes on until it
  // is killed below.
  ASSERT_TRUE(host.delete_agent_files(ID));
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick" / "agent-state" / ID));
  EXPECT_FALSE(fs::exists(root_ / ".tarnwick" / "hooks" / (std::string(ID) + ".json")));
  ASSERT_TRUE(host.kill_tmux(tmux_name));
  EXPECT_FALSE(*host.tmux_alive(tmux_name));
}

// A folder comes back from the host as one stream, each member checked as
// it comes: a good one arrives whole; one holding a link, or one the host
// cannot send, leaves nothing behind.
TEST_F(CloudHost, FetchedFoldersAreCheckedAsTheyArrive) {
  fs::create_directories(root_ / "pkg" / "extra");
  write_file(root_ / "pkg" / "manifest", "branch=main\n");
  // Larger than the usual 64 KiB pipe buffer on Linux, so the content cannot arrive in a single
  // piece.
  write_file(root_ / "pkg" / "extra" / "t.jsonl", std::string(200000, 'x'));
  const fs::path local = root_ / "local";
  auto ctl = host.ctl();
  ASSERT_TRUE(ctl) << ctl.error().text();
  auto got = transfer::fetch_dir(host_, *ctl, "pkg", local);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(sshd_test::read(local / "manifest"), "branch=main\n");
  EXPECT_EQ(sshd_test::read(local / "extra" / "t.jsonl"), std::string(200000, 'x'));

  // The rest of the folder is still good, so the refusal also has to discard members that arrived
  // before the link.
  fs::create_symlink("/etc/passwd", root_ / "pkg" / "extra" / "z-link");
  auto linked = transfer::fetch_dir(host_, *ctl, "pkg", root_ / "local2");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, transfer::TransferErrorKind::UnsafeArchive);
  // The error names the member as the archive spells it, with the leading "./".
  EXPECT_EQ(linked.error().value, "./extra/z-link");
  EXPECT_FALSE(fs::exists(root_ / "local2"));

  auto missing = transfer::fetch_dir(host_, *ctl, "no-such-folder", root_ / "local3");
  ASSERT_FALSE(missing);
  // A folder the host cannot send is a failure of the remote side, kept apart from an archive
  // refused for its content.
  EXPECT_EQ(missing.error().kind, transfer::TransferErrorKind::RemoteFailed) << missing.error().debug();
  EXPECT_NE(missing.error().text().find("no-such-folder"), std::string::npos) << missing.error().text();
  EXPECT_FALSE(fs::exists(root_ / "local3"));
}

TEST_F(CloudHost, AnUnreachableHostIsNamed) {
  // Nothing listens on a free port, so the connection is refused at once and the test need not
  // wait for a timeout.
  host.host.ssh_port = static_cast<uint16_t>(sshd_test::free_port());
  auto r = host.worktree_is_free(root_ / "x");
  ASSERT_FALSE(r);
  // The message uses the host's display name and comes back as an error, not as a claim that the
  // folder is taken.
  EXPECT_NE(r.error().text().find("cannot reach test box"), std::string::npos) << r.error().text();
}

}  // namespace
