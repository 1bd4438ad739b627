// The explorer's undo as the Edit menu and its chord reach it, in headless
// frames over a real folder: it takes the undo only while the last press
// was in the tree and the tree is on screen, and the undo then reverses the
// newest step of the folder (a created file goes to the Trash).

#include <tarnwick_app/workspace/explorer/explorer.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <tarnwick_core/lang/lang.hpp>

#include "imgui_headless.hpp"
#include "temp_home.hpp"

namespace tarnwick::explorer {
namespace {

namespace fs = std::filesystem;
namespace undo = tarnwick_core::undo;

class ExplorerUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data = std::getenv("XDG_DATA_HOME");
    saved_data_ = data ? std::optional<std::string>(data) : std::nullopt;
    root_ = fs::canonical(tmp_.path()) / "proj";
    fs::create_directories(root_ / "src");
    fs::create_directories(tmp_.path() / "data");
    setenv("XDG_DATA_HOME", (tmp_.path() / "data").c_str(), 1);
    std::ofstream(root_ / "src" / "new.txt") << "made by the explorer";
    auto fp = undo::fingerprint(root_ / "src" / "new.txt");
    ASSERT_TRUE(fp.has_value());
    log_.push(root_, undo::UndoOp{undo::CreatedOp{root_ / "src" / "new.txt", *fp}});
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
  }
  void TearDown() override {
    if (saved_data_) setenv("XDG_DATA_HOME", saved_data_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
  }
  // One frame of the explorer in the left half of the display.
  void frame(bool drawn = true) {
    explorer_.forget_tree_rect();
    imgui_.frame(1.0f / 60, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(400, 600));
      if (drawn) explorer_.show(Target{root_, false}, log_, state_);
      else explorer_.receive_op_replies(log_);
    });
  }
  // A left click at `at`, pressed in one frame and released in the next.
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
  }
  // Frames until the explorer is idle (a minute at most).
  void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    do {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (explorer_.busy() && std::chrono::steady_clock::now() < end);
    EXPECT_FALSE(explorer_.busy());
  }
  tw_test::TempHome tmp_;
  tw_test::HeadlessImGui imgui_;
  std::optional<std::string> saved_data_;
  fs::path root_;
  undo::UndoLog log_;
  tarnwick_core::explorer_state::ExplorerState state_;
  Explorer explorer_{*start_lanes()};
};

TEST_F(ExplorerUndo, OnlyAPressInTheShownTreeTakesTheUndo) {
  frame();
  settle();
  // No press yet, then a press outside the explorer: not the explorer's.
  EXPECT_FALSE(explorer_.try_undo(log_, false));
  click(ImVec2(600, 300));
  EXPECT_FALSE(explorer_.try_undo(log_, false));
  // A press in the tree, and the tree hidden since: still not.
  click(ImVec2(200, 500));
  frame(false);
  EXPECT_FALSE(explorer_.try_undo(log_, false));
  EXPECT_TRUE(fs::exists(root_ / "src" / "new.txt"));
  EXPECT_EQ(log_.entries.size(), 1u);

  // A press in the tree on screen: the newest step of the folder is undone.
  frame();
  click(ImVec2(200, 500));
  ASSERT_TRUE(explorer_.try_undo(log_, false));
  settle();
  EXPECT_FALSE(fs::exists(root_ / "src" / "new.txt"));
  EXPECT_TRUE(log_.entries.empty());
  EXPECT_TRUE(explorer_.undo_dirty);
  // Nothing left: the message says so.
  tarnwick_core::lang::OverrideGuard en(tarnwick_core::lang::Lang::En);
  ASSERT_TRUE(explorer_.try_undo(log_, false));
  settle();
  EXPECT_EQ(explorer_.message, "Nothing to undo here.");
}

}  // namespace
}  // namespace tarnwick::explorer
