#pragma once
// The note taker's recogniser on this computer: pocketsphinx with Debian's
// English model, loaded when first needed (not linked). It reports each
// word with its times and confidence. `ready` with the model installed,
// `missing` without it, `unsupported` when the library does not load.

#include <OlvaneKit/Notes/Parakeet.hpp>

namespace pemma {

/// The Debian package that brings the model.
inline constexpr const char* SPEECH_MODEL_PACKAGE = "pocketsphinx-en-us";

/// pocketsphinx as the program's speech backend.
SpeechBackend sphinxSpeechBackend();

/// A recogniser's word as pocketsphinx writes it, made plain: nothing for
/// the markers of silence, sentence edges and noise ("<s>", "</s>",
/// "<sil>", "[NOISE]", "++…++"); an alternative pronunciation's "(2)" cut.
std::optional<std::string> sphinxWord(std::string_view word);

}  // namespace pemma
