/*
 * Follows a pull request from its input checks to a real push over ssh and a scripted gh. The
 * first tests call the pure steps alone: which push addresses are accepted, which arguments gh
 * gets and how its output is read. The end-to-end tests send a request through create_pr, which
 * compares it with the state on disk before it pushes and calls gh. For refusals they also look at
 * the origin and at the files the scripts would write, because an error alone does not show that
 * nothing was done.
 */
#include <tarnwick_core/metrics/github.hpp>

#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "sshd_fixture.hpp"

namespace {

namespace fs = std::filesystem;
namespace gh = tarnwick_core::metrics::github;
namespace tgit = tarnwick_core::git;
using K = gh::PrRefusal::Kind;

// Accepted are https, ssh and the short user@host:path form, each with a host and a path.
TEST(PrChecks, PushAddresses) {
  for (std::string_view ok : {"https://github.com/o/r.git", "ssh://git@github.com/o/r.git", "ssh://host/r",
                              "git@github.com:o/r.git"})
    EXPECT_TRUE(gh::check_push_url(ok)) << ok;
  // Besides local paths and other schemes, the list has hosts and users that start with a dash,
  // which ssh could read as options, and ext::, which makes git run a command. The short form
  // without a user is refused as well. White space is caught even as the no-break space.
  for (std::string_view bad : {"http://github.com/o/r", "file:///srv/r.git", "/srv/r.git", "../r", "https://h/a b",
                               "https://-oProxy/x", "ssh://-oProxyCommand=x/r", "ssh://-u@h/r", "github.com:o/r",
                               "git@github.com:", "ext::sh -c x", "git@h::x", "https://github.com", "https:///r",
                               "https://h/r\u00a0", "git@-h:r"}) {
    auto r = gh::check_push_url(bad);
    ASSERT_FALSE(r) << bad;
    // The refusal carries the whole address unchanged, so the message can show what was
    // configured.
    EXPECT_EQ(r.error(), (gh::PrRefusal{K::BadRemote, std::string(bad)}));
  }
}

// HEAD in place of a branch name is what a detached checkout gives, so it counts as not being on a
// branch. A base or title made of spaces counts as empty. A protected branch is refused as the
// head whatever the base is, as main onto dev shows.
TEST(PrChecks, CreateArgumentsInOrder) {
  struct Case {
    const char* branch;
    const char* base;
    const char* title;
    std::optional<K> refusal;
  };
  const Case cases[] = {
      {"", "main", "t", K::NotOnBranch},     {"HEAD", "main", "t", K::NotOnBranch},
      {"master", "main", "t", K::ProtectedBranch}, {"main", "dev", "t", K::ProtectedBranch},
      {"feat/x", "  ", "t", K::EmptyBase},   {"feat/x", "feat/x", "t", K::BaseIsSessionBranch},
      {"feat/x", "main", "   ", K::EmptyTitle}, {"feat/x", "main", "t", std::nullopt},
  };
  for (const Case& c : cases) {
    auto args = gh::pr_create_args(c.branch, c.base, c.title, "");
    if (c.refusal) {
      ASSERT_FALSE(args) << c.branch << "/" << c.base;
      EXPECT_EQ(args.error().kind, *c.refusal);
    } else {
      ASSERT_TRUE(args);
      // Fits the one row that succeeds; another accepted row would need its own expected list. The
      // empty body is still passed, because gh could ask for a body that it was not given.
      EXPECT_EQ(*args, (std::vector<std::string>{"pr", "create", "--head", "feat/x", "--base", "main", "--title", "t",
                                                 "--body", ""}));
    }
  }
  EXPECT_NE(gh::pr_create_args("master", "main", "t", "").error().text().find("master"), std::string::npos);
  // A base that is given is kept even when it is empty, and pr_create_args then turns it down.
  // Only with none given does the flag choose between development and main.
  EXPECT_EQ(gh::pick_pr_base(std::string(""), true), "");
  EXPECT_EQ(gh::pick_pr_base(std::nullopt, true), "development");
  EXPECT_EQ(gh::pick_pr_base(std::nullopt, false), "main");
}

// The last matching line wins, so pull/2 is taken over pull/1, and its leading spaces and carriage
// return are trimmed off. Output without such a line is an error.
TEST(PrChecks, AddressIsTheLastHttpsLine) {
  EXPECT_EQ(*gh::parse_pr_url("Warning: 2 uncommitted changes\nhttps://x/pull/1\n  https://x/pull/2  \r\n"),
            "https://x/pull/2");
  EXPECT_FALSE(gh::parse_pr_url("no address\n"));
}

// A bare origin reached over ssh on this machine, a fake gh that answers as
// gh does (progress on standard error, the address last on standard out).
class PrEndToEnd : public sshd_test::SshdTest {
 protected:
  void SetUp() override {
    SshdTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so this one has
    // to stop by itself before it uses a server that is not there.
    if (IsSkipped() || HasFatalFailure()) return;
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    for (auto [k, v] : {std::pair{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@e"}, {"GIT_COMMITTER_NAME", "t"},
                        {"GIT_COMMITTER_EMAIL", "t@e"}})
      setenv(k, v, 1);
    // Copied before it is overwritten, with "not set" kept apart from "set to nothing" so that
    // TearDown can restore either.
    old_ssh_ = getenv("GIT_SSH_COMMAND") ? std::optional<std::string>(getenv("GIT_SSH_COMMAND")) : std::nullopt;
    // The test server has a host key that no known-hosts file lists, and a question about it would
    // block the push. Checking is off and the key is recorded nowhere.
    setenv("GIT_SSH_COMMAND",
           ("ssh -i " + (root_ / "userkey").string() + " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null")
               .c_str(),
           1);
    origin_ = root_ / "origin.git";
    repo_ = root_ / "repo";
    wt_ = root_ / "wt";
    session_test::git(root_, {"init", "-q", "--bare", "-b", "main", origin_.string()});
    session_test::git(root_, {"clone", "-q", origin_.string(), repo_.string()});
    session_test::git(repo_, {"checkout", "-q", "-B", "main"});
    session_test::write_file(repo_ / "README.md", "hi\n");
    session_test::git(repo_, {"add", "-A"});
    session_test::git(repo_, {"commit", "-q", "-m", "first"});
    // This push still goes to the local path. The remote is switched to ssh afterwards, so the
    // setup does not need the ssh route to work.
    session_test::git(repo_, {"push", "-q", "-u", "origin", "main"});
    // The origin path starts with a slash, so it can follow the port directly.
    url_ = "ssh://root@127.0.0.1:" + std::to_string(port_) + origin_.string();
    session_test::git(repo_, {"remote", "set-url", "origin", url_});
    // The main checkout stays on main, while the worktree holds feat/x with one commit that origin
    // does not have.
    ASSERT_TRUE(tgit::worktree_add(repo_, "feat/x", wt_, "HEAD"));
    session_test::write_file(wt_ / "f.txt", "work\n");
    session_test::git(wt_, {"add", "-A"});
    session_test::git(wt_, {"commit", "-q", "-m", "work"});
    // The fake gh records its arguments and folder.
    fs::path bin = root_ / "ghbin";
    fs::create_directories(bin);
    // In the argument list $4 is the head and $6 the base. The progress text goes to standard
    // error, so a reader of standard output meets only the address.
    session_test::write_file(bin / "gh",
                             "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > '" + (root_ / "gh-args").string() +
                                 "'\nprintf '\\nCreating pull request for %s into %s in owner/repo\\n\\n' \"$4\" \"$6\" >&2\n"
                                 "echo https://github.com/owner/repo/pull/7\n");
    fs::permissions(bin / "gh", fs::perms::owner_all);
    old_path_ = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    // An empty value means that SetUp stopped before it changed the PATH, and then there is
    // nothing to restore.
    if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
    if (old_ssh_) setenv("GIT_SSH_COMMAND", old_ssh_->c_str(), 1);
    else unsetenv("GIT_SSH_COMMAND");
    SshdTest::TearDown();
  }
  gh::PrRequest request() {
    // rev-parse prints 40 hex digits and a line break; the cut leaves the bare commit id. It is
    // read anew on each call, so a request made after a commit carries the new head.
    std::string head = session_test::git(wt_, {"rev-parse", "HEAD"}).substr(0, 40);
    return {wt_, repo_, head, url_, "main", "Add f", "Body text", true};
  }
  fs::path origin_, repo_, wt_;
  std::string url_, old_path_;
  std::optional<std::string> old_ssh_;
};

TEST_F(PrEndToEnd, PushesOverSshAndOpensThePullRequest) {
  auto url = gh::create_pr(request());
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(*url, "https://github.com/owner/repo/pull/7");
  // The branch on origin has to be at the very commit of the worktree, which shows that the push
  // reached it through ssh.
  EXPECT_EQ(session_test::git(origin_, {"rev-parse", "refs/heads/feat/x"}),
            session_test::git(wt_, {"rev-parse", "HEAD"}));
  EXPECT_EQ(session_test::read_file(root_ / "gh-args"),
            wt_.string() + "\npr\ncreate\n--head\nfeat/x\n--base\nmain\n--title\nAdd f\n--body\nBody text\n");
}

TEST_F(PrEndToEnd, RefusesWhatMovedSinceTheReviewAndPushesNothing) {
  // Taken before the extra commit, so its head is one commit behind when create_pr compares.
  gh::PrRequest r = request();
  session_test::write_file(wt_ / "g.txt", "later\n");
  session_test::git(wt_, {"add", "-A"});
  session_test::git(wt_, {"commit", "-q", "-m", "later"});
  auto moved = gh::create_pr(r);
  ASSERT_FALSE(moved);
  EXPECT_TRUE(std::holds_alternative<gh::PrError::Changed>(moved.error().cause));
  // A fresh request has the right head again, which leaves the address as the only difference.
  r = request();
  r.push_url = "ssh://root@127.0.0.1:1/elsewhere.git";
  EXPECT_TRUE(std::holds_alternative<gh::PrError::Changed>(gh::create_pr(r).error().cause));
  // A push address that is no network address is refused before the push.
  session_test::git(repo_, {"remote", "set-url", "origin", origin_.string()});
  r = request();
  // The request and the remote now agree on the local path, so the comparison passes and the
  // address check is reached.
  r.push_url = origin_.string();
  auto local = gh::create_pr(r);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().cause, gh::PrError::cause_type(gh::PrRefusal{K::BadRemote, origin_.string()}));
  // A push-unsafe key in the checkout stops everything.
  session_test::git(repo_, {"config", "remote.origin.receivepack", "touch " + (root_ / "ran").string()});
  // The request names the ssh address while origin still points at the local path, which alone
  // would give Changed. Getting a GitError shows that the configuration is looked at before that
  // comparison.
  EXPECT_TRUE(std::holds_alternative<tgit::GitError>(gh::create_pr(request()).error().cause));
  // The files would exist had gh or the configured command run, and the branch would be on origin
  // had a push gone through.
  EXPECT_FALSE(fs::exists(root_ / "gh-args"));
  EXPECT_FALSE(fs::exists(root_ / "ran"));
  EXPECT_EQ(session_test::git(origin_, {"branch", "--list", "feat/x"}), "");
}

// One untracked file is enough to make the session dirty, although the head and the address still
// match.
TEST_F(PrEndToEnd, BlockedSessionsOpenNothing) {
  gh::PrRequest r = request();
  session_test::write_file(wt_ / "loose.txt", "x\n");
  auto dirty = gh::create_pr(r);
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().text().find("SessionDirty") != std::string::npos, true) << dirty.error().text();
  // The loose file is still in the worktree, but the request now points at the main checkout and
  // says it has no worktree, so the reason has to change.
  r.has_worktree = false;
  r.worktree = repo_;
  EXPECT_NE(gh::create_pr(r).error().text().find("NoWorktree"), std::string::npos);
}

}  // namespace
