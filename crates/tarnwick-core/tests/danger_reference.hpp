#pragma once
// The danger classifier as first written, kept as the oracle that the
// library's faster classifier is compared with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tarnwick_core/safety/danger.hpp>

namespace danger_reference {

/// The reference verdict on a command.
tarnwick_core::danger::DangerVerdict classify_command(std::string_view command, const std::filesystem::path& root);

/// The reference verdict on a dialog.
tarnwick_core::danger::DangerVerdict classify(const tarnwick_core::pane_dialog::Dialog& dialog,
                                              const std::filesystem::path& root);

/// The reference reason and project-code flag of a command at a depth.
std::pair<std::optional<std::string>, bool> command_check(std::string_view command,
                                                          const std::filesystem::path& root, int depth);

/// The other helpers, as first written.
std::optional<std::string_view> named_reason(std::string_view word);
size_t strip_prefixes(const std::vector<std::string>& words);
bool reads_config(std::span<const std::string> args);
bool pip_downloads(std::span<const std::string> args);
bool in_control_dir(std::string_view path);
bool leaves_worktree(std::string_view path, const std::filesystem::path& root);
bool mentions_secret(std::string_view text);

}  // namespace danger_reference
