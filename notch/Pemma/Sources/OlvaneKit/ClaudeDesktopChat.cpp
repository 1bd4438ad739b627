/*
 * Recognises a stop-response button by its texts and keeps the watcher's on/off setting in
 * `Defaults`. The label check stands apart from the watcher, whose `start` only marks itself
 * started and writes one log line. The setting isn't read there, so that line appears whether the
 * watch is on or off.
 */
#include "ClaudeDesktopChat.hpp"

#include <platform/text.hpp>

#include "AppLog.hpp"
#include "Defaults.hpp"

namespace pemma {

namespace ClaudeDesktopChat {

const std::set<std::string>& stopLabels() {
  // Entries must be lower case, since `isStopLabel` lowers a text before looking it up.
  static const std::set<std::string> labels{
      "stop response",        "stop generating",       "arrêter la réponse",   "arrêter la génération",
      "detener respuesta",    "detener la respuesta",  "parar resposta",       "parar a resposta",
      "interromper resposta", "antwort stoppen",       "antwort anhalten",     "interrompi risposta",
      "interrompi la risposta", "hentikan respons",    "hentikan tanggapan",   "応答を停止",
      "回答を停止",           "응답 중지",             "停止响应",             "停止回答",
      "停止回應"};
  return labels;
}

bool isStopLabel(const std::vector<std::optional<std::string>>& texts) {
  for (const auto& text : texts) {
    if (!text) continue;
    const std::string label = platform::text::lower(platform::text::trim(*text));
    if (label.empty()) continue;
    if (stopLabels().contains(label)) return true;
    // Catches wordings the list lacks: "Stop the response" holds both parts once lower-cased,
    // though it is no entry in `stopLabels`.
    if (label.find("stop") != std::string::npos && label.find("respon") != std::string::npos) return true;
  }
  return false;
}

}  // namespace ClaudeDesktopChat

bool ClaudeDesktopChatWatcher::enabled() const { return defaults_.boolValue("claudeDesktopChatWatch").value_or(false); }

void ClaudeDesktopChatWatcher::setEnabled(bool on) { defaults_.setBool("claudeDesktopChatWatch", on); }

void ClaudeDesktopChatWatcher::start() {
  if (started_) return;
  started_ = true;
  appendAppLog("lk.log", "[ClaudeDesktop] no Claude desktop app on this system; the chat watch stays idle");
}

}  // namespace pemma
