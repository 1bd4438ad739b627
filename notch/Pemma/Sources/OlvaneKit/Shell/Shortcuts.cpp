/*
 * Loads, stores and compares the shortcuts of the global actions, and translates them for X. A
 * shortcut stays in Mac key codes and AppKit flags from the settings through to the duplicate
 * check; only keysymForMacKeyCode and globalGrabModifiers turn it into what an X grab takes. The
 * selection step and the key list of the open island stand apart from that path.
 */
#include "Shortcuts.hpp"

#include <algorithm>

#include <X11/X.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include "../Shared/Defaults.hpp"

namespace pemma {

namespace {

// One table serves both directions, searched by code or by symbol, so a code and its symbol cannot
// disagree between the two lookups.
struct KeyRow {
  std::uint16_t macCode;
  unsigned long keysym;
};

// The Mac's ANSI virtual key codes and the X key symbols they name.
constexpr std::array<KeyRow, 56> MAC_KEYS{{
    {0, XK_a}, {1, XK_s}, {2, XK_d}, {3, XK_f}, {4, XK_h}, {5, XK_g}, {6, XK_z}, {7, XK_x},
    {8, XK_c}, {9, XK_v}, {11, XK_b}, {12, XK_q}, {13, XK_w}, {14, XK_e}, {15, XK_r}, {16, XK_y},
    {17, XK_t}, {18, XK_1}, {19, XK_2}, {20, XK_3}, {21, XK_4}, {22, XK_6}, {23, XK_5}, {24, XK_equal},
    {25, XK_9}, {26, XK_7}, {27, XK_minus}, {28, XK_8}, {29, XK_0}, {30, XK_bracketright}, {31, XK_o},
    {32, XK_u}, {33, XK_bracketleft}, {34, XK_i}, {35, XK_p}, {36, XK_Return}, {37, XK_l}, {38, XK_j},
    {39, XK_apostrophe}, {40, XK_k}, {41, XK_semicolon}, {42, XK_backslash}, {43, XK_comma}, {44, XK_slash},
    {45, XK_n}, {46, XK_m}, {47, XK_period}, {48, XK_Tab}, {49, XK_space}, {50, XK_grave}, {51, XK_BackSpace},
    {53, XK_Escape}, {123, XK_Left}, {124, XK_Right}, {125, XK_Down}, {126, XK_Up},
}};

}  // namespace

std::optional<ShortcutAction> shortcutActionFromRaw(std::string_view text) {
  for (const auto& row : SHORTCUT_ACTIONS)
    if (row.rawValue == text) return row.action;
  return std::nullopt;
}

std::string keyCodeKey(ShortcutAction a) {
  // The island toggle has setting names of its own; the others are built from the raw value, as in
  // "shortcut.openChat.keyCode". Changing a raw value would therefore orphan what is stored under
  // it.
  return a == ShortcutAction::toggleIsland ? "hotkeyCode" : "shortcut." + std::string(info(a).rawValue) + ".keyCode";
}
std::string flagsKey(ShortcutAction a) {
  return a == ShortcutAction::toggleIsland ? "hotkeyFlags" : "shortcut." + std::string(info(a).rawValue) + ".flags";
}
std::string enabledKey(ShortcutAction a) {
  return a == ShortcutAction::toggleIsland ? "hotkeyEnabled" : "shortcut." + std::string(info(a).rawValue) + ".enabled";
}

KeyCombo hotKey(const Defaults& defaults, ShortcutAction a) {
  KeyCombo shortcut = info(a).defaultCombo;
  // The range check keeps the cast from wrapping: a stored 65581 would otherwise become 45, the N
  // key. A value out of range leaves the default's code, and the flags are still read on their
  // own.
  if (auto code = defaults.integerValue(keyCodeKey(a)); code && *code >= 0 && *code <= 0xFFFF)
    shortcut.keyCode = std::uint16_t(*code);
  if (auto flags = defaults.integerValue(flagsKey(a)); flags && *flags >= 0) shortcut.nsFlags = std::uint64_t(*flags);
  return shortcut;
}

bool isEnabled(const Defaults& defaults, ShortcutAction a) {
  // Returns before the settings are read, so a stored true cannot switch this action on.
  if (a == ShortcutAction::talkToOlvane) return false;
  if (auto stored = defaults.boolValue(enabledKey(a))) return *stored;
  return info(a).enabledByDefault;
}

void saveShortcut(Defaults& defaults, const KeyCombo& shortcut, ShortcutAction a) {
  defaults.setInteger(keyCodeKey(a), shortcut.keyCode);
  defaults.setInteger(flagsKey(a), std::int64_t(shortcut.nsFlags));
}

std::set<ShortcutAction> duplicates(const std::map<ShortcutAction, KeyCombo>& combos) {
  std::set<ShortcutAction> out;
  std::map<KeyCombo, ShortcutAction> first;
  for (const auto& [action, shortcut] : combos) {
    // The map keeps the first action seen with a shortcut; a later one adds both, and the set
    // absorbs the repeats. Code and flags must both match: key 45 with 0x120000 and key 45 with
    // 0x0C0000 are different shortcuts.
    auto [it, fresh] = first.try_emplace(shortcut, action);
    if (!fresh) {
      out.insert(it->second);
      out.insert(action);
    }
  }
  return out;
}

std::optional<unsigned long> keysymForMacKeyCode(std::uint16_t keyCode) {
  for (const auto& row : MAC_KEYS)
    if (row.macCode == keyCode) return row.keysym;
  return std::nullopt;
}

std::optional<std::uint16_t> macKeyCodeForKeysym(unsigned long keysym) {
  for (const auto& row : MAC_KEYS)
    if (row.keysym == keysym) return row.macCode;
  return std::nullopt;
}

// Flags other than these four are dropped. The default 0x0C0000 is Control (0x40000) plus Option
// (0x80000) and gives ControlMask | Mod1Mask.
unsigned globalGrabModifiers(std::uint64_t nsFlags) {
  unsigned mask = 0;
  if (nsFlags & NS_COMMAND) mask |= Mod4Mask;
  if (nsFlags & NS_SHIFT) mask |= ShiftMask;
  if (nsFlags & NS_OPTION) mask |= Mod1Mask;
  if (nsFlags & NS_CONTROL) mask |= ControlMask;
  return mask;
}

std::optional<int> navigate(std::optional<int> selection, int delta, int itemCount) {
  if (itemCount <= 0) return std::nullopt;
  const int last = itemCount - 1;
  if (!selection) return delta > 0 ? 0 : last;
  // The clamp also pulls in a selection left over from a longer list: 7 with a step of 1 among 3
  // items gives 2.
  return std::clamp(*selection + delta, 0, last);
}

const std::vector<IslandShortcut>& islandShortcuts() {
  // Built once on the first call; the views point at string literals, so the returned reference
  // and its texts stay valid while the program runs.
  static const std::vector<IslandShortcut> keys = {
      {"Ctrl+Shift+\u2192 / Ctrl+Shift+\u2190", "Next or previous pill"},
      {"Ctrl+Shift+1 \u2013 Ctrl+Shift+9", "Pill by its number"},
      {"Ctrl+Shift+\u2193 / Ctrl+Shift+\u2191", "Move through the items of a card"},
      {"Ctrl+Shift+O", "Open the selected item"},
      {"Ctrl+Shift+E", "Show or hide the changes"},
      {"Ctrl+Shift+\u21A9", "Send the message"},
      {"Ctrl+Shift+K", "New conversation"},
      {"Ctrl+Shift+,", "Settings"},
      {"Ctrl+Shift+P", "Pin the island open"},
      {"Esc", "Close the island"},
  };
  return keys;
}

}  // namespace pemma
