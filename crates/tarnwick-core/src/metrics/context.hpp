#pragma once
// The report Claude Code writes into the transcript when asked for /context:
// the model, the tokens in use out of the window, and a table of what fills
// the window. Pure text in, record out; a report of any other shape gives
// no breakdown.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::metrics::context {

/// One row of the report's category table.
struct ContextCategory {
  std::string name;             ///< the first cell whole, " (deferred)" included; never empty
  std::uint64_t tokens = 0;
  std::uint32_t percent_tenths = 0;  ///< 22.6% is 226
  bool deferred = false;             ///< the name ends with " (deferred)"
  bool operator==(const ContextCategory&) const = default;
};

/// A whole report.
struct ContextBreakdown {
  std::vector<ContextCategory> categories;  ///< in report order; never empty
  std::optional<std::string> model;
  std::optional<std::string> reported_at;  ///< set by the transcript reader: the record's timestamp
  std::uint64_t used = 0;                  ///< tokens in use
  std::uint64_t total = 0;                 ///< the window, in tokens
  bool stale = false;  ///< set by the transcript reader: a later model call changed the context
  bool operator==(const ContextBreakdown&) const = default;
};

/// A token figure such as "45.2k", "200k", "1.5M" or "3100"; none when it
/// does not read (a capital "K", a comma, more decimals than the suffix
/// allows, a value past 64 bits).
std::optional<std::uint64_t> parse_tokens(std::string_view text);

/// The cells of a table row "| a | b |", each trimmed; none when the row
/// does not begin and end with "|".
std::optional<std::vector<std::string_view>> cells(std::string_view row);

/// The breakdown of a "## Context Usage" report; none when any part of it
/// does not read.
std::optional<ContextBreakdown> parse_table(std::string_view text);

}  // namespace tarnwick_core::metrics::context
