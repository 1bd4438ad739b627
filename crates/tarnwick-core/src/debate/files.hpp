#pragma once
// The writing side of the debate file protocol: the debate folder, every file
// name, the briefs in both interface languages and the lines typed into the
// agents' panes. Pure functions of the debate record and the language in
// force; file names, headings, field names, labels and verdict words are
// fixed Spanish literals in both languages.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/debate/debate.hpp>

namespace tarnwick_core::debate {

/// The fixed names of the debate folder's files.
inline constexpr std::string_view TOPIC_FILE = "tema.md";
inline constexpr std::string_view REPLY_FILE = "respuesta-r1.md";
inline constexpr std::string_view RESOLUTION_FILE = "resolucion.md";
/// The placeholder for a reviewer's own command line name: "<agent>" / "<agente>".
std::string_view agent_placeholder();

/// The file name of a brief kind ("encargo-r1.md", ...).
std::string_view brief_file(Brief brief);

/// `folder` joined with `name`, as relative path text with "/".
std::string join(std::string_view folder, std::string_view name);

/// "docs/plans/debate-{short id}" for the author session's id, or `BadShortId`.
std::expected<std::string, DebateError> debate_dir(std::string_view session_id);
/// The folder joined with "r{round+1}-{slug}.md", or the slug's `NoReviewCli`.
std::expected<std::string, DebateError> report_file(std::string_view folder, Round round, const ReviewerSpec& reviewer);
/// The folder joined with "resolucion.md".
std::string resolution_file(std::string_view folder);
/// The folder joined with "respuesta-r1.md".
std::string reply_file(std::string_view folder);
/// The folder joined with "tema.md".
std::string topic_file(std::string_view folder);

/// The reviewer named by a slug: the first reviewer with that exact slug, else
/// a reviewer without a model for a bare agent slug, else none.
std::optional<ReviewerSpec> reviewer_of(std::string_view text, std::span<const ReviewerSpec> reviewers);

/// The whole text of a brief: lines joined with "\n" and one final "\n".
std::expected<std::string, DebateError> brief_text(const Debate& debate, Brief brief);
/// "Read {} and follow its instructions." / "Lee {} y sigue sus instrucciones."
std::string brief_line(std::string_view path);
/// The topic request for "tema.md" of the folder, else `brief_line`.
std::string line_text(const Debate& debate, std::string_view path);
/// The line typed into a participant's pane (`reviewer` none: the author); a
/// reviewer with a chosen model is also told its report file.
std::expected<std::string, DebateError> participant_line(const Debate& debate, const std::optional<ReviewerSpec>& reviewer,
                                                         std::string_view path);

// ---- Blocks of the briefs (each a list of lines) ------------------------

/// The rules: write only to `target`, change nothing else, end with the marker.
std::vector<std::string> rules(std::string_view target);
/// The report format with its example and the "Sin hallazgos" form.
std::vector<std::string> report_format(std::string_view numbering_note);
/// The five lines of one example finding.
std::vector<std::string> example_finding(std::uint32_t number, Label label);
/// Three backticks, the lines, the end marker, three backticks.
std::vector<std::string> fenced(const std::vector<std::string>& lines);
/// "- `{report}`" for every filed report of round 0 or 1, or of both rounds (2).
std::expected<std::vector<std::string>, DebateError> filed_files(const Debate& debate, int round);
/// The round-two brief's line for one reviewer.
std::expected<std::string, DebateError> round_two_line(const Debate& debate, const ReviewerSpec& reviewer);
/// The path as text (invalid UTF-8 replaced by U+FFFD).
std::string slashed(std::string_view path);

}  // namespace tarnwick_core::debate
