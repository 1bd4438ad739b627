/*
 * Checks how a picked folder becomes a project: naming it, comparing paths, noting Windows drives,
 * listing the repositories directly inside it and building project records. The path tests are
 * plain tables of input and expected answer. The ChildRepos tests work on real folders and git
 * repositories below a temporary home, which the fixture puts in HOME before each test and takes
 * out afterwards. Paths are compared by their components without resolving them, and the listing
 * relies on the same idea to mark repositories that are already projects.
 */
#include <tarnwick_app/session/add_project.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include <platform/process.hpp>
#include "git_repo.hpp"
#include "temp_home.hpp"

namespace {

namespace ap = tarnwick::add_project;
namespace fs = std::filesystem;

using tw_test::git;
using tw_test::repo;

TEST(FolderName, LastComponentOrTheWholePath) {
  // A trailing or doubled slash does not change the name. The root and a path ending in ".." have
  // no usable last component, so the whole path is returned. The literal is split after \xff
  // because b, a and d are hex digits and would otherwise be read as part of the escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/site", "site"}, {"/home/u/site/", "site"}, {"/home//u//api", "api"}, {"relative/x", "x"},
      {"/", "/"},               {"/home/u/..", "/home/u/.."}, {"/home/u/\xff" "bad", "\xef\xbf\xbd" "bad"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ap::folder_name(path), name) << path;
}

TEST(SamePath, ComponentsNotCanonicalForms) {
  EXPECT_TRUE(ap::same_path("/a/b", "/a/b/"));
  EXPECT_TRUE(ap::same_path("/a//b", "/a/b"));
  EXPECT_FALSE(ap::same_path("/a/b", "/a/c"));
  // Both paths would lead to the same folder if /a is a plain directory, but ".." is kept as a
  // component, so they count as different.
  EXPECT_FALSE(ap::same_path("/a/../a/b", "/a/b"));
  EXPECT_FALSE(ap::same_path("a/b", "/a/b"));
}

// Every pair of a table agrees with comparing the paths' own parts (empty
// and "." ones left out).
TEST(SamePath, AgreesWithThePathsOwnParts) {
  const std::vector<std::string> paths = {
      "",   "/",      "//",    "/a",    "a",      "./a",    "a/.",   "/a/./b", "/a/b",   "/a/b/",  "/a//b",
      "//a/b", "a/b", "a/b//", "/a/..", "/a/../b", "..",    "/.",    ".",      "/a/b/c", "/a/bc",  "/ab/c",
      "/a/b\xff", "/a/ b", "/a/b/.", "///", "/./", "a//", "/a/b/../b",
  };
  // Iterating an absolute path yields "/" as its first part, which keeps "/a" apart from "a". A
  // trailing slash yields an empty part, dropped here so that "/a/b/" equals "/a/b".
  const auto reference = [](const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path)
      if (!part.empty() && part != ".") parts.push_back(part.string());
    return parts;
  };
  // Both orders of every pair are tried, and each path against itself, so a lopsided comparison
  // would show up too.
  for (const auto& a : paths)
    for (const auto& b : paths) EXPECT_EQ(ap::same_path(a, b), reference(a) == reference(b)) << "'" << a << "' '" << b << "'";
}

TEST(WindowsDriveNote, OnlyADriveLetterAloneOrWithABackslash) {
  // "C:/work" has a drive letter but a forward slash, and "1:\x" has the backslash but no letter,
  // so neither gets a note.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"C:", true}, {"d:\\work\\site", true}, {"C:/work", false}, {"/mnt/c", false}, {"1:\\x", false}, {"C", false},
  };
  for (const auto& [path, noted] : cases) {
    tarnwick_core::model::Project p;
    p.name = "site";
    p.path = path;
    auto note = ap::windows_drive_note(p);
    EXPECT_EQ(note.has_value(), noted) << path;
    if (note) {
      EXPECT_TRUE(note->starts_with("site is on a Windows drive."));
    }
  }
}

