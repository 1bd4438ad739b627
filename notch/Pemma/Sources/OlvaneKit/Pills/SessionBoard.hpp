#pragma once
// The hook server's per-pill session board (what each agent session of a pill
// is doing, which one the pill shows, which ones are popped out into pills
// of their own), its queue of waiting questions, and the launcher's memory
// of the folders and terminals agents run in. Plain values, changed on the
// main thread only.

#include <OlvaneKit/Questions/AskQuestion.hpp>
#include <OlvaneKit/Shared/BotState.hpp>
#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma {

/// One session line of a pill.
struct BoardSession {
  static constexpr std::size_t maxSteps = 20;

  std::string title;
  std::string rawSession;  ///< the session id as the agent sent it
  BotState state = BotState::idle;
  std::vector<std::string> steps;  ///< the most recent 20
  std::optional<std::string> finalLine;
  Instant lastActive{};
  std::optional<Instant> endedAt;

  /// Appends a step, dropping the oldest beyond 20.
  void appendStep(std::string step);
  bool operator==(const BoardSession&) const = default;
};

/// A session shown in a pill of its own: "<pill>#<number>".
struct PopOut {
  int number = 2;
  Instant since{};
  bool operator==(const PopOut&) const = default;
};

/// The board's entry for one pill. Every key of `order` has its session.
struct BoardPill {
  std::vector<std::string> order;                ///< board keys, first seen first
  std::map<std::string, BoardSession> sessions;  ///< board key to session
  std::optional<std::string> shown;
  Instant shownSince{};  ///< the distant past until something is shown
  std::map<std::string, PopOut> popped;          ///< board key to pop-out
  std::set<std::string> stale;                   ///< board keys whose session line is out of date
  bool operator==(const BoardPill&) const = default;
};

/// What `SessionBoard::fold` did: the pop-out pill ids folded back, in
/// folding order, and when the next pop-out falls due.
struct FoldResult {
  std::vector<std::string> folded;
  std::optional<Instant> recheck;
};

/// A session line's text for the session's latest step: a file edit's step
/// reads "notes.md +12 −3", any other step as it stands.
std::string lineStep(const std::vector<std::string>& steps);

/// "<pill>#<number>".
std::string popOutPillId(std::string_view pill, int number);
/// A pill id up to its first "#" (the whole id when it has none).
std::string_view basePillId(std::string_view pill);

struct SessionBoard {
  /// How long a pop-out of a session that no longer waits stays out.
  static constexpr double foldDelay = 3;
  /// How long a shown session of equal rank keeps the pill.
  static constexpr double shownHold = 6;
  /// A session active this recently keeps a waiting session of the same
  /// pill from taking the pill over: the waiting one is popped out.
  static constexpr double recentActivity = 60;

  std::map<std::string, BoardPill> pills;

  /// Folds pop-outs of the pill back: all when every session is popped out;
  /// else those not waiting whose `since` lies at least 3 s back.
  FoldResult fold(const std::string& pill, const std::set<std::string>& waiting, Instant now);

  /// The pill's session under that board key, made (last in order) when
  /// new. Its line is marked out of date: change it only through here.
  BoardSession& session(const std::string& pill, const std::string& key);

  /// (board key, session) of the sessions still on the pill, in first-seen
  /// order; empty when fewer than two.
  std::vector<std::pair<std::string, BoardSession>> lines(const std::string& pill) const;

  /// Brings `lines`, the pill's session lines as last made, in line with
  /// `lines(pill)`: a session new to them or marked out of date gets its line
  /// made afresh, every other line is kept as it is, with only its state (a
  /// waiting session's card state first) and its shown mark set again.
  /// Clears the pill's marks; true when `lines` changed.
  bool updateLines(const std::string& pill, std::vector<SessionLine>& lines,
                   const std::map<std::string, BotState>& waiting, const std::optional<std::string>& shown);

  /// Pops a waiting session out of a pill it shares with another session
  /// active in the last minute; gives the pop-out pill id (the existing one
  /// when already out), nothing when the session stays on the pill.
  std::optional<std::string> popOut(const std::string& pill, const std::string& session, Instant now);

  /// (board key, pop-out pill id) of every pop-out, by `since`, then number.
  std::vector<std::pair<std::string, std::string>> poppedOut(const std::string& pill) const;

  /// The pop-out pill id of the session, when it is popped out.
  std::optional<std::string> poppedPill(const std::string& pill, const std::string& session) const;

  /// Lower ranks first: 0 waiting; 1 an error of the last 30 s; 2 a turn
  /// finished in the last 5.2 s; 3 any other active state; 4 an older error
  /// or finished turn; 5 idle, sleeping or dizzy.
  static int rank(const BoardSession& session, bool waiting, Instant now);

  /// Drops the session from the pill (and the pill when it was the last);
  /// gives its pop-out pill id when it was popped out.
  std::optional<std::string> remove(const std::string& pill, const std::string& session);

  /// The board key the pill shows now, chosen among the sessions not popped
  /// out by rank, then latest activity; a shown session of equal rank keeps
  /// the pill for 6 s. Nothing for an unknown pill or no candidate.
  std::optional<std::string> shown(const std::string& pill, const std::set<std::string>& waiting, Instant now);

  bool operator==(const SessionBoard&) const = default;
};

/// One waiting question.
struct QueuedQuestion {
  Uuid id;
  std::int32_t fd = -1;   ///< the relay's connection, held until the answer
  std::string sessionId;  ///< the session's board key
  std::string pillId;
  std::string projectName;
  std::string cwd;
  AskQuestion question;
  int slot = 1;
  Instant received{};
  std::optional<std::string> shownPill;
  bool operator==(const QueuedQuestion&) const = default;
};

struct QuestionQueue {
  struct EnqueueResult {
    enum Kind { accepted, rejectedFull };
    Kind kind = accepted;
    std::optional<QueuedQuestion> replaced;  ///< an accepted entry's predecessor of the same session
  };

  std::vector<QueuedQuestion> entries;  ///< arrival order; the head is the card

  /// Queues the question: it replaces the entry of the same session and pill
  /// (taking its place and slot); else it is refused when `maxPending` wait;
  /// else it is appended with the smallest slot free on its pill.
  EnqueueResult enqueue(QueuedQuestion question, std::size_t maxPending);
  /// The entry with that id.
  const QueuedQuestion* entry(const Uuid& id) const;
  QueuedQuestion* entry(const Uuid& id);
  /// Removes and returns the entry with that id.
  std::optional<QueuedQuestion> remove(const Uuid& id);
};

/// The session launcher's memory of where agents run: recent project
/// folders and the last terminal. Saving goes through `save`, which the
/// program points at its user defaults ("launcher.recentProjects",
/// "launcher.lastTerminal").
struct SessionLauncher {
  static constexpr std::size_t maxRecent = 10;

  std::vector<std::string> recentProjects;
  std::optional<std::string> selectedFolder;
  std::string lastTerminal;
  /// Stores one user default: a key and its value (a list of texts or a text).
  std::function<void(std::string_view key, const nlohmann::json& value)> save;

  /// The program's one launcher.
  static SessionLauncher& shared();

  /// Puts the folder first among the recent projects (at most 10), selects
  /// it when nothing is selected, and keeps a non-empty terminal id. An empty
  /// folder changes nothing.
  void remember(const std::string& folder, const std::string& terminal);
};

}  // namespace pemma
