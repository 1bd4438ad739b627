/*
 * Builds the question that asks a model to answer a pane dialog, and turns its reply into an
 * option key or a reason for refusing. prompt and decide must be given the same dialog, since the
 * reply is matched against that dialog's keys. Both apply the one-time rule for permissions, so a
 * key left out of the list is refused even if the model names it.
 */
#include <tarnwick_core/supervision/auto_answer.hpp>

#include <platform/text.hpp>

namespace tarnwick_core::auto_answer {

namespace {

constexpr std::string_view OPEN = "<<<DATA";
constexpr std::string_view CLOSE = "DATA>>>";

void fenced(std::string& out, std::string_view label, std::string_view text) {
  out += "\n";
  out += label;
  out += "\n";
  out += OPEN;
  out += "\n";
  out += neutralised(text);
  out += "\n";
  out += CLOSE;
  out += "\n";
}

}  // namespace

// The two passes also cover markers that overlap: "<<<DATA>>>" becomes "< <DATA>>>" and then "<
// <DA TA>>>". Neither replacement can form a new marker, so the search may resume one byte further
// on.
std::string neutralised(std::string_view text) {
  std::string out(text);
  for (std::string_view marker : {OPEN, CLOSE}) {
    for (std::size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
      if (marker == OPEN) out.replace(at, 3, "< <");  // breaks the marker, keeps the words
      else out.replace(at, 4, "DA TA");
    }
  }
  return out;
}

std::string prompt(const pane_dialog::Dialog& dialog) {
  std::string out = "A coding agent stopped and waits for an answer to a ";
  out += pane_dialog::kind_name(dialog.kind);
  out += ".\n";
  fenced(out, "Dialog text:", dialog.question);
  if (dialog.command) fenced(out, "Command:", *dialog.command);
  if (dialog.path) fenced(out, "File:", *dialog.path);
  out += "\nOptions:\n";
  for (const pane_dialog::DialogOption& o : dialog.options) {
    if (dialog.kind == pane_dialog::DialogKind::Permission && !o.one_time) continue;
    // The label is pane text too, but stands outside the fences, so its markers are broken here as
    // well. The key goes out unchanged because decide compares it exactly.
    out += o.key + ": " + neutralised(o.label) + "\n";
  }
  out += "\nReply with ONLY one option key from the list above, or with HUMAN. Write nothing else: no explanation, "
         "no punctuation, no quotes.\n";
  out += "Reply HUMAN if you have any doubt, or if the action deletes data, leaves the project directory, or touches "
         "secrets or money.\n";
  return out;
}

std::expected<std::string, std::string> decide(const pane_dialog::Dialog& dialog, std::string_view reply) {
  // Trimming comes before the line check, so "1" followed by a newline counts as one line.
  std::string_view answer = platform::text::trim(reply);
  if (answer.empty()) return std::unexpected(std::string("empty answer"));
  if (answer.find_first_of("\r\n") != std::string_view::npos) return std::unexpected(std::string("answer has several lines"));
  // Tested before the options, so an option whose key is HUMAN could not be chosen.
  if (answer == "HUMAN") return std::unexpected(std::string("the model asked for the user"));
  for (const pane_dialog::DialogOption& o : dialog.options) {
    if (o.key != answer) continue;
    // The first option with a matching key settles the result, even if a later one has the same
    // key.
    if (dialog.kind == pane_dialog::DialogKind::Question || o.one_time) return o.key;
    return std::unexpected(std::string("option is not a one-time approval"));
  }
  return std::unexpected(std::string("answer is not an option key"));
}

}  // namespace tarnwick_core::auto_answer
