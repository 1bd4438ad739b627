#pragma once
// Permission requests and Antigravity approvals waiting for the user, in one
// ordered queue whose head is on the card, and the input key by which a
// tool call is recognised again when a later event settles it.

#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

struct QueuedApproval {
  Uuid id;
  std::int32_t fd = -1;
  std::string sessionId;
  std::string pillId;
  std::string projectName;
  std::string cwd;
  std::string tool = "Tool";
  std::string command;
  std::string inputKey;
  std::optional<std::string> hostApp;
  std::string bundleId;
  Instant received{};
  std::optional<std::string> shownPill;

  /// The pill the card, focus, badge and notes use.
  const std::string& displayPill() const { return shownPill ? *shownPill : pillId; }
  bool operator==(const QueuedApproval&) const = default;
};

struct ApprovalQueue {
  enum class EnqueueResult { accepted, rejectedFull };

  std::vector<QueuedApproval> entries;  ///< the first is on the card

  /// Appends the entry unless `maxPending` already wait.
  EnqueueResult enqueue(QueuedApproval approval, std::size_t maxPending);
  /// Removes the entry with that id.
  std::optional<QueuedApproval> remove(const Uuid& id);
  /// The entries a later event of the session settles: the same tool call
  /// after "PostToolUse"/"PostToolUseFailure", everything of the session
  /// after a turn or session ends or a new prompt comes.
  std::vector<QueuedApproval> resolved(const std::string& byEvent, const std::string& sessionId,
                                       const std::string& pillId, const std::string& tool,
                                       const std::string& inputKey) const;
};

/// The tool input as compact JSON with sorted keys; empty for an empty input.
std::string approvalInputKey(const nlohmann::json& toolInput);

}  // namespace pemma
