// After an answer: the voice turn speaks it, then listens again without the
// wake phrase when it asks something, closes on an end phrase or a lone
// word that means nothing, makes the one-time offer of the language it
// heard, waits without speech, and forgets the conversation 90 s after it
// closes. The speaker, the engine and the caption are stand-ins that record
// what the turn asks of them; the clock is driven by hand.

#include <Pemma/Voice/VoiceTurn.hpp>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceCaptionManager.hpp>
#include <OlvaneKit/Voice/VoiceTranscriptHistory.hpp>
#include <OlvaneKit/Voice/VoiceIntent.hpp>

#include "ScreenState.hpp"

namespace pemma {
namespace {

using Result = VoiceActionResult;

// Fixture that runs a VoiceTurn with a real queue, runner and caption, while its speech, listening
// and end calls become strings in `events`. A test hands the turn a command or ends an answer
// directly, calls run() to drain the queue, spoken() to report the speech as over, and take() to
// compare and empty what was recorded. Delays come due when run() is given seconds, since the
// queue reads `clock`. The state, the defaults and the bus sit in `context`, so a test can inspect
// or preset them beside the events.
struct Conversation : ::testing::Test {
  pemma_test::ScreenState context;
  double clock = 0;
  MainQueue queue{[this] { return clock; }};
  VoiceControls controls;
  VoiceActionRunner runner{controls};
  VoiceCaptionManager caption{queue, {}};
  // Read through lambdas at the moment the turn asks, so a test can flip them after the turn has
  // been built. The same holds for `heardLocale`.
  bool speechOn = true, engineOn = true;
  std::optional<std::string> heardLocale = "en-US";
  std::vector<std::string> events;  // what the turn asked, in order
  // The completion the turn left with the speaker. While it is filled, `speaking` answers true, so
  // an answer counts as being said until spoken() empties it.
  std::function<void()> finishSlot;
  std::vector<std::string> logs;
  // Declared last so that it is destroyed first: its Parts hold pointers to the queue, the runner,
  // the caption and the context above.
  std::unique_ptr<VoiceTurn> turn;

