// The real `pemma` answering spoken commands from the user's own services,
// inside a private session bus: the Stripe key comes from gnome-keyring and
// goes, in its header only, to a local server speaking Stripe's list pages;
// the music command reaches a media player on the bus. The commands come
// through the program's test FIFO, as the recogniser would hand them over.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include <OlvaneKit/Defaults.hpp>
#include <platform/desktop/keychain.hpp>

#include "ChatServer.hpp"
#include "PemmaOnX.hpp"
#include "StandInPlayer.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace std::chrono_literals;
namespace keychain = platform::desktop::keychain;
namespace fs = std::filesystem;

void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

// One line into the program's command FIFO once it reads it.
bool say(const fs::path& fifo, pemma_test::PemmaOnX& p, const std::string& line) {
  int fd = -1;
  p.waitFor([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 30s);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The real program with its command FIFO and the servers' addresses; an
// empty answer once its island is up, else what went wrong.
std::string startWithFifo(pemma_test::PemmaOnX& p, const fs::path& fifo,
                          const std::vector<std::pair<std::string, std::string>>& servers) {
  if (::mkfifo(fifo.c_str(), 0600) != 0) return "no fifo";
  auto vars = p.env();
  vars.emplace_back("PEMMA_TEST_VOICE_COMMANDS", fifo.string());
  vars.insert(vars.end(), servers.begin(), servers.end());
  platform::process::Command command{.argv = {PEMMA_EXE}, .env_set = vars};
  auto child = platform::process::spawn_piped(command, false, false, false);
  if (!child) return "pemma did not start";
  p.pid = child->pid;
  if (!p.waitFor([&] { return (p.island = p.findByPid(p.pid)) != 0; }, 60s)) return "no island";
  return {};
}

// The voice turns the program has logged so far.
std::size_t voiceTurnsLogged(const pemma_test::PemmaOnX& p) {
  const std::string text = p.log();
  std::size_t n = 0;
  for (auto at = text.find("[Voice] turn: parse="); at != std::string::npos; at = text.find("[Voice] turn: parse=", at + 1)) ++n;
  return n;
}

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
  if (auto failed = startWithFifo(p, fifo, {{"PEMMA_STRIPE_URL", stripe.origin()}}); !failed.empty()) return result(failed);

  // The day's takings: both pages asked, with the key from the keyring. The
  // keyring is read on a thread at start: a question before it is done is
  // answered as unconfigured, so it is asked again after each turn.
  const auto turns = [&] { return voiceTurnsLogged(p); };
  for (std::size_t asked = 1; asked <= 5 && stripe.requests().size() < 2; ++asked) {
    if (!say(fifo, p, "combien de ventes sur stripe aujourd'hui")) return result("the fifo was not read");
    p.waitFor([&] { return stripe.requests().size() >= 2 || turns() >= asked; }, 60s);
    p.waitFor([&] { return stripe.requests().size() >= 2; }, 2s);
  }
  const auto asked = stripe.requests();
  std::string auth = asked.empty() ? "none" : asked[0].headers.count("authorization") ? asked[0].headers.at("authorization") : "no header";
  result("stripe " + std::to_string(asked.size()) + " " + auth);
  p.waitFor([&] { return turns() >= 1; }, 30s);
  result(p.log().find("sk_test_voice") == std::string::npos ? "key not logged" : "key logged");

  // The music, on the player the island knows.
  if (!say(fifo, p, "mets en pause")) return result("the fifo was not read");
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
  if (auto failed = startWithFifo(p, fifo, {{"PEMMA_OPENMETEO_URL", server.origin()}, {"PEMMA_ANTHROPIC_URL", server.origin()}});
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
  const auto turns = [&] { return voiceTurnsLogged(p); };
  for (const Case& c : cases) {
    bool done = false;
    for (int attempt = 0; attempt < c.tries && !done; ++attempt) {
      for (std::size_t i = 0; i < c.said.size(); ++i) {
        const std::size_t before = turns();
        if (!say(fifo, p, c.said[i])) return result("the fifo was not read");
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
  if (!say(fifo, p, "what pills do I have?")) return result("the fifo was not read");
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

}  // namespace
