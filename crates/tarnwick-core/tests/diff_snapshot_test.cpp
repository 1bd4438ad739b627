/*
 * Exercises the diff code in two ways: against real git repositories in temporary folders, and
 * against hand-written git output. The fixture leaves its repository on a branch feat that starts
 * level with main. A test then changes files, commits some and leaves others untracked, and calls
 * load with the base branch and the paths whose patches it wants. The snapshot holds the changed
 * files with their line counts and a map of patches keyed by path. base_lines gives the touched
 * ranges in the base side's numbering instead.
 */
#include <tarnwick_core/metrics/diff.hpp>

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_test;
namespace d = tarnwick_core::metrics::diff;
using namespace std::string_literals;

class DiffSnapshotRepo : public ::testing::Test {
 protected:
  // Points git at an empty home and turns off the system config, so that a developer's own
  // settings, such as line ending conversion, cannot change the results. The members are built
  // before SetUp runs, so this governs the git calls from here on.
  void SetUp() override {
    setenv("HOME", home.path.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    git(repo.work, {"checkout", "-q", "-b", "feat"});
  }
  TempDir home;
  Repo repo;
};

TEST_F(DiffSnapshotRepo, CleanBranchHasNoFiles) {
  auto snap = d::load(repo.work, "main", {});
  ASSERT_TRUE(snap) << snap.error().text();
  EXPECT_TRUE(snap->files.empty());
  EXPECT_EQ(snap->base, "main");
}

TEST_F(DiffSnapshotRepo, FilesRenamesUntrackedAndPatches) {
  std::string body;
  // Twenty lines keep the renamed file similar enough for git to pair it with the old one after a
  // line is appended.
  for (int i = 0; i < 20; ++i) body += "line " + std::to_string(i) + "\n";
  write_file(repo.work / "old.txt", body);
  write_file(repo.work / "crlf.txt", "a\r\nb\r\n");
  // Untracked files survive a checkout, so both land in the commit on main. The merge then puts
  // feat level with it, and only the later edits differ from the base.
  git(repo.work, {"checkout", "-q", "main"});
  repo.commit("base files");
  git(repo.work, {"checkout", "-q", "feat"});
  git(repo.work, {"merge", "-q", "main"});
  git(repo.work, {"mv", "old.txt", "new.txt"});
  write_file(repo.work / "new.txt", body + "one more\n");
  write_file(repo.work / "crlf.txt", "a\r\nc\r\n");
  // The length is given because a plain C string would end at the first NUL byte and leave the
  // file empty.
  write_file(repo.work / "bin.dat", std::string("\0\1", 2));
  repo.commit("edit");
  write_file(repo.work / "tab\tname.txt", "x\n");
  write_file(repo.work / "nul.bin", std::string("a\0b", 3));
  std::string many;
  // Hits both limits at once: 6,000 lines come back as 5,000 with 1,000 counted as omitted, and
  // the first line, 2,500 wide, is cut to 2,000.
  for (int i = 0; i < 6000; ++i) many += (i == 0 ? std::string(2500, 'w') : "l") + "\n";
  write_file(repo.work / "many.txt", many);
  fs::create_symlink("README.md", repo.work / "link");
  // Git reports an untracked folder that is itself a repository as one path with a trailing slash,
  // hence the key "nested/" and no entry for the file within.
  git(repo.work, {"init", "-q", (repo.work / "nested").string()});
  write_file(repo.work / "nested" / "f", "f\n");
  git(repo.work / "nested", {"add", "-A"});
  git(repo.work / "nested", {"commit", "-q", "-m", "n"});

  auto snap = d::load(repo.work, "main",
                      {"new.txt", "crlf.txt", "bin.dat", "tab\tname.txt", "nul.bin", "many.txt", "link", "nested/", "absent"});
  ASSERT_TRUE(snap) << snap.error().text();
  std::vector<std::string> paths;
  for (auto& f : snap->files) paths.push_back(f.path);
  // Tracked and untracked files share one list sorted by path, and a rename appears once, under
  // its new name. The indexes used below rely on this order.
  EXPECT_EQ(paths, (std::vector<std::string>{"bin.dat", "crlf.txt", "link", "many.txt", "nested/", "new.txt", "nul.bin",
                                             "tab\tname.txt"}));
  const d::DiffFile& renamed = snap->files[5];
  EXPECT_EQ(renamed.status, d::FileStatus(d::Renamed{"old.txt"}));
  EXPECT_EQ(renamed.added, 1u);
  EXPECT_EQ(renamed.removed, 0u);
  // No count at all, which differs from a count of zero.
  EXPECT_EQ(snap->files[0].added, std::nullopt);  // binary
  EXPECT_EQ(snap->files[2].status, d::FileStatus(d::Untracked{}));

  EXPECT_EQ(snap->patches.count("absent"), 0u);
  EXPECT_EQ(snap->patches.at("bin.dat"), d::PatchContent(d::Binary{}));
  EXPECT_EQ(snap->patches.at("nul.bin"), d::PatchContent(d::Binary{}));
  EXPECT_EQ(snap->patches.at("link"), d::PatchContent(d::Symlink{}));
  EXPECT_EQ(snap->patches.at("nested/"), d::PatchContent(d::NestedRepo{}));
  auto& moved = std::get<d::Text>(snap->patches.at("new.txt"));
  // The patch starts at its first hunk line; git's file and rename headers are dropped.
  EXPECT_EQ(moved.lines.front().kind, d::LineKind::Hunk);
  EXPECT_EQ(moved.lines.back(), (d::PatchLine{"+one more", d::LineKind::Added}));
  auto& crlf = std::get<d::Text>(snap->patches.at("crlf.txt"));
  // The carriage return is gone from the shown text, though the file has it.
  EXPECT_EQ(crlf.lines.back(), (d::PatchLine{"+c", d::LineKind::Added}));
  auto& big = std::get<d::Text>(snap->patches.at("many.txt"));
  EXPECT_EQ(big.lines.size(), 5000u);
  EXPECT_EQ(big.omitted, 1000u);
  EXPECT_EQ(big.lines[0].text.size(), 2000u);
  // An untracked file has no old side, so its patch is added lines alone, without a hunk line in
  // front.
  EXPECT_EQ(std::get<d::Text>(snap->patches.at("tab\tname.txt")).lines,
            (std::vector<d::PatchLine>{{"+x", d::LineKind::Added}}));

  // Ranges are filed under the path on the base side, so the rename is looked up as old.txt.
  auto ranges = d::base_lines(repo.work, "main");
  ASSERT_TRUE(ranges) << ranges.error().text();
  ASSERT_FALSE(ranges->empty());
  // The rename appended after line 20 of the base: the empty range 21..20.
  auto it = std::find_if(ranges->begin(), ranges->end(), [](const d::BaseRanges& r) { return r.path == "old.txt"; });
  ASSERT_NE(it, ranges->end());
  EXPECT_EQ(it->ranges, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{21, 20}}));
}

