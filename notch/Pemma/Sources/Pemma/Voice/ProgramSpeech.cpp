/*
 * Builds the speech parts in dependency order, since each later one borrows from those before it.
 */
#include "ProgramSpeech.hpp"

#include <OlvaneKit/Voice/VoiceNames.hpp>

namespace pemma {

ProgramSpeech makeProgramSpeech(MainQueue& queue, const Defaults& defaults, SoundOutput& sound) {
  ProgramSpeech s;
  s.output = std::make_unique<EspeakOutput>(queue, sound);
  // The captured raw pointer stays good when the struct is moved: the output itself stays on the
  // heap.
  s.voices = std::make_unique<VoiceChooser>([output = s.output.get()] { return output->voices(); },
                                            VoiceGenderLookup(VoiceGenderNames::gender));
  s.elevenLabs = std::make_unique<ElevenLabsSpeech>(queue, defaults);
  s.speaker = std::make_unique<VoiceSpeaker>(queue, defaults, *s.output, *s.voices, s.elevenLabs->service());
  return s;
}

}  // namespace pemma
