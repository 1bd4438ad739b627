// The git side of sharing in real repositories: the snapshot commit made
// through a temporary index, the bundle written under a share ref that does
// not outlive it, the ids and refs checked before git runs, the parents of
// a commit, and the sharer's state restored into a fresh worktree.

#include <gtest/gtest.h>

#include <algorithm>

#include <tarnwick_core/share/snapshot.hpp>
#include "snapshot_fixture.hpp"

namespace {

using namespace tarnwick_core;
using namespace session_test;
using session_test::git;
using namespace snapshot_test;
namespace snap = tarnwick_core::share::snapshot;

// Gives each test a repository with a committed state, `head`, and uncommitted changes on top of
// it, already captured by hand in the commit `snapshot`. Tests compare what the snap functions
// make or restore with these. The order in SetUp matters: `head` is read after the commit and
// before the changes, and `status_before` before the snapshot is made.
class RestoreSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo.tmp.path / "home");
    // Git finds the user's .gitconfig through HOME, and GIT_CONFIG_NOSYSTEM leaves out the
    // machine's file, so settings there, such as commit signing, do not change the results.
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
  // The id of a commit that no ref points to; its parent is `head`. Commands have to name it by
  // this id.
  std::string snapshot;
  std::string status_before;
};

TEST_F(RestoreSnapshot, MakingTheSnapshotLeavesTheSharerAsItWas) {
  // Had "add -A" run on the sharer's own index, the changes would now show as staged: "M
  // kept.txt" in place of " M kept.txt", and src/new.txt as added instead of untracked.
  EXPECT_EQ(git(repo.work, {"status", "--porcelain"}), status_before);
  EXPECT_EQ(trimmed(git(repo.work, {"rev-parse", snapshot + "^"})), head);
}

TEST_F(RestoreSnapshot, FillsAWorktreeAtTheHeadWithTheSharersState) {
  fs::path wt = repo.tmp.path / "wt";
  // A linked worktree shares the object store of `repo.work`, so the snapshot can be found from
  // there although no ref leads to it.
  git(repo.work, {"worktree", "add", "-q", "--detach", wt.string(), head});
  auto restored = snap::restore_snapshot(wt, snapshot);
  ASSERT_TRUE(restored) << restored.error().text();
  EXPECT_EQ(read_file(wt / "kept.txt"), "two\n");
  EXPECT_EQ(read_file(wt / "src/new.txt"), "fresh\n");
  // The checkout of `head` put gone.txt here, so restoring has to delete files as well as write
  // them.
  EXPECT_FALSE(fs::exists(wt / "gone.txt"));
  EXPECT_FALSE(fs::exists(wt / "debug.log"));
  EXPECT_EQ(trimmed(git(wt, {"rev-parse", "HEAD"})), head);  // only the files change
}

// These cases need no repository, and gtest does not let TEST and TEST_F share a suite name, hence
// the separate one. The values include hex that is too short, one digit too long (41) or partly
// upper case, and a text that git would read as an option.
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
  // Forty hex digits pass the check of the form, so this time git does run and finds no such
  // object. The error kind tells the two refusals apart, and the uncommitted change in kept.txt
  // must survive the failure.
  auto r = snap::restore_snapshot(repo.work, std::string(40, 'e'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, git::GitErrorKind::CommandFailed);
  EXPECT_EQ(read_file(repo.work / "kept.txt"), "two\n");
}

TEST_F(RestoreSnapshot, TheSnapshotCommitHoldsTheWorkingTreeAndLeavesNoTemporaryIndex) {
  // Only the trees are compared with the hand-made snapshot: a commit id also covers the commit
  // times, so two commits of the same files can have different ids.
  auto made = snap::snapshot_commit(repo.work);
  ASSERT_TRUE(made) << made.error().text();
  // The same tree as the snapshot made by hand: change, deletion, new file, no ignored file.
  EXPECT_EQ(trimmed(git(repo.work, {"rev-parse", *made + "^{tree}"})), trimmed(git(repo.work, {"rev-parse", snapshot + "^{tree}"})));
  // The fields are parent, author, committer and subject. The names are the same fixed ones that
  // make_snapshot uses, not the identity of the user.
  EXPECT_EQ(trimmed(git(repo.work, {"log", "-1", "--format=%P|%an|%cn|%s", *made})), head + "|tarnwick|tarnwick|tarnwick share snapshot");
  EXPECT_EQ(git(repo.work, {"status", "--porcelain"}), status_before);
  EXPECT_EQ(git(repo.work, {"for-each-ref", "refs/tarnwick"}), "");
  for (const auto& entry : fs::directory_iterator(repo.work / ".git"))
    EXPECT_EQ(entry.path().filename().string().find(".tarnwick-share-"), std::string::npos) << entry.path();
  // Without an index file git starts from an empty one: every file that is not ignored.
  fs::remove(repo.work / ".git/index");
  auto bare = snap::snapshot_commit(repo.work);
  ASSERT_TRUE(bare) << bare.error().text();
  EXPECT_EQ(git(repo.work, {"ls-tree", "-r", "--name-only", *bare}), ".gitignore\nREADME.md\nkept.txt\nsrc/new.txt\n");
}

