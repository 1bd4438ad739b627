#pragma once
// The focused session on the open island: its header (dot, name, source,
// step counter), its session lines or latest steps, and the diff card of one
// changed file.

#include <OlvaneKit/Agents/DiffEngine.hpp>
#include <OlvaneKit/Island/IslandModel.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

struct Ticker;

/// "Claude Code", "n8n" or "Agent".
std::string_view sourceLabel(AgentSource source);
/// The subtitle beside a session card's name: the catalogue's subtitle for
/// a session of its pill (a pop-out's "#n" ignored), "Agent" for a pill it
/// does not know.
std::string_view sessionCardSubtitle(const AgentTask& task);

/// "3/5": the step shown of all, only with 2 or more steps and no session lines.
std::optional<std::string> stepCounter(const AgentTask& task);

/// A step line the hook server wrote for a file change: U+E001, the file
/// name, a tab, then added, removed and the diff id joined by ":", each a
/// decimal number (`makeDiffStep` writes it).
struct DiffStep {
  std::string file;
  int added = 0;
  int removed = 0;
  std::string id;
  bool operator==(const DiffStep&) const = default;
};
bool isDiffStep(std::string_view step);
std::optional<DiffStep> parseDiffStep(std::string_view step);

/// One file's change as the card shows it.
struct DiffCard {
  std::string id;
  std::string path;
  int added = 0;
  int removed = 0;
  bool tooLarge = false;
  bool isNewFile = false;
  std::vector<DiffLine> lines;  ///< all hunks' lines in order
};

/// The last path component.
std::string_view diffFileName(std::string_view path);
/// The body's one-line notice ("Diff too large", "No changes"), or none
/// when the lines are shown.
std::optional<std::string_view> diffNotice(const DiffCard& card);

/// The editor command for a diff: the first launcher of `candidates` that
/// `exists`, with "-g" and "<path>:1" for a new file or the path alone;
/// else "xdg-open <path>". Nothing for a path that is not absolute (so no
/// path reaches a program as an option).
std::optional<std::vector<std::string>> editorCommand(const DiffCard& card, const std::vector<std::string>& candidates,
                                                      bool (*exists)(const std::string&));
/// The launchers looked for, in order ("$HOME/.nvm/current/bin/code" last).
std::vector<std::string> editorCandidates(std::string_view home);

/// Draws the focused session in [a, b] with its session lines or its step
/// ticker (brought up to date by the caller); nothing but the card without
/// a task.
std::optional<ScreenEvent> drawSession(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* task, const Ticker& ticker);

/// Draws the diff card over [a, b]; its back button and Escape close it.
std::optional<ScreenEvent> drawDiffCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const DiffCard& card);

}  // namespace pemma
