#pragma once
// A permission request or question drawn by Claude Code or Codex in its
// pane, read from the captured text: the question, the numbered options and
// their keys, the command or file it concerns. Recognition is narrow: a
// layout that does not match one of the four known forms exactly is no dialog.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::pane_dialog {

/// What the dialog asks.
enum class DialogKind { Permission, Question };

/// One numbered option of a dialog.
struct DialogOption {
  std::string key;        ///< "1" to "9", its position
  std::string label;
  bool one_time = false;  ///< approves this one action only (never in a question)
  bool operator==(const DialogOption&) const = default;
};

/// A dialog as shown in the pane.
struct Dialog {
  DialogKind kind = DialogKind::Permission;
  std::string question;                ///< the question text, with the hook's message lines
  std::optional<std::string> command;  ///< the shell command asked about (may span lines)
  std::optional<std::string> path;     ///< the absolute path of a file to create
  std::vector<DialogOption> options;   ///< 2 to 9, in screen order
  bool operator==(const Dialog&) const = default;
};

/// "permission request" or "question", as the answering prompt names them.
std::string_view kind_name(DialogKind kind);

/// The dialog on the pane of a Claude Code or Codex session; nothing for
/// any other agent or any other screen.
std::optional<Dialog> parse(model::Agent agent, std::string_view pane);

/// An option line "[❯|›] <n>. <label>": the printed number and the trimmed label.
std::optional<std::pair<std::uint32_t, std::string>> numbered(std::string_view line);

}  // namespace tarnwick_core::pane_dialog
