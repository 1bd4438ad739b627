#pragma once
// The hook server as the program runs it: the relay written and the socket
// opened at start, and on the main thread everything the agents' requests
// change: the sessions behind each pill, the session board, the pills on the
// island, and the approval cards (one at a time, the head of the queue) with
// the focus they borrow and give back, and the agents' questions in the
// same way. Decisions and answers from the island come in through
// `sendApprovalDecision` and `sendQuestionAnswers` and go back to the
// waiting relay.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Questions/AskQuestion.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/DiffEngine.hpp>
#include <OlvaneKit/HookServer/HookSocketServer.hpp>
#include <OlvaneKit/HookServer/PermissionRequests.hpp>
#include <OlvaneKit/HookServer/SocketWatcher.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillSessionRegistry.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>
#include <platform/worker.hpp>

#include <atomic>
#include <expected>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pemma {

/// Delayed work on the program's main queue, on the system clock. Work still
/// scheduled when the timer goes away never runs.
class QueueTimer : public MainTimer {
 public:
  explicit QueueTimer(MainQueue& queue) : queue_(queue) {}
  ~QueueTimer() override { *alive_ = false; }
  Instant now() const override { return std::chrono::system_clock::now(); }
  void after(double seconds, std::function<void()> work) override;

 private:
  MainQueue& queue_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The pill an agent's event belongs to: "agent_<name>" for a named agent
/// ("agent_codex" counts among the workspace pills), "agent_cursor" inside
/// Cursor, "integration_claude" for Claude Code in the desktop program's
/// terminal or in a terminal the island knows (its desktop id as host).
struct EventPill {
  std::string id;
  bool external = false;
  std::optional<std::string> host;
};
/// Nothing for Claude Code in a terminal the island does not know.
std::optional<EventPill> eventPill(const RequestOrigin& origin);

class HookServer {
 public:
  /// `post` hands closures to the main thread; `timer` runs the deadlines.
  HookServer(AppState& state, Bus& bus, MainTimer& timer, PostToMain post, HookServices services,
             std::function<PermissionSettings()> settings);
  /// Stops the socket (waiting for its readers); relays still waiting on a
  /// card are closed unanswered, which they read as Pemma being absent.
  ~HookServer();
  HookServer(const HookServer&) = delete;
  HookServer& operator=(const HookServer&) = delete;

  /// Writes the relay into `folder` (0700) and listens on `folder`/lk.sock.
  /// A failure is logged; the relays then act as when Pemma is closed.
  std::expected<void, std::string> start(const std::filesystem::path& folder);

  /// The user's decision on the approval card `id` ("allow", "deny", "always",
  /// "ask" or a plan choice); one for a card no longer up is ignored.
  void sendApprovalDecision(const std::string& word, const std::optional<std::string>& id);

  /// An agent's question and its held connection: a card, or the hand-back
  /// reply at once.
  void processQuestionRequest(HookClientRef client, AskQuestion question, const nlohmann::json& payload);
  /// The user's answers to the question `id` (the head when none).
  void sendQuestionAnswers(const nlohmann::json& answers, const std::optional<std::string>& id);
  /// "Reply in terminal" on the question card `id` (the head when none).
  void answerQuestionInTerminal(const std::optional<std::string>& id);
  const QuestionQueue& questions() const { return questions_; }
  /// Calls `fn` after every change of the waiting questions.
  void onQuestionsChange(std::function<void()> fn) { questionObservers_.push_back(std::move(fn)); }

  /// Where the question card's content goes: the head's question (none when
  /// no card is up) and the whole queue.
  std::function<void(std::optional<AskQuestion> pending, std::vector<QueuedQuestion> waiting)> publishQuestions =
      [](std::optional<AskQuestion>, std::vector<QueuedQuestion>) {};

  /// How many questions may wait at once, and for how long.
  static constexpr std::size_t maxQuestions = 5;
  static constexpr double questionSeconds = 120;

  /// A relayed status line: its plan usage merged in and published unless
  /// nothing changed within the last 30 s.
  void processStatusLine(const nlohmann::json& payload);
  /// A hook event that needs no answer (the socket has been answered).
  void processEvent(const std::string& name, const nlohmann::json& payload);
  /// Puts the first waiting approval on the card; ends the run of cards
  /// when none is left.
  void showApprovalHead();
  /// Recomputes the pill and its pop-outs from its sessions and the requests
  /// waiting for it; folds back the pop-outs whose session no longer waits.
  void syncPill(const std::string& pill);

  PermissionDesk& desk() { return desk_; }
  const PillSessionRegistry& sessions() const { return sessions_; }
  const SessionBoard& board() const { return board_; }
  /// The socket server once started.
  const HookSocketServer* socket() const { return socket_.get(); }

