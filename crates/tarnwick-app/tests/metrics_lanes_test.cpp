// The metrics lanes' threads: a failure inside a lane's work is answered
// as a failed reading and the thread goes on; a lane whose thread ended is
// started again (at most once a minute) while the other lanes go on, and
// the panel says the thread ended only when it cannot be started again.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include <tarnwick_app/workspace/panels/agent_lane.hpp>
#include <tarnwick_app/workspace/panels/lane_start.hpp>
#include "metrics_frames.hpp"
#include "absent_print.hpp"

namespace tarnwick::app::frame_test {
namespace {

using namespace std::chrono_literals;

template <typename Exchange>
std::optional<agent_lane::Reply> reply_of(Exchange& lane) {
  for (int i = 0; i < 3000; ++i) {
    std::optional<agent_lane::Reply> reply;
    if (lane.receive(reply) == Heard::Reply) return reply;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

TEST(MetricsLaneThreads, AFailureInTheWorkIsAFailedReplyAndTheThreadGoesOn) {
  agent_lane::Exchange lane;
  auto link = metrics_lanes::start(lane, "tarnwick-test-lane", 1 << 20, [](agent_lane::Request r) -> agent_lane::Reply {
    if (r.session_id == "boom") throw std::runtime_error("the library gave up");
    return agent_lane::Reply{r.session_id, panel_data::AgentReading{}};
  });
  ASSERT_TRUE(link);
  agent_lane::Request request;
  request.session_id = "boom";
  ASSERT_TRUE(lane.send(request, std::chrono::steady_clock::now()));
  auto failed = reply_of(lane);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->session_id, "boom");
  ASSERT_FALSE(failed->agent);
  EXPECT_EQ(failed->agent.error(), (panel_data::Absent{"reading failed", "the library gave up"}));
  request.session_id = "fine";
  ASSERT_TRUE(lane.send(request, std::chrono::steady_clock::now()));
  auto fine = reply_of(lane);
  ASSERT_TRUE(fine);
  EXPECT_TRUE(fine->agent) << "the thread lived on";
}

TEST_F(MetricsFrames, ALaneWhoseThreadEndedIsStartedAgainAtMostOnceAMinute) {
  frame();
  auto dead = std::make_shared<agent_lane::Exchange::Link>();
  dead->worker_alive = false;
  ws_->panel_agent = agent_lane::Exchange{.link = dead};
  frame(1s);
  ASSERT_NE(ws_->panel_agent.link, dead) << "started again";
  EXPECT_TRUE(ws_->panel_agent.link->worker_alive.load());
  EXPECT_FALSE(ws_->panel_lane_error);

  // Ended again at once: not started before a minute has passed, and no error meanwhile.
  const auto restarted = ws_->panel_agent.restarted_at;
  auto dead_again = std::make_shared<agent_lane::Exchange::Link>();
  dead_again->worker_alive = false;
  ws_->panel_agent.link = dead_again;
  frame(10s);
  EXPECT_EQ(ws_->panel_agent.link, dead_again);
  EXPECT_FALSE(ws_->panel_lane_error);
  EXPECT_TRUE(ws_->panel_plan.last_request) << "the other lanes go on";
  frame(60s);
  EXPECT_NE(ws_->panel_agent.link, dead_again);
  EXPECT_NE(ws_->panel_agent.restarted_at, restarted);
  EXPECT_FALSE(ws_->panel_lane_error);
}

}  // namespace
}  // namespace tarnwick::app::frame_test
