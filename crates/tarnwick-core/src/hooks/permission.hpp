#pragma once
// Permission requests answered through files: the agent's permission hook
// writes a request and keeps an alive file fresh while it waits; the window
// lists the waiting requests, describes them, writes the answer and removes
// requests whose hook died or whose turn is over. Also the hook's shell script.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick_core::permission {

namespace fs = std::filesystem;
using agent_state::Clock;
using agent_state::IoError;

/// One waiting request.
struct PermissionRequest {
  std::string id;             ///< 16 lowercase hex digits
  std::string tool_name;
  nlohmann::json tool_input;  ///< any JSON value
  bool operator==(const PermissionRequest&) const = default;
};

/// The waiting requests of a session whose hook is alive, oldest first, and
/// the newest arrival among requests whose hook went silent.
struct PermissionQueue {
  std::vector<PermissionRequest> requests;
  std::optional<Clock::time_point> latest_silent;
  bool operator==(const PermissionQueue&) const = default;
};

/// The state of one request at a moment.
struct RequestStatus {
  enum class Kind { Alive, Silent, Gone };
  Kind kind = Kind::Gone;
  Clock::time_point arrived{};  ///< the request's arrival, for Silent
  bool operator==(const RequestStatus&) const = default;
};

/// The user's answer.
enum class PermissionAnswer { Allow, Deny, AskInChat };

/// "allow", "deny" or "ask-in-chat".
std::string_view answer_text(PermissionAnswer answer);

/// Seconds of silence after which a request counts as silent, and given up.
inline constexpr std::chrono::seconds ALIVE_WINDOW{5};
inline constexpr std::chrono::seconds GIVE_UP{660};

/// The base path of a session's requests: <hook folder>/<id>.permission.
fs::path base_path(const fs::path& hook_dir, std::string_view session_id);
fs::path request_path(const fs::path& hook_dir, std::string_view session_id, std::string_view request_id);
fs::path alive_path(const fs::path& hook_dir, std::string_view session_id, std::string_view request_id);
fs::path answer_path(const fs::path& hook_dir, std::string_view session_id, std::string_view request_id);

/// Whether `text` is a request id: 16 characters of 0-9 and a-f.
bool valid_id(std::string_view text);

/// The request ids of the session's request files, in directory order. A
/// missing folder gives none.
std::expected<std::vector<std::string>, IoError> request_ids(const fs::path& hook_dir,
                                                             std::string_view session_id);

/// The request's status at `now`; removes the files of a request given up.
std::expected<RequestStatus, IoError> status(const fs::path& hook_dir, std::string_view session_id,
                                             std::string_view request_id, Clock::time_point now);

/// The session's queue at `now`. A malformed request fails the whole read
/// with "permission request: {reason}".
std::expected<PermissionQueue, IoError> read_queue(const fs::path& hook_dir, std::string_view session_id,
                                                   Clock::time_point now);

/// Writes the answer file atomically. A bad id fails with InvalidInput
/// "permission answer: bad id" before touching any file.
std::expected<void, IoError> write_answer(const fs::path& hook_dir, std::string_view session_id,
                                          std::string_view request_id, PermissionAnswer answer);

/// Removes the request, alive, answer and ".tmp" files; missing ones are skipped.
std::expected<void, IoError> remove_request_files(const fs::path& hook_dir, std::string_view session_id,
                                                  std::string_view request_id);

/// Removes every silent request of the session.
std::expected<void, IoError> remove_dead_requests(const fs::path& hook_dir, std::string_view session_id,
                                                  Clock::time_point now);

/// With the state Idle, removes the silent requests older than the idle token.
std::expected<void, IoError> remove_settled_requests(
    const fs::path& hook_dir, std::string_view session_id,
    const std::optional<std::pair<agent_state::AgentState, Clock::time_point>>& state, Clock::time_point now);

/// The error of a malformed request: InvalidData "permission request: {reason}".
IoError bad_request(std::string_view reason);

/// A heading and a body describing the request, in the interface language.
std::pair<std::string, std::string> describe_parts(const PermissionRequest& request);

/// The permission hook's one-line shell script for the base path.
std::string answer_hook_command_in(const fs::path& base, const fs::path& token_file,
                                   const std::optional<std::string>& distro);

/// The refusal of the agent's question tool.
std::string refuse_question_hook_command();

}  // namespace tarnwick_core::permission
