#pragma once
// The settings window's shortcuts pane: each global hot key's switch, its
// combination and a tag when it clashes (refused by the X server, or the
// same as another switched-on action's), a reset to the defaults, and the
// fixed list of the island's own keys. Every change is stored at once and
// reaches the grabs at once; there is no Apply.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shell/Shortcuts.hpp>

namespace pemma {

class AppState;
class Defaults;
class HotKeyCenter;

struct ShortcutsPane {
  bool loaded = false;  ///< `reloadShortcuts` ran since the pane showed
  /// The island toggle's row writes through the central state too, so the
  /// general pane's switch and recorder show the same (none: only stored).
  AppState* state = nullptr;
  std::set<ShortcutAction> systemConflicts;
  std::set<ShortcutAction> internalDups;
  std::map<ShortcutAction, bool> enabled;
  std::map<ShortcutAction, KeyCombo> combos;
  /// The row whose combination is being recorded: its button reads
  /// "Press keys…" until a key is pressed with a modifier.
  std::optional<ShortcutAction> recording;
};

/// A key pressed in the settings window: its X key symbol and the AppKit
/// bits of the modifiers held (Super as Command).
struct SettingsKey {
  unsigned long keysym = 0;
  std::uint64_t nsFlags = 0;
};

/// A key pressed or let go in the settings window: its X keycode and
/// level-0 key symbol (the dictation chord's recorder).
struct SettingsKeyEdge {
  unsigned keycode = 0;
  unsigned long keysym = 0;
  bool down = false;
};

/// The global group's actions, in order: all but talkToOlvane and the two
/// screenshot actions, which have a group of their own.
std::vector<ShortcutAction> globalShortcutActions();


/// Whether anything grabs the action's keys in this build: a row whose action
/// nobody holds shows its switch off and disabled, with a tag saying so.
bool shortcutAvailable(ShortcutAction action);

/// The action's English name.
std::string_view shortcutName(ShortcutAction action);

/// A combination as this machine's keys show it ("Ctrl+Alt+Space"; Command
/// is Super here, as the grabs take it).
std::string shortcutText(const KeyCombo& combo);

/// Fills the pane from the stored values; a shown action's combination not
/// stored yet is stored, and only the rows that need it are registered
/// again (a refused one, or one switched on and not held), then the
/// conflicts and duplicates are read. `hotKeys` may be null.
void reloadShortcuts(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys);
/// A row's switch: stored and applied to the grab; the duplicate tags wait
/// for the next change of a combination, reset or reload.
void toggleShortcut(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys, ShortcutAction action, bool on);
/// Every action's default combination and switch stored and applied, then
/// a reload.
void resetShortcuts(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys);
/// The switched-on actions (as stored) whose stored combination another has.
void updateInternalDups(ShortcutsPane& pane, const Defaults& defaults);

/// Starts recording `action`'s combination (a second start while one runs
/// does nothing). The program's grabs are let go meanwhile, so that a
/// combination already in use reaches the window instead of its action.
void startRecording(ShortcutsPane& pane, HotKeyCenter* hotKeys, ShortcutAction action);
/// Ends a recording without a combination (the pane goes away): the grabs
/// are taken again.
void stopRecording(ShortcutsPane& pane, HotKeyCenter* hotKeys);
/// A key press while recording: one with Shift, Control, Alt or Super
/// ends the recording with that combination (stored, grabs taken again,
/// conflicts and duplicates read) and is used up (true); any other press,
/// Escape included, leaves the recording running and goes on (false).
bool recordKey(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys, const SettingsKey& press);

/// Draws the pane into the current window, filling it first when needed;
/// `presses` are the window's key presses since the last frame.
void drawShortcutsPane(ShortcutsPane& pane, Defaults& defaults, HotKeyCenter* hotKeys,
                       const std::vector<SettingsKey>& presses = {});

}  // namespace pemma