class ChildRepos : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    saved_home_ = home ? home : "";
    setenv("HOME", tmp_.path().c_str(), 1);
  }
  void TearDown() override { setenv("HOME", saved_home_.c_str(), 1); }
  // One level below the temporary home, so a test can put folders beside it as well as in it. The
  // fixture does not create it; each test does.
  fs::path root() const { return tmp_.path() / "top"; }
  tw_test::TempHome tmp_;
  std::string saved_home_;
};

TEST_F(ChildRepos, RepositoriesDirectlyInsideSortedByBytes) {
  repo(root() / "beta");
  repo(root() / "Zeta");
  repo(root() / ".hidden");                       // hidden: never offered
  repo(root() / "deep" / "inner");                // not directly inside
  fs::create_directories(root() / "plain");       // no .git
  std::ofstream(root() / "file.txt") << "x";
  repo(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", root() / "linked");  // a link is followed
  fs::create_directories(root() / "wt");
  std::ofstream(root() / "wt" / ".git") << "gitdir: /nowhere\n";  // a .git file counts
  // The known project is given with a trailing slash, yet beta must still be recognised as already
  // added.
  auto found = ap::child_repos(root(), {root() / "beta/"});
  ASSERT_TRUE(found) << found.error();
  std::vector<std::string> names;
  for (const auto& r : *found) names.push_back(r.name);
  // Byte order puts "Zeta" before "beta", since Z is 0x5A and b is 0x62. The index checks below
  // depend on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "beta", "linked", "wt"}));
  EXPECT_TRUE((*found)[1].already);
  EXPECT_FALSE((*found)[0].already);
  // The link's own path is reported, not the folder it points to.
  EXPECT_EQ((*found)[2].path, root() / "linked");
}

TEST_F(ChildRepos, ANameThatIsNotUtf8IsShownMendedAndItsPathKeptAsItIs) {
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, so on its own at the end of the name it is
  // invalid.
  const fs::path odd = root() / std::string("caf\xe9");
  repo(odd);
  auto found = ap::child_repos(root(), {odd});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].name, "caf\xEF\xBF\xBD");  // U+FFFD in place of the stray byte
  EXPECT_EQ((*found)[0].path, odd);
  EXPECT_TRUE((*found)[0].already);
}

TEST_F(ChildRepos, AnEmptyFolderAndAnUnreadableOne) {
  fs::create_directories(root());
  auto none = ap::child_repos(root(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A folder removed after the pick, and a "folder" that is a file.
  EXPECT_EQ(ap::child_repos(root() / "gone", {}).error(), "Could not read the folder.");
  std::ofstream(root() / "file") << "x";
  EXPECT_EQ(ap::child_repos(root() / "file", {}).error(), "Could not read the folder.");
}

TEST_F(ChildRepos, BuildProjectsFailsOnlyTheFolderWithoutABranch) {
  repo(root() / "good", "trunk");
  repo(root() / "detached");
  // With a detached HEAD the repository has a commit but no current branch to take as the default.
  git(root() / "detached", {"checkout", "-q", "--detach"});
  auto built = ap::build_projects({{root() / "good", "good"}, {root() / "detached", "detached"}});
  // Results come back one per folder in the order given, so a failure stays in its own slot and
  // the good folder is still built.
  ASSERT_EQ(built.size(), 2u);
  ASSERT_TRUE(built[0]);
  EXPECT_EQ(built[0]->name, "good");
  EXPECT_EQ(built[0]->path, root() / "good");
  EXPECT_EQ(built[0]->default_branch, "trunk");
  EXPECT_EQ(built[0]->id.size(), 36u);
  ASSERT_FALSE(built[1]);
  EXPECT_TRUE(built[1].error().starts_with("Could not read the default branch: ")) << built[1].error();
}

TEST(BuildPlainProject, NoBranchAndAFreshId) {
  auto a = ap::build_plain_project("/x", "x");
  auto b = ap::build_plain_project("/x", "x");
  EXPECT_FALSE(a.default_branch);
  // The same path and name give two different ids, so an id cannot be derived from the arguments
  // alone.
  EXPECT_NE(a.id, b.id);
  EXPECT_TRUE(a.session_order.empty());
}

}  // namespace
