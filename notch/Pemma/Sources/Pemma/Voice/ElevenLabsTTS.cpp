/*
 * Turns one sentence into MP3 bytes through the ElevenLabs web service. `audio` reads the key,
 * asks `voice` for a voice of the gender set, then posts the text. `voice` fetches the account's
 * list only when the remembered pick is for another gender, and leaves the choice among the
 * entries to `pick`. A failure at any step ends as an empty optional. The remembered pick is the
 * state that calls share, and `lock_` guards it.
 */
#include "ElevenLabsTTS.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <platform/desktop/http.hpp>
#include <platform/text.hpp>

namespace pemma {

namespace http = platform::desktop::http;

namespace {

constexpr const char* KEY_ACCOUNT = "elevenlabs-api-key";
constexpr std::string_view ENGLISH_ACCENTS[] = {"american", "british", "australian", "irish", "english", "us", "uk"};

std::string defaultOrigin() {
  // A variable that is set but empty counts as unset.
  const char* named = std::getenv("PEMMA_ELEVENLABS_URL");
  return named != nullptr && *named != '\0' ? std::string(named) : std::string("https://api.elevenlabs.io");
}

// A voice's "labels" as a map of texts; anything else is no label.
std::string label(const nlohmann::json& voice, const char* name) {
  const auto labels = voice.find("labels");
  if (labels == voice.end() || !labels->is_object()) return {};
  const auto value = labels->find(name);
  if (value == labels->end() || !value->is_string()) return {};
  return value->get<std::string>();
}
// Tells a missing label from an empty one, which `label` cannot: `english` lets a language label
// decide even when its text is empty.
bool hasLabel(const nlohmann::json& voice, const char* name) {
  const auto labels = voice.find("labels");
  if (labels == voice.end() || !labels->is_object()) return false;
  const auto value = labels->find(name);
  return value != labels->end() && value->is_string();
}

// A language label settles it alone: "en-GB" passes, "fr" does not, whatever the accent says.
// Without one the accent is searched for a known word, so "British" passes. A voice with neither
// label counts as English, so sparse labels don't shut it out.
bool english(const nlohmann::json& voice) {
  if (hasLabel(voice, "language")) return platform::text::lower(label(voice, "language")).starts_with("en");
  const std::string accent = platform::text::lower(label(voice, "accent"));
  if (accent.empty()) return true;
  for (std::string_view a : ENGLISH_ACCENTS)
    if (accent.find(a) != std::string::npos) return true;
  return false;
}

http::Request request(const ElevenLabsTTS::Options& o, std::string method, std::string url, const std::string& key) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = o.timeout;
  r.connect_timeout = o.timeout;
  r.allow_loopback_http = true;  // plain http only ever reaches a loopback host
  r.user_agent = "Pemma";
  // The response is capped at 16 MiB.
  r.max_response = 16u << 20;
  r.headers = {{"xi-api-key", key}};
  return r;
}

}  // namespace

// Fills each option the caller left empty, so the other methods call `secret` and `log` without
// testing them.
ElevenLabsTTS::ElevenLabsTTS(const Defaults& defaults, Options options) : defaults_(defaults), options_(std::move(options)) {
  if (options_.origin.empty()) options_.origin = defaultOrigin();
  if (!options_.secret) options_.secret = [](const std::string& account) { return KeychainStore::shared().value(account); };
  if (!options_.log) options_.log = [](std::string_view line) { appendAppLog("lk.log", line); };
}

bool ElevenLabsTTS::isActive(const Defaults& defaults, const KeychainStore& keys) {
  return defaults.stringValue("voiceTTSEngine") == "elevenlabs" && keys.value(KEY_ACCOUNT).has_value();
}

