#pragma once
// Conversation titles that the agents give their own conversations: Claude
// Code's title records in the session transcript and Codex's session index,
// cleaned to one short line for the session list.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick_core::title {

/// Longest title, in Unicode scalar values.
inline constexpr std::size_t MAX_TITLE_CHARS = 60;

/// A transcript that could not be read (logged by the title poller).
struct ReadError {
  std::filesystem::path path;
  std::error_code error;
  /// "could not read <path>: <reason>" (log text, English).
  std::string text() const;
  bool operator==(const ReadError&) const = default;
};

/// One line, single blanks between words, at most 60 characters, never
/// empty; nothing when only white space and control characters were given.
std::optional<std::string> clean_title(std::string_view raw);

/// The last non-empty "thread_name" of the lines of Codex's session index
/// whose "id" equals `thread_id`. Lines that are not JSON objects are skipped.
std::optional<std::string> codex_title(std::string_view index_text, std::string_view thread_id);

/// The title in a Claude Code transcript: the last "custom-title" record's
/// title, else the last "ai-title" record's, else nothing. A missing file is
/// no title; an unreadable file or a line that is not UTF-8 is an error.
/// Only lines that hold one of the two record markers are parsed.
std::expected<std::optional<std::string>, ReadError> read_transcript_title(const std::filesystem::path& transcript);

/// `read_transcript_title` on the transcript of conversation `session_id`
/// started in `cwd`, under Claude Code's projects folder `projects`.
std::expected<std::optional<std::string>, ReadError> read_claude_title(const std::filesystem::path& projects,
                                                                      const std::filesystem::path& cwd,
                                                                      std::string_view session_id);

}  // namespace tarnwick_core::title
