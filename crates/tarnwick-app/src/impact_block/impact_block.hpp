#pragma once
// The reach of a diff in the session diff view: the symbols the diff touches
// (found by name in the project's stored map) and the other files that use
// each. It only reads and draws; nothing in it acts.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_kb/impact.hpp>

namespace tarnwick::impact_block {

/// The analysis of one diff against the map built at `built_at`.
struct Report {
  std::string built_at;
  std::vector<tarnwick_kb::impact::Touched> touched;  ///< in the engine's order
  bool operator==(const Report&) const = default;
};
/// A report, or the text of why none could be made.
using Impact = std::expected<Report, std::string>;

/// "Impact: 2 symbols touched (by name, map of <built_at>)", or
/// "Impact: could not compute it: <text>".
std::string header_label(const Impact& impact);
/// "used by no other file", "used by 1 file", "used by <n> files", or the
/// ambiguous-name text when the users are unknown.
std::string users_text(const tarnwick_kb::impact::Touched& touched);
/// "<name>  <path>:<line>  ·  <users text>".
std::string line_text(const tarnwick_kb::impact::Touched& touched);

/// The whole block below the diff's summary: the header in the danger colour
/// for a failure, a collapsing section (closed at first, one per `key`) when
/// symbols were touched, else a plain label.
void draw(const Impact& impact, std::string_view key);
/// The scroll area (at most 220 points high) with the list.
void show(const std::vector<tarnwick_kb::impact::Touched>& touched, std::string_view key);
/// One line per touched symbol; those with users open onto them.
void show_list(const std::vector<tarnwick_kb::impact::Touched>& touched, std::string_view key);
/// The user files of one symbol, muted, in monospace.
void show_symbol(const tarnwick_kb::impact::Touched& touched);

}  // namespace tarnwick::impact_block
