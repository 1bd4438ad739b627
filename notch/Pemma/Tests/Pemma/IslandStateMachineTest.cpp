// The island's state machine on a fake clock: its transition table, row by
// row, then the timers and their edge cases.

#include <Pemma/Island/IslandStateMachine.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pemma {
namespace {

using State = IslandStateMachine::State;

enum class Event { enterHover, enter, leave, click, collapse, voiceWoke, voiceFinished, reveal };

struct Row {
  Event event;
  State from;
  bool held;
  State to;
  bool announced;  ///< onTransition was called
};

class MachineTest : public ::testing::Test {
 protected:
  double now = 0;
  MainQueue queue{[this] { return now; }};
  IslandStateMachine fsm{queue};
  std::vector<std::pair<State, State>> seen;
  bool held = false;

  void SetUp() override {
    fsm.onTransition = [this](State a, State b) { seen.emplace_back(a, b); };
    fsm.isHeldOpen = [this] { return held; };
  }

  void advance(double seconds) {
    now += seconds;
    queue.runReady();
  }

  void send(Event e) {
    switch (e) {
      case Event::enterHover: fsm.openOnHover = true; fsm.mouseEntered(); break;
      case Event::enter: fsm.mouseEntered(); break;
      case Event::leave: fsm.mouseLeft(); break;
      case Event::click: fsm.click(); break;
      case Event::collapse: fsm.collapse(); break;
      case Event::voiceWoke: fsm.voiceWoke(); break;
      case Event::voiceFinished: fsm.voiceFinished(); break;
      case Event::reveal: fsm.reveal(); break;
    }
  }
};

TEST_F(MachineTest, TransitionTable) {
  using enum IslandStateMachine::State;
  const std::vector<Row> rows = {
      {Event::enterHover, hidden, true, home, false},
      {Event::enterHover, hidden, false, home, true},
      {Event::enterHover, petit, true, petit, false},
      {Event::enterHover, petit, false, home, true},
      {Event::enterHover, home, false, home, false},
      {Event::enterHover, olvane, false, olvane, false},
      {Event::enterHover, listening, false, home, true},
      {Event::enter, hidden, true, home, false},
      {Event::enter, hidden, false, petit, true},
      {Event::enter, petit, false, petit, false},
      {Event::enter, home, false, home, false},
      {Event::enter, olvane, false, olvane, false},
      {Event::enter, listening, false, listening, false},
      {Event::leave, hidden, false, hidden, false},
      {Event::leave, petit, false, petit, false},
      {Event::leave, home, false, home, false},
      {Event::leave, olvane, true, olvane, false},
      {Event::leave, olvane, false, petit, true},
      {Event::leave, listening, false, listening, false},
      {Event::click, hidden, false, home, true},
      {Event::click, petit, false, home, true},
      {Event::click, home, false, home, false},
      {Event::click, olvane, false, olvane, false},
      {Event::click, listening, false, home, true},
      {Event::collapse, hidden, false, hidden, false},
      {Event::collapse, petit, false, petit, false},
      {Event::collapse, home, true, petit, true},
      {Event::collapse, olvane, false, petit, true},
      {Event::collapse, listening, false, petit, true},
      {Event::voiceWoke, hidden, false, listening, true},
      {Event::voiceWoke, petit, false, listening, true},
      {Event::voiceWoke, home, false, listening, true},
      {Event::voiceWoke, olvane, false, listening, true},
      {Event::voiceWoke, listening, false, listening, false},
      {Event::voiceFinished, hidden, false, hidden, false},
      {Event::voiceFinished, home, false, home, false},
      {Event::reveal, hidden, false, petit, true},
      {Event::reveal, petit, false, petit, false},
      {Event::reveal, home, false, home, false},
      {Event::reveal, olvane, false, olvane, false},
      {Event::reveal, listening, false, listening, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "event " << int(row.event) << " from " << int(row.from) << " held " << row.held);
    fsm.cancelTimers();
    fsm.openOnHover = false;
    fsm.state = row.from;
    held = row.held;
    seen.clear();
    send(row.event);
    EXPECT_EQ(fsm.state, row.to);
    EXPECT_EQ(!seen.empty(), row.announced);
    if (row.announced) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0], std::make_pair(row.from, row.to));
    }
  }
}

TEST_F(MachineTest, PetitHideRunsAfterLeavingAndReenteringCancelsIt) {
  fsm.petitToHiddenDelay = 180;
  fsm.mouseEntered();
  ASSERT_EQ(fsm.state, State::petit);
  fsm.mouseLeft();
  advance(179);
  EXPECT_EQ(fsm.state, State::petit);
  fsm.mouseEntered();
  EXPECT_EQ(fsm.petitHideWork(), nullptr);
  advance(5);
  EXPECT_EQ(fsm.state, State::petit);
  fsm.mouseLeft();
  advance(180);
  EXPECT_EQ(fsm.state, State::hidden);
  EXPECT_NE(fsm.petitHideWork(), nullptr) << "a step that ran stays in its slot";
}

