// The frames a grid asks for, counted: a page of twelve live panes whose
// agents are all idle asks for none beyond the workers' own cadences, and
// one busy agent makes it ask for one 150 ms later on every frame.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

#include "workspace_fixture.hpp"

namespace tarnwick::app::frame_test {
namespace {

using std::chrono::milliseconds;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::ui_state::MainMode;

class GridRepaints : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    // Ten more sessions beside A and B, each with a live tmux session.
    auto& sessions = ws_->store.state.sessions;
    for (int i = 0; i < 10; ++i) {
      Session s = sessions.front();
      s.id = fmt::format("{:08x}-3333-4333-8333-333333333333", 0xc0000000u + unsigned(i));
      s.name = fmt::format("session {}", i);
      s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
      sessions.push_back(s);
    }
    for (const auto& s : sessions) {
      ids_.push_back(s.id);
      ASSERT_TRUE(tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "100", "-y", "30", "sleep", "600"})) << s.tmux_name;
      ws_->store.state.grid.add(s.id);
    }
    ws_->store.state.grid.size = {4, 3};
    ws_->view.main_mode = MainMode::Grid;
    ws_->metrics.shown = false;
    observe_repaints([this](milliseconds delay) { delays_.push_back(delay); });
  }
  void TearDown() override {
    observe_repaints(nullptr);
    WorkspaceFrame::TearDown();
  }
  // Frames on the moving clock until every card's pane is attached, for up
  // to 30 s.
  bool settle() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      frame(milliseconds(100));
      ws_->poll_jobs();
      bool all = true;
      for (const auto& id : ids_) all = all && ws_->pane_attached(id) && !ws_->opening(id);
      if (all) return true;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return false;
  }
  // The requests of `n` frames on a clock that stands still: the workers'
  // next requests stay as far off as they were.
  std::vector<milliseconds> frames_standing(int n) {
    delays_.clear();
    for (int i = 0; i < n; ++i) frame(milliseconds(0));
    return delays_;
  }
  static int sooner_than(const std::vector<milliseconds>& delays, milliseconds limit) {
    int n = 0;
    for (milliseconds d : delays) n += d < limit;
    return n;
  }
  std::vector<std::string> ids_;
  std::vector<milliseconds> delays_;
};

TEST_F(GridRepaints, IdleCardsAskForNoFrameAndABusyOneForOneEvery150Ms) {
  ASSERT_TRUE(settle());
  // The status worker's last answer is taken and its next pass put off, so
  // that the agent states set here stay as they are.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ws_->status.poller.pending && std::chrono::steady_clock::now() < give_up) {
    frame(milliseconds(0));
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(ws_->status.poller.pending);
  ws_->status.poller.last_request = now_ + std::chrono::hours(1);
  for (const auto& id : ids_) {
    ws_->status.statuses[id] = Status::Active;
    ws_->status.agent_states[id] = AgentState::Idle;
  }
  const std::vector<milliseconds> idle = frames_standing(10);
  EXPECT_EQ(sooner_than(idle, milliseconds(1000)), 0) << "an idle grid asks for no frame";
  ws_->status.agent_states[ids_[5]] = AgentState::Busy;
  const std::vector<milliseconds> busy = frames_standing(10);
  int every_150 = 0;
  for (milliseconds d : busy) every_150 += d == milliseconds(150);
  EXPECT_GE(every_150, 10) << "one busy card asks for a frame 150 ms later on each frame";
  EXPECT_EQ(sooner_than(busy, milliseconds(150)), 0);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
