#pragma once
// What the chat does to a session's agent, each as a job on its own thread:
// type a message into its pane (behind the gate that refuses while a
// permission waits), answer a permission request, cancel one the agent can no
// longer be answered on. Every job ends with success or one failure text.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <platform/lang.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_core/hooks/permission.hpp>

namespace tarnwick::chat_view {

namespace fs = std::filesystem;

/// A job's end: success, or the bare reason it failed.
using JobResult = std::expected<void, std::string>;
using Job = platform::window::task::Task<JobResult>;
using SpawnError = platform::window::task::SpawnError;

/// Nothing when a message may be typed into the session's pane now, else
/// the text (in `lang`) saying why not. Removes requests that an idle token
/// settled. Never waits.
std::optional<std::string> check_send(const fs::path& hook_dir, const std::string& session_id, platform::lang::Lang lang);

/// The send job's input.
struct SendInput {
  std::string target;  ///< the session's tmux session name
  std::string text;    ///< trimmed message
  std::optional<std::pair<fs::path, std::string>> permission_check;  ///< hook folder, session id
  platform::lang::Lang lang = platform::lang::Lang::En;
};

/// The send job's body: the gate when asked, then one paste and Enter.
JobResult run_send(const SendInput& input);
/// The answer job's body: the answer file, written atomically.
JobResult run_answer(const fs::path& hook_dir, const std::string& session_id, const std::string& request_id,
                     tarnwick_core::permission::PermissionAnswer answer);
/// The cancel job's body: Escape in the pane, the token "idle", silent requests removed.
JobResult run_cancel(const std::string& tmux_name, const fs::path& hook_dir, const std::string& session_id);

/// The three jobs on "tarnwick-chat-send", "tarnwick-permission-answer", "tarnwick-permission-cancel".
std::expected<Job, SpawnError> start_send(SendInput input);
std::expected<Job, SpawnError> start_answer(fs::path hook_dir, std::string session_id, std::string request_id,
                                            tarnwick_core::permission::PermissionAnswer answer);
std::expected<Job, SpawnError> start_cancel(std::string tmux_name, fs::path hook_dir, std::string session_id);

}  // namespace tarnwick::chat_view
