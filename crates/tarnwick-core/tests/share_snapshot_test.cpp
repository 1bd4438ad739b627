// Restoring a sharer's working-tree snapshot into a fresh worktree: real git
// repositories, the snapshot made as the sharing side makes it.

#include <gtest/gtest.h>

#include <tarnwick_core/share/snapshot.hpp>
#include "snapshot_fixture.hpp"

namespace {

using namespace tarnwick_core;
using namespace session_test;
using session_test::git;
using namespace snapshot_test;
namespace snap = tarnwick_core::share::snapshot;

class RestoreSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo.tmp.path / "home");
    setenv("HOME", (repo.tmp.path / "home").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    write_file(repo.work / ".gitignore", "*.log\n");
    write_file(repo.work / "gone.txt", "old\n");
    write_file(repo.work / "kept.txt", "one\n");
    repo.commit("files");
    head = trimmed(git(repo.work, {"rev-parse", "HEAD"}));
    // The sharer's uncommitted state: a change, a deletion, a new file, an ignored file.
    write_file(repo.work / "kept.txt", "two\n");
    fs::remove(repo.work / "gone.txt");
    write_file(repo.work / "src/new.txt", "fresh\n");
    write_file(repo.work / "debug.log", "noise\n");
    status_before = git(repo.work, {"status", "--porcelain"});
    snapshot = make_snapshot(repo.work);
  }

  Repo repo;
  std::string head;
  std::string snapshot;
  std::string status_before;
};

TEST_F(RestoreSnapshot, MakingTheSnapshotLeavesTheSharerAsItWas) {
  EXPECT_EQ(git(repo.work, {"status", "--porcelain"}), status_before);
  EXPECT_EQ(trimmed(git(repo.work, {"rev-parse", snapshot + "^"})), head);
}

TEST_F(RestoreSnapshot, FillsAWorktreeAtTheHeadWithTheSharersState) {
  fs::path wt = repo.tmp.path / "wt";
  git(repo.work, {"worktree", "add", "-q", "--detach", wt.string(), head});
  auto restored = snap::restore_snapshot(wt, snapshot);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(read_file(wt / "kept.txt"), "two\n");
  EXPECT_EQ(read_file(wt / "src/new.txt"), "fresh\n");
  EXPECT_FALSE(fs::exists(wt / "gone.txt"));
  EXPECT_FALSE(fs::exists(wt / "debug.log"));
  EXPECT_EQ(trimmed(git(wt, {"rev-parse", "HEAD"})), head);  // only the files change
}

TEST(RestoreSnapshotIds, OnlyFullLowerCaseHexReachesGit) {
  // A folder git cannot run in shows that the refusal came first.
  for (std::string value : {"0123abc", "", "0123456789ABCDEF0123456789abcdef01234567",
                            "0123456789abcdef0123456789abcdef012345678", "--orphan=0123456789abcdef0123456789abcdef",
                            "refs/heads/main"}) {
    auto r = snap::restore_snapshot("/nonexistent-folder", value);
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error().kind, git::GitErrorKind::InvalidInput);
    EXPECT_EQ(r.error().text(), "invalid value for git: commit SHA: \"" + value + "\"");
  }
}

TEST_F(RestoreSnapshot, AnUnknownCommitIsGitsFailure) {
  auto r = snap::restore_snapshot(repo.work, std::string(40, 'e'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, git::GitErrorKind::CommandFailed);
  EXPECT_EQ(read_file(repo.work / "kept.txt"), "two\n");
}

}  // namespace
