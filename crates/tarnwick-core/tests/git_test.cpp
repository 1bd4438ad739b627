/*
 * Runs the git wrappers against temporary repositories and checks both the answers and the kinds
 * of failure. Questions about branches, bases and paths give a result that may itself be empty, so
 * "no such thing" stays apart from "git failed". The worktree and branch calls change the
 * repository, and their order matters because git will not delete a branch that a worktree has
 * checked out. The last group builds its own repositories to follow the choice of the default
 * branch, the wording of errors and the guard against a configured monitor command.
 */
#include <tarnwick_core/host/git.hpp>

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_test;
namespace git = tarnwick_core::git;

class GitTest : public ::testing::Test {
 protected:
  // HOME and the system switch keep the settings of the machine out of the git commands run by the
  // test bodies.
  void SetUp() override {
    setenv("HOME", home.path.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  TempDir home;
  Repo repo;
};

// A detached HEAD is a successful answer with no branch name in it, not an error. The worktree
// base then falls back to HEAD, although origin/main exists in this repository.
TEST_F(GitTest, CurrentBranchAndDetachedHead) {
  EXPECT_EQ(*git::current_branch(repo.work), std::optional<std::string>("main"));
  // Inside this namespace git is the alias for the library, so the helper of the same name needs
  // its full qualification.
  session_test::git(repo.work, {"checkout", "-q", "--detach"});
  EXPECT_EQ(*git::current_branch(repo.work), std::nullopt);
  EXPECT_EQ(*git::worktree_base(repo.work), "HEAD");
}

// A missing ref is a plain false inside a successful result. The remote question takes the bare
// branch name, without "origin/".
TEST_F(GitTest, BranchAndRemoteRefExist) {
  EXPECT_TRUE(*git::branch_exists(repo.work, "main"));
  EXPECT_FALSE(*git::branch_exists(repo.work, "nope"));
  EXPECT_TRUE(*git::remote_ref_exists(repo.work, "main"));
  EXPECT_FALSE(*git::remote_ref_exists(repo.work, "nope"));
}

// While main and origin/main are at the same commit the base is the remote branch. One local
// commit makes main ahead, and the base becomes HEAD so that a new worktree includes that commit.
TEST_F(GitTest, WorktreeBaseFollowsOriginUnlessLocalIsAhead) {
  EXPECT_EQ(*git::worktree_base(repo.work), "origin/main");
  repo.commit("local only");
  EXPECT_EQ(*git::worktree_base(repo.work), "HEAD");
}

TEST_F(GitTest, RefreshFetchesTheCurrentBranch) {
  // A second clone pushes a commit; refresh brings it into origin/main.
  fs::path other = repo.tmp.path / "other";
  session_test::git(repo.tmp.path, {"clone", "-q", repo.origin.string(), other.string()});
  write_file(other / "b.txt", "b\n");
  session_test::git(other, {"add", "-A"});
  session_test::git(other, {"-c", "user.name=o", "-c", "user.email=o@e", "commit", "-q", "-m", "remote"});
  session_test::git(other, {"push", "-q", "origin", "main"});
  // Read before the refresh: the push from the other clone has changed origin, but this
  // repository's tracking ref moves only when it fetches.
  std::string before = session_test::git(repo.work, {"rev-parse", "origin/main"});
  ASSERT_TRUE(git::refresh_current_branch(repo.work));
  EXPECT_NE(session_test::git(repo.work, {"rev-parse", "origin/main"}), before);
}

// Having no origin is a normal state for a local repository and counts as success. The next test
// is the other side: origin is still configured but cannot be reached, and that is an error.
TEST_F(GitTest, RefreshWithoutOriginDoesNothing) {
  session_test::git(repo.work, {"remote", "remove", "origin"});
  EXPECT_TRUE(git::refresh_current_branch(repo.work));
}

TEST_F(GitTest, RefreshFailsWhenOriginIsGone) {
  fs::remove_all(repo.origin);
  auto r = git::refresh_current_branch(repo.work);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, git::GitErrorKind::CommandFailed);
}

TEST_F(GitTest, WorktreeAddRemoveAndBranchDelete) {
  fs::path wt = repo.tmp.path / "wt";
  auto added = git::worktree_add(repo.work, "tarnwick/x-1", wt, "HEAD");
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_TRUE(fs::exists(wt / "README.md"));
  // The second folder is a new one, so the branch name is the only thing that can clash and the
  // message has to name it.
  auto again = git::worktree_add(repo.work, "tarnwick/x-1", repo.tmp.path / "wt2", "HEAD");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "branch 'tarnwick/x-1' already exists in " + repo.work.string());
  ASSERT_TRUE(git::worktree_remove(repo.work, wt, true));
  EXPECT_FALSE(fs::exists(wt));
  // Works only after the worktree is gone, since git refuses to delete a checked-out branch. The
  // branch has no commits of its own, so the plain delete is enough.
  EXPECT_TRUE(git::branch_delete(repo.work, "tarnwick/x-1"));
  EXPECT_FALSE(*git::branch_exists(repo.work, "tarnwick/x-1"));
}

