#pragma once
// The card under a chat reply that carries a mail plan: what the prepared
// plan will do (sorts, reply drafts, saves, every mail with all its
// recipients and the full path of each file it sends), the remarks of its
// preparation, and where its run stands with Run, Test to me and Cancel.
// The card keeps nothing: it draws the agent's run for the chat message
// and its buttons call the agent. Coming into view asks the agent to
// prepare the plan (once).

#include <imgui.h>

#include <string>

namespace pemma {

struct MailPlan;
class MailPlanAgent;

/// Draws the card at `at`, `width` wide, and returns its height; with a
/// null draw list it only measures (and neither prepares nor takes clicks).
float mailPlanCard(ImDrawList* dl, ImVec2 at, float width, const MailPlan& plan, const std::string& messageId,
                   MailPlanAgent* agent);

}  // namespace pemma
