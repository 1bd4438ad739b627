// The explorer's operations on a real folder (steps, undo records, a run
// that stops), the names its dialogs accept, and the session probe against
// real tmux on a private socket folder.

#include <tarnwick_app/workspace/explorer/explorer.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <platform/process.hpp>

namespace tarnwick::explorer {
namespace {

namespace fs = std::filesystem;
namespace undo = tarnwick_core::undo;

class ExplorerOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the XXXXXX in place, so the template has to be a
    // writable string of its own.
    std::string tmpl = (fs::temp_directory_path() / "explorer-test-XXXXXX").string();
    // Symlinks are resolved here once, so that paths built from root can be compared with those
    // the undo records hold.
    base = fs::canonical(mkdtemp(tmpl.data()));
    root = base / "proj";
    fs::create_directories(root / "src");
    fs::create_directories(base / "data");
    // The freedesktop home trash lies under XDG_DATA_HOME; pointing it into base keeps the Trash
    // step below out of the user's own.
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path base, root;
};

TEST_F(ExplorerOps, StepsRecordTheirUndoAndAFailureStopsTheRun) {
  std::ofstream(root / "src" / "a.txt") << "a";
  std::ofstream(root / "src" / "b.txt") << "b";
  // The missing file stands in the middle: the first path is copied, the second fails, and the
  // third shows that nothing after a failure is tried.
  auto done = run_op(Pending{Duplicate{{"src/a.txt", "src/missing.txt", "src/b.txt"}}, root});
  ASSERT_TRUE(done);
  // steps counts the paths asked for, while undo holds only what was done: 3 against 1, which the
  // text below gives as "1/3".
  EXPECT_EQ(done->steps, 3u);
  ASSERT_EQ(done->undo.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<undo::CopiedOp>(done->undo[0].value));
  ASSERT_TRUE(done->failure);
  EXPECT_EQ(done->failure->first, "src/missing.txt");
  EXPECT_FALSE(fs::exists(root / "src" / "b copy.txt"));
  EXPECT_EQ(stopped_text(*done).value(),
            "Stopped after 1/3: src/missing.txt: I/O error in " + (root / "src" / "missing.txt").string() +
                ": No such file or directory");

  auto trashed = run_op(Pending{Trash{{"src/a.txt"}}, root});
  ASSERT_TRUE(trashed && !trashed->failure);
  const auto& t = std::get<undo::TrashedOp>(trashed->undo.at(0).value);
  EXPECT_EQ(t.original, root / "src" / "a.txt");
  EXPECT_TRUE(fs::exists(t.trashed));

  // An empty destination is the root itself, so src/b.txt becomes b.txt beside src.
  auto moved = run_op(Pending{Move{{"src/b.txt"}, ""}, root});
  ASSERT_TRUE(moved && !moved->failure);
  EXPECT_TRUE(fs::exists(root / "b.txt"));

  // The log the controller keeps undoes them newest first.
  undo::UndoLog log;
  // Pushed in the order they ran, so the undo goes back through the move, the trashing and then
  // the copy.
  for (auto* d : {&*done, &*trashed, &*moved})
    for (auto& op : d->undo) log.push(d->root, op);
  auto r = tarnwick_core::files::Root::open(root);
  // value() unwraps a failed undo, has_value() an empty log; three entries allow exactly three
  // rounds.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(log.undo_last(*r).value().has_value());
  EXPECT_TRUE(fs::exists(root / "src" / "a.txt"));
  EXPECT_TRUE(fs::exists(root / "src" / "b.txt"));
  EXPECT_FALSE(fs::exists(root / "src" / "a copy.txt"));
}

TEST(ExplorerNames, Table) {
  for (const char* good : {"a.txt", ".env", "a b", "ñandú.md"}) EXPECT_TRUE(valid_name(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/"}) EXPECT_FALSE(valid_name(bad)) << bad;
  // The length is given because a plain C string would end at the NUL and be judged as "a", a good
  // name.
  EXPECT_FALSE(valid_name(std::string_view("a\0b", 3)));
  using tarnwick_core::files::EntryKind;
  EXPECT_EQ(import_folder(std::pair{fs::path("src/lib"), EntryKind::Dir}), "src/lib");
  EXPECT_EQ(import_folder(std::pair{fs::path("src/main.rs"), EntryKind::File}), "src");
  EXPECT_EQ(import_folder(std::pair{fs::path("main.rs"), EntryKind::File}), "");
  EXPECT_EQ(import_folder(std::nullopt), "");
}

TEST(ExplorerSessions, ProbeRealTmux) {
  std::string tmpl = (fs::temp_directory_path() / "explorer-tmux-XXXXXX").string();
  const fs::path sockets = mkdtemp(tmpl.data());
  // tmux puts its sockets under TMUX_TMPDIR, so this comes before the first probe and stays set
  // until kill-server has found the same server.
  setenv("TMUX_TMPDIR", sockets.c_str(), 1);
  EXPECT_FALSE(sessions_live({}));
  EXPECT_FALSE(sessions_live({"tarnwick-00000000"}));
  platform::process::Command start;
  // No user configuration is loaded, -d needs no terminal, and sleep keeps the session from ending
  // while it is probed.
  start.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null", "new-session", "-d", "-s", "tarnwick-11111111", "sleep", "600"};
  start.env_unset = {"TMUX"};
  start.timeout = std::chrono::seconds(30);
  auto started = platform::process::run(start);
  ASSERT_TRUE(started && started->ok()) << (started ? started->err : started.error().text());
  // One live name is enough: the first of the two was never started.
  EXPECT_TRUE(sessions_live({"tarnwick-00000000", "tarnwick-11111111"}));
  platform::process::Command stop;
  stop.argv = {"tmux", "-L", "tarnwick", "kill-server"};
  stop.timeout = std::chrono::seconds(30);
  (void)platform::process::run(stop);
  unsetenv("TMUX_TMPDIR");
  std::error_code ec;
  fs::remove_all(sockets, ec);
}

}  // namespace
}  // namespace tarnwick::explorer
