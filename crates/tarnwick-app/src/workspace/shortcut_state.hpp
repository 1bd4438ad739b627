#pragma once
// The snapshot the shortcuts are resolved against, for callers that have
// gathered the sidebar's sessions already (the palette's opening).

#include <string>
#include <vector>

#include <tarnwick_app/shell/shortcuts.hpp>

namespace tarnwick::app {

class Workspace;

/// `Workspace::shortcut_state` with `visible` as the sidebar's session ids
/// (in the order of `Workspace::visible_session_ids`).
shortcuts::ShortcutState shortcut_state_with(const Workspace& ws, std::vector<std::string> visible);

}  // namespace tarnwick::app
