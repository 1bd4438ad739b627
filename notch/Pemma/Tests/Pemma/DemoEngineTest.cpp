// Demo mode on a fake clock with the real island controller: the script's
// cycle, its approval and question answered or timed out, yielding to real
// cards, and the stop that restores the saved state merged with what came
// meanwhile.

#include <Pemma/Demo/DemoEngine.hpp>

#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <OlvaneKit/Recap/RecapStore.hpp>

#include <gtest/gtest.h>

#include <algorithm>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

// The demo engine runs here on the rig's state, queue and bus, with its hooks tied to plain
// members: a test flips a flag to make a real card wait and reads back which question the engine
// put up. Nothing moves by itself; the script goes on only while a test advances the clock.
class DemoMode : public ::testing::Test, public ControllerRig {
 protected:
  DemoEngine demo{state, queue, bus};
  // Read through the hook at each call, so a test may change it in the middle of a run.
  bool realApproval = false;
  bool realQuestion = false;
  // The last value the engine handed to `showQuestion`; an empty one handed over clears it.
  std::optional<AskQuestion> questionShown;

  void SetUp() override {
    demo.realApprovalWaiting = [this] { return realApproval; };
    demo.realQuestionWaiting = [this] { return realQuestion; };
    demo.showQuestion = [this](std::optional<AskQuestion> q) { questionShown = std::move(q); };
    // Two pills, the focus on the second and one chat message give the stop something to bring
    // back: the restore test compares against exactly these values.
    state.tasks = {{.id = "integration_claude", .name = "Claude Code"}, {.id = "session_a", .name = "api"}};
    state.focusId = "session_a";
    state.chatHistory.push_back(chatMessage(ChatRole::user, "real question"));
    island.greet();
    // Runs past the greeting's length, so that a test's demo starts after it.
    advance(GREETING_SECONDS + 0.7);
    // The sound engine is shared by the whole process, so plays from the greeting or an earlier
    // test would otherwise count in this one.
    SoundEngine::shared().clear();
  }

  /// Runs the clock until `done` holds, 60 s at most.
  bool until(const std::function<bool()>& done) {
    // 1200 steps of 0.05 s make the 60 s. The condition is checked before each step, so one that
    // already holds costs no time, and a state that comes and goes within one step can be missed.
    for (int i = 0; i < 1200 && !done(); ++i) advance(0.05);
    // Asked once more, so that a condition met by the very last step still counts. `done` runs
    // many times and must not change anything.
    return done();
  }
};

// Answers both cards by the direct calls, with "deny" and "Dot", neither of them what a timeout
// gives, and follows the show into its second cycle.
TEST_F(DemoMode, ACycleWorksAsksFinishesAndStartsAgain) {
  demo.start();
  EXPECT_TRUE(demo.isActive());
  ASSERT_EQ(state.tasks.size(), 2u) << "only the main pill stays for the show, with the GitHub pill it adds";
  // The set-up also had two pills, so the count alone proves nothing; the id shows that
  // `session_a` went and the GitHub pill came.
  EXPECT_EQ(state.tasks.back().id, "integration_github");
  EXPECT_EQ(state.mode, IslandMode::expanded);
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  EXPECT_EQ(state.pendingApproval->sessionId, DEMO_SESSION);
  EXPECT_EQ(state.view, IslandView::approval);
  EXPECT_EQ(state.tasks.front().steps.size(), 3u);
  EXPECT_EQ(state.tasks.back().id, DEMO_SECOND_PILL);
  // True means that the demo took the decision as its own; a real card's decision gets false.
  EXPECT_TRUE(demo.handleApprovalDecision("deny"));
  EXPECT_FALSE(state.pendingApproval.has_value());
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value(); }));
  ASSERT_TRUE(questionShown.has_value());
  EXPECT_EQ(state.view, IslandView::question);
  EXPECT_TRUE(demo.handleQuestionAnswered("Dot"));
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::finished; }));
  // The final line is built from both answers, so it shows that each was carried through to the
  // end of the cycle.
  EXPECT_EQ(state.tasks.front().finalLine, demoFinalLine("deny", "Dot"));
  ASSERT_TRUE(until([&] { return demo.cycles() == 1; }));
  EXPECT_FALSE(std::any_of(state.tasks.begin(), state.tasks.end(), [](const AgentTask& t) { return t.id == DEMO_SECOND_PILL; }))
      << "the second pill leaves with the cycle";
  // No second `start` is called: the working state has to come from the cycle's own restart.
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::working; })) << "and the show goes on";
  // Holds every play since the set-up cleared the list. Each name has to be there at least once,
  // in whatever order.
  const auto& plays = SoundEngine::shared().plays();
  for (auto name : {"approval", "question", "finish"})
    EXPECT_NE(std::find(plays.begin(), plays.end(), name), plays.end()) << name;
}

