#pragma once
// The "Dictation" group of Pemma's settings window: the switch, the key,
// the pill's edge, one tap, muting the output, the language, and the
// store's six settings (history days, clean-up, prompt mode, translation,
// default style, recogniser), and the recorded calls' summary engine.
// Each control stores at once.

namespace pemma {

class Defaults;

void drawDictationSettings(Defaults& defaults);

}  // namespace pemma
