/*
 * Follows a session worktree from the safety check, through the list of changes and their diffs,
 * to the merge into the project checkout. read_changes takes a snapshot, request_for turns it into
 * a merge request, and merge_reviewed compares that with the repository as it is by then. Its
 * outcome is Merged, Stale, Blocked, Conflicts or Failed, while a refusal by the guard comes back
 * as an error. The ReviewRepo tests run real git in temporary folders; the other suites feed text
 * or structs straight to the parsers and the merge rules.
 */
#include <tarnwick_core/review/review.hpp>
#include <tarnwick_core/review/review_guard.hpp>
#include <tarnwick_core/review/review_merge.hpp>

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_test;
namespace rv = tarnwick_core::review;
namespace guard = tarnwick_core::review_guard;
namespace rm = tarnwick_core::review_merge;
namespace tgit = tarnwick_core::git;
using tgit::GitErrorKind;

// A project checkout on main with a session worktree on feat/x, made the way
// sessions make them.
class ReviewRepo : public ::testing::Test {
 protected:
  // An empty HOME and no system file keep the machine's own git settings out of the results. That
  // also removes any configured user name, so the identity comes from the environment; git refuses
  // to commit without one.
  void SetUp() override {
    setenv("HOME", home.path.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("GIT_AUTHOR_NAME", "t", 1);
    setenv("GIT_AUTHOR_EMAIL", "t@example.com", 1);
    setenv("GIT_COMMITTER_NAME", "t", 1);
    setenv("GIT_COMMITTER_EMAIL", "t@example.com", 1);
    auto added = tgit::worktree_add(repo.work, "feat/x", wt, "HEAD");
    ASSERT_TRUE(added) << added.error().text();
  }
  // --allow-empty lets a test move a branch head without touching a file, and "add -A" sweeps in
  // whatever is untracked at that moment.
  void commit_in(const fs::path& dir, const std::string& message) {
    git(dir, {"add", "-A"});
    git(dir, {"commit", "-q", "--allow-empty", "-m", message});
  }
  // Copies both heads and the destination branch from the snapshot, so anything that moves
  // afterwards shows up as a difference. A detached checkout has no branch and gives an empty
  // name.
  rm::MergeRequest request_for(const rv::SessionChanges& c) {
    return {repo.work, wt, c.head, c.dest_branch.value_or(""), c.dest_head, true};
  }
  TempDir home;
  Repo repo;
  // Members are initialised in declaration order, so repo must stay above the two paths built from
  // it. The folder itself appears only when SetUp adds the worktree.
  fs::path wt = repo.tmp.path / "wt";
  // The planted commands would create this file, so its absence shows that none of them ran.
  fs::path marker = repo.tmp.path / "hostile-ran";
};

TEST_F(ReviewRepo, GuardAcceptsARealLinkedWorktree) {
  EXPECT_TRUE(guard::check_worktree_link(wt, repo.work));
  // CRLF at the end of the link and a relative link are both read.
  std::string link = read_file(wt / ".git");
  // "gitdir: " is 8 characters long; trim_link then removes the line ending, leaving the path of
  // git's admin folder for this worktree.
  fs::path admin = fs::path(std::string(guard::trim_link(link.substr(8))));
  write_file(wt / ".git", "gitdir: " + fs::relative(admin, wt).string() + "\r\n");
  EXPECT_TRUE(guard::check_worktree_link(wt, repo.work));
}

TEST_F(ReviewRepo, GuardRefusesForgedWorktrees) {
  // Turns a pass into text as well, so a forged worktree that gets through fails the comparison
  // instead of reading an error that is not there.
  auto detail = [](const auto& r) { return r ? std::string("passed") : r.error().detail; };
  // A full clone placed where the worktree should be.
  fs::path clone = repo.tmp.path / "clone";
  // In a full clone ".git" is a folder, while a linked worktree has a small file there.
  git(repo.tmp.path, {"clone", "-q", repo.origin.string(), clone.string()});
  EXPECT_EQ(detail(guard::check_worktree_link(clone, repo.work)), (clone / ".git").string() + " no es un archivo regular");
  // A ".git" without a gitdir line.
  TempDir odd;
  write_file(odd.path / ".git", "nothing here\n");
  EXPECT_EQ(detail(guard::check_worktree_link(odd.path, repo.work)), (odd.path / ".git").string() + " no tiene una línea gitdir");
  // A link into another repository's worktrees.
  Repo other;
  fs::path other_wt = other.tmp.path / "wt";
  // This worktree is valid for its own repository; only its place outside this project's worktrees
  // makes it wrong.
  ASSERT_TRUE(tgit::worktree_add(other.work, "b", other_wt, "HEAD"));
  EXPECT_EQ(detail(guard::check_worktree_link(other_wt, repo.work)),
            (other_wt / ".git").string() + " apunta fuera de los worktrees del proyecto");
  // A link to this project's worktrees whose gitdir names another session's worktree.
  fs::path second = repo.tmp.path / "wt2";
  ASSERT_TRUE(tgit::worktree_add(repo.work, "feat/y", second, "HEAD"));
  fs::path fake = repo.tmp.path / "fake";
  fs::create_directories(fake);
  // The copied link does lead into this project's worktrees, so the place check passes. The admin
  // folder, however, points back to wt2 and not to "fake", and that return path gives the forgery
  // away.
  write_file(fake / ".git", read_file(second / ".git"));
  auto stolen = guard::check_worktree_link(fake, repo.work);
  ASSERT_FALSE(stolen);
  EXPECT_TRUE(stolen.error().detail.ends_with(" pertenece a otra sesión")) << stolen.error().detail;
  EXPECT_EQ(stolen.error().kind, GitErrorKind::UnsafeRepo);
  // A missing ".git".
  TempDir empty;
  EXPECT_TRUE(detail(guard::check_worktree_link(empty.path, repo.work)).starts_with("no se pudo leer "));
}

TEST_F(ReviewRepo, HostileConfigurationsAreRefusedAndRunNothing) {
  struct Hostile {
    std::vector<std::string> config;
    std::string key;
  };
  const std::string run = "sh -c 'touch " + marker.string() + "'";
  const Hostile cases[] = {
      {{"filter.evil.clean", run}, "filter.evil.clean"},
      {{"merge.evil.driver", run}, "merge.evil.driver"},
      {{"core.worktree", "/tmp"}, "core.worktree"},
  };
  // Assigns both drivers to every path and changes a file, so a git command that had to filter or
  // merge content here would have a reason to run them.
  write_file(wt / ".gitattributes", "* filter=evil merge=evil\n");
  write_file(wt / "a.txt", "changed\n");
  for (const Hostile& h : cases) {
    // Without per-worktree configuration, git writes this to the config shared with the checkout.
    // It is unset at the end of the round so that the next case is refused for its own key.
    git(wt, {"config", h.config[0], h.config[1]});
    auto r = guard::check_session(wt, repo.work, true);
    ASSERT_FALSE(r) << h.key;
    EXPECT_EQ(r.error().detail, wt.string() + " define " + h.key);
    EXPECT_TRUE(r.error().text().starts_with("unsafe repository for Review: ") ||
                r.error().text().starts_with("repositorio inseguro para Revisión: "));
    git(wt, {"config", "--unset", h.config[0]});
  }
  // The checkout is checked too.
  git(repo.work, {"config", "filter.evil.smudge", run});
  ASSERT_FALSE(guard::check_session(wt, repo.work, true));
  // "x" and "y" name no real heads, yet the answer is an UnsafeRepo error and not Stale: the guard
  // runs before the heads are compared.
  auto refused = rm::merge_reviewed({repo.work, wt, "x", "main", "y", true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, GitErrorKind::UnsafeRepo);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ReviewRepo, ChangesListCommittedUncommittedAndUntracked) {
  write_file(wt / "B.txt", "one\ntwo\n");
  write_file(wt / "README.md", "hello\nmore\n");
  commit_in(wt, "work");
  write_file(wt / "a new.txt", "x\n");  // untracked, with a space
  // The explicit length is needed because the leading NUL would otherwise end the string at once.
  write_file(wt / "bin.dat", std::string("\0\1\2", 3));
  // Staged but not committed: the file counts as tracked and makes the session dirty, but does not
  // add to the commits ahead.
  git(wt, {"add", "bin.dat"});
  auto c = rv::read_changes(wt, repo.work);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->branch, "feat/x");
  EXPECT_EQ(c->dest_branch, std::optional<std::string>("main"));
  EXPECT_EQ(c->ahead, 1u);
  EXPECT_TRUE(c->session_dirty);
  EXPECT_FALSE(c->checkout_dirty);
  EXPECT_FALSE(c->merging);
  // Sorted by byte value, so capitals come first and the untracked file sits among the others
  // instead of at the end. Counts are missing for the untracked file and for the binary one; the
  // last field tells these two apart.
  std::vector<rv::ChangedFile> want = {{"B.txt", 2, 0, false},
                                       {"README.md", 1, 0, false},
                                       {"a new.txt", std::nullopt, std::nullopt, true},
                                       {"bin.dat", std::nullopt, std::nullopt, false}};
  EXPECT_EQ(c->files, want);
  // The checkout has not moved since the worktree was made, so its HEAD is still the merge base.
  // The first 40 characters drop the newline after the hash.
  EXPECT_EQ(c->merge_base, git(repo.work, {"rev-parse", "HEAD"}).substr(0, 40));

  // Diffs: the untracked file against /dev/null, binary without git, tracked text.
  auto untracked = rv::read_file_diff(wt, c->merge_base, std::nullopt, c->files[2]);
  ASSERT_TRUE(untracked) << untracked.error().text();
  auto& lines = std::get<std::vector<rv::DiffLine>>(*untracked);
  EXPECT_EQ(lines.back(), (rv::DiffLine{"+x", rv::LineKind::Added}));
  EXPECT_EQ(*rv::read_file_diff(wt, c->merge_base, std::nullopt, c->files[3]), rv::FileDiff(rv::Binary{}));
  // With a head given, the diff compares two commits; the calls above pass none.
  auto tracked = rv::read_file_diff(wt, c->merge_base, c->head, c->files[1]);
  ASSERT_TRUE(tracked);
  auto& t = std::get<std::vector<rv::DiffLine>>(*tracked);
  EXPECT_EQ(t.back(), (rv::DiffLine{"+more", rv::LineKind::Added}));
  EXPECT_EQ(t.front().kind, rv::LineKind::Header);

  // Detached on both sides: no error.
  git(repo.work, {"checkout", "-q", "--detach"});
  git(wt, {"checkout", "-q", "--detach"});
  auto d = rv::read_changes(wt, repo.work);
  ASSERT_TRUE(d);
  // A detached session is reported as the literal "HEAD" and a detached checkout as no branch at
  // all. The merge rules rely on this difference.
  EXPECT_EQ(d->branch, "HEAD");
  EXPECT_EQ(d->dest_branch, std::nullopt);
}

TEST_F(ReviewRepo, UntrackedSizeLimitAndBinaryUntracked) {
  // The limit is inclusive: a file of exactly this size is still read, and one byte more gives
  // TooLarge.
  write_file(wt / "exact.txt", std::string(rv::MAX_UNTRACKED_BYTES, 'a'));
  write_file(wt / "over.txt", std::string(rv::MAX_UNTRACKED_BYTES + 1, 'a'));
  write_file(wt / "blob.bin", std::string("\0\xff\0", 3));
  auto base = git(repo.work, {"rev-parse", "HEAD"}).substr(0, 40);
  auto exact = rv::read_file_diff(wt, base, std::nullopt, {"exact.txt", {}, {}, true});
  ASSERT_TRUE(exact);
  EXPECT_FALSE(std::holds_alternative<rv::Binary>(*exact));
  EXPECT_EQ(*rv::read_file_diff(wt, base, std::nullopt, {"over.txt", {}, {}, true}), rv::FileDiff(rv::TooLarge{}));
  EXPECT_EQ(*rv::read_file_diff(wt, base, std::nullopt, {"blob.bin", {}, {}, true}), rv::FileDiff(rv::Binary{}));
  // Tracked: the line counts decide before git runs.
  EXPECT_FALSE(std::holds_alternative<rv::TooLarge>(*rv::read_file_diff(wt, base, std::nullopt, {"README.md", 12000, 8000, false})));
  // The limit applies to added plus removed lines: 12000 + 8000 = 20000 passes and 20001 does not.
  // README.md is unchanged here, so only the counts passed in can cause the refusal.
  EXPECT_EQ(*rv::read_file_diff(wt, base, std::nullopt, {"README.md", 12000, 8001, false}), rv::FileDiff(rv::TooLarge{}));
  // The file does not exist. A tracked entry without counts is taken as binary before anything
  // looks for it.
  EXPECT_EQ(*rv::read_file_diff(wt, base, std::nullopt, {"nope", std::nullopt, std::nullopt, false}), rv::FileDiff(rv::Binary{}));
}

TEST(ReviewParse, NumstatRecords) {
  EXPECT_EQ(*rv::parse_numstat_record("-\t-\tbin"), (rv::ChangedFile{"bin", std::nullopt, std::nullopt, false}));
  // Only the first two tabs separate fields; later ones belong to the file name. A leading plus
  // sign is accepted.
  EXPECT_EQ(*rv::parse_numstat_record("+3\t4\ta b\tc"), (rv::ChangedFile{"a b\tc", 3, 4, false}));
  // In order: no path field, an empty path, a count that is not a number, an empty count, and
  // 2^32, one more than 32 bits can hold.
  for (std::string_view bad : {"3\tfile", "3\t4\t", "x\t4\tf", "\t4\tf", "4294967296\t1\tf"}) {
    auto r = rv::parse_numstat_record(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().detail.starts_with("registro numstat: \"")) << r.error().detail;
  }
  // The 12 bytes end right after "b", so the last record has no closing NUL and still counts. The
  // doubled NUL leaves an empty record that is skipped, which makes two files.
  auto list = rv::parse_numstat_z(std::string("1\t2\ta\0\0-\t-\tb\0", 12));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(*rv::parse_count("+12"), 12u);
  // The whole text must be a number; a valid start such as "12" is not enough.
  auto bad = rv::parse_count("12 more");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "rev-list --count: \"12 more\"");
}

