#pragma once
// Shows a file or folder in the desktop's file manager: selected in its
// folder through the FileManager1 service when one runs, otherwise by
// opening the folder that holds it with xdg-open.

#include <expected>
#include <filesystem>
#include <string>

namespace platform::desktop::reveal {

/// Shows `path` in the file manager. Fails with "Does not exist: <path>"
/// when the path is gone (nothing is run then), "Could not run xdg-open:
/// <reason>", or "xdg-open <folder> failed (<status>): <error output>".
/// Blocks until the file manager took the request (meant for jobs).
std::expected<void, std::string> reveal(const std::filesystem::path& path);

/// The folder xdg-open shows for `path`: the folder that holds it.
std::filesystem::path containing_folder(const std::filesystem::path& path);

}  // namespace platform::desktop::reveal
