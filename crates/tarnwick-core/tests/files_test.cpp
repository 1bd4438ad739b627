/*
 * Checks the file operations of a project folder against a real temporary tree. Each operation
 * takes a path through the Root, which refuses what leads outside, touches .git or would replace
 * something, and only then acts; the tests read the error kind and then the disk, to see that a
 * refusal changed nothing. Copies are built under temporary names, so many tests end by looking
 * for leftovers. The fixture points XDG_DATA_HOME into its own folder, which makes Trash results
 * predictable, and one test uses the global hook BETWEEN_CHECK_AND_ACT to change the tree in the
 * middle of an operation.
 */
#include <tarnwick_core/explorer/files.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include <platform/lang.hpp>
#include <platform/process.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core::files;
using Kind = FilesError::Kind;

namespace {

// Holds the project "proj", a sibling "outside" that operations must not reach by accident, and
// "data" for the Trash. root is optional because a Root comes only from open; the tests use it
// unchecked, since gtest skips the test body after a fatal failure in SetUp.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "files-test-XXXXXX").string();
    base = fs::canonical(mkdtemp(tmpl.data()));
    fs::create_directories(base / "proj" / "src");
    fs::create_directories(base / "outside");
    fs::create_directories(base / "data");
    // Copied at once, because the pointer from getenv may not survive the setenv below.
    old_data = getenv("XDG_DATA_HOME") ? std::optional<std::string>(getenv("XDG_DATA_HOME")) : std::nullopt;
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    auto opened = Root::open(base / "proj");
    ASSERT_TRUE(opened.has_value());
    root = *opened;
    dir = root->path();
  }
  void TearDown() override {
    // The hook is global; a test that stops halfway would otherwise leave it set for the next one.
    BETWEEN_CHECK_AND_ACT = nullptr;
    // A variable that was not set is removed again, which is not the same as leaving it empty.
    if (old_data)
      setenv("XDG_DATA_HOME", old_data->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    // Removal needs write access to base; the error codes keep a failed cleanup from throwing.
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base, ec);
  }
  // Creates missing parents and replaces the content of an existing file.
  void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A missing file reads as "", so comparing with text that is not empty also proves that the file
  // exists.
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Looks at every depth, but does not enter linked folders, which the iterator leaves alone by
  // default.
  static bool temps_below(const fs::path& folder) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.path().filename().string().starts_with(TEMP_PREFIX)) return true;
    return false;
  }
  static Kind kind_of(const FilesError& e) { return e.kind; }

  fs::path base, dir;
  std::optional<Root> root;
  std::optional<std::string> old_data;
};

}  // namespace

TEST_F(FilesTest, ValidateTable) {
  fs::create_directories(dir / "a" / "b");
  // A link inside the project that leads out of it: "out" itself is a valid item, "out/x" is not.
  fs::create_directory_symlink(base / "outside", dir / "out");
  struct Case {
    fs::path path;
    bool refuse_git;
    std::optional<Kind> error;
    fs::path result;  ///< relative to the root
  };
  // Dots are resolved before judging, so "a/../b" is b, and ".." at the top is Outside. The last
  // name may be missing or a link, but its parent must exist and lie inside. .git is refused in
  // any letter case and at any depth, yet only as a whole name: .gitignore passes. The NUL case
  // gives its length of 3, or the string would end at "a".
  const Case cases[] = {
      {"", true, std::nullopt, ""},
      {".", true, std::nullopt, ""},
      {"..", true, Kind::Outside, {}},
      {"a/../..", true, Kind::Outside, {}},
      {"a/../b", true, std::nullopt, "b"},
      {"a/b/new.txt", true, std::nullopt, "a/b/new.txt"},
      {dir / "a" / "b", true, std::nullopt, "a/b"},
      {base / "outside" / "x", true, Kind::Outside, {}},
      {"out/x", true, Kind::Outside, {}},
      {"out", true, std::nullopt, "out"},
      {".git", true, Kind::InsideGit, {}},
      {".GIT", true, Kind::InsideGit, {}},
      {"sub/.Git/config", true, Kind::InsideGit, {}},
      {".git", false, std::nullopt, ".git"},
      {".github/x", true, Kind::Io, {}},  // accepted as a name; its parent is missing
      {".gitignore", true, std::nullopt, ".gitignore"},
      {"missing/x", true, Kind::Io, {}},
      {fs::path(std::string("a\0b", 3)), true, Kind::Io, {}},
  };
  for (const Case& c : cases) {
    auto got = root->validate(c.path, c.refuse_git);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.path;
      EXPECT_EQ(got.error().kind, *c.error) << c.path << " " << got.error().text();
    } else {
      ASSERT_TRUE(got.has_value()) << c.path << " " << got.error().text();
      // The root is compared as dir itself, because dir / "" would add a trailing slash and no
      // longer be equal.
      EXPECT_EQ(*got, c.result.empty() ? dir : dir / c.result) << c.path;
    }
  }
  fs::create_directory(dir / ".github");
  // The same path that failed with Io in the table passes once its parent exists.
  EXPECT_TRUE(root->validate(".github/x", true).has_value());
  auto missing = root->validate("missing/x", true);
  // For a missing parent the error names the parent, while an outside path is reported as it was
  // given.
  EXPECT_EQ(missing.error().path, dir / "missing");
  auto outside = root->validate(base / "outside" / "x", true);
  EXPECT_EQ(outside.error().path, base / "outside" / "x");
}

