// The Restore dialog against a real store with real backups: the stamps as
// shown, the listing on its job, the restore with the window brought in line
// (a session the backup lacks is forgotten), and a failed restore that stays
// in the dialog.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <platform/lang.hpp>
#include <platform/process.hpp>

#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include "stuck_disk.hpp"
#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
using tarnwick_core::store::BackupInfo;

TEST(RestoreStamp, TheBackupNamesAsShown) {
  struct Case {
    const char* name;
    const char* shown;
  };
  for (const Case& c : {Case{"20260115T103045.123", "2026-01-15 10:30:45 UTC"},
                        Case{"20260115T103045", "2026-01-15 10:30:45 UTC"},
                        Case{"20260115T103045.123-2", "2026-01-15 10:30:45 UTC"},
                        Case{"20260115T1030", "20260115T1030"}, Case{"2026115T103045", "2026115T103045"},
                        Case{"abcdefghT103045", "abcdefghT103045"}, Case{"2026-01-15T10:30:45", "2026-01-15T10:30:45"},
                        Case{"20260115T10é045", "20260115T10é045"}, Case{"", ""}}) {
    EXPECT_EQ(restore::format_stamp(c.name), c.shown) << c.name;
  }
}

class RestoreDialogTest : public WorkspaceFrame {
 protected:
  restore::RestoreDialog& open() { return std::get<restore::RestoreDialog>(*ws_->dialog); }
  const std::vector<BackupInfo>& listed() { return std::get<std::vector<BackupInfo>>(open().list); }
  // Restores `backup` as the dialog's Restore button does, and draws frames
  // until the restore job has answered.
  bool restore(const fs::path& backup) {
    ws_->begin_restore(backup);
    return until([&] { return !ws_->dialog || !open().restoring; });
  }
};

TEST_F(RestoreDialogTest, ListsOnAJobAndRestoresABackupThatLacksASession) {
  // A backup with sessions A and B, then B is removed from the current state.
  ASSERT_TRUE(ws_->store.write_state(true));
  ws_->writer->flush();  // each write makes its own backup
  ASSERT_TRUE(ws_->store.remove_session(B));
  ASSERT_TRUE(ws_->store.write_state(true));
  ws_->writer->flush();  // each write makes its own backup
  // The current state gets a session C that the backups do not hold.
  tarnwick_core::model::Session c = *ws_->store.session(A);
  c.id = "cccccccc-3333-4333-8333-333333333333";
  ASSERT_TRUE(ws_->store.add_session(c));
  ASSERT_TRUE(ws_->store.write_state(true));
  ws_->writer->flush();  // each write makes its own backup
  ws_->selected_id = c.id;
  ws_->titles[c.id] = "title of c";
  ws_->ask_restore();
  ASSERT_TRUE(ws_->dialog);
  ASSERT_TRUE(until([&] { return !open().loading; }));
  ASSERT_FALSE(listed().empty());
  // The oldest backup holds A and B.
  const std::size_t oldest = listed().size() - 1;
  ASSERT_TRUE(listed()[oldest].summary);
  EXPECT_EQ(listed()[oldest].summary->sessions, 2u);
  ASSERT_TRUE(restore(listed()[oldest].path));
  EXPECT_FALSE(ws_->dialog);
  EXPECT_TRUE(ws_->store.session(B));
  EXPECT_FALSE(ws_->store.session(c.id));
  EXPECT_FALSE(ws_->selected_id);
  EXPECT_FALSE(ws_->titles.contains(c.id));
  const auto state = stored();
  EXPECT_EQ(state.sessions.size(), 2u);
}

