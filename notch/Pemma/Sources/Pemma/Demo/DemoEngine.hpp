#pragma once
// Demo mode: a scripted show on the user's own island with no real agent.
// The main pill works through a task, a second pill joins, a demo approval
// and a demo question wait for the user (or time out), the task finishes
// and the chat answers; then the cycle starts again. Starting saves what
// the show overwrites; stopping restores it, keeping real pills that came
// meanwhile. The demo never answers a real relay and steps aside while a
// real approval or question waits.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/DiffEngine.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/WeeklySummary.hpp>

#include "../Screens/ScreenEvent.hpp"

namespace pemma {

/// The session id of the demo's approval; answers for it stay in the demo.
inline constexpr std::string_view DEMO_SESSION = "demo_session";
inline constexpr std::string_view DEMO_SECOND_PILL = "demo_codex";

/// The demo approval for the pill `pillId`.
ApprovalInfo demoApproval(const std::string& pillId);
/// The demo question ("Which test reporter format?").
AskQuestion demoQuestion();
/// The main pill's last line for the approval's decision and the answer.
std::string demoFinalLine(const std::string& decision, const std::string& answer);

/// The demo's file change: LoginForm.tsx's submit handler made safe, as
/// the diff engine sees the edit.
FileDiff demoDiff();

/// The demo's chat answer, typed into the chat a word at a time.
extern const std::string_view DEMO_ANSWER;
/// The pause after each word of it.
inline constexpr double DEMO_WORD_PAUSE = 0.06;

/// The integration pills a cycle shows, one per cycle in this order.
inline constexpr std::array<std::string_view, 5> ROTATING_INTEGRATIONS{
    "integration_stripe", "integration_calcom", "integration_n8n", "integration_notion", "integration_vercel"};

/// The plan usage the header's pill shows while the demo runs: 42 % of the
/// five hours (4 h left) and 37 % of the week (3 days left).
PlanUsage demoPlanUsage(Instant now);

/// Fills the integration cards with the demo's sample data (GitHub, Stripe,
/// Vercel, Resend, Cal.com, n8n and Notion) and adds the GitHub pill when
/// the catalogue offers it and it is not there; the ids of the pills added.
std::vector<std::string> injectIntegrationData(AppState& state, Instant now);

/// The demo's week for the recap card: the ISO week before `now`'s, from its
/// Monday 00:00 local time to six days later, with the show's figures.
WeeklySummary demoWeeklySummary(Instant now);

class DemoEngine {
 public:
  DemoEngine(AppState& state, MainQueue& queue, Bus& bus);
  ~DemoEngine();
  DemoEngine(const DemoEngine&) = delete;
  DemoEngine& operator=(const DemoEngine&) = delete;

  /// True while demo mode runs: the integration feeds leave the demo's
  /// sample data alone.
  static inline bool isPollerPaused = false;

  /// Whether a real approval or question waits at the hook server.
  std::function<bool()> realApprovalWaiting;
  std::function<bool()> realQuestionWaiting;
  /// Shows or clears the question card's content (the demo question).
  std::function<void(std::optional<AskQuestion>)> showQuestion;
  /// Keeps a diff under a pill (the hook server's diffs, which the session
  /// screen opens) and gives its id; takes one away again. Unset, the demo's
  /// diff step carries id 0 and nothing is kept.
  std::function<int(const std::string& pill, FileDiff diff)> addDiff;
  std::function<void(const std::string& pill, int id)> removeDiff;
  /// Puts the demo's week in place of the recap's own (none: the recap's own again).
  std::function<void(std::optional<WeeklySummary>)> setDemoSummary;

  bool isActive() const { return active_; }
  /// The run number: it grows at every start and stop.
  int generation() const { return generation_; }
  /// How many cycles have finished since the start.
  int cycles() const { return cycleIndex_; }
  void start();
  void stop();
  void toggle() { active_ ? stop() : start(); }