TEST_F(FilesTest, OpenFailsOnMissingAndFile) {
  auto missing = Root::open(base / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Io);
  EXPECT_EQ(missing.error().path, base / "nope");
  put(base / "file", "x");
  auto file = Root::open(base / "file");
  ASSERT_FALSE(file);
  // The underlying system error is kept beside the kind, so callers can tell a file from a missing
  // folder; both are Io.
  EXPECT_EQ(file.error().error, std::errc::not_a_directory);
}

TEST_F(FilesTest, ListGivesKindsAndRefusesALinkToAFolder) {
  put(dir / "src" / "main.rs", "fn main() {}");
  fs::create_directory(dir / ".git");
  fs::create_directory_symlink(dir / "src", dir / "link");
  // The listing reports temporaries like other files; leaving them out is up to the code that
  // builds rows.
  put(dir / (std::string(TEMP_PREFIX) + "0123"), "");
  auto listed = root->list("");
  ASSERT_TRUE(listed) << listed.error().text();
  std::map<std::string, EntryKind> kinds;
  for (const Entry& e : *listed) {
    kinds[e.name] = e.kind;
    EXPECT_EQ(e.path, dir / e.name);
  }
  // Checked before the lookups, as operator[] on a map would add a missing name.
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds["src"], EntryKind::Dir);
  EXPECT_EQ(kinds[".git"], EntryKind::Dir);
  EXPECT_EQ(kinds["link"], EntryKind::Symlink);
  EXPECT_EQ(kinds[std::string(TEMP_PREFIX) + "0123"], EntryKind::File);
  // Reading .git is allowed; it is changes inside it that are refused.
  EXPECT_TRUE(root->list(".git"));
  // The link is not followed, so it counts as something other than a folder, although its target
  // is one.
  auto link = root->list("link");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, Kind::Io);
  EXPECT_EQ(link.error().error, std::errc::not_a_directory);
  EXPECT_TRUE(root->list("src"));
}