TEST(ReviewParse, UnifiedLinesAndLimits) {
  auto lines = rv::parse_unified("diff --git a/x b/x\r\n+++ b/x\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n\r\n c\n\\ No newline\n");
  std::vector<rv::LineKind> kinds;
  for (auto& l : lines) kinds.push_back(l.kind);
  using K = rv::LineKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Header, K::Header, K::Hunk, K::Removed, K::Added, K::Context, K::Context, K::Context}));
  EXPECT_EQ(lines[1].text, "+++ b/x");
  EXPECT_TRUE(rv::parse_unified("").empty());

  const std::string hunk = "@@ -1 +1 @@\n";
  std::string thousand(1000, 'e');
  // The added line has 1 + 999 = 1000 characters and is kept whole. The context line has 1002, so
  // it is cut to its first 1000 (the space and 999 letters) and marked.
  auto ok = rv::limited_diff(hunk + "+" + std::string(999, 'e') + "\n " + thousand + "z\n");
  auto& kept = std::get<std::vector<rv::DiffLine>>(ok);
  EXPECT_EQ(kept[2].text, " " + std::string(999, 'e') + " \u2026 [línea recortada]");
  // An added line of 1001 characters is not cut: the whole diff becomes TooLarge, since a
  // shortened change would show only part of what is merged.
  EXPECT_EQ(rv::limited_diff(hunk + "+" + thousand + "\n"), rv::FileDiff(rv::TooLarge{}));
  // Characters, not bytes: 1000 two-byte characters are allowed.
  std::string wide;
  // With the plus sign the line has 1000 characters but 1999 bytes.
  for (int i = 0; i < 999; ++i) wide += "é";
  EXPECT_FALSE(std::holds_alternative<rv::TooLarge>(rv::limited_diff(hunk + "+" + wide + "\n")));
  // The byte limit covers the whole text, whatever its lines look like.
  EXPECT_EQ(rv::limited_diff(std::string(rv::MAX_DIFF_BYTES + 1, 'x')), rv::FileDiff(rv::TooLarge{}));
}

