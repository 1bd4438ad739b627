#pragma once
// The user's stop of computer control: the stop file the control servers
// read before any desktop action, and the end of the servers that run for a
// state folder.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick_core::control {

/// "<state folder>/control/stop".
std::filesystem::path stop_file(const std::filesystem::path& state_dir);

/// Writes the stop file empty (with its folder) or deletes it; a file that
/// is already gone counts as deleted. The failure is "<path>: <reason>".
std::expected<void, std::string> set_stopped(const std::filesystem::path& state_dir, bool stopped);

/// Sends SIGTERM to every other process of this user whose arguments after
/// the program are exactly "control" "mcp" "--state-dir" <state folder>, as
/// read from /proc; answers how many were signalled. A process that ended
/// in between is no failure.
std::expected<std::size_t, std::string> stop_servers(const std::filesystem::path& state_dir,
                                                     const std::filesystem::path& proc = "/proc");

}  // namespace tarnwick_core::control