TEST_F(FilesTest, CreateNeverOverwrites) {
  auto file = root->create_file("src/new.txt");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_EQ(*file, dir / "src" / "new.txt");
  EXPECT_TRUE(fs::is_regular_file(*file));
  auto folder = root->create_dir("src/sub");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(*folder));
  // exists() follows links and would call this name free. The name is taken all the same, and
  // creating through it could make a file at the target.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* taken : {"src/new.txt", "src/sub", "dangling"}) {
    auto again_file = root->create_file(taken);
    ASSERT_FALSE(again_file) << taken;
    EXPECT_EQ(again_file.error().kind, Kind::Exists) << taken;
    EXPECT_EQ(again_file.error().path, dir / taken);
    auto again_dir = root->create_dir(taken);
    ASSERT_FALSE(again_dir) << taken;
    EXPECT_EQ(again_dir.error().kind, Kind::Exists) << taken;
  }
  EXPECT_EQ(root->create_file(".git/x").error().kind, Kind::InsideGit);
  // Missing parents are not created, and the check below makes sure that no part of the path was
  // left behind.
  EXPECT_EQ(root->create_dir("a/b").error().kind, Kind::Io);
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST_F(FilesTest, RenameAndMoveRefusals) {
  put(dir / "a.txt", "a");
  put(dir / "b.txt", "b");
  fs::create_directories(dir / "folder" / "inner");
  struct Case {
    fs::path from, to;
    Kind error;
  };
  // Renaming an item to its own name counts as Exists. A folder cannot go below itself, and the
  // empty path means the root, which stays where it is.
  const Case cases[] = {
      {"a.txt", "b.txt", Kind::Exists},
      {"a.txt", "a.txt", Kind::Exists},
      {"folder", "folder/inner/folder", Kind::IntoItself},
      {"", "elsewhere", Kind::RootProtected},
      {"a.txt", ".git/a.txt", Kind::InsideGit},
      {"a.txt", "../a.txt", Kind::Outside},
  };
  for (const Case& c : cases) {
    auto renamed = root->rename(c.from, c.to);
    ASSERT_FALSE(renamed) << c.from << " -> " << c.to;
    EXPECT_EQ(renamed.error().kind, c.error) << c.from << " -> " << c.to << ": " << renamed.error().text();
    // Both calls can share one row because a refused rename leaves the source in place.
    auto moved = root->move_item(c.from, c.to);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, c.error);
  }
  EXPECT_EQ(slurp(dir / "b.txt"), "b");
  EXPECT_EQ(root->duplicate("").error().kind, Kind::RootProtected);
  EXPECT_EQ(root->trash("").error().kind, Kind::RootProtected);
  // A rename may also change the folder, as long as the new name is free.
  auto renamed = root->rename("a.txt", "folder/c.txt");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(slurp(dir / "folder" / "c.txt"), "a");
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST_F(FilesTest, LinkInsideLeadingOutCanBeRenamedAndTrashed) {
  fs::create_directory_symlink(base / "outside", dir / "out");
  put(base / "outside" / "keep.txt", "keep");
  // Passing through the link is refused; the calls below act on the link itself, which lies in the
  // project.
  EXPECT_EQ(root->create_file("out/new.txt").error().kind, Kind::Outside);
  auto renamed = root->rename("out", "out2");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_TRUE(fs::is_symlink(dir / "out2"));
  auto trashed = root->trash("out2");
  ASSERT_TRUE(trashed) << trashed.error().text();
  // symlink_status looks at the name itself, so a link left behind would be noticed whatever it
  // points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out2")));
  // Only the link went to the Trash; the folder it points to keeps its content.
  EXPECT_EQ(slurp(base / "outside" / "keep.txt"), "keep");
}

TEST_F(FilesTest, DuplicateNames) {
  put(dir / "notes.txt", "n");
  put(dir / "archive.tar.gz", "z");
  put(dir / ".env", "e");
  fs::create_directory(dir / "lib.old");
  put(dir / "src" / "x.rs", "x");
  struct Case {
    fs::path item, copy;
  };
  // Order matters: each "notes.txt" row meets the copies made by the rows before, hence copy, copy
  // 2, copy 3. The word goes before the last dot, so "archive.tar.gz" becomes "archive.tar
  // copy.gz"; a leading dot starts no extension, and folders follow the same rule.
  const Case cases[] = {
      {"notes.txt", "notes copy.txt"},   {"notes.txt", "notes copy 2.txt"}, {"notes.txt", "notes copy 3.txt"},
      {"archive.tar.gz", "archive.tar copy.gz"}, {".env", ".env copy"},      {"src", "src copy"},
      {"lib.old", "lib copy.old"},
  };
  for (const Case& c : cases) {
    auto copy = root->duplicate(c.item);
    ASSERT_TRUE(copy) << c.item << ": " << copy.error().text();
    EXPECT_EQ(*copy, dir / c.copy);
  }
  EXPECT_EQ(slurp(dir / "src copy" / "x.rs"), "x");
  EXPECT_EQ(slurp(dir / "notes copy 3.txt"), "n");
  EXPECT_FALSE(temps_below(dir));
}

