// Checkpoints in a session's shadow repository: real git, a session folder
// that is itself a worktree of a project repository, which must stay as it is.

#include <gtest/gtest.h>


#include <tarnwick_core/checkpoint/checkpoint.hpp>
#include "snapshot_fixture.hpp"

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::checkpoint;
using namespace session_test;
using session_test::git;
using snapshot_test::trimmed;

// Takes, lists and compares checkpoints with real git in a temporary folder, then checks the
// helpers for folder names, ref lines and commit messages. SetUp aims the shadow repository at a
// state folder that does not exist yet, so a fixture test starts with no checkpoint. A snapshot
// commits the work folder under a numbered ref, list reads those refs back, and diff accepts
// commit ids only from that list, so a snapshot has to come before a diff. Snapshots are told
// apart by content, which is why the tests edit a file wherever they need another one.
class Checkpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(repo.tmp.path / "home");
    // Git finds the user's settings through HOME and skips the system file when
    // GIT_CONFIG_NOSYSTEM is set, so the settings of the machine running the tests cannot change
    // the results.
    setenv("HOME", (repo.tmp.path / "home").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    auto dir = shadow_dir(state, "5f0c2a7e-1b2c-4d5e-8f90-a1b2c3d4e5f6");
    ASSERT_TRUE(dir);
    // Reached only with a valid folder; a fatal failure in SetUp also keeps the test body from
    // running.
    shadow = Shadow{*dir, repo.work};
  }
  std::string refs() { return git(repo.tmp.path, {"--git-dir", shadow.git_dir.string(), "for-each-ref", "--format=%(refname)"}); }

  Repo repo;
  // Has to stay below repo, because members are initialised in declaration order and this one
  // reads repo's path.
  fs::path state = repo.tmp.path / "state";
  Shadow shadow;
};

TEST_F(Checkpoints, FirstCheckpointMakesTheShadowRepository) {
  EXPECT_EQ(shadow.git_dir, state / "checkpoints" / "5f0c2a7e-1b2c-4d5e-8f90-a1b2c3d4e5f6.git");
  auto listed = shadow.list();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(state));  // listing creates nothing
  write_file(repo.work / "untracked.txt", "u\n");
  // Taken after the untracked file is written, so the later comparison would show the snapshot
  // staging that file in the project's own index.
  std::string status = git(repo.work, {"status", "--porcelain"});
  auto taken = shadow.snapshot();
  ASSERT_TRUE(taken) << taken.error().text();
  // The result has two layers: the outer one tells failure from success, the inner one is empty
  // when there was nothing to record.
  ASSERT_TRUE(*taken);
  EXPECT_EQ((*taken)->number, 1u);
  // The number is padded to 20 digits, the length of the largest unsigned 64-bit value, so sorting
  // by name equals sorting by number.
  EXPECT_EQ(refs(), "refs/checkpoints/00000000000000000001\n");
  std::string files = git(repo.tmp.path, {"--git-dir", shadow.git_dir.string(), "ls-tree", "--name-only", (*taken)->commit});
  EXPECT_EQ(files, "README.md\nuntracked.txt\n");
  EXPECT_EQ(git(repo.work, {"status", "--porcelain"}), status);  // the project's repository is untouched
  auto again = shadow.list();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::vector<Checkpoint>{**taken});
}

TEST_F(Checkpoints, AnUnchangedFolderGivesNoneAndAChangeTheNextNumber) {
  ASSERT_TRUE(shadow.snapshot());
  auto same = shadow.snapshot();
  ASSERT_TRUE(same) << same.error().text();
  // An unchanged folder is a success without a checkpoint and uses up no number, which is why the
  // next one is 2 and not 3.
  EXPECT_FALSE(*same);
  write_file(repo.work / "README.md", "changed\n");
  auto next = shadow.snapshot();
  ASSERT_TRUE(next && *next);
  EXPECT_EQ((*next)->number, 2u);
  // %P prints the parent ids, so the text matches only if there are none; trimmed drops the space
  // left before the empty field.
  EXPECT_EQ(trimmed(git(repo.tmp.path, {"--git-dir", shadow.git_dir.string(), "log", "--format=%an %ae %P",
                                        (*next)->commit})),
            "tarnwick checkpoints@tarnwick.invalid");  // no parent
}