// The user's own pull requests and contribution calendar never show in the
// demo's GitHub card: the demo puts its own in their place, and the stop
// brings the user's back.
TEST_F(DemoMode, TheGitHubCardShowsTheDemosPullRequestsAndNoneOfTheUsers) {
  // Differs from every demo row below in repository, CI state, review state and head commit, so a
  // leftover of the user's can't pass for one of the demo's.
  const GitHubPR mine{"acme/secret-project#7", "wip: unreleased feature", "https://github.com/acme/secret-project/pull/7",
                      "acme/secret-project", 7, false, CIState::failure, ReviewState::changesRequested, "abc123"};
  // The same pull request stands in two lists, so replacing just one of them would be noticed.
  const GitHubPulse real{"real-user", {mine}, {mine}, {}, std::chrono::system_clock::now()};
  const GitHubActivity calendar{412, {}, std::chrono::system_clock::now()};
  state.githubPulse = real;
  state.githubActivity = calendar;
  demo.start();
  ASSERT_TRUE(state.githubPulse);
  EXPECT_EQ(state.githubPulse->login, "demo-user");
  // One expected pull request and where it must stand. The pointer leads into the pulse held by
  // the state, so the rows are good only until the stop replaces that pulse.
  struct Row {
    const std::vector<GitHubPR>* list;
    std::size_t at;
    std::string id, title;
    CIState ci;
    ReviewState review;
  };
  const Row rows[] = {
      {&state.githubPulse->myPRs, 0, "my-app/auth#42", "feat: OAuth2 PKCE flow", CIState::success, ReviewState::approved},
      {&state.githubPulse->myPRs, 1, "my-app/api#38", "fix: rate limit headers", CIState::pending, ReviewState::pending},
      {&state.githubPulse->toReview, 0, "my-app/ui#21", "refactor: design system tokens", CIState::success, ReviewState::pending},
  };
  // Exact sizes, 2 and 1 for the three rows: an extra entry of the user's would fail here, as the
  // loop looks only at the places it knows.
  EXPECT_EQ(state.githubPulse->myPRs.size(), 2u);
  EXPECT_EQ(state.githubPulse->toReview.size(), 1u);
  for (const Row& r : rows) {
    // Ends the test before the index below could read past the list.
    ASSERT_LT(r.at, r.list->size()) << r.id;
    const GitHubPR& pr = (*r.list)[r.at];
    EXPECT_EQ(pr.id, r.id);
    EXPECT_EQ(pr.title, r.title);
    EXPECT_EQ(pr.repo, "my-app");
    EXPECT_EQ(pr.ci, r.ci) << r.id;
    EXPECT_EQ(pr.review, r.review) << r.id;
    EXPECT_FALSE(pr.isDraft);
    EXPECT_FALSE(pr.headSha);
    EXPECT_TRUE(pr.url.starts_with("https://github.com/")) << pr.url;
  }
  ASSERT_EQ(state.githubPulse->mainCI.size(), 1u);
  EXPECT_EQ(state.githubPulse->mainCI[0].repo, "my-app");
  EXPECT_EQ(state.githubPulse->mainCI[0].branch, "main");
  EXPECT_EQ(state.githubPulse->mainCI[0].ci, CIState::success);
  EXPECT_FALSE(state.githubActivity) << "no contribution calendar during the demo";
  demo.stop();
  // Compares the whole pulse, lists and fetch time included, not just the login.
  EXPECT_EQ(state.githubPulse, real);
  EXPECT_EQ(state.githubActivity, calendar);
}

