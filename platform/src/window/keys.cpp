/*
 * Turns Mac key equivalents into this desktop's chords, spells chords out as hint text and
 * compares key presses with them. The Chord that `linux_chord` returns can go both to `hint` for
 * display and to `matches` for input. No state is kept between calls.
 */
#include <platform/window/keys.hpp>

#include <GLFW/glfw3.h>

#include <array>
#include <utility>

namespace platform::window::keys {
namespace {

constexpr std::array<std::pair<int, const char*>, 12> KEY_NAMES = {{
    {GLFW_KEY_COMMA, ","},
    {GLFW_KEY_EQUAL, "="},
    {GLFW_KEY_MINUS, "-"},
    {GLFW_KEY_UP, "Up"},
    {GLFW_KEY_DOWN, "Down"},
    {GLFW_KEY_LEFT, "Left"},
    {GLFW_KEY_RIGHT, "Right"},
    {GLFW_KEY_ENTER, "Enter"},
    {GLFW_KEY_ESCAPE, "Esc"},
    {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_SPACE, "Space"},
    {GLFW_KEY_BACKSPACE, "Backspace"},
}};

std::string key_name(int key) {
  // GLFW's codes for A to Z and 0 to 9 equal their ASCII codes, so the key code is itself the
  // character.
  if ((key >= GLFW_KEY_A && key <= GLFW_KEY_Z) || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)) {
    return std::string(1, char(key));
  }
  for (auto [code, name] : KEY_NAMES) {
    if (code == key) return name;
  }
  return "?";
}

}  // namespace

Chord linux_chord(const MacChord& mac) {
  Chord out{.key = mac.key};
  out.mods.ctrl = mac.command || mac.control;
  out.mods.shift = mac.command;
  // Command+Shift+D becomes Ctrl+Shift+Alt+D: Command has already taken Shift, so the Mac's own
  // Shift moves to Alt.
  out.mods.alt = mac.option || (mac.command && mac.shift);
  if (!mac.command) out.mods.shift = mac.shift;
  return out;
}

std::string hint(const Chord& chord) {
  std::string text;
  if (chord.mods.ctrl) text += "Ctrl+";
  if (chord.mods.shift) text += "Shift+";
  if (chord.mods.alt) text += "Alt+";
  return text + key_name(chord.key);
}

bool matches(const Chord& chord, int key, const Mods& mods) {
  return chord.key == key && !mods.super && chord.mods.ctrl == mods.ctrl && chord.mods.shift == mods.shift &&
         chord.mods.alt == mods.alt;
}

}  // namespace platform::window::keys