TEST(ReviewMergeRules, BlocksInRuleOrder) {
  // This state passes every rule. Each case below breaks one of them, or two at once to show which
  // is reported first.
  rv::SessionChanges base{.branch = "feat/x", .head = "h", .dest_branch = "main", .dest_head = "d", .ahead = 2};
  struct Case {
    const char* name;
    void (*edit)(rv::SessionChanges&);
    bool has_worktree;
    std::optional<rm::MergeBlock> block;
  };
  using B = rm::MergeBlock;
  // The double cases fix the order: a merge in progress wins over a dirty session, and a dirty
  // session wins over having nothing to merge. A session on "HEAD" is treated like one without a
  // worktree.
  const Case cases[] = {
      {"clean", [](rv::SessionChanges&) {}, true, std::nullopt},
      {"no worktree", [](rv::SessionChanges&) {}, false, B::NoWorktree},
      {"detached session", [](rv::SessionChanges& c) { c.branch = "HEAD"; }, true, B::NoWorktree},
      {"detached checkout", [](rv::SessionChanges& c) { c.dest_branch.reset(); }, true, B::DetachedCheckout},
      {"same branch", [](rv::SessionChanges& c) { c.branch = "main"; }, true, B::BranchIsDest},
      {"merging before dirty", [](rv::SessionChanges& c) { c.merging = c.session_dirty = true; }, true, B::MergeInProgress},
      {"dirty before nothing", [](rv::SessionChanges& c) { c.session_dirty = true; c.ahead = 0; }, true, B::SessionDirty},
      {"nothing", [](rv::SessionChanges& c) { c.ahead = 0; }, true, B::NothingToMerge},
      {"checkout dirty", [](rv::SessionChanges& c) { c.checkout_dirty = true; }, true, B::CheckoutDirty},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh copy, so no change carries over to the next.
    rv::SessionChanges ch = base;
    c.edit(ch);
    EXPECT_EQ(rm::merge_block(ch, c.has_worktree), c.block) << c.name;
  }
  EXPECT_EQ(rm::merge_message("fix/login", "main"), "Merge branch 'fix/login' into main");
  EXPECT_EQ(rm::block_name(B::CheckoutDirty), "CheckoutDirty");
}