  Conversation() {
    // The strings built here are the exact format the tests compare. The listening time is cut to
    // whole seconds, so 8.0 gives "listen 8". A screen change or a log line leaves no event: look
    // for these in `context.state.view` and `logs`.
    turn = std::make_unique<VoiceTurn>(VoiceTurn::Parts{
        .state = &context.state, .bus = &context.bus, .queue = &queue, .defaults = &context.defaults,
        .runner = &runner, .finished = [this] { events.push_back("finished"); },
        .expand = [this](IslandView v) { context.state.view = v; }, .caption = &caption,
        .speak = [this](const std::string& text, const std::string& locale) { events.push_back("say " + locale + " " + text); },
        .stopSpeech = [this] { events.push_back("stop"); }, .speaking = [this] { return bool(finishSlot); },
        .whenSpoken = [this](std::function<void()> then) { finishSlot = std::move(then); },
        .speakEnabled = [this] { return speechOn; }, .listeningEnabled = [this] { return engineOn; },
        .listeningLocale = [this] { return heardLocale; },
        .enterConversation = [this] { events.push_back("conversation"); },
        .listenDirectly = [this](double t) { events.push_back("listen " + std::to_string(int(t))); },
        .endConversation = [this] { events.push_back("end"); }, .tick = [this] { events.push_back("tick"); },
        .log = [this](std::string_view, std::string_view line) { logs.emplace_back(line); }});
  }
  // Moves the clock in one jump, then drains the queue. The second pass picks up work that the
  // first one queued without running it.
  void run(double seconds = 0) {
    clock += seconds;
    queue.runReady();
    queue.runReady();
  }
  /// The speech ends: the speaker's completion runs.
  void spoken() {
    // The slot is emptied before the completion runs, because the completion may start another
    // speech and fill it again; clearing it afterwards would lose that one. The explicit nullptr
    // is needed since a moved-from std::function has no specified content.
    auto slot = std::move(finishSlot);
    finishSlot = nullptr;
    if (slot) slot();
    run();
  }
  // Hands over the events and leaves the list empty, so each comparison covers what happened since
  // the previous take().
  std::vector<std::string> take() { return std::exchange(events, {}); }
  // Matches a whole line, not a prefix.
  bool logged(std::string_view line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
};

TEST_F(Conversation, AnAnswerThatAsksIsSpokenThenTheMicrophoneOpensFor8Seconds) {
  turn->handleVoiceCommand("blablabla zorglub");
  run();
  EXPECT_EQ(context.state.voiceResult, Result::success("Sorry, can you say that again?"));
  EXPECT_EQ(caption.state.userLine, "blablabla zorglub");
  EXPECT_EQ(caption.state.responseLine, "Sorry, can you say that again?");
  // No "listen" yet: the turn waits for the completion, which spoken() delivers next.
  EXPECT_EQ(take(), (std::vector<std::string>{"stop", "say en-US Sorry, can you say that again?"}));
  spoken();
  EXPECT_TRUE(turn->isInConversation);
  EXPECT_EQ(take(), (std::vector<std::string>{"tick", "conversation", "listen 8"}));
}

TEST_F(Conversation, TheStateFollowsTheTurnsPhasesForTheMascot) {
  std::vector<BotEmote> emotes;
  context.bus.observe(lumkin::triggerEmote, [&](const BusObject& o) {
    if (const auto* e = busObject<BotEmote>(o)) emotes.push_back(*e);
  });
  AppState& s = context.state;
  context.bus.post(lumkin::voiceWoke, std::string("direct"));
  run();
  EXPECT_TRUE(s.voiceActive);
  EXPECT_EQ(s.voiceSubState, BotVoiceSubState::listening);
  turn->handleVoiceCommand("blablabla zorglub");
  run();
  // The slot is still filled here, so the phase holds however often the queue runs.
  EXPECT_EQ(s.voiceSubState, BotVoiceSubState::speaking);  // the answer is being said
  spoken();
  ASSERT_TRUE(turn->isInConversation);
  EXPECT_EQ(s.voiceSubState, BotVoiceSubState::listening);  // for the follow-up
  turn->handleVoiceCommand("merci");
  run();
  // Covers the 0.3 s between the close and the dismissal of the turn.
  run(0.3);
  EXPECT_FALSE(s.voiceActive);
  EXPECT_EQ(s.voiceSubState, BotVoiceSubState::none);
  // Comparing the whole list also catches a second wink or an emote from an earlier phase.
  EXPECT_EQ(emotes, (std::vector<BotEmote>{BotEmote::wink}));
}

TEST_F(Conversation, EachTurnIsKeptInTheTranscriptHistoryWithTheStageThatTookIt) {
  // The history is shared by the whole process and may hold entries from other tests, so the
  // checks look at the front, where the newest entry stands.
  const auto& entries = VoiceTranscriptHistory::shared().entries();
  // The order matters: "zoë" is dropped as a lone word because the answer to the first step asked
  // something and left a conversation open. For words without a command the parser's note is the
  // description of a default VoiceIntent.
  struct Step {
    const char* said;
    TranscriptOrigin origin;
    std::string note;
  } steps[] = {
      {"blablabla zorglub", TranscriptOrigin::parser, describe(VoiceIntent{})},
      {"zoë", TranscriptOrigin::ignored, "short spurious transcript"},  // a lone word in the conversation
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.said);
    if (step.origin == TranscriptOrigin::ignored) ASSERT_TRUE(turn->isInConversation) << "the first answer asked";
    turn->handleVoiceCommand(step.said);
    run();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().transcript, step.said);
    EXPECT_EQ(entries.front().origin, step.origin);
    EXPECT_EQ(entries.front().intent, step.note);
    spoken();
  }
  // The ignored word closed the conversation, so another unanswered question has to open one
  // before "merci" can end it.
  turn->handleVoiceCommand("blablabla zorglub");
  run();
  spoken();
  ASSERT_TRUE(turn->isInConversation);
  turn->handleVoiceCommand("merci");
  run();
  EXPECT_EQ(entries.front().transcript, "merci");
  EXPECT_EQ(entries.front().origin, TranscriptOrigin::end);
}

TEST_F(Conversation, AnAnswerStaysOnTheCaptionAndLeavesTheIslandsScreen) {
  for (IslandView before : {IslandView::overview, IslandView::prompt}) {
    context.state.view = before;
    turn->handleVoiceCommand("blablabla zorglub");
    run();
    EXPECT_EQ(caption.state.responseLine, "Sorry, can you say that again?");
    EXPECT_TRUE(context.state.voiceResult);
    EXPECT_EQ(context.state.view, before);
    spoken();
    // Closes the follow-up and lets the dismissal pass, so the second starting screen begins
    // without a running turn.
    turn->closeVoiceTurn();
    run(1);
  }
}

TEST_F(Conversation, AFileOnTheMailCardEndsTheTurnAndSaysOnlySendingIsLeft) {
  struct Case {
    std::optional<std::string> language;
    std::string said;
  } cases[] = {
      {std::nullopt, "say en-US devis final é.pdf is attached. Just click Send."},
      {"de", "say en-US devis final é.pdf is attached. Just click Send."},
      {"fr", "say fr-FR devis final é.pdf est en pièce jointe. Tu n'as plus qu'à cliquer sur Envoyer."},
  };
  // The case without a language must come first, as a stored "voiceLanguage" stays in the defaults
  // for the following rounds. "de" gets the English sentence.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.value_or("none"));
    if (c.language) context.defaults.setString("voiceLanguage", *c.language);
    turn->handleVoiceCommand("blablabla zorglub");
    run();
    spoken();
    ASSERT_TRUE(turn->isInConversation);
    take();
    voiceMailCardRoute(*turn)("devis final é.pdf");
    EXPECT_FALSE(turn->isInConversation) << "the conversation closed first";
    const auto asked = take();
    // Searches instead of comparing the list, because closing the conversation records events of
    // its own around the sentence.
    EXPECT_NE(std::find(asked.begin(), asked.end(), c.said), asked.end()) << ::testing::PrintToString(asked);
    spoken();
    run(1);
  }
}

