// The listening engine's rules apart from audio: the turn-end delays and
// phrases, the wake phrase's text rules, the wake filter, the spotter's
// window bookkeeping, and the recovery rules (back-off, rebuild limit,
// stall, deaf recogniser, locale choice).

#include <OlvaneKit/Voice/SpotterWindow.hpp>
#include <OlvaneKit/Voice/TurnEndPolicy.hpp>
#include <OlvaneKit/Voice/VoiceRecovery.hpp>
#include <OlvaneKit/Voice/WakePhrase.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace pemma {
namespace {

using Kind = RecogAction::Kind;

// The kind of question alone does not decide: within a mail step the attachment field answers
// false while recipient, subject and body answer true. No pending question at all counts as a
// short answer.
TEST(TurnEndPolicy, OnlyAMailsTextsAndAWebQueryTakeALongAnswer) {
  using Q = PendingVoiceQuestion;
  auto mail = [](Q::MailField f) {
    Q q;
    q.kind = Q::Kind::mailStep;
    q.field = f;
    return std::optional<Q>(q);
  };
  auto of = [](Q::Kind k) {
    Q q;
    q.kind = k;
    return std::optional<Q>(q);
  };
  const std::pair<std::optional<Q>, bool> cases[] = {
      {std::nullopt, false},
      {mail(Q::MailField::recipient), true},
      {mail(Q::MailField::subject), true},
      {mail(Q::MailField::body), true},
      {mail(Q::MailField::attachment), false},
      {of(Q::Kind::webQuery), true},
      {of(Q::Kind::whichPill), false},
      {of(Q::Kind::switchLanguage), false},
      {of(Q::Kind::whichPlaylist), false},
  };
  int i = 0;
  for (const auto& [question, longOne] : cases) EXPECT_EQ(TurnEndPolicy::longAnswerAwaited(question), longOne) << i++;
}

// Three delays come out of two checks. An awaited long answer gives 3.2 whatever the text, even an
// empty one. Otherwise the last word decides: 2.6 if it is in the extending table, 1.6 if not. In
// "open the mail" the extending "the" is not last, so the delay stays at 1.6, and "etc" is
// compared as a whole word, so it does not match "et".
TEST(TurnEndPolicy, SilenceDelayFollowsTheLastWord) {
  struct Case {
    const char* text;
    bool longAnswer;
    double delay;
  };
  const Case cases[] = {
      {"mets la musique et", false, 2.6},
      {"mets la musique", false, 1.6},
      {"baisse le", false, 2.6},
      {"baisse", false, 2.6},
      {"", false, 1.6},
      {"   ", false, 1.6},
      {"", true, 3.2},
      {"mets la musique", true, 3.2},
      {"mets la musique et  ", false, 2.6},
      {"\tplay the\t", false, 2.6},
      {"enlève", false, 2.6},   // accents folded: the table has "enleve"
      {"démarre", false, 2.6},
      {"open the mail", false, 1.6},
      {"etc", false, 1.6},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(TurnEndPolicy::silenceDelay(c.text, c.longAnswer), c.delay) << c.text;
}

// The sizes are pinned, so adding or removing an entry in a table means changing the number here
// too.
TEST(TurnEndPolicy, TablesHoldTheirPhrasesAndWords) {
  EXPECT_EQ(TurnEndPolicy::conversationEndPhrases().size(), 13u);
  EXPECT_EQ(TurnEndPolicy::extendingWords().size(), 76u);
  EXPECT_EQ(TurnEndPolicy::cancelPhrases().size(), 5u);
}

// A phrase has to be the whole text, so "merci" ends the conversation but "merci beaucoup" does
// not, and "annule la musique" stays a command. Case, final punctuation and the shape of the
// apostrophe make no difference.
TEST(TurnEndPolicy, PhrasesMatchTheWholeTextInEitherForm) {
  struct Case {
    const char* heard;
    bool end;
    bool cancel;
  };
  // In these rows whatever cancels also ends the conversation, while the reverse does not hold:
  // "stop" and "merci" end it without cancelling.
  const Case cases[] = {
      {"merci", true, false},
      {"Merci.", true, false},
      {"merci beaucoup", false, false},
      {"merci pour tout", false, false},
      {"C'est bon", true, false},    // apostrophe spaced by the parser's form
      {"c\u2019est bon", true, false},
      {"that's all", true, false},
      {"annule", true, true},
      {"Annule !", true, true},
      {"never mind", true, true},
      {"Laisse tomber", true, true},
      {"annule la musique", false, false},
      {"stop", true, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TurnEndPolicy::isPhrase(TurnEndPolicy::conversationEndPhrases(), c.heard), c.end) << c.heard;
    EXPECT_EQ(TurnEndPolicy::isPhrase(TurnEndPolicy::cancelPhrases(), c.heard), c.cancel) << c.heard;
  }
}

// Punctuation is removed rather than turned into a space, so "C'est Bon" becomes "cest bon". Only
// the ends are trimmed: the two spaces inside "Écoute  moi" and the no-break space between a and b
// survive.
TEST(WakePhrase, NormaliseKeepsAccentsAndInnerSpaces) {
  const std::pair<const char*, const char*> cases[] = {
      {"  Hey, Olvane!  ", "hey olvane"},
      {"C'est Bon", "cest bon"},
      {"Écoute  moi", "écoute  moi"},
      {"\t\n", ""},
      {"¿Qué?", "qué"},
      {"a\u00a0b ", "a\u00a0b"},
  };
  for (auto [text, expected] : cases) EXPECT_EQ(WakePhrase::normalise(text), expected) << text;
}

// The name needs its greeting directly before it: "Olvane play music" and "hey there olvane" are
// not found. A phrase with nothing after it is found with an empty command, which is why found and
// command are checked separately.
TEST(WakePhrase, SplitFindsTheLastWakePhrase) {
  struct Case {
    const char* text;
    bool found;
    const char* command;
  };
  // The command is cut from the text as heard, so "Ajoute  Claude" keeps its capitals while its
  // double space shrinks to one. With two wake phrases the text after the later one is taken,
  // giving "play music" and dropping "open mail". A lone comma before the command is skipped, but
  // a dash stays in it.
  const Case cases[] = {
      {"Hey Olvane, turn the music up", true, "turn the music up"},
      {"okay olvane", true, ""},
      {"OK Olvane.", true, ""},
      {"hey olvane open mail hey olvane play music", true, "play music"},
      {"Olvane play music", false, ""},
      {"hey olvane , stop", true, "stop"},
      {"hey olvane , \u2014 stop", true, "\u2014 stop"},
      {"", false, ""},
      {"   ", false, ""},
      {"ok all vane open the mail", true, "open the mail"},  // the name as two words
      {"hey carolyn play music", true, "play music"},        // a mis-hearing of the name
      {"ok olvane   Ajoute  Claude", true, "Ajoute Claude"},
      {"hey olvanes", false, ""},
      {"hey there olvane", false, ""},
  };
  for (const Case& c : cases) {
    const auto r = WakePhrase::split(c.text);
    EXPECT_EQ(r.found, c.found) << c.text;
    EXPECT_EQ(r.command, c.command) << c.text;
  }
}

TEST(WakePhrase, RewritesNeverGrowTheName) {
  // Each rewrite leaves a word that is already the name alone.
  EXPECT_EQ(WakePhrase::matchForm("Olvane"), "olvane");
  EXPECT_EQ(WakePhrase::matchForm("okay"), "ok");
  // This is a substring search in the name, so a rewrite whose source is merely a piece of the
  // name fails as well.
  for (const auto& [from, to] : WakePhrase::rewrites())
    EXPECT_EQ(std::string(WakePhrase::NAME).find(from), std::string::npos) << from;
}

// A pending approval blocks the wake phrase whatever the view and mode, even on a hidden island.
// The question view blocks when expanded but not when compact. The approval view gives its reason
// without the flag being set.
TEST(VoiceWakeFilter, ReasonsFollowTheIsland) {
  struct Case {
    IslandView view;
    IslandMode mode;
    bool approval;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {IslandView::overview, IslandMode::compact, true, "approval shown"},
      {IslandView::prompt, IslandMode::hidden, true, "approval shown"},
      {IslandView::approval, IslandMode::expanded, false, "approval shown"},
      {IslandView::question, IslandMode::expanded, false, "question shown"},
      {IslandView::prompt, IslandMode::expanded, false, "chat shown"},
      {IslandView::question, IslandMode::compact, false, std::nullopt},
      {IslandView::overview, IslandMode::expanded, false, std::nullopt},
      {IslandView::listening, IslandMode::expanded, false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VoiceWakeFilter::wakeBlocked(c.view, c.mode, c.approval), c.reason) << static_cast<int>(c.view);
}

RecogResult partial(const char* text) { return {text, false}; }
// The word final is special in C++ only in class and virtual function declarations, so it can name
// an ordinary function here.
RecogResult final(const char* text) { return {text, true}; }

// Walks one window through both phases. The generation returned by begin goes with every handle
// call, the wake phrase moves the window to the command phase, and later results become command
// updates until an error closes it.
TEST(SpotterWindow, WakeThenCommandUpdatesInOneWindow) {
  SpotterWindow w;
  const auto gen = w.begin(false);
  EXPECT_EQ(w.handle(gen, partial("okay"), {}).action.kind, Kind::none);
  const auto wake = w.handle(gen, partial("okay olvane"), {}).action;
  EXPECT_EQ(wake, (RecogAction{Kind::wake, "okay olvane", false}));
  EXPECT_EQ(w.phase(), SpotterWindow::Phase::command);
  // The recogniser repeats the sentence from its start, so the wake phrase is cut off and "open
  // the" remains. The next result comes without a wake phrase and is taken whole.
  EXPECT_EQ(w.handle(gen, partial("okay olvane open the"), {}).action,
            (RecogAction{Kind::commandUpdate, "open the", false}));
  // A final result in the command phase does not close the window.
  EXPECT_EQ(w.handle(gen, final("open the mail"), {}).action, (RecogAction{Kind::commandUpdate, "open the mail"}));
  EXPECT_TRUE(w.active());
  // In the command phase an error yields commandEnd, not windowEnded. The log says 4 partials
  // because the three partial results and the final one were counted, while this call carries no
  // result and adds none.
  const auto end = w.handle(gen, {}, RecogError{"pocketsphinx", -1});
  EXPECT_EQ(end.action.kind, Kind::commandEnd);
  EXPECT_EQ(end.log, "[Voice] spotter task end: error pocketsphinx/-1, partials 4");
  EXPECT_FALSE(w.active());
}

// In the wake phase, unlike the command phase, a final result closes the window, and that is an
// expected end. For errors the domain can matter: 1110 is expected from "VoiceRecognizer" but not
// from "pocketsphinx", whereas 3072 is expected here from an arbitrary domain. When a result and
// an error arrive together, the error decides.
TEST(SpotterWindow, WakePhaseEndsTellExpectedFromUnexpected) {
  struct Case {
    std::optional<RecogResult> result;
    std::optional<RecogError> error;
    Kind kind;
    bool unexpected;
  };
  const Case cases[] = {
      {partial("hello there"), std::nullopt, Kind::none, false},
      {final("hello there"), std::nullopt, Kind::windowEnded, false},
      {std::nullopt, std::nullopt, Kind::none, false},
      {std::nullopt, RecogError{"VoiceRecognizer", 1110}, Kind::windowEnded, false},
      {std::nullopt, RecogError{"anything", 3072}, Kind::windowEnded, false},
      {std::nullopt, RecogError{"pocketsphinx", 1110}, Kind::windowEnded, true},
      {std::nullopt, RecogError{"pocketsphinx", -1}, Kind::windowEnded, true},
      {partial("hi"), RecogError{"pocketsphinx", -1}, Kind::windowEnded, true},
  };
  for (const Case& c : cases) {
    SpotterWindow w;
    const auto gen = w.begin(false);
    const auto action = w.handle(gen, c.result, c.error).action;
    EXPECT_EQ(action.kind, c.kind);
    EXPECT_EQ(action.unexpected, c.unexpected);
    // A window stays open exactly in the rows where no action came back.
    EXPECT_EQ(w.active(), c.kind == Kind::none);
  }
}

// A callback is matched to its window by generation. The first window's final result contains a
// wake phrase, so acting on it late would wake the engine or close the second window.
TEST(SpotterWindow, LateCallbacksOfAnOldWindowDoNothing) {
  SpotterWindow w;
  const auto first = w.begin(false);
  w.end();
  // Closed: nothing, and nothing logged.
  EXPECT_EQ(w.handle(first, final("okay olvane"), {}).log, "");
  const auto second = w.begin(false);
  const auto stale = w.handle(first, final("okay olvane"), {});
  EXPECT_EQ(stale.action.kind, Kind::none);
  // Once a newer window is open the stale call is logged with both generations, its own first and
  // the current one second.
  EXPECT_EQ(stale.log, "[Voice] spotter stale callback ignored (gen " + std::to_string(first) + "/" +
                           std::to_string(w.generation()) + ")");
  EXPECT_TRUE(w.active());
  EXPECT_EQ(w.handle(second, partial("hey olvane"), {}).action.kind, Kind::wake);
}

// The counters outlive a window that ends by itself and are handed over by end.
TEST(SpotterWindow, StatsCollectWordsAndNearWakeUntilEnd) {
  SpotterWindow w;
  auto gen = w.begin(false);
  w.handle(gen, partial("all"), {});
  w.handle(gen, partial("all vain is it"), {});
  w.handle(gen, final("all vain"), {});  // ends the window by itself
  EXPECT_FALSE(w.active());
  gen = w.begin(false);
  w.handle(gen, partial("two words"), {});
  // Words and the near mark accumulate over windows; the count restarts.
  EXPECT_EQ(w.end(), (WindowStats{1, 4, true}));
  // The call before has cleared the totals, so a second end reports zeros.
  EXPECT_EQ(w.end(), (WindowStats{0, 0, false}));
  EXPECT_EQ(describe({3, 2, true}), "partials=3 words=2 olvane-like=yes");
  EXPECT_EQ(describe({0, 0, false}), "partials=0 words=0 olvane-like=no");
}

// Fast failures in a row are answered with a pause of 0.5, then 1.0, then no timed retry at all. A
// window that lasted 1.2 is not a fast failure: it reopens at once and sets the streak back to 0.
TEST(WakeWindowBackoff, FastFailuresBackOffThenWait) {
  WakeWindowBackoff b;
  using A = WakeWindowBackoff::Action;
  EXPECT_EQ(b.windowEnded(0.3, false), (A{A::Kind::retryAfter, 0.5}));
  EXPECT_EQ(b.windowEnded(0.3, true), (A{A::Kind::retryAfter, 1.0}));
  EXPECT_EQ(b.windowEnded(0.3, false), (A{A::Kind::waitForNextVoice, 0}));
  // With the streak cleared by hand the next fast failure is the first again, so it gets a retry
  // instead of another wait.
  b.streak = 0;
  EXPECT_EQ(b.windowEnded(0.3, false).kind, A::Kind::retryAfter);
  EXPECT_EQ(b.windowEnded(1.2, false), (A{A::Kind::reopenNow, 0}));
  EXPECT_EQ(b.streak, 0);
  // Ordered comparisons with NaN are false, so an unknown duration must still land on a defined
  // action, here reopening at once.
  EXPECT_EQ(b.windowEnded(std::nan(""), true), (A{A::Kind::reopenNow, 0}));
}

// Two limits hold together: five rebuilds within a minute, and five seconds between neighbours.
TEST(RebuildLimiter, FiveAMinuteAndFiveSecondsApart) {
  RebuildLimiter limiter;
  struct Step {
    double at;
    bool allowed;
  };
  // At 50 the five from 0 to 40 fill the minute. At 61 the one at 0 has aged out, leaving four,
  // which also shows that the refused try at 50 was not counted. At 64 the last rebuild is 3
  // seconds old.
  const Step steps[] = {{0, true}, {10, true}, {20, true}, {30, true}, {40, true}, {50, false}, {61, true}, {64, false}};
  for (const Step& s : steps) EXPECT_EQ(limiter.allow(s.at), s.allowed) << s.at;
  RebuildLimiter close;
  EXPECT_TRUE(close.allow(100));
  EXPECT_FALSE(close.allow(103));
  // Exactly five seconds is enough, and the refused try at 103 does not restart the wait.
  EXPECT_TRUE(close.allow(105));
}

// The arguments are the present time, the pipeline's start and the last buffer's time. Both ages
// must exceed 2 seconds, and the result is the time since the last buffer: 10 - 7.5 = 2.5.
TEST(VoiceRecovery, AudioStallNeedsAnOldPipelineAndNoBuffers) {
  EXPECT_EQ(audioStall(10, 0, 9), std::nullopt);
  EXPECT_EQ(audioStall(10, 9, 0), std::nullopt);  // pipeline under 2 s old
  EXPECT_EQ(audioStall(10, 8, 8), std::nullopt);  // exactly 2 s is no stall
  // An ASSERT, because the next line dereferences the optional and must not run on an empty one.
  ASSERT_TRUE(audioStall(10, 0, 7.5).has_value());
  EXPECT_DOUBLE_EQ(*audioStall(10, 0, 7.5), 2.5);
}

// The arguments are the number of results, the window's length and whether music plays. A window
// counts as deaf with no results and a length of at least 3 seconds.
TEST(DeafCounter, RebuildsAfterTwoSilentWindowsOrSixWithMusic) {
  DeafCounter quiet;
  EXPECT_FALSE(quiet.windowClosed(0, 3.5, false));
  EXPECT_FALSE(quiet.windowClosed(0, 2.9, false));  // short windows do not count
  // The short window left the count at 1; it neither adds to it nor clears it.
  EXPECT_EQ(quiet.deafWindows, 1);
  EXPECT_TRUE(quiet.windowClosed(0, 4, false));
  // Asking for a rebuild starts the count afresh, so the next silent window is again the first of
  // two.
  EXPECT_EQ(quiet.deafWindows, 0);
  EXPECT_FALSE(quiet.windowClosed(0, 4, false));
  EXPECT_FALSE(quiet.windowClosed(2, 4, false));  // a result resets the count
  EXPECT_EQ(quiet.deafWindows, 0);
  DeafCounter music;
  // A length of exactly 3 counts, otherwise the sixth window below could not trigger the rebuild.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(music.windowClosed(0, 3, true)) << i;
  EXPECT_TRUE(music.windowClosed(0, 3, true));
}

// The first locale that the given check accepts is returned, and nothing if it accepts none.
TEST(VoiceRecovery, LocaleFallsThroughToARecognizer) {
  const auto onlyEnglish = [](const std::string& l) { return l == "en-US"; };
  EXPECT_EQ(suitableLocale("fr", {"fr-FR", "de-DE"}, onlyEnglish), "en-US");
  EXPECT_EQ(suitableLocale("en", {}, [](const std::string& l) { return l == "en-GB"; }), "en-GB");
  EXPECT_EQ(suitableLocale("auto", {"de-DE"}, [](const std::string& l) { return l == "de-DE"; }), "de-DE");
  EXPECT_EQ(suitableLocale("", {}, [](const std::string&) { return false; }), std::nullopt);
  std::vector<std::string> asked;
  // Refusing each locale makes the function run through its full list, so the recorded calls show
  // the order: the chosen language's locales, the preferred list, then en-US and fr-FR as last
  // resorts. Repeats are not removed, so fr-FR is asked twice.
  suitableLocale("fr", {"it-IT"}, [&](const std::string& l) {
    asked.push_back(l);
    return false;
  });
  EXPECT_EQ(asked, (std::vector<std::string>{"fr-FR", "fr-CA", "it-IT", "en-US", "fr-FR"}));
}

}  // namespace
}  // namespace pemma
