#pragma once
// The app mode chooser: the first thing a new user sees. Two cards
// (vibecoding, development) with the interface-language choice above them;
// the view only reports the confirmed mode, its host stores it.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::app {
class Workspace;
}

namespace tarnwick::mode_view {

using tarnwick_core::settings::AppMode;

/// The chooser's state in the dialog slot.
struct ModeChooser {
  std::optional<std::string> error;  ///< shown above the footer
  std::optional<AppMode> picked;     ///< the card picked, not yet confirmed
  bool operator==(const ModeChooser&) const = default;
};

/// Switches the interface language: the stored choice, or the system's
/// preferred languages when none is stored.
void apply_language(std::optional<tarnwick_core::lang::Lang> language);

/// Draws the chooser in the current window; `language` is the working copy
/// of the language setting, changed (and applied) by its selector. Returns
/// the mode when the user confirms it in this frame.
std::optional<AppMode> show(ModeChooser& chooser, std::optional<tarnwick_core::lang::Lang>& language);

/// Stores the app mode and says why when it could not.
using ModeSetter = std::function<std::expected<void, std::string>(AppMode)>;

/// Puts the chooser in the dialog slot while the settings hold no app mode
/// and no dialog is open.
void open_when_unset(app::Workspace& ws);

/// Draws the chooser as the Workspace's dialog and applies what it gives:
/// a changed language is saved at once (put back when that fails), a
/// confirmed mode goes to `set_mode`; development then closes the chooser,
/// vibecoding opens the first-run wizard or the guided project. Escape and
/// backdrop clicks do nothing.
void run(app::Workspace& ws, const ModeSetter& set_mode);

}  // namespace tarnwick::mode_view
