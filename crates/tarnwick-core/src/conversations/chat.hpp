#pragma once
// A session's conversation: finds the transcript its agent writes (Claude
// Code or Codex) and reads it into turns. No state, file-system work only.

#include <expected>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/conversations/handoff.hpp>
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

/// What is kept of a transcript at the moment it was read: its size and
/// modification time. Equal only when size, seconds and nanoseconds are.
struct Stamp {
  std::uint64_t len = 0;        ///< bytes
  std::int64_t seconds = 0;     ///< modification time, seconds since the epoch
  std::uint32_t nanos = 0;      ///< below 1,000,000,000
  bool operator==(const Stamp&) const = default;
};

/// A conversation as it was read, with the transcript's stamp at that read.
struct History {
  Stamp stamp;
  std::vector<handoff::Turn> turns;
  bool operator==(const History&) const = default;
};

/// The whole conversation, oldest first.
std::expected<std::vector<handoff::Turn>, ChatError> read_turns(const session::SessionEnv& env, const model::Session& session);

/// The conversation, unless the transcript's stamp equals the previous
/// read's: then the previous turns come back without opening the file. The
/// stamp is taken before the read, so a file growing meanwhile is read again
/// next time. Errors as `read_turns`; the previous history is dropped on any.
std::expected<History, ChatError> read_turns_since(const session::SessionEnv& env, const model::Session& session,
                                                   std::optional<History> previous);

/// Claude Code's folder name for a working folder: every byte that is not an
/// ASCII letter or digit becomes "-".
std::string cwd_folder(const std::filesystem::path& cwd);

}  // namespace tarnwick_core::chat
