#pragma once
// Which files the document viewer shows and as what, and how a path the
// user clicked in a terminal becomes a document path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick_core::doc {

/// What a document file is shown as.
enum class Kind : std::uint8_t { Markdown, Image, Document };

/// The kind of a file by its extension alone (ASCII case-insensitive);
/// none for any other file or no extension.
std::optional<Kind> kind_of(const std::filesystem::path& path);

/// The path inside a clicked text: white space, quotes, brackets and
/// trailing punctuation stripped, and a ":line" or ":line:column" cut off.
std::string_view clean_candidate(std::string_view text);

/// The existing regular document file a clicked text names, relative to
/// `base` unless it begins with "/"; none when it names nothing the viewer
/// shows.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& base, std::string_view text);

}  // namespace tarnwick_core::doc