// The scene's sounds play only while the island shows and sounds are on.
TEST_F(DemoMode, TheScenesSoundsNeedSoundsOnAndAnIslandThatShows) {
  struct Case {
    const char* what;
    bool soundsOn;
    bool hidden;
    bool plays;
  };
  for (const Case& c : {Case{"shown, sounds on", true, false, true}, Case{"sounds off", false, false, false},
                        Case{"hidden", true, true, false}}) {
    SCOPED_TRACE(c.what);
    // Ends the run of the case before, so that each case begins with a fresh start; on the first
    // pass there is nothing to stop.
    demo.stop();
    state.setSoundEnabled(true);
    demo.start();
    // The second pill comes a moment before the approval.
    ASSERT_TRUE(until([&] {
      return std::any_of(state.tasks.begin(), state.tasks.end(), [](const AgentTask& t) { return t.id == DEMO_SECOND_PILL; });
    }));
    // The settings below must change before the approval's sound is due. Had the approval come in
    // the same step as the pill, the case would prove nothing, so it fails here.
    ASSERT_FALSE(state.pendingApproval);
    // Without this the first case's one "approval" would still be in the list and the second case
    // would count 1 instead of 0.
    SoundEngine::shared().clear();
    state.setSoundEnabled(c.soundsOn);
    if (c.hidden) state.mode = IslandMode::hidden;
    ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
    const auto plays = SoundEngine::shared().plays();
    EXPECT_EQ(std::count(plays.begin(), plays.end(), "approval"), c.plays ? 1 : 0);
  }
  demo.stop();
  state.setSoundEnabled(true);
}

// Some fields start with real values and others empty, since the stop has to do both: bring values
// back and take the samples out of what was empty.
TEST_F(DemoMode, TheCardsAndThePlanPillShowSampleDataUntilTheStopPutsTheRealOnesBack) {
  state.stripeLoaded = true;
  state.stripeBalance = 500;
  state.stripeCurrency = "usd";
  state.stripePayments = {{"py_real", 500, "usd", std::nullopt, std::chrono::system_clock::now(), "succeeded"}};
  // Empty before the start, so it must be empty again after the stop and not keep the demo's 34
  // and 127.
  state.githubStats.reset();
  state.calcomError = "Cal.com: 401";
  // Taken from the system clock before the start, so times the demo counts from its start can only
  // lie later than their offset from here.
  const auto before = std::chrono::system_clock::now();
  demo.start();
  // The flag belongs to the class, not to one engine, so a stop that left it set would reach
  // beyond this test.
  EXPECT_TRUE(DemoEngine::isPollerPaused);
  ASSERT_TRUE(state.demoPlanUsageOverride);
  EXPECT_EQ(state.demoPlanUsageOverride->fiveHour->usedPct, 42.0);
  EXPECT_EQ(state.demoPlanUsageOverride->sevenDay->usedPct, 37.0);
  EXPECT_GE(state.demoPlanUsageOverride->fiveHour->resetsAt - before, std::chrono::hours(4));
  EXPECT_EQ(state.githubStats, (GitHubStats{34, 127}));
  EXPECT_EQ(state.stripeCurrency, "eur");
  EXPECT_EQ(state.stripeBalance, 124750);
  ASSERT_EQ(state.stripePayments.size(), 3u);
  EXPECT_EQ(state.stripePayments[0].description, "Pro plan \u2014 monthly");
  // The sample dates have to move with the clock: a fixed date would read "4h" only for an hour.
  EXPECT_EQ(state.stripePayments[2].timeAgo(), "4h");
  ASSERT_EQ(state.vercelDeployments.size(), 2u);
  EXPECT_EQ(state.vercelDeployments[1].timeAgo(), "1d");
  EXPECT_EQ(state.resendTotal, 1284);
  EXPECT_EQ(state.resendEmails[0].recipientShort(), "ada");
  ASSERT_EQ(state.calcomBookings.size(), 2u);
  EXPECT_EQ(state.calcomBookings[1].endTime - state.calcomBookings[1].startTime, std::chrono::minutes(30));
  EXPECT_GT(state.calcomBookings[0].startTime, before) << "tomorrow";
  EXPECT_EQ(state.calcomError, "Cal.com: 401") << "errors are not the demo's to clear";
  ASSERT_EQ(state.n8nRuns.size(), 1u);
  EXPECT_EQ(state.n8nRuns[0].workflow, "Notify on new Stripe payment");
  ASSERT_EQ(state.notionPages.size(), 2u);
  EXPECT_EQ(state.notionPages[0].emoji, "\U0001F5FA\uFE0F");
  EXPECT_TRUE(state.notionLoaded);
  // The catalogue offers the GitHub pill, which the show adds beside the main pill.
  ASSERT_TRUE(PillCatalog::isAvailable("integration_github"));
  EXPECT_EQ(state.tasks.size(), 2u);
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  // The cycle's service pill is offered too now.
  EXPECT_EQ(state.tasks.size(), 4u) << "the main pill, GitHub's, the cycle's service pill and the demo's second one";

  demo.stop();
  EXPECT_FALSE(DemoEngine::isPollerPaused);
  EXPECT_FALSE(state.demoPlanUsageOverride);
  EXPECT_EQ(state.stripeBalance, 500);
  EXPECT_EQ(state.stripeCurrency, "usd");
  ASSERT_EQ(state.stripePayments.size(), 1u);
  EXPECT_EQ(state.stripePayments[0].id, "py_real");
  EXPECT_FALSE(state.githubStats);
  EXPECT_TRUE(state.vercelDeployments.empty());
  EXPECT_FALSE(state.resendTotal);
  EXPECT_TRUE(state.calcomBookings.empty());
  EXPECT_FALSE(state.calcomLoaded);
  EXPECT_TRUE(state.n8nRuns.empty());
  EXPECT_TRUE(state.notionPages.empty());
}

