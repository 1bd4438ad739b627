#pragma once
// Shows a file or folder in the desktop's file manager: selected in its
// folder through the FileManager1 service when one runs, otherwise by
// opening the folder that holds it with xdg-open.

#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::reveal {

/// Shows `path` in the file manager. Fails with "Does not exist: <path>"
/// when the path is gone (nothing is run then), "Could not run xdg-open:
/// <reason>", or "xdg-open <folder> failed (<status>): <error output>".
/// Blocks until the file manager took the request (meant for jobs).
std::expected<void, std::string> reveal(const std::filesystem::path& path);

/// The folder xdg-open shows for `path`: the folder that holds it.
std::filesystem::path containing_folder(const std::filesystem::path& path);

/// What the "show the log" command reveals: the log file; fails with "No
/// log: could not determine the home directory." when there is no home.
std::expected<std::filesystem::path, std::string> log_target();

/// What the "show the data folder" command reveals: the folder holding the
/// state file; fails with "No data folder for <path>" when it has none.
std::expected<std::filesystem::path, std::string> data_target(const std::filesystem::path& state_file);

}  // namespace tarnwick::reveal
