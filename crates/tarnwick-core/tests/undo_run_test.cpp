/*
 * Runs undo against real files and folders under temporary directories. Operations go through a
 * Root, their results are recorded in an UndoLog together with a fingerprint, and undo_last then
 * reverses the newest entry belonging to that root. Some entries are built by hand instead, to
 * reach states that a normal operation would not leave. The fixture points XDG_DATA_HOME into its
 * own folder before anything is trashed, so that the tests can inspect the Trash there. The tests
 * across volumes also use /dev/shm, the trash-list program and a bind mount, and the last of these
 * is skipped where mounting is refused.
 */
#include <tarnwick_core/explorer/undo.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <platform/process.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core;
using namespace tarnwick_core::undo;
using files::Root;
using Kind = UndoError::Kind;

namespace {

// mkdtemp overwrites the X characters in place, hence the mutable string. canonical() resolves
// links, so paths built from the result start without any.
fs::path make_temp(const fs::path& under, const char* name) {
  std::string tmpl = (under / (std::string(name) + "-XXXXXX")).string();
  return fs::canonical(mkdtemp(tmpl.data()));
}

class UndoRunTest : public ::testing::Test {
 protected:
  // The project folder must exist before Root::open, and XDG_DATA_HOME must be set before the
  // first trash call. dir is taken from the root itself, so log entries are pushed under the same
  // path that the root reports.
  void SetUp() override {
    base = make_temp(fs::temp_directory_path(), "undo-run-test");
    fs::create_directories(base / "proj");
    fs::create_directories(base / "data");
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    root.emplace(*Root::open(base / "proj"));
    dir = root->path();
  }
  // The unmount comes first: the mount point lies below base, and remove_all would otherwise walk
  // through it into the other volume. MNT_DETACH works even while the mount is busy, and the
  // error_code overloads keep a failed removal from throwing.
  void TearDown() override {
    if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(base, ec);
    if (!shm.empty()) fs::remove_all(shm, ec);
    unsetenv("XDG_DATA_HOME");
  }
  // The stream is a temporary that closes at the end of the statement, so the bytes are written
  // out before a caller takes a fingerprint. An existing file is truncated and rewritten in place.
  void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Records one step as the explorer's operations thread does.
  void record_rename(const fs::path& from, const fs::path& to) {
    auto done = root->rename(from, to);
    ASSERT_TRUE(done) << done.error().text();
    // The fingerprint is taken at the new path, after the rename, because that is the item undo
    // will look at.
    log.push(dir, UndoOp{RenamedOp{dir / from, *done, *fingerprint(*done)}});
  }
  void record_trash(const fs::path& path) {
    // Taken while the item is still at its own path. It must still match after the move to the
    // Trash, or the undo would be refused as a change.
    auto before = fingerprint(dir / path);
    ASSERT_TRUE(before);
    auto trashed = root->trash(path);
    ASSERT_TRUE(trashed) << trashed.error().text();
    log.push(dir, UndoOp{TrashedOp{dir / path, *trashed, *before}});
  }
  void record_create(const fs::path& path, bool folder) {
    auto made = folder ? root->create_dir(path) : root->create_file(path);
    ASSERT_TRUE(made);
    // The tree form is used because undoing a creation removes the item: a file put into a new
    // folder afterwards has to show up as a difference.
    log.push(dir, UndoOp{CreatedOp{*made, *tree_fingerprint(*made)}});
  }
  // For undos that must be refused. It compares the log with a copy made beforehand, since a
  // refused undo has to leave its entry in place, and returns the error for the caller to check.
  UndoError undo_fails() {
    const UndoLog before = log;
    auto r = log.undo_last(*root);
    EXPECT_FALSE(r.has_value());
    EXPECT_EQ(log, before);
    return r ? UndoError{} : r.error();
  }

  // shm and mounted stay empty unless a test sets them, and TearDown uses that to know what there
  // is to clean up.
  fs::path base, dir, shm, mounted;
  // Optional because the root can only be opened in SetUp, once its folder exists.
  std::optional<Root> root;
  UndoLog log;
};

}  // namespace