TEST_F(RestoreSnapshot, TheShareRefLivesOnlyWhileTheBundleIsWritten) {
  const std::string id = "0b7c1f9e-aaaa-4bbb-8ccc-000000000001";
  const fs::path bundle = repo.tmp.path / "code.bundle";
  // A bundle lists refs, so the snapshot, which has none, needs one while git writes the file. The
  // name stays recorded in the bundle after the ref is gone, and the fetch below asks for it by
  // that name.
  auto ref = snap::bundle_create(repo.work, head, snapshot, id, bundle);
  ASSERT_TRUE(ref) << ref.error().text();
  EXPECT_EQ(*ref, "refs/tarnwick/share/" + id);
  EXPECT_EQ(git(repo.work, {"for-each-ref", "refs/tarnwick"}), "");
  ASSERT_TRUE(snap::bundle_verify(repo.work, bundle));

  // A share ref that is already there is never replaced, and nothing is written.
  git(repo.work, {"update-ref", "refs/tarnwick/share/taken", head});
  const fs::path other = repo.tmp.path / "other.bundle";
  auto taken = snap::bundle_create(repo.work, head, snapshot, "taken", other);
  ASSERT_FALSE(taken);
  EXPECT_EQ(trimmed(git(repo.work, {"rev-parse", "refs/tarnwick/share/taken"})), head);
  EXPECT_FALSE(fs::exists(other));
  // This ref was made by the test itself; left in place, it would show up in the empty listing
  // expected further down.
  git(repo.work, {"update-ref", "-d", "refs/tarnwick/share/taken"});

  // A bundle git cannot write still takes its ref away, and git's failure is told.
  auto failed = snap::bundle_create(repo.work, head, snapshot, id, repo.tmp.path / "missing/folder/code.bundle");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, git::GitErrorKind::CommandFailed);
  EXPECT_EQ(git(repo.work, {"for-each-ref", "refs/tarnwick"}), "");

  // The receiving side: verified, fetched under the import ref, read, removed.
  git(repo.work, {"push", "-q", "origin", "main"});
  fs::path other_clone = repo.tmp.path / "clone";
  git(repo.tmp.path, {"clone", "-q", repo.origin.string(), other_clone.string()});
  EXPECT_TRUE(snap::bundle_verify(other_clone, bundle));
  auto fetched = snap::bundle_fetch(other_clone, bundle, *ref, id);
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(*fetched, "refs/tarnwick/import/" + id);
  auto got = snap::import_ref_sha(other_clone, id);
  ASSERT_TRUE(got) << got.error().text();
  // A commit id is a hash of the commit's content, so an equal id means that the tree, parent and
  // message arrived unchanged.
  EXPECT_EQ(*got, snapshot);
  auto parents = snap::commit_parents(other_clone, *got);
  ASSERT_TRUE(parents) << parents.error().text();
  EXPECT_EQ(*parents, std::vector<std::string>{head});
  ASSERT_TRUE(snap::delete_import_ref(other_clone, id));
  EXPECT_EQ(git(other_clone, {"for-each-ref", "refs/tarnwick"}), "");
  // Without the base commit the bundle does not verify.
  fs::path empty = repo.tmp.path / "empty";
  git(repo.tmp.path, {"init", "-q", empty.string()});
  EXPECT_FALSE(snap::bundle_verify(empty, bundle));
}

