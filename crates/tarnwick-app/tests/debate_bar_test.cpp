// The debate bar's text and buttons for each phase, in both languages; the
// elapsed times; the "Continue without" buttons.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/debate_bar/debate_bar.hpp>

namespace {

namespace db = tarnwick_core::debate;
namespace bar = tarnwick::debate_bar;
using namespace std::chrono_literals;
using platform::lang::Lang;
using platform::lang::OverrideGuard;
using tarnwick_core::model::Agent;
using A = bar::BarAction::Kind;

// Debates are built by hand as plain values, passed to bar_of together with the time waited, and
// the returned text and buttons are compared with literal strings. The debate decides who speaks
// and which buttons appear, the time only fills the waiting part, and the language comes from the
// OverrideGuard in scope, so a guard must be alive before a bar is built. The last test sends
// debates through prepared, which keeps a bar between calls, and requires it to match a freshly
// built one after each change.
const db::ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const db::ReviewerSpec GROK{Agent::Grok, std::nullopt};
// The one reviewer here with a model, so a button label ("Claude Code (opus)") and an action can
// show that the model is carried along with the agent.
const db::ReviewerSpec CLAUDE_OPUS{Agent::ClaudeCode, "opus"};

// No report is filed and no answer given, so in round one every listed reviewer is still awaited.
// Tests that need a later state fill in filed, answers or tally themselves.
db::Debate debate(std::vector<db::ReviewerSpec> reviewers, db::Phase phase) {
  db::Debate d;
  d.author = "abcd1234-0000";
  d.reviewers = std::move(reviewers);
  d.folder = "docs/plans/debate-abcd1234";
  d.plan = "docs/plans/fix-abcd1234.md";
  d.phase = std::move(phase);
  return d;
}

// Round two after Grok's Important finding was rejected.
db::Debate round_two() {
  // Rounds count from zero: reviewing(1) is shown as "Round 2", and the reports below carry 0
  // because they were filed in the first round.
  db::Debate d = debate({CODEX, GROK}, db::Phase::reviewing(1));
  // Codex's report is empty, so nothing of its own can be disputed and only Grok has a reason to
  // speak again.
  d.filed = {{db::Report{{{1, db::Label::Important, "t", "p", "e", "pr", "c"}}}, GROK, 0}, {db::Report{}, CODEX, 0}};
  // The answer points at its finding by reviewer and number, here Grok's finding 1, so both must
  // match the report above for the rejection to count.
  d.answers = std::vector<db::Answer>{{{GROK, 1}, db::Verdict::Rejected, "e", "m"}};
  return d;
}

// Folds label, order and emphasis into one list, so a single comparison checks all three. A strong
// button gets a trailing "*": "Cancel debate*" is strong, "Show grid" is not.
std::vector<std::string> labels(const bar::Bar& b) {
  std::vector<std::string> out;
  for (const auto& button : b.buttons) out.push_back(button.label + (button.strong ? "*" : ""));
  return out;
}

// Covers both sides of each unit change. From one hour on the seconds are dropped: 7322s is 2h 2m
// 2s and reads "2h 2m". A negative time, as from a clock that moved back, reads "0s".
TEST(DebateBar, ElapsedTimes) {
  const std::pair<std::chrono::seconds, const char*> cases[] = {
      {0s, "0s"}, {59s, "59s"}, {60s, "1m 0s"}, {3599s, "59m 59s"}, {3600s, "1h 0m"}, {7322s, "2h 2m"}, {-5s, "0s"}};
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(bar::elapsed_text(elapsed), text) << elapsed.count();
}

// A halted bar shows the reason in place of the waiting time, and its Continue buttons come from
// the phase that was interrupted: halted in round one offers them, halted during the author's
// reply offers only Retry and Cancel. With a single reviewer no Continue button appears. In round
// two with no rejected finding nobody is awaited, so the list of speakers is empty and two spaces
// remain before the dot.
TEST(DebateBar, TextAndButtonsOfEachPhase) {
  OverrideGuard english(Lang::En);
  struct Case {
    const char* what;
    db::Debate d;
    std::chrono::nanoseconds since;
    std::string text;
    std::vector<std::string> buttons;
  };
  db::Debate done = debate({CODEX, GROK}, db::Phase::done());
  // The three counts are accepted, rejected and disputed in that order. Using different numbers
  // makes a swap visible in the text.
  done.tally = db::Resolution{3, 1, 2};
  const Case cases[] = {
      {"round one waits for both", debate({CODEX, GROK}, db::Phase::reviewing(0)), 61s,
       "Round 1 · speaks: Codex, Grok · waiting 1m 1s",
       {"Show grid", "Continue without Codex", "Continue without Grok", "Cancel debate*"}},
      {"round two waits for Grok alone", round_two(), 3599s, "Round 2 · speaks: Grok · waiting 59m 59s",
       {"Show grid", "Continue without Grok", "Cancel debate*"}},
      {"nobody awaited", debate({CODEX, GROK}, db::Phase::reviewing(1)), 0s, "Round 2 · speaks:  · waiting 0s",
       {"Show grid", "Cancel debate*"}},
      {"the topic phase", debate({CODEX}, db::Phase::topic(db::Clock{0})), 5s, "Topic · speaks: the author · waiting 5s",
       {"Show grid", "Cancel debate*"}},
      {"starting", debate({CODEX}, db::Phase::starting()), 0s, "Starting · speaks: Codex · waiting 0s",
       {"Show grid", "Cancel debate*"}},
      {"the reply", debate({CODEX, GROK}, db::Phase::replying()), 3600s,
       "Author's reply · speaks: the author · waiting 1h 0m", {"Show grid", "Cancel debate*"}},
      {"the resolution", debate({CODEX}, db::Phase::resolving()), 2s, "Resolution · speaks: the author · waiting 2s",
       {"Show grid", "Cancel debate*"}},
      {"halted in round one", debate({CODEX, CLAUDE_OPUS}, db::Phase::halted("Codex stopped", db::Phase::reviewing(0))), 0s,
       "Blocked: Codex stopped",
       {"Continue without Codex", "Continue without Claude Code (opus)", "Retry", "Cancel debate*"}},
      {"halted on the author", debate({CODEX, GROK}, db::Phase::halted("the author stopped", db::Phase::replying())), 0s,
       "Blocked: the author stopped", {"Retry", "Cancel debate*"}},
      {"a control character of an agent's file is replaced",
       debate({CODEX}, db::Phase::halted("bad \x1b[2J label", db::Phase::reviewing(0))), 0s,
       "Blocked: bad \xEF\xBF\xBD[2J label", {"Retry", "Cancel debate*"}},
      {"resolved with a tally", done, 0s, "Resolved: 3 accepted, 1 rejected, 2 disputed",
       {"View resolution", "Apply to plan", "Discard"}},
      {"resolved without one", debate({CODEX}, db::Phase::done()), 0s, "Resolved",
       {"View resolution", "Apply to plan", "Discard"}},
  };
  for (const Case& c : cases) {
    const auto b = bar::bar_of(c.d, c.since);
    // Stops here when there is no bar, because the lines below dereference it.
    ASSERT_TRUE(b) << c.what;
    EXPECT_EQ(b->text, c.text) << c.what;
    EXPECT_EQ(labels(*b), c.buttons) << c.what;
  }
  // A cancelled debate has no bar at all, unlike a finished one, which keeps its buttons for the
  // resolution.
  EXPECT_FALSE(bar::bar_of(debate({CODEX}, db::Phase::cancelled()), 0s));
}

// Takes one debate from each kind of text rather than repeating the whole English table: a waiting
// round, the author's turn, a halt and a result.
TEST(DebateBar, SpanishTexts) {
  OverrideGuard spanish(Lang::Es);
  db::Debate done = debate({CODEX, GROK}, db::Phase::done());
  done.tally = db::Resolution{1, 0, 0};
  const auto round = bar::bar_of(round_two(), 59s);
  EXPECT_EQ(round->text, "Ronda 2 · habla: Grok · esperando 59s");
  EXPECT_EQ(labels(*round), (std::vector<std::string>{"Ver cuadrícula", "Continuar sin Grok", "Cancelar debate*"}));
  EXPECT_EQ(bar::bar_of(debate({CODEX}, db::Phase::replying()), 0s)->text, "Respuesta del autor · habla: el autor · esperando 0s");
  EXPECT_EQ(bar::bar_of(debate({CODEX}, db::Phase::halted("x", db::Phase::replying())), 0s)->buttons.front().label, "Reintentar");
  EXPECT_EQ(bar::bar_of(done, 0s)->text, "Resuelto: 1 aceptados, 0 rechazados, 0 en disputa");
  EXPECT_EQ(labels(*bar::bar_of(done, 0s)), (std::vector<std::string>{"Ver resolución", "Aplicar al plan", "Descartar"}));
  // The topic and starting labels are asked for directly, since no bar above shows them in
  // Spanish.
  EXPECT_EQ(bar::phase_label(db::Phase::topic(db::Clock{0})), "Tema");
  EXPECT_EQ(bar::phase_label(db::Phase::starting()), "Iniciando");
}

TEST(DebateBar, ContinueButtonsCarryTheReviewer) {
  OverrideGuard english(Lang::En);
  // One reviewer can never be dropped, even while it blocks.
  EXPECT_TRUE(bar::continue_buttons(debate({CODEX}, db::Phase::reviewing(0)), db::Phase::reviewing(0)).empty());
  // Nobody has filed yet, so both reviewers are awaited in the interrupted round and each gets a
  // button, in the order of the reviewers.
  const db::Debate two = debate({CODEX, CLAUDE_OPUS}, db::Phase::halted("Codex stopped", db::Phase::reviewing(0)));
  // A halted phase awaits nobody itself; resume() gives back the phase it stopped, here
  // reviewing(0), from which the buttons are worked out.
  const auto buttons = bar::continue_buttons(two, two.phase.resume());
  ASSERT_EQ(buttons.size(), 2u);
  // The action holds the whole spec, agent and model, so the receiver can tell which reviewer to
  // drop without reading the label.
  EXPECT_EQ(buttons[1].action, (bar::BarAction{A::ContinueWithout, CLAUDE_OPUS}));
  EXPECT_FALSE(buttons[1].strong);
}

}  // namespace