TEST_F(ReviewRepo, MergeMakesAMergeCommitOfTheReviewedHead) {
  write_file(wt / "feature.txt", "f\n");
  commit_in(wt, "one");
  write_file(wt / "feature.txt", "f\ng\n");
  commit_in(wt, "two");
  write_file(repo.work / "stray.txt", "untracked in the checkout\n");  // does not block
  auto c = rv::read_changes(wt, repo.work);
  ASSERT_TRUE(c);
  auto outcome = rm::merge_reviewed(request_for(*c));
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto* merged = std::get_if<rm::Merged>(&*outcome);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->head, git(repo.work, {"rev-parse", "HEAD"}).substr(0, 40));
  EXPECT_EQ(git(repo.work, {"log", "-1", "--format=%s"}), "Merge branch 'feat/x' into main\n");
  // The second parent is the reviewed head. Main had not moved, so git could have fast-forwarded;
  // a second parent exists only because a real merge commit was made.
  EXPECT_EQ(git(repo.work, {"rev-parse", "HEAD^2"}).substr(0, 40), c->head);
}

TEST_F(ReviewRepo, StaleAfterAMoveOnEitherSide) {
  write_file(wt / "f.txt", "f\n");
  commit_in(wt, "one");
  auto c = *rv::read_changes(wt, repo.work);
  // The session gains a commit after the snapshot, so the reviewed head is no longer its tip.
  commit_in(wt, "later");
  EXPECT_EQ(*rm::merge_reviewed(request_for(c)), rm::MergeOutcome(rm::Stale{}));
  c = *rv::read_changes(wt, repo.work);
  commit_in(repo.work, "checkout moved");
  EXPECT_EQ(*rm::merge_reviewed(request_for(c)), rm::MergeOutcome(rm::Stale{}));
  c = *rv::read_changes(wt, repo.work);
  // The new branch points at the same commit, so the destination head still matches and only the
  // branch name is out of date.
  git(repo.work, {"checkout", "-q", "-b", "other"});
  EXPECT_EQ(*rm::merge_reviewed(request_for(c)), rm::MergeOutcome(rm::Stale{}));
  // Untracked files in the session block it.
  git(repo.work, {"checkout", "-q", "main"});
  c = *rv::read_changes(wt, repo.work);
  write_file(wt / "loose.txt", "x\n");
  // Both heads and the branch match the snapshot, so this is not Stale. The snapshot was clean,
  // which means the dirty state is read again at merge time.
  EXPECT_EQ(*rm::merge_reviewed(request_for(c)), rm::MergeOutcome(rm::Blocked{rm::MergeBlock::SessionDirty}));
}

