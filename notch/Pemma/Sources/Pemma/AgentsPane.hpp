#pragma once
// The agents pane of Pemma's settings window: one group per agent whose
// files Pemma's relay goes into (Claude Code, Gemini CLI, Antigravity,
// Codex, Copilot CLI, Muse Code, OpenCode, Amp, Hermes) and the plan group
// (Claude's status line). Every install, update and removal is previewed in
// a review box first and written only on "Write"; one status line tells
// how the last step went (a failure begins with "❌").

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pemma {

class AppState;
class Defaults;

/// What a row needs of its installer; every call is synchronous.
struct InstallerCalls {
  /// The text to review for an install (true) or a removal (false). A
  /// notice (nothing to do) is an error whose `notice` is set.
  struct Failure {
    std::string text;
    bool notice = false;
  };
  std::function<std::expected<std::string, Failure>(bool install)> preview;
  /// Writes what the last preview of that direction built.
  std::function<std::expected<void, std::string>(bool install)> write;
  std::function<bool()> installed;
};

/// One group's installer row and its review box.
struct InstallerRow {
  std::string title;          ///< "Gemini CLI"
  std::string path;           ///< shown while not installed ("~/.gemini/settings.json")
  std::string what;           ///< "hooks", "plug-in", "status line"
  InstallerCalls calls;
  bool isInstalled = false;
  bool showDiff = false;
  std::string pending;
  bool pendingInstall = true;
  float boxHeight = 140;
  /// Claude Code: the relay entries predate the current layout ("Update").
  bool needsUpdate = false;
  /// Claude Code: a write failure reads "❌ Write error: …".
  bool writeErrorPrefix = false;

  /// "Gemini CLI hooks installed." / "… removed."
  std::string doneText(bool install) const;
};

struct AgentsPane {
  std::vector<InstallerRow> rows;
  std::string statusMessage;
};

/// Where the agents' files are: the home folder and the relay script.
struct AgentPaths {
  std::filesystem::path home;
  std::filesystem::path relay;
};

/// The pane's rows over the agents' real files, in the pane's order, each
/// with its installed flag read now.
AgentsPane makeAgentsPane(const AgentPaths& paths);

/// Whether Claude Code's status line is the relay that reports plan usage
/// (the hooks alone do not report it).
bool planRelayInstalled(const std::filesystem::path& home);

/// A row's preview: the review box opens with the text, or the status line
/// says why not (the box keeps what it showed).
void previewRow(AgentsPane& pane, InstallerRow& row, bool install);
/// Writes the previewed change; the box closes on success.
void confirmRow(AgentsPane& pane, InstallerRow& row);
/// Closes the box without writing.
void cancelRow(InstallerRow& row);

/// Draws the pane's groups into the current ImGui window; the plan group
/// also carries the island's plan switches of `state`.
void drawAgentsPane(AgentsPane& pane, AppState& state);

}  // namespace pemma
