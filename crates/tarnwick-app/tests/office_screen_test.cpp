// The office screen in headless frames: the frames it asks for, counted
// (none while nothing moves, in every world), and a click on a person or a
// desk opening that session, in every world.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include "office_screen.hpp"

namespace tarnwick::office_view {
namespace {

using std::chrono::milliseconds;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;

constexpr const char* ONE = "aaaa1111-0000-4000-8000-000000000001";
constexpr const char* TWO = "bbbb2222-0000-4000-8000-000000000002";

class OfficeRepaints : public tw_test::OfficeScreen {
 protected:
  void SetUp() override {
    app::observe_repaints([this](milliseconds delay) { delays_.push_back(delay); });
  }
  void TearDown() override { app::observe_repaints(nullptr); }
  /// The requests of `n` frames of one second each.
  std::vector<milliseconds> frames(int n) {
    delays_.clear();
    for (int i = 0; i < n; ++i) (void)frame(1.0f);
    return delays_;
  }
  /// Frames of a second until one asks for nothing, up to ten minutes.
  bool settles() {
    for (int i = 0; i < 600; ++i)
      if (frames(1).empty()) return true;
    return false;
  }
  std::vector<milliseconds> delays_;
};

/// One session's state as the status maps hold it.
struct State {
  const char* name;
  Agent agent;
  std::optional<app::Status> liveness;
  std::optional<AgentState> agent_state;
  bool changes = false;
  bool wanders = false;  ///< idle: in the office it walks between lounge places
};

const State QUIET[] = {
    {"stopped", Agent::ClaudeCode, app::Status::Stopped, AgentState::Busy},
    {"resumable", Agent::ClaudeCode, app::Status::Resumable, std::nullopt},
    {"not measured yet", Agent::ClaudeCode, std::nullopt, std::nullopt},
    {"live without a state", Agent::ClaudeCode, app::Status::Active, std::nullopt},
    {"idle", Agent::ClaudeCode, app::Status::Active, AgentState::Idle, false, true},
    {"a shell", Agent::Shell, app::Status::Active, std::nullopt},
    {"a custom agent without a state", Agent::Custom, app::Status::Active, std::nullopt},
};

TEST_F(OfficeRepaints, NothingMovesSoNothingIsAskedFor) {
  project("p1");
  for (const auto world : {World::Office, World::Orbital, World::City, World::Battle})
    for (const State& s : QUIET) {
      if (s.wanders && world == World::Office) continue;
      store_.state.sessions.clear();
      liveness_.clear();
      states_.clear();
      session(ONE, "p1", s.agent);
      session(TWO, "p1").agent = Agent::ClaudeCode;
      liveness_[TWO] = app::Status::Stopped;
      if (s.liveness) liveness_[ONE] = *s.liveness;
      if (s.agent_state) states_[ONE] = *s.agent_state;
      world_ = world;
      ASSERT_TRUE(settles()) << s.name << " in " << world_label(world);
      EXPECT_EQ(frames(10), std::vector<milliseconds>{}) << s.name << " in " << world_label(world);
    }
}

TEST_F(OfficeRepaints, WorkBlinkingWalkingAndTheCardsClockAskForFrames) {
  project("p1");
  const struct {
    State state;
    milliseconds asked;  ///< asked for on every frame (and nothing later than it)
  } moving[] = {
      {{"working", Agent::ClaudeCode, app::Status::Active, AgentState::Busy}, milliseconds(150)},
      {{"asking for permission: the bubble blinks", Agent::ClaudeCode, app::Status::Active, AgentState::Permission},
       milliseconds(250)},
      {{"asking a question", Agent::Codex, app::Status::Active, AgentState::Question}, milliseconds(250)},
      {{"an error waits on the card", Agent::ClaudeCode, app::Status::Active, AgentState::Error}, milliseconds(30000)},
      {{"changes wait for review on the card", Agent::ClaudeCode, app::Status::Active, AgentState::Idle, true},
       milliseconds(30000)},
  };
  for (const auto world : {World::Office, World::City})
    for (const auto& m : moving) {
      store_.state.sessions.clear();
      session(ONE, "p1", m.state.agent);
      liveness_[ONE] = *m.state.liveness;
      states_[ONE] = *m.state.agent_state;
      changes_[ONE] = m.state.changes;
      world_ = world;
      (void)frames(30);  // anyone who walks has arrived
      for (int i = 0; i < 5; ++i) {
        const std::vector<milliseconds> asked = frames(1);
        ASSERT_FALSE(asked.empty()) << m.state.name << " in " << world_label(world);
        EXPECT_NE(std::find(asked.begin(), asked.end(), m.asked), asked.end()) << m.state.name << " in " << world_label(world);
        EXPECT_LE(*std::min_element(asked.begin(), asked.end()), m.asked) << m.state.name << " in " << world_label(world);
      }
    }
  // A session that finishes its turn walks to the lounge, frames following
  // it there at 30 a second; once it rests, the next is asked for when the
  // rest ends.
  store_.state.sessions.clear();
  session(ONE, "p1");
  liveness_[ONE] = app::Status::Active;
  states_[ONE] = AgentState::Busy;
  changes_.clear();
  world_ = World::Office;
  (void)frames(3);
  states_[ONE] = AgentState::Idle;
  const std::vector<milliseconds> walking = frames(1);
  ASSERT_FALSE(walking.empty());
  EXPECT_EQ(*std::min_element(walking.begin(), walking.end()), milliseconds(33));
  bool resting = false;
  for (int i = 0; i < 60 && !resting; ++i) {
    const std::vector<milliseconds> asked = frames(1);
    resting = !asked.empty() && *std::min_element(asked.begin(), asked.end()) >= milliseconds(1000);
  }
  EXPECT_TRUE(resting) << "seated in the lounge, it asks for a frame only when its rest ends";
}

TEST(OfficePalette, TheGroundIsOpaqueInEveryThemeForPillsAndBadgeLetters) {
  const theme::UiTheme before = theme::current_theme();
  const struct {
    theme::UiTheme theme;
    theme::Rgba bg2;
    float radius;
    bool shadow, grey;
  } themes[] = {
      {theme::UiTheme::Mono, {255, 255, 255, 255}, 10, false, true},
      {theme::UiTheme::Glass, {11, 16, 34, 255}, 16, true, false},
      {theme::UiTheme::Solar, {10, 10, 11, 255}, 10, false, false},
  };
  for (const auto& t : themes) {
    theme::set(t.theme);
    const Palette p = palette();
    EXPECT_EQ(p.bg2, t.bg2) << int(t.theme);
    EXPECT_EQ(p.panel_radius, t.radius) << int(t.theme);
    EXPECT_EQ(p.panel_shadow, t.shadow) << int(t.theme);
    EXPECT_EQ(p.grey_projects, t.grey) << int(t.theme);
  }
  theme::set(before);
}

class OfficeClicks : public tw_test::OfficeScreen {};

TEST_F(OfficeClicks, APersonOrADeskOpensItsSessionInEveryWorld) {
  project("p1");
  project("p2");
  session(ONE, "p1");
  session(TWO, "p2");
  // Neither is on the waiting card, whose rows open sessions too.
  liveness_[ONE] = liveness_[TWO] = app::Status::Active;
  states_[ONE] = AgentState::Busy;
  for (const auto world : {World::Office, World::Orbital, World::City, World::Battle})
    for (const char* id : {ONE, TWO}) {
      world_ = world;
      // Under the bars, the pointer goes wherever it shows the pointing hand
      // until a click there opens the session.
      bool opened = false;
      for (float y = 100; y < 760 && !opened; y += 8)
        for (float x = 4; x < 1200 && !opened; x += 8) {
          ImGui::GetIO().MousePos = ImVec2(x, y);
          (void)frame();
          if (ImGui::GetMouseCursor() != ImGuiMouseCursor_Hand) continue;
          opened = click() == Action(Open{id});
        }
      EXPECT_TRUE(opened) << id << " in " << world_label(world);
    }
}

}  // namespace
}  // namespace tarnwick::office_view