  /// How long a closing note stays before the island is asked to collapse.
  static constexpr double noteSeconds = 3;
  /// How long a finished line stays before it turns idle (and an external
  /// agent with nothing working leaves the island).
  static constexpr double turnEndHoldSeconds = 5.2;
  /// When a failed turn's pill is brought in line again.
  static constexpr double failureResyncSeconds = 30.1;

  // Badges, alerts and the focus they borrow.
  void setPillBadge(const std::string& id, PillBadge badge);
  void clearPillBadge(const std::string& id);
  /// Whether an alert of `pill` may take the screen; a granted one focuses
  /// the pill and remembers, once per run, the focus from before.
  bool showsAlert(const std::string& pill, bool focused);
  /// Gives the focus back after a run of alerts (the island left the open
  /// mode); the user's own focus change in between wins.
  void restoreAlertFocus();
  /// Opens the island on `view`, or switches it there when open (an outcome
  /// screen does not replace an approval); `overview` only reveals a hidden island.
  void expandIfNeeded(IslandView view);

  /// The file changes an agent reported on a pill (base id), oldest first;
  /// each pill keeps its last `maxDiffs` for an hour after the latest.
  const std::vector<FileDiff>* sessionDiffs(const std::string& pill) const;
  std::optional<FileDiff> sessionDiff(const std::string& pill, int id) const;
  /// Keeps `diff` under `pill` with a new id (the oldest past `maxDiffs`
  /// goes); gives the id.
  int appendSessionDiff(const std::string& pill, FileDiff diff);
  /// Takes the diff `id` away from `pill`, and the pill's list once empty.
  void removeSessionDiff(const std::string& pill, int id);
  static constexpr std::size_t maxDiffs = 50;
  static constexpr double diffsKeptSeconds = 3600;

 private:
  std::vector<std::function<void()>> questionObservers_;
  void questionsChanged() {
    for (auto& fn : questionObservers_) fn();
  }
  void endApprovalRun();
  /// A finished or failed turn: a badge when the session's terminal is in
  /// front or the alert is refused, else the sound and the screen.
  void alertOrBadge(const std::string& target, PillBadge badge, IslandView view, std::string_view sound, bool front);
  void endTurnHold(const std::string& pill, const std::string& key, Instant ended, bool external);
  /// Takes the pill and its pop-outs off the island through the central
  /// state, which keeps the main pill and switched-on integrations, reset.
  void removeTasks(const std::string& pill);
  void clearSessionDiffs(const std::string& pill);
  void modeChanged();
  void showQuestionHead();
  void removeQuestion(const Uuid& id, std::optional<std::string> answer);
  void closeQuestionCard(const std::optional<std::string>& pill);
  QueuedQuestion* waitingQuestion(const std::optional<std::string>& id);
  void handBack(HookClientRef client);
  AgentTask* task(const std::string& pill);
  /// A session's name on the board: its id, or pill "+" folder without one.
  static std::string boardKey(const std::string& session, const std::string& pill, const std::string& cwd);
  /// Creates or refreshes the session's line on the board, then applies `change`.
  void record(const std::string& pill, const std::string& key, const std::string& raw, const std::string& title,
              const std::function<void(BoardSession&)>& change = {});
  /// Creates the pill of a session, or refreshes its project and host.
  void upsertTask(const std::string& pill, const PillSessionRegistry::Display& display);
  /// Board keys of the pill's sessions that wait for the user, with the card's state.
  std::map<std::string, BotState> waitingSessions(const std::string& pill) const;
  bool showPoppedOut(const std::string& id, const std::string& owner, const std::string& key, std::optional<BotState> waiting);
  bool write(const BoardSession& session, std::optional<BotState> waiting, const std::string& client, const std::string& id);

  AppState& state_;
  Bus& bus_;
  MainTimer& timer_;
  PostToMain post_;
  HookServices services_;
  SessionBoard board_;
  PillSessionRegistry sessions_;
  SocketWatcher watcher_;
  PermissionDesk desk_;
  std::optional<std::string> focusBeforeApproval_;
  std::optional<std::string> focusBeforeAlert_;
  std::optional<std::string> alertPill_;
  IslandMode lastMode_ = IslandMode::hidden;
  std::map<std::string, std::vector<FileDiff>> diffs_;
  std::map<std::string, Instant> lastDiffAt_;
  int nextDiffId_ = 1;
  std::optional<std::string> closingNote_;
  std::function<PermissionSettings()> settings_;
  QuestionQueue questions_;
  std::map<Uuid, HookClientRef> questionClients_;
  std::map<Uuid, std::uint64_t> questionWatches_;
  std::optional<Uuid> shownQuestion_;
  std::optional<std::string> focusBeforeQuestion_;
  /// The Antigravity setting as the readers' threads see it, refreshed on
  /// the main thread at every change of the state.
  std::shared_ptr<std::atomic<bool>> agyEnabled_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<HookServer*> self_;
  std::unique_ptr<HookSocketServer> socket_;
  platform::worker::WorkerGroup replies_;  ///< the questions' answers being written to relays
};

}  // namespace pemma
