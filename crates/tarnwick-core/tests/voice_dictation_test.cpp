// The dictation state machine: who gets the text, how transcriptions
// replace each other, and the text held back while the agent waits.

#include <tarnwick_core/voice/dictation.hpp>

#include <gtest/gtest.h>

using namespace tarnwick_core::voice::dictation;
using tarnwick_core::agent_state::AgentState;

namespace {

// Feeds events in order; the inserts seen, and the dictation at the end.
struct Feed {
  Dictation d;
  std::vector<Insert> typed;
  // step() consumes the dictation it is called on, so the returned state must be stored back in d
  // before the next event is fed. Returning the Feed lets one line chain events in the order
  // written.
  Feed& operator<<(DictationEvent e) {
    auto [next, out] = std::move(d).step(std::move(e));
    d = std::move(next);
    // One event yields at most one insert, so the size of typed counts the events that typed
    // something.
    if (out) typed.push_back(*out);
    return *this;
  }
};

// No Agent event is sent here, so a test that sends none runs with the default agent state, in
// which a final text is typed at once.
Feed listening(std::string target = "s1") {
  Feed r;
  r << event::Start{std::move(target)} << event::Listening{};
  return r;
}

}  // namespace

TEST(Dictation, TheTranscriptionsReplaceEachOtherAndTheFinalWins) {
  Feed r = listening();
  r << event::Partial{"hel"} << event::Partial{"hello wor"};
  // A partial is the whole text heard so far, not an addition: "hello wor" takes the place of
  // "hel".
  EXPECT_EQ(r.d.state, DictationState(state::Listening{"s1", "hello wor"}));
  r << event::Final{"  Hello world\n"};
  EXPECT_EQ(r.d.state, DictationState(state::Idle{}));
  ASSERT_EQ(r.typed.size(), 1u);
  EXPECT_EQ(r.typed[0], Insert("s1", "Hello world"));
  r << event::Partial{"late"} << event::Ended{};  // late events change nothing
  EXPECT_EQ(r.d.state, DictationState(state::Idle{}));
  EXPECT_EQ(r.typed.size(), 1u);
}

TEST(Dictation, EndingTypesTheHeardTextTrimmedAndABlankFinalTypesNothing) {
  Feed r = listening();
  r << event::Agent{AgentState::Busy} << event::Partial{"\u00a0 words here  "} << event::Ended{};
  ASSERT_EQ(r.typed.size(), 1u);
  EXPECT_EQ(r.typed[0].second, "words here");
  Feed blank = listening();
  // The blank final still replaces the partial; there is no falling back to "something".
  blank << event::Partial{"something"} << event::Final{" \t "};
  EXPECT_TRUE(blank.typed.empty());
  EXPECT_EQ(blank.d.state, DictationState(state::Idle{}));
}

TEST(Dictation, TextIsHeldBackWhileTheAgentWaitsAndReleasedWhenItNoLongerDoes) {
  Feed r = listening();
  // The agent state arrives while listening and is remembered until the final text comes, which
  // then goes to Confirm instead of being typed.
  r << event::Agent{AgentState::Question} << event::Final{"yes please"};
  EXPECT_EQ(r.d.state, DictationState(state::Confirm{"s1", "yes please"}));
  r << event::Commit{};  // still waiting: Insert does nothing
  EXPECT_TRUE(r.typed.empty());
  // Question and Permission both count as waiting, so moving from one to the other keeps the text
  // held. Busy then releases it without another Commit.
  r << event::Agent{AgentState::Permission};
  EXPECT_TRUE(r.typed.empty());
  r << event::Agent{AgentState::Busy};
  ASSERT_EQ(r.typed.size(), 1u);
  EXPECT_EQ(r.typed[0], Insert("s1", "yes please"));
  EXPECT_EQ(r.d.state, DictationState(state::Idle{}));
}

TEST(Dictation, FocusElsewhereDropsAHeldTextAndTheSameFocusKeepsIt) {
  Feed r = listening();
  r << event::Agent{AgentState::Permission} << event::Ended{};
  r << event::Partial{"x"};  // nothing heard: Ended with empty text goes Idle
  EXPECT_EQ(r.d.state, DictationState(state::Idle{}));
  Feed held = listening();
  held << event::Agent{AgentState::Permission} << event::Final{"text"} << event::Focus{"s1"};
  EXPECT_EQ(held.d.state, DictationState(state::Confirm{"s1", "text"}));
  held << event::Focus{"s2"};
  EXPECT_EQ(held.d.state, DictationState(state::Idle{}));
  // Busy would release a text that was still held, so an empty typed shows that the focus change
  // discarded it for good.
  held << event::Agent{AgentState::Busy};
  EXPECT_TRUE(held.typed.empty());
}

TEST(Dictation, TransitionsThatDoNothing) {
  struct Case {
    const char* what;
    std::vector<DictationEvent> events;
    DictationState want;
  };
  // Each row compares only the end state, not what was typed. In the confirming row the Agent
  // event comes before Start, so the agent state must survive the start of a dictation for Confirm
  // to be reached.
  const std::vector<Case> cases = {
      {"refused while listening is ignored", {event::Start{"s"}, event::Listening{}, event::Refused{"no"}},
       state::Listening{"s", ""}},
      {"a second start does not restart", {event::Start{"s"}, event::Listening{}, event::Partial{"a"}, event::Start{"t"}},
       state::Listening{"s", "a"}},
      {"failed while confirming is ignored",
       {event::Agent{AgentState::Question}, event::Start{"s"}, event::Listening{}, event::Final{"a"}, event::Failed{"x"}},
       state::Confirm{"s", "a"}},
      {"refused while starting fails", {event::Start{"s"}, event::Refused{"denied"}}, state::Failed{"denied"}},
      {"ended while starting is idle", {event::Start{"s"}, event::Ended{}}, state::Idle{}},
      {"failed while listening loses the text", {event::Start{"s"}, event::Listening{}, event::Partial{"a"}, event::Failed{"f"}},
       state::Failed{"f"}},
      {"start after a failure starts anew", {event::Start{"s"}, event::Failed{"f"}, event::Start{"t"}}, state::Starting{"t"}},
      {"dismiss clears a failure", {event::Start{"s"}, event::Failed{"f"}, event::Dismiss{}}, state::Idle{}},
      {"commit while listening finishes", {event::Start{"s"}, event::Listening{}, event::Partial{"go"}, event::Commit{}},
       state::Idle{}},
  };
  for (const auto& c : cases) {
    Feed r;
    for (const auto& e : c.events) r << e;
    EXPECT_EQ(r.d.state, c.want) << c.what;
  }
}
