/*
 * Gathers session events into finished turns. A prompt opens a draft under the session's key,
 * tool, file and question events add to it, and stop moves it to the list of turns; events for a
 * session without a draft are dropped. Decisions go straight to their own list. While recording is
 * off the event methods change nothing.
 */
#include "RecapStore.hpp"

#include <array>

namespace pemma {

void RecapStore::userPromptSubmit(const std::string& sessionId, const std::string& pillId, const std::string& project,
                                  Instant now) {
  if (!isEnabled) return;
  // Runs before the lookup below, so a session's own draft silent for over 43200 seconds (12
  // hours) is replaced and not continued.
  std::erase_if(drafts, [&](const auto& entry) { return Seconds(now - entry.second.lastEvent).count() > staleAfter; });
  // A second prompt in an open turn keeps the first one's start and counts.
  if (drafts.count(sessionId)) return;
  drafts[sessionId] = TurnDraft{.pillId = pillId, .project = project, .start = now, .lastEvent = now};
}

bool RecapStore::isShellTool(std::string_view tool) {
  // Cuts up to the last colon: "server:run_command" is compared as "run_command".
  if (const auto colon = tool.rfind(':'); colon != std::string_view::npos) tool.remove_prefix(colon + 1);
  static constexpr std::array<std::string_view, 6> shells{"Bash", "bash", "shell", "exec_command", "run_shell_command",
                                                          "run_command"};
  for (std::string_view shell : shells)
    if (tool == shell) return true;
  return false;
}

void RecapStore::preToolUse(const std::string& sessionId, std::string_view tool) {
  if (!isEnabled || !isShellTool(tool)) return;
  if (auto it = drafts.find(sessionId); it != drafts.end()) ++it->second.commandsRun;
}

void RecapStore::fileChanged(const std::string& sessionId, const std::string& path, int added, int removed, Instant now) {
  if (!isEnabled) return;
  auto it = drafts.find(sessionId);
  if (it == drafts.end()) return;
  it->second.lastEvent = now;
  // A set, so a file changed twice counts once while its lines add up.
  it->second.changedPaths.insert(path);
  it->second.linesAdded += added;
  it->second.linesRemoved += removed;
}

void RecapStore::stop(const std::string& sessionId, Instant now) {
  if (!isEnabled) return;
  auto it = drafts.find(sessionId);
  if (it == drafts.end()) return;
  // The draft is moved out before its entry is erased; the other order would read a destroyed
  // value.
  turns.push_back({std::move(it->second), now});
  drafts.erase(it);
}

void RecapStore::recordDecision(const std::string& pillId, const std::string& decision, Instant now) {
  if (isEnabled) decisions.push_back({pillId, now, decision});
}

void RecapStore::recordQuestionAnswered(const std::string& sessionId, Instant now) {
  if (!isEnabled) return;
  if (auto it = drafts.find(sessionId); it != drafts.end()) {
    ++it->second.questions;
    it->second.lastEvent = now;
  }
}

}  // namespace pemma