TEST_F(FilesTest, CopyKeepsModeLinksAndRefusesGitAndSpecialFiles) {
  put(dir / "tree" / "run.sh", "#!/bin/sh\n");
  fs::permissions(dir / "tree" / "run.sh", fs::perms(0755));
  // Link targets are copied as text, not resolved, so the relative one points to the copied
  // run.sh, and the dangling one is no error.
  fs::create_symlink("run.sh", dir / "tree" / "rel");
  fs::create_symlink("/nowhere/at/all", dir / "tree" / "dangling");
  auto copied = root->copy("tree", "tree2");
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_EQ(fs::status(dir / "tree2" / "run.sh").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(dir / "tree2" / "rel"), "run.sh");
  EXPECT_EQ(fs::read_symlink(dir / "tree2" / "dangling"), "/nowhere/at/all");

  // A .git at any depth stops the whole copy. The error names that folder, and the destination
  // must not appear even in part.
  fs::create_directories(dir / "withgit" / "deep" / ".git");
  auto git = root->copy("withgit", "withgit2");
  ASSERT_FALSE(git);
  EXPECT_EQ(git.error().kind, Kind::InsideGit);
  EXPECT_EQ(git.error().path, dir / "withgit" / "deep" / ".git");
  EXPECT_FALSE(fs::exists(dir / "withgit2"));

  fs::create_directories(dir / "pipes");
  // Opening a pipe to read it would wait for a writer, so special files have to be refused and not
  // copied.
  ASSERT_EQ(::mkfifo((dir / "pipes" / "fifo").c_str(), 0600), 0);
  auto pipe = root->copy("pipes", "pipes2");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind, Kind::Unsupported);
  EXPECT_FALSE(fs::exists(dir / "pipes2"));
  EXPECT_FALSE(temps_below(dir));
}

TEST_F(FilesTest, ImportFromOutside) {
  put(base / "outside" / "drop" / "a.txt", "dropped");
  // The source is a full path outside the root, the target a folder inside it; the copy keeps the
  // source's last name, here "drop".
  auto imported = root->import(base / "outside" / "drop", "src");
  ASSERT_TRUE(imported) << imported.error().text();
  EXPECT_EQ(*imported, dir / "src" / "drop");
  EXPECT_EQ(slurp(dir / "src" / "drop" / "a.txt"), "dropped");
  EXPECT_EQ(root->import(base / "outside" / "drop", "src").error().kind, Kind::Exists);
  // "/" has no last name that a copy could take.
  EXPECT_EQ(root->import("/", "src").error().kind, Kind::Unsupported);
  put(dir / "file.txt", "f");
  auto not_folder = root->import(base / "outside" / "drop", "file.txt");
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error().error, std::errc::not_a_directory);
  fs::create_directories(base / "outside" / "repo" / ".git");
  // The rule against .git holds for imported trees too, though the source is not in the project.
  EXPECT_EQ(root->import(base / "outside" / "repo", "src").error().kind, Kind::InsideGit);
  EXPECT_FALSE(temps_below(dir));
}

TEST_F(FilesTest, PublishCopyRefusesAnExistingDestinationAndLeavesNoTemporary) {
  put(base / "outside" / "a.txt", "a");
  fs::create_symlink("nowhere", dir / "dangling");
  // Called with full paths and no Root, so this function has to refuse a taken destination itself,
  // a dangling link included.
  auto r = publish_copy(base / "outside" / "a.txt", dir / "dangling");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Exists);
  EXPECT_FALSE(temps_below(dir));
}

TEST_F(FilesTest, VerifyTreeFindsDifferences) {
  put(base / "outside" / "a" / "f", "one");
  put(base / "outside" / "b" / "f", "two");
  put(base / "outside" / "c" / "f", "one");
  put(base / "outside" / "c" / "g", "");
  EXPECT_TRUE(verify_tree(base / "outside" / "a", base / "outside" / "a"));
  // Both files are 3 bytes long, so comparing sizes would not be enough; the content has to be
  // read.
  EXPECT_EQ(verify_tree(base / "outside" / "a", base / "outside" / "b").error().kind, Kind::CopyDiffers);
  // "c" holds the same "f" plus an empty "g": an extra name in the copy is a difference too,
  // reported with the copy's folder.
  auto names = verify_tree(base / "outside" / "a", base / "outside" / "c");
  EXPECT_EQ(names.error().kind, Kind::CopyDiffers);
  EXPECT_EQ(names.error().path, base / "outside" / "c");
  auto digest = sha256_file(base / "outside" / "a" / "f");
  ASSERT_TRUE(digest);
  EXPECT_EQ((*digest)[0], 0x76);  // sha256("one") = 7692c3ad...
  EXPECT_EQ(sorted_names(base / "outside" / "c").value(), (std::vector<std::string>{"f", "g"}));
}

