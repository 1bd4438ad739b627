#pragma once
// A project's earlier Claude Code conversations: the folders they may have
// been held in (the project folder and its git worktrees) and the transcripts
// under Claude Code's projects folder for those folders, each with its id,
// title, time and size, newest first.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick_core::conversations {

namespace fs = std::filesystem;

/// Bytes read at a time by the backward title search.
inline constexpr std::size_t TITLE_CHUNK = 65536;

/// One earlier conversation.
struct Conversation {
  std::string id;                    ///< canonical lower-case UUID, the transcript's file name stem
  fs::path folder;                   ///< the root it was found for, as given
  std::optional<std::string> title;  ///< the last title record's value (may be empty)
  std::chrono::system_clock::time_point modified{};  ///< the transcript's modification time
  std::uint64_t size = 0;
  bool operator==(const Conversation&) const = default;
};

/// A failed listing: the system error and the path it concerns.
struct ListError {
  std::error_code code;
  fs::path path;
  /// "<path>: <system text>".
  std::string text() const;
  bool operator==(const ListError&) const = default;
};

/// The project folder, then every other worktree git lists for it (in git's
/// order, each folder once by its canonical path). Never fails: without git
/// or a repository, the project folder alone.
std::vector<fs::path> project_roots(const fs::path& project);

/// The path with links, "." and ".." resolved; the path unchanged when that fails.
fs::path canonical(const fs::path& path);

/// Whether `text` is a UUID in canonical lower-case hyphenated form.
bool is_canonical_uuid(std::string_view text);

/// The conversations of the roots under the projects folder, newest first
/// (stable for equal times). Missing folders and files that vanish are
/// skipped; any other file-system error fails the whole listing.
std::expected<std::vector<Conversation>, ListError> list_claude_in(const fs::path& projects,
                                                                   const std::vector<fs::path>& roots);

/// The title of a piece of transcript text: the last line's "customTitle" of
/// a "custom-title" record or "aiTitle" of an "ai-title" record that is a text.
std::optional<std::string> title_from(std::string_view text);

}  // namespace tarnwick_core::conversations
