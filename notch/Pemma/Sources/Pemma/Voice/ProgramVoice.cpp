#include "ProgramVoice.hpp"

#include <cstdlib>
#include <string_view>

#include <OlvaneKit/AppLog.hpp>
#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/PillCatalog.hpp>

#include "PulseCapture.hpp"
#include "SphinxSpotter.hpp"

namespace pemma {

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
                                                    const Defaults& defaults, std::function<bool()> speakerBusy,
                                                    VoicePlayers* players) {
  const auto log = [](const std::string& line) { appendAppLog("lk.log", line); };
  VoiceEngineServices s;
  s.makeCapture = [&queue, log] { return std::make_unique<PulseCapture>(queue, log); };
  s.makeSpotter = [&queue, log] { return std::make_unique<SphinxSpotter>(queue, log); };
  s.hasRecognizer = sphinxHasRecognizer;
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
  return std::make_unique<VoiceEngine>(queue, bus, std::move(s));
}

}  // namespace pemma
