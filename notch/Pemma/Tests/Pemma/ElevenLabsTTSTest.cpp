// The speech output's ElevenLabs client against a local server that
// answers in the service's wire format (voices with "voice_id", "name" and
// "labels"; MP3 bytes for a sentence): the voice choice per gender, the one
// voice-list request per gender, and every failure giving no audio and its
// log line.

#include <Pemma/Voice/ElevenLabsTTS.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "ChatServer.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
using pemma_test::ChatServer;
using pemma_test::HttpExchange;
using pemma_test::Reply;
using Voice = ElevenLabsTTS::Voice;

// A null name leaves the field out altogether, which lets the cases show that a voice without a
// name goes by its id.
nlohmann::json voice(const char* id, nlohmann::json labels, const char* name = nullptr) {
  nlohmann::json v = {{"voice_id", id}, {"labels", std::move(labels)}};
  if (name) v["name"] = name;
  return v;
}

TEST(ElevenLabsVoice, PickPrefersEnglishVoicesOfTheGender) {
  using nlohmann::json;
  struct Case {
    const char* what;
    json voices;
    const char* gender;
    std::optional<Voice> expected;
  };
  // Labels are compared without regard to case, but the setting is taken as written, so "Female"
  // matches nothing and the first voice is used. A language label outweighs the accent: "fr" with
  // an American accent isn't English. Without a language, an accent containing "us" is enough, as
  // in "russian". Youth counts for male voices only.
  const Case cases[] = {
      {"a capitalised label matches", json::array({voice("m", {{"gender", "male"}}), voice("f", {{"gender", "Female"}}, "Ada")}),
       "female", Voice{"f", "Ada"}},
      {"a capitalised setting matches nothing: the first voice", json::array({voice("m", {{"gender", "male"}}), voice("f", {{"gender", "female"}})}),
       "Female", Voice{"m", "m"}},
      {"language en-GB beats a foreign accent",
       json::array({voice("fr", {{"gender", "female"}, {"language", "fr"}, {"accent", "american"}}),
                    voice("gb", {{"gender", "female"}, {"language", "en-GB"}, {"accent", "french"}})}),
       "female", Voice{"gb", "gb"}},
      {"no English voice: the first of the gender",
       json::array({voice("x", {{"gender", "male"}}), voice("fr", {{"gender", "female"}, {"language", "fr"}})}),
       "female", Voice{"fr", "fr"}},
      {"an accent holding us counts as English",
       json::array({voice("de", {{"gender", "female"}, {"accent", "german"}}), voice("ru", {{"gender", "female"}, {"accent", "russian"}})}),
       "female", Voice{"ru", "ru"}},
      {"a young English male first",
       json::array({voice("old", {{"gender", "male"}, {"age", "old"}}), voice("young", {{"gender", "male"}, {"age", "Young"}})}),
       "male", Voice{"young", "young"}},
      {"age is ignored for female",
       json::array({voice("old", {{"gender", "female"}, {"age", "old"}}), voice("young", {{"gender", "female"}, {"age", "young"}})}),
       "female", Voice{"old", "old"}},
      {"labels of another type count as none",
       json::array({{{"voice_id", "a"}, {"labels", "female"}}, voice("b", {{"gender", "female"}})}), "female", Voice{"b", "b"}},
      {"the chosen voice without a string id gives none",
       json::array({{{"voice_id", 7}, {"labels", {{"gender", "female"}}}}, voice("b", {{"gender", "female"}})}), "female",
       std::nullopt},
      {"an empty list gives none", json::array(), "female", std::nullopt},
  };
  // The id is looked at only after the choice is made. With the id 7, the result is therefore
  // none, and the usable voice behind it isn't tried.
  for (const Case& c : cases) EXPECT_EQ(ElevenLabsTTS::pick(c.voices, c.gender), c.expected) << c.what;
}

