#pragma once
// The local telemetry store, "telemetry.json" in the state folder: the
// anonymous install id, the counts of each day not yet pruned and whether
// the user has answered the usage notice. No threads and no lock of its
// own: callers hold the service's file lock around load, change and save.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <tarnwick_core/usage/event.hpp>

namespace tarnwick_core::telemetry {

/// Feature uses of one day, in index order (also the order in the file).
struct Features {
  std::uint64_t voice = 0;
  std::uint64_t cloud = 0;
  std::uint64_t diff = 0;
  std::uint64_t metrics_panel = 0;
  std::uint64_t office = 0;
  bool operator==(const Features&) const = default;
  /// The count of index 0 to 4.
  std::uint64_t& at(std::size_t index);
};

/// The counts of one day.
struct Counters {
  std::map<std::string, std::uint64_t> sessions;  ///< "claude", "codex"
  Features features;
  bool operator==(const Counters&) const = default;
  /// Adds one agent session of `source`.
  void count_session(usage::event::Source source);
};

/// The name a source has in the file and the report: "claude" or "codex".
std::string_view source_name(usage::event::Source source);

/// A failure to load or save, with its text.
struct StoreError {
  std::error_code code;  ///< invalid_argument for a file that does not read
  std::string message;
  const std::string& text() const { return message; }
};

namespace local {

/// "telemetry.json".
inline constexpr const char* FILE_NAME = "telemetry.json";

struct LocalTelemetry {
  std::string install_id;
  std::map<std::string, Counters> days;  ///< by "%Y-%m-%d"
  bool notice_seen = false;
  bool operator==(const LocalTelemetry&) const = default;

  /// Reads the folder's telemetry.json; a missing one is made with a new id
  /// and saved at once. A file that does not read is an error and is left as it is.
  static std::expected<LocalTelemetry, StoreError> load_or_create(const std::filesystem::path& dir);
  /// Writes the record atomically (the folder made first).
  std::expected<void, StoreError> save(const std::filesystem::path& dir) const;
  /// Drops every day before `day`.
  void prune(const std::string& day);
  /// The day's counters, made empty when missing.
  Counters& counters_mut(const std::string& day);
};

/// The file's text (two-space indentation, no final line feed), and its reading.
std::string to_text(const LocalTelemetry& t);
std::expected<LocalTelemetry, std::string> from_text(std::string_view text);

}  // namespace local

/// The UTC day of `unix_seconds` as "%Y-%m-%d".
std::string day_key(std::int64_t unix_seconds);

}  // namespace tarnwick_core::telemetry
