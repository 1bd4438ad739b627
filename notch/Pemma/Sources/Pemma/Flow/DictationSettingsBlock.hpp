#pragma once
// The "Dictation" group of Pemma's settings window: the switch, the key,
// the pill's edge, one tap, muting the output, the language, and the
// store's six settings (history days, clean-up, prompt mode, translation,
// default style, recogniser), the store's four lists
// (vocabulary, replacements, snippets and the style of each program), and the
// recorded calls' summary engine. Each control stores at once.

namespace pemma {

class Defaults;
class FlowStore;

/// The store whose lists the group edits (the program's, set at start);
/// without one the lists are not shown.
void useDictationStore(FlowStore* store);

void drawDictationSettings(Defaults& defaults);

}  // namespace pemma
