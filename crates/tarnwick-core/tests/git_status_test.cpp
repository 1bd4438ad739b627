/*
 * Checks how NUL-separated git output becomes per-path marks and a file listing, first on byte
 * strings built by hand and then on real repositories. Status records are parsed into entries, the
 * entries may be rebased onto a subfolder, and a mark tree built from them answers lookups for
 * files and for the folders above or below them. The listing of files takes a shorter path, from
 * bytes to a capped list without repeats. The repository tests drive both paths through real git
 * commands, with HOME and the system configuration switched away so that settings of the machine
 * do not change the output.
 */
#include <tarnwick_core/review/git_status.hpp>

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_test;
namespace gs = tarnwick_core::git_status;
using gs::GitMark;
using tarnwick_core::git::GitErrorKind;

// Ends each record with a NUL, the last one too, as git does under -z: z({"a", "b"}) gives the
// four bytes a, NUL, b, NUL. The parser treats output without a closing NUL as malformed, so a
// plain join would not do.
std::string z(std::initializer_list<std::string_view> records) {
  std::string out;
  for (auto r : records) {
    out += r;
    out += '\0';
  }
  return out;
}

struct MarkCase {
  const char* xy;
  GitMark mark;
};

// The first letter of a pair is the staged state and the second the state in the work tree. Where
// both are set neither side simply wins: AD is Deleted but MD is Modified, and AM and RM are
// Modified although the file is also new or moved. DD and AA repeat a letter yet are conflicts, so
// they have to be told apart from a plain deletion or addition.
TEST(GitStatusParse, EachStatusPairGivesItsMark) {
  const MarkCase cases[] = {
      {"!!", GitMark::Ignored},   {"??", GitMark::Untracked}, {"A ", GitMark::Added},    {" A", GitMark::Added},
      {"R ", GitMark::Moved},     {"C ", GitMark::Moved},     {"D ", GitMark::Deleted},  {" D", GitMark::Deleted},
      {" M", GitMark::Modified},  {"T ", GitMark::Modified},  {"AM", GitMark::Modified}, {"RM", GitMark::Modified},
      {"AD", GitMark::Deleted},   {"MD", GitMark::Modified},  {"DD", GitMark::Conflict}, {"AU", GitMark::Conflict},
      {"UD", GitMark::Conflict},  {"UA", GitMark::Conflict},  {"DU", GitMark::Conflict}, {"AA", GitMark::Conflict},
      {"UU", GitMark::Conflict},
  };
  for (const MarkCase& c : cases) {
    std::string rec = std::string(c.xy) + " f.txt";
    // A rename or copy takes two records, the new path and then its source. Without src.txt the
    // parser would refuse these pairs, and with it there is still one entry, not two.
    bool moved = std::string_view(c.xy).find_first_of("RC") != std::string_view::npos;
    auto entries = moved ? gs::parse_status(z({rec, "src.txt"})) : gs::parse_status(z({rec}));
    ASSERT_TRUE(entries) << c.xy << ": " << entries.error().text();
    ASSERT_EQ(entries->size(), 1u) << c.xy;
    EXPECT_EQ((*entries)[0].mark, c.mark) << c.xy;
    EXPECT_EQ((*entries)[0].path, "f.txt");
  }
}

// Under -z the new name comes first and the old one follows in a record of its own. The slash of
// "build/" is taken off the path and kept as the folder flag instead, so lookups can use the bare
// name.
TEST(GitStatusParse, RenameCarriesItsSourceAndFoldersLoseTheirSlash) {
  auto entries = gs::parse_status(z({"R  new.txt", "old.txt", "?? build/", " M a/b/c.txt"}));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0], (gs::StatusEntry{"new.txt", fs::path("old.txt"), false, GitMark::Moved}));
  EXPECT_EQ((*entries)[1], (gs::StatusEntry{"build", std::nullopt, true, GitMark::Untracked}));
  EXPECT_EQ((*entries)[2], (gs::StatusEntry{"a/b/c.txt", std::nullopt, false, GitMark::Modified}));
  // No output at all means nothing to report and gives an empty list; it is not mistaken for
  // output that lacks its closing NUL.
  EXPECT_TRUE(gs::parse_status("")->empty());
}

