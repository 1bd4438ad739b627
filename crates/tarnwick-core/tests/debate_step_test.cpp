// The debate state machine: its phases, the user's orders and what each
// observation does, as tables of cases over a small debate of two
// reviewers, plus the reviewer checks, names and ids it relies on.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/debate/debate.hpp>
#include <tarnwick_core/debate/files.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::debate {
namespace {

using namespace std::chrono_literals;
using K = Phase::Kind;

const ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const ReviewerSpec CLAUDE{Agent::ClaudeCode, std::nullopt};
const ReviewerSpec GROK{Agent::Grok, std::nullopt};
constexpr const char* FOLDER = "docs/plans/debate-ab12cd34";

// The last number is the session's state: 1 is idle, 0 is busy and 255 is unknown. The flag tells
// Claude Code and Codex from other agents, which matters when the state is unknown.
Seen idle(bool claude_or_codex = true) { return Seen{std::nullopt, claude_or_codex, 0, 1}; }
Seen busy() { return Seen{std::nullopt, true, 0, 0}; }
// The third value is what marks a session as stopped. Any state in the last one does not save it,
// as the stopped row with state 1 further down shows.
Seen stopped() { return Seen{std::nullopt, true, 1, 255}; }

// Nit and Important differ in one effect on the phases: a rejected Important finding leads to a
// second round, a rejected Nit does not.
Finding nit(std::uint32_t n) { return Finding{n, Label::Nit, "t", "p", "e", "x", "c"}; }
Finding important(std::uint32_t n) { return Finding{n, Label::Important, "t", "p", "e", "x", "c"}; }

// Codex comes before Claude Code, and results that list reviewers keep that order. There are no
// reports, answers or lines yet, so each test adds what its phase needs.
Debate two_reviewers(Phase phase) {
  Debate d;
  d.author = "ab12cd34-0000-4000-8000-000000000000";
  d.reviewers = {CODEX, CLAUDE};
  d.plan = "docs/plans/plan.md";
  d.folder = FOLDER;
  d.phase = std::move(phase);
  return d;
}

// A report that was read and parsed completely. The round counts from zero, and an empty list of
// findings is still a report.
ReportSeen seen_report(const ReviewerSpec& r, Round round, std::vector<Finding> findings) {
  return ReportSeen{r, Parsed<Report>::finished(Report{std::move(findings)}), round};
}

// The starting point of most cases: everybody has a session and is ready for a line. Codex is at
// index 0, which is how the tests reach it to change its state.
Observation all_idle() {
  Observation o;
  o.reviewers = {{CODEX, idle()}, {CLAUDE, idle()}};
  o.author = idle();
  return o;
}

// Delivery is a vector so that it can be compared directly; the table below takes its element 0 to
// put it after a WriteBrief.
std::vector<Effect> deliver(const Participant& p, const std::string& brief) { return {Effect{Effect::Deliver{p, brief}}}; }

std::string in_folder(std::string_view name) { return join(FOLDER, name); }

class DebateStep : public ::testing::Test {
 protected:
  void SetUp() override { platform::lang::set_spanish(false); }
  void TearDown() override { platform::lang::set_spanish(false); }
};

// One step of a debate: where it goes and what it asks for.
struct StepCase {
  const char* name;
  Debate debate;
  Observation observation;
  std::vector<Order> orders;
  Phase want_phase;
  std::vector<Effect> want_effects;
};

// `step` hands back a new debate and a list of effects and leaves its input as it was, so one
// debate can serve several rows. Nothing is written or sent here: the effects are plain values to
// compare.
void expect_step(const StepCase& c) {
  auto [after, effects] = step(c.debate, c.observation, c.orders);
  EXPECT_EQ(after.phase, c.want_phase) << c.name << ": " << after.phase.debug_text();
  EXPECT_EQ(effects, c.want_effects) << c.name;
}

TEST_F(DebateStep, PhasesOrdersAndObservations) {
  // A halted phase keeps the phase it came from, which is where a retry or the removal of a
  // reviewer takes the debate back to.
  Debate halted_codex = two_reviewers(Phase::halted("Codex stopped", Phase::reviewing(0)));
  // Claude Code's report is already filed, so Codex is the only one still awaited and dropping it
  // completes the round.
  halted_codex.filed = {Filed{Report{{nit(1)}}, CLAUDE, 0}};
  // A line still waiting for Codex. It must go when Codex is dropped, and no effect in the table
  // delivers it.
  halted_codex.lines = {Line{"x", Participant::of(CODEX)}};
  Observation codex_stopped = all_idle();
  codex_stopped.reviewers[0].second = stopped();

  Debate starting = two_reviewers(Phase::starting());
  // Claude Code and the author have no session here. The same observation serves two phases: while
  // starting it means wait, while reviewing it means halt.
  Observation one_row;
  one_row.reviewers = {{CODEX, idle()}};

  Debate reviewing = two_reviewers(Phase::reviewing(0));
  Observation both_reports = all_idle();
  // Claude Code's report has no findings but still completes the round, since what counts is that
  // a report was filed.
  both_reports.reports = {seen_report(CODEX, 0, {important(1)}), seen_report(CLAUDE, 0, {})};

  Debate replying = two_reviewers(Phase::replying());
  // These reports define what the reply must answer: Codex H1 and H2, and Claude Code H1. Only
  // Codex H1 is Important, so its verdict alone decides about a second round.
  replying.filed = {Filed{Report{{important(1), nit(2)}}, CODEX, 0}, Filed{Report{{nit(1)}}, CLAUDE, 0}};
  // Wraps the answers as a finished reply seen while everybody is idle, so that the next brief can
  // be delivered in the same step.
  auto reply_with = [](std::vector<Answer> answers) {
    Observation o = all_idle();
    o.reply = ParseResult<Reply>(Parsed<Reply>::finished(Reply{std::move(answers)}));
    return o;
  };
  const Answer codex1_rejected{{CODEX, 1}, Verdict::Rejected, "e", "m"};
  // A partial verdict is no rejection: with it the Important finding does not open round two.
  const Answer codex1_partial{{CODEX, 1}, Verdict::Partial, "e", "m"};
  const Answer codex2_rejected{{CODEX, 2}, Verdict::Rejected, "e", "m"};
  const Answer claude1_rejected{{CLAUDE, 1}, Verdict::Rejected, "e", "m"};

  Debate resolving = two_reviewers(Phase::resolving());
  Observation resolution = all_idle();
  resolution.resolution = ParseResult<Resolution>(Parsed<Resolution>::finished(Resolution{1, 2, 0}));

  Observation with_problem = all_idle();
  // A problem met while gathering the observation, such as a file that could not be read. Its text
  // becomes the reason of the halt.
  with_problem.problem = "could not read x: denied";

  const std::string reply_brief = in_folder("encargo-respuesta.md");
  const std::string resolution_brief = in_folder("encargo-resolucion.md");
  const std::string round_two_brief = in_folder("encargo-r2.md");

  // Orders are applied one after the other and before the observation is judged. Retry then cancel
  // therefore ends as cancelled, and a retry alone goes back to reviewing, finds Codex still
  // stopped and halts again in the same step. A debate that is already halted keeps its first
  // reason, so the original cause is not covered by a later one. When a phase ends, the brief is
  // written before its line is delivered, because the line tells the participant to read that
  // file. Round two goes to Codex alone, as Claude Code's rejected finding is a Nit.
  const StepCase cases[] = {
      {"retry then cancel on a halted debate", halted_codex, codex_stopped, {Order::retry(), Order::cancel()},
       Phase::cancelled(), {}},
      {"continue without a reviewer not in the debate", halted_codex, codex_stopped, {Order::without(GROK)},
       halted_codex.phase, {}},
      {"continue without Codex ends round one at once", halted_codex, codex_stopped, {Order::without(CODEX)},
       Phase::replying(),
       {Effect{Effect::WriteBrief{Brief::Reply, reply_brief}}, deliver(Participant::author(), reply_brief)[0]}},
      {"retry with the cause still there halts again", halted_codex, codex_stopped, {Order::retry()},
       Phase::halted("Codex stopped", Phase::reviewing(0)), {}},
      {"a problem halts", reviewing, with_problem, {}, Phase::halted("could not read x: denied", Phase::reviewing(0)), {}},
      {"a problem keeps the first reason", halted_codex, with_problem, {}, halted_codex.phase, {}},
      {"starting waits for every session", starting, one_row, {}, Phase::starting(), {}},
      {"starting with every row reviews", starting, all_idle(), {}, Phase::reviewing(0), {}},
      {"starting with a stopped session halts", starting, codex_stopped, {},
       Phase::halted("Codex stopped", Phase::starting()), {}},
      {"a reviewer without a session row halts while reviewing", reviewing, one_row, {},
       Phase::halted("Claude Code has no session", Phase::reviewing(0)), {}},
      {"both reports filed: the reply brief, delivered to the idle author", reviewing, both_reports, {},
       Phase::replying(),
       {Effect{Effect::WriteBrief{Brief::Reply, reply_brief}}, deliver(Participant::author(), reply_brief)[0]}},
      {"nothing Important rejected skips round two", replying, reply_with({codex1_partial, {{CODEX, 2}, Verdict::Accepted, "e", "m"}, claude1_rejected}), {},
       Phase::resolving(),
       {Effect{Effect::WriteBrief{Brief::Resolution, resolution_brief}}, deliver(Participant::author(), resolution_brief)[0]}},
      {"a rejected Nit does not go to round two", replying, reply_with({codex1_partial, codex2_rejected, claude1_rejected}), {},
       Phase::resolving(),
       {Effect{Effect::WriteBrief{Brief::Resolution, resolution_brief}}, deliver(Participant::author(), resolution_brief)[0]}},
      {"a rejected Important finding opens round two for its reviewer", replying,
       reply_with({codex1_rejected, codex2_rejected, claude1_rejected}), {}, Phase::reviewing(1),
       {Effect{Effect::WriteBrief{Brief::RoundTwo, round_two_brief}}, deliver(Participant::of(CODEX), round_two_brief)[0]}},
      {"a finished resolution ends the debate", resolving, resolution, {}, Phase::done(), {}},
      {"the author gone halts the reply", replying, Observation{.reviewers = all_idle().reviewers}, {},
       Phase::halted("the author has no session", Phase::replying()), {}},
  };
  for (const StepCase& c : cases) expect_step(c);
}

TEST_F(DebateStep, ContinueWithoutDropsTheReviewerAndItsLines) {
  Debate d = two_reviewers(Phase::halted("Codex stopped", Phase::reviewing(0)));
  // One line for the reviewer to be dropped and one for the author, to show that only lines of
  // that reviewer are removed.
  d.lines = {Line{"a", Participant::of(CODEX)}, Line{"b", Participant::author()}};
  Observation o;  // nobody ready: the author's line stays
  const Order orders[] = {Order::without(CODEX)};
  auto [after, effects] = step(d, o, orders);
  EXPECT_EQ(after.reviewers, std::vector<ReviewerSpec>{CLAUDE});
  EXPECT_EQ(after.lines, (std::vector<Line>{Line{"b", Participant::author()}}));
  // The order leads back to reviewing, where Claude Code, now the sole reviewer, has no session
  // either. The debate halts again in the same step, with a new reason.
  EXPECT_EQ(after.phase, Phase::halted("Claude Code has no session", Phase::reviewing(0)));
}

TEST_F(DebateStep, DroppingEveryReviewerLeavesNone) {
  Debate d = two_reviewers(Phase::reviewing(0));
  // The last reviewer can be dropped too. The debate then halts, because an empty set of reviewers
  // must not count as a round in which everybody has reported.
  const Order orders[] = {Order::without(CODEX), Order::without(CLAUDE)};
  auto [after, effects] = step(d, all_idle(), orders);
  EXPECT_EQ(after.phase, Phase::halted("no reviewer is left", Phase::reviewing(0)));
  EXPECT_TRUE(effects.empty());
}

TEST_F(DebateStep, TheTopicTimesOutAtTenMinutesAndRetryRestartsTheClock) {
  // The topic phase holds the time it began. With a start at 5 s and a limit of 600 s, it expires
  // at 605 s.
  Debate d = two_reviewers(Phase::topic(5s));
  d.plan = in_folder("tema.md");
  Observation o = all_idle();
  o.author = busy();
  // One nanosecond before the limit: 5 + 599.999999999 is just under 605 s. Rounding to whole
  // seconds would end the wait too soon.
  o.elapsed = 5s + 599s + 999'999'999ns;
  auto [waiting, none] = step(d, o, {});
  EXPECT_EQ(waiting.phase, Phase::topic(5s)) << "599.999 s is not yet 10 minutes";
  // Exactly 605 s is already too late, so the limit itself belongs to the timeout.
  o.elapsed = 605s;
  auto [late, _] = step(d, o, {});
  ASSERT_EQ(late.phase.kind(), K::Halted);
  EXPECT_EQ(late.phase.reason(), "the author did not write docs/plans/debate-ab12cd34/tema.md in 10 minutes");
  const Order retry[] = {Order::retry()};
  auto [again, effects] = step(late, o, retry);
  // The retry takes the present time as the new start. Had it kept 5 s, the debate would halt
  // again at once. The new limit is 605 + 600 = 1205 s, so 1204 s still waits and 1205 s halts.
  EXPECT_EQ(again.phase, Phase::topic(605s));
  o.elapsed = 605s + 599s;
  EXPECT_EQ(step(again, o, {}).first.phase, Phase::topic(605s));
  o.elapsed = 605s + 600s;
  EXPECT_EQ(step(again, o, {}).first.phase.kind(), K::Halted);
}

TEST_F(DebateStep, TheTopicNeedsANonBlankFileAndAReadyAuthor) {
  Debate d = two_reviewers(Phase::topic(0s));
  d.plan = in_folder("tema.md");
  Observation o = all_idle();
  // A file with nothing but white space counts as not written yet, so creating it empty does not
  // start the debate.
  o.topic = "  \n\t ";
  EXPECT_EQ(step(d, o, {}).first.phase, Phase::topic(0s)) << "white space only";
  o.topic = "Redis or Postgres?";
  // Text is there, but a busy author may not have finished it, so the reviewers must not start on
  // it. Both conditions have to hold in the same observation.
  o.author = busy();
  EXPECT_EQ(step(d, o, {}).first.phase, Phase::topic(0s)) << "the author is still writing";
  o.author = idle();
  auto [started, effects] = step(d, o, {});
  EXPECT_EQ(started.phase, Phase::starting());
  // The topic ends with the effects that `round_one` builds, so a topic written by the author
  // starts the reviewers just as that function does.
  EXPECT_EQ(effects, round_one(FOLDER, d.reviewers));
}

TEST_F(DebateStep, ALineWaitsForItsParticipantToBeReady) {
  struct Case {
    const char* name;
    Seen author;
    bool delivered;
  };
  // An unknown state holds the line back for Claude Code and Codex, but not for another agent,
  // which would otherwise wait for a state that may not come. A question on screen holds it back
  // too, since the line would be typed as the answer.
  const Case cases[] = {
      {"Claude Code idle", Seen{std::nullopt, true, 0, 1}, true},
      {"Claude Code state unknown", Seen{std::nullopt, true, 0, 255}, false},
      {"Claude Code busy", Seen{std::nullopt, true, 0, 0}, false},
      {"another agent, state unknown", Seen{std::nullopt, false, 0, 255}, true},
      {"another agent asking a question", Seen{std::nullopt, false, 0, 3}, false},
      {"a stopped session", Seen{std::nullopt, false, 2, 1}, false},
  };
  for (const Case& c : cases) {
    Debate d = two_reviewers(Phase::replying());
    d.lines = {Line{"brief", Participant::author()}};
    Observation o = all_idle();
    o.author = c.author;
    auto [after, effects] = step(d, o, {});
    // The stopped author halts the debate instead of leaving the line to wait. Such a row must be
    // one where no delivery is expected, and the checks below do not apply to it.
    if (after.phase.kind() == K::Halted) {
      EXPECT_FALSE(c.delivered) << c.name;
      continue;
    }
    // The line stays in the debate until it is delivered, then leaves it. One that was neither
    // sent nor kept would be lost.
    EXPECT_EQ(effects.size(), c.delivered ? 1u : 0u) << c.name;
    EXPECT_EQ(after.lines.empty(), c.delivered) << c.name;
  }
}

// A report stays in the folder and is seen again at each look, so repeating an observation must
// change nothing.
TEST_F(DebateStep, TheSameObservationTwiceFilesAndDeliversOnce) {
  Debate d = two_reviewers(Phase::reviewing(0));
  Observation o = all_idle();
  o.reports = {seen_report(CODEX, 0, {important(1)})};
  auto [once, first] = step(d, o, {});
  // The second step starts from the result of the first. What has been filed is remembered in the
  // debate, and nothing else tells an old report from a new one.
  auto [twice, second] = step(once, o, {});
  EXPECT_EQ(twice.filed.size(), 1u);
  EXPECT_TRUE(second.empty());
  o.reports.push_back(seen_report(CLAUDE, 0, {}));
  auto [replying, effects] = step(twice, o, {});
  // The two effects are the written reply brief and its delivery to the author.
  EXPECT_EQ(effects.size(), 2u);
  auto [again, none] = step(replying, o, {});
  EXPECT_TRUE(none.empty()) << "the line was delivered and is gone";
  EXPECT_EQ(again.filed.size(), 2u);
}

TEST_F(DebateStep, AReportThatFailsToParseHaltsUntilItIsRewritten) {
  Debate d = two_reviewers(Phase::reviewing(0));
  Observation o = all_idle();
  // Codex's report has an error. Grok's is complete, but Grok is no reviewer of this debate, so
  // its report must not be filed.
  o.reports = {ReportSeen{CODEX, std::unexpected(DebateError::at_line(3, "unknown label `important`")), 0},
               ReportSeen{GROK, Parsed<Report>::finished(Report{}), 0}};
  auto [halted, effects] = step(d, o, {});
  ASSERT_EQ(halted.phase.kind(), K::Halted);
  // The reason puts the reviewer and the round before the parser's own text. The round is 0 in the
  // data and 1 for the reader.
  EXPECT_EQ(halted.phase.reason(), "Codex, report of round 1: line 3: unknown label `important`");
  EXPECT_TRUE(halted.filed.empty()) << "Grok is not in the debate";
  // The report is corrected and the debate retried. The step then files it at once and goes back
  // to waiting for Claude Code.
  o.reports[0] = seen_report(CODEX, 0, {important(1)});
  const Order retry[] = {Order::retry()};
  auto [filed, _] = step(halted, o, retry);
  EXPECT_EQ(filed.phase, Phase::reviewing(0));
  ASSERT_EQ(filed.filed.size(), 1u);
  EXPECT_EQ(filed.filed[0].reviewer, CODEX);
  platform::lang::set_spanish(true);
  // This starts from the debate before the halt, because a halted one would keep its first reason
  // and hide the Spanish text.
  o.reports[0] = ReportSeen{CODEX, std::unexpected(DebateError{.kind = DebateError::Kind::NoFindings}), 0};
  EXPECT_EQ(step(d, o, {}).first.phase.reason(),
            "Codex, informe de la ronda 1: el archivo no tiene hallazgos ni la línea `Sin hallazgos`");
}

TEST_F(DebateStep, FinalPhasesAndParseErrorsOfTheAuthor) {
  // Nothing moves a debate out of done or cancelled. The whole debate is compared, not just its
  // phase, so no order may leave a trace in another field.
  for (Phase final : {Phase::done(), Phase::cancelled()}) {
    Debate d = two_reviewers(final);
    const Order orders[] = {Order::cancel(), Order::retry()};
    auto [after, effects] = step(d, all_idle(), orders);
    EXPECT_EQ(after, d);
    EXPECT_TRUE(effects.empty());
  }
  Debate replying = two_reviewers(Phase::replying());
  Observation o = all_idle();
  o.reply = ParseResult<Reply>(std::unexpected(DebateError::at_finding("Codex H1", "has no verdict")));
  EXPECT_EQ(step(replying, o, {}).first.phase.reason(), "reply of the author: finding Codex H1: has no verdict");
  Debate resolving = two_reviewers(Phase::resolving());
  // The observation still holds the faulty reply from above. The reason names the resolution, so a
  // debate that is resolving no longer looks at the reply.
  o.resolution = ParseResult<Resolution>(std::unexpected(DebateError{.kind = DebateError::Kind::MissingSection, .name = "## En disputa"}));
  EXPECT_EQ(step(resolving, o, {}).first.phase.reason(), "resolution of the author: missing section `## En disputa`");
  o.resolution = ParseResult<Resolution>(Parsed<Resolution>::finished(Resolution{2, 1, 1}));
  // A line is still waiting when the resolution is found. It is removed without being needed, and
  // the counts are kept as the tally of the debate.
  resolving.lines = {Line{"x", Participant::author()}};
  auto [done, _] = step(resolving, o, {});
  EXPECT_EQ(done.tally, (Resolution{2, 1, 1}));
  EXPECT_TRUE(done.lines.empty());
}

TEST_F(DebateStep, WaitingOnAndRoundTwo) {
  Debate d = two_reviewers(Phase::reviewing(0));
  // Codex has filed and Claude Code has not, so the debate waits for Claude Code alone, and the
  // expected ids come from Codex's report.
  d.filed = {Filed{Report{{important(1), nit(2)}}, CODEX, 0}};
  EXPECT_EQ(d.waiting_on(), std::vector<Participant>{Participant::of(CLAUDE)});
  EXPECT_EQ(d.expected(), (std::vector<FindingId>{{CODEX, 1}, {CODEX, 2}}));
  EXPECT_EQ(d.label_of({CODEX, 2}), Label::Nit);
  // A finding that is in no filed report has no label, which differs from being a Nit.
  EXPECT_EQ(d.label_of({CLAUDE, 1}), std::nullopt);
  EXPECT_TRUE(d.round_two().empty()) << "no reply yet";
  // One answer is enough here: Codex H1 is Important and rejected, so Codex goes to round two.
  // Before any reply the list is empty.
  d.answers = std::vector<Answer>{{{CODEX, 1}, Verdict::Rejected, "e", "m"}};
  EXPECT_EQ(d.round_two(), std::vector<ReviewerSpec>{CODEX});
  d.phase = Phase::starting();
  // A filed report does not matter while starting, as the wait is then for the sessions of both
  // reviewers.
  EXPECT_EQ(d.waiting_on().size(), 2u);
  // A halted debate waits for the user, not for a participant, whatever phase it keeps inside.
  d.phase = Phase::halted("x", Phase::replying());
  EXPECT_TRUE(d.waiting_on().empty());
  d.phase = Phase::topic(0s);
  EXPECT_EQ(d.waiting_on(), std::vector<Participant>{Participant::author()});
}

TEST_F(DebateStep, TopicEffectsAndRoundOne) {
  const std::string topic = in_folder("tema.md");
  // The result is the path to review and, when a file must be made first, the effect that makes
  // it. An existing plan is reviewed where it is, so there is no effect.
  EXPECT_EQ(topic_effect({Topic::Kind::Plan, "docs/plans/p.md"}, FOLDER),
            (std::pair{std::string("docs/plans/p.md"), std::optional<Effect>()}));
  // The question is written with its spaces untouched; the test for blank text in the next check
  // does not alter what is saved.
  EXPECT_EQ(topic_effect({Topic::Kind::Question, " Why? "}, FOLDER),
            (std::pair{topic, std::optional(Effect{Effect::WriteText{topic, " Why? "}})}));
  EXPECT_EQ(topic_effect({Topic::Kind::Question, " \n"}, FOLDER).error().kind, DebateError::Kind::EmptyQuestion);
  EXPECT_EQ(topic_effect({Topic::Kind::AuthorWrites, ""}, FOLDER), (std::pair{topic, std::optional<Effect>()}));
  // The plan is copied into the debate's folder and the copy is what gets reviewed, so the path in
  // the result is the copy's.
  EXPECT_EQ(topic_effect({Topic::Kind::PlanMode, "/home/u/.claude/plans/x.md"}, FOLDER),
            (std::pair{topic, std::optional(Effect{Effect::CopyFile{"/home/u/.claude/plans/x.md", topic}})}));
  const std::string brief = in_folder("encargo-r1.md");
  // The brief is written once and comes first, because each reviewer is started with its path and
  // has to find it there.
  EXPECT_EQ(round_one(FOLDER, std::vector{CODEX, GROK}),
            (std::vector<Effect>{Effect{Effect::WriteBrief{Brief::RoundOne, brief}}, Effect{Effect::StartReviewer{CODEX, brief}},
                                 Effect{Effect::StartReviewer{GROK, brief}}}));
}

TEST_F(DebateStep, ReviewerChecks) {
  using EK = DebateError::Kind;
  struct Case {
    const char* name;
    std::vector<ReviewerSpec> reviewers;
    std::optional<DebateError> want;
  };
  auto agent_error = [](EK kind, Agent agent) { return DebateError::of_agent(kind, agent); };
  // One to three reviewers are allowed, and the same agent may appear twice if the models differ.
  // They must differ in their slugs, though: `opus` and `OPUS` both give `claude-opus`, so two
  // reviewers would write the same report file. A blank model is an error of its own, not a way to
  // say that none was chosen.
  const Case cases[] = {
      {"one", {CODEX}, std::nullopt},
      {"none", {}, DebateError{.kind = EK::ReviewerCount, .count = 0}},
      {"four", {CODEX, CLAUDE, GROK, {Agent::Cursor, std::nullopt}}, DebateError{.kind = EK::ReviewerCount, .count = 4}},
      {"twice", {CODEX, CODEX}, agent_error(EK::DuplicateReviewer, Agent::Codex)},
      {"a shell", {{Agent::Shell, std::nullopt}}, agent_error(EK::NoReviewCli, Agent::Shell)},
      {"a blank model", {{Agent::Codex, "  "}}, agent_error(EK::EmptyModel, Agent::Codex)},
      {"cursor with a model", {{Agent::Cursor, "gpt"}}, agent_error(EK::NoModelChoice, Agent::Cursor)},
      {"gemini with a model", {{Agent::Gemini, "flash"}}, agent_error(EK::NoModelChoice, Agent::Gemini)},
      {"models differing only in case", {CLAUDE, {Agent::ClaudeCode, "opus"}, {Agent::ClaudeCode, "OPUS"}},
       DebateError{.kind = EK::SameReport, .name = "claude-opus"}},
      {"same agent, two models", {{Agent::Codex, "gpt-5.6-luna"}, {Agent::Codex, "gpt-5.6-terra"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = check_reviewers(c.reviewers);
    if (!c.want) {
      // The text after `<<` is built only when the check fails, so the error is read only when
      // there is one.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.want) << c.name << ": " << got.error().text();
    }
  }
  // Grok is also repeated here, but the number of reviewers is checked first and decides the
  // message.
  EXPECT_EQ(check_reviewers(std::vector{CODEX, CLAUDE, GROK, GROK}).error().text(), "a debate has 1 to 3 reviewers, not 4");
  platform::lang::set_spanish(true);
  EXPECT_EQ(check_reviewers(std::vector<ReviewerSpec>{{Agent::Cursor, "x"}}).error().text(),
            "Cursor no puede revisar con un modelo elegido");
}

TEST_F(DebateStep, NamesSlugsAndShortIds) {
  EXPECT_EQ((ReviewerSpec{Agent::Codex, "gpt-5.6-luna"}).slug(), "codex-gpt-5-6-luna");
  EXPECT_EQ((ReviewerSpec{Agent::ClaudeCode, "OpUs"}).slug(), "claude-opus");
  // The `ö` takes two bytes but gives one hyphen, and the space gives another, hence `gr-k-4`.
  EXPECT_EQ((ReviewerSpec{Agent::Grok, "grök 4"}).slug(), "grok-gr-k-4") << "one \"-\" per character";
  EXPECT_EQ((ReviewerSpec{Agent::Cursor, std::nullopt}).slug(), "cursor-agent");
  EXPECT_EQ((ReviewerSpec{Agent::Custom, std::nullopt}).slug().error().text(), "personalizado has no CLI to review a plan");
  EXPECT_EQ((ReviewerSpec{Agent::Codex, "gpt-5.6-luna"}).label(), "Codex (gpt-5.6-luna)");
  EXPECT_EQ(agent_from_slug("agy"), Agent::Antigravity);
  // Slugs are matched exactly, with no change of case and no trimming.
  EXPECT_EQ(agent_from_slug("Claude"), std::nullopt);
  EXPECT_EQ(agent_from_slug(" codex"), std::nullopt);
  // There are two ways to write an id: the slug form is the one used in a reply's headings, and
  // `text` is the one shown in messages.
  EXPECT_EQ(slug_id({{Agent::ClaudeCode, "opus"}, 3}), "claude-opus H3");
  EXPECT_EQ((FindingId{{Agent::ClaudeCode, "opus"}, 2}).text(), "Claude Code (opus) H2");
  EXPECT_EQ(name(Participant::author()), "the author");

  // The short id is the first eight characters, with their case kept.
  EXPECT_EQ(short_id("ab12CD34-rest"), "ab12CD34");
  EXPECT_EQ(short_id("ab12cd34"), "ab12cd34");
  EXPECT_FALSE(short_id("ab12cd3"));
  EXPECT_FALSE(short_id("ab_2cd34-x"));
  // The `é` takes bytes 8 and 9, so a cut after eight bytes would split it. This must be an error
  // and not half a character.
  EXPECT_EQ(short_id("ab12cd3\xc3\xa9").error().text(), "session id without a valid short id: \"ab12cd3\xc3\xa9\"");
  EXPECT_FALSE(short_id("ab12cd34\xa9")) << "the 9th byte must start a character";
  EXPECT_EQ(debate_dir("ab12cd34-0000"), "docs/plans/debate-ab12cd34");
}

TEST_F(DebateStep, TheAutomaticOfferAndTheSavedReviewers) {
  using progress::ChecklistItem;
  using progress::ItemState;
  // The offer depends on whether work has begun: `open` has no item started, while in `begun` a
  // single item in progress is enough to stop it.
  const std::vector<ChecklistItem> open = {{"a", ItemState::Open}, {"b", ItemState::Open}};
  const std::vector<ChecklistItem> begun = {{"a", ItemState::InProgress}, {"b", ItemState::Open}};
  struct Case {
    const char* name;
    AutoInput input;
    bool due;
  };
  // Each refused row changes one thing from the first, which shows that all the conditions must
  // hold together. A missing setting counts as switched on, so only an explicit false turns the
  // offer off.
  const Case cases[] = {
      {"all open, idle, no folder", {{Agent::Codex}, open, std::nullopt, true, FolderState::Absent}, true},
      {"undecided counts as absent", {{Agent::Codex}, open, true, true, FolderState::Undecided}, true},
      {"switched off", {{Agent::Codex}, open, false, true, FolderState::Absent}, false},
      {"a folder exists", {{Agent::Codex}, open, std::nullopt, true, FolderState::Present}, false},
      {"begun", {{Agent::Codex}, begun, std::nullopt, true, FolderState::Absent}, false},
      {"no checklist", {{Agent::Codex}, {}, std::nullopt, true, FolderState::Absent}, false},
      {"no reviewers", {{}, open, std::nullopt, true, FolderState::Absent}, false},
      {"busy author", {{Agent::Codex}, open, std::nullopt, false, FolderState::Absent}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(auto_due(c.input), c.due) << c.name;

  using P = settings::ReviewerListProblem;
  settings::Settings s;
  // Fresh settings already name three reviewers, which is also the largest number allowed.
  EXPECT_EQ(s.checked_debate_reviewers(), (std::vector{Agent::ClaudeCode, Agent::Codex, Agent::Antigravity}));
  s.debate_reviewers = {Agent::ClaudeCode, Agent::Gemini};
  // The problem carries the agent at fault, or the number of agents when there are too many; the
  // other value keeps its default.
  EXPECT_EQ(s.checked_debate_reviewers().error(), (P{P::Kind::NotReviewer, 0, Agent::Gemini}));
  s.debate_reviewers = {Agent::Codex, Agent::Grok, Agent::Codex};
  EXPECT_EQ(s.checked_debate_reviewers().error(), (P{P::Kind::Twice, 0, Agent::Codex}));
  s.debate_reviewers = {Agent::Codex, Agent::Grok, Agent::Cursor, Agent::ClaudeCode};
  EXPECT_EQ(s.checked_debate_reviewers().error(), (P{P::Kind::TooMany, 4}));
  // An empty list is valid in the settings, although `check_reviewers` refuses to start a debate
  // with none. The automatic offer then stays off.
  s.debate_reviewers = {};
  EXPECT_EQ(s.checked_debate_reviewers(), std::vector<Agent>{});
}

TEST_F(DebateStep, PrintableReplacesControlCharacters) {
  // The literals are split because a hex escape takes in each hex digit that follows: without the
  // break, `\x7f` would swallow the `d`. The escape, the tab and the delete character each become
  // one U+FFFD. So does the pair C2 85, a single control character of two bytes, while the `é`,
  // also two bytes, stays as it is.
  EXPECT_EQ(printable("a\x1b[31mb\tc\x7f" "d\xc2\x85" "e é"), "a\xEF\xBF\xBD[31mb\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD" "e é");
}

}  // namespace
}  // namespace tarnwick_core::debate
