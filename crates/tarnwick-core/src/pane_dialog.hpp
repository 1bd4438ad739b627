#pragma once
// An approval or question dialog read off an agent's pane: the fields that the
// danger classifier judges.

#include <optional>
#include <string>
#include <vector>

namespace tarnwick_core::pane_dialog {

/// One numbered option of a dialog.
struct DialogOption {
  std::string label;
  bool approves_once = false;  ///< choosing it approves the request only this once
  bool operator==(const DialogOption&) const = default;
};

/// A dialog as shown in the pane.
struct Dialog {
  std::string text;                     ///< the visible text
  std::vector<DialogOption> options;
  std::optional<std::string> command;   ///< the shell command asked about (may span lines)
  std::optional<std::string> path;      ///< the file path asked about
  bool question = false;                ///< a question of the agent, not a permission request
  bool operator==(const Dialog&) const = default;
};

}  // namespace tarnwick_core::pane_dialog