TEST_F(ReviewRepo, ConflictsInTwoFilesAreListedAndAborted) {
  write_file(repo.work / "a.txt", "base\n");
  write_file(repo.work / "b.txt", "base\n");
  commit_in(repo.work, "base");
  // Brings the base versions of both files into the session, so that each side then changes the
  // same line of a common ancestor.
  git(wt, {"merge", "-q", "main"});
  write_file(wt / "a.txt", "session\n");
  write_file(wt / "b.txt", "session\n");
  commit_in(wt, "session");
  write_file(repo.work / "a.txt", "checkout\n");
  write_file(repo.work / "b.txt", "checkout\n");
  commit_in(repo.work, "checkout");
  auto c = rv::read_changes(wt, repo.work);
  ASSERT_TRUE(c);
  auto outcome = rm::merge_reviewed(request_for(*c));
  ASSERT_TRUE(outcome) << outcome.error().text();
  // A conflict is a normal outcome that lists every conflicting file, not an error.
  EXPECT_EQ(*outcome, rm::MergeOutcome(rm::Conflicts{{"a.txt", "b.txt"}}));
  // The merge is undone: no MERGE_HEAD remains, and the empty status also rules out leftover
  // untracked files.
  EXPECT_FALSE(*rv::merge_in_progress(repo.work));
  EXPECT_EQ(git(repo.work, {"status", "--porcelain"}), "");
}

