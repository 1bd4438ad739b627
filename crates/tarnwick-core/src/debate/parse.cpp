/*
 * Turns the text of a report, a reply or a resolution into a record, and answers either finished,
 * unfinished or a DebateError. Each parser first asks body for the lines before the end marker;
 * without that marker the text counts as unfinished and nothing else in it is judged. Reports and
 * replies then go through split, and values reads the field list of each section, while a
 * resolution is cut at its own headings and only counted. The first problem met ends the parse, so
 * an error never comes with a partial record. Nothing is kept between calls.
 */
#include <tarnwick_core/debate/parse.hpp>

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <set>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/debate/files.hpp>

namespace tarnwick_core::debate {
namespace {

using platform::lang::tr;

// The order is part of the contract: values returns texts in this order and finding picks them by
// index. Names are compared exactly, accent included.
constexpr std::array<std::string_view, 4> FINDING_FIELDS = {"Plan", "Evidencia", "Problema", "Corrección propuesta"};
// Same contract as above: parse_reply takes index 0 as the verdict, 1 as the evidence and 2 as the
// reason.
constexpr std::array<std::string_view, 3> ANSWER_FIELDS = {"Veredicto", "Evidencia", "Motivo"};

// Agent-written text shown inside an error: control characters replaced.
std::string shown(std::string_view text) { return printable(text); }

// The template is chosen at run time, so fmt cannot check it while compiling. Both languages may
// use only the one argument; a second `{}` would throw when the error is built.
std::string say(std::string_view en, std::string_view es, std::string_view value) {
  return fmt::format(fmt::runtime(tr(en, es)), value);
}

// Shared by every malformed part of a finding heading except an unknown label, which has its own
// message.
DebateError heading_error(std::size_t line) {
  return DebateError::at_line(line, std::string(tr("expected `### H<n> [Important|Nit] <title>`",
                                                   "se esperaba `### H<n> [Important|Nit] <título>`")));
}

DebateError answer_heading_error(std::size_t line) {
  return DebateError::at_line(line, std::string(tr("expected `### <agent> H<n>`", "se esperaba `### <agente> H<n>`")));
}

// A letter or a digit in the Unicode sense, or "-".
bool is_word_char(char32_t cp) {
  // The hyphen is punctuation in Unicode, so the switch would reject it and a slug such as "abc-d"
  // would fall into two words.
  if (cp == '-') return true;
  // Combining marks are not among these categories, so a letter written as a base plus a separate
  // accent ends the word at the accent.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

// The words of a resolution section: every character that is not a letter,
// a digit or "-" separates.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // The loop advances only because next moves i. Where it gives no code point, the bytes end the
    // word like a separator.
    const auto cp = platform::utf8::next(text, i);
    if (cp && is_word_char(*cp)) {
      // Copies the original bytes from start to i, so multi-byte letters stay intact. "abc-d H2,
      // H3" gives "abc-d", "H2" and "H3".
      word.append(text.substr(start, i - start));
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it must be emptied before the next word
      // is appended.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

// Gives the trimmed lines before the marker, numbered from 1 as in the file. None means the marker
// is not the last non-blank line; an empty list means the marker stands alone, which is a finished
// file.
std::optional<std::vector<NumberedLine>> body(std::string_view text) {
  std::vector<NumberedLine> lines;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = end == std::string_view::npos ? text.substr(pos) : text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && end != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(NumberedLine{++number, platform::text::trim(line)});
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // Blank lines after the marker are tolerated. With "a", "", marker, "" the count drops from 4 to
  // 3, and the resize keeps the first 2 lines. A marker followed by more text is just an ordinary
  // line.
  std::size_t last = lines.size();
  while (last > 0 && lines[last - 1].text.empty()) --last;
  if (last == 0 || lines[last - 1].text != END_MARKER) return std::nullopt;
  lines.resize(last - 1);
  return lines;
}

bool is_finished(std::string_view text) { return body(text).has_value(); }

// Blank lines are dropped, but the rest keep their file numbers for error messages. Text before
// the first "### " heading becomes the preamble, whose views own nothing, so the input must
// outlive them.
std::pair<std::vector<std::string_view>, std::vector<Section>> split(std::span<const NumberedLine> lines) {
  std::vector<std::string_view> preamble;
  std::vector<Section> sections;
  for (const NumberedLine& line : lines) {
    if (line.text.empty()) continue;
    if (line.text.starts_with("### ")) {
      sections.push_back(Section{platform::text::trim(line.text.substr(4)), line.number, {}});
    } else if (sections.empty()) {
      preamble.push_back(line.text);
    } else {
      sections.back().lines.push_back(line);
    }
  }
  return {std::move(preamble), std::move(sections)};
}

// Accepts "H" followed by ASCII digits only, with a value from 1 to 4294967295. Leading zeros
// pass, so "H007" is 7, the same finding as "H7".
std::optional<std::uint32_t> finding_number(std::string_view text) {
  if (text.size() < 2 || text[0] != 'H') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum cannot overflow, however long the text is.
    if (value > 4294967295ULL) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

// Reads "- name: text" lines in any order and returns each text with its line number in the order
// of names. Every name must occur exactly once. A text cannot continue on a second line, since
// each line must be a field itself.
std::expected<std::vector<std::pair<std::size_t, std::string>>, DebateError> values(
    std::span<const NumberedLine> lines, std::span<const std::string_view> names, std::string_view finding_name) {
  std::vector<std::optional<std::pair<std::size_t, std::string>>> found(names.size());
  for (const NumberedLine& line : lines) {
    const std::string_view text = line.text;
    // The first colon after the "- " splits the line, so later ones stay in the text: "-
    // Evidencia: a.cpp:10" gives "Evidencia" and "a.cpp:10".
    const std::size_t colon = text.size() >= 2 ? text.find(':', 2) : std::string_view::npos;
    if (!text.starts_with("- ") || colon == std::string_view::npos) {
      return std::unexpected(
          DebateError::at_line(line.number, std::string(tr("expected `- <field>: <text>`", "se esperaba `- <campo>: <texto>`"))));
    }
    const std::string_view name = platform::text::trim(text.substr(2, colon - 2));
    const std::string_view value = platform::text::trim(text.substr(colon + 1));
    const auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
      return std::unexpected(DebateError::at_line(line.number, say("unknown field `{}`", "campo desconocido `{}`", shown(name))));
    }
    if (value.empty()) {
      return std::unexpected(DebateError::at_line(line.number, say("field `{}` without text", "campo `{}` sin texto", name)));
    }
    auto& slot = found[static_cast<std::size_t>(at - names.begin())];
    if (slot) return std::unexpected(DebateError::at_line(line.number, say("repeated field `{}`", "campo `{}` repetido", name)));
    slot.emplace(line.number, std::string(value));
  }
  std::vector<std::pair<std::size_t, std::string>> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!found[i]) {
      // A missing field has no line to point at, so the error names the finding instead.
      return std::unexpected(
          DebateError::at_finding(std::string(finding_name), say("missing field `{}`", "falta el campo `{}`", names[i])));
    }
    out.push_back(std::move(*found[i]));
  }
  return out;
}

// Takes the heading apart from left to right: "H3 [Nit] Rename it" gives number 3, label Nit and
// title "Rename it". The fields are read only once the heading is good.
std::expected<Finding, DebateError> finding(const Section& section) {
  const std::string_view heading = section.heading;
  const std::size_t space = heading.find(' ');
  if (space == std::string_view::npos) return std::unexpected(heading_error(section.line));
  const auto number = finding_number(heading.substr(0, space));
  if (!number) return std::unexpected(heading_error(section.line));
  const std::string_view rest = platform::text::trim_start(heading.substr(space + 1));
  // The first "]" closes the label, so the title may hold brackets of its own.
  const std::size_t close = rest.find(']');
  if (!rest.starts_with('[') || close == std::string_view::npos) return std::unexpected(heading_error(section.line));
  const std::string_view word = rest.substr(1, close - 1);
  Finding f;
  f.number = *number;
  if (word == "Important") {
    f.label = Label::Important;
  } else if (word == "Nit") {
    f.label = Label::Nit;
  } else {
    return std::unexpected(DebateError::at_line(section.line, say("unknown label `{}`", "etiqueta desconocida `{}`", shown(word))));
  }
  const std::string_view title = platform::text::trim(rest.substr(close + 1));
  if (title.empty()) return std::unexpected(heading_error(section.line));
  f.title = std::string(title);
  auto fields = values(section.lines, FINDING_FIELDS, fmt::format("H{}", f.number));
  if (!fields) return std::unexpected(fields.error());
  // The indexes follow FINDING_FIELDS; reordering that array means changing these four lines too.
  f.plan = std::move((*fields)[0].second);
  f.evidence = std::move((*fields)[1].second);
  f.problem = std::move((*fields)[2].second);
  f.correction = std::move((*fields)[3].second);
  return f;
}

// One or more sections make it a report with findings, and the preamble is then ignored. Without
// sections, the preamble must contain the no-findings line.
ParseResult<Report> parse_report(std::string_view text) {
  auto lines = body(text);
  if (!lines) return Parsed<Report>::unfinished();
  auto [preamble, sections] = split(*lines);
  Report report;
  if (!sections.empty()) {
    report.findings.reserve(sections.size());
    for (const Section& section : sections) {
      auto f = finding(section);
      if (!f) return std::unexpected(f.error());
      report.findings.push_back(std::move(*f));
    }
    // Runs after all sections are parsed, so a format error in a later section is reported ahead
    // of a repeated number.
    std::set<std::uint32_t> seen;
    for (const Finding& f : report.findings) {
      if (!seen.insert(f.number).second) {
        return std::unexpected(DebateError::at_finding(fmt::format("H{}", f.number),
                                                       std::string(tr("appears twice", "aparece dos veces"))));
      }
    }
    return Parsed<Report>::finished(std::move(report));
  }
  // The whole line must match once its trailing full stops are removed; the phrase inside a longer
  // sentence does not count.
  for (std::string_view line : preamble) {
    while (line.ends_with('.')) line.remove_suffix(1);
    if (line == NO_FINDINGS) return Parsed<Report>::finished(std::move(report));
  }
  DebateError e;
  e.kind = DebateError::Kind::NoFindings;
  return std::unexpected(e);
}

// The expected ids serve twice: their reviewers are the only agents a heading may name, and the
// ids themselves are the exact set that must be answered. With none expected, a finished file
// without sections is a valid empty reply.
ParseResult<Reply> parse_reply(std::string_view text, std::span<const FindingId> expected) {
  auto lines = body(text);
  if (!lines) return Parsed<Reply>::unfinished();
  auto [preamble, sections] = split(*lines);
  // Each reviewer is listed once, in order of first appearance, since expected repeats the
  // reviewer for each of its findings.
  std::vector<ReviewerSpec> known;
  for (const FindingId& id : expected) {
    if (std::find(known.begin(), known.end(), id.reviewer) == known.end()) known.push_back(id.reviewer);
  }
  Reply reply;
  for (const Section& section : sections) {
    const std::string_view heading = section.heading;
    const std::size_t space = heading.find(' ');
    if (space == std::string_view::npos) return std::unexpected(answer_heading_error(section.line));
    const std::string_view agent = heading.substr(0, space);
    auto reviewer = reviewer_of(agent, known);
    if (!reviewer) {
      return std::unexpected(
          DebateError::at_line(section.line, say("unknown agent `{}`", "agente desconocido `{}`", shown(agent))));
    }
    const auto number = finding_number(platform::text::trim(heading.substr(space + 1)));
    if (!number) return std::unexpected(answer_heading_error(section.line));
    Answer answer;
    answer.id = FindingId{std::move(*reviewer), *number};
    auto fields = values(section.lines, ANSWER_FIELDS, answer.id.text());
    if (!fields) return std::unexpected(fields.error());
    const std::string& verdict = (*fields)[0].second;
    // Verdict words match exactly, so a capital letter or a trailing full stop makes the verdict
    // unknown.
    if (verdict == "aceptado") {
      answer.verdict = Verdict::Accepted;
    } else if (verdict == "rechazado") {
      answer.verdict = Verdict::Rejected;
    } else if (verdict == "parcial") {
      answer.verdict = Verdict::Partial;
    } else {
      return std::unexpected(
          DebateError::at_line((*fields)[0].first, say("unknown verdict `{}`", "veredicto desconocido `{}`", shown(verdict))));
    }
    answer.evidence = std::move((*fields)[1].second);
    answer.reason = std::move((*fields)[2].second);
    reply.answers.push_back(std::move(answer));
  }
  // The three checks below together ensure that each expected id has exactly one answer and that
  // no other id is answered. Repeats are looked for first, then foreign ids, then gaps.
  const auto& answers = reply.answers;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Looks only at the answers before i, so an answer is never compared with itself.
    const auto earlier = answers.begin() + static_cast<std::ptrdiff_t>(i);
    if (std::any_of(answers.begin(), earlier, [&](const Answer& a) { return a.id == answers[i].id; })) {
      return std::unexpected(
          DebateError::at_finding(answers[i].id.text(), std::string(tr("has two verdicts", "tiene dos veredictos"))));
    }
  }
  for (const Answer& a : answers) {
    if (std::find(expected.begin(), expected.end(), a.id) == expected.end()) {
      return std::unexpected(
          DebateError::at_finding(a.id.text(), std::string(tr("is not in any report", "no está en ningún informe"))));
    }
  }
  for (const FindingId& id : expected) {
    if (std::none_of(answers.begin(), answers.end(), [&](const Answer& a) { return a.id == id; })) {
      return std::unexpected(DebateError::at_finding(id.text(), std::string(tr("has no verdict", "no tiene veredicto"))));
    }
  }
  return Parsed<Reply>::finished(std::move(reply));
}

// Produces three counts and does not check them against the reports. Sections with other names are
// allowed, but no name may appear twice.
ParseResult<Resolution> parse_resolution(std::string_view text, std::span<const ReviewerSpec> reviewers) {
  auto lines = body(text);
  if (!lines) return Parsed<Resolution>::unfinished();
  std::vector<std::pair<std::string_view, std::string>> sections;
  for (const NumberedLine& line : *lines) {
    // "### " lines do not match, as their third character is "#", so they join the text of the
    // current section. Lines before the first section are dropped.
    if (line.text.starts_with("## ")) {
      const std::string_view name = platform::text::trim(line.text.substr(3));
      if (std::any_of(sections.begin(), sections.end(), [&](const auto& s) { return s.first == name; })) {
        return std::unexpected(DebateError::at_line(
            line.number, fmt::format(fmt::runtime(tr("repeated section `{}{}`", "sección `{}{}` repetida")), "## ", shown(name))));
      }
      sections.emplace_back(name, std::string());
    } else if (!sections.empty()) {
      std::string& body_text = sections.back().second;
      body_text.append(line.text);
      // The line break keeps the last word of one line apart from the first of the next. It is a
      // plain separator, so a slug and its number may stand on two lines.
      body_text += '\n';
    }
  }
  std::array<std::size_t, 3> counts{};
  // The order here decides which count goes into which member of Resolution at the end.
  constexpr std::array<std::string_view, 3> NAMES = {"Aceptados", "Rechazados", "En disputa"};
  for (std::size_t n = 0; n < NAMES.size(); ++n) {
    const auto at = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.first == NAMES[n]; });
    if (at == sections.end()) {
      DebateError e;
      e.kind = DebateError::Kind::MissingSection;
      e.name = fmt::format("## {}", NAMES[n]);
      return std::unexpected(e);
    }
    const std::vector<std::string> words = words_of(at->second);
    std::vector<FindingId> named;
    // A finding is a reviewer's slug directly followed by a number word; other words are skipped.
    // Writing the bound as i + 1 keeps an empty section from wrapping below zero, and it counts 0.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      auto reviewer = reviewer_of(words[i], reviewers);
      if (!reviewer) continue;
      const auto number = finding_number(words[i + 1]);
      if (!number) continue;
      FindingId id{std::move(*reviewer), *number};
      // Repeated mentions within one section count once: "abc H2, abc H2, abc H3" gives 2. The
      // list starts afresh for each section, so an id named in two sections counts in both.
      if (std::find(named.begin(), named.end(), id) == named.end()) named.push_back(std::move(id));
    }
    counts[n] = named.size();
  }
  return Parsed<Resolution>::finished(Resolution{counts[0], counts[1], counts[2]});
}

}  // namespace tarnwick_core::debate