  /// Appends an empty assistant message and types DEMO_ANSWER into it, one
  /// word every DEMO_WORD_PAUSE seconds, while the demo runs under
  /// `generation` and the message is still in the chat; the prompt is not
  /// read. `done` runs once it ends, typed out or stopped. The island's chat
  /// answers with it while the demo runs.
  void streamChatResponse(const std::string& prompt, int generation, std::function<void()> done = {});

  /// The island's answer to the demo approval or question; false when
  /// nothing of the demo waits (the answer then belongs to a real agent).
  bool handleApprovalDecision(const std::string& decision);
  bool handleQuestionAnswered(const std::string& firstAnswer);
  /// The approval card now shown is the demo's.
  bool showsDemoApproval() const;
  /// The question card now shown is the demo's: a real question that came
  /// meanwhile has taken the card, and its answer.
  bool showsDemoQuestion() const;
  /// Takes the island's answer to a demo card; false for an event that
  /// belongs to a real agent (or is no answer).
  bool takeScreenEvent(const ScreenEvent& event);

 private:
  struct Snapshot {
    std::vector<AgentTask> tasks;
    std::optional<std::string> focusId;
    std::vector<ChatMessage> chatHistory;
    std::optional<BotState> stateOverride;
    bool isPinned = false;
    std::string noteMessage;
    std::vector<VercelDeployment> vercelDeployments;
    std::vector<ResendEmail> resendEmails;
    std::optional<int> resendTotal;
    std::optional<GitHubStats> githubStats;
    std::vector<StripePayment> stripePayments;
    std::int64_t stripeBalance = 0;
    std::int64_t stripeDisplayBalance = 0;
    std::string stripeCurrency;
    bool stripeLoaded = false;
    std::optional<std::string> stripeError;
    std::vector<CalcomBooking> calcomBookings;
    bool calcomLoaded = false;
    std::vector<N8nRun> n8nRuns;
    std::vector<NotionPage> notionPages;
    bool notionLoaded = false;
    IslandMode mode = IslandMode::hidden;
    IslandView view = IslandView::overview;
    std::optional<GitHubPulse> githubPulse;
    std::optional<GitHubActivity> githubActivity;
  };
  /// Saves the fields the demo overwrites, and puts them back.
  Snapshot takeSnapshot() const;
  void restoreCards(const Snapshot& saved);
  /// The cycle's integration pill (one of `ROTATING_INTEGRATIONS`), when
  /// the catalogue offers it and it is not there yet.
  void addCyclePill();
  /// The scene's interface sound, when sounds are on and the island shows.
  void playSound(std::string_view name);
  enum class Wait { none, visible, approval, question, chat };

  void runStep();
  /// Runs step `step_` of the cycle; gives the pause before the next one.
  double step(int index);
  void next(double seconds);
  AgentTask* mainTask();
  void endCycle();
  void clearDemoCards();
  /// Takes the diffs the demo added away again.
  void removeDemoDiffs();

  AppState& state_;
  MainQueue& queue_;
  Bus& bus_;
  bool active_ = false;
  int generation_ = 0;
  int step_ = 0;
  int cycleIndex_ = 0;
  Wait waiting_ = Wait::none;
  bool questionWaits_ = false;
  std::string mainId_;
  std::string decision_ = "allow";
  std::optional<std::string> answer_;
  std::set<std::string> realIdsAtStart_;
  std::vector<std::string> injectedIds_;  ///< the pills demo mode added (the GitHub pill, the cycle's)
  std::map<std::string, std::vector<int>> demoDiffIds_;  ///< the diffs the demo added, by pill
  std::optional<FileDiff> cycleDiff_;
  std::optional<Snapshot> snapshot_;
  std::shared_ptr<DelayedStep> pending_;
  std::shared_ptr<DelayedStep> timeout_;
  std::vector<std::shared_ptr<DelayedStep>> typing_;
};

}  // namespace pemma