// One bad record fails the whole parse, even after a good one, as in the second case where " M
// a.txt" is fine and " M" is not. The detail holds the record at fault; for a rename with a
// missing or empty source that is the rename record itself.
TEST(GitStatusParse, MalformedOutputNamesTheRecord) {
  struct Bad {
    std::string bytes;
    std::string shown;
  };
  const Bad cases[] = {
      {" M a.txt", " M a.txt"},                  // no closing NUL: the whole output
      {z({" M a.txt", " M"}), " M"},             // three bytes or fewer
      {z({"R  new.txt"}), "R  new.txt"},         // rename without its source
      {z({"R  new.txt", ""}), "R  new.txt"},     // empty source
      {z({"  a.txt"}), "  a.txt"},               // two spaces
      {z({"XM a.txt"}), "XM a.txt"},             // unknown letter
      {z({"?M a.txt"}), "?M a.txt"},             // lone "?"
      {z({" !x a.txt"}), " !x a.txt"},           // no space as third byte
  };
  for (const Bad& c : cases) {
    auto r = gs::parse_status(c.bytes);
    ASSERT_FALSE(r) << c.shown;
    EXPECT_EQ(r.error().kind, GitErrorKind::UnexpectedOutput);
    EXPECT_EQ(r.error().detail, c.shown);
  }
}

// The change in a/b/c.txt is raised to a/b and to a, while the ignored a/ign.log leaves a at
// Modified. The path target/x has no entry of its own and takes its mark from the ignored folder
// above it. Raising stops below the listing folder, so the empty path has no mark although a file
// under it changed.
TEST(GitStatusMarks, RaisingReachesEveryFolderAbove) {
  auto entries = *gs::parse_status(z({" M a/b/c.txt", "!! target/", "!! a/ign.log"}));
  gs::TreeMarks t = gs::TreeMarks::from_entries(entries);
  EXPECT_EQ(t.mark_of("a/b/c.txt"), GitMark::Modified);
  EXPECT_EQ(t.mark_of("a/b"), GitMark::Modified);
  EXPECT_EQ(t.mark_of("a"), GitMark::Modified);
  EXPECT_EQ(t.mark_of("target"), GitMark::Ignored);
  EXPECT_EQ(t.mark_of("target/x"), GitMark::Ignored);
  EXPECT_EQ(t.mark_of("a/ign.log"), GitMark::Ignored);
  EXPECT_EQ(t.mark_of("other.txt"), std::nullopt);
  EXPECT_EQ(t.mark_of(""), std::nullopt);  // ignored paths do not mark the folder above

  // Where children differ, the stronger mark goes up whatever their order: Conflict beats
  // Untracked in x, and Deleted beats Added in y.
  gs::TreeMarks mixed = gs::TreeMarks::from_entries(
      *gs::parse_status(z({"?? x/new.txt", "UU x/both.txt", "A  y/add.txt", " D y/gone.txt"})));
  EXPECT_EQ(mixed.mark_of("x"), GitMark::Conflict);
  EXPECT_EQ(mixed.mark_of("y"), GitMark::Deleted);
}

// A folder reported as a whole is held twice: in marks for its own row and in whole_dirs for the
// paths below it, which git does not list one by one.
TEST(GitStatusMarks, WholeFolderCoversEverythingInside) {
  gs::TreeMarks t = gs::TreeMarks::from_entries(*gs::parse_status(z({"?? build/"})));
  EXPECT_EQ(t.marks.at("build"), GitMark::Untracked);
  EXPECT_EQ(t.whole_dirs.at("build"), GitMark::Untracked);
  EXPECT_EQ(t.mark_of("build/x/y.o"), GitMark::Untracked);

  // Listing new/sub while git reports "?? new/": the listing folder itself
  // is inside the untracked folder.
  auto rebased = gs::rebase_entries(*gs::parse_status(z({"?? new/", " M top.txt", "R  new/sub/b", "old/a"})), "new/sub");
  // Three entries go in and two come out. "new/" contains the listing folder and becomes the empty
  // path, top.txt lies outside and is dropped, and new/sub/b becomes b.
  ASSERT_EQ(rebased.size(), 2u);
  EXPECT_EQ(rebased[0].path, fs::path());
  EXPECT_EQ(rebased[1].path, "b");
  EXPECT_EQ(rebased[1].orig, std::nullopt);  // the source lies outside the listing
  // The empty path now stands for the whole listing, so unlisted files at whatever depth are
  // Untracked, while b keeps its own more exact mark.
  gs::TreeMarks inside = gs::TreeMarks::from_entries(rebased);
  EXPECT_EQ(inside.mark_of("anything.txt"), GitMark::Untracked);
  EXPECT_EQ(inside.mark_of("deep/er/file"), GitMark::Untracked);
  EXPECT_EQ(inside.mark_of("b"), GitMark::Moved);
}