// The limit is inclusive: a file of exactly the maximum is shown, one byte more gives TooLarge
// with the real size.
TEST_F(DiffSnapshotRepo, SizeLimits) {
  write_file(repo.work / "exact.txt", std::string(d::MAX_UNTRACKED_BYTES, 'a'));
  write_file(repo.work / "over.txt", std::string(d::MAX_UNTRACKED_BYTES + 1, 'a'));
  auto snap = d::load(repo.work, "main", {"exact.txt", "over.txt"});
  ASSERT_TRUE(snap);
  EXPECT_TRUE(std::holds_alternative<d::Text>(snap->patches.at("exact.txt")));
  EXPECT_EQ(snap->patches.at("over.txt"), d::PatchContent(d::TooLarge{d::MAX_UNTRACKED_BYTES + 1}));
}

// Text of exactly `bytes` bytes in lines of 1,024, so git counts its lines.
std::string text_of(std::uint64_t bytes, char fill) {
  std::string out;
  out.reserve(bytes);
  while (out.size() < bytes) out += out.size() % 1024 == 1023 ? '\n' : fill;
  // The last byte is a newline only when the size is a multiple of 1,024; a size of 2 gives just
  // two fill characters.
  return out;
}

TEST_F(DiffSnapshotRepo, TrackedSizeLimitTakesTheLargerSide) {
  const std::uint64_t at = d::MAX_TRACKED_BYTES;
  struct Case {
    const char* path;
    std::optional<std::uint64_t> base, now;  // none: the file is absent on that side
    std::optional<std::uint64_t> too_large;  // none: the patch is shown
  };
  // The larger of the two sides decides and is the size reported: 2 against at + 1 gives at + 1,
  // while at against 2 is still shown. A deleted file is judged by its base side alone.
  const Case cases[] = {
      {"now-over.txt", 2, at + 1, at + 1},
      {"base-exact.txt", at, 2, std::nullopt},
      {"base-over.txt", at + 1, 2, at + 1},
      {"deleted-over.txt", at + 2, std::nullopt, at + 2},
      {"small.txt", 2, 3, std::nullopt},
  };
  git(repo.work, {"checkout", "-q", "main"});
  for (const Case& c : cases)
    if (c.base) write_file(repo.work / c.path, text_of(*c.base, 'a'));
  repo.commit("base sides");
  git(repo.work, {"checkout", "-q", "feat"});
  git(repo.work, {"merge", "-q", "main"});
  std::vector<std::string> wanted;
  for (const Case& c : cases) {
    // The different fill makes the content change on both sides of the limit. These edits stay
    // uncommitted, so load has to compare the working tree with the base.
    if (c.now) write_file(repo.work / c.path, text_of(*c.now, 'b'));
    else fs::remove(repo.work / c.path);
    wanted.push_back(c.path);
  }
  auto snap = d::load(repo.work, "main", wanted);
  ASSERT_TRUE(snap) << snap.error().text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Stops here if the path is missing, since at would throw.
    ASSERT_TRUE(snap->patches.contains(c.path));
    const d::PatchContent& got = snap->patches.at(c.path);
    if (c.too_large) {
      EXPECT_EQ(got, d::PatchContent(d::TooLarge{*c.too_large}));
    } else {
      ASSERT_TRUE(std::holds_alternative<d::Text>(got)) << "the patch is shown";
      EXPECT_FALSE(std::get<d::Text>(got).lines.empty());
    }
  }
}

