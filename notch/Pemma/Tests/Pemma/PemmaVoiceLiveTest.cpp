// The real `pemma` answering spoken commands from the user's own services,
// inside a private session bus: the Stripe key comes from gnome-keyring and
// goes, in its header only, to a local server speaking Stripe's list pages;
// the music command reaches a media player on the bus. The commands come
// through the program's test FIFO, as the recogniser would hand them over.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <platform/desktop/keychain.hpp>

#include "ChatServer.hpp"
#include "PemmaOnX.hpp"
#include "StandInPlayer.hpp"
#include "test_bus.hpp"
#include "pulse_server.hpp"
#include "test_keyring.hpp"
#include "VoiceFifo.hpp"

namespace {

using namespace std::chrono_literals;
namespace keychain = platform::desktop::keychain;
namespace fs = std::filesystem;

using tw_test::result;

TEST(PemmaVoiceLiveChild, Run) {
  if (tw_test::bus_child_role() != "voice") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  if (!keychain::set("stripe-api-key", "Pemma: stripe-api-key", "sk_test_voice", keychain::PEMMA_SERVICE)) return result("the key was not stored");
  pemma_test::ChatServer stripe;
  stripe.route("GET", "/v1/charges", [](const pemma_test::HttpExchange& ex, pemma_test::Reply& reply) {
    if (ex.target.find("starting_after=ch_2") == std::string::npos)
      return reply.send(200, R"({"object":"list","url":"/v1/charges","has_more":true,"data":[
        {"id":"ch_1","object":"charge","amount":5000,"amount_refunded":2000,"currency":"eur","paid":true,"status":"succeeded"},
        {"id":"ch_2","object":"charge","amount":900,"amount_refunded":0,"currency":"eur","paid":false,"status":"failed"}]})");
    reply.send(200, R"({"object":"list","url":"/v1/charges","has_more":false,"data":[
      {"id":"ch_3","object":"charge","amount":1000,"amount_refunded":0,"currency":"eur","paid":true,"status":"succeeded"}]})");
  });
  pemma_test::PemmaOnX p;
  if (!p.x.ok()) return result("no X server");
  pemma_test::StandInClient player(p.home.path() / "spotify.log", "normal");
  if (!p.waitFor([&] { return player.saw("owned"); }, 60s)) return result("no player");
  p.writeDefaults(nlohmann::json{{"voiceLanguage", "fr"},
                                 {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_spotify"])")}}}}
                      .dump());
  const fs::path fifo = p.home.path() / "voice.fifo";
  if (auto failed = pemma_test::startWithFifo(p, fifo, {{"PEMMA_STRIPE_URL", stripe.origin()}}); !failed.empty()) return result(failed);

  // The day's takings: both pages asked, with the key from the keyring. The
  // keyring is read on a thread at start: a question before it is done is
  // answered as unconfigured, so it is asked again after each turn.
  const auto turns = [&] { return pemma_test::voiceTurnsLogged(p); };
  for (std::size_t asked = 1; asked <= 5 && stripe.requests().size() < 2; ++asked) {
    if (!pemma_test::sayIntoFifo(fifo, p, "combien de ventes sur stripe aujourd'hui")) return result("the fifo was not read");
    p.waitFor([&] { return stripe.requests().size() >= 2 || turns() >= asked; }, 60s);
    p.waitFor([&] { return stripe.requests().size() >= 2; }, 2s);
  }
  const auto asked = stripe.requests();
  std::string auth = asked.empty() ? "none" : asked[0].headers.count("authorization") ? asked[0].headers.at("authorization") : "no header";
  result("stripe " + std::to_string(asked.size()) + " " + auth);
  p.waitFor([&] { return turns() >= 1; }, 30s);
  result(p.log().find("sk_test_voice") == std::string::npos ? "key not logged" : "key logged");

  // The music, on the player the island knows.
  if (!pemma_test::sayIntoFifo(fifo, p, "mets en pause")) return result("the fifo was not read");
  result(p.waitFor([&] { return player.saw("Pause"); }, 60s) ? "paused" : "not paused: " + p.log());
  ::kill(p.pid, SIGTERM);
  result("quit " + std::to_string(p.waitExit(60s)));
}

