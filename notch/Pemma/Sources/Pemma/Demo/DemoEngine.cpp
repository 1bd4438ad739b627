/*
 * Plays the demo as a chain of delayed steps on the main queue: next() queues runStep(), which
 * carries out one numbered step on the shared AppState and queues the following one after the
 * pause that step returned. The chain halts while waiting_ names an answer or the chat, and the
 * matching handler, a time-out or the chat's end sets it going again. start() takes the snapshot
 * before it changes pills and cards; stop() puts it back. Queued closures carry the generation
 * they were made under and stop advancing the show once it has changed. No lock guards this state,
 * so calls belong on the queue's thread.
 */
#include "DemoEngine.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>

namespace pemma {

namespace {

constexpr double VISIBLE_POLL = 0.25;  ///< how often a hidden island is looked at again
constexpr double ANSWER_LIMIT = 8;     ///< the demo approval and question wait this long
// The steps are numbered 0 to 22; step 22 has no case of its own and falls to the default, after
// which runStep() closes the cycle. A new step needs this raised, and one put in before step 13
// also shifts the jump made in step 11.
constexpr int CYCLE_STEPS = 23;

// No step finishes this pill: it stays at work until endCycle() or stop() takes it out by its id.
AgentTask secondPill() {
  AgentTask t;
  t.id = std::string(DEMO_SECOND_PILL);
  t.name = "Codex";
  t.color = "#E07950";
  t.state = BotState::working;
  t.steps = {"Reading src/api/routes.ts", "Editing routes.ts (+15 -3)"};
  return t;
}

}  // namespace

// DEMO_SESSION is how clearDemoCards() and showsDemoApproval() tell this card from a real agent's,
// so it has to stay the session id. The Uuid is drawn anew per call, so the approvals of two
// cycles differ.
ApprovalInfo demoApproval(const std::string& pillId) {
  return {std::string(DEMO_SESSION), "Bash", "npm test", "{\"command\":\"npm test\"}", pillId, Uuid::random().text(), 1, ""};
}

AskQuestion demoQuestion() {
  AskQuestion q;
  q.questions.push_back({.question = "Which test reporter format?",
                         .header = "Reporter",
                         .options = {{"Verbose", "Full output for each test"},
                                     {"Dot", "Minimal one-dot-per-test"},
                                     {"JSON", "Machine-readable JSON report"}},
                         .multiSelect = false});
  return q;
}

// Just the exact word "deny" gives the skipped line; other decisions, the time-out's "allow"
// included, read as passed. "allow" with "Dot" starts "All 23 tests pass (Dot)"; with "deny" the
// answer is not used.
std::string demoFinalLine(const std::string& decision, const std::string& answer) {
  if (decision == "deny") return "npm test skipped (denied). Staged \u2014 run tests before merge.";
  return "All 23 tests pass (" + answer + "). Auth refactor complete \u2014 94 % coverage.";
}

FileDiff demoDiff() {
  constexpr std::string_view before =
      "const handleSubmit = async (e) => {\n  e.preventDefault()\n  setLoading(true)\n  const result = await signIn(email, "
      "password)\n  router.push('/dashboard')\n  setLoading(false)\n}";
  constexpr std::string_view after =
      "const handleSubmit = useCallback(async (e: FormEvent) => {\n  e.preventDefault()\n  setLoading(true)\n  try {\n    "
      "const result = await signIn(email, password)\n    if (result.error) throw new Error(result.error)\n    "
      "router.push('/dashboard')\n  } catch (err) {\n    setError((err as Error).message)\n  } finally {\n    "
      "setLoading(false)\n  }\n}, [email, password, router])";
  return DiffEngine::fromEdit(before, after, "components/LoginForm.tsx");
}

// Split at its spaces and joined again with one space between words, so the finished message
// equals this string.
const std::string_view DEMO_ANSWER =
    "I refactored LoginForm.tsx to be type-safe and resilient. The main change is wrapping handleSubmit in "
    "useCallback so it only recreates when its dependencies change, and adding a proper try/catch/finally block so "
    "loading is always reset even on error. An error state now shows the message inline rather than letting the "
    "exception bubble up unhandled. Coverage went from 79 % to 94 % after the test suite caught two edge cases the "
    "old code missed.";

DemoEngine::DemoEngine(AppState& state, MainQueue& queue, Bus& bus) : state_(state), queue_(queue), bus_(bus) {}

// The queued closures hold a bare `this`, so the steps kept here are cancelled before the members
// go. The user's cards and pills are not put back here; that is the work of stop().
DemoEngine::~DemoEngine() {
  if (pending_) pending_->cancel();
  if (timeout_) timeout_->cancel();
  for (auto& step : typing_) step->cancel();
}

void DemoEngine::streamChatResponse(const std::string&, int generation, std::function<void()> done) {
  state_.chatHistory.push_back(chatMessage(ChatRole::assistant, ""));
  state_.signalChange();
  struct Typing {
    std::string id;
    std::vector<std::string> words;
    std::size_t next = 0;
    std::string text;
    std::function<void()> done;
  };
  auto typing = std::make_shared<Typing>();
  typing->id = state_.chatHistory.back().id;
  typing->done = std::move(done);
  // For the last word find() gives npos, and npos - at is more than what is left, so substr() cuts
  // at the end of the text. The first rounds give "I", "refactored", "LoginForm.tsx".
  for (std::size_t at = 0;;) {
    const std::size_t space = DEMO_ANSWER.find(' ', at);
    typing->words.emplace_back(DEMO_ANSWER.substr(at, space - at));
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  // The steps are kept so that the destructor can cancel them. Those that have run or were
  // cancelled are dropped when an answer begins, which keeps the list from growing cycle after
  // cycle.
  std::erase_if(typing_, [](const auto& step) { return step->hasRun() || step->isCancelled(); });
  // Shared because the closure queues itself again for the next word. It captures a weak pointer
  // to itself, as a strong one would be a reference cycle that is never freed.
  auto word = std::make_shared<std::function<void()>>();
  *word = [this, typing, generation, weak = std::weak_ptr(word)] {
    // The paths that end here queue no further word, so `done` runs once for a stream, whether the
    // text is complete, the message has gone or the demo has stopped.
    auto finish = [&] {
      if (auto done = std::move(typing->done)) done();
    };
    // The end is noticed one step after the last word, so `done` comes DEMO_WORD_PAUSE after that
    // word appeared.
    if (!active_ || generation != generation_ || typing->next == typing->words.size()) return finish();
    // The message is looked up by id for each word: between two words the history may grow, be
    // cleared by endCycle() or be replaced by stop(), and a kept reference or index would then
    // point at the wrong place.
    const auto it = std::find_if(state_.chatHistory.begin(), state_.chatHistory.end(),
                                 [&](const ChatMessage& m) { return m.id == typing->id; });
    if (it == state_.chatHistory.end()) return finish();
    if (!typing->text.empty()) typing->text += ' ';
    typing->text += typing->words[typing->next++];
    it->content = typing->text;
    state_.signalChange();
    if (auto self = weak.lock()) typing_.push_back(queue_.after(DEMO_WORD_PAUSE, [self] { (*self)(); }));
  };
  // The closure holds itself only through its pending step.
  typing_.push_back(queue_.after(0, [word] { (*word)(); }));
}

PlanUsage demoPlanUsage(Instant now) {
  using namespace std::chrono_literals;
  return PlanUsage{PlanWindow{42.0, now + 4h}, PlanWindow{37.0, now + 72h}, now};
}

namespace {

// Tomorrow at the given local time of day.
Instant tomorrowAt(Instant now, int hour, int minute) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  // The day may run past the month's end, since mktime() normalises it: 31 January becomes 32
  // January and comes out as 1 February.
  local.tm_mday += 1;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = 0;
  // A negative flag lets mktime() work out whether summer time applies tomorrow. Today's flag
  // would put the call an hour off when the clocks change overnight.
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

// Times are set relative to `now`, so the sample entries look recent whenever the demo starts. The
// ids returned go into injectedIds_, by which stop() knows the demo's pills; a GitHub pill that
// was already there is not reported.
std::vector<std::string> injectIntegrationData(AppState& state, Instant now) {
  using namespace std::chrono_literals;
  state.githubStats = GitHubStats{34, 127};
  // The demo's own pull requests, and no contribution calendar: a recorded
  // demo never shows the user's real ones.
  const auto pr = [](std::string id, std::string title, std::int64_t number, CIState ci, ReviewState review) {
    // Taken before the next line moves `id` away. "my-app/auth#42" gives "my-app/auth", which with
    // number 42 makes a path ending in my-app/auth/pull/42.
    const std::string repo = id.substr(0, id.find('#'));
    return GitHubPR{std::move(id), std::move(title), "https://github.com/" + repo + "/pull/" + std::to_string(number),
                    "my-app", number, false, ci, review, std::nullopt};
  };
  state.githubPulse = GitHubPulse{
      "demo-user",
      {pr("my-app/auth#42", "feat: OAuth2 PKCE flow", 42, CIState::success, ReviewState::approved),
       pr("my-app/api#38", "fix: rate limit headers", 38, CIState::pending, ReviewState::pending)},
      {pr("my-app/ui#21", "refactor: design system tokens", 21, CIState::success, ReviewState::pending)},
      {GitHubRepoCI{"my-app", "https://github.com/demo-user/my-app/actions", "main", CIState::success, std::nullopt}},
      now};
  state.githubActivity.reset();
  state.stripeCurrency = "eur";
  state.stripeBalance = 124750;
  state.stripeDisplayBalance = 124750;
  state.stripeLoaded = true;
  state.stripeError.reset();
  state.stripePayments = {{"py_demo1", 4900, "eur", "Pro plan — monthly", now - 1h, "succeeded"},
                          {"py_demo2", 9900, "eur", "Pro plan — annual", now - 2h, "succeeded"},
                          {"py_demo3", 2900, "eur", "Starter plan", now - 4h, "succeeded"}};
  state.vercelDeployments = {
      {"dpl_demo1", "my-app", "my-app-7fk2q9xd.vercel.app", "READY", now - 30min, "feat: auth refactor", "main"},
      {"dpl_demo2", "my-app", "my-app-3hd81mzp.vercel.app", "READY", now - 24h, "fix: mobile nav", "main"}};
  state.resendTotal = 1284;
  state.resendEmails = {{"re_demo1", {"ada@example.com"}, "Welcome to my-app", now - 10min, "delivered"},
                        {"re_demo2", {"grace@example.com"}, "Your weekly digest", now - 1h, "opened"}};
  const Instant demoCall = tomorrowAt(now, 10, 0), onboarding = tomorrowAt(now, 14, 30);
  state.calcomBookings = {{1001, "Product demo call", demoCall, demoCall + 1h, "ACCEPTED", "Lena Ortiz", "lena@example.com",
                           "Interested in the Pro plan"},
                          {1002, "Onboarding call", onboarding, onboarding + 30min, "ACCEPTED", "Tom Berg",
                           "tom@example.com", std::nullopt}};
  state.calcomLoaded = true;
  state.n8nRuns = {{"Notify on new Stripe payment", "3 payments processed", true, now - 5min}};
  state.notionPages = {
      {"notion_demo1", "Product Roadmap Q4", "🗺️", now - 30min, "https://www.notion.so/Product-Roadmap-Q4"},
      {"notion_demo2", "Auth Refactor Notes", "🔐", now - 2h, "https://www.notion.so/Auth-Refactor-Notes"}};
  state.notionLoaded = true;
  std::vector<std::string> added;
  // start() has already cut the list down to the main pill, so a separate GitHub pill of the
  // user's is not found here; the demo's stands in for it until stop() brings the saved one back.
  const bool present = std::any_of(state.tasks.begin(), state.tasks.end(),
                                   [](const AgentTask& t) { return t.id == "integration_github"; });
  if (!present && PillCatalog::isAvailable("integration_github")) {
    for (const PillDefinition& entry : PillCatalog::available())
      if (entry.id == "integration_github") state.tasks.push_back(state.integrationTask(entry));
    added.emplace_back("integration_github");
  }
  state.syncMode();
  state.signalChange();
  return added;
}

// The values are matched to Snapshot's fields by position, so the two orders must agree. Swapping
// neighbours of one type, such as stripeBalance and stripeDisplayBalance, would still compile and
// restore the wrong figures.
DemoEngine::Snapshot DemoEngine::takeSnapshot() const {
  const AppState& s = state_;
  return Snapshot{s.tasks,          s.focusId,        s.chatHistory,          s.stateOverride,  s.isPinned,
                  s.noteMessage,    s.vercelDeployments, s.resendEmails,     s.resendTotal,    s.githubStats,
                  s.stripePayments, s.stripeBalance,  s.stripeDisplayBalance, s.stripeCurrency, s.stripeLoaded,
                  s.stripeError,    s.calcomBookings, s.calcomLoaded,         s.n8nRuns,        s.notionPages,
                  s.notionLoaded,   s.mode,           s.view,                 s.githubPulse,    s.githubActivity};
}

// Puts back the integration cards alone; stop() deals with the chat, pills, focus, mode and view
// itself. A new card field the demo overwrites has to be added to Snapshot, takeSnapshot() and
// here, or the sample data stays after the demo.
void DemoEngine::restoreCards(const Snapshot& saved) {
  AppState& s = state_;
  s.vercelDeployments = saved.vercelDeployments;
  s.resendEmails = saved.resendEmails;
  s.resendTotal = saved.resendTotal;
  s.githubStats = saved.githubStats;
  s.githubPulse = saved.githubPulse;
  s.githubActivity = saved.githubActivity;
  s.stripePayments = saved.stripePayments;
  s.stripeBalance = saved.stripeBalance;
  s.stripeDisplayBalance = saved.stripeDisplayBalance;
  s.stripeCurrency = saved.stripeCurrency;
  s.stripeLoaded = saved.stripeLoaded;
  s.stripeError = saved.stripeError;
  s.calcomBookings = saved.calcomBookings;
  s.calcomLoaded = saved.calcomLoaded;
  s.n8nRuns = saved.n8nRuns;
  s.notionPages = saved.notionPages;
  s.notionLoaded = saved.notionLoaded;
}

void DemoEngine::playSound(std::string_view name) {
  // A hidden island shows nothing of the scene, so it makes no sound of it either.
  if (state_.soundEnabled() && state_.mode != IslandMode::hidden) SoundEngine::shared().play(name);
}

void DemoEngine::addCyclePill() {
  // The index wraps round the list: cycle 7 gives 7 % 5 = 2, the n8n pill. endCycle() works out
  // the id the same way to remove the pill, so the two expressions must match.
  const std::string_view id = ROTATING_INTEGRATIONS[std::size_t(cycleIndex_) % ROTATING_INTEGRATIONS.size()];
  if (std::any_of(state_.tasks.begin(), state_.tasks.end(), [&](const AgentTask& t) { return t.id == id; })) return;
  for (const PillDefinition& entry : PillCatalog::available()) {
    if (entry.id != id) continue;
    AgentTask task = state_.integrationTask(entry);
    if (id == "integration_n8n") {
      task.state = BotState::finished;
      task.steps = {"Notify on new Stripe payment", "3 nodes executed", "Workflow success"};
    }
    state_.tasks.push_back(std::move(task));
    // An id stays listed after endCycle() has removed its pill, because stop() still needs it. The
    // same pill comes round again five cycles later, hence the check against a second entry.
    if (std::find(injectedIds_.begin(), injectedIds_.end(), id) == injectedIds_.end()) injectedIds_.emplace_back(id);
  }
}

WeeklySummary demoWeeklySummary(Instant now) {
  const Instant start = Recap::lastCompletedWeekStart(now);
  const Instant end = Recap::weekAfter(start) - std::chrono::hours(24);
  return {.weekStart = start, .weekEnd = end, .totalMinutes = 840, .sessionCount = 23, .filesChanged = 187,
          .linesAdded = 3412, .linesRemoved = 891, .commandsRun = 142, .questionsAnswered = 31,
          .permissionsAllowed = 58, .permissionsDenied = 4, .topAgent = "Claude Code", .topProject = "my-app",
          .busiestDay = "Wednesday", .longestSessionMinutes = 94};
}

void DemoEngine::start() {
  // A second start would save the sample data as if it were the user's own, and stop() would then
  // restore that.
  if (active_) return;
  active_ = true;
  ++generation_;
  cycleIndex_ = 0;
  realIdsAtStart_.clear();
  // Collected before the list is cut down below; stop() uses these ids to tell which saved pills
  // were there for real.
  for (const auto& t : state_.tasks) realIdsAtStart_.insert(t.id);
  isPollerPaused = true;
  // Must come before the first change to the pills and cards, as the restore knows nothing but
  // what is saved here.
  snapshot_ = takeSnapshot();
  // Just the main pill stays on stage. If no pill has that id the list ends up empty and
  // mainTask() gives null, which the steps check for.
  std::vector<AgentTask> kept;
  for (const auto& t : state_.tasks)
    if (t.id == state_.mainPillId) {
      kept.push_back(t);
      break;
    }
  state_.tasks = std::move(kept);
  const Instant now = std::chrono::system_clock::now();
  state_.demoPlanUsageOverride = demoPlanUsage(now);
  injectedIds_ = injectIntegrationData(state_, now);
  if (setDemoSummary) setDemoSummary(demoWeeklySummary(now));
  bus_.post(lumkin::hookExpand, IslandView::overview);
  step_ = 0;
  next(0);
}

void DemoEngine::next(double seconds) {
  // Replacing the pending step keeps a single chain going; two would run the script's steps twice
  // as fast and out of time with each other.
  if (pending_) pending_->cancel();
  const int generation = generation_;
  pending_ = queue_.after(seconds, [this, generation] {
    if (active_ && generation == generation_) runStep();
  });
}

// The pointer leads into state_.tasks and holds until that list changes, so callers fetch it anew
// instead of keeping it across steps.
AgentTask* DemoEngine::mainTask() {
  for (auto& t : state_.tasks)
    if (t.id == mainId_) return &t;
  return nullptr;
}

void DemoEngine::runStep() {
  if (waiting_ == Wait::visible) {
    // While the island is hidden step_ is left alone, so the scene resumes at the same step when
    // the island shows again.
    if (state_.mode == IslandMode::hidden) return next(VISIBLE_POLL);
    waiting_ = Wait::none;
  }
  if (waiting_ != Wait::none) return;  // an answer or its time-out moves on
  // Raised before the step runs, so that a step can choose its successor: step 11 sets step_ to 13
  // to leave out step 12.
  const int index = step_++;
  const double pause = step(index);
  // The step calls out through the bus and the hooks. If one of them stopped the demo, queueing
  // more or ending the cycle would disturb the state just restored.
  if (!active_) return;
  // No step is queued here; the answer's handler or the chat's `done` does that. Wait::visible is
  // not in the list because it needs the next runStep() to look at the island's mode.
  if (waiting_ == Wait::approval || waiting_ == Wait::question || waiting_ == Wait::chat) return;
  if (step_ >= CYCLE_STEPS) {
    endCycle();
    step_ = 0;
    return next(2);
  }
  next(pause);
}

// One step of the cycle; the odd ones mostly wait for a visible island, so
// a hidden island holds the scene where it is.
double DemoEngine::step(int index) {
  auto show = [this](IslandView view) { bus_.post(lumkin::hookExpand, view); };
  // Returning 0 brings runStep() straight back, and it moves on if the island shows or else looks
  // again every VISIBLE_POLL seconds.
  auto waitVisible = [this] {
    waiting_ = Wait::visible;
    return 0.0;
  };
  auto append = [this](const std::string& line, int at) {
    if (AgentTask* t = mainTask()) {
      t->steps.push_back(line);
      t->stepIndex = at;
    }
    state_.signalChange();
  };
  switch (index) {
    case 0:
      // Fixed here for the whole cycle, so the later steps and endCycle() work on the same pill
      // even if mainPillId changes meanwhile.
      mainId_ = state_.mainPillId;
      addCyclePill();
      state_.syncMode();
      state_.focusId = mainId_;
      if (AgentTask* t = mainTask()) {
        t->state = BotState::working;
        t->steps.clear();
        t->stepIndex = 0;
        t->finalLine.reset();
      }
      state_.signalChange();
      return 0;
    case 1:
      cycleDiff_ = demoDiff();
      return waitVisible();
    case 2: append("Reading auth/middleware.ts", 0); return 2;
    case 3: return waitVisible();
    case 4: {
      // The edit's diff, kept like an agent's, so its step opens it.
      FileDiff diff = cycleDiff_.value_or(demoDiff());
      // Read before the diff is moved into addDiff. The step's line takes its counts from the diff
      // itself, so it agrees with what opens from it.
      const int added = diff.added, removed = diff.removed;
      const int id = addDiff ? addDiff(mainId_, std::move(diff)) : 0;
      if (addDiff) demoDiffIds_[mainId_].push_back(id);
      append(makeDiffStep("LoginForm.tsx", added, removed, id), 1);
      return 2;
    }
    case 5: return waitVisible();
    case 6: append("Running npm test \u2014 23 tests", 2); return 2;
    case 7: return waitVisible();
    case 8:
      if (std::none_of(state_.tasks.begin(), state_.tasks.end(),
                       [](const AgentTask& t) { return t.id == DEMO_SECOND_PILL; }))
        state_.tasks.push_back(secondPill());
      state_.syncMode();
      state_.signalChange();
      return 1.5;
    case 9:
      // A real approval comes first: the demo's is not shown, and allowed.
      if (realApprovalWaiting && realApprovalWaiting()) {
        // waiting_ stays at none, so the script goes on by itself and the final line reads as if
        // the demo's command had been allowed.
        decision_ = "allow";
        return 0;
      }
      playSound("approval");
      state_.pendingApproval = demoApproval(mainId_);
      state_.isPinned = true;
      show(IslandView::approval);
      waiting_ = Wait::approval;
      // With no answer in 8 seconds the demo allows its own command, and the handler moves the
      // script on. The checks on run and wait keep a late time-out from answering something else.
      timeout_ = queue_.after(ANSWER_LIMIT, [this, g = generation_] {
        if (g == generation_ && active_ && waiting_ == Wait::approval) handleApprovalDecision("allow");
      });
      return 0;
    case 10: return waitVisible();
    case 11:
      if (realQuestionWaiting && realQuestionWaiting()) {
        answer_ = "Verbose";
        // step_ already stands at 12 here, so 13 passes over the demo's question and leaves the
        // card to the real one.
        step_ = 13;
      }
      return 0.5;
    case 12:
      playSound("question");
      state_.pendingQuestion = demoQuestion();
      if (showQuestion) showQuestion(state_.pendingQuestion);
      // demoQuestion() carries no session id to know it by, so this flag is what says that the
      // demo has put up a question.
      questionWaits_ = true;
      state_.isPinned = true;
      show(IslandView::question);
      waiting_ = Wait::question;
      timeout_ = queue_.after(ANSWER_LIMIT, [this, g = generation_] {
        // An empty answer becomes no answer in the handler, and step 14 then falls back to
        // "Verbose".
        if (g == generation_ && active_ && waiting_ == Wait::question) handleQuestionAnswered("");
      });
      return 0;
    case 13: return 0.5;
    case 14:
      playSound("finish");
      if (AgentTask* t = mainTask()) {
        t->state = BotState::finished;
        t->finalLine = demoFinalLine(decision_, answer_.value_or("Verbose"));
      }
      state_.signalChange();
      show(IslandView::finished);
      return 2.5;
    case 15: return waitVisible();
    case 16:
      // The user's own conversation is held in the snapshot, so clearing the history here loses
      // nothing that stop() cannot bring back.
      state_.chatHistory.clear();
      show(IslandView::prompt);
      return 1;
    case 17:
      state_.chatHistory.push_back(chatMessage(ChatRole::user, "What did you change in LoginForm?"));
      state_.signalChange();
      return 0.4;
    case 18:
      // The next step comes once the answer is typed out.
      waiting_ = Wait::chat;
      // The callback also runs when the typing ends early. If the message vanished the script
      // still goes on; after stop() the generation differs, and nothing is queued for the run that
      // ended.
      streamChatResponse("", generation_, [this, g = generation_] {
        if (g != generation_ || !active_ || waiting_ != Wait::chat) return;
        waiting_ = Wait::none;
        next(0);
      });
      return 0;
    case 19: return 2;
    case 20: return waitVisible();
    case 21: show(IslandView::recap); return 5;
    default: return 0;  // the cycle ends
  }
}

void DemoEngine::removeDemoDiffs() {
  // The map is emptied before the first removal, so a second call, as when stop() follows
  // endCycle(), finds nothing to remove twice.
  for (const auto& [pill, ids] : std::exchange(demoDiffIds_, {}))
    if (removeDiff)
      for (int id : ids) removeDiff(pill, id);
}

void DemoEngine::clearDemoCards() {
  // A real approval may have replaced the demo's by now; the session id makes sure that just the
  // demo's own is taken away.
  if (state_.pendingApproval && state_.pendingApproval->sessionId == DEMO_SESSION) state_.pendingApproval.reset();
  // While a real question waits, the pending question and the card's content are left as they are,
  // and just the demo's flag is lowered.
  if (questionWaits_ && !(realQuestionWaiting && realQuestionWaiting())) {
    state_.pendingQuestion.reset();
    if (showQuestion) showQuestion(std::nullopt);
  }
  questionWaits_ = false;
  // The pin is kept as long as some card still waits for the user, or the island could close over
  // a real request.
  if (!state_.pendingApproval && !state_.pendingQuestion) state_.isPinned = false;
}

bool DemoEngine::handleApprovalDecision(const std::string& decision) {
  // Also turns away an answer that comes after the time-out has already settled the matter, so the
  // script is not moved on twice.
  if (!active_ || waiting_ != Wait::approval) return false;
  decision_ = decision;
  waiting_ = Wait::none;
  if (timeout_) timeout_->cancel();
  clearDemoCards();
  state_.view = state_.tasks.empty() ? IslandView::empty : IslandView::overview;
  state_.signalChange();
  // runStep() queued nothing when the approval went up, so without this the demo would stand
  // still.
  next(0);
  return true;
}

bool DemoEngine::handleQuestionAnswered(const std::string& firstAnswer) {
  if (!active_ || waiting_ != Wait::question) return false;
  answer_ = firstAnswer.empty() ? std::nullopt : std::optional(firstAnswer);
  waiting_ = Wait::none;
  if (timeout_) timeout_->cancel();
  // A real question that took the card keeps it.
  const bool realShown = realQuestionWaiting && realQuestionWaiting();
  clearDemoCards();
  if (!realShown) state_.view = state_.tasks.empty() ? IslandView::empty : IslandView::overview;
  state_.signalChange();
  next(0);
  return true;
}

bool DemoEngine::showsDemoApproval() const {
  return active_ && state_.pendingApproval && state_.pendingApproval->sessionId == DEMO_SESSION;
}

// Goes by the flag and the real question's presence, not by waiting_; handleQuestionAnswered()
// still checks waiting_ before it accepts the answer.
bool DemoEngine::showsDemoQuestion() const {
  return active_ && questionWaits_ && !(realQuestionWaiting && realQuestionWaiting());
}

bool DemoEngine::takeScreenEvent(const ScreenEvent& event) {
  using Kind = ScreenEvent::Kind;
  if (event.kind == Kind::approvalDecision && showsDemoApproval()) return handleApprovalDecision(event.text);
  if ((event.kind == Kind::questionAnswers || event.kind == Kind::questionInTerminal) && showsDemoQuestion()) {
    std::string first;
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // object; `first` then stays empty and counts as unanswered, like the time-out.
    auto answers = nlohmann::json::parse(event.text, nullptr, false);
    // The demo asks one question, so the first entry is its answer: an object whose single value
    // is "Dot" gives "Dot". A value that is not a string is passed over.
    if (answers.is_object() && !answers.empty() && answers.begin()->is_string()) first = answers.begin()->get<std::string>();
    return handleQuestionAnswered(first);
  }
  return false;
}

void DemoEngine::endCycle() {
  state_.chatHistory.clear();
  state_.stateOverride.reset();
  if (AgentTask* t = mainTask()) {
    t->state = BotState::idle;
    t->steps.clear();
    t->stepIndex = 0;
    t->finalLine.reset();
    t->pillBadge.reset();
  }
  removeDemoDiffs();
  // The id has to be worked out before cycleIndex_ goes up below, or the next cycle's pill would
  // be looked for and this one left behind. The GitHub pill is not removed: it stays for the whole
  // run.
  const std::string_view cyclePill = ROTATING_INTEGRATIONS[std::size_t(cycleIndex_) % ROTATING_INTEGRATIONS.size()];
  std::erase_if(state_.tasks, [&](const AgentTask& t) { return t.id == DEMO_SECOND_PILL || t.id == cyclePill; });
  ++cycleIndex_;
  clearDemoCards();
  state_.focusId = mainId_;
  decision_ = "allow";
  answer_.reset();
  state_.signalChange();
  bus_.post(lumkin::islandCollapse);
}

void DemoEngine::stop() {
  if (!active_) return;
  active_ = false;
  // Makes steps, time-outs and typed words queued under the old number give up, even if a new run
  // has started by the time they fire.
  ++generation_;
  isPollerPaused = false;
  GithubPoller::shared().triggerPulseNow();
  if (pending_) pending_->cancel();
  if (timeout_) timeout_->cancel();
  waiting_ = Wait::none;
  step_ = 0;
  state_.demoPlanUsageOverride.reset();
  if (setDemoSummary) setDemoSummary(std::nullopt);
  removeDemoDiffs();
  clearDemoCards();
  // clearDemoCards() has just dropped the pin if no card is left, so the user's own setting is put
  // back. With a real card still waiting the pin is not touched.
  if (!state_.pendingApproval && !state_.pendingQuestion) state_.isPinned = snapshot_ ? snapshot_->isPinned : false;
  if (!snapshot_) return;
  Snapshot saved = std::move(*snapshot_);
  snapshot_.reset();
  state_.chatHistory = saved.chatHistory;
  state_.stateOverride = saved.stateOverride;
  state_.noteMessage = saved.noteMessage;
  restoreCards(saved);
  // The pills: the saved ones, each real one as it is now, then real pills
  // that came while the demo ran.
  const std::vector<std::string> injected = std::exchange(injectedIds_, {});
  // A saved pill can share an id with one the demo added, such as integration_stripe. It counts as
  // the demo's here, so the saved copy is restored and not the one filled for the show.
  auto isDemo = [&](const std::string& id) {
    return id == DEMO_SECOND_PILL || std::find(injected.begin(), injected.end(), id) != injected.end();
  };
  std::set<std::string> savedIds;
  for (const auto& t : saved.tasks) savedIds.insert(t.id);
  std::vector<AgentTask> restored;
  for (const auto& t : saved.tasks) {
    // A real pill that came back into the list during the demo is newer than its saved copy, so
    // the current one is taken. The main pill comes from the snapshot, since the script wrote its
    // own steps and state into it.
    auto now = std::find_if(state_.tasks.begin(), state_.tasks.end(), [&](const AgentTask& c) { return c.id == t.id; });
    const bool takeCurrent = t.id != state_.mainPillId && realIdsAtStart_.count(t.id) && !isDemo(t.id) &&
                             now != state_.tasks.end();
    restored.push_back(takeCurrent ? *now : t);
  }
  // Pills unknown to the snapshot and not the demo's arrived while it ran; they go after the saved
  // ones, or a running agent would lose its pill.
  for (const auto& t : state_.tasks)
    if (!savedIds.count(t.id) && !isDemo(t.id)) restored.push_back(t);
  state_.tasks = std::move(restored);
  realIdsAtStart_.clear();
  cycleIndex_ = 0;
  decision_ = "allow";
  answer_.reset();
  // The saved focus is used if its pill is in the rebuilt list; otherwise, or if nothing had the
  // focus, the main pill gets it.
  const std::string candidate = saved.focusId.value_or(state_.mainPillId);
  const bool present = std::any_of(state_.tasks.begin(), state_.tasks.end(), [&](const AgentTask& t) { return t.id == candidate; });
  state_.focusId = present ? candidate : state_.mainPillId;
  // With a real approval or question waiting, mode and view are left alone, so that restoring the
  // old screen does not take the card away from the user.
  if (!state_.pendingApproval && !state_.pendingQuestion) {
    state_.mode = saved.mode;
    state_.view = saved.view;
  }
  state_.signalChange();
  bus_.post(lumkin::islandCollapse);
}

}  // namespace pemma
