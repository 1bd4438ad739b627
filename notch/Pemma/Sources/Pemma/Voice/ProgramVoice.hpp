#pragma once
// The program's listening engine: the PulseAudio microphone, the
// pocketsphinx spotter, the island's state and the app log. The engine's
// switch holds itself off; PEMMA_TEST_VOICE_ENABLED=1 in the environment,
// read once here, keeps it on for tests and trials.

#include <functional>
#include <memory>
#include <string>

#include <OlvaneKit/Voice/VoiceEngine.hpp>

namespace pemma {

class AppState;
class Bus;
class Defaults;
class MainQueue;
class VoiceBrain;
class VoiceCaptionManager;
class VoiceTurn;

/// True when the environment holds PEMMA_TEST_VOICE_ENABLED=1.
bool voiceTestSeamEnabled();

/// The build the engine logs: the source's git hash at configure time, or
/// "unknown" outside a checkout.
std::string programBuildId();

/// `brain` builds its conversation session as the first word of a command
/// arrives (the program's: `VoiceBrain::shared()`); `speakerBusy` tells
/// whether spoken answers are playing (none: never); `players` are lowered
/// while a command is spoken (none: no player).
std::unique_ptr<VoiceEngine> makeProgramVoiceEngine(MainQueue& queue, Bus& bus, AppState& state,
                                                    const Defaults& defaults, VoiceBrain& brain,
                                                    std::function<bool()> speakerBusy = {},
                                                    VoicePlayers* players = nullptr);

/// What the island makes of the engine's changes: the caption (when there
/// is one) follows the words heard, and an error of the microphone or a
/// stalled recogniser is shown on the island by the voice turn.
void followVoiceEngine(VoiceEngine& engine, VoiceCaptionManager* caption, VoiceTurn& turn);

/// Talking to the assistant: any spoken answer stops (`stopSpeech`) and a
/// command window opens without the wake phrase, closing when no word
/// comes within 3 s.
void talkToAssistant(VoiceEngine& engine, const std::function<void()>& stopSpeech);

}  // namespace pemma