TEST_F(MachineTest, HoverOpenClosesAfterTheShortDelay) {
  fsm.openOnHover = true;
  fsm.state = State::petit;
  fsm.mouseEntered();
  EXPECT_EQ(fsm.state, State::home);
  EXPECT_TRUE(fsm.openedByHover());
  fsm.mouseLeft();
  advance(0.59);
  EXPECT_EQ(fsm.state, State::home);
  advance(0.02);
  EXPECT_EQ(fsm.state, State::petit);
  EXPECT_FALSE(fsm.openedByHover());
}

TEST_F(MachineTest, DelayIsChosenWhenTheCollapseIsScheduled) {
  fsm.openOnHover = true;
  fsm.state = State::petit;
  fsm.mouseEntered();
  fsm.mouseLeft();  // armed with the hover delay
  fsm.collapse();   // clears openedByHover, collapses at once
  EXPECT_FALSE(fsm.openedByHover());
  fsm.state = State::home;
  fsm.scheduleHomeCollapse();
  advance(1);
  EXPECT_EQ(fsm.state, State::home) << "a plain open waits homeToPetitDelay";
  advance(15);
  EXPECT_EQ(fsm.state, State::petit);
}

TEST_F(MachineTest, HeldIslandIgnoresItsCollapseTimersButNotTheGreeting) {
  fsm.state = State::home;
  fsm.scheduleHomeCollapse();
  held = true;
  advance(20);
  EXPECT_EQ(fsm.state, State::home);
  fsm.state = State::olvane;
  fsm.scheduleGreetCollapse(0.6);
  advance(1);
  EXPECT_EQ(fsm.state, State::petit);
  fsm.schedulePetitHide();
  advance(100);
  EXPECT_EQ(fsm.state, State::petit);
  EXPECT_TRUE(seen.empty() == false);
}

TEST_F(MachineTest, SecondWakeWhileListeningEndsInPetit) {
  fsm.state = State::home;
  fsm.voiceWoke();
  fsm.voiceWoke();
  EXPECT_EQ(fsm.stateBeforeListening(), State::listening);
  fsm.voiceFinished();
  EXPECT_EQ(fsm.state, State::petit);
}

TEST_F(MachineTest, VoiceFinishedBackHomeArmsCollapseUnlessHeld) {
  fsm.state = State::home;
  fsm.voiceWoke();
  held = true;
  fsm.voiceFinished();
  EXPECT_EQ(fsm.state, State::home);
  EXPECT_EQ(seen.back(), std::make_pair(State::listening, State::home));
  EXPECT_EQ(fsm.homeCollapseWork(), nullptr);
  held = false;
  fsm.voiceWoke();
  fsm.voiceFinished();
  EXPECT_NE(fsm.homeCollapseWork(), nullptr);
  advance(16);
  EXPECT_EQ(fsm.state, State::petit);
}

TEST_F(MachineTest, GreetingHoverSchedulesCollapseInTenSeconds) {
  fsm.state = State::olvane;
  fsm.mouseEntered();
  advance(9.9);
  EXPECT_EQ(fsm.state, State::olvane);
  advance(0.2);
  EXPECT_EQ(fsm.state, State::petit);
}

TEST_F(MachineTest, RevealArmsThePetitHide) {
  fsm.petitToHiddenDelay = 60;
  fsm.reveal();
  EXPECT_EQ(fsm.state, State::petit);
  advance(60);
  EXPECT_EQ(fsm.state, State::hidden);
}

TEST_F(MachineTest, ForceHomeKeepsGreetingAndSetsHomeSilently) {
  fsm.state = State::olvane;
  fsm.forceHome();
  EXPECT_EQ(fsm.state, State::olvane);
  fsm.state = State::petit;
  fsm.schedulePetitHide();
  fsm.forceHome();
  EXPECT_EQ(fsm.state, State::home);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(fsm.petitHideWork(), nullptr);
}

TEST_F(MachineTest, ADestroyedMachineLeavesNoStepBehind) {
  std::vector<std::shared_ptr<DelayedStep>> steps;
  {
    IslandStateMachine other(queue);
    other.state = State::petit;
    other.schedulePetitHide();
    steps = {other.petitHideWork()};
  }
  for (const auto& step : steps) {
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->isCancelled());
  }
  EXPECT_EQ(queue.secondsUntilNextStep(), std::nullopt) << "no live step waits";
  advance(100);  // would touch freed memory if the step survived
  for (const auto& step : steps) EXPECT_FALSE(step->hasRun());
}

}  // namespace
}  // namespace pemma
