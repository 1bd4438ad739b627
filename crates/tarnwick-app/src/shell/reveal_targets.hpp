#pragma once
// What the "show the log" and "show the data folder" commands hand to the
// desktop's reveal: Tarnwick's log file and the folder of its state file.

#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::reveal_targets {

/// What the "show the log" command reveals: the log file; fails with "No
/// log: could not determine the home directory." when there is no home.
std::expected<std::filesystem::path, std::string> log_target();

/// What the "show the data folder" command reveals: the folder holding the
/// state file; fails with "No data folder for <path>" when it has none.
std::expected<std::filesystem::path, std::string> data_target(const std::filesystem::path& state_file);

}  // namespace tarnwick::reveal_targets
