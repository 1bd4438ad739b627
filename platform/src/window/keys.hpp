#pragma once
// Key chords: the Mac form the tables are written in and the Linux chord a
// user presses. Command becomes Ctrl+Shift; with Command, Shift and Option
// both become Alt (Shift is already taken); Option alone becomes Alt;
// Control stays Ctrl.

#include <string>

namespace platform::window::keys {

/// Modifier keys as the desktop reports them.
struct Mods {
  bool ctrl = false, shift = false, alt = false, super = false;
  bool operator==(const Mods&) const = default;
};

/// A key equivalent in the Mac's terms: a key (GLFW key code) and modifiers.
struct MacChord {
  int key = 0;
  bool command = false, shift = false, option = false, control = false;
  bool operator==(const MacChord&) const = default;
};

/// A chord on this desktop: a key (GLFW key code) and the modifiers held.
struct Chord {
  int key = 0;
  Mods mods{};
  bool operator==(const Chord&) const = default;
};

/// The Linux chord that stands for a Mac chord.
Chord linux_chord(const MacChord& mac);

/// The chord's hint text with Linux names, for example "Ctrl+Shift+Alt+D".
std::string hint(const Chord& chord);

/// True when `mods` hold exactly the chord's modifiers (Super never matches).
bool matches(const Chord& chord, int key, const Mods& mods);

}  // namespace platform::window::keys