TEST_F(FilesTest, AParentSwappedForALinkBetweenCheckAndActLeadsNowhere) {
  fs::create_directories(dir / "sub");
  put(dir / "sub" / "a.txt", "a");
  // Has the same name as the file in "sub", so an operation that followed the link would find
  // something to act on.
  put(base / "outside" / "a.txt", "outside");
  // Each operation checks "sub/..." and then, before it acts, finds "sub"
  // replaced by a link to a folder outside the project.
  auto swap = [&] {
    std::error_code ec;
    // A second call during one operation changes nothing; without this the link itself would be
    // moved on top of the real folder's new name.
    if (fs::is_symlink(dir / "sub")) return;
    fs::rename(dir / "sub", dir / "sub-real", ec);
    fs::create_directory_symlink(base / "outside", dir / "sub", ec);
  };
  auto unswap = [&] {
    std::error_code ec;
    // Removes the link, not the folder behind it; only then is the name free for the real folder.
    fs::remove(dir / "sub", ec);
    fs::rename(dir / "sub-real", dir / "sub", ec);
  };
  struct Op {
    const char* name;
    std::function<std::optional<FilesError>()> run;
  };
  // Generic, because the operations return results with different value types; only the error
  // matters here.
  auto err = [](auto r) -> std::optional<FilesError> {
    if (r) return std::nullopt;
    return r.error();
  };
  const Op ops[] = {
      {"create_file", [&] { return err(root->create_file("sub/new.txt")); }},
      {"create_dir", [&] { return err(root->create_dir("sub/newdir")); }},
      {"rename", [&] { return err(root->rename("sub/a.txt", "sub/b.txt")); }},
      {"move_item", [&] { return err(root->move_item("sub/a.txt", "moved.txt")); }},
      {"copy", [&] { return err(root->copy("sub/a.txt", "sub/c.txt")); }},
      {"trash", [&] { return err(root->trash("sub/a.txt")); }},
      {"import", [&] {
         put(base / "drop.txt", "drop");
         return err(root->import(base / "drop.txt", "sub"));
       }},
  };
  for (const Op& op : ops) {
    // Set just around the operation, so the steps that follow are not disturbed.
    BETWEEN_CHECK_AND_ACT = swap;
    auto failure = op.run();
    BETWEEN_CHECK_AND_ACT = nullptr;
    ASSERT_TRUE(failure.has_value()) << op.name;
    EXPECT_EQ(failure->kind, Kind::Outside) << op.name << ": " << failure->text();
    // Must come before the checks: until then "sub/a.txt" would be read through the link, from the
    // outside folder.
    unswap();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(base / "outside")) names.push_back(e.path().filename().string());
    // Nothing may have appeared or gone: a new.txt, newdir or c.txt here would mean that the
    // operation had followed the link.
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"}) << op.name;
    EXPECT_EQ(slurp(base / "outside" / "a.txt"), "outside") << op.name;
    EXPECT_EQ(slurp(dir / "sub" / "a.txt"), "a") << op.name;
  }
}

