#pragma once
// The window side of self-update: the one-line status banner at the top of
// the window and the release-notes dialog. The Updater holds the state; this
// draws it and reports what the user chose.

#include <string>

#include <tarnwick_app/update/updater.hpp>

namespace tarnwick::update_view {

/// What the banner returns.
enum class Click { None, Close };
/// What the dialog returns.
enum class DialogEvent { None, Later, Install };

/// Draws the banner across the current window when the updater has a status
/// (Close clears it; the banner goes from the next frame). Returns whether a
/// banner was drawn.
bool banner(updater::Updater& updater);

/// Draws the banner's contents for `status` and returns the user's click.
Click banner_body(const updater::Status& status, const std::string& running);

/// True when the dialog is to be drawn: open, a release known, and no
/// window of the Workspace over it.
bool dialog_wanted(const updater::Updater& updater, bool any_window_open);

/// Draws the release-notes modal (opening it the first time); Escape, the
/// backdrop and "Later" give Later. A merge in progress replaces the install
/// button with its notice.
DialogEvent dialog(updater::Updater& updater, bool merge_running);

/// Closes the dialog's modal when it is open but no longer wanted.
void close_dialog();

/// Applies the dialog's result: Later closes it; Install starts the install
/// unless a merge runs.
void apply(updater::Updater& updater, DialogEvent event, bool merge_running);

/// The id of the dialog's modal.
inline constexpr const char* DIALOG_ID = "##update-notes";

}  // namespace tarnwick::update_view
