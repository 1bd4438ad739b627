#pragma once
// The computer-control tools offered to one session's agent, as the session
// record stores them under "control".

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::control {

/// Four yes/no choices; the default is all false.
struct ControlSet {
  bool browser = false;      ///< isolated Chrome through Playwright MCP
  bool real_chrome = false;  ///< the user's own Chrome; effective only with `browser`
  bool mobile = false;       ///< simulators and emulators through Maestro
  bool desktop = false;      ///< screen, mouse and keyboard through our own server
  /// Something is chosen: browser, mobile or desktop (real_chrome alone is nothing).
  bool any() const { return browser || mobile || desktop; }
  bool operator==(const ControlSet&) const = default;
};

/// Writes {"browser", "real_chrome", "mobile", "desktop"} in this order.
void write_control_set(json::Writer& w, const ControlSet& c);
/// Object with any subset of the keys, or a list of up to four booleans.
auto read_control_set(json::Reader& r) -> ControlSet;

}  // namespace tarnwick_core::control
