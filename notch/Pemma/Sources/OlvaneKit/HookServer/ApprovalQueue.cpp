/*
 * Keeps waiting approvals in arrival order and finds those that a later event settles. Finding
 * them only copies: the queue stays as it is until each entry is removed by its id. A tool call is
 * recognised by its input key, so both sides of that comparison must come from the same key
 * function.
 */
#include "ApprovalQueue.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace pemma {

ApprovalQueue::EnqueueResult ApprovalQueue::enqueue(QueuedApproval approval, std::size_t maxPending) {
  if (entries.size() >= maxPending) return EnqueueResult::rejectedFull;
  entries.push_back(std::move(approval));
  return EnqueueResult::accepted;
}

std::optional<QueuedApproval> ApprovalQueue::remove(const Uuid& id) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const QueuedApproval& a) { return a.id == id; });
  if (it == entries.end()) return std::nullopt;
  QueuedApproval removed = std::move(*it);
  entries.erase(it);
  return removed;
}

std::vector<QueuedApproval> ApprovalQueue::resolved(const std::string& byEvent, const std::string& sessionId,
                                                    const std::string& pillId, const std::string& tool,
                                                    const std::string& inputKey) const {
  const bool sameCall = byEvent == "PostToolUse" || byEvent == "PostToolUseFailure";
  const bool wholeSession = byEvent == "Stop" || byEvent == "StopFailure" || byEvent == "UserPromptSubmit" ||
                            byEvent == "SessionEnd" || byEvent == "Interrupt";
  std::vector<QueuedApproval> out;
  // Any other event settles nothing.
  if (!sameCall && !wholeSession) return out;
  for (const QueuedApproval& a : entries) {
    if (a.sessionId != sessionId || a.pillId != pillId) continue;
    if (sameCall && (a.tool != tool || a.inputKey != inputKey)) continue;
    out.push_back(a);
  }
  return out;
}

std::string approvalInputKey(const nlohmann::json& toolInput) {
  // Null and {} share the empty key, so a call without input matches whichever form the later
  // event carries.
  if (toolInput.is_null() || (toolInput.is_object() && toolInput.empty())) return {};
  return toolInput.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pemma
