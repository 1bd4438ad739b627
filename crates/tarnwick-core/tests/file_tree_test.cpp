/*
 * Checks how a project folder becomes the rows of a file tree, by two routes. walk_index reads an
 * opened Root from disk into a flat list of relative paths, and filter_rows turns such a list into
 * rows for the paths that match a text; push_folder instead builds rows from listings already
 * loaded and the set of open folders. Only the walk tests touch the disk, through a fixture with a
 * temporary project; the row tests run on values in memory. On both routes .git and the
 * temporaries of unfinished file operations must stay out, even when hidden files are shown.
 */
#include <tarnwick_core/explorer/file_tree.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core;
using namespace tarnwick_core::file_tree;
using files::Entry;
using files::EntryKind;
using explorer_state::SortMode;

namespace {

// Gives each test an empty project in a temporary folder. The project is one level below base, so
// that logs and other helpers can sit beside it without being walked.
class WalkIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "file-tree-test-XXXXXX").string();
    // mkdtemp writes the final name into tmpl, hence the mutable buffer. The canonical form holds
    // no links, so the full path expected in the log text can match.
    base = fs::canonical(mkdtemp(tmpl.data()));
    dir = base / "proj";
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    // Access has to come back first: a folder left with no permissions can be neither listed nor
    // emptied.
    fs::permissions(base, fs::perms::owner_all, fs::perm_options::add, ec);
    // Each folder gets its permissions in the loop body, before the iterator moves on and opens
    // it.
    for (const auto& e : fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec))
      if (e.is_directory(ec) && !e.is_symlink(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base, ec);
  }
  // Makes an empty file and its missing parents. The ASSERT leaves only this helper, not the
  // calling test.
  void touch(const fs::path& rel) {
    fs::create_directories((dir / rel).parent_path());
    int fd = ::open((dir / rel).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // Sorts the result, so the tests do not depend on the order in which the walk meets the entries.
  // It uses EXPECT because ASSERT needs a function returning void.
  std::vector<fs::path> walk_sorted() {
    auto root = files::Root::open(dir);
    EXPECT_TRUE(root);
    auto index = walk_index(*root);
    EXPECT_TRUE(index) << index.error().text();
    auto paths = index->paths;
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  fs::path base, dir;
};

Row row(fs::path path, std::string name, EntryKind kind, std::uint64_t depth, bool expanded = false) {
  return Row{std::move(path), std::move(name), kind, depth, expanded};
}

// Keeps paths and their order only; tests that care about depth, kind or the open state compare
// whole rows.
std::vector<std::string> row_paths(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(r.path.string());
  return out;
}

}  // namespace

TEST_F(WalkIndexTest, SkipsGitTemporariesAndLinkedFolders) {
  touch("src/main.rs");
  touch(".hidden/x");
  touch(".env");
  touch(".git/config");
  // A plain file in other letter case: the name is matched without regard to case and whatever its
  // kind, so "sub" yields nothing.
  touch("sub/.GIT");
  touch(fmt::format("{}abc/inner.txt", files::TEMP_PREFIX));
  touch(fmt::format("src/{}def", files::TEMP_PREFIX));
  // A link to a folder is one entry of its own. Following it would list src/main.rs a second time
  // as loop/main.rs.
  fs::create_directory_symlink(dir / "src", dir / "loop");
  fs::create_symlink("nowhere", dir / "dangling");
  EXPECT_EQ(walk_sorted(), (std::vector<fs::path>{".env", ".hidden/x", "dangling", "loop", "src/main.rs"}));
}

// Runs `body` in a child process as the user "nobody" (permission bits do
// not stop root) or as ourselves; its exit code is the result.
int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, since without root the process may no longer change it. Code 90 tells
    // a failed switch from the codes of the bodies. _exit skips the exit handlers and buffered
    // output copied from the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 100 stands for a child that did not exit by itself, such as one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(WalkIndexTest, UnreadableRootFailsAndUnreadableFolderIsSkipped) {
  // mkdtemp gives the folder to its owner alone; the child may run as another user and must get
  // through base and into the project.
  fs::permissions(base, fs::perms::all);
  fs::permissions(dir, fs::perms::all);
  touch("ok.txt");
  touch("locked/x.txt");
  fs::permissions(dir / "locked", fs::perms::none);
  fs::create_directories(base / "log");
  fs::permissions(base / "log", fs::perms::all);
  const fs::path log = base / "log" / "tarnwick.log";
  // A failed gtest check in the child would not reach the parent, so the body returns a different
  // number for each failure, and the log file carries the rest.
  const int skipped = in_child([&] {
    applog::init(applog::Logger{log});
    auto root = files::Root::open(dir);
    if (!root) return 1;
    auto index = walk_index(*root);
    if (!index || index->paths != std::vector<fs::path>{"ok.txt"}) return 2;
    return 0;
  });
  EXPECT_EQ(skipped, 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  // The warning names the skipped folder relative to the root, then the error with its full path.
  EXPECT_NE(text.str().find(" WARN index skipped locked: I/O error in " + (dir / "locked").string() + ": Permission denied"),
            std::string::npos)
      << text.str();
  // Now the root itself cannot be read. Opening it must still work (code 1 otherwise); it is the
  // walk that has to fail, with Io, rather than return an empty index.
  fs::permissions(dir, fs::perms::none);
  const int failed = in_child([&] {
    auto root = files::Root::open(dir);
    if (!root) return 1;
    auto index = walk_index(*root);
    if (index) return 2;
    return index.error().kind == files::FilesError::Kind::Io ? 0 : 3;
  });
  fs::permissions(dir, fs::perms::all);
  EXPECT_EQ(failed, 0);
}

TEST_F(WalkIndexTest, TruncatesPastTheLimit) {
  // 200 folders of 1000 files are exactly 200,000 paths, the limit. Folders do not count, so this
  // index is complete; one more file leaves the size as it is and sets truncated.
  for (int d = 0; d < 200; ++d) {
    fs::create_directories(dir / fmt::format("d{:03}", d));
    for (int f = 0; f < 1000; ++f) {
      int fd = ::open((dir / fmt::format("d{:03}/f{:04}", d, f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  auto root = files::Root::open(dir);
  ASSERT_TRUE(root);
  auto exact = walk_index(*root);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->paths.size(), 200'000u);
  EXPECT_FALSE(exact->truncated);
  touch("one-more");
  auto over = walk_index(*root);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->paths.size(), 200'000u);
  EXPECT_TRUE(over->truncated);
}

TEST(FilterRows, Table) {
  const std::vector<fs::path> paths = {"docs/readme.md", "src/main.rs", "src/lib/main.rs", "a/b/c.txt", "a/d.txt",
                                       ".env",           ".git/config", ".hidden/x.txt",   "x/.GIT",    "y/.tarnwick-tmp-1/z"};
  struct Case {
    const char* filter;
    bool hidden;
    std::vector<std::string> rows;
  };
  // The text is searched in the whole relative path, ignoring case: "src/ma" finds src/main.rs but
  // not src/lib/main.rs. Parents of a match are added, and folders come before files. "config"
  // finds nothing even with hidden files shown, because its one match lies in .git.
  const Case cases[] = {
      {"README", false, {"docs", "docs/readme.md"}},
      {"src/ma", false, {"src", "src/main.rs"}},
      {"c.txt", false, {"a", "a/b", "a/b/c.txt"}},
      {"/x.", false, {}},
      {"/x.", true, {".hidden", ".hidden/x.txt"}},
      {".env", true, {".env"}},
      {"config", true, {}},
      {"", false, {"a", "a/b", "a/b/c.txt", "a/d.txt", "docs", "docs/readme.md", "src", "src/lib", "src/lib/main.rs", "src/main.rs"}},
  };
  for (const Case& c : cases) EXPECT_EQ(row_paths(filter_rows(paths, c.filter, c.hidden, SortMode::Name)), c.rows) << c.filter;
  auto rows = filter_rows(paths, "c.txt", false, SortMode::Name);
  // Parents of a match come as open folders without any stored state, and depth counts from 0 at
  // the top.
  EXPECT_EQ(rows, (std::vector<Row>{row("a", "a", EntryKind::Dir, 0, true), row("a/b", "b", EntryKind::Dir, 1, true),
                                    row("a/b/c.txt", "c.txt", EntryKind::File, 2)}));
}

TEST(FilterRows, UnicodeLowerCasingAndDuplicates) {
  // Lower-casing has to work beyond ASCII, and a path given twice must give one row.
  const std::vector<fs::path> paths = {"Ärger/Ölung.txt", "Ärger/Ölung.txt", "b"};
  EXPECT_EQ(row_paths(filter_rows(paths, "ärger/ö", false, SortMode::Name)),
            (std::vector<std::string>{"Ärger", "Ärger/Ölung.txt"}));
}

TEST(PushFolder, SortOrders) {
  Listings listings;
  for (const char* f : {"gamma.rs", "Beta.md", "alpha.txt", "readme", "Readme", "z.md", "a.txt", ".env", "noext"})
    add_child(listings, f, EntryKind::File);
  // The dot in a folder's name is no extension: under both orders folders come first, by name.
  add_child(listings, "ver.2", EntryKind::Dir);
  add_child(listings, "lib", EntryKind::Dir);
  explorer_state::PathSet expanded;
  std::vector<Row> by_name;
  push_folder(RowContext{listings, expanded, true, SortMode::Name}, "", 0, by_name);
  // Names compare without case, which puts "Beta.md" after "alpha.txt"; "Readme" and "readme" tie,
  // and the capital goes first.
  EXPECT_EQ(row_paths(by_name), (std::vector<std::string>{"lib", "ver.2", ".env", "a.txt", "alpha.txt", "Beta.md", "gamma.rs",
                                                          "noext", "Readme", "readme", "z.md"}));
  std::vector<Row> by_ext;
  push_folder(RowContext{listings, expanded, false, SortMode::Extension}, "", 0, by_ext);
  // Files without an extension lead, then md, rs and txt, by name within each. Hidden files are
  // off here, so ".env" is gone.
  EXPECT_EQ(row_paths(by_ext), (std::vector<std::string>{"lib", "ver.2", "noext", "Readme", "readme", "Beta.md", "z.md",
                                                         "gamma.rs", "a.txt", "alpha.txt"}));
}

TEST(PushFolder, OpenFoldersAndMissingListings) {
  Listings listings;
  add_child(listings, "a", EntryKind::Dir);
  add_child(listings, "b", EntryKind::Dir);
  add_child(listings, "a/x.txt", EntryKind::File);
  add_child(listings, "a/.git", EntryKind::Dir);
  add_child(listings, "a/.tarnwick-tmp-00", EntryKind::File);
  // "a/x.txt" is a file, so its row stays closed although the set holds it. "b" is open but has no
  // listing yet: it shows as open with no children.
  explorer_state::PathSet expanded{"a", "b", "a/x.txt"};
  std::vector<Row> rows;
  push_folder(RowContext{listings, expanded, true, SortMode::Name}, "", 0, rows);
  EXPECT_EQ(rows, (std::vector<Row>{row("a", "a", EntryKind::Dir, 0, true), row("a/x.txt", "x.txt", EntryKind::File, 1),
                                    row("b", "b", EntryKind::Dir, 0, true)}));
}
