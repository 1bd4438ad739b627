// The danger classifier's verdict on a dialog shown in an agent's pane.

#include <tarnwick_core/safety/danger.hpp>
#include <tarnwick_core/safety/danger_text.hpp>

#include <algorithm>

namespace tarnwick_core::danger {

using namespace danger_text;
using sv = std::string_view;

namespace {

/// Lines of a text as a reader sees them: split at line ends, a '\r' before
/// the line end dropped, no empty last line after a final line end.
std::vector<sv> lines_of(sv text) {
  std::vector<sv> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    sv line = text.substr(i, j == sv::npos ? sv::npos : j - i);
    // Drops the '\r' of a CRLF line end, which would otherwise end up inside the forms rebuilt
    // from these lines.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (j == sv::npos) break;
    i = j + 1;
  }
  return out;
}

/// The text without white space and without the box character.
std::string squeezed(sv text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    char32_t c = next_cp(text, i);
    // Skips the vertical bar that frames a dialog along with the white space, so text wrapped
    // inside a box compares equal to the same text on one line.
    if (space_cp(c) || c == U'\u2502') continue;
    out.append(text.substr(at, i - at));
  }
  return out;
}

constexpr sv HOOK_QUESTION = "Hook PreToolUse:Bash requires confirmation";

/// Whether the dialog is the danger hook's own question for project code.
bool asks_for_project_code(sv text) {
  size_t at = text.find(HOOK_QUESTION);
  // Relies on the caller having found HOOK_QUESTION in the text; `at` is not checked here.
  sv remainder = text.substr(at + HOOK_QUESTION.size());
  size_t line_end = remainder.find('\n');
  if (line_end == sv::npos) return false;
  std::string whole = squeezed(text);
  // Searches the squeezed text so that a label broken by wrapping still counts. A second label
  // anywhere in the question, even above the hook's line, makes the answer no.
  size_t first = whole.find("Tarnwick:");
  if (first == std::string::npos || whole.find("Tarnwick:", first + 1) != std::string::npos) return false;
  // Demands equality, not a match inside the text: one extra word below the hook's line and the
  // dialog is no longer taken for the project-code question.
  return squeezed(remainder.substr(line_end + 1)) == "Tarnwick:runsprojectcode[settings]";
}

}  // namespace

DangerVerdict classify(const pane_dialog::Dialog& dialog, const fs::path& root) {
  auto reason = [](sv r) { return DangerVerdict{DangerVerdict::Kind::Reason, std::string(r)}; };
  bool flag = false;
  if (dialog.question.find(HOOK_QUESTION) != std::string::npos) {
    if (!asks_for_project_code(dialog.question)) return reason("the safety hook asked the user");
    // Sets only a lower bound for the verdict; the checks below still run and can return a reason
    // instead.
    flag = true;
  }
  std::vector<std::string> candidates;
  if (dialog.command) {
    candidates.push_back(*dialog.command);
    if (dialog.command->find('\n') != std::string::npos) {
      // A line break may be a real separator or just the pane's wrapping, so both readings are
      // judged beside the original. "rm -rf /ho\nme" gives "rm -rf /ho me" and "rm -rf /home".
      std::string spaced, joined;
      for (sv line : lines_of(*dialog.command)) {
        if (!spaced.empty() || !joined.empty()) spaced += ' ';
        spaced.append(line);
        joined.append(line);
      }
      for (std::string* c : {&spaced, &joined})
        if (std::find(candidates.begin(), candidates.end(), *c) == candidates.end()) candidates.push_back(*c);
    }
  }
  bool secret = mentions_secret(dialog.question) || (dialog.path && mentions_secret(*dialog.path)) ||
                std::any_of(candidates.begin(), candidates.end(), [](const std::string& c) { return mentions_secret(c); });
  if (secret) return reason("mentions secrets or money");
  if (dialog.kind == pane_dialog::DialogKind::Permission) {
    bool once = std::any_of(dialog.options.begin(), dialog.options.end(),
                            [](const pane_dialog::DialogOption& o) { return o.one_time; });
    if (!once) return reason("no one-time option");
    if (!dialog.command && !dialog.path) return reason("unrecognized dialog");
  }
  if (dialog.path) {
    if (only_space(*dialog.path)) return reason("unrecognized dialog");
    if (in_control_dir(*dialog.path)) return reason("control directory");
    if (leaves_worktree(*dialog.path, root)) return reason("path outside the worktree");
  }
  for (const std::string& candidate : candidates) {
    // The first reason found in any reading decides, while project code in one reading stays noted
    // when a later one shows none.
    auto [r, f] = command_check(candidate, root, 0);
    if (r) return reason(*r);
    flag = flag || f;
  }
  return {flag ? DangerVerdict::Kind::RunsProjectCode : DangerVerdict::Kind::Safe, {}};
}

}  // namespace tarnwick_core::danger
