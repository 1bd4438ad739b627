#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/HookServer/HookServer.hpp>
#include <Pemma/Demo/DemoEngine.hpp>

#include "AndroidLinkBonjour.hpp"
#include "AndroidLinkKeychain.hpp"
#include "AndroidLinkService.hpp"

namespace pemma {

AndroidLinkParts programAndroidLinkParts(AppState& state, MainQueue& queue, Defaults& defaults, DemoEngine& demo,
                                         HookServer& hooks) {
  const auto log = [](const std::string& line) { appendAppLog(ANDROID_LINK_LOG, line); };
  AndroidLinkParts parts;
  parts.state = &state;
  parts.queue = &queue;
  parts.defaults = &defaults;
  parts.demoActive = [&demo] { return demo.isActive(); };
  parts.waitingQuestions = [&hooks] { return hooks.questions().entries; };
  parts.sendDecision = [&hooks](const std::string& word, const std::string& id) { hooks.sendApprovalDecision(word, id); };
  parts.sendAnswers = [&hooks](const nlohmann::json& answers, const std::string& id) {
    hooks.sendQuestionAnswers(answers, id);
  };
  parts.store = androidLinkKeychain();
  parts.log = log;
  parts.announce = androidLinkBonjour(log);
  return parts;
}

}  // namespace pemma