// A comparison of plain characters would go wrong twice here: src2 starts with "src" without being
// inside it, and "s/" is a prefix of "src" without being a folder above it. Only src/a.c stays, as
// a.c.
TEST(GitStatusMarks, RebaseComparesWholeComponents) {
  auto rebased = gs::rebase_entries(*gs::parse_status(z({" M src2/a.c", " M src/a.c", "?? s/"})), "src");
  ASSERT_EQ(rebased.size(), 1u);
  EXPECT_EQ(rebased[0].path, "a.c");
}

// The names run from f0 to f249999, so a cut after 200000 paths ends with f199999. A list of
// exactly 200000 is complete and must not be flagged; truncated means that a further path was left
// out.
TEST(GitStatusIndex, CapsAtTheLimitAndDropsRepeats) {
  std::string many;
  for (int i = 0; i < 250000; ++i) many += "f" + std::to_string(i) + '\0';
  gs::FileIndex cut = gs::parse_index(many);
  EXPECT_EQ(cut.paths.size(), 200000u);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.paths.back(), "f199999");

  std::string exact;
  for (int i = 0; i < 200000; ++i) exact += "f" + std::to_string(i) + '\0';
  gs::FileIndex whole = gs::parse_index(exact);
  EXPECT_EQ(whole.paths.size(), 200000u);
  EXPECT_FALSE(whole.truncated);

  // Stages of a conflicted file come in a row; a trailing "/" goes.
  gs::FileIndex small = gs::parse_index(z({"a", "c.txt", "c.txt", "c.txt", "", "sub/", "z"}), 3);
  // The limit of 3 counts distinct paths: a, c.txt and sub fill it, the two repeats and the empty
  // record use no room, and z is the one left out.
  EXPECT_EQ(small.paths, (std::vector<fs::path>{"a", "c.txt", "sub"}));
  EXPECT_TRUE(small.truncated);
  // Repeats that come after the limit is reached are not lost paths, so the flag stays off.
  EXPECT_FALSE(gs::parse_index(z({"a", "a", "a"}), 1).truncated);
}