// Nobody answers here, so each wait has to run out by itself before the script goes on.
TEST_F(DemoMode, UnansweredCardsTimeOutWithTheDefaults) {
  demo.start();
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value(); })) << "the approval timed out as allowed";
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::finished; }));
  // "allow" and "Verbose" are what the two timeouts choose; the final line is where that shows.
  EXPECT_EQ(state.tasks.front().finalLine, demoFinalLine("allow", "Verbose"));
}

TEST_F(DemoMode, ARealApprovalComesFirstAndIsNeverAnsweredByTheDemo) {
  // The flag is what the engine asks and the pending approval is what the island shows; a real
  // card needs both.
  realApproval = true;
  state.pendingApproval = ApprovalInfo{.sessionId = "real", .tool = "Bash"};
  demo.start();
  // Either event lies past the point where the demo's own approval would have come, so the checks
  // below are not made too early.
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value() || state.tasks.front().state == BotState::finished; }));
  EXPECT_EQ(state.pendingApproval->sessionId, "real") << "the demo shows no approval of its own";
  EXPECT_FALSE(demo.showsDemoApproval());
  EXPECT_FALSE(demo.handleApprovalDecision("allow")) << "the real card's answer goes to its relay";
  demo.stop();
  EXPECT_EQ(state.pendingApproval->sessionId, "real");
}

TEST_F(DemoMode, ARealQuestionThatTakesTheDemosCardTakesItsAnswer) {
  using Kind = ScreenEvent::Kind;
  // The JSON's key is the question's text and its value the chosen option. This one names the
  // demo's question, yet it must be refused while that question isn't up.
  const ScreenEvent answer{Kind::questionAnswers, R"({"Which test reporter format?":"Dot"})", std::nullopt};
  demo.start();
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  EXPECT_FALSE(demo.takeScreenEvent(answer)) << "no demo question waits yet";
  EXPECT_TRUE(demo.takeScreenEvent({Kind::approvalDecision, "allow", std::nullopt}));
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value(); }));
  ASSERT_TRUE(demo.showsDemoQuestion());
  // A real agent asks within the demo question's 8 s: the hook server puts its card up.
  realQuestion = true;
  AskQuestion real;
  real.questions.push_back({.question = "Which branch?", .header = "", .options = {{"main", ""}, {"dev", ""}}});
  // Card and shown question are both replaced, while the demo still waits for its own answer
  // underneath.
  state.pendingQuestion = real;
  questionShown = real;
  EXPECT_FALSE(demo.showsDemoQuestion());
  EXPECT_FALSE(demo.takeScreenEvent({Kind::questionAnswers, R"({"Which branch?":"dev"})", std::nullopt}))
      << "the first answer goes to the real question's relay";
  // Answering in the terminal is the other way out of a question card, and it too belongs to the
  // real one.
  EXPECT_FALSE(demo.takeScreenEvent({Kind::questionInTerminal, "", std::nullopt}));
  // The demo's wait runs out and leaves the real card where it is.
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::finished; }));
  // "allow" came from the event above, "Verbose" from the timeout: neither of the refused events
  // reached the demo's question.
  EXPECT_EQ(state.tasks.front().finalLine, demoFinalLine("allow", "Verbose"));
  // When its wait ends, the demo may clear only a card that is still its own, both in the state
  // and on the screen.
  ASSERT_TRUE(state.pendingQuestion.has_value());
  EXPECT_EQ(state.pendingQuestion->questions.front().question, "Which branch?");
  ASSERT_TRUE(questionShown.has_value());
  EXPECT_EQ(questionShown->questions.front().question, "Which branch?");
  demo.stop();
}

