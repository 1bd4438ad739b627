#pragma once
// The computer-control choices of a session form: which agent kinds can
// receive control, and the checkboxes that edit a session's control set.
// With the desktop on: the rows of the two grants the desktop needs and a
// "Check again" that reads them anew. Also the small muted label that other
// settings views borrow.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/desktop/control_grants.hpp>
#include <tarnwick_core/control/set.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::control_ui {

/// Draws the text as a small label in the weak text colour.
void muted(std::string_view text);

/// Draws a settings section's title in the heading face.
void section_title(std::string_view text);

/// Draws a failure in the theme's error colour, wrapped at the edge of the
/// area (a long reason stays readable).
void error_line(std::string_view text);

/// Why the agent kind cannot receive computer control; none for Claude
/// Code, Codex, Cursor, Gemini and Grok.
std::optional<std::string> unavailable_reason(tarnwick_core::model::Agent agent);

/// The set as a session of that agent may carry it: all off for a kind
/// without control, otherwise real Chrome only together with the browser.
tarnwick_core::control::ControlSet normalized(tarnwick_core::control::ControlSet set,
                                              tarnwick_core::model::Agent agent);

using platform::desktop::control_grants::Grants;

/// Whether the desktop can be chosen: `tarnwick control mcp` serves it.
inline constexpr bool DESKTOP_OFFERED = true;

/// The two grants, in the order of their rows.
enum class Permission : std::uint8_t { ScreenRecording, Accessibility };

/// What one form knows of the grants. `probe` reads them; tests put a
/// stand-in there.
struct Perms {
  std::optional<Grants> granted;  ///< absent until first read
  std::optional<std::string> error;
  Grants (*probe)() = &default_probe;
  static Grants default_probe() { return platform::desktop::control_grants::read(); }
  bool operator==(const Perms&) const = default;
};

/// Reads the grants into `perms.granted`.
void read_grants(Perms& perms);

/// "Ask for permission": this desktop has no prompt, so the permission is
/// probed again. Logs the answer and reads both grants again.
void ask(Perms& perms, Permission permission);

/// "Check again": reads the grants again.
void check_again(Perms& perms);

/// One permission row: its label and whether it offers "Ask for permission".
struct PermissionRow {
  Permission permission = Permission::ScreenRecording;
  std::string label;
  bool ask = false;
  bool operator==(const PermissionRow&) const = default;
};

/// The rows for `granted`, Screen Recording first.
std::vector<PermissionRow> permission_rows(const Grants& granted);

/// Draws the two permission rows, reading the grants on the first frame
/// that needs them.
void desktop_section(Perms& perms);

/// The desktop checkbox, greyed out unless `enabled`.
void desktop_checkbox(bool& desktop, bool enabled);

/// Draws the checkboxes for one frame and edits `set` in place (normalized
/// afterwards). Unless `desktop_offered` the desktop box is greyed out and
/// kept off. With the desktop on come its note and the permission rows,
/// and with the desktop or real Chrome on "Check again" and `perms.error`.
void checkboxes(tarnwick_core::control::ControlSet& set, tarnwick_core::model::Agent agent, Perms& perms,
                bool desktop_offered = DESKTOP_OFFERED);

/// What the computer-control dialog's buttons did in one frame.
struct DialogAnswer {
  bool save = false;
  bool cancel = false;
  bool operator==(const DialogAnswer&) const = default;
};

/// The computer-control dialog's contents, 420 points wide: the heading, the
/// checkboxes, the note that the set applies at the next start or resume,
/// the saving error, and Save and Cancel.
DialogAnswer show_dialog(tarnwick_core::model::Agent agent, tarnwick_core::control::ControlSet& set, Perms& perms,
                         const std::optional<std::string>& error);

/// The set a Save stores: empty for an agent without control, real Chrome
/// only with the browser.
tarnwick_core::control::ControlSet to_save(tarnwick_core::control::ControlSet set, tarnwick_core::model::Agent agent);

}  // namespace tarnwick::control_ui
