#pragma once
// The usage log: one compact JSON line per successful `kb` sub-command,
// appended to usage.jsonl in one write on a file opened for appending, so
// lines of several processes never interleave; and the counts read back.
// The file only grows: the counts need every line.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

namespace tarnwick_kb::usage {

enum class UseCommand : std::uint8_t { Summary, Query, Map, Docs, History, Remember };

/// One use.
struct Use {
  std::int64_t at = 0;  ///< seconds since the epoch
  UseCommand command = UseCommand::Query;
  std::optional<std::string> session;
  bool operator==(const Use&) const = default;
};

struct UsageCounts {
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t> by_session;  ///< ordered by the tag's bytes
  bool operator==(const UsageCounts&) const = default;
};

/// An input/output failure with its text.
struct UsageError {
  std::string text;
  bool operator==(const UsageError&) const = default;
};

/// The compact line of a use, with its line feed.
auto line_of(const Use& use) -> std::string;
/// Appends one line to <dir>/usage.jsonl in a single write; the folder is not created.
auto append(const std::filesystem::path& dir, const Use& use) -> std::expected<void, UsageError>;
/// Counts the readable lines; none when the file is missing; fails on other read errors and non-UTF-8 text.
auto counts(const std::filesystem::path& dir) -> std::expected<UsageCounts, UsageError>;

}  // namespace tarnwick_kb::usage
