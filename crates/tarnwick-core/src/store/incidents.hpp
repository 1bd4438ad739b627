#pragma once
// The incident log: "incidents.jsonl" beside the application log, one compact
// JSON record per line, moved aside to ".1" past 256 KiB; and the short
// plain-text report of the newest records that the user copies and sends.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::incidents {

enum class Kind : uint8_t { WheelUpdate, WheelStillLost };
enum class Result : uint8_t { Updated, Unchanged, Failed, TimedOut, StillLost };
enum class WheelAfter : uint8_t { Unknown, StillLost };

/// One record; written with its keys in this order.
struct Incident {
  std::string at;  ///< UTC, "2026-05-01T09:30:00Z"
  Kind kind = Kind::WheelUpdate;
  std::string tarnwick_version;
  std::optional<std::string> codex_before;
  std::optional<std::string> codex_after;
  Result result = Result::Unchanged;
  std::string detail;  ///< the update's output after `sanitize`; empty for still-lost records
  uint32_t sessions = 0;
  uint32_t reloaded_auto = 0;
  uint32_t reloaded_confirmed = 0;
  uint32_t postponed = 0;
  uint32_t reload_failed = 0;
  WheelAfter wheel_after = WheelAfter::Unknown;
  bool operator==(const Incident&) const = default;
};

/// A file operation that failed: the system's text.
struct IoError {
  std::string message;
  const std::string& text() const { return message; }
  bool operator==(const IoError&) const = default;
};

/// The size past which the file is moved aside before the next record.
inline constexpr uint64_t ROTATE_BYTES = 262144;

/// "incidents.jsonl" in the folder of the application log; nothing without a home folder.
std::optional<std::filesystem::path> default_path();
/// The record as one line of compact JSON, without the line feed.
std::string to_line(const Incident& incident);
/// Appends one record (creating the folder, rotating a file past ROTATE_BYTES first).
std::expected<void, IoError> append(const std::filesystem::path& path, const Incident& incident);
/// The last `n` lines of the file, newest first; a missing file has none.
std::expected<std::vector<std::string>, IoError> newest_lines(const std::filesystem::path& path, size_t n);
/// The report of the `n` newest records (the older generation fills up); empty without any.
std::expected<std::string, IoError> report(const std::filesystem::path& path, size_t n);
/// An output made fit to store: no ANSI sequences, the home folder as "~",
/// at most the last 4,000 bytes (cut on a character boundary).
std::string sanitize(std::string_view text, const std::optional<std::string>& home);
/// The text without ANSI escape sequences.
std::string strip_ansi(std::string_view text);
/// UTC now as "YYYY-MM-DDTHH:MM:SSZ".
std::string now_stamp();

/// The job behind a written incident: the failure message, or nothing.
std::optional<std::string> write_job(const Incident& incident);
/// The job behind the report copy: the report of the 20 newest, or a message.
std::expected<std::string, std::string> report_job();

}  // namespace tarnwick_core::incidents