// Both answers come as screen events and differ from the timeouts' "allow" and "Verbose", so the
// final line can't come out right by waiting alone.
TEST_F(DemoMode, TheDemoQuestionsAnswerStaysInTheDemo) {
  demo.start();
  ASSERT_TRUE(until([&] { return state.pendingApproval.has_value(); }));
  EXPECT_TRUE(demo.takeScreenEvent({ScreenEvent::Kind::approvalDecision, "deny", std::nullopt}));
  ASSERT_TRUE(until([&] { return state.pendingQuestion.has_value(); }));
  EXPECT_TRUE(demo.takeScreenEvent({ScreenEvent::Kind::questionAnswers, R"({"Which test reporter format?":"JSON"})",
                                    std::nullopt}));
  ASSERT_TRUE(until([&] { return state.tasks.front().state == BotState::finished; }));
  EXPECT_EQ(state.tasks.front().finalLine, demoFinalLine("deny", "JSON"));
}

TEST_F(DemoMode, TheEditIsARealDiffAndTheCycleEndsOnTheRecap) {
  // A small diff store by pill id. An entry goes with its last diff, so `kept.empty()` means that
  // no diff is left at all.
  std::map<std::string, std::vector<FileDiff>> kept;
  // The store gives out the ids, starting at 41, so the step below can carry 41 only if the engine
  // used the id that `addDiff` returned.
  int nextId = 41;
  demo.addDiff = [&](const std::string& pill, FileDiff diff) {
    diff.id = nextId++;
    kept[pill].push_back(diff);
    return diff.id;
  };
  demo.removeDiff = [&](const std::string& pill, int id) {
    std::erase_if(kept[pill], [id](const FileDiff& d) { return d.id == id; });
    if (kept[pill].empty()) kept.erase(pill);
  };
  const FileDiff expected = DiffEngine::fromEdit(
      "const handleSubmit = async (e) => {\n  e.preventDefault()\n  setLoading(true)\n  const result = await signIn(email, "
      "password)\n  router.push('/dashboard')\n  setLoading(false)\n}",
      "const handleSubmit = useCallback(async (e: FormEvent) => {\n  e.preventDefault()\n  setLoading(true)\n  try {\n    "
      "const result = await signIn(email, password)\n    if (result.error) throw new Error(result.error)\n    "
      "router.push('/dashboard')\n  } catch (err) {\n    setError((err as Error).message)\n  } finally {\n    "
      "setLoading(false)\n  }\n}, [email, password, router])",
      "components/LoginForm.tsx");
  // Two empty diffs would compare equal, so the expected one must have content for the next check
  // to mean something.
  ASSERT_FALSE(expected.hunks.empty());
  EXPECT_EQ(demoDiff(), expected);
  demo.start();
  ASSERT_TRUE(until([&] { return state.tasks.front().steps.size() >= 2; }));
  // A copy, as the pill list may change while the clock runs.
  const std::string main = state.tasks.front().id;
  ASSERT_EQ(kept[main].size(), 1u) << "the diff is kept under the main pill";
  // Only the hunks are compared: the kept diff has been given its id by the store, the expected
  // one has not.
  EXPECT_EQ(kept[main][0].hunks, expected.hunks);
  EXPECT_EQ(state.tasks.front().steps[1], makeDiffStep("LoginForm.tsx", expected.added, expected.removed, 41))
      << "the step opens the kept diff";
  // After the chat's answer: a pause, the recap for 5 s, then the cycle's end.
  ASSERT_TRUE(until([&] { return state.view == IslandView::recap; }));
  EXPECT_EQ(demo.cycles(), 0);
  EXPECT_FALSE(state.chatHistory.empty()) << "the answer is still there under the recap";
  // The wait above ends at most one 0.05 s step after the recap appears, so this reaches 4.55 s at
  // the latest, still short of 5.
  advance(4.5);
  EXPECT_EQ(demo.cycles(), 0) << "the recap shows 5 s";
  ASSERT_TRUE(until([&] { return demo.cycles() == 1; }));
  EXPECT_TRUE(kept.empty()) << "the cycle takes its diff away";
  // The next cycle's diff goes when demo mode stops.
  ASSERT_TRUE(until([&] { return !kept.empty(); }));
  demo.stop();
  EXPECT_TRUE(kept.empty());
}