// The pills the program holds, from its settings file.
std::vector<std::string> voiceLiveActivePills(const pemma_test::PemmaOnX& p) {
  std::ifstream in(p.home.path() / "config" / "Pemma" / "defaults.json");
  const auto json = nlohmann::json::parse(in, nullptr, false);
  if (!json.is_object() || !json.contains("activeIntegrations")) return {};
  const auto& stored = json["activeIntegrations"];
  if (!stored.is_object() || !stored["$data"].is_string()) return {};
  const auto text = pemma::base64Decode(stored["$data"].get<std::string>());
  const auto ids = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  return ids.is_array() ? ids.get<std::vector<std::string>>() : std::vector<std::string>{};
}

// The commands a user says most, each carried out by the real program on
// the stand-ins it talks to: the player on the bus, a local server in
// Open-Meteo's and Anthropic's formats, its own pills. One line names each
// command that did what it should.
TEST(PemmaVoiceIntentsChild, Run) {
  if (tw_test::bus_child_role() != "voice-intents") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  if (!keychain::set("anthropic-api-key", "Pemma: anthropic-api-key", "sk-ant-voice", keychain::PEMMA_SERVICE))
    return result("the key was not stored");
  pemma_test::ChatServer server;
  server.route("GET", "/v1/search", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    reply.send(200, R"({"results":[{"id":2996944,"name":"Lyon","latitude":45.74846,"longitude":4.84671,"country_code":"FR"}],"generationtime_ms":0.4})");
  });
  server.route("GET", "/v1/forecast", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    reply.send(200, R"({"latitude":45.75,"longitude":4.85,"timezone":"Europe/Paris","current":{"temperature_2m":3.2,"weather_code":45,"wind_speed_10m":5.0},
      "daily":{"time":["2026-12-30","2026-12-31"],"weather_code":[45,73],"temperature_2m_max":[5.1,1.6],
      "temperature_2m_min":[-1.2,-3.5],"precipitation_probability_max":[10,null]}})");
  });
  server.route("POST", "/v1/messages", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
    reply.beginChunked();
    pemma_test::anthropicStream(reply, {"The tallest building is ", "the Burj Khalifa."});
  });
  pemma_test::PemmaOnX p;
  if (!p.x.ok()) return result("no X server");
  pemma_test::StandInClient player(p.home.path() / "spotify.log", "normal");
  if (!p.waitFor([&] { return player.saw("owned"); }, 60s)) return result("no player");
  p.writeDefaults(nlohmann::json{{"voiceLanguage", "en"},
                                 {"voiceSpeakEnabled", false},
                                 {"voiceWeatherEnabled", true},
                                 {"voiceWeatherCity", "Lyon"},
                                 {"voiceClaudeBrain", true},
                                 {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_spotify"])")}}}}
                      .dump());
  const fs::path fifo = p.home.path() / "voice.fifo";
  if (auto failed = pemma_test::startWithFifo(p, fifo, {{"PEMMA_OPENMETEO_URL", server.origin()}, {"PEMMA_ANTHROPIC_URL", server.origin()}});
      !failed.empty())
    return result(failed);
  // The program has found the player and read its state.
  if (!p.waitFor([&] { return player.count("GetAll") > 0 || player.count("Get ") > 0; }, 30s)) return result("player not read");

  const auto asked = [&](std::string_view path) {
    const auto all = server.requests();
    return std::count_if(all.begin(), all.end(), [&](const pemma_test::HttpExchange& r) { return r.path == path; });
  };
  const auto hasPill = [&](const char* id) {
    const auto ids = voiceLiveActivePills(p);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  const auto webAsked = [&] {
    for (const auto& r : server.requests()) {
      if (r.path != "/v1/messages") continue;
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      const bool searched = body.is_object() && body["tools"].dump() == R"([{"max_uses":3,"name":"web_search","type":"web_search_20250305"}])";
      const auto key = r.headers.find("x-api-key");
      return searched && key != r.headers.end() && key->second == "sk-ant-voice";
    }
    return false;
  };
  struct Case {
    const char* name;
    std::vector<std::string> said;  ///< a question's answer follows its question
    std::function<bool()> done;
    int tries = 1;  ///< the keyring is read on a thread at start: a key may come a turn late
  };
  const Case cases[] = {
      {"next", {"play next song"}, [&] { return player.saw("Next"); }},
      {"volume", {"volume 30"}, [&] { return player.saw("Set Volume 0.3"); }},
      {"weather", {"What's the weather tomorrow?"}, [&] { return asked("/v1/search") == 1 && asked("/v1/forecast") == 1; }},
      {"web", {"search the web for the tallest building"}, webAsked, 5},
      {"question", {"add", "codex"}, [&] { return hasPill("agent_codex"); }},
  };
  const auto turns = [&] { return pemma_test::voiceTurnsLogged(p); };
  for (const Case& c : cases) {
    bool done = false;
    for (int attempt = 0; attempt < c.tries && !done; ++attempt) {
      for (std::size_t i = 0; i < c.said.size(); ++i) {
        const std::size_t before = turns();
        if (!pemma_test::sayIntoFifo(fifo, p, c.said[i])) return result("the fifo was not read");
        // A question is asked before its answer is said (an answer logs no turn).
        if (i + 1 < c.said.size()) p.waitFor([&] { return turns() > before; }, 30s);
      }
      done = p.waitFor([&] { return c.done(); }, c.tries > 1 ? 5s : 30s);
    }
    std::string calls;
    if (!done)
      for (const auto& line : player.lines()) calls += " | " + line;
    result(std::string(c.name) + (done ? " done" : " not done" + calls));
  }
  // A status question, answered on the island from the program's own pills,
  // not from the web.
  const std::size_t before = turns();
  const auto searches = asked("/v1/messages");
  if (!pemma_test::sayIntoFifo(fifo, p, "what pills do I have?")) return result("the fifo was not read");
  result(p.waitFor([&] { return turns() > before; }, 30s) && asked("/v1/messages") == searches ? "status answered"
                                                                                               : "status not answered");
  std::this_thread::sleep_for(500ms);
  p.screenshot("pemma-voice-pills-answer.png");
  ::kill(p.pid, SIGTERM);
  result("quit " + std::to_string(p.waitExit(60s)));
}

