#pragma once
// The body of a dialog whose subsystem has not landed yet.

namespace tarnwick::app {

class Workspace;

/// Draws "This is not available yet." and a Close button; Close closes the
/// dialog. True when Close was clicked.
bool show_not_yet(Workspace& ws);

}  // namespace tarnwick::app