TEST_F(FilesTest, TrashIsReadBackByTrashList) {
  // The Trash stores the original path percent-encoded, so a space and a "%" show whether writing
  // and reading agree.
  put(dir / "src" / "old notes%.txt", "old");
  auto trashed = root->trash("src/old notes%.txt");
  ASSERT_TRUE(trashed) << trashed.error().text();
  EXPECT_EQ(*trashed, (base / "data" / "Trash" / "files" / "old notes%.txt").string());
  EXPECT_EQ(slurp(*trashed), "old");
  EXPECT_FALSE(fs::exists(dir / "src" / "old notes%.txt"));
  // The same path again: the second item needs another name in the Trash, and the first must not
  // be replaced.
  put(dir / "src" / "old notes%.txt", "again");
  auto second = root->trash("src/old notes%.txt");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *trashed);
  EXPECT_EQ(slurp(*second), "again");

  // Uses an independent program to read the Trash, so the test needs trash-list installed.
  platform::process::Command list;
  list.argv = {"trash-list"};
  list.timeout = std::chrono::seconds(60);
  auto listed = platform::process::run(list);
  ASSERT_TRUE(listed && listed->ok()) << (listed ? listed->err : listed.error().text());
  const std::string& out = listed->out;
  const std::string original = (dir / "src" / "old notes%.txt").string();
  // The path is searched from both ends; different positions mean that it is listed at least
  // twice, once for each item.
  size_t first = out.find(original), last = out.rfind(original);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_NE(first, last) << out;
  EXPECT_EQ(root->trash("src/gone.txt").error().kind, Kind::Io);
}

TEST_F(FilesTest, StaleTemporariesByAge) {
  const std::string tmp = std::string(TEMP_PREFIX) + "00112233445566778899aabbccddeeff";
  // Of these, two may be reported. The one in .git is not searched for, and the one inside another
  // temporary goes away with the outer one.
  put(dir / "src" / tmp, "half");
  fs::create_directories(dir / ".git" / tmp);
  fs::create_directories(dir / tmp / "inner" / tmp);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "src" / tmp).c_str(), &st), 0);
  // A program cannot set a change time, so the test moves the "now" it passes in instead. The
  // extra second covers the folders made just after this file: at made + 24 h they too are a full
  // day old, while at made + 23 h none is.
  const std::time_t made = std::max(st.st_ctim.tv_sec, std::time_t(0)) + 1;
  EXPECT_TRUE(stale_temps(dir, made + 23 * 3600).empty());
  auto found = stale_temps(dir, made + 24 * 3600);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<fs::path>{dir / tmp, dir / "src" / tmp}));
  // A clock that stands before the change time gives a negative age, which must not count as old.
  EXPECT_TRUE(stale_temps(dir, made - 100).empty());
}

TEST_F(FilesTest, RemoveTreeNeverFollowsLinks) {
  put(base / "outside" / "keep" / "k.txt", "k");
  fs::create_directories(dir / "gone" / "ro");
  put(dir / "gone" / "ro" / "f", "f");
  fs::create_directory_symlink(base / "outside" / "keep", dir / "gone" / "link");
  // Without write permission on "ro", its owner cannot delete "f"; remove_tree has to restore
  // access on the way down.
  fs::permissions(dir / "gone" / "ro", fs::perms(0500));
  ASSERT_TRUE(remove_tree(dir / "gone"));
  EXPECT_FALSE(fs::exists(dir / "gone"));
  // The link was deleted as a link, so the file behind it is still there.
  EXPECT_EQ(slurp(base / "outside" / "keep" / "k.txt"), "k");
  EXPECT_TRUE(remove_tree(dir / "gone"));  // not found is done
}

TEST(FilesErrorText, BothLanguages) {
  // The fields are kind, source, copy and detail; the message names the copy first, in both
  // languages.
  FilesError e{Kind::TrashAfterCopy, "/p/src", "/q/copy", "full"};
  EXPECT_EQ(e.text(), "the copy at /q/copy is complete, but /p/src could not go to the Trash and stays in place: full");
  {
    platform::lang::OverrideGuard es(platform::lang::Lang::Es);
    // The same error object now reads in Spanish, so the language is chosen when text() is called,
    // not when the error is made.
    EXPECT_EQ(e.text(), "la copia en /q/copy está completa, pero /p/src no pudo ir a la Papelera y sigue en su sitio: full");
    EXPECT_EQ((FilesError{Kind::Outside, "/x"}.text()), "la ruta /x está fuera del proyecto");
  }
  // EEXIST gets a kind of its own, which lets callers treat a taken name apart from other system
  // errors.
  EXPECT_EQ(io_error("/x", EEXIST).kind, Kind::Exists);
  EXPECT_EQ(io_error("/x", ENOENT).text(), "I/O error in /x: No such file or directory");
}
