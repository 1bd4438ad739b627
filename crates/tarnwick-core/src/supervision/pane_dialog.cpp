/*
 * Reads a dialog from the bottom of the pane upwards. parse takes the last non-empty line as the
 * footer, which together with the agent picks one of four forms, then climbs over the numbered
 * options to the first line that is not one, the stop line. That line holds the question or, for a
 * Codex permission, the command. The form's own reader checks the layout above the stop line and
 * builds the Dialog, and a mismatch gives nullopt. Lines are views into the pane text, while the
 * Dialog owns copies of its strings.
 */
#include <tarnwick_core/supervision/pane_dialog.hpp>

#include <charconv>

#include <platform/text.hpp>

namespace tarnwick_core::pane_dialog {

namespace {

using sv = std::string_view;

constexpr sv SPACES = " \t\r\n\f\v";
constexpr sv RULE = "\u2500";    // ─
constexpr sv DASHED = "\u254C";  // ╌
constexpr sv BAR = "\u2502";     // │
constexpr sv BOX = "\u2610";     // ☐

using platform::text::trim;
using platform::text::trim_end;
using platform::text::trim_start;

// A non-empty text made only of `piece`.
bool only(sv text, sv piece) {
  if (text.empty()) return false;
  // Steps by the byte length of `piece`, three for the drawing characters; a leftover shorter tail
  // compares unequal and fails.
  for (std::size_t i = 0; i < text.size(); i += piece.size()) {
    if (text.substr(i, piece.size()) != piece) return false;
  }
  return true;
}

std::size_t count(sv text, sv piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != sv::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

std::vector<sv> lines_of(sv pane) {
  std::vector<sv> lines;
  std::size_t at = 0;
  // With `<=` the piece after a final line feed is still read; trailing blank lines are dropped
  // below, so a non-empty result ends in a non-blank footer.
  while (at <= pane.size()) {
    std::size_t end = pane.find('\n', at);
    if (end == sv::npos) end = pane.size();
    // Only the right side is trimmed, because the readers tell indented lines from those at the
    // left edge.
    lines.push_back(trim_end(pane.substr(at, end - at)));
    at = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<DialogOption> keyed(const std::vector<std::string>& labels) {
  std::vector<DialogOption> options;
  for (std::size_t i = 0; i < labels.size(); ++i) options.push_back({std::to_string(i + 1), labels[i], false});
  return options;
}

std::optional<Dialog> question_dialog(sv s, const std::vector<std::string>& labels) {
  // Checked after the callers drop the trailing stock entries, so those don't count; nine is the
  // most that single-digit keys can reach.
  if (labels.size() < 2 || labels.size() > 9) return std::nullopt;
  return Dialog{DialogKind::Question, std::string(trim(s)), std::nullopt, std::nullopt, keyed(labels)};
}

// Marks the one option that approves once; nothing unless exactly one does.
template <typename Test>
std::optional<std::vector<DialogOption>> one_time(const std::vector<std::string>& labels, Test test) {
  if (labels.size() < 2 || labels.size() > 9) return std::nullopt;
  std::vector<DialogOption> options = keyed(labels);
  int marked = 0;
  for (DialogOption& o : options) {
    o.one_time = test(o.label);
    marked += o.one_time;
  }
  // Two matching labels are as bad as none: which option approves once would be ambiguous, so the
  // dialog is refused.
  if (marked != 1) return std::nullopt;
  return options;
}

// Rebuilds the command from the lines between the dashed rules. One leading space is removed per
// line, so deeper indentation survives: " if x" and "   y" become "if x" and "  y". Blank lines
// around the command go, those inside it stay.
std::optional<std::string> bash_command(const std::vector<sv>& body) {
  std::string joined;
  for (std::size_t i = 0; i < body.size(); ++i) {
    sv line = body[i];
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (i > 0) joined += '\n';
    joined.append(line);
  }
  std::size_t start = joined.find_first_not_of('\n');
  if (start == std::string::npos) return std::nullopt;
  joined = joined.substr(start, joined.find_last_not_of('\n') - start + 1);
  if (trim(joined).empty()) return std::nullopt;
  return joined;
}

// Finds the full path in the record above the dialog's rule at `r`, since the dialog itself gives
// only the file name. Climbing past blank lines, it gathers indented continuation lines until the
// record's first line; a blank or unindented line before that fails.
std::optional<std::string> write_path(const std::vector<sv>& lines, std::size_t r, sv file_name) {
  constexpr sv RECORD = "\u23FA Write(";
  std::size_t i = r;
  while (i > 0 && lines[i - 1].empty()) --i;
  std::vector<sv> continuation;
  std::optional<sv> record;
  while (i > 0) {
    sv line = lines[--i];
    if (line.size() > 9 && line.starts_with(RECORD)) {
      record = line.substr(RECORD.size());
      break;
    }
    if (line.empty() || line.front() != ' ') return std::nullopt;
    continuation.push_back(trim(line));
  }
  if (!record) return std::nullopt;
  std::string path(*record);
  // Continuations were gathered bottom up, so they are appended in reverse and without a
  // separator: "/home/pro" and "ject/a.txt)" give "/home/project/a.txt)".
  for (auto it = continuation.rbegin(); it != continuation.rend(); ++it) path.append(*it);
  if (path.size() <= 1 || path.back() != ')') return std::nullopt;
  path.pop_back();
  // The last path component must equal the name in the dialog, which ties the record to this
  // request and not to another write.
  if (!path.starts_with('/') || sv(path).substr(path.rfind('/') + 1) != file_name) return std::nullopt;
  return path;
}

std::optional<Dialog> claude_permission(const std::vector<sv>& lines, std::size_t s, const std::vector<std::string>& labels) {
  sv q = trim(lines[s]);
  if (s == 0 || q.size() < 15 || !q.starts_with("Do you want to ") || !q.ends_with('?')) return std::nullopt;
  // Climbs to the nearest solid rule above the question; after the decrement `r` is the rule's own
  // index, and the dialog's content starts at r + 1.
  std::size_t r = s;
  while (r > 0 && !only(trim(lines[r - 1]), RULE)) --r;
  if (r == 0) return std::nullopt;
  --r;
  std::vector<std::size_t> dashed;
  for (std::size_t i = r + 1; i < s; ++i) {
    if (only(trim(lines[i]), DASHED)) dashed.push_back(i);
  }
  // Leaves room for the title at r + 1 and one more line at r + 2 before the first dashed rule:
  // with the rule at 10, that is 13 at the earliest.
  if (dashed.size() != 2 || dashed[0] < r + 3) return std::nullopt;
  // The match is exact, so a longer label that merely starts with "Yes" is not marked as approving
  // once.
  auto options = one_time(labels, [](const std::string& label) { return label == "Yes"; });
  if (!options) return std::nullopt;
  Dialog d{DialogKind::Permission, std::string(q), std::nullopt, std::nullopt, std::move(*options)};
  // Lines below the second dashed rule that start with a bar are added to the question, each
  // without its bar.
  for (std::size_t i = dashed[1] + 1; i < s; ++i) {
    sv t = trim(lines[i]);
    if (t.starts_with(BAR)) d.question += "\n" + std::string(trim(t.substr(BAR.size())));
  }
  sv title = trim(lines[r + 1]);
  if (title == "Create file") {
    d.path = write_path(lines, r, trim(lines[r + 2]));
    if (!d.path) return std::nullopt;
  } else if (title == "Bash command") {
    // Takes the lines strictly between the two dashed rules; adjacent rules give an empty body,
    // which bash_command refuses.
    d.command = bash_command(std::vector<sv>(lines.begin() + std::ptrdiff_t(dashed[0] + 1), lines.begin() + std::ptrdiff_t(dashed[1])));
    if (!d.command) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return d;
}

std::optional<Dialog> codex_permission(const std::vector<sv>& lines, std::size_t s, const std::vector<std::string>& labels) {
  constexpr sv ASK = "Would you like to run the following command?";
  sv top = trim(lines[s]);
  if (s == 0 || !top.starts_with("$ ")) return std::nullopt;
  sv command = trim(top.substr(2));
  if (command.empty()) return std::nullopt;
  std::optional<sv> reason;
  bool found = false;
  // Climbs from the command to the asking sentence. Blank lines, one reason and environment lines
  // may lie between; anything else, a second reason included, refuses the dialog.
  for (std::size_t i = s; i-- > 0;) {
    sv t = trim(lines[i]);
    if (t == ASK) {
      found = true;
      break;
    }
    if (t.empty()) continue;
    if (t.size() <= 7) return std::nullopt;
    if (t.starts_with("Reason: ") && !reason) {
      reason = t;
      continue;
    }
    if (t.size() >= 13 && t.starts_with("Environment: ")) continue;
    return std::nullopt;
  }
  if (!found) return std::nullopt;
  auto options = one_time(labels, [](const std::string& label) { return label.starts_with("Yes, proceed"); });
  if (!options) return std::nullopt;
  std::string question(ASK);
  if (reason) question += "\n" + std::string(*reason);
  return Dialog{DialogKind::Permission, std::move(question), std::string(command), std::nullopt, std::move(*options)};
}

// The nearest non-empty line strictly above `i`, so passing a result back in moves one further up.
std::optional<std::size_t> non_empty_above(const std::vector<sv>& lines, std::size_t i) {
  while (i > 0) {
    if (!lines[--i].empty()) return i;
  }
  return std::nullopt;
}

std::optional<Dialog> codex_question(const std::vector<sv>& lines, std::size_t s, std::vector<std::string> labels) {
  auto h = non_empty_above(lines, s);
  if (!h) return std::nullopt;
  sv header = trim(lines[*h]);
  if (header.size() < 9 || !header.starts_with("Question ")) return std::nullopt;
  sv rest = trim_start(header.substr(9));
  // Only the first word after "Question " counts: "1/1" passes with or without text after it,
  // while "1/3" is refused.
  if (rest.substr(0, rest.find_first_of(SPACES)) != "1/1") return std::nullopt;
  for (std::string& label : labels) {
    // Two spaces separate a label from its description on the same row: "Blue  Like the sky" is
    // cut to "Blue".
    if (std::size_t cut = label.find("  "); cut != std::string::npos) label = std::string(trim(sv(label).substr(0, cut)));
  }
  while (!labels.empty() && labels.back() == "None of the above") labels.pop_back();
  // The stock entry is dropped only at the end of the list; anywhere else, or with text around it,
  // it refuses the dialog.
  for (const std::string& label : labels) {
    if (label.find("None of the above") != std::string::npos) return std::nullopt;
  }
  return question_dialog(lines[s], labels);
}

std::optional<Dialog> claude_question(const std::vector<sv>& lines, std::size_t s, std::vector<std::string> labels) {
  auto x = non_empty_above(lines, s);
  if (!x) return std::nullopt;
  auto y = non_empty_above(lines, *x);
  if (!y || !only(trim(lines[*y]), RULE)) return std::nullopt;
  sv header = trim(lines[*x]);
  // Exactly one box is accepted; a header with several, or with one of the marks below, is
  // refused.
  if (header.size() < 4 || !header.starts_with(std::string(BOX) + " ") || count(header, BOX) != 1) return std::nullopt;
  for (sv mark : {sv("\u2190"), sv("\u2192"), sv("\u2612"), sv("\u2714")}) {
    if (header.find(mark) != sv::npos) return std::nullopt;
  }
  while (!labels.empty() && (labels.back() == "Type something." || labels.back() == "Chat about this")) labels.pop_back();
  for (const std::string& label : labels) {
    if (label == "Type something." || label == "Chat about this" || label.starts_with('[')) return std::nullopt;
  }
  return question_dialog(lines[s], labels);
}

enum class Form { ClaudePermission, ClaudeQuestion, CodexPermission, CodexQuestion };

// The footer must come trimmed, since two of the forms compare it whole.
std::optional<Form> form_of(model::Agent agent, sv footer) {
  if (agent == model::Agent::ClaudeCode) {
    if (footer.find("Esc to cancel") != sv::npos && footer.find("Tab to amend") != sv::npos) return Form::ClaudePermission;
    if (footer == "Enter to select \u00B7 \u2191/\u2193 to navigate \u00B7 Esc to cancel") return Form::ClaudeQuestion;
  } else if (agent == model::Agent::Codex) {
    if (footer == "Press enter to confirm or esc to cancel") return Form::CodexPermission;
    if (footer.find("enter to submit answer") != sv::npos) return Form::CodexQuestion;
  }
  return std::nullopt;
}

}  // namespace

std::string_view kind_name(DialogKind kind) {
  return kind == DialogKind::Permission ? "permission request" : "question";
}

std::optional<std::pair<std::uint32_t, std::string>> numbered(std::string_view line) {
  sv t = trim_start(line);
  for (sv marker : {sv("\u276F"), sv("\u203A")}) {
    if (t.starts_with(marker)) {
      t = trim_start(t.substr(marker.size()));
      break;
    }
  }
  // Splits at the first ". ", and the digits must fill all before it: "2. No" gives 2 and "No",
  // while "2.5. x" is refused, as is a number too large for 32 bits.
  std::size_t dot = t.find(". ");
  if (dot == sv::npos || dot == 0) return std::nullopt;
  sv digits = t.substr(0, dot);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{n, std::string(trim(t.substr(dot + 2)))};
}

std::optional<Dialog> parse(model::Agent agent, std::string_view pane) {
  const std::vector<sv> lines = lines_of(pane);
  if (lines.empty()) return std::nullopt;
  auto form = form_of(agent, trim(lines.back()));
  if (!form) return std::nullopt;
  std::vector<std::pair<std::uint32_t, std::string>> found;
  std::optional<std::size_t> stop;
  // Starts just above the footer and gathers options bottom up.
  for (std::size_t i = lines.size() - 1; i-- > 0;) {
    sv line = lines[i];
    if (auto option = numbered(line)) {
      found.push_back(std::move(*option));
      continue;
    }
    if (line.empty()) continue;
    // Only Claude's question form may have indented lines or solid rules among its options;
    // elsewhere such a line is the stop line.
    if (*form == Form::ClaudeQuestion && (line.front() == ' ' || only(trim(line), RULE))) continue;
    stop = i;
    break;
  }
  if (!stop) return std::nullopt;
  std::vector<std::string> labels;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    // Read back in screen order, the numbers must run 1, 2, 3 without gaps: after 1 and 2, a 4
    // fails because 3 is due. Position and printed key thus agree.
    if (it->first != labels.size() + 1) return std::nullopt;
    labels.push_back(std::move(it->second));
  }
  switch (*form) {
    case Form::ClaudePermission: return claude_permission(lines, *stop, labels);
    case Form::CodexPermission: return codex_permission(lines, *stop, labels);
    case Form::CodexQuestion: return codex_question(lines, *stop, std::move(labels));
    case Form::ClaudeQuestion: return claude_question(lines, *stop, std::move(labels));
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::pane_dialog
