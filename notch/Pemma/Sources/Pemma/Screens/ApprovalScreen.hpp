#pragma once
// The approval card: who asks, what it wants to run, and the decisions
// (Deny, Allow, Always or Reply in terminal; a plan's Change plan, Auto mode
// and Manual). A press reports the decision with the request id the card
// was drawn for.

#include <OlvaneKit/Island/IslandModel.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScreenEvent.hpp"

struct ImDrawList;
struct ImVec2;

namespace pemma {

struct ApprovalButton {
  std::string_view title;
  std::string_view decision;
  bool primary = false;
  bool operator==(const ApprovalButton&) const = default;
};

/// A pill id up to its first "#".
std::string_view pillKind(std::string_view pillId);

/// True for a plan put up for approval (the tool "ExitPlanMode" exactly).
bool isPlanApproval(const std::optional<ApprovalInfo>& pending);

/// The card's buttons, left to right.
std::vector<ApprovalButton> approvalButtons(const std::optional<ApprovalInfo>& pending);

/// "1/3" while two or more requests wait.
std::optional<std::string> approvalCounter(const std::optional<ApprovalInfo>& pending);

/// The focus task named by the request's project when it has one.
std::optional<AgentTask> approvalAsker(const AgentTask* focus, const std::optional<ApprovalInfo>& pending);

/// Draws the card in [a, b]; a press gives its decision.
std::optional<ScreenEvent> drawApproval(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* focus,
                                        const std::optional<ApprovalInfo>& pending);

/// The command text in a faint framed box, monospaced, cut to the box.
void codeBlock(ImDrawList* dl, ImVec2 a, ImVec2 b, std::string_view text);

}  // namespace pemma
