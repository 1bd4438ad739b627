#pragma once
// The weekly coding recap's record of what the agents did: a draft per
// open turn (from the prompt to the end of the turn), the finished turns,
// and the decisions taken on approval cards. Kept in memory for the run;
// main thread only.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Instant.hpp"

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
  TurnDraft draft;
  Instant end{};
  bool operator==(const RecapTurn&) const = default;
};

struct RecapDecision {
  std::string pillId;
  Instant date{};
  std::string decision;
  bool operator==(const RecapDecision&) const = default;
};

class RecapStore {
 public:
  /// A draft silent this long is dropped when the next turn opens.
  static constexpr double staleAfter = 43200;

  /// Recording is on (the user's "recapEnabled", on when absent).
  bool isEnabled = true;
  /// Open turns by session key.
  std::map<std::string, TurnDraft> drafts;
  std::vector<RecapTurn> turns;
  std::vector<RecapDecision> decisions;

  /// Opens a turn under the session key unless one is open there.
  void userPromptSubmit(const std::string& sessionId, const std::string& pillId, const std::string& project, Instant now);
  /// Counts a command in the session's open turn for a shell tool.
  void preToolUse(const std::string& sessionId, std::string_view tool);
  /// A file change in the session's open turn.
  void fileChanged(const std::string& sessionId, const std::string& path, int added, int removed, Instant now);
  /// Closes the session's open turn, if any, as a finished turn.
  void stop(const std::string& sessionId, Instant now);
  void recordDecision(const std::string& pillId, const std::string& decision, Instant now);
  void recordQuestionAnswered(const std::string& sessionId, Instant now);

  /// Whether a tool runs shell commands ("Bash", Codex's and Gemini's
  /// shells, Antigravity's "run_command" with or without a server prefix).
  static bool isShellTool(std::string_view tool);
};

}  // namespace pemma
