#pragma once
// The terminal modes that the program in a pane switches with its escape
// sequences, as one small set of flags shared by the core, the bindings and
// the view.

#include <cstdint>

namespace term_view {

/// One bit per mode.
enum class Mode : uint16_t {
  ShowCursor = 1 << 0,
  AppCursor = 1 << 1,
  MouseReportClick = 1 << 2,
  MouseDrag = 1 << 3,
  MouseMotion = 1 << 4,
  SgrMouse = 1 << 5,
  Utf8Mouse = 1 << 6,
  BracketedPaste = 1 << 7,
  AltScreen = 1 << 8,
  AlternateScroll = 1 << 9,
  LineWrap = 1 << 10,
  UrgencyHints = 1 << 11,
};

/// A set of modes.
struct TerminalModes {
  uint16_t bits = 0;
  constexpr bool has(Mode m) const { return (bits & uint16_t(m)) != 0; }
  constexpr void set(Mode m, bool on) { bits = on ? uint16_t(bits | uint16_t(m)) : uint16_t(bits & ~uint16_t(m)); }
  /// True when every mode of `other` is on here.
  constexpr bool contains(TerminalModes other) const { return (bits & other.bits) == other.bits; }
  /// True when no mode of `other` is on here.
  constexpr bool disjoint(TerminalModes other) const { return (bits & other.bits) == 0; }
  constexpr bool mouse_reporting() const {
    return has(Mode::MouseReportClick) || has(Mode::MouseDrag) || has(Mode::MouseMotion);
  }
  bool operator==(const TerminalModes&) const = default;
};

/// The modes of a fresh terminal: cursor shown, line wrap, alternate scroll and urgency hints.
constexpr TerminalModes initial_modes() {
  return TerminalModes{uint16_t(uint16_t(Mode::ShowCursor) | uint16_t(Mode::LineWrap) |
                                uint16_t(Mode::AlternateScroll) | uint16_t(Mode::UrgencyHints))};
}

constexpr TerminalModes modes_of(Mode m) { return TerminalModes{uint16_t(m)}; }

}  // namespace term_view
