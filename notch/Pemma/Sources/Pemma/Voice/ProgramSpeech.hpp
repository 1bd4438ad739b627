#pragma once
// Spoken answers as the program makes them: espeak-ng through the interface
// sounds' PulseAudio client, in the voice chosen for each answer's language
// and the user's gender, or ElevenLabs' audio when that engine is chosen and
// its key is stored. One speech queue for every answer.

#include <memory>

#include <OlvaneKit/Voice/VoiceSettings.hpp>
#include <OlvaneKit/Voice/VoiceSpeaker.hpp>

#include "ElevenLabsSpeech.hpp"
#include "EspeakSpeech.hpp"

namespace pemma {

class Defaults;
class MainQueue;
class SoundOutput;

/// The parts, in the order they are made; each borrows the ones before it.
struct ProgramSpeech {
  std::unique_ptr<EspeakOutput> output;
  std::unique_ptr<VoiceChooser> voices;
  std::unique_ptr<ElevenLabsSpeech> elevenLabs;
  std::unique_ptr<VoiceSpeaker> speaker;
};

/// The speech of the program over `sound` (which outlives it).
ProgramSpeech makeProgramSpeech(MainQueue& queue, const Defaults& defaults, SoundOutput& sound);

}  // namespace pemma
