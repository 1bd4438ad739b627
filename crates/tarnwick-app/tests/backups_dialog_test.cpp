// The Backups dialog in the Workspace's frames over a real git worktree:
// the listing, a row chosen and taken back, a confirmed restore that closes
// the dialog with the files put back, a vanished backup's failure, and a
// busy dialog that Escape does not close.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_core/host/git.hpp>
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
namespace sd = snapshot_dialog;
namespace git = tarnwick_core::git;

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Adds a real git repository to the workspace fixture and makes it the first session's worktree.
// Nothing is committed, so backups here have to cope with an untracked a.txt.
class SessionBackups : public WorkspaceFrame {
 protected:
  void SetUp() override {
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);  // before the window's threads start
    WorkspaceFrame::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure must be
    // checked before `ws_` is used.
    if (HasFatalFailure()) return;
    tree = tmp_.path() / "tree";
    fs::create_directories(tree);
    const std::vector<std::vector<std::string>> steps = {
        {"init", "-q", "-b", "main"}, {"config", "user.email", "t@example.invalid"}, {"config", "user.name", "t"}};
    for (const auto& args : steps) ASSERT_TRUE(git::git_in(tree, args));
    std::ofstream(tree / "a.txt") << "saved\n";
    ws_->store.state.sessions[0].worktree = tarnwick_core::model::Worktree{tree, "main"};
  }
  // Null when no dialog or another one is open. The pointer leads into `ws_->dialog`, so it is
  // fetched again after frames, which may close the dialog.
  sd::SnapshotDialog* open() { return ws_->dialog ? std::get_if<sd::SnapshotDialog>(&*ws_->dialog) : nullptr; }
  bool idle() { return open() && std::holds_alternative<sd::Idle>(open()->phase); }

  fs::path tree;
};

TEST_F(SessionBackups, AConfirmedRestorePutsTheFilesBackAndCloses) {
  auto saved = tarnwick_core::snapshot::save(tree, A);
  // Two things are asked: that the call succeeded and that it made a backup.
  ASSERT_TRUE(saved && *saved);
  std::ofstream(tree / "a.txt") << "changed\n";
  ws_->ask_backups(A);
  ASSERT_TRUE(open());
  // The listing runs as a task, so the dialog opens busy and the result arrives in a later frame.
  EXPECT_TRUE(open()->busy());
  ASSERT_TRUE(until([&] { return idle(); }));
  ASSERT_EQ(open()->backups.size(), 1u);
  EXPECT_EQ(open()->backups[0], **saved);
  // A row chosen, then Back: the same list, nothing run.
  open()->phase = sd::Confirm{open()->backups[0]};
  frame();
  open()->phase = sd::Idle{};
  ASSERT_TRUE(open()->start_restore(open()->backups[0]));
  EXPECT_TRUE(open()->busy());
  ASSERT_TRUE(until([&] { return !ws_->dialog; }));
  EXPECT_EQ(read(tree / "a.txt"), "saved\n");
  auto listed = tarnwick_core::snapshot::list(tree, A);
  ASSERT_TRUE(listed);
  // The original backup and one made before the restore, so the changed text is not lost either.
  EXPECT_EQ(listed->size(), 2u) << "the changed state was saved first";
}

TEST_F(SessionBackups, NoBackupsAndAVanishedBackupAreShownInTheDialog) {
  ws_->ask_backups(A);
  ASSERT_TRUE(until([&] { return idle(); }));
  EXPECT_TRUE(open()->backups.empty());
  EXPECT_FALSE(open()->error);
  // A backup that is not (or no longer) the session's.
  ASSERT_TRUE(open()->start_restore(sd::Snapshot{"refs/tarnwick/backup/" + std::string(A) + "/1", "0", 1}));
  // A failed restore goes back to the idle list with an error, and the file keeps its content.
  ASSERT_TRUE(until([&] { return idle(); }));
  EXPECT_EQ(open()->error, "Could not restore the backup. See the log.");
  EXPECT_EQ(read(tree / "a.txt"), "saved\n");
  press_escape();
  EXPECT_FALSE(ws_->dialog) << "Escape closes an idle dialog";
}

TEST_F(SessionBackups, ABrokenRepositoryFailsTheListingAndOnlySessionsWithAWorktreeOpenIt) {
  ws_->ask_backups(B);
  EXPECT_FALSE(ws_->dialog) << "no worktree";
  ws_->ask_backups("gone");
  EXPECT_FALSE(ws_->dialog);
  // Without .git the listing itself fails, which must show as an error and not as a plain empty
  // list.
  fs::remove_all(tree / ".git");
  ws_->ask_backups(A);
  ASSERT_TRUE(until([&] { return idle(); }));
  EXPECT_EQ(open()->error, "Could not read the backups. See the log.");
  EXPECT_TRUE(open()->backups.empty());
}

TEST_F(SessionBackups, EscapeDoesNotCloseABusyDialog) {
  // The gate holds the listing task back until the test opens it, so Escape is sure to meet a busy
  // dialog, without relying on timing.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto job = platform::window::task::Task<sd::ListResult>::spawn("test-list", [opened] {
    opened.wait();
    return sd::ListResult(std::vector<sd::Snapshot>{});
  });
  ASSERT_TRUE(job);
  sd::SnapshotDialog d;
  d.session_id = A;
  d.worktree = tree;
  d.phase = sd::Loading{std::move(*job)};
  ws_->dialog = std::move(d);
  frame();
  press_escape();
  frame();
  EXPECT_TRUE(open()) << "listing";
  gate.set_value();
  ASSERT_TRUE(until([&] { return idle(); }));
  press_escape();
  frame();
  EXPECT_FALSE(ws_->dialog);
}

TEST(BackupRows, StampsAreLocalTimesOrTheirNumber) {
  const char* before = std::getenv("TZ");
  // Copied, because the pointer from `getenv` may not outlive the `setenv` below.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(sd::row_text(0), "1970-01-01 00:00:00");
  // 1718200000 s are 19886 whole days, which lead to 2024-06-12, and 49600 s, which are 13:46:40.
  EXPECT_EQ(sd::row_text(1718200000), "2024-06-12 13:46:40");
  // Too large for a calendar date, so the number itself is shown.
  EXPECT_EQ(sd::row_text(UINT64_MAX), "18446744073709551615");
  if (saved) setenv("TZ", saved->c_str(), 1);
  else unsetenv("TZ");
  // Makes the C library read the restored zone, so later tests do not stay on UTC.
  tzset();
}

}  // namespace
}  // namespace tarnwick::app