// The commit made in the worktree is on no other branch, so a plain delete would lose it and git
// refuses.
TEST_F(GitTest, UnmergedBranchNeedsForceDelete) {
  fs::path wt = repo.tmp.path / "wt";
  ASSERT_TRUE(git::worktree_add(repo.work, "tarnwick/y", wt, "HEAD"));
  write_file(wt / "new.txt", "x\n");
  session_test::git(wt, {"add", "-A"});
  session_test::git(wt, {"-c", "user.name=o", "-c", "user.email=o@e", "commit", "-q", "-m", "wt"});
  // With the worktree removed first, the refusal below can only come from the unmerged commit and
  // not from the branch being checked out.
  ASSERT_TRUE(git::worktree_remove(repo.work, wt, true));
  EXPECT_FALSE(git::branch_delete(repo.work, "tarnwick/y"));
  EXPECT_TRUE(git::branch_delete_force(repo.work, "tarnwick/y"));
}

TEST_F(GitTest, ExcludePathAndPrefix) {
  fs::create_directories(repo.work / "sub" / "deep");
  auto ex = git::info_exclude_path(repo.work / "sub" / "deep");
  ASSERT_TRUE(ex && *ex);
  // The two paths may be spelled differently, for example through a symbolic link, so both are
  // resolved before they are compared.
  EXPECT_EQ(fs::weakly_canonical(**ex), fs::weakly_canonical(repo.work / ".git" / "info" / "exclude"));
  // The prefix ends with a slash, so a file name can be appended directly; at the top of the
  // repository it is empty.
  EXPECT_EQ(*git::repo_prefix(repo.work / "sub" / "deep"), "sub/deep/");
  EXPECT_EQ(*git::repo_prefix(repo.work), "");
  auto none = git::info_exclude_path(repo.tmp.path);
  // Outside a repository the call succeeds with no path in it.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The kind is InvalidInput and not CommandFailed: a name starting with a dash could be read by git
// as an option, so it is turned down as input.
TEST_F(GitTest, BranchNamesThatLookLikeOptionsAreRefused) {
  auto r = git::worktree_add(repo.work, "--force", repo.tmp.path / "wt", "HEAD");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, git::GitErrorKind::InvalidInput);
}

}  // namespace

// The default branch comes from origin's HEAD when a clone has one, else from
// the branch checked out; a detached HEAD without origin is an error.
class DefaultBranchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", tmp.path.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  TempDir tmp;
};

TEST_F(DefaultBranchTest, CloneOfAnOriginWhoseHeadIsNotMain) {
  const fs::path seed = tmp.path / "seed", origin = tmp.path / "origin.git", clone = tmp.path / "clone";
  session_test::git(tmp.path, {"init", "-q", "-b", "trunk", seed.string()});
  session_test::git(seed, {"commit", "-q", "--allow-empty", "-m", "first"});
  session_test::git(tmp.path, {"clone", "-q", "--bare", seed.string(), origin.string()});
  session_test::git(tmp.path, {"clone", "-q", origin.string(), clone.string()});
  // With feature checked out, an answer of trunk can only have come from the HEAD that the clone
  // recorded for origin. It is given without the "origin/" prefix.
  session_test::git(clone, {"checkout", "-q", "-b", "feature"});
  EXPECT_EQ(git::default_branch(clone), "trunk");
  // A folder inside the work tree answers for its repository.
  fs::create_directories(clone / "sub");
  EXPECT_EQ(git::default_branch(clone / "sub"), "trunk");
}