TEST_F(ReviewRepo, MergeHeadInTheCheckoutBlocks) {
  write_file(wt / "f.txt", "f\n");
  commit_in(wt, "one");
  write_file(repo.work / "g.txt", "g\n");
  commit_in(repo.work, "g");
  platform::process::Command m;
  // --no-commit stops after the merge is staged and leaves MERGE_HEAD behind. HEAD itself does not
  // move, so the snapshot taken later still matches.
  m.argv = {"git", "merge", "--no-commit", "--no-ff", "feat/x"};
  m.cwd = repo.work;
  (void)platform::process::run(m);
  ASSERT_TRUE(*rv::merge_in_progress(repo.work));
  auto c = *rv::read_changes(wt, repo.work);
  EXPECT_TRUE(c.merging);
  EXPECT_EQ(*rm::merge_reviewed(request_for(c)), rm::MergeOutcome(rm::Blocked{rm::MergeBlock::MergeInProgress}));
}

TEST_F(ReviewRepo, GitRefusingBeforeItMergesIsFailed) {
  write_file(wt / "f.txt", "session\n");
  commit_in(wt, "one");
  auto c = *rv::read_changes(wt, repo.work);
  // An untracked file in the checkout that the merge would overwrite.
  write_file(repo.work / "f.txt", "mine\n");
  // Untracked files do not make the checkout dirty, so the merge is attempted. Git then refuses
  // before it starts, which leaves nothing to abort and gives Failed with git's own message
  // instead of Conflicts.
  auto outcome = rm::merge_reviewed(request_for(c));
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto* failed = std::get_if<rm::Failed>(&*outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_NE(failed->text.find("f.txt"), std::string::npos) << failed->text;
  EXPECT_FALSE(*rv::merge_in_progress(repo.work));
}

}  // namespace
