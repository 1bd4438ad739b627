#pragma once
// Whole Workspace frames with the metrics panel shown for session A, and a
// wait for what its lanes' threads bring, frame by frame.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {

/// Writes `text` to `p`, making its folders.
inline void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class MetricsFrames : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ws_->metrics.shown = true;
    ws_->selected_id = A;
  }
  // Frames (the test clock moving by `step` each) until `done`, for up to 30 s.
  template <typename F>
  bool frames_until(F done, std::chrono::milliseconds step = std::chrono::milliseconds(16)) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      frame(step);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

}  // namespace tarnwick::app::frame_test
