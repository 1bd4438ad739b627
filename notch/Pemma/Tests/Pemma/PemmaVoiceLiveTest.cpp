// The real `pemma` answering spoken commands from the user's own services,
// inside a private session bus: the Stripe key comes from gnome-keyring and
// goes, in its header only, to a local server speaking Stripe's list pages;
// the music command reaches a media player on the bus. The commands come
// through the program's test FIFO, as the recogniser would hand them over.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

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
  if (::mkfifo(fifo.c_str(), 0600) != 0) return result("no fifo");
  auto vars = p.env();
  vars.emplace_back("PEMMA_TEST_VOICE_COMMANDS", fifo.string());
  vars.emplace_back("PEMMA_STRIPE_URL", stripe.origin());
  platform::process::Command command{.argv = {PEMMA_EXE}, .env_set = vars};
  auto child = platform::process::spawn_piped(command, false, false, false);
  if (!child) return result("pemma did not start");
  p.pid = child->pid;
  if (!p.waitFor([&] { return (p.island = p.findByPid(p.pid)) != 0; }, 60s)) return result("no island");

  // The day's takings: both pages asked, with the key from the keyring. The
  // keyring is read on a thread at start: a question before it is done is
  // answered as unconfigured, so it is asked again after each turn.
  const auto turns = [&] {
    const std::string text = p.log();
    std::size_t n = 0;
    for (auto at = text.find("[Voice] turn: parse="); at != std::string::npos; at = text.find("[Voice] turn: parse=", at + 1)) ++n;
    return n;
  };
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

TEST(PemmaVoiceLive, StripeFromTheKeyringAndMusicOnTheBus) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaVoiceLiveChild.Run", "voice", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"stripe 2 Basic c2tfdGVzdF92b2ljZTo=", "key not logged", "paused", "quit 0"}));
}

}  // namespace