TEST_F(UndoRunTest, EachKindIsUndone) {
  put(dir / "a.txt", "a");
  record_rename("a.txt", "b.txt");
  fs::create_directory(dir / "folder");
  put(dir / "c.txt", "c");
  auto moved = root->move_item("c.txt", "folder/c.txt");
  ASSERT_TRUE(moved);
  log.push(dir, UndoOp{MovedOp{dir / "c.txt", *moved, *fingerprint(*moved)}});
  record_create("new", true);
  auto copy = root->duplicate("b.txt");
  ASSERT_TRUE(copy);
  log.push(dir, UndoOp{CopiedOp{*copy, *tree_fingerprint(*copy)}});
  put(dir / "gone.txt", "bye");
  record_trash("gone.txt");

  // Five steps were recorded and they are undone newest first: the trashed file returns, the copy
  // and the new folder go, c.txt leaves the folder, and b.txt becomes a.txt again.
  for (int i = 0; i < 5; ++i) {
    auto r = log.undo_last(*root);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->has_value());
  }
  EXPECT_EQ(slurp(dir / "gone.txt"), "bye");
  EXPECT_FALSE(fs::exists(dir / "b copy.txt"));
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(slurp(dir / "c.txt"), "c");
  EXPECT_EQ(slurp(dir / "a.txt"), "a");
  EXPECT_TRUE(log.entries.empty());
  // Nothing left to undo is a success holding no value, not an error.
  EXPECT_EQ(log.undo_last(*root).value(), std::nullopt);
  // The restored item's record left the Trash with it.
  EXPECT_TRUE(fs::is_empty(base / "data" / "Trash" / "info") ||
              !fs::exists(base / "data" / "Trash" / "info" / "gone.txt.trashinfo"));
}

TEST_F(UndoRunTest, ChangedOrGoneItemsAreLeftAlone) {
  put(dir / "a.txt", "a");
  record_rename("a.txt", "b.txt");
  // The content grows from 1 byte to 7, so the file no longer matches the fingerprint recorded
  // after the rename.
  put(dir / "b.txt", "changed");
  EXPECT_EQ(undo_fails().kind, Kind::Modified);
  // The refused undo kept its entry, so the same step is tried again and now finds its item
  // missing.
  fs::remove(dir / "b.txt");
  auto gone = undo_fails();
  EXPECT_EQ(gone.kind, Kind::Gone);
  EXPECT_EQ(gone.path, dir / "b.txt");
  EXPECT_EQ(gone.text(), (dir / "b.txt").string() + " no longer exists; nothing was undone");

  // Anything added inside a created folder counts as a change.
  log.entries.clear();
  record_create("made", true);
  put(dir / "made" / "inner.txt", "x");
  EXPECT_EQ(undo_fails().kind, Kind::Modified);
  EXPECT_TRUE(fs::exists(dir / "made" / "inner.txt"));
}

TEST_F(UndoRunTest, TrashEntriesMustPointIntoATrash) {
  put(base / "elsewhere" / "files" / "x", "x");
  put(dir / "x", "x");
  // The fingerprint is the true one, so the refusals below come from the location and not from a
  // changed item.
  const Fingerprint f = *fingerprint(base / "elsewhere" / "files" / "x");
  log.push(dir, UndoOp{TrashedOp{dir / "y", base / "elsewhere" / "files" / "x", f}});
  EXPECT_EQ(undo_fails().kind, Kind::NotInTrash);
  log.entries.clear();
  // A link dressed up as a Trash folder is seen through.
  fs::create_directories(base / "fake" / "Trash");
  // By name the path ends in Trash/files, but files is a link to a folder outside any Trash.
  fs::create_directory_symlink(base / "elsewhere" / "files", base / "fake" / "Trash" / "files");
  log.push(dir, UndoOp{TrashedOp{dir / "y", base / "fake" / "Trash" / "files" / "x", f}});
  EXPECT_EQ(undo_fails().kind, Kind::NotInTrash);
  log.entries.clear();
  // The ".." leads back out of files, so this names Trash/x although the text of the path runs
  // through Trash/files.
  log.push(dir, UndoOp{TrashedOp{dir / "y", base / "data" / "Trash" / "files" / ".." / "x", f}});
  EXPECT_EQ(undo_fails().kind, Kind::NotInTrash);
  EXPECT_FALSE(fs::exists(dir / "y"));
}

TEST_F(UndoRunTest, OtherVersionAndTwoRoots) {
  fs::create_directories(base / "other");
  auto other = Root::open(base / "other");
  put(dir / "a.txt", "a");
  record_rename("a.txt", "b.txt");
  // Pushed last, so the newest entry of the whole log belongs to the other root and holds a kind
  // that cannot be undone.
  log.push(other->path(), UndoOp{UnknownOp{}});
  // The other root's newer entry does not hide this root's.
  auto mine = log.undo_last(*root);
  ASSERT_TRUE(mine && mine->has_value());
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
  auto theirs = log.undo_last(*other);
  ASSERT_FALSE(theirs);
  EXPECT_EQ(theirs.error().kind, Kind::OtherVersion);
  // This root's entry was used up, while the refused one of the other root stays.
  EXPECT_EQ(log.entries.size(), 1u);
}

