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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClaudeDesktopChatSection.hpp"

namespace pemma {

class AppState;
class Defaults;
struct HermesInstaller;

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
  std::string anchor;         ///< the group's search anchor ("agents.gemini")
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

/// Where the agents' files are: the home folder and the relay script.
struct AgentPaths {
  std::filesystem::path home;
  std::filesystem::path relay;
};

/// Hermes's approvals: the switch's review box for ~/.hermes/config.yaml,
/// and whether the installed Hermes offers the approval transport (checked
/// on a worker, up to 3 s, each time the plug-in's installed flag changes).
struct HermesApprovals {
  bool showDiff = false;
  std::string pending;
  bool supportsTransport = false;
  /// The installed flag the last check ran for; none before the group first shows.
  std::optional<bool> checkedFor;
  struct Check;
  /// The check in flight, if any; a newer one replaces it.
  std::shared_ptr<Check> check;
};

struct AgentsPane {
  std::vector<InstallerRow> rows;
  std::string statusMessage;
  /// The installer behind the Hermes row, which also merges its config.yaml.
  std::shared_ptr<HermesInstaller> hermes;
  HermesApprovals hermesApprovals;
  /// The installed Antigravity PreToolUse relay entry's timeout, none
  /// without one; read at creation and after each Antigravity write.
  std::optional<int> agyHookTimeout;
  AgentPaths paths;
  ClaudeDesktopChatSection claudeDesktop;
  /// The Claude plan was switched on while its status-line relay was
  /// missing: the switch reads on until the relay's review box is written,
  /// cancelled or fails, or the switch goes off.
  bool planTogglePending = false;
};

/// The pane's group titles and search anchors, in order: the rows' groups,
/// with the Claude desktop chat watch second.
struct AgentsGroup {
  std::string_view title;
  std::string_view anchor;
};
const std::vector<AgentsGroup>& agentsGroups();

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

/// Whether the Claude plan switch reads on: the plan shows, or waits for
/// its relay.
bool claudePlanSwitchOn(const AgentsPane& pane, const AppState& state);
/// The Claude plan switch set by the user: on with the relay installed
/// shows the plan at once; on without it opens the relay's review box and
/// waits for it; off hides the plan (an open box stays open).
void setClaudePlan(AgentsPane& pane, AppState& state, bool on);
/// Writes the previewed status-line change, then reads again whether the
/// relay is installed: a waiting switch turns the plan on, a removal turns
/// it off. A failure ends the wait and keeps the box open.
void confirmStatusLine(AgentsPane& pane, InstallerRow& row, AppState& state);
/// Closes the status-line box without writing and ends the switch's wait.
void cancelStatusLine(AgentsPane& pane, InstallerRow& row);

/// The Hermes approvals switch moved: "hermesApprovalsEnabled" is stored
/// and the config.yaml change it asks for is previewed (the file is written
/// only on confirm).
void setHermesApprovals(AgentsPane& pane, Defaults& defaults, bool on);
/// Previews config.yaml for the stored switch and the transport check's answer.
void previewHermesConfig(AgentsPane& pane, const Defaults& defaults);
/// Writes the previewed config.yaml; the box closes on success, silently.
void confirmHermesConfig(AgentsPane& pane);
void cancelHermesConfig(AgentsPane& pane);
/// Starts the transport check when the Hermes plug-in's installed flag is
/// not the one last checked for (no plug-in: no support, at once), and
/// takes a finished check's answer. The pane calls it on every frame.
void followHermesTransport(AgentsPane& pane);
/// Whether the Antigravity group shows the line asking for a reinstall:
/// approvals on and an installed PreToolUse timeout missing or under 120 s.
bool agyNeedsTimeoutUpdate(const AgentsPane& pane, bool approvalsOn);

/// Draws the pane's groups into the current ImGui window; the plan group
/// also carries the island's plan switches of `state`, and the Claude Code,
/// Antigravity and Hermes groups their switches stored in `defaults`.
void drawAgentsPane(AgentsPane& pane, AppState& state, Defaults& defaults);

}  // namespace pemma
