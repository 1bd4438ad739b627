#pragma once
// The two permissions desktop control needs, as this desktop grants them:
// Screen Recording is a display whose root can be read, Accessibility is
// XTEST for the input and the AT-SPI bus for the tree. Nothing here shows a
// prompt or opens a settings pane: there are none, so asking is probing
// again and telling the user the step.

#include <string>

#include <tarnwick_app/control/logic.hpp>

namespace tarnwick::control::perms {

/// Both permissions as granted now.
logic::Status granted_now();

/// Whether one permission is granted now.
bool granted(logic::Permission p);

/// "Asks" for the permission: probes it again and answers whether it is granted now.
bool prompt(logic::Permission p);

/// The line of "control_request_access" for one asked permission.
std::string request_line(logic::Permission p, bool granted_now);

}  // namespace tarnwick::control::perms