TEST_F(UndoRunTest, CapacityDropsTheOldest) {
  // 105 pushes into a log of 100 drop entries 0 to 4, which leaves "5" at the front. The paths
  // need not exist, since nothing is undone here.
  for (int i = 0; i < 105; ++i) log.push(dir, UndoOp{CreatedOp{dir / std::to_string(i), {}}});
  ASSERT_EQ(log.entries.size(), CAPACITY);
  EXPECT_EQ(std::get<CreatedOp>(log.entries.front().op.value).path, dir / "5");
}

TEST_F(UndoRunTest, RestoreAcrossVolumesAndTrashListAgrees) {
  // A rename cannot cross file systems, so when /dev/shm is separate from the temporary directory
  // the restore has to copy the content and then remove the Trash item.
  shm = make_temp("/dev/shm", "undo-run-shm");
  auto on_shm = Root::open(shm);
  ASSERT_TRUE(on_shm);
  // The item is placed by hand without a .trashinfo record, so the restore must work from the log
  // entry alone.
  put(base / "data" / "Trash" / "files" / "report.txt", "kept");
  const Fingerprint f = *fingerprint(base / "data" / "Trash" / "files" / "report.txt");
  log.push(shm, UndoOp{TrashedOp{shm / "report.txt", base / "data" / "Trash" / "files" / "report.txt", f}});
  auto r = log.undo_last(*on_shm);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(slurp(shm / "report.txt"), "kept");
  EXPECT_FALSE(fs::exists(base / "data" / "Trash" / "files" / "report.txt"));

  // An item trashed on the other volume goes to that volume's own Trash.
  put(shm / "tmpfs.txt", "t");
  auto trashed = on_shm->trash("tmpfs.txt");
  ASSERT_TRUE(trashed) << trashed.error().text();
  // Going up twice from the item passes files and arrives at the Trash folder, which sits at the
  // top of the volume and carries the user id in its name.
  EXPECT_EQ(fs::path(*trashed).parent_path().parent_path(), shm.parent_path() / (".Trash-" + std::to_string(::getuid())));
  platform::process::Command list;
  list.argv = {"trash-list"};  // it reads every volume's Trash
  list.timeout = std::chrono::seconds(60);
  auto listed = platform::process::run(list);
  ASSERT_TRUE(listed && listed->ok()) << (listed ? listed->err : listed.error().text());
  EXPECT_NE(listed->out.find((shm / "tmpfs.txt").string()), std::string::npos) << listed->out;
  std::error_code ec;
  // This Trash lies in /dev/shm, outside both base and shm, so TearDown would not reach the item
  // or its record.
  fs::remove(*trashed, ec);
  fs::remove(fs::path(*trashed).parent_path().parent_path() / "info" / (fs::path(*trashed).filename().string() + ".trashinfo"), ec);
}

TEST_F(UndoRunTest, MoveAcrossVolumesCopiesThenTrashes) {
  shm = make_temp("/dev/shm", "undo-run-move");
  fs::create_directory(dir / "shm");
  // A rename across a mount point fails even when both sides are on one file system, so the bind
  // mount forces the copying path inside a single root. Mounting needs privileges, hence the skip.
  if (::mount(shm.c_str(), (dir / "shm").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  // Set only after the mount has succeeded, so TearDown never tries to unmount a plain folder.
  mounted = dir / "shm";
  put(dir / "big" / "a.txt", "a");
  put(dir / "big" / "sub" / "b.txt", "b");
  auto moved = root->move_item("big", "shm/big");
  ASSERT_TRUE(moved) << moved.error().text();
  // Read through the original /dev/shm path, which shows that the data reached the other volume.
  EXPECT_EQ(slurp(shm / "big" / "sub" / "b.txt"), "b");
  EXPECT_FALSE(fs::exists(dir / "big"));
  // The source folder is not deleted after the copy but kept whole in the Trash.
  EXPECT_TRUE(fs::exists(base / "data" / "Trash" / "files" / "big" / "a.txt"));
  log.push(dir, UndoOp{MovedOp{dir / "big", *moved, *fingerprint(*moved)}});
  auto back = log.undo_last(*root);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(slurp(dir / "big" / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(shm / "big"));
}
