#include "HookIsland.hpp"

namespace pemma {

bool answerAgent(HookServer& hooks, const ScreenEvent& event) {
  if (event.kind != ScreenEvent::Kind::approvalDecision) return false;
  hooks.sendApprovalDecision(event.text, event.id);
  return true;
}

PermissionSettings permissionSettings(const Defaults& defaults) {
  return {.terminalCardsEnabled = defaults.boolValue("terminalCardsEnabled").value_or(false),
          .hermesApprovalsEnabled = defaults.boolValue("hermesApprovalsEnabled").value_or(false)};
}

}  // namespace pemma
