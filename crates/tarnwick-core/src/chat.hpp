#pragma once
// A session's conversation: finds the transcript its agent writes (Claude
// Code or Codex) and reads it into turns. No state, file-system work only.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <tarnwick_core/handoff.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick_core::chat {

/// Why a conversation could not be read.
struct ChatError {
  enum class Kind : std::uint8_t { Metrics, NoConversationId, Unsupported, NotFound, Io, Corrupt };
  Kind kind = Kind::Io;
  model::Agent agent = model::Agent::ClaudeCode;  ///< Unsupported
  std::filesystem::path path;                     ///< NotFound, Io, Corrupt
  std::string message;                            ///< Io, Corrupt: the reader's text; Metrics: the search's text
  /// The user text in the interface language.
  std::string text() const;
  bool operator==(const ChatError&) const = default;
};

/// Which turn reader applies to a transcript.
using TurnReader = std::expected<std::vector<handoff::Turn>, handoff::ReadError> (*)(const std::filesystem::path&);

/// The transcript and its reader: Claude Code's path is built (not checked);
/// a Codex rollout is searched under the sessions folder (NotFound carries
/// the search pattern). Other agents are Unsupported; no id is NoConversationId.
std::expected<std::pair<std::filesystem::path, TurnReader>, ChatError> history(const session::SessionEnv& env,
                                                                               const model::Session& session);

/// The whole conversation, oldest first.
std::expected<std::vector<handoff::Turn>, ChatError> read_turns(const session::SessionEnv& env, const model::Session& session);

/// Claude Code's folder name for a working folder: every byte that is not an
/// ASCII letter or digit becomes "-".
std::string cwd_folder(const std::filesystem::path& cwd);

}  // namespace tarnwick_core::chat
