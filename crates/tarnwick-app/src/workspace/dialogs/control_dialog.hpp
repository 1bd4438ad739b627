#pragma once
// The computer-control dialog of a session: opened from the session menu's
// "Computer control…", it edits the session's control set, which the next
// start or resume delivers to the agent.

#include <string>

namespace tarnwick::app {

class Workspace;
struct ControlDialog;

/// Opens the dialog for the session when no other dialog is open and the session exists.
void ask_control(Workspace& ws, const std::string& session_id);

/// One frame of the dialog: Cancel or the close request close it; Save
/// stores the set and closes it, or keeps it open with the failure. True
/// when it acted.
bool run_control_dialog(Workspace& ws, ControlDialog& d, bool close);

/// Save: stores the dialog's set (normalised for its agent) and closes it;
/// a failure is logged and kept in the dialog. True when it was stored.
bool save_control(Workspace& ws, ControlDialog& d);

}  // namespace tarnwick::app
