/*
 * Carries answers given on the island back to the hook server, brings a session's host program to
 * the front, and reads the permission switches from the defaults.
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
      // With exceptions off, malformed text becomes a discarded JSON value instead of a throw, and
      // that value is still sent on.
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
  return true;
}

PermissionSettings permissionSettings(const Defaults& defaults) {
  // A switch that was never stored counts as off.
  return {.terminalCardsEnabled = defaults.boolValue("terminalCardsEnabled").value_or(false),
          .hermesApprovalsEnabled = defaults.boolValue("hermesApprovalsEnabled").value_or(false)};
}

}  // namespace pemma