// The bar kept between frames follows every change of what it shows, and
// stays the same record while nothing changed.
TEST(DebateBar, APreparedBarFollowsWhatItShows) {
  OverrideGuard english(Lang::En);
  struct Case {
    const char* what;
    std::function<void(db::Debate&, std::chrono::nanoseconds&)> change;
  };
  const Case cases[] = {
      {"the same second", [](db::Debate&, std::chrono::nanoseconds& t) { t += 400ms; }},
      {"the next second", [](db::Debate&, std::chrono::nanoseconds& t) { t += 1s; }},
      {"a report filed", [](db::Debate& d, std::chrono::nanoseconds&) { d.filed.push_back({db::Report{}, GROK, 1}); }},
      {"a reviewer dropped", [](db::Debate& d, std::chrono::nanoseconds&) { std::erase(d.reviewers, CODEX); }},
      {"halted", [](db::Debate& d, std::chrono::nanoseconds&) { d.block("the report has no end"); }},
      {"another halt reason",
       [](db::Debate& d, std::chrono::nanoseconds&) { d.phase = db::Phase::halted("another", db::Phase::reviewing(1)); }},
      {"done without a tally", [](db::Debate& d, std::chrono::nanoseconds&) { d.phase = db::Phase::done(); }},
      {"done with a tally",
       [](db::Debate& d, std::chrono::nanoseconds&) {
         d.phase = db::Phase::done();
         d.tally = db::Resolution{2, 1, 0};
       }},
      {"cancelled", [](db::Debate& d, std::chrono::nanoseconds&) { d.phase = db::Phase::cancelled(); }},
  };
  // Each case starts from a new debate and an empty kept bar, so no change carries over into the
  // next case.
  for (const Case& c : cases) {
    db::Debate d = round_two();
    // The extra 100ms places the start inside a second: adding 400ms gives 5.5s, still shown as
    // "5s", while adding 1s gives 6.1s and must change the text to "6s".
    std::chrono::nanoseconds since = 5s + 100ms;
    bar::Prepared kept;
    // This first call fills the kept bar. Without it the comparison after the change would only
    // test a first build, not a refresh.
    ASSERT_EQ(bar::prepared(kept, d, since), bar::bar_of(d, since)) << c.what;
    c.change(d, since);
    EXPECT_EQ(bar::prepared(kept, d, since), bar::bar_of(d, since)) << c.what;
  }
  // The language is part of what it shows.
  db::Debate d = round_two();
  bar::Prepared kept;
  (void)bar::prepared(kept, d, 3s);
  // Debate and time stay as they were, so the language is the only thing that can make the kept
  // English bar out of date.
  OverrideGuard spanish(Lang::Es);
  ASSERT_TRUE(bar::prepared(kept, d, 3s));
  EXPECT_EQ(bar::prepared(kept, d, 3s)->text, "Ronda 2 · habla: Grok · esperando 3s");
}
