#pragma once
// The island's dictation recogniser: the shared dictation engine (what
// PulseAudio's default source hears, recognised by pocketsphinx on this
// computer), as `MacDictation` asks for it.

#include <OlvaneKit/MacDictation.hpp>

namespace pemma {

DictationBackend speechDictation();

}  // namespace pemma