TEST_F(Checkpoints, KeepsTheNewestFifty) {
  auto first = shadow.snapshot();
  ASSERT_TRUE(first && *first);
  std::string batch;
  // Adds 49 refs straight to the first commit, numbers 2 to 50, so the repository stands exactly
  // at the limit without 49 further snapshots.
  for (int n = 2; n <= 50; ++n) batch += "create " + ref_name(n) + " " + (*first)->commit + "\n";
  platform::process::Command c;
  c.argv = {"git", "--git-dir", shadow.git_dir.string(), "update-ref", "--stdin"};
  c.stdin_data = batch;
  ASSERT_TRUE(platform::process::run(c));
  // Without an edit the next snapshot would find nothing new, and the limit would not be passed.
  write_file(repo.work / "README.md", "changed\n");
  auto made = shadow.snapshot();
  ASSERT_TRUE(made && *made) << (made ? "" : made.error().text());
  EXPECT_EQ((*made)->number, 51u);
  auto listed = shadow.list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 50u);
  // Number 51 pushes out number 1, leaving 2 to 51, which is 50 entries with the oldest first.
  EXPECT_EQ(listed->front().number, 2u);
  EXPECT_EQ(listed->back().number, 51u);
}

TEST_F(Checkpoints, AMissingWorkFolderFails) {
  // The git directory is the usual one and just the work folder is missing, so the failure comes
  // from that folder and not from the shadow path.
  Shadow gone{shadow.git_dir, repo.tmp.path / "nowhere"};
  EXPECT_FALSE(gone.snapshot());
}

// No temporary index may stay behind in the shadow repository.
bool no_read_index_left(const fs::path& git_dir) {
  // The iterator does not descend, so this covers the top level, where the index file itself lies.
  for (const auto& e : fs::directory_iterator(git_dir))
    if (e.path().filename().string().starts_with("index-read-")) return false;
  return true;
}

TEST_F(Checkpoints, DiffBetweenCheckpointsAndAgainstTheFolder) {
  write_file(repo.work / "a.txt", "one\n");
  auto first = shadow.snapshot();
  ASSERT_TRUE(first && *first);
  write_file(repo.work / "a.txt", "two\n");
  auto second = shadow.snapshot();
  ASSERT_TRUE(second && *second);
  auto between = shadow.diff((*first)->commit, (*second)->commit);
  ASSERT_TRUE(between) << between.error().text();
  // The first argument is the old side: "one" shows as removed and "two" as added.
  EXPECT_NE(between->find("--- a/a.txt\n+++ b/a.txt\n"), std::string::npos) << *between;
  EXPECT_NE(between->find("-one\n+two\n"), std::string::npos);
  auto same = shadow.diff((*second)->commit, (*second)->commit);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, "");

  // Against the folder: a new untracked file shows, and the shadow index stays as it was.
  auto mtime_before = fs::last_write_time(shadow.git_dir / "index");
  write_file(repo.work / "new.txt", "fresh\n");
  // An empty second side stands for the work folder as it is now.
  auto live = shadow.diff((*second)->commit, std::nullopt);
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_NE(live->find("+++ b/new.txt\n"), std::string::npos) << *live;
  // a.txt still equals the second checkpoint, so its name must not turn up at all.
  EXPECT_EQ(live->find("a.txt"), std::string::npos);
  EXPECT_EQ(fs::last_write_time(shadow.git_dir / "index"), mtime_before);
  EXPECT_TRUE(no_read_index_left(shadow.git_dir));
  // The next checkpoint still sees the new file as a change.
  auto third = shadow.snapshot();
  ASSERT_TRUE(third && *third);
}

TEST_F(Checkpoints, DiffAgainstTheFolderWithoutAShadowIndex) {
  auto first = shadow.snapshot();
  ASSERT_TRUE(first && *first);
  // With the index gone, the diff has to work from the commit and the folder, and must not leave a
  // new index behind.
  fs::remove(shadow.git_dir / "index");
  write_file(repo.work / "README.md", "edited\n");
  auto live = shadow.diff((*first)->commit, std::nullopt);
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_NE(live->find("+edited\n"), std::string::npos) << *live;
  EXPECT_FALSE(fs::exists(shadow.git_dir / "index"));
  EXPECT_TRUE(no_read_index_left(shadow.git_dir));
}