// Fixture with a client whose server answers, key, voices and log are all fields a test can
// change. The client comes last because its callbacks read the fields above it.
struct ElevenLabs : ::testing::Test {
  ChatServer server;
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  std::optional<std::string> key = "sk-eleven-secret";
  std::vector<std::string> logged;
  // The male voice is listed first, so getting the female one shows that the gender was used and
  // not just the position.
  nlohmann::json voices = nlohmann::json::array(
      {voice("v-male", {{"gender", "male"}}, "Adam"), voice("v-female", {{"gender", "female"}}, "Bella")});
  ElevenLabsTTS tts{defaults, {.origin = server.origin(),
                               .timeout = 8000ms,
                               .secret = [this](const std::string& account) {
                                 // Any other account name finds no key, so the client has to ask
                                 // for exactly this one.
                                 return account == "elevenlabs-api-key" ? key : std::nullopt;
                               },
                               .log = [this](std::string_view line) { logged.emplace_back(line); }}};

  void SetUp() override {
    // The list is built from the field when the request comes in, so a test can change the voices
    // after the routes are set.
    server.route("GET", "/v1/voices", [this](const HttpExchange&, Reply& r) { r.send(200, nlohmann::json{{"voices", voices}}.dump()); });
    // The id is captured by value; it points to a string literal, which outlives the loop.
    for (const char* id : {"v-male", "v-female"})
      server.route("POST", std::string("/v1/text-to-speech/") + id, [id](const HttpExchange&, Reply& r) {
        r.send(200, std::string("ID3mp3-of-") + id, "audio/mpeg");
      });
  }
  int requestsTo(std::string_view path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

TEST_F(ElevenLabs, SpeaksInTheChosenGendersVoiceAndAsksForTheListOncePerGender) {
  EXPECT_EQ(tts.audio("Bonjour à tous"), "ID3mp3-of-v-female");
  EXPECT_EQ(tts.audio("Second sentence"), "ID3mp3-of-v-female");
  // The second sentence reuses the voice found for the first, so it costs only a speech request.
  EXPECT_EQ(requestsTo("/v1/voices"), 1);

  const auto requests = server.requests();
  // Request 0 was the voice list, so the first sentence is request 1.
  const HttpExchange& speech = requests.at(1);
  EXPECT_EQ(speech.method, "POST");
  EXPECT_EQ(speech.target, "/v1/text-to-speech/v-female?output_format=mp3_44100_128");
  EXPECT_EQ(speech.headers.at("xi-api-key"), "sk-eleven-secret");
  EXPECT_EQ(speech.headers.at("accept"), "audio/mpeg");
  EXPECT_EQ(speech.headers.at("content-type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(speech.body), (nlohmann::json{{"text", "Bonjour à tous"}, {"model_id", "eleven_flash_v2_5"}}));
  // The key travels in a header and must not appear in a request's target.
  for (const auto& r : requests) EXPECT_EQ(r.target.find("sk-eleven"), std::string::npos);

  // No gender was set until now, and the female voice was used. Changing it makes the client fetch
  // the list again, as the remembered voice belongs to the other gender.
  defaults.setString("voiceElevenGender", "male");
  EXPECT_EQ(tts.audio("Hello"), "ID3mp3-of-v-male");
  EXPECT_EQ(requestsTo("/v1/voices"), 2);
  EXPECT_TRUE(logged.empty());
}

TEST_F(ElevenLabs, EveryFailureGivesNoAudioAndItsLogLine) {
  const std::string failed = "[Voice] ElevenLabs request failed, Mac voice used";
  const std::string noList = "[Voice] ElevenLabs voice list unavailable";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::string> lines;
  };
  // A failed speech request and a failed voice list each have a line of their own. The last three
  // cases expect none: with no usable voice, no key or an unfit id there is no audio and nothing
  // is logged.
  const Case cases[] = {
      {"speech answered 500", [&] { server.route("POST", "/v1/text-to-speech/v-female", [](const HttpExchange&, Reply& r) {
                                      r.send(500, R"({"detail":{"message":"boom"}})"); }); },
       {failed}},
      {"speech answered 200 with no body", [&] { server.route("POST", "/v1/text-to-speech/v-female", [](const HttpExchange&, Reply& r) {
                                                   r.send(200, "", "audio/mpeg"); }); },
       {failed}},
      {"voice list refused", [&] { server.route("GET", "/v1/voices", [](const HttpExchange&, Reply& r) {
                                     r.send(401, R"({"detail":{"status":"invalid_api_key"}})"); }); },
       {noList}},
      {"voice list without voices", [&] { server.route("GET", "/v1/voices", [](const HttpExchange&, Reply& r) { r.send(200, R"({"items":[]})"); }); },
       {noList}},
      {"voice list not JSON", [&] { server.route("GET", "/v1/voices", [](const HttpExchange&, Reply& r) { r.send(503, "down", "text/plain"); }); },
       {noList}},
      {"a list with no usable voice", [&] { voices = nlohmann::json::array({{{"name", "no id"}}}); }, {}},
      {"no key stored", [&] { key.reset(); }, {}},
      {"a voice id that would leave its path segment",
       [&] { voices = nlohmann::json::array({voice("../../v1/user", {{"gender", "female"}})}); }, {}},
  };
  for (const Case& c : cases) {
    // Puts back the normal routes that the previous case replaced; the voices, key and log are
    // reset for the same reason.
    ElevenLabs::SetUp();
    voices = nlohmann::json::array({voice("v-female", {{"gender", "female"}})});
    key = "sk-eleven-secret";
    logged.clear();
    // A new client for each case, because one that remembered a voice would skip the list request
    // and miss the failures that depend on it.
    ElevenLabsTTS fresh{defaults, {.origin = server.origin(), .timeout = 8000ms,
                                   .secret = [this](const std::string&) { return key; },
                                   .log = [this](std::string_view line) { logged.emplace_back(line); }}};
    const auto before = server.requests().size();
    c.arrange();
    EXPECT_EQ(fresh.audio("Hi"), std::nullopt) << c.what;
    EXPECT_EQ(logged, c.lines) << c.what;
    // Without a key nothing may be sent, not even the request for the list.
    if (!key) {
      EXPECT_EQ(server.requests().size(), before) << c.what;
    }
    // Placed after /v1/text-to-speech/, the id "../../v1/user" would climb two levels and resolve
    // to /v1/user. No speech request may carry such a path.
    for (const auto& r : server.requests()) EXPECT_EQ(r.method == "POST" && r.path.find("/v1/user") != std::string::npos, false);
  }
}

TEST_F(ElevenLabs, ASilentServerRunsIntoTheTimeLimit) {
  // Holds the connection open without answering for far longer than the client's 300 ms, so the
  // client's own limit has to end the wait. The result is the same as for a refused list: no audio
  // and the same line.
  server.route("GET", "/v1/voices", [](const HttpExchange&, Reply& r) { r.waitForClose(60s); });
  ElevenLabsTTS quick{defaults, {.origin = server.origin(), .timeout = 300ms,
                                 .secret = [this](const std::string&) { return key; },
                                 .log = [this](std::string_view line) { logged.emplace_back(line); }}};
  EXPECT_EQ(quick.audio("Hi"), std::nullopt);
  EXPECT_EQ(logged, std::vector<std::string>{"[Voice] ElevenLabs voice list unavailable"});
}

TEST(ElevenLabsActive, NeedsTheEngineSettingAndAKey) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  KeychainStore keys;
  keys.setValue("elevenlabs-api-key", "");
  EXPECT_FALSE(ElevenLabsTTS::isActive(defaults, keys));  // no engine setting
  defaults.setString("voiceTTSEngine", "elevenlabs");
  EXPECT_TRUE(ElevenLabsTTS::isActive(defaults, keys));   // an empty key counts
  // Storing nullopt removes the entry, and with it the service is off although the engine setting
  // still asks for it.
  keys.setValue("elevenlabs-api-key", std::nullopt);
  EXPECT_FALSE(ElevenLabsTTS::isActive(defaults, keys));
  keys.setValue("elevenlabs-api-key", "k");
  // The opposite case: a key is stored but another engine is chosen. Each of the two conditions is
  // thus missing once while the other holds.
  defaults.setString("voiceTTSEngine", "system");
  EXPECT_FALSE(ElevenLabsTTS::isActive(defaults, keys));
}

}  // namespace
}  // namespace pemma
