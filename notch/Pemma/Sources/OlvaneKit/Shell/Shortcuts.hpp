#pragma once
// The global hot-key actions, their stored shortcuts and defaults, and the
// one table from the Mac key codes the settings store to X key symbols.
// Stored codes and flags stay the Mac's, so a settings file moves between
// machines unchanged; only the grab translates them.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

class Defaults;

/// The global actions; the position is the hot key's id.
enum class ShortcutAction {
  toggleIsland, openChat, goToAlert, jumpToTerminal, attachFrontWindow, nextPill, prevPill, muteToggle,
  desktopToggle, wardrobeToggle, talkToOlvane, captureScreen, quickScreenshot, newSession,
};

/// A stored shortcut: a Mac virtual key code and AppKit modifier bits.
struct KeyCombo {
  std::uint16_t keyCode = 0;
  std::uint64_t nsFlags = 0;
  bool operator==(const KeyCombo&) const = default;
  auto operator<=>(const KeyCombo&) const = default;
};

inline constexpr std::uint64_t NS_SHIFT = 0x20000;
inline constexpr std::uint64_t NS_CONTROL = 0x40000;
inline constexpr std::uint64_t NS_OPTION = 0x80000;
inline constexpr std::uint64_t NS_COMMAND = 0x100000;

/// One row of the action table.
struct ShortcutActionInfo {
  ShortcutAction action;
  std::string_view rawValue;
  std::string_view nameKey;
  bool enabledByDefault;
  KeyCombo defaultCombo;
};

inline constexpr std::array<ShortcutActionInfo, 14> SHORTCUT_ACTIONS{{
    {ShortcutAction::toggleIsland, "toggleIsland", "shortcut.open-close-island", false, {45, 0x120000}},
    {ShortcutAction::openChat, "openChat", "shortcut.open-chat", true, {49, 0x0C0000}},
    {ShortcutAction::goToAlert, "goToAlert", "shortcut.go-to-alert", true, {0, 0x0C0000}},
    {ShortcutAction::jumpToTerminal, "jumpToTerminal", "shortcut.jump-to-terminal", true, {17, 0x0C0000}},
    {ShortcutAction::attachFrontWindow, "attachFrontWindow", "shortcut.attach-front-window", true, {13, 0x0C0000}},
    {ShortcutAction::nextPill, "nextPill", "shortcut.next-pill", true, {30, 0x0C0000}},
    {ShortcutAction::prevPill, "prevPill", "shortcut.prev-pill", true, {33, 0x0C0000}},
    {ShortcutAction::muteToggle, "muteToggle", "shortcut.mute-toggle", true, {46, 0x0C0000}},
    {ShortcutAction::desktopToggle, "desktopToggle", "shortcut.desktop-toggle", true, {2, 0x0C0000}},
    {ShortcutAction::wardrobeToggle, "wardrobeToggle", "shortcut.wardrobe", true, {5, 0x0C0000}},
    {ShortcutAction::talkToOlvane, "talkToOlvane", "shortcut.talk-to-olvane", false, {9, 0x0C0000}},
    {ShortcutAction::captureScreen, "captureScreen", "shortcut.capture", true, {1, 0x120000}},
    {ShortcutAction::quickScreenshot, "quickScreenshot", "shortcut.screenshot", true, {19, 0x120000}},
    {ShortcutAction::newSession, "newSession", "launch.title", true, {45, 0x0C0000}},
}};

inline const ShortcutActionInfo& info(ShortcutAction a) { return SHORTCUT_ACTIONS[static_cast<std::size_t>(a)]; }
std::optional<ShortcutAction> shortcutActionFromRaw(std::string_view text);

/// The stored keys of an action ("hotkeyCode"… for the island toggle).
std::string keyCodeKey(ShortcutAction a);
std::string flagsKey(ShortcutAction a);
std::string enabledKey(ShortcutAction a);

/// The action's shortcut: each stored integer (key code, flags) on its own,
/// else the default's.
KeyCombo hotKey(const Defaults& defaults, ShortcutAction a);
/// The stored switch when it is a boolean, else the default; never for talkToOlvane.
bool isEnabled(const Defaults& defaults, ShortcutAction a);
/// Stores the key code and flags (not the switch).
void saveShortcut(Defaults& defaults, const KeyCombo& shortcut, ShortcutAction a);
/// The actions sharing their shortcut with another action of `combos`.
std::set<ShortcutAction> duplicates(const std::map<ShortcutAction, KeyCombo>& combos);

/// The next keyboard selection among an open card's `itemCount` items, one
/// step `delta` on, held at the ends (no wrap): none without items; from no
/// selection the first item going down, the last going up or staying.
std::optional<int> navigate(std::optional<int> selection, int delta, int itemCount);

/// A key of the open island, as the settings list it: (key, what it does).
/// The island's Command is Ctrl+Shift on this machine.
struct IslandShortcut {
  std::string_view key;
  std::string_view description;
};
/// The ten in-island keys, in the order they are listed.
const std::vector<IslandShortcut>& islandShortcuts();

/// The X key symbol of a Mac virtual key code (ANSI layout); none for codes
/// the table lacks.
std::optional<unsigned long> keysymForMacKeyCode(std::uint16_t keyCode);

/// The Mac virtual key code of an X key symbol (lower-case letters); none
/// for symbols the table lacks.
std::optional<std::uint16_t> macKeyCodeForKeysym(unsigned long keysym);

/// X modifier masks for AppKit flags in a global grab: Command → Super,
/// Option → Alt, Control → Ctrl, Shift → Shift.
unsigned globalGrabModifiers(std::uint64_t nsFlags);

}  // namespace pemma