TEST(PemmaVoiceLive, TheCommandsUsersSayAreCarriedOut) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaVoiceIntentsChild.Run", "voice-intents", home.path(), std::chrono::seconds(500)),
            (std::vector<std::string>{"next done", "volume done", "weather done", "web done", "question done",
                                      "status answered", "quit 0"}));
}

TEST(PemmaVoiceLive, StripeFromTheKeyringAndMusicOnTheBus) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaVoiceLiveChild.Run", "voice", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"stripe 2 Basic c2tfdGVzdF92b2ljZTo=", "key not logged", "paused", "quit 0"}));
}


// What the program says aloud, as its ElevenLabs voice is asked to say it:
// a local server in the service's wire format (one voice, a short MP3 made
// by lame) keeps every sentence, in the order it was asked.
struct VoiceLiveSpoken {
  pemma_test::ChatServer server;
  std::string mp3;
  explicit VoiceLiveSpoken(const fs::path& dir) {
    const fs::path wav = dir / "tts.wav", out = dir / "tts.mp3";
    auto made = platform::process::run({.argv = {"flite", "-voice", "kal16", "-t", "ok", "-o", wav.string()}, .timeout = 30s});
    if (made && made->ok()) made = platform::process::run({.argv = {"lame", "--quiet", wav.string(), out.string()}, .timeout = 30s});
    std::ifstream in(out, std::ios::binary);
    mp3.assign(std::istreambuf_iterator<char>(in), {});
    server.route("GET", "/v1/voices", [](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
      reply.send(200, R"({"voices":[{"voice_id":"v-olvane","name":"Bella","category":"premade",
        "labels":{"accent":"american","gender":"female","age":"young"}}]})");
    });
    server.route("POST", "/v1/text-to-speech/v-olvane", [this](const pemma_test::HttpExchange&, pemma_test::Reply& reply) {
      reply.send(200, mp3, "audio/mpeg");
    });
  }
  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (r.path != "/v1/text-to-speech/v-olvane") continue;
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      out.push_back(body.is_object() && body["text"].is_string() ? body["text"].get<std::string>() : "?");
    }
    return out;
  }
};

