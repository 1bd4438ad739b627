#pragma once
// What this desktop lets a program do for computer control: read the screen,
// and drive the input and read other programs' widgets. X11 asks no one for
// these, so each is probed: the screen by reading a pixel of the root window,
// the input by the XTEST extension, the widgets by the AT-SPI bus answering
// on the session bus.

namespace platform::desktop::control_grants {

/// The two grants the computer-control choices show.
struct Grants {
  bool screen_recording = false;  ///< the X display opens and its root window can be read
  bool accessibility = false;     ///< XTEST is there and the AT-SPI bus answers
  bool operator==(const Grants&) const = default;
};

/// Probes the display named (nullptr: $DISPLAY) and the session bus. Blocks
/// for at most a couple of seconds (the bus may start AT-SPI's launcher).
/// Nothing to read (no display, no session bus) counts as not granted.
Grants read(const char* display_name = nullptr);

/// The X side alone: the screen grant, and whether XTEST is there.
struct XProbe {
  bool screen = false;
  bool xtest = false;
  bool operator==(const XProbe&) const = default;
};
XProbe probe_x(const char* display_name = nullptr);

/// Whether the AT-SPI bus answers on the session bus; false without
/// $DBUS_SESSION_BUS_ADDRESS, so no bus is ever started for the question.
bool atspi_bus();

}  // namespace platform::desktop::control_grants