class GitStatusRepo : public ::testing::Test {
 protected:
  // Git reads user settings through HOME and system settings unless told not to. An ignore file or
  // status option set there could change what these tests see.
  void SetUp() override {
    setenv("HOME", home.path.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  TempDir home;
  Repo repo;
};

// The lists are compared whole and in order because the parsers depend on them. The -z option
// gives unquoted names with NUL ends, normal untracked mode reports a new folder as one record,
// and --no-optional-locks keeps status from writing a refreshed index.
TEST_F(GitStatusRepo, CommandsAreTheHardenedReadOnlyForms) {
  EXPECT_EQ(gs::status_command(repo.work).args,
            (std::vector<std::string>{"--no-optional-locks", "status", "--porcelain=v1", "-z", "--ignored=matching",
                                      "--untracked-files=normal"}));
  EXPECT_EQ(gs::index_command(repo.work).args,
            (std::vector<std::string>{"ls-files", "-co", "--exclude-standard", "-z"}));
}

TEST_F(GitStatusRepo, IndexListsTrackedAndUntrackedButNotIgnored) {
  write_file(repo.work / ".gitignore", "*.o\n");
  write_file(repo.work / "src" / "main.c", "int main;\n");
  repo.commit("src");
  write_file(repo.work / "src" / "new.c", "x\n");
  write_file(repo.work / "src" / "main.o", "obj\n");
  // Git would quote and escape such a name in its ordinary output. It has to come back byte for
  // byte, so the path is built from raw bytes and not from converted text.
  const std::string odd = std::string("we\xff ird\tname");  // not UTF-8, with a tab
  write_file(repo.work / odd, "x\n");
  auto listing = gs::index(repo.work);
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_FALSE(listing->truncated);
  std::vector<fs::path> want = {".gitignore", "README.md", "src/main.c", "src/new.c", fs::path(odd)};
  std::vector<fs::path> got = listing->paths;
  // Both sides are sorted because the order between tracked and untracked files is not part of
  // what is checked.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  // Asked from src, the listing gives paths relative to src, and the ignore rule in the folder
  // above still keeps main.o out.
  auto sub = gs::index(repo.work / "src");
  ASSERT_TRUE(sub);
  std::sort(sub->paths.begin(), sub->paths.end());
  EXPECT_EQ(sub->paths, (std::vector<fs::path>{"main.c", "new.c"}));
}

// Porcelain status names paths from the top of the repository, so the marks have to be rebased
// onto app before names such as keep.txt can be looked up.
TEST_F(GitStatusRepo, TreeMarksOfASubfolder) {
  write_file(repo.work / ".gitignore", "target/\n");
  write_file(repo.work / "app" / "keep.txt", "1\n");
  write_file(repo.work / "app" / "old.txt", "old contents that stay the same\n");
  repo.commit("app");
  write_file(repo.work / "app" / "keep.txt", "2\n");
  fs::create_directories(repo.work / "app" / "lib");
  // The move is staged and the contents stay the same, so git pairs the two names as a rename and
  // not as a deletion and an addition.
  git(repo.work, {"mv", "app/old.txt", "app/lib/moved.txt"});
  write_file(repo.work / "app" / "fresh" / "a.txt", "a\n");
  write_file(repo.work / "app" / "target" / "out.bin", "b\n");
  write_file(repo.work / "README.md", "changed outside the listing\n");
  auto marks = gs::tree_marks(repo.work / "app");
  ASSERT_TRUE(marks) << marks.error().text();
  EXPECT_EQ(marks->mark_of("keep.txt"), GitMark::Modified);
  EXPECT_EQ(marks->mark_of("lib/moved.txt"), GitMark::Moved);
  EXPECT_EQ(marks->mark_of("lib"), GitMark::Moved);
  EXPECT_EQ(marks->mark_of("fresh"), GitMark::Untracked);
  EXPECT_EQ(marks->mark_of("fresh/a.txt"), GitMark::Untracked);
  EXPECT_EQ(marks->mark_of("target/out.bin"), GitMark::Ignored);
  EXPECT_EQ(marks->mark_of("../README.md"), std::nullopt);
  EXPECT_EQ(marks->marks.count("README.md"), 0u);

  // At the top the same work shows the folders raised.
  auto top = gs::tree_marks(repo.work);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->mark_of("README.md"), GitMark::Modified);
  // The folder holds modified, moved, untracked and ignored items at once, and Modified is the
  // mark that comes out on top.
  EXPECT_EQ(top->mark_of("app"), GitMark::Modified);
}

TEST_F(GitStatusRepo, ConflictMarksTheFileAndItsFolders) {
  write_file(repo.work / "d" / "f.txt", "base\n");
  repo.commit("base");
  git(repo.work, {"checkout", "-q", "-b", "side"});
  write_file(repo.work / "d" / "f.txt", "side\n");
  repo.commit("side");
  git(repo.work, {"checkout", "-q", "main"});
  write_file(repo.work / "d" / "f.txt", "main\n");
  repo.commit("main");
  platform::process::Command c;
  // HOME is a temporary folder, so the merge is given its identity on the command line.
  c.argv = {"git", "-c", "user.name=t", "-c", "user.email=t@e", "merge", "-q", "side"};
  c.cwd = repo.work;
  (void)platform::process::run(c);  // fails with a conflict, as meant
  auto marks = gs::tree_marks(repo.work);
  ASSERT_TRUE(marks);
  EXPECT_EQ(marks->mark_of("d/f.txt"), GitMark::Conflict);
  EXPECT_EQ(marks->mark_of("d"), GitMark::Conflict);
  auto listing = gs::index(repo.work);
  ASSERT_TRUE(listing);
  // While the conflict lasts the index holds three stages of the file, and ls-files prints its
  // name for each. The listing has to show it once.
  EXPECT_EQ(std::count(listing->paths.begin(), listing->paths.end(), fs::path("d/f.txt")), 1);
}

// Git runs here and refuses, so the kind is CommandFailed, not GitNotFound or UnexpectedOutput.
TEST_F(GitStatusRepo, NotARepositoryIsGitsOwnFailure) {
  TempDir plain;
  auto marks = gs::tree_marks(plain.path);
  ASSERT_FALSE(marks);
  EXPECT_EQ(marks.error().kind, GitErrorKind::CommandFailed);
  auto listing = gs::index(plain.path);
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, GitErrorKind::CommandFailed);
}

TEST_F(GitStatusRepo, RepositoryHooksNeverRun) {
  // A worktree an agent wrote may set its own hooks folder; status and the
  // listing run none of them.
  fs::path marker = repo.tmp.path / "hook-ran";
  fs::path hooks = repo.tmp.path / "hooks";
  write_file(hooks / "post-index-change", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
  // Git skips a hook that is not executable, so without this the marker would be missing for the
  // wrong reason.
  fs::permissions(hooks / "post-index-change", fs::perms::owner_all);
  git(repo.work, {"config", "core.hooksPath", hooks.string()});
  write_file(repo.work / "README.md", "touched\n");
  // Both calls must succeed first; a missing marker after a failed command would prove nothing.
  ASSERT_TRUE(gs::tree_marks(repo.work));
  ASSERT_TRUE(gs::index(repo.work));
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