TEST_F(Conversation, TheIslandClosingEndsTheTurnAtOnce) {
  AppState& s = context.state;
  // No turn running: only the speech stops.
  turn->islandCollapsed();
  EXPECT_EQ(take(), (std::vector<std::string>{"stop"}));
  context.bus.post(lumkin::voiceWoke, std::string("direct"));
  run();
  turn->handleVoiceCommand("blablabla zorglub");
  run();
  spoken();
  ASSERT_TRUE(turn->isInConversation);
  take();
  turn->islandCollapsed();
  EXPECT_FALSE(turn->isInConversation);
  EXPECT_FALSE(s.voiceActive);
  // Cleared within the call itself: no run() stands between, unlike the 0.3 s wait after an end
  // phrase.
  EXPECT_EQ(s.voiceResult, std::nullopt);
  EXPECT_EQ(take(), (std::vector<std::string>{"stop", "end"}));
  run(5);  // nothing was left scheduled to finish the turn later
  EXPECT_EQ(take(), (std::vector<std::string>{}));
}

TEST_F(Conversation, InAConversationEndPhrasesAndLoneWordsClose) {
  struct Case {
    const char* said;
    const char* log;  // the line written, or none
  };
  const Case cases[] = {
      {"merci", nullptr},
      {"stop", nullptr},
      {"zorglub", "[Voice] ignoring short spurious transcript"},
      // A pill's name goes on to the parser, which finds no command in it.
      {"Codex", "[Voice] answer had no command in it, ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    logs.clear();
    // Puts the turn into a conversation by hand, with a result on show, so each case starts alike
    // and the later dismissal has something to clear.
    turn->isInConversation = true;
    context.state.voiceResult = Result::success("Anything else?");
    turn->handleVoiceCommand(c.said);
    run();
    EXPECT_FALSE(turn->isInConversation);
    const auto seen = take();
    ASSERT_FALSE(seen.empty());
    // "end" in front shows that neither "stop" nor "say" came before it.
    EXPECT_EQ(seen.front(), "end");  // nothing spoken
    if (c.log) EXPECT_TRUE(logged(c.log)) << c.said;
    else EXPECT_TRUE(logs.empty());
    EXPECT_TRUE(caption.hidePending());
    run(0.3);
    EXPECT_EQ(context.state.voiceResult, std::nullopt);  // dismissed 0.3 s after the close
    EXPECT_EQ(take(), (std::vector<std::string>{"finished"}));
  }
}

TEST_F(Conversation, TheLanguageHeardIsOfferedOnceAfterAnAnswerThatAsksNothing) {
  heardLocale = "fr-FR";
  // The argument tells whether the answer asked something; here it did not, so there is room for
  // the offer.
  turn->finishVoiceTurn(false);
  EXPECT_EQ(runner.pendingQuestion->kind, PendingVoiceQuestion::Kind::switchLanguage);
  const std::string offer = "By the way, you're speaking French. Want me to answer in French?";
  EXPECT_EQ(caption.state.responseLine, offer);
  // The offer is still spoken in English, since the answer language has not changed yet.
  EXPECT_EQ(take(), (std::vector<std::string>{"stop", "say en-US " + offer}));
  spoken();
  // The offer listens for 5 s, not 8, and without the "tick" and "conversation" of an ordinary
  // follow-up.
  EXPECT_EQ(take(), (std::vector<std::string>{"listen 5"}));
  EXPECT_TRUE(context.defaults.boolValue("voiceLanguageOfferDone").value_or(false));
  // Made once: the next answer closes the turn.
  runner.pendingQuestion.reset();
  // With the pending question gone and French still heard, the stored flag is what holds back a
  // second offer.
  turn->finishVoiceTurn(false);
  EXPECT_EQ(take(), (std::vector<std::string>{"end"}));
}

TEST_F(Conversation, NoOfferWhenTheLanguagesAgreeOrTheEngineIsOff) {
  struct Case {
    const char* name;
    std::optional<std::string> heard;
    bool engine;
  };
  // The last case hears French, which brings the offer in the test above, so the engine switch
  // alone makes the difference.
  const Case cases[] = {{"same language", "en-US", true},
                        {"neither French nor English", "de-DE", true},
                        {"no listening locale", std::nullopt, true},
                        {"engine off", "fr-FR", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heardLocale = c.heard;
    engineOn = c.engine;
    turn->finishVoiceTurn(false);
    EXPECT_EQ(take(), (std::vector<std::string>{"end"}));
    EXPECT_FALSE(runner.pendingQuestion);
  }
  // With the engine off an answer that asks does not open a conversation.
  turn->finishVoiceTurn(true);
  EXPECT_FALSE(turn->isInConversation);
  EXPECT_EQ(take(), (std::vector<std::string>{"end"}));
}

TEST_F(Conversation, WithoutSpeechTheTurnGoesOnAfterOneAndAHalfSeconds) {
  speechOn = false;
  turn->handleVoiceCommand("blablabla zorglub");
  // The wait is 1.5 s: at 1.4 s nothing has happened, and the next step reaches 1.6 s. spoken() is
  // not called, as no speech was started.
  run(1.4);
  EXPECT_TRUE(take().empty());  // nothing spoken, nothing yet
  run(0.2);
  EXPECT_EQ(take(), (std::vector<std::string>{"tick", "conversation", "listen 8"}));
}

// Follows both halves of the memory, the runner's web history and the turn's last intent. The
// first close is at 0 s and the new turn starts at 60 s; at 120 s the first deadline of 90 s has
// passed and the memory is still there. The second close at 120 s sets a new deadline of 210 s,
// and the final check is at 211 s.
TEST_F(Conversation, TheMemoryOutlivesTheCloseBy90SecondsUnlessANewTurnStarts) {
  runner.webHistory.push_back(VoiceWebTurn{"who won", "Nobody."});
  turn->conversationContext.lastIntent = VoiceIntent::of(VoiceIntent::Kind::musicPause);
  turn->closeVoiceTurn();
  run(60);
  EXPECT_TRUE(turn->conversationContext.lastIntent);
  turn->voiceStarted(true);  // a follow-up within 90 s keeps it
  run(60);
  EXPECT_TRUE(turn->conversationContext.lastIntent);
  EXPECT_FALSE(runner.webHistory.empty());
  turn->closeVoiceTurn();
  run(91);
  EXPECT_FALSE(turn->conversationContext.lastIntent);
  EXPECT_TRUE(runner.webHistory.empty());
}

TEST(VoiceAnswerAsks, QuestionsAndQuestionMarks) {
  struct Case {
    std::optional<Result> result;
    bool asks;
  };
  // A question result asks even without a mark. For other outcomes, failures included, the last
  // character after trailing blanks and line breaks decides: "?", the full-width U+FF1F or the
  // Arabic U+061F. A mark at the start does not count, and no result asks nothing.
  const Case cases[] = {
      {std::nullopt, false},
      {Result::question("Which playlist"), true},
      {Result::success("Done."), false},
      {Result::success("Anything else?  \n"), true},
      {Result::failure("On continue\uFF1F"), true},
      {Result::success("\u0647\u0644 \u062A\u0631\u064A\u062F\u061F"), true},
      {Result::success("? is a sign."), false},
  };
  for (const Case& c : cases) EXPECT_EQ(answerAsks(c.result), c.asks) << (c.result ? c.result->message : "none");
}

}  // namespace
}  // namespace pemma
