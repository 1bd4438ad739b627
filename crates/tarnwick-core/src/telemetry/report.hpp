#pragma once
// The anonymous daily usage report: one UTC day's counts from
// telemetry.json and its token use per source and model, as the compact
// JSON posted to "/v1/daily".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/telemetry/local.hpp>
#include <tarnwick_core/usage/event.hpp>

namespace tarnwick_core::telemetry {

/// One day's tokens of one (source, model).
struct TokenRow {
  std::string source;  ///< "claude" or "codex"
  std::string model;   ///< the cleaned model name, or "other"
  std::uint64_t input = 0;
  std::uint64_t cache_write = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t output = 0;
  bool operator==(const TokenRow&) const = default;
  std::uint64_t total() const { return input + cache_write + cache_read + output; }
};

/// The most rows a report holds.
inline constexpr std::size_t MAX_TOKEN_ROWS = 50;

struct DailyReport {
  std::uint32_t v = 1;
  std::string install_id;
  std::string day;  ///< "%Y-%m-%d"
  std::string app_version;
  std::string os_version;
  std::string arch;
  Counters counters;
  std::vector<TokenRow> tokens;
  bool operator==(const DailyReport&) const = default;
  /// The compact JSON (no white space, no final line feed).
  std::string to_json() const;
};

/// A model name as reported: a final "[…]" of 1 to 8 letters or digits cut
/// off, then the name when it is 1 to 64 of [A-Za-z0-9-.:_], else "other".
std::string clean_model(std::string_view model);

/// The UTC day number of a time stamp (floor of seconds / 86400).
std::int64_t day_number(std::int64_t unix_seconds);

/// At most 50 rows: beyond 50 − (number of sources) rows by total, the rest
/// folded into each source's "other"; sorted by (source, model).
std::vector<TokenRow> cap_rows(std::vector<TokenRow> rows);

/// The day's rows from the files (one event per message id), at most 50.
std::vector<TokenRow> daily_tokens(std::span<const usage::event::FileUsage> files, std::int64_t day);

}  // namespace tarnwick_core::telemetry