// What the restored state says takes effect at once: the interface
// language, the projects' icons, and the tmux status bar of the live
// sessions when it changed.
TEST_F(RestoreDialogTest, TheRestoredLanguageIconsAndTmuxBarApplyAtOnce) {
  const std::string name = tarnwick_core::model::tmux_name_for(A);
  ASSERT_TRUE(tmux({"new-session", "-d", "-s", name, "sleep 600"}));
  auto bar = [&] {
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "show-options", "-v", "-t", name + ":", "status"};
    c.timeout = std::chrono::seconds(10);
    auto r = platform::process::run(c);
    return r ? r->out : std::string("?");
  };
  auto& settings = ws_->store.state.settings;
  const fs::path icon = tmp_.path() / "restored.png";
  std::ofstream(icon) << "x";
  settings.language = tarnwick_core::lang::Lang::Es;
  settings.show_tmux_status = true;
  ws_->store.state.projects[0].icon = icon;
  ASSERT_TRUE(ws_->store.write_state(true));
  ws_->writer->flush();  // written before the next change (a burst is written once)
  settings.language = tarnwick_core::lang::Lang::En;
  settings.show_tmux_status = false;
  ws_->store.state.projects[0].icon.reset();
  ASSERT_TRUE(ws_->store.write_state(true));  // the newest backup holds Spanish, the bar and the icon
  platform::lang::set_spanish(false);
  ASSERT_TRUE(tmux({"set-option", "-t", name + ":", "status", "off"}));
  ws_->writer->flush();  // the backups are made by the writer thread
  ws_->ask_restore();
  ASSERT_TRUE(until([&] { return !open().loading; }));
  ASSERT_FALSE(listed().empty());
  ASSERT_TRUE(restore(listed().front().path));
  EXPECT_FALSE(ws_->dialog);
  EXPECT_EQ(ws_->store.state.settings.language, tarnwick_core::lang::Lang::Es);
  EXPECT_EQ(ws_->project_icons.at("p1"), icon);
  EXPECT_TRUE(platform::lang::spanish());
  platform::lang::set_spanish(false);
  EXPECT_TRUE(until([&] { return !ws_->side_jobs_pending() && bar() == "on\n"; })) << bar();
}

// The backup is read on a job and written by the window's writer: a disk
// that does not answer stops neither the frames nor the restore, and the
// restored state reaches the file once the disk is back.
TEST_F(RestoreDialogTest, TheRestoreGoesOnWhileTheDiskIsStuck) {
  ASSERT_TRUE(ws_->store.write_state(true));
  ws_->writer->flush();
  ASSERT_TRUE(ws_->store.remove_session(B));
  ASSERT_TRUE(ws_->store.write_state(true));
  ws_->writer->flush();
  ws_->ask_restore();
  ASSERT_TRUE(until([&] { return !open().loading; }));
  ASSERT_FALSE(listed().empty());
  const fs::path oldest = listed().back().path;  // holds A and B
  StuckDisk disk;
  ws_->begin_restore(oldest);
  // Frames alone, without waiting for the writer as `frame` does.
  for (int i = 0; i < 6000 && ws_->dialog; ++i) {
    raw_frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(ws_->dialog);
  EXPECT_TRUE(ws_->store.session(B));
  const auto on_disk = tarnwick_core::store::read_state(state_file());
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->sessions.size(), 1u) << "written only once the disk answers";
  EXPECT_TRUE(disk.release()) << "a frame waited for the disk";
  ws_->writer->flush();
  EXPECT_EQ(stored().sessions.size(), 2u);
  frame();
  EXPECT_FALSE(ws_->notice);
}

TEST_F(RestoreDialogTest, AFailedRestoreStaysInTheDialogAndNothingChanges) {
  ws_->ask_restore();
  ASSERT_TRUE(until([&] { return !open().loading; }));
  EXPECT_TRUE(listed().empty()) << "no backups yet: an empty list, no error";
  ASSERT_TRUE(restore(tmp_.path() / "not-a-backup.json"));
  ASSERT_TRUE(ws_->dialog);
  ASSERT_TRUE(open().error);
  EXPECT_TRUE(open().error->starts_with("Could not restore the backup: ")) << *open().error;
  EXPECT_EQ(stored().sessions.size(), 2u);
  // Escape closes it.
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 300;
  io.KeysDown[300] = true;
  frame();
  io.KeysDown[300] = false;
  EXPECT_FALSE(ws_->dialog);
}

}  // namespace
}  // namespace tarnwick::app
