#pragma once
// The "Dictation" group of Pemma's settings window: the switch, the key,
// the pill's edge, one tap, muting the output, the language, and the
// store's six settings (history days, clean-up, prompt mode, translation,
// default style, recogniser), the store's four lists
// (vocabulary, replacements, snippets and the style of each program), and the
// recorded calls' summary engine. Each control stores at once. Choosing
// "Custom shortcut" (or its button) records the next chord pressed in the
// window and stores it as "flowCustomShortcut"; meanwhile the dictation
// engine watches no key.

#include <vector>

#include "../Settings/ShortcutsPane.hpp"

namespace pemma {

class Defaults;
class FlowDictation;
class FlowStore;

/// The store whose lists the group edits (the program's, set at start);
/// without one the lists are not shown.
void useDictationStore(FlowStore* store);

/// The engine the chord's recording pauses (the program's, set at start).
void useDictationEngine(FlowDictation* engine);

/// `keys`: the window's key presses and releases since the last frame.
void drawDictationSettings(Defaults& defaults, const std::vector<SettingsKeyEdge>& keys = {});

/// Ends a chord's recording without a chord (the section or window goes);
/// the engine watches its keys again.
void stopDictationShortcutRecording();

}  // namespace pemma
