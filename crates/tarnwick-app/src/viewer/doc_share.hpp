#pragma once
// Sharing a document file from the viewer: by email (xdg-email with the
// file attached), as a file on the clipboard (text/uri-list, which file
// managers paste), or shown in the file manager. Each blocks while its
// program takes the request: run them on a job.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tarnwick::doc_share {

enum class Way : std::uint8_t { Email, Copy, Reveal };

/// "file:///a/b%20c.md" for an absolute path, bytes outside the unreserved
/// set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

/// Shares `path` that way; the reason when it could not.
std::expected<void, std::string> share(Way way, const std::filesystem::path& path);

}  // namespace tarnwick::doc_share
