/*
 * Connects the island's screens to the hook server, the desktop and the saved defaults. Answers go
 * out through `answerAgent`, terminals are raised or recognised by desktop id, and file changes
 * and settings are turned into the values the screens take.
 */
#include "HookIsland.hpp"

#include <nlohmann/json.hpp>
#include <OlvaneKit/HookServer/ClaudeHost.hpp>
#include <platform/desktop/activate.hpp>

namespace pemma {

bool answerAgent(HookServer& hooks, const ScreenEvent& event) {
  switch (event.kind) {
    case ScreenEvent::Kind::approvalDecision:
      hooks.sendApprovalDecision(event.text, event.id);
      return true;
    case ScreenEvent::Kind::questionAnswers:
      // With exceptions off, malformed text parses to nlohmann's discarded value instead of
      // throwing.
      hooks.sendQuestionAnswers(nlohmann::json::parse(event.text, nullptr, false), event.id);
      return true;
    case ScreenEvent::Kind::questionInTerminal:
      hooks.answerQuestionInTerminal(event.id);
      return true;
    default:
      return false;
  }
}

bool activateHost(const std::optional<std::string>& desktopId) {
  if (!desktopId) return false;
  auto host = terminalHost("", *desktopId);
  if (!host) return false;
  (void)platform::desktop::activate::activate(host->bundleId);
  // True means the id named a known terminal; the outcome of the activation itself is dropped.
  return true;
}

bool activateSessionTerminal(const AgentTask& task) {
  // The second id is tried only when the first is absent or unknown.
  return activateHost(task.hostApp) || activateHost(task.sessionBundleId);
}

bool hostIsFront(const std::optional<std::string>& desktopId, const std::optional<RunningApp>& front) {
  if (!desktopId || !front || front->appId.empty()) return false;
  return platform::desktop::activate::class_matches(*desktopId, front->appId, front->appId);
}

DiffCard diffCard(const FileDiff& diff) {
  DiffCard card{.id = std::to_string(diff.id), .path = diff.path, .added = diff.added, .removed = diff.removed,
                .tooLarge = diff.tooLarge, .isNewFile = diff.isNewFile, .lines = {}};
  // Hunks are joined in order into one run of lines, without a marker between them.
  for (const DiffHunk& hunk : diff.hunks) card.lines.insert(card.lines.end(), hunk.lines.begin(), hunk.lines.end());
  return card;
}

PermissionSettings permissionSettings(const Defaults& defaults) {
  // A setting never stored counts as off, except the recap, which starts on.
  return {.terminalCardsEnabled = defaults.boolValue("terminalCardsEnabled").value_or(false),
          .hermesApprovalsEnabled = defaults.boolValue("hermesApprovalsEnabled").value_or(false),
          .agyApprovalsEnabled = defaults.boolValue("agyApprovalsEnabled").value_or(false),
          .alertsFromAllPills = defaults.boolValue("alertsFromAllPills").value_or(false),
          .recapEnabled = defaults.boolValue("recapEnabled").value_or(true)};
}

}  // namespace pemma
