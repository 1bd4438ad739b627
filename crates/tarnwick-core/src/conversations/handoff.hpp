#pragma once
// Conversation turns read from Claude Code transcripts and Codex rollouts
// (what the user typed and what the agent answered, nothing else), and the
// hand-off text that gives a conversation to the next agent.

#include <filesystem>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::handoff {

/// Who spoke.
enum class Role : std::uint8_t { User, Agent };

/// One turn: trimmed, never empty text; inner line breaks kept.
struct Turn {
  Role role = Role::User;
  std::string text;
  bool operator==(const Turn&) const = default;
};

/// A failed read of a transcript. `NotFound` and `InvalidData` are kept
/// apart from the rest so callers can tell them.
struct ReadError {
  enum class Kind : std::uint8_t { NotFound, InvalidData, Other };
  Kind kind = Kind::Other;
  std::string message;  ///< the system's or the parser's text, with the path where it helps
  std::string text() const { return message; }
  bool operator==(const ReadError&) const = default;
};

/// Every JSON value of a JSON Lines file, in file order. A bad line other
/// than the last fails with InvalidData "<path>:<line>: <parser text>"; a bad
/// last piece (a line still being written) is dropped. Text that is not UTF-8
/// is InvalidData; open and read failures keep their kind.
std::expected<std::vector<nlohmann::json>, ReadError> read_lines(const std::filesystem::path& path);
/// The values of JSON Lines text as `read_lines` takes a file's (`path`
/// names the file in errors). `last_kept`, when given, tells whether the
/// piece after the last line feed gave a value.
std::expected<std::vector<nlohmann::json>, ReadError> parse_lines(std::string_view text,
                                                                  const std::filesystem::path& path,
                                                                  bool* last_kept = nullptr);
/// A file's bytes from `offset` to its end; open and read failures keep their kind.
std::expected<std::string, ReadError> read_from(const std::filesystem::path& path, std::uint64_t offset);

/// The accepted items' "text" of a content list, trimmed, empty ones dropped,
/// joined by line feeds; nothing when the content is no list or nothing is left.
std::optional<std::string> joined_text(const nlohmann::json& content, std::initializer_list<std::string_view> types);

/// `text` without Unicode white space at either end.
std::string_view trim_text(std::string_view text);
/// True when trimmed user-side text is what the harness wrote rather than
/// what the user typed (an interruption note, local command output).
bool harness_note(std::string_view text);

/// The turn of one Claude Code transcript record, or none.
std::optional<Turn> claude_turn(const nlohmann::json& record);
/// All turns of a Claude Code transcript.
std::expected<std::vector<Turn>, ReadError> claude_turns(const std::filesystem::path& path);

/// The last step of the Codex reader: trim, drop harness wrappers (user
/// side only) and empty texts.
std::optional<Turn> codex_turn(const std::optional<std::string>& text, Role role);
/// The turn of one Codex rollout record, or none; the turn ids of nested
/// tasks it starts go into `children`, and their completed items give none.
std::optional<Turn> codex_record(const nlohmann::json& record, std::set<std::string>& children);
/// All turns of a Codex rollout.
std::expected<std::vector<Turn>, ReadError> codex_turns(const std::filesystem::path& path);

/// The hand-off text (Spanish, Markdown): title with the agent's label, the
/// data-only notice, the count line, then each turn fenced by "<<<DATA" and
/// "DATA>>>" lines. Never fails.
std::string render(model::Agent agent, const std::vector<Turn>& turns, std::size_t total);

}  // namespace tarnwick_core::handoff
