// A status report applied to the Workspace: statuses and per-session
// records of the polled sessions, the wheel watch, and the waiting
// notifications with their withdrawals and the window's attention.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "workspace_fixture.hpp"

namespace tarnwick::app {
namespace {

using namespace frame_test;
using tarnwick_core::agent_state::AgentState;

class StatusReportApplied : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    ws_->alerts.window_focused = [this] { return focused_; };
    ws_->alerts.request_attention = [this] { ++attention_; };
    ws_->alerts.post = [this](const std::string& id, const std::string& title, const std::string& body, bool) {
      posted_.push_back(id + "|" + title + "|" + body);
    };
    ws_->alerts.withdraw = [this](const std::vector<std::string>& ids) {
      withdrawn_.insert(withdrawn_.end(), ids.begin(), ids.end());
    };
  }
  status::StatusReport report(std::map<std::string, AgentState> states, std::set<std::string> alive_ids = {A, B}) {
    status::StatusReport r;
    for (const char* id : {A, B}) r.polled.push_back(tarnwick_core::model::tmux_name_for(id));
    for (const auto& id : alive_ids) r.alive.insert(tarnwick_core::model::tmux_name_for(id));
    r.states = std::move(states);
    return r;
  }
  bool focused_ = false;
  int attention_ = 0;
  std::vector<std::string> posted_;
  std::vector<std::string> withdrawn_;
};

TEST_F(StatusReportApplied, GoneSessionsLoseTheirRecordsAndUnpolledOnesKeepThem) {
  ws_->store.state.sessions[1].agent_session_id = "conversation";
  auto r = report({{A, AgentState::Busy}, {B, AgentState::Idle}});
  r.halts[B] = status::Halt{status::Halt::Kind::Trust, {}};
  r.changes[B] = true;
  ws_->apply_report(r);
  EXPECT_EQ(ws_->statuses, (std::map<std::string, Status>{{A, Status::Active}, {B, Status::Active}}));
  EXPECT_EQ(ws_->agent_states.size(), 2u);
  EXPECT_EQ(ws_->branch_changes, (std::map<std::string, bool>{{B, true}}));
  EXPECT_EQ(ws_->agent_halts.size(), 1u);
  ws_->apply_report(report({{A, AgentState::Busy}, {B, AgentState::Idle}}, {}));  // nothing alive
  EXPECT_EQ(ws_->statuses, (std::map<std::string, Status>{{A, Status::Stopped}, {B, Status::Resumable}}));
  EXPECT_TRUE(ws_->agent_states.empty());
  EXPECT_TRUE(ws_->agent_halts.empty());
  EXPECT_TRUE(ws_->branch_changes.empty());
  ws_->agent_states[A] = AgentState::Busy;
  status::StatusReport none;  // A and B were not in this batch
  ws_->apply_report(none);
  EXPECT_EQ(ws_->agent_states.at(A), AgentState::Busy);
  EXPECT_EQ(ws_->statuses.at(A), Status::Stopped);
}

TEST_F(StatusReportApplied, APaneLosesTheWheelAfterThreeReportsInARow) {
  const std::vector<std::string> ids = {"a", "b"};
  WheelWatch watch;
  EXPECT_TRUE(watch_wheel(watch, ids, {"a"}).empty());
  EXPECT_TRUE(watch_wheel(watch, ids, {"a"}).empty());
  EXPECT_TRUE(watch_wheel(watch, ids, {"b"}).empty());  // a clean report resets a
  EXPECT_EQ(watch.counts, (std::map<std::string, std::uint8_t>{{"b", 1}}));
  EXPECT_TRUE(watch_wheel(watch, ids, {"a", "b"}).empty());
  EXPECT_EQ(watch_wheel(watch, ids, {"a", "b"}), (std::vector<std::string>{"b"}));  // b's third
  EXPECT_EQ(watch_wheel(watch, ids, {"a", "b"}), (std::vector<std::string>{"a"}));
  EXPECT_TRUE(watch_wheel(watch, ids, {"a", "b"}).empty());  // lost once, listed once
  for (int i = 0; i < 300; ++i) watch_wheel(watch, ids, {"a"});
  EXPECT_EQ(watch.counts.at("a"), 255);
  watch_wheel(watch, ids, {});
  EXPECT_TRUE(watch.counts.empty());
  EXPECT_TRUE(watch.lost.empty());
}

TEST_F(StatusReportApplied, EachWaitIsNotifiedOnceAndTakenBackWhenItEnds) {
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Busy}}));
  EXPECT_EQ(posted_, (std::vector<std::string>{std::string(A) + "|session a|Waiting for your permission"}));
  EXPECT_EQ(attention_, 1);
  EXPECT_TRUE(ws_->alert_times.contains(A));
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Busy}}));
  EXPECT_EQ(posted_.size(), 1u);  // still the same wait
  ws_->apply_report(report({{A, AgentState::Question}, {B, AgentState::Busy}}));
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_.back(), std::string(A) + "|session a|Asked you a question");
  ws_->apply_report(report({{A, AgentState::Busy}, {B, AgentState::Busy}}));
  EXPECT_EQ(withdrawn_, (std::vector<std::string>{A}));
  ws_->apply_report(report({{A, AgentState::Permission}}));
  EXPECT_EQ(posted_.size(), 3u);  // a new wait notifies again
  EXPECT_EQ(attention_, 3);
  ws_->apply_report(report({}));
  EXPECT_TRUE(ws_->alert_times.empty());
}

TEST_F(StatusReportApplied, TheSessionThePersonLooksAtIsRecordedWithoutANotification) {
  focused_ = true;
  ws_->selected_id = A;
  ws_->main_mode = tarnwick_core::ui_state::MainMode::Single;
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Question}}));
  EXPECT_EQ(posted_, (std::vector<std::string>{std::string(B) + "|session b|Asked you a question"}));
  ws_->selected_id = B;
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Question}}));
  EXPECT_EQ(posted_.size(), 1u);  // A keeps waiting the same way: never notified
  // In the office view nobody is looked at.
  ws_->main_mode = tarnwick_core::ui_state::MainMode::Office;
  ws_->apply_report(report({}));
  ws_->apply_report(report({{A, AgentState::Permission}}));
  EXPECT_EQ(posted_.size(), 2u);
}

TEST_F(StatusReportApplied, WithNotificationsOffTheTrackerStillMoves) {
  ws_->store.state.settings.notifications = false;
  ws_->apply_report(report({{A, AgentState::Permission}}));
  EXPECT_TRUE(posted_.empty());
  EXPECT_EQ(attention_, 0);
  EXPECT_TRUE(ws_->notify_tracker.notified.contains(A));
  EXPECT_TRUE(ws_->alert_times.contains(A));
  ws_->apply_report(report({}));
  EXPECT_EQ(withdrawn_, (std::vector<std::string>{A}));
}

TEST_F(StatusReportApplied, TheNotchFeedTakesTheAlertsItShows) {
  ws_->store.state.settings.notch_settings.alerts_to = tarnwick_core::settings::AlertsTo::Notch;
  ws_->alerts.notch_feed = [] { return std::set<std::string>{A}; };
  ws_->apply_report(report({{A, AgentState::Permission}, {B, AgentState::Permission}}));
  EXPECT_EQ(posted_, (std::vector<std::string>{std::string(B) + "|session b|Waiting for your permission"}));
  EXPECT_EQ(waiting::macos_alert_ids({"x", "y"}, false, {}), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(waiting::macos_alert_ids({"x", "y"}, true, {"x"}), (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tarnwick::app
