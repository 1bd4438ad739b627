#pragma once
// The settings window's shortcuts pane: each global hot key's switch, its
// combination and a tag when it clashes (refused by the X server, or the
// same as another switched-on action's), a reset to the defaults, and the
// fixed list of the island's own keys. Every change is stored at once and
// reaches the grabs at once; there is no Apply.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shortcuts.hpp>

namespace pemma {

class Defaults;
class HotKeyCenter;

struct ShortcutsPane {
  bool loaded = false;  ///< `reloadShortcuts` ran since the pane showed
  std::set<ShortcutAction> systemConflicts;
  std::set<ShortcutAction> internalDups;
  std::map<ShortcutAction, bool> enabled;
  std::map<ShortcutAction, ShortcutSpec> specs;
};

/// The global group's actions, in order: all but talkToOlvane and the two
/// screenshot actions, which have a group of their own.
std::vector<ShortcutAction> globalShortcutActions();

/// The in-island keys: (key, what it does), ten rows.
struct IslandShortcut {
  std::string_view key;
  std::string_view description;
};
const std::vector<IslandShortcut>& islandShortcuts();

/// The action's English name.
std::string_view shortcutName(ShortcutAction action);

/// A combination as this machine's keys show it ("Ctrl+Alt+Space"; Command
/// is Super here, as the grabs take it).
std::string shortcutText(const ShortcutSpec& spec);

/// Fills the pane from the stored values; each shown action's combination
/// is stored and registered afresh (the first fill is a change of every
/// row), then the conflicts and duplicates are read. `hotKeys` may be null.
void reloadShortcuts(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys);
/// A row's switch: stored and applied to the grab; the duplicate tags wait
/// for the next change of a combination, reset or reload.
void toggleShortcut(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys, ShortcutAction action, bool on);
/// Every action's default combination and switch stored and applied, then
/// a reload.
void resetShortcuts(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys);
/// The switched-on actions (as stored) whose stored combination another has.
void updateInternalDups(ShortcutsPane& pane, const Defaults& defaults);

/// Draws the pane into the current window, filling it first when needed.
void drawShortcutsPane(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys);

}  // namespace pemma
