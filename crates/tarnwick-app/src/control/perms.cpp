/*
 * Answers permission questions by probing the X display and the AT-SPI bus anew on each call, and
 * keeps no state between calls.
 */
#include <tarnwick_app/control/perms.hpp>

#include <fmt/format.h>

#include <platform/desktop/control_grants.hpp>

namespace tarnwick::control::perms {

namespace grants = platform::desktop::control_grants;

logic::Status granted_now() {
  const grants::Grants g = grants::read();
  // The stop is not known here; ControlServer::control_status overwrites this false with the real
  // value.
  return {.screen_recording = g.screen_recording, .accessibility = g.accessibility, .stopped = false};
}

bool granted(logic::Permission p) {
  if (p == logic::Permission::ScreenRecording) return grants::probe_x().screen;
  return grants::probe_x().xtest && grants::atspi_bus();
}

// With no dialog to show, the answer is simply a second probe.
bool prompt(logic::Permission p) { return granted(p); }

std::string request_line(logic::Permission p, bool granted_now) {
  return fmt::format("{}: checked again (this computer has no prompt for it), granted now: {}. {}",
                     logic::permission_name(p), granted_now, logic::instruction(p));
}

}  // namespace tarnwick::control::perms