TEST_F(DefaultBranchTest, WithoutOriginTheCurrentBranchAndDetachedFails) {
  const fs::path repo = tmp.path / "plain";
  session_test::git(tmp.path, {"init", "-q", "-b", "work", repo.string()});
  session_test::git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
  EXPECT_EQ(git::default_branch(repo), "work");
  session_test::git(repo, {"checkout", "-q", "--detach"});
  auto detached = git::default_branch(repo);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().kind, git::GitErrorKind::CommandFailed);
  // With --quiet, symbolic-ref exits with 1 and prints nothing when HEAD is detached, so the code
  // is the only detail there is.
  EXPECT_EQ(detached.error().code, 1);
}

TEST_F(DefaultBranchTest, OriginHeadWinsOverTheCheckedOutBranch) {
  Repo repo;
  // Creates dev on origin from the local main; the fetch then makes sure that origin/dev exists
  // before origin/HEAD is pointed at it. The local checkout stays on main, so the two sources
  // disagree.
  session_test::git(repo.work, {"push", "-q", "origin", "main:dev"});
  session_test::git(repo.work, {"fetch", "-q"});
  session_test::git(repo.work, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/dev"});
  EXPECT_EQ(git::default_branch(repo.work), "dev");
}

TEST_F(DefaultBranchTest, AFolderOutsideAnyRepositoryFails) {
  auto outside = git::default_branch(tmp.path);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().kind, git::GitErrorKind::CommandFailed);
}

// What the user reads when git fails: the command as it ran, its code and
// its own words. A project folder that is gone is git's refusal to enter
// it, not a missing git.
TEST_F(DefaultBranchTest, FailuresNameTheCommandAndAGoneFolderIsNotAMissingGit) {
  const fs::path gone = tmp.path / "gone";
  auto missing = git::default_branch(gone);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, git::GitErrorKind::CommandFailed);
  // Git leaves with 128 on a fatal error, here because -C names a folder that does not exist.
  EXPECT_EQ(missing.error().code, 128);
  const std::string text = missing.error().text();
  EXPECT_TRUE(text.starts_with("git -c core.fsmonitor=false -C " + gone.string() +
                               " symbolic-ref --quiet --short HEAD failed (code 128): "))
      << text;
  EXPECT_NE(text.find("cannot change to"), std::string::npos) << text;

  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  // No such folder is created, so the search for git finds nothing. The old PATH is put back
  // before the assertions, because a failed ASSERT leaves the function at once and later tests
  // would run without git.
  setenv("PATH", (tmp.path / "empty-bin").c_str(), 1);
  auto no_git = git::default_branch(tmp.path);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(no_git);
  EXPECT_EQ(no_git.error().kind, git::GitErrorKind::GitNotFound);
  EXPECT_EQ(no_git.error().text(), "git is not in the PATH");
}

// A repository's own file-system monitor command is never started by the
// commands Tarnwick runs in it.
TEST_F(DefaultBranchTest, TheRepositorysFileSystemMonitorIsNotStarted) {
  const fs::path repo = tmp.path / "watched", marker = tmp.path / "monitor-ran";
  session_test::git(tmp.path, {"init", "-q", "-b", "main", repo.string()});
  session_test::git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
  write_file(repo / "a.txt", "a\n");
  session_test::git(repo, {"add", "a.txt"});
  // Git adds its own arguments to the end of the monitor command. The closing true takes them, so
  // touch sees the marker path alone.
  session_test::git(repo, {"config", "core.fsmonitor", "touch " + marker.string() + "; true"});
  // Clears a marker left by the setup commands, so that only the status call below can create it.
  fs::remove(marker);
  auto status = git::git_in(repo, {"status", "--porcelain"});
  ASSERT_TRUE(status) << status.error().text();
  // The staged file shows that status did its work without the monitor, and that the output is
  // returned with its final newline.
  EXPECT_EQ(*status, "A  a.txt\n");
  EXPECT_FALSE(fs::exists(marker));
}
