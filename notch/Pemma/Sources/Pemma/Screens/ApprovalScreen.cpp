#include "ApprovalScreen.hpp"

#include <imgui.h>

#include <algorithm>

#include "IslandControls.hpp"

namespace pemma {

std::string_view pillKind(std::string_view pillId) { return pillId.substr(0, pillId.find('#')); }

bool isPlanApproval(const std::optional<ApprovalInfo>& pending) { return pending && pending->tool == "ExitPlanMode"; }

std::vector<ApprovalButton> approvalButtons(const std::optional<ApprovalInfo>& pending) {
  if (isPlanApproval(pending))
    return {{"Change plan", "plan_change", false}, {"Auto mode", "plan_auto", true}, {"Manual", "plan_default", false}};
  std::vector<ApprovalButton> buttons{{"Deny", "deny", false}, {"Allow", "allow", true}};
  const std::string_view kind = pending ? pillKind(pending->pillId) : std::string_view{};
  if (kind == "agent_antigravity") buttons.push_back({"Reply in terminal", "ask", false});
  else if (kind != "agent_codex" && kind != "agent_copilot" && kind != "agent_muse") buttons.push_back({"Always", "always", false});
  return buttons;
}

std::optional<std::string> approvalCounter(const std::optional<ApprovalInfo>& pending) {
  if (!pending || pending->queueCount < 2) return std::nullopt;
  return "1/" + std::to_string(pending->queueCount);
}

std::optional<AgentTask> approvalAsker(const AgentTask* focus, const std::optional<ApprovalInfo>& pending) {
  if (focus == nullptr) return std::nullopt;
  AgentTask asker = *focus;
  if (pending && !pending->projectName.empty()) asker.name = pending->projectName;
  return asker;
}

void codeBlock(ImDrawList* dl, ImVec2 a, ImVec2 b, std::string_view text) {
  dl->AddRectFilled(a, b, hexColor("#FFFFFF", 0.07f), 10);
  dl->AddRect(a, b, hexColor("#FFFFFF", 0.06f), 10, 0, 1);
  dl->PushClipRect(a, b, true);
  // Wrapped, drawn as given; what does not fit is cut by the box.
  drawMonoText(dl, {a.x + 10, a.y + 5}, 12, hexColor("#E8E9EC"), text, b.x - a.x - 20);
  dl->PopClipRect();
}

std::optional<ScreenEvent> drawApproval(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* focus,
                                        const std::optional<ApprovalInfo>& pending) {
  cardBackground(dl, a, b, Wash::amber);
  const float left = a.x + 116;
  const float right = b.x - 16;
  float y = a.y + 10;
  auto asker = approvalAsker(focus, pending);
  const std::string_view label = isPlanApproval(pending) ? "has a plan ready" : "needs permission";
  const auto counter = approvalCounter(pending);
  if (asker) {
    // The name gives way, cut with "…", so that what the card asks for and
    // its counter stay whole inside the card: dot, gaps, label, counter.
    const float rest = 8 + 7 + 7 + textWidth(label, 12) + (counter ? 7 + textWidth(*counter, 12) + 0.5f : 0.0f) + 0.5f;
    asker->name = fitText(asker->name, 12, std::max(right - left - rest, 0.0f));
  }
  const float who = agentWho(dl, {left, y}, asker ? &*asker : nullptr, label);
  if (counter) {
    drawText(dl, {left + who + 7, y}, 12, hexColor("#8E939C"), *counter);
    drawText(dl, {left + who + 7.5f, y}, 12, hexColor("#8E939C"), *counter);
  }
  y += 12 + 6;
  const float buttonsY = b.y - 10 - 26;
  codeBlock(dl, {left, y}, {right, std::max(buttonsY - 6, y + 20)}, pending ? std::string_view(pending->command) : "…");
  // The id is the one this frame shows: a second press on a card that has
  // moved on carries the old id, which the hook server ignores.
  const std::optional<std::string> requestId = pending ? std::optional<std::string>(pending->id) : std::nullopt;
  std::optional<ScreenEvent> event;
  float x = left;
  for (const auto& button : approvalButtons(pending)) {
    float width = 0;
    // The request is part of the button's id: a press made on one card and
    // released after the next card came up is no click on the next card.
    const std::string id = "approval-" + std::string(button.decision) + "-" + requestId.value_or("");
    if (capsuleButton(dl, id.c_str(), {x, buttonsY}, button.title, button.primary ? ButtonLook::primary : ButtonLook::secondary,
                      true, &width))
      event = ScreenEvent{ScreenEvent::Kind::approvalDecision, std::string(button.decision), requestId};
    x += width + 8;
  }
  return event;
}

}  // namespace pemma