// The conversations whose answers decide what happens next, each through
// the real program with its spoken answers heard on the wire: a question
// asked again once and then given up, the four places full, a mail whose
// file lies two levels down a renamed Documents folder, and web questions
// refused without a key and with the switch off.
TEST(PemmaVoiceRepliesChild, Run) {
  if (tw_test::bus_child_role() != "voice-replies") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  if (!keychain::set("elevenlabs-api-key", "Pemma: elevenlabs-api-key", "xi-voice", keychain::PEMMA_SERVICE))
    return result("the key was not stored");
  tw_test::PulseServer pulse;
  if (!pulse.ready()) return result("no PulseAudio server");
  pemma_test::PemmaOnX p;
  if (!p.x.ok()) return result("no X server");
  VoiceLiveSpoken spoken(p.home.path());
  if (spoken.mp3.empty()) return result("no MP3 made");
  // Web questions would come here: none may.
  pemma_test::ChatServer anthropic;

  // A desktop's home: Documents renamed, Pictures the home itself (so not
  // searched); the file two levels down, and newer files of the same words
  // where no search may look (three levels down, the default Documents, the
  // home, a hidden one).
  const fs::path home = p.home.path();
  const auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  };
  write(home / "config" / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Arrivées\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Mes papiers\"\nXDG_PICTURES_DIR=\"$HOME\"\n");
  write(home / "Mes papiers" / "clients" / "quarterly report.pdf", "%PDF-1.4 two");
  for (const fs::path& decoy : {home / "Mes papiers" / "clients" / "old" / "quarterly report three.pdf",
                                home / "Documents" / "quarterly report default.pdf", home / "quarterly report home.pdf",
                                home / "Mes papiers" / ".quarterly report hidden.pdf"}) {
    write(decoy, "%PDF-1.4 decoy");
    fs::last_write_time(decoy, fs::file_time_type::clock::now() + std::chrono::hours(1));
  }
  write(home / "data" / "Pemma" / "Contacts" / "paul.vcf",
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Paul Martin\r\nN:Martin;Paul;;;\r\n"
        "EMAIL;TYPE=INTERNET:paul.martin@example.org\r\nEND:VCARD\r\n");
  const auto settings = [&](bool webSwitch) {
    p.writeDefaults(nlohmann::json{{"voiceLanguage", "en"},
                                   {"voiceLanguageOfferDone", true},
                                   {"voiceTTSEngine", "elevenlabs"},
                                   {"voiceClaudeBrain", webSwitch},
                                   {"activeIntegrations", {{"$data", pemma::base64Encode(
                                       R"(["integration_github","integration_stripe","integration_n8n","integration_resend"])")}}}}
                        .dump());
  };
  const fs::path fifo = home / "voice.fifo";
  const std::vector<std::pair<std::string, std::string>> servers{{"PEMMA_ELEVENLABS_URL", spoken.server.origin()},
                                                                 {"PEMMA_ANTHROPIC_URL", anthropic.origin()}};
  // The program up, its keys read: the keyring is read on a thread at
  // start, and a sentence before that is said by the system voice.
  const auto start = [&]() -> std::string {
    if (auto failed = pemma_test::startWithFifo(p, fifo, servers); !failed.empty()) return failed;
    const std::size_t earlier = spoken.said().size();
    const auto heard = [&] { return spoken.said().size() > earlier; };
    for (int asked = 0; asked < 5 && !heard(); ++asked) {
      const std::size_t before = pemma_test::voiceTurnsLogged(p);
      if (!pemma_test::sayIntoFifo(fifo, p, "what pills do I have?")) return "the fifo was not read";
      p.waitFor([&] { return pemma_test::voiceTurnsLogged(p) > before; }, 60s);
      p.waitFor(heard, 3s);
    }
    return heard() ? "" : "nothing said through ElevenLabs";
  };

  struct Turn {
    const char* said;
    const char* answer;  ///< what the program says back
  };
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::function<bool()> done;  ///< what it left behind
  };
  const auto pills = [&] {
    auto ids = voiceLiveActivePills(p);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  const auto noWebAsked = [&] { return anthropic.requests().empty(); };
  // Each turn waits for the answer before the next is said (an answer
  // given while the question is still being asked is a new command).
  const auto play = [&](const Case& c) {
    std::string heard;
    for (const Turn& t : c.turns) {
      const std::size_t before = spoken.said().size();
      if (!pemma_test::sayIntoFifo(fifo, p, t.said)) return result(std::string(c.name) + ": the fifo was not read");
      p.waitFor([&] { return spoken.said().size() > before; }, 60s);
      const auto all = spoken.said();
      const std::string got = all.size() > before ? all[before] : "nothing";
      if (got != t.answer) heard += std::string(" | ") + t.said + " -> " + got;
    }
    const bool done = c.done();
    result(std::string(c.name) + (heard.empty() && done ? " done" : heard.empty() ? " answered, not done" : heard));
  };

  // No Anthropic key, the web switch on.
  settings(true);
  if (auto failed = start(); !failed.empty()) return result(failed);
  const std::vector<std::string> four{"integration_github", "integration_n8n", "integration_resend", "integration_stripe"};
  const Case first[] = {
      {"repeat",
       {{"add", "Which pill should I add?"}, {"euh", "Which pill should I add?"}, {"euh", "Sorry, I can't help with that."}},
       [&] { return pills() == four; }},
      {"four places",
       {{"add codex", "All four places are taken. Which pill should I remove?"}, {"github", "Replaced GitHub with Codex."}},
       [&] {
         return pills() == std::vector<std::string>{"agent_codex", "integration_n8n", "integration_resend", "integration_stripe"};
       }},
      {"mail",
       {{"send an email to paul saying the report is ready", "What's the subject?"},
        {"Quarterly report", "Any attachment? Drop it on the notch, or say no."},
        {"the file quarterly report", "Here's your email with quarterly report.pdf. Check it and click Send."}},
       [&] {
         const bool card = p.waitFor([&] { return p.shapeExtents(ShapeBounding).h > 200; }, 30s);  // taller than an answer
         std::this_thread::sleep_for(800ms);  // the card settles before the picture
         p.screenshot("pemma-voice-replies-mail.png", 400, 0, 800, 480);
         return card;
       }},
      {"web without a key",
       {{"search the web for the tallest building",
         "To search the web, add your Anthropic API key in Settings, then turn on web search in Voice."}},
       noWebAsked},
  };
  for (const Case& c : first) {
    play(c);
    if (std::string_view(c.name) != "mail") continue;
    // The card's Cancel (left of its bottom row, beside Send) puts it away
    // unsent.
    const pemma_test::Box card = p.shapeExtents(ShapeBounding);
    const auto gone = [&] { return p.shapeExtents(ShapeBounding).h < 200; };
    // A person's pointer comes in over the card before it reaches the
    // button, and the button is held a moment; once more when the loaded
    // program took no click (about one first click in three beside a full
    // load).
    for (int tries = 0; tries < 2 && !gone(); ++tries) {
      for (int step = 0; step <= 4; ++step) {
        p.x.move(card.x + 188 - 40 + step * 10, card.y + card.h - 37 - 40 + step * 10);
        std::this_thread::sleep_for(100ms);
      }
      std::this_thread::sleep_for(300ms);
      p.x.button(true);
      std::this_thread::sleep_for(150ms);
      p.x.button(false);
      p.waitFor(gone, tries == 0 ? 20s : 30s);
    }
    result(gone() ? "card cancelled" : "card still shown");
  }
  ::kill(p.pid, SIGTERM);
  result("quit " + std::to_string(p.waitExit(60s)));

  // With the key, the switch off.
  if (!keychain::set("anthropic-api-key", "Pemma: anthropic-api-key", "sk-ant-voice", keychain::PEMMA_SERVICE))
    return result("the key was not stored");
  settings(false);
  if (auto failed = start(); !failed.empty()) return result(failed);
  play({"web switched off",
        {{"search the web for the tallest building", "Web search is off. Turn it on in Settings, Voice."}},
        noWebAsked});
  ::kill(p.pid, SIGTERM);
  result("quit " + std::to_string(p.waitExit(60s)));
}

TEST(PemmaVoiceLive, AnswersDecideTheNextTurn) {
  if (!platform::process::find_program("flite") || !platform::process::find_program("lame")) FAIL() << "no flite or lame (scripts/deps installs both)";
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaVoiceRepliesChild.Run", "voice-replies", home.path(), std::chrono::seconds(500)),
            (std::vector<std::string>{"repeat done", "four places done", "mail done", "card cancelled", "web without a key done", "quit 0",
                                      "web switched off done", "quit 0"}));
}

}  // namespace
