#pragma once
// The weekly coding recap's record of what the agents did: a draft per
// open turn (from the prompt to the end of the turn, in memory only), and
// the finished turns and the decisions taken on approval cards, kept for
// twelve weeks in a file ("recap.json" in Pemma's data folder) that is
// replaced whole at each save. Main thread only.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../Shared/Instant.hpp"
#include "WeeklySummary.hpp"

namespace pemma {

struct TurnDraft {
  std::string pillId;
  std::string project;
  Instant start{};
  Instant lastEvent{};
  std::set<std::string> changedPaths;
  int linesAdded = 0;
  int linesRemoved = 0;
  int commandsRun = 0;
  int questions = 0;
  bool operator==(const TurnDraft&) const = default;
};

struct RecapTurn {
  std::string pillId;
  std::string project;
  Instant start{};
  Instant end{};
  int filesChanged = 0;
  int linesAdded = 0;
  int linesRemoved = 0;
  int commandsRun = 0;
  int questions = 0;
  bool operator==(const RecapTurn&) const = default;
};

struct RecapDecision {
  std::string pillId;
  Instant date{};
  std::string decision;
  bool operator==(const RecapDecision&) const = default;
};

/// Writes the record's file on a thread of its own (see `RecapStore::saveInBackground`).
class RecapWriter;

class RecapStore {
 public:
  /// A draft silent this long is closed as a turn ending at its last event
  /// when a prompt, a turn's end or a decision comes.
  static constexpr double staleAfter = 7200;
  /// Turns and decisions older than this many days are dropped.
  static constexpr int keptDays = 84;

  /// Recording is on (the user's "recapEnabled", on when absent).
  bool isEnabled = true;
  /// Open turns by session key.
  std::map<std::string, TurnDraft> drafts;
  /// Finished turns in the order they started (a week's turns are then one
  /// run, found by its ends), and decisions oldest first. Deques: a turn's
  /// end adds one entry without moving the record into a larger block,
  /// which at thousands of entries took the main thread hundreds of
  /// microseconds.
  std::deque<RecapTurn> turns;
  std::deque<RecapDecision> decisions;
  int schemaVersion = 1;
  /// Where the record is saved; empty keeps it in memory only.
  std::filesystem::path file;
  /// The demo's week, returned for every week asked while it is set.
  std::optional<WeeklySummary> demoSummaryOverride;

  /// "recap.json" in Pemma's data folder.
  static std::filesystem::path defaultFile();
  /// Takes `path` as the file and reads it: a missing or unreadable file
  /// leaves the record empty, one that does not decode is moved aside as
  /// "recap.corrupt-<yyyyMMdd-HHmmss>" (local time). Nothing is written.
  void load(const std::filesystem::path& path, Instant now);
  /// Empties the record and the drafts and deletes the file.
  void clearHistory();
  /// The record as the file holds it (dates in seconds since 2001-01-01 UTC).
  std::string encoded() const;

  /// Opens a turn under the session key unless one is open there.
  void userPromptSubmit(const std::string& sessionId, const std::string& pillId, const std::string& project, Instant now);
  /// Counts a command in the session's open turn for a shell tool.
  void preToolUse(const std::string& sessionId, std::string_view tool, Instant now);
  /// A file change in the session's open turn.
  void fileChanged(const std::string& sessionId, const std::string& path, int added, int removed, Instant now);
  /// Closes the session's open turn, if any, as a finished turn.
  void stop(const std::string& sessionId, Instant now);
  void recordDecision(const std::string& pillId, const std::string& decision, Instant now);
  void recordQuestionAnswered(const std::string& sessionId, Instant now);

  /// The session's open turn goes with its session, unrecorded.
  void sessionEnd(const std::string& sessionId);

  /// From now on each save is written on a thread of its own ("pemma-recap"),
  /// in call order, and the main thread encodes only what changed (a turn, a
  /// decision, the cutoff of a prune), never the whole record: at thousands
  /// of turns a save took it milliseconds. Change `turns` and `decisions`
  /// only through the calls above from then on. Emptying the history still
  /// deletes the file before it returns.
  void saveInBackground();
  /// Waits until every save asked for so far is written.
  void flush();

  /// The figures of the week that starts at `weekStart` (seven local days
  /// from that instant), or of the last completed ISO week in local time;
  /// nothing when no saved turn started in it. Open drafts do not count.
  std::optional<WeeklySummary> weeklySummary(std::optional<Instant> weekStart, Instant now) const;
  /// The totals of every saved turn and decision.
  KeptTotals keptTotals() const;

  /// Whether a tool call runs commands: "Bash", "Execute" and the IDE's
  /// "mcp__ide__executeCode", matched exactly (a lower-case "bash" is not).
  static bool isShellTool(std::string_view tool);

 private:
  /// Drops what is older than twelve weeks (the same wall-clock time 84
  /// local days before `now`); saves nothing.
  void prune(Instant now);
  /// Closes the drafts silent since `staleAfter`; saves when one was closed.
  void pruneStale(Instant now);
  void persist() const;
  void addTurn(RecapTurn turn);
  void addDecision(RecapDecision decision);

  /// Reads the file into the record (see `load`).
  void read(const std::filesystem::path& path, Instant now);

  /// The background writer, once `saveInBackground` was called.
  std::shared_ptr<RecapWriter> writer_;
};

}  // namespace pemma
