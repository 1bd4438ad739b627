// Stand-ins for the cloud transfer dialogs until their subsystems land:
// each draws a line saying so and a Close button.

#include <tarnwick_app/workspace/dialogs/conversations.hpp>

#include <tarnwick_app/workspace/dialogs/not_yet.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

bool run_cloud_login(Workspace& ws, CloudLoginDialog&) { return show_not_yet(ws); }
bool run_cloud_send(Workspace& ws, CloudSendDialog&) { return show_not_yet(ws); }
bool run_bring_back(Workspace& ws, BringBackDialog&) { return show_not_yet(ws); }

}  // namespace tarnwick::app
