#pragma once
// Which state folder a session of the own tmux server was made for. A
// session is marked in the very call that makes it, so a Tarnwick killed
// before it recorded the session still leaves a mark; the next start ends
// such sessions, and only those: marked for its own folder, named
// "tarnwick-…", and named by no session record. Sessions of another state
// folder sharing the server, and unmarked ones, are left alone.

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick_core::tmux {

/// The session option that names the state folder a session was made for.
inline constexpr std::string_view STATE_OPTION = "@tarnwick-state";

/// `new_session`, the session marked in the same tmux call as made for `state_dir`.
std::expected<void, TmuxError> new_session_for(std::string_view name, const std::filesystem::path& folder,
                                               const std::filesystem::path& state_dir);

/// Ends the sessions of the own server named "tarnwick-…" and marked for
/// `state_dir` that `named` does not hold; returns the names ended. A server
/// that is not running has none; a failed call is in the error.
std::expected<std::vector<std::string>, TmuxError> reap_unrecorded(const std::filesystem::path& state_dir,
                                                                   const std::set<std::string>& named);

}  // namespace tarnwick_core::tmux
