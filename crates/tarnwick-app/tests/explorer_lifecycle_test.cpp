// The explorer lives while it is wanted: made with its three workers when the
// "File explorer" setting is on or the right panel shows its Files tab,
// dropped (its workers ending) once neither holds.

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

// The names of this process's threads.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return names;
  while (dirent* e = readdir(tasks)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  closedir(tasks);
  return names;
}

std::size_t explorer_threads() {
  const auto names = thread_names();
  return names.count("explorer-read") + names.count("explorer-git") + names.count("explorer-ops");
}

class ExplorerLifecycle : public WorkspaceFrame {};

TEST_F(ExplorerLifecycle, MadeWhileWantedWithItsThreeWorkersAndDroppedOnceNot) {
  struct Case {
    const char* what;
    bool setting, metrics_shown, right_files, wanted;
  };
  const Case cases[] = {
      {"nothing asks for it", false, false, false, false},
      {"the File explorer setting", true, false, false, true},
      {"the right panel's Files tab", false, true, true, true},
      {"a Files tab in a hidden right panel", false, false, true, false},
      {"the right panel on its Panel tab", false, true, false, false},
      {"both", true, true, true, true},
  };
  ASSERT_EQ(explorer_threads(), 0u);
  for (const Case& c : cases) {
    ws_->store.state.settings.file_explorer = c.setting;
    ws_->metrics_shown = c.metrics_shown;
    ws_->right_tab = c.right_files ? tarnwick_core::ui_state::RightTab::Files : tarnwick_core::ui_state::RightTab::Panel;
    frame();
    EXPECT_EQ(ws_->explorer.has_value(), c.wanted) << c.what;
    EXPECT_FALSE(ws_->explorer_failed) << c.what;
    // Its workers run under their own names while it lives, and end once it
    // is dropped.
    const std::size_t expected = c.wanted ? 3 : 0;
    EXPECT_TRUE(until([&] { return explorer_threads() == expected; })) << c.what << ": " << explorer_threads();
  }
}

}  // namespace
}  // namespace tarnwick::app::frame_test
