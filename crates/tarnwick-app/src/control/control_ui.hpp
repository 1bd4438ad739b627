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
#include <platform/window/task.hpp>
#include <tarnwick_core/control/chrome_extension.hpp>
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

using tarnwick_core::control::ExtensionAnswer;
using tarnwick_core::control::ExtensionState;

/// What one form knows of the grants and of the Playwright extension in
/// Chrome. `probe` reads the grants; tests put a stand-in there.
struct Perms {
  std::optional<Grants> granted;  ///< absent until first read
  std::optional<std::string> error;
  /// The extension check while it runs, and its answer once it came.
  std::optional<platform::window::task::Task<ExtensionAnswer>> extension_check;
  std::optional<ExtensionAnswer> extension;
  Grants (*probe)() = &default_probe;
  static Grants default_probe() { return platform::desktop::control_grants::read(); }
  /// Equal when they know the same: a running check counts, not which one.
  bool operator==(const Perms& o) const {
    return granted == o.granted && error == o.error && extension == o.extension &&
           extension_check.has_value() == o.extension_check.has_value() && probe == o.probe;
  }
};

/// Reads the grants into `perms.granted`.
void read_grants(Perms& perms);

/// "Ask for permission": this desktop has no prompt, so the permission is
/// probed again. Logs the answer and reads both grants again.
void ask(Perms& perms, Permission permission);

/// "Check again": reads the grants again, and looks for the extension again
/// when `real_chrome` is chosen.
void check_again(Perms& perms, bool real_chrome = false);

/// Starts (or starts again) the look for the extension on
/// "tarnwick-chrome-extension"; the answer is taken by `chrome_section`.
void start_extension_check(Perms& perms);

/// The Chrome area's line for an answer, and whether it offers "Install the
/// extension".
struct ChromeLine {
  std::string label;
  bool install = false;
  bool operator==(const ChromeLine&) const = default;
};
ChromeLine chrome_line(const ExtensionAnswer& answer);

/// Draws the Chrome area: "checking…" until the extension check answers,
/// then its line, with "Install the extension" when it is missing.
void chrome_section(Perms& perms);

/// Opens the extension's store page with `xdg-open` on
/// "tarnwick-open-extension"; a failure goes to the log only.
void open_install_page();

/// One permission row: its label and whether it offers "Ask for permission".
struct PermissionRow {
  Permission permission = Permission::ScreenRecording;
  std::string label;
  bool ask = false;
  bool operator==(const PermissionRow&) const = default;
};

/// The rows for `granted`, Screen Recording first.
std::vector<PermissionRow> permission_rows(const Grants& granted);

/// What the user does to give a missing permission on this desktop (there is
/// no settings pane to open), shown under its row.
std::string_view permission_instruction(Permission permission);

/// Draws the two permission rows, reading the grants on the first frame
/// that needs them; a missing one has "Ask for permission" and its
/// instruction.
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
