/*
 * Wires the listening engine to the rest of the program. Most services are small functions, so
 * settings, island state and pending questions are read when the engine asks, while the build id
 * and the test switch are fixed as it is made. followVoiceEngine then passes the engine's changes
 * on to the caption and the voice turn, and talkToAssistant opens a command window directly.
 */
#include "ProgramVoice.hpp"

#include <OlvaneKit/Voice/VoiceBrain.hpp>
#include <OlvaneKit/Voice/VoiceCaptionManager.hpp>

#include "VoiceTurn.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/MacDictation.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Voice/TurnEndPolicy.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>

#include "PulseCapture.hpp"
#include "SphinxSpotter.hpp"

namespace pemma {

// Exactly "1" counts; unset, empty or "true" gives false.
bool voiceTestSeamEnabled() {
  const char* value = std::getenv("PEMMA_TEST_VOICE_ENABLED");
  return value && std::string_view(value) == "1";
}

std::string programBuildId() {
#ifdef PEMMA_GIT_HASH
  return PEMMA_GIT_HASH;
#else
  return "unknown";
#endif
}

std::unique_ptr<VoiceEngine> makeProgramVoiceEngine(MainQueue& queue, Bus& bus, AppState& state,
                                                    const Defaults& defaults, VoiceBrain& brain,
                                                    std::function<bool()> speakerBusy,
                                                    VoicePlayers* players) {
  const auto log = [](const std::string& line) { appendAppLog("lk.log", line); };
  VoiceEngineServices s;
  // The functions hold the queue, state, defaults and brain by reference, so all of these must
  // outlive the engine. `log` is copied, as it is a local here.
  s.makeCapture = [&queue, log] { return std::make_unique<PulseCapture>(queue, log); };
  s.makeSpotter = [&queue, log] { return std::make_unique<SphinxSpotter>(queue, log); };
  s.hasRecognizer = sphinxHasRecognizer;
  // With no stored choice the engine gets an empty string.
  s.listenLanguage = [&defaults] { return defaults.stringValue("voiceListenLanguage").value_or(""); };
  s.view = [&state] { return state.view; };
  s.mode = [&state] { return state.mode; };
  s.pendingApproval = [&state] { return state.pendingApproval.has_value(); };
  s.pillNames = [] {
    std::vector<std::string> names;
    for (const auto& pill : PillCatalog::available()) names.emplace_back(pill.name);
    return names;
  };
  s.speakerBusy = std::move(speakerBusy);
  s.log = log;
  s.players = players;
  s.buildId = programBuildId();
  s.holdEnabled = voiceTestSeamEnabled();
  // The user's languages after the chosen one; a question that takes a
  // long answer waits longer for its end; a spoken volume command keeps
  // the volume it set.
  s.automaticLocales = [&defaults] { return MacDictation::automaticLocales(&defaults); };
  s.longAnswerPending = [] { return TurnEndPolicy::longAnswerAwaited(VoiceActionRunner::shared().pendingQuestion); };
  // Reads and clears the flag in one step, so one volume command is reported once: the first call
  // gives true, the next false until another command sets it.
  s.takeVolumeCommandExecuted = [] { return std::exchange(VoiceActionRunner::shared().volumeCommandExecuted, false); };
  // The model's session is built while the user still speaks the command.
  s.firstWord = [&brain] { brain.prewarmSession(); };
  return std::make_unique<VoiceEngine>(queue, bus, std::move(s));
}

// Replaces any earlier onChange. The handler keeps plain references to the engine, caption and
// turn, so it must not be called once one of them is gone.
void followVoiceEngine(VoiceEngine& engine, VoiceCaptionManager* caption, VoiceTurn& turn) {
  engine.onChange = [&engine, caption, &turn] {
    if (caption) caption->engineChanged(engine.isListeningForCommand(), engine.commandTranscript());
    turn.engineError(engine.audioError());
  };
  // The engine may have failed already, as it was made.
  engine.onChange();
}

void talkToAssistant(VoiceEngine& engine, const std::function<void()>& stopSpeech) {
  // Speech is stopped before the window opens; an empty function is skipped.
  if (stopSpeech) stopSpeech();
  engine.startListeningDirectly(3);
}

}  // namespace pemma
