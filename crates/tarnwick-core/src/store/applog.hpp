#pragma once
// The desktop program's one log file. Start-up installs a Logger once; any
// thread then appends "<UTC time>Z LEVEL message" lines through `log`. The file
// is opened and closed per line and rotated into one ".1" copy by size.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick_core::applog {

/// The severity of a line, written "INFO", "WARN" and "ERROR".
enum class Level { Info, Warn, Error };

/// The word written for a level.
std::string_view level_word(Level level);

/// Why a line could not be written.
struct LogError {
  std::string message;  ///< English, as the operating system or the logger put it
  const std::string& text() const { return message; }
  bool operator==(const LogError&) const = default;
};

/// The size the log may reach before it is rotated (5 MiB).
inline constexpr std::uint64_t DEFAULT_MAX_BYTES = 5'242'880;

/// The file writer behind the process-wide log.
struct Logger {
  std::filesystem::path path;                  ///< the log file
  std::uint64_t max_bytes = DEFAULT_MAX_BYTES;  ///< bytes the file may hold before rotation

  /// Appends one line: creates the folder, rotates the file to ".1" when the
  /// line would push it past `max_bytes` (never an empty file), then opens,
  /// appends and closes. Fails with the file system's error; nothing is
  /// written then.
  std::expected<void, LogError> write(Level level, std::string_view message) const;

  bool operator==(const Logger&) const = default;
};

/// The log file start-up uses: "tarnwick/tarnwick.log" in the user's log folder.
std::filesystem::path default_log_path();

/// The rotated copy of `log_path`: the same name with ".1" appended.
std::filesystem::path rotated_path(const std::filesystem::path& log_path);

/// One log line without its line feed: time stamp, level word and the message
/// with every CR and LF turned into a blank.
std::string format_line(std::string_view stamp, Level level, std::string_view message);

/// The current UTC time as "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string utc_stamp_millis();

/// Installs the process-wide logger. True when this call installed it; false
/// (and `logger` is dropped) when one was installed before. Writes nothing.
bool init(Logger logger);

/// Appends one line to the process-wide log under its mutex. Fails with
/// "applog::init was not called", "the log mutex is poisoned" (a writer was
/// aborted while it held the lock) or the file system's error.
std::expected<void, LogError> log(Level level, std::string_view message);

}  // namespace tarnwick_core::applog