TEST_F(DemoMode, TheRecapShowsTheDemosWeekUntilTheStop) {
  RecapStore recap;
  // The hook refers to the test's own store, which the fixture's engine outlives, so it must not
  // be called after the test returns.
  demo.setDemoSummary = [&](std::optional<WeeklySummary> week) { recap.demoSummaryOverride = std::move(week); };
  demo.start();
  // Hides the rig's fake `now`: the recap's weeks are reckoned from a real date. The same instant
  // serves both lookups, before and after the stop.
  const Instant now = std::chrono::system_clock::now();
  const auto week = recap.weeklySummary(std::nullopt, now);
  ASSERT_TRUE(week);
  EXPECT_EQ(week->weekStart, Recap::lastCompletedWeekStart(now));
  EXPECT_EQ(Recap::weekdayName(week->weekEnd), "Sunday") << "six days after its Monday";
  // The week's length comes from `weekAfter`: in a plain week 168 h less 24 h is 144 h, six days
  // from its start.
  EXPECT_EQ(week->weekEnd - week->weekStart, Recap::weekAfter(week->weekStart) - week->weekStart - std::chrono::hours(24));
  EXPECT_EQ(week->totalMinutes, 840);
  EXPECT_EQ(week->sessionCount, 23);
  EXPECT_EQ(week->topAgent, "Claude Code");
  EXPECT_EQ(week->longestSessionMinutes, 94);
  demo.stop();
  // The stop has to hand over an empty summary; otherwise the store would go on showing the demo's
  // week.
  EXPECT_FALSE(recap.weeklySummary(std::nullopt, now)) << "the recap's own (empty) week again";
}

TEST_F(DemoMode, StoppingRestoresTheStateAndKeepsPillsThatCame) {
  demo.start();
  ASSERT_TRUE(until([&] { return state.tasks.size() == 2; }));  // the demo's second pill
  // Added after the start, so the saved state doesn't know it: the stop has to merge and not just
  // copy the saved pills back.
  state.tasks.push_back({.id = "session_new", .name = "web"});  // a real session started meanwhile
  demo.stop();
  EXPECT_FALSE(demo.isActive());
  std::vector<std::string> ids;
  for (const auto& t : state.tasks) ids.push_back(t.id);
  // The saved pills come first in their old order, then the newcomer, and the demo's own pills are
  // gone.
  EXPECT_EQ(ids, (std::vector<std::string>{"integration_claude", "session_a", "session_new"}));
  EXPECT_EQ(state.tasks.front().state, BotState::idle) << "the main pill comes back as it was saved";
  EXPECT_EQ(state.focusId, "session_a");
  ASSERT_EQ(state.chatHistory.size(), 1u);
  EXPECT_EQ(state.chatHistory.front().content, "real question");
  EXPECT_FALSE(state.pendingApproval.has_value());
  // A copy, so that a script step still firing in the next 30 s would show as a difference.
  const auto steps = state.tasks.front().steps;
  advance(30);
  EXPECT_EQ(state.tasks.front().steps, steps) << "the script ends with the stop";
  demo.stop();  // a second stop does nothing
  // A second restore could drop or double `session_new`, which is not among the two saved pills.
  EXPECT_EQ(state.tasks.size(), 3u);
}

}  // namespace
}  // namespace pemma
