#pragma once
// The reading side of the debate file protocol: whether an agent's file is
// finished (its last non-blank line is the end marker), its lines and
// sections, and the report, reply and resolution parsers. Strict in form:
// each fault gives one error that names its line or its finding.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/debate/debate.hpp>

namespace tarnwick_core::debate {

/// One line of a finished file: its number from 1 and its trimmed text.
struct NumberedLine {
  std::size_t number = 0;
  std::string_view text;
  bool operator==(const NumberedLine&) const = default;
};

/// A block that starts at a "### " heading.
struct Section {
  std::string_view heading;  ///< what follows "### ", trimmed
  std::size_t line = 0;      ///< the heading's line number
  std::vector<NumberedLine> lines;  ///< up to the next heading, blank lines left out
  bool operator==(const Section&) const = default;
};

/// The lines before the end marker, or none while the file is not finished.
/// The lines view `text`, which must outlive them.
std::optional<std::vector<NumberedLine>> body(std::string_view text);
/// True when the last non-blank line is exactly the end marker.
bool is_finished(std::string_view text);
/// The preamble (non-blank lines before the first heading) and the sections.
std::pair<std::vector<std::string_view>, std::vector<Section>> split(std::span<const NumberedLine> lines);

/// The number of "H<n>" (n from 1 to 4294967295), or none.
std::optional<std::uint32_t> finding_number(std::string_view text);
/// One finding from its section.
std::expected<Finding, DebateError> finding(const Section& section);
/// One (line number, value) per field name, in the order of the names.
std::expected<std::vector<std::pair<std::size_t, std::string>>, DebateError> values(
    std::span<const NumberedLine> lines, std::span<const std::string_view> names, std::string_view finding_name);

/// A reviewer's report.
ParseResult<Report> parse_report(std::string_view text);
/// The author's reply, checked against the expected finding ids.
ParseResult<Reply> parse_reply(std::string_view text, std::span<const FindingId> expected);
/// The author's resolution: the counts of its three sections.
ParseResult<Resolution> parse_resolution(std::string_view text, std::span<const ReviewerSpec> reviewers);

}  // namespace tarnwick_core::debate
