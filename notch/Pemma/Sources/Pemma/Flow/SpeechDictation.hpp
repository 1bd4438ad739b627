#pragma once
// The island's dictation recogniser: the shared dictation engine (what
// PulseAudio's default source hears, recognised by pocketsphinx on this
// computer), as `MacDictation` asks for it.

#include <OlvaneKit/Flow/MacDictation.hpp>

namespace pemma {

DictationBackend speechDictation();
/// The X server's keyboard layouts as language tags ("us" gives "en-US").
std::vector<std::string> xkbLanguages();

}  // namespace pemma