TEST(DiffSnapshotParse, NumstatAndBaseLines) {
  // A rename has an empty path field followed by the old and new names, each ended by NUL. The
  // literal is split because "\03" would be read as one octal escape, and the s suffix keeps the
  // NUL bytes.
  auto files = d::parse_numstat_z("1\t2\ta\0" "3\t0\t\0from\0to\0-\t-\tb\0"s);
  ASSERT_TRUE(files) << files.error().text();
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[1], (d::DiffFile{"to", d::Renamed{"from"}, 3, 0}));
  // A record cut short is an error: here the closing NUL is missing, below the second name of a
  // rename.
  EXPECT_FALSE(d::parse_numstat_z("1\t2\ta"));
  EXPECT_FALSE(d::parse_numstat_z("1\t2\t\0from\0"s));
  auto bad = d::parse_numstat_z("x\t2\ta\0"s);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("\"x\\t2\\ta\""), std::string::npos) << bad.error().text();

  // A start and count become an inclusive range: 10,3 gives 10 to 12, a missing count means one
  // line, and 10,0 gives the empty range 11 to 10. The new file and the mode change touch no base
  // lines and yield no entry. Quoted names have their octal bytes decoded.
  auto r = d::parse_base_lines(
      "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -10,3 +10,4 @@\n-- not a header\n@@ -7 +8 @@\n@@ -10,0 +11 @@\n"
      "diff --git a/n b/n\n--- /dev/null\n+++ b/n\n@@ -0,0 +1 @@\n"
      "diff --git \"a/\\303\\251\" \"b/\\303\\251\"\n--- \"a/\\303\\251\"\n+++ \"b/\\303\\251\"\n@@ -1 +1 @@\n"
      "diff --git a/m b/m\nold mode 100644\nnew mode 100755\n");
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (d::BaseRanges{"x", {{10, 12}, {7, 7}, {11, 10}}}));
  EXPECT_EQ((*r)[1], (d::BaseRanges{"é", {{1, 1}}}));
  EXPECT_FALSE(d::parse_base_lines("diff --git a/x b/x\n--- a/x\n@@ +1 @@\n"));

  // Four lines follow the headers, counting the hunk line and the newline note; the limit of 3
  // leaves one omitted.
  auto patch = d::parse_patch("diff --git a/x b/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n\\ No newline\n", 3, 2000);
  EXPECT_EQ(std::get<d::Text>(patch).lines.size(), 3u);
  EXPECT_EQ(std::get<d::Text>(patch).omitted, 1u);
  EXPECT_EQ(d::parse_patch("Binary files a/x and b/x differ\n", 10, 10), d::PatchContent(d::Binary{}));
  EXPECT_EQ(d::parse_patch("no hunk\n", 10, 10), d::PatchContent(d::Text{}));
  // The limit counts characters, not bytes: each é takes two bytes in UTF-8.
  EXPECT_EQ(d::truncated("ééé", 2), "éé");
}

}  // namespace
