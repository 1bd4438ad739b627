#pragma once
// The records every usage step works on: one model response with its token
// counts, one completed agent turn, and what a whole transcript file yields.
// Their JSON form is the one the usage cache stores.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick_core::json {
class Reader;
}

namespace tarnwick_core::usage::event {

/// A point in time: whole seconds since the Unix epoch plus nanoseconds (UTC).
struct Time {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  ///< below 1,000,000,000
  auto operator<=>(const Time&) const = default;
};

/// Which agent wrote a transcript.
enum class Source { Claude, Codex };

/// One model response with its token counts.
struct UsageEvent {
  Time at;
  Source source = Source::Claude;
  std::string model;  ///< exactly as the transcript names it
  std::uint64_t input = 0;        ///< not served from the prompt cache
  std::uint64_t cache_write = 0;  ///< written into the prompt cache (0 for Codex)
  std::uint64_t cache_read = 0;
  std::uint64_t output = 0;
  std::optional<std::string> message_id;  ///< Claude Code only
  bool operator==(const UsageEvent&) const = default;
};

/// The four counters of an event, for sums.
struct Tokens {
  std::uint64_t input = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t output = 0;
  void add(const UsageEvent& e) {
    input += e.input;
    cache_write += e.cache_write;
    cache_read += e.cache_read;
    output += e.output;
  }
  void add(const Tokens& t) {
    input += t.input;
    cache_write += t.cache_write;
    cache_read += t.cache_read;
    output += t.output;
  }
  /// The four counters added together.
  std::uint64_t total() const { return input + cache_write + cache_read + output; }
  bool operator==(const Tokens&) const = default;
};

/// The four counters of one event added together.
inline std::uint64_t total_of(const UsageEvent& e) { return e.input + e.cache_write + e.cache_read + e.output; }

/// One completed agent turn.
struct TurnSpan {
  Time at;                        ///< when the end of the turn was reported
  std::uint64_t duration_ms = 0;  ///< as the agent reported it
  bool operator==(const TurnSpan&) const = default;
};

/// Everything one transcript file yields.
struct FileUsage {
  Source source = Source::Claude;
  std::optional<std::string> session_id;
  std::optional<std::string> project;  ///< the working folder, as written
  bool subagent = false;               ///< set by the scan, never by the parsers
  std::vector<UsageEvent> events;
  std::vector<TurnSpan> turns;
  bool operator==(const FileUsage&) const = default;
};

/// Appends the compact JSON form (no white space, keys in field order).
/// Appends `v` in decimal.
void write_u64(std::string& out, std::uint64_t v);
void write_time(std::string& out, Time t);
void write_file_usage(std::string& out, const FileUsage& f);

/// Reads the stored forms; failures stay in the reader ("struct FileUsage", ...).
Time read_time(json::Reader& r);
FileUsage read_file_usage(json::Reader& r);

}  // namespace tarnwick_core::usage::event
