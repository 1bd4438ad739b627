#pragma once
// What the chat shows of a session, as the background reads hand it over:
// the conversation (turns, or why there are none) and the pending permission
// (nothing, a request, a failed read, or a wait no live request carries).

#include <expected>
#include <string>
#include <vector>

#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/hooks/permission.hpp>

namespace tarnwick::chat_loader {

/// A conversation read that gave no turns.
struct ReadFailure {
  enum class Kind : std::uint8_t { Missing, Unreadable };
  Kind kind = Kind::Missing;  ///< Missing: the conversation does not exist yet
  std::string text;
  bool operator==(const ReadFailure&) const = default;
};

/// The latest conversation read of a session.
using ConversationRead = std::expected<std::vector<tarnwick_core::handoff::Turn>, ReadFailure>;

/// What the agent waits for.
struct Pending {
  enum class Kind : std::uint8_t { Nothing, Request, Failed, Interrupted };
  Kind kind = Kind::Nothing;
  tarnwick_core::permission::PermissionRequest request;  ///< Request
  std::string text;                                      ///< Failed: why the request files could not be read
  bool operator==(const Pending&) const = default;
};

/// The latest pending read of a session: the pending state or an error text.
using PendingRead = std::expected<Pending, std::string>;

}  // namespace tarnwick::chat_loader
