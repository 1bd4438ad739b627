// A state file that cannot be read: the real window shows why and keeps the
// way back open (Help's "Restore from Backup…" and "Reveal Data Folder"),
// and restoring a backup over the damaged file brings the state back while
// the damaged bytes stay among the backups.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/shell/splash.hpp>
#include <tarnwick_app/workspace/dialogs/restore.hpp>
#include <tarnwick_core/store/store.hpp>
#include "stuck_disk.hpp"
#include "temp_home.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using tarnwick_core::store::Store;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DamagedState : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (home_.path() / "state").c_str(), 1);
    setenv("TARNWICK_HOME", (home_.path() / "tarnwick").c_str(), 1);
    setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
    // A state with one project, saved twice, so that a backup holds it.
    Store store{state_file(), {}};
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "kept";
    p.path = home_.path();
    store.state.projects.push_back(p);
    ASSERT_TRUE(store.write_state(true));
    store.state.projects[0].name = "kept, renamed";
    ASSERT_TRUE(store.write_state(true));
    std::ofstream(state_file(), std::ios::trunc) << "{ \"projects\": [";
  }
  fs::path state_file() const { return home_.path() / "tarnwick" / "state.json"; }
  fs::path only_backup() const {
    auto files = tarnwick_core::store::backup_files(Store::backups_dir(state_file()));
    EXPECT_TRUE(files && files->size() == 1u);
    return files && !files->empty() ? files->front().first : fs::path();
  }
  tw_test::TempHome home_;
};

TEST_F(DamagedState, TheWindowShowsWhyAndKeepsRestoreAndTheDataFolderAvailable) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  int frames = 0;
  std::optional<std::string> failure;
  bool restore_on = false, reveal_on = false, settings_on = true;
  Hooks hooks;
  hooks.clock = [&] { return frames == 0 ? 0.0 : 3.0 + frames / 60.0; };  // past the intro after the first frame
  hooks.after_frame = [&](FrameContext& f) {
    ++frames;
    if (frames == 3) {
      failure = f.failure;
      EXPECT_EQ(f.workspace, nullptr);
      restore_on = f.menu->enabled(menu::AppCommand::RestoreBackup);
      reveal_on = f.menu->enabled(menu::AppCommand::RevealData);
      settings_on = f.menu->enabled(menu::AppCommand::Settings);
      f.menu->forward("restore_backup");  // opens the dialog under the failure text
    }
    if (frames == 12) {
      // To be looked at: the failure text with the backups listed under it.
      const fs::path shots = fs::path(TW_BINARY_DIR) / "screenshots";
      fs::create_directories(shots);
      EXPECT_TRUE(save_screenshot(shots / "damaged-state-restore.png"));
      platform::window::raw_input::request_close();
    }
    return frames < 30;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("Could not load the state: invalid JSON in ")) << *failure;
  EXPECT_TRUE(restore_on);
  EXPECT_TRUE(reveal_on);
  EXPECT_FALSE(settings_on);  // the rest needs the Workspace
}

TEST_F(DamagedState, RestoringOverTheDamagedFileKeepsItAsABackup) {
  const fs::path backup = only_backup();
  ASSERT_TRUE(restore::restore_unreadable(state_file(), backup));
  auto loaded = Store::load_from(state_file());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  ASSERT_EQ(loaded->state.projects.size(), 1u);
  EXPECT_EQ(loaded->state.projects[0].name, "kept");
  auto files = tarnwick_core::store::backup_files(Store::backups_dir(state_file()));
  ASSERT_TRUE(files && files->size() == 2u);
  EXPECT_EQ(slurp(files->back().first), "{ \"projects\": [");
  // A path that is not one of this state's backups is refused and changes nothing.
  auto refused = restore::restore_unreadable(state_file(), home_.path() / "state-x.json");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not restore the backup: ")) << refused.error();
}

// The recovery window restores on a job: while the disk does not answer,
// the job has no answer and the window's thread goes on; once it does, the
// restored state is on disk and the job gives it.
TEST_F(DamagedState, TheRestoreRunsOnAJobThatWaitsForTheDiskInsteadOfTheWindow) {
  const fs::path backup = only_backup();
  std::optional<restore::Restoring> restoring;
  {
    StuckDisk disk;
    auto started = restore::start_restore(backup, [path = state_file(), backup] { return restore::restore_unreadable(path, backup); });
    ASSERT_TRUE(std::holds_alternative<restore::Restoring>(started));
    restoring = std::move(std::get<restore::Restoring>(started));
    for (int poll = 0; poll < 20; ++poll) EXPECT_FALSE(restore::poll_restore(*restoring)) << "restored past a stuck disk";
    EXPECT_EQ(slurp(state_file()), "{ \"projects\": [");
    EXPECT_TRUE(disk.release());
  }
  std::optional<restore::Restored> answer;
  for (int i = 0; i < 6000 && !answer; ++i) {
    answer = restore::poll_restore(*restoring);
    if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(answer);
  ASSERT_TRUE(*answer) << answer->error();
  ASSERT_EQ((*answer)->projects.size(), 1u);
  EXPECT_EQ((*answer)->projects[0].name, "kept");
  auto loaded = Store::load_from(state_file());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->state.projects[0].name, "kept");
}

}  // namespace
}  // namespace tarnwick::app