TEST_F(RestoreSnapshot, ParentsComeInGitsOrderAndARootHasNone) {
  const std::string root = trimmed(git(repo.work, {"rev-list", "--max-parents=0", "HEAD"}));
  auto none = snap::commit_parents(repo.work, root);
  ASSERT_TRUE(none) << none.error().text();
  // A commit without parents is a success with an empty list, not an error.
  EXPECT_TRUE(none->empty());
  // Git refuses to switch branches when that would overwrite uncommitted changes, so the sharer's
  // state is put away first; -u takes the untracked files too.
  git(repo.work, {"stash", "-q", "-u"});
  git(repo.work, {"checkout", "-q", "-b", "side", root});
  write_file(repo.work / "side.txt", "side\n");
  repo.commit("side");
  const std::string side = trimmed(git(repo.work, {"rev-parse", "HEAD"}));
  git(repo.work, {"checkout", "-q", "main"});
  // --no-ff makes a merge commit even where git could just move main forward, and --no-edit keeps
  // it from opening an editor.
  git(repo.work, {"merge", "-q", "--no-ff", "--no-edit", "side"});
  auto two = snap::commit_parents(repo.work, trimmed(git(repo.work, {"rev-parse", "HEAD"})));
  ASSERT_TRUE(two) << two.error().text();
  // The first parent is the commit main was on before the merge, the second the branch merged in.
  // The comparison depends on that order.
  EXPECT_EQ(*two, (std::vector<std::string>{head, side}));
}

TEST_F(RestoreSnapshot, WithoutAnOriginThereIsNoRemoteAndWithOneItsUrl) {
  auto url = snap::remote_url(repo.work);
  ASSERT_TRUE(url) << url.error().text();
  EXPECT_EQ(*url, repo.origin.string());
  git(repo.work, {"remote", "remove", "origin"});
  auto none = snap::remote_url(repo.work);
  ASSERT_TRUE(none) << none.error().text();
  // A missing origin is no failure: the call succeeds and the optional inside it is empty.
  EXPECT_FALSE(*none);
}

TEST(ShareSnapshotInputs, BadIdsRefsAndBranchesNeverReachGit) {
  // A folder git cannot run in shows that the refusal came first.
  const fs::path nowhere = "/nonexistent-folder";
  const std::string sha(40, 'a');
  struct Case {
    std::string what;
    std::expected<void, git::GitError> result;
    std::string text;
  };
  // The calls return different value types. Keeping just the error, or an empty success, lets all
  // the results stand in one vector.
  auto done = [](auto r) -> std::expected<void, git::GitError> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Each call has one bad argument and otherwise well-formed ones, such as `sha` with its 40
  // digits, so the message must name that argument. The calls run while the vector is built; the
  // loop only looks at the results.
  const std::vector<Case> cases = {
      {"empty base branch", done(snap::base_sha(nowhere, "")), "invalid value for git: base branch: \"\""},
      {"option as base", done(snap::base_sha(nowhere, "-x")), "invalid value for git: base branch: \"-x\""},
      {"short tree commit", done(snap::tree_sha(nowhere, "abc")), "invalid value for git: commit SHA: \"abc\""},
      {"upper-case parent commit", done(snap::commit_parents(nowhere, std::string(40, 'A'))),
       "invalid value for git: commit SHA: \"" + std::string(40, 'A') + "\""},
      {"bad bundle base", done(snap::bundle_create(nowhere, "HEAD", sha, "id", "b")), "invalid value for git: commit SHA: \"HEAD\""},
      {"bad bundle snapshot", done(snap::bundle_create(nowhere, sha, "main", "id", "b")), "invalid value for git: commit SHA: \"main\""},
      {"bad bundle share id", done(snap::bundle_create(nowhere, sha, sha, "a/b", "b")), "invalid value for git: share id: \"a/b\""},
      {"ref of another prefix", done(snap::bundle_fetch(nowhere, "b", "refs/heads/x", "x")),
       "invalid value for git: bundle ref: \"refs/heads/x\""},
      {"ref without an id", done(snap::bundle_fetch(nowhere, "b", "refs/tarnwick/share/", "x")),
       "invalid value for git: bundle ref: \"refs/tarnwick/share/\""},
      {"fetch share id", done(snap::bundle_fetch(nowhere, "b", "refs/tarnwick/share/x", "x.y")),
       "invalid value for git: share id: \"x.y\""},
      {"import ref id", done(snap::import_ref_sha(nowhere, "")), "invalid value for git: share id: \"\""},
      {"deleted ref id", done(snap::delete_import_ref(nowhere, "a b")), "invalid value for git: share id: \"a b\""},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().kind, git::GitErrorKind::InvalidInput) << c.what;
    EXPECT_EQ(c.result.error().text(), c.text) << c.what;
  }
  // Letters of both cases, digits and hyphens pass. The id becomes the last part of a ref name,
  // where a slash would add another level.
  for (std::string id : {"0b7c1f9e-aaaa-4bbb-8ccc-000000000001", "ABCdef-09"}) EXPECT_TRUE(snap::check_share_id(id)) << id;
  for (std::string id : {"", "a_b", "a/b", "a.b", "a b"}) EXPECT_FALSE(snap::check_share_id(id)) << id;
}

}  // namespace
