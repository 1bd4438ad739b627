#pragma once
// The fast path of the turn readers: transcript lines scanned once for the
// few members a turn is made of, without building a JSON tree. A line the
// scan is not sure of (bad JSON, a byte-order mark, an exponent, deep
// nesting) goes to the full JSON reader, so what comes out is always what
// `handoff`'s per-record readers give for the same text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/conversations/handoff.hpp>

namespace tarnwick_core::turn_scan {

/// Which agent wrote the lines.
enum class Format : std::uint8_t { Claude, Codex };

/// What a Codex rollout's earlier lines leave for its later ones: the turn
/// ids of nested tasks, whose completed items are not turns.
struct CodexState {
  std::set<std::string> children;
  std::vector<std::string> added;  ///< ids this reading put into `children`, in order
};

/// The turns of some transcript text, and how its last piece (what follows
/// the last line feed) read.
struct Lines {
  std::vector<handoff::Turn> turns;
  bool last_kept = false;  ///< the last piece read as a JSON value
  bool last_turn = false;  ///< and gave a turn
  bool operator==(const Lines&) const = default;
};

/// The turns of JSON Lines text as `handoff::parse_lines` and the record
/// readers give them: text that is not UTF-8 and a bad line other than the
/// last fail with InvalidData ("<path>:<line>: <parser text>"); a bad last
/// piece is dropped. `codex` carries the nested tasks of Codex lines read
/// before (a fresh state when none is given).
std::expected<Lines, handoff::ReadError> read(Format format, std::string_view text, const std::filesystem::path& path,
                                              CodexState* codex = nullptr);

/// One line's turn by the scan alone: nothing when the scan leaves the line
/// to the full reader, else the turn or none. Text that is not UTF-8 is left
/// to the full reader. Nested Codex tasks are noted in `codex`.
std::optional<std::optional<handoff::Turn>> scan_line(Format format, std::string_view line, CodexState& codex);

}  // namespace tarnwick_core::turn_scan