TEST_F(Checkpoints, DiffRefusesWhatIsNoCheckpointOfThisSession) {
  // Forty hex digits have the shape of a full commit id, but no snapshot has been taken yet.
  auto none = shadow.diff(std::string(40, 'a'), std::nullopt);
  ASSERT_FALSE(none);
  ASSERT_TRUE(shadow.snapshot());
  // Runs at once: it deletes the only ref, tries the diff and puts the ref back, so the cases
  // below have one checkpoint again. The commit object outlives its ref, which makes the restore
  // possible.
  auto noref = [&] {  // a shadow repository whose refs are all gone
    std::string commit = shadow.list()->front().commit;
    git(repo.tmp.path, {"--git-dir", shadow.git_dir.string(), "update-ref", "-d", ref_name(1)});
    auto r = shadow.diff(commit, std::nullopt);
    git(repo.tmp.path, {"--git-dir", shadow.git_dir.string(), "update-ref", ref_name(1), commit});
    return r;
  }();
  ASSERT_FALSE(noref);
  EXPECT_EQ(noref.error().text(), "this session has no snapshots");
  std::string commit = shadow.list()->front().commit;
  // Git itself would accept upper case and shortened ids; diff wants the exact text of a listed
  // id.
  std::string upper = commit;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A real commit, but of the project's repository and not of the shadow one.
  std::string head = trimmed(git(repo.work, {"rev-parse", "HEAD"}));
  struct Case {
    std::string from;
    std::optional<std::string> to;
    std::string text;
  };
  // Text that is not hexadecimal is quoted as no commit id, while hexadecimal text that matches no
  // checkpoint is reported as no snapshot. The last row puts the bad value second, so both sides
  // are checked.
  const Case cases[] = {
      {"", std::nullopt, "\"\" is not a commit id"},
      {"xyz", std::nullopt, "\"xyz\" is not a commit id"},
      {"12 4", std::nullopt, "\"12 4\" is not a commit id"},
      {upper, std::nullopt, upper + " is not a snapshot of this session"},
      {commit.substr(0, 12), std::nullopt, commit.substr(0, 12) + " is not a snapshot of this session"},
      {head, std::nullopt, head + " is not a snapshot of this session"},
      {commit, std::string("--output=/tmp/x"), "\"--output=/tmp/x\" is not a commit id"},
  };
  for (const auto& c : cases) {
    auto r = shadow.diff(c.from, c.to);
    ASSERT_FALSE(r) << c.from;
    EXPECT_EQ(r.error().kind, git::GitErrorKind::InvalidInput);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(ShadowDir, RefusesIdsThatAreNoSafeFolderName) {
  for (std::string id : {"", "a/b", "a.b", "a b", "..", "x\n"}) {
    auto r = shadow_dir("/state", id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind, git::GitErrorKind::InvalidInput);
    // A newline in the id appears escaped in the message; the other ids appear as they are.
    EXPECT_NE(r.error().text().find("session id \"" + (id == "x\n" ? std::string("x\\n") : id) +
                                    "\" is not a safe folder name"),
              std::string::npos);
  }
  EXPECT_EQ(*shadow_dir("/state", "A-z_9"), fs::path("/state/checkpoints/A-z_9.git"));
}

struct LineCase {
  const char* line;
  bool ok;
  std::uint64_t number;
  std::int64_t time;
};

TEST(ParseRefLine, TakesFourPiecesAndChecksTheNumbers) {
  // The second row shows what is tolerated: a plus sign on the number, a negative time and text
  // after the fourth piece. A minus sign on the number is refused.
  const LineCase cases[] = {
      {"refs/checkpoints/00000000000000000007 c t 1700000000", true, 7, 1700000000},
      {"refs/checkpoints/+7 c t -5 extra", true, 7, -5},
      {"refs/checkpoints/x c t 1", false, 0, 0},
      {"refs/checkpoints/ c t 1", false, 0, 0},
      {"refs/heads/main c t 1", false, 0, 0},
      {"refs/checkpoints/1 c t", false, 0, 0},
      {"refs/checkpoints/1 c t 1.5", false, 0, 0},
      {"refs/checkpoints/-1 c t 1", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = parse_ref_line(c.line);
    ASSERT_EQ(r.has_value(), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(r->commit, "c");
      EXPECT_EQ(r->number, c.number);
      EXPECT_EQ(r->time, c.time);
    } else {
      EXPECT_EQ(r.error().kind, git::GitErrorKind::UnexpectedOutput);
      // The error carries the whole line, so a report shows what git printed.
      EXPECT_EQ(r.error().detail, c.line);
    }
  }
}

TEST(CheckpointMessage, LocalTimeWithOffsetAndTheShortestWholeFraction) {
  // A POSIX rule spells out the zone, so no zone database is needed. Its sign is reversed: CET-1
  // is one hour ahead of UTC. Summer time starts on the last Sunday of March, so 4 March has
  // +01:00 and 16:05:09 becomes 17:05:09.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  using namespace std::chrono;
  auto at = sys_days{2025y / 3 / 4} + 16h + 5min + 9s;
  EXPECT_EQ(message_for(at), "checkpoint 2025-03-04T17:05:09+01:00");
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 412331us needs six, 412ms
  // three and 5ns nine.
  EXPECT_EQ(message_for(at + 412331us), "checkpoint 2025-03-04T17:05:09.412331+01:00");
  EXPECT_EQ(message_for(at + 412ms), "checkpoint 2025-03-04T17:05:09.412+01:00");
  EXPECT_EQ(message_for(at + 5ns), "checkpoint 2025-03-04T17:05:09.000000005+01:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(message_for(at), "checkpoint 2025-03-04T16:05:09+00:00");
}

}  // namespace