// Entries' genders are lowered before the comparison but `gender` is not, so callers pass it in
// lower case. With a French female, an English female and an English male, "female" gives the
// second and "male" the third, young or not. The collected pointers point into `voices` and are
// used only during the call.
std::optional<ElevenLabsTTS::Voice> ElevenLabsTTS::pick(const nlohmann::json& voices, std::string_view gender) {
  if (!voices.is_array() || voices.empty()) return std::nullopt;
  std::vector<const nlohmann::json*> ofGender;
  std::vector<const nlohmann::json*> englishOfGender;
  for (const nlohmann::json& v : voices) {
    if (!v.is_object() || platform::text::lower(label(v, "gender")) != gender) continue;
    ofGender.push_back(&v);
    if (english(v)) englishOfGender.push_back(&v);
  }
  const nlohmann::json* choice = nullptr;
  if (gender == "male")
    for (const nlohmann::json* v : englishOfGender)
      if (platform::text::lower(label(*v, "age")).find("young") != std::string::npos) {
        choice = v;
        break;
      }
  if (choice == nullptr) choice = !englishOfGender.empty() ? englishOfGender.front()
                                  : !ofGender.empty()      ? ofGender.front()
                                                           : &voices.front();
  // The last fallback is the first entry unchecked by the loop above, so it may not be an object.
  if (!choice->is_object()) return std::nullopt;
  const auto id = choice->find("voice_id");
  if (id == choice->end() || !id->is_string()) return std::nullopt;
  const auto name = choice->find("name");
  return Voice{id->get<std::string>(), name != choice->end() && name->is_string() ? name->get<std::string>() : id->get<std::string>()};
}

std::optional<ElevenLabsTTS::Voice> ElevenLabsTTS::voice(const std::string& key) {
  const std::string gender = defaults_.stringValue("voiceElevenGender").value_or("female");
  {
    // The lock covers only the look at the pick and is let go before the request, so no other
    // caller waits on the network behind it.
    std::lock_guard g(lock_);
    if (chosen_ && chosen_->first == gender) return chosen_->second;
  }
  const auto answer = http::transfer(request(options_, "GET", options_.origin + "/v1/voices", key));
  // Starts as JSON null and becomes an array only from a well-formed 200 answer, so the one test
  // below catches a failed transfer, another status and a wrong shape alike.
  nlohmann::json list;
  if (answer && answer->status == 200) {
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object.
    const auto json = nlohmann::json::parse(answer->body, nullptr, false);
    if (json.is_object())
      if (const auto voices = json.find("voices"); voices != json.end() && voices->is_array()) list = *voices;
  }
  if (!list.is_array()) {
    options_.log("[Voice] ElevenLabs voice list unavailable");
    return std::nullopt;
  }
  auto picked = pick(list, gender);
  if (!picked) return std::nullopt;
  std::lock_guard g(lock_);
  // Only a successful pick is remembered; after a failure the next sentence asks for the list
  // again.
  chosen_ = std::pair{gender, *picked};
  return picked;
}

std::optional<std::string> ElevenLabsTTS::audio(std::string_view text, const std::atomic<bool>* cancel) {
  if (cancel && cancel->load()) return std::nullopt;
  const auto key = options_.secret(KEY_ACCOUNT);
  if (!key) return std::nullopt;
  const auto v = voice(*key);
  if (!v) return std::nullopt;
  // The voice id comes from the service: only an id that keeps to one path
  // segment forms the address.
  if (v->id.empty() || v->id.find_first_of("/?#%\\ \r\n\t") != std::string::npos) return std::nullopt;
  http::Request r = request(options_, "POST", options_.origin + "/v1/text-to-speech/" + v->id + "?output_format=mp3_44100_128", *key);
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Accept", "audio/mpeg");
  // Invalid UTF-8 in the text is replaced; by default `dump` would throw on it.
  r.body = nlohmann::json{{"text", std::string(text)}, {"model_id", "eleven_flash_v2_5"}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  r.cancel = cancel;
  // A stop may have come while the voice list was being fetched; the sentence is then not sent.
  if (cancel && cancel->load()) return std::nullopt;
  const auto answer = http::transfer(r);
  if (answer && answer->status == 200 && !answer->body.empty()) return answer->body;
  // A cancelled request is no failure, so it leaves no line in the log.
  if (!answer && answer.error().cancelled) return std::nullopt;
  options_.log("[Voice] ElevenLabs request failed, Mac voice used");
  return std::nullopt;
}

}  // namespace pemma
