#pragma once
// Agent memory: short facts agents save for later sessions, per project and
// globally, in an append-only "memory.jsonl". Adding, approving, rejecting and
// deleting all append a line; readers fold the lines into the current facts.
// The file only grows: the folding needs every line, so it is never rewritten.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <variant>
#include <vector>

namespace tarnwick_kb::memory {

/// One fact.
struct Entry {
  std::string id;  ///< lower-case v4 UUID
  std::int64_t at = 0;  ///< seconds since the epoch
  std::optional<std::string> session;
  std::optional<std::string> project_id;  ///< a global fact: the project whose agent saved it
  std::string text;  ///< cleaned: at most 2000 characters, no line breaks
  bool operator==(const Entry&) const = default;
};

/// A fact of the folder (project fact, or an approved global one).
struct Add {
  Entry entry;
  bool operator==(const Add&) const = default;
};
/// Removes the fact `id` (a rejection, or a deletion after approval).
struct Delete {
  std::string id;
  std::int64_t at = 0;
  bool operator==(const Delete&) const = default;
};
/// A global fact that waits for the person's approval.
struct Pending {
  Entry entry;
  bool operator==(const Pending&) const = default;
};
/// One line of memory.jsonl.
using Line = std::variant<Add, Delete, Pending>;

inline constexpr std::size_t TEXT_LIMIT = 2000;
inline constexpr std::string_view FILE_NAME = "memory.jsonl";

/// Why a fact's text was refused.
struct MemoryError {
  enum class Kind { Empty, TooLong };
  Kind kind = Kind::Empty;
  std::size_t count = 0;  ///< TooLong: characters after cleaning
  /// "the text is empty" / "the text has 2001 characters; the limit is 2000".
  auto text() const -> std::string;
  bool operator==(const MemoryError&) const = default;
};

/// <state folder>/kb/global. Nothing is created.
auto global_dir(const std::filesystem::path& state_dir) -> std::filesystem::path;

/// Tab, line feed and carriage return become spaces, other C0 and C1
/// controls are dropped, Unicode white space is trimmed from both ends.
auto clean_text(std::string_view text) -> std::expected<std::string, MemoryError>;

/// The compact JSON of a line with its line feed.
auto line_of(const Line& line) -> std::string;
/// One line parsed; nothing for a damaged one.
auto parse_line(std::string_view text) -> std::optional<Line>;

/// Why a line was not appended: the system's error, or a write that ended
/// early ("wrote <n> of <length> bytes of the memory line").
struct AppendError {
  std::error_code code;
  std::string text;  ///< set for a short write
  auto message() const -> std::string { return text.empty() ? code.message() : text; }
};

/// Creates the folder when missing and appends the line in one write.
auto append(const std::filesystem::path& dir, const Line& line) -> std::expected<void, AppendError>;
/// Every valid line of the folder's file in file order; none when it is missing.
auto read_lines(const std::filesystem::path& dir) -> std::expected<std::vector<Line>, std::error_code>;
/// The folder's facts: add lines no delete line names, first add per id, file order.
auto load(const std::filesystem::path& dir) -> std::expected<std::vector<Entry>, std::error_code>;
/// The most global facts that may wait for approval at once: past it
/// `remember --global` is refused until the person has reviewed some.
inline constexpr std::size_t MAX_PENDING = 200;

/// The facts waiting for approval: pending lines no add or delete line names.
auto pending(const std::filesystem::path& dir) -> std::expected<std::vector<Entry>, std::error_code>;
/// Whether an entry passes: its id is not excluded and is taken for the first time.
bool first_per_id(const std::unordered_set<std::string>& excluded, std::unordered_set<std::string>& taken,
                  const Entry& entry);

}  // namespace tarnwick_kb::memory
