// The real pemma started with the phone link left on, in a private session
// bus with gnome-keyring: it listens at launch (its log says on which
// port), keeps its certificate and pairing code in the keyring, a phone
// pinning that certificate pairs with that code, sees Claude Code's
// permission request and question that the relay brings, and its Allow,
// its Deny and its pick are the waiting relays' answers.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <memory>
#include <regex>

#include <OlvaneKit/AndroidLink/AndroidLinkIdentity.hpp>
#include <platform/desktop/keychain.hpp>

#include "AndroidPhone.hpp"
#include "HookedPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace keychain = platform::desktop::keychain;

void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

/// The real pemma with the link on, and a phone paired with the code the
/// keyring holds. Each step it takes is a RESULT line.
struct PairedPemma {
  tw_test::Keyring keyring;
  pemma_test::HookedPemma pemma;
  std::unique_ptr<pemma::test::AndroidPhone> phone;

  std::string linkLog() const {
    std::ifstream in(pemma.home.path() / "state" / "Lumkin" / "AndroidLink.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  /// Starts pemma with `defaults` (the link on among them) and pairs the
  /// phone, saying "caps" in its hello when given; false (said why) when a
  /// step fails.
  bool pair(const std::string& defaults, const std::string& caps = "") {
    if (!keyring.ready()) return result("no keyring"), false;
    if (!pemma.x.ok()) return result("no X server"), false;
    pemma.writeDefaults(defaults);
    if (!pemma.startListening()) return result("pemma did not start"), false;
    std::smatch port;
    const std::regex listening("listening on port (\\d+)");
    std::string log;
    pemma.waitFor([&] { return std::regex_search(log = linkLog(), port, listening); }, 180s);
    if (port.empty()) return result("not listening: " + log), false;
    result("listening");
    const auto cert = keychain::get("android-link-cert", keychain::SERVICE);
    const auto token = keychain::get("android-link-token", keychain::SERVICE);
    if (!cert || !*cert || !token || !*token) return result("no items in the keyring"), false;
    const std::string fingerprint =
        pemma::AndroidLinkIdentity::fingerprintOf(*pemma::AndroidLinkIdentity::unhex(**cert));
    phone = std::make_unique<pemma::test::AndroidPhone>(std::stoi(port[1]), fingerprint);
    result(phone->connect().rfind("connected", 0) == 0 ? "pinned" : "not pinned");
    phone->send(R"({"type":"hello","v":1,"device":"Pixel","token":")" + **token + "\"" +
                (caps.empty() ? "" : ",\"caps\":" + caps) + "}");
    const auto welcome = phone->line();
    const bool welcomed = welcome && (*welcome)["type"] == "welcome" && (*welcome)["os"] == "linux";
    result(welcomed ? "welcome" : "no welcome");
    return welcomed;
  }

  /// The next line of `type` the phone reads.
  std::optional<json> next(const std::string& type) {
    while (auto line = phone->line(90))
      if ((*line)["type"] == type) return line;
    return std::nullopt;
  }

  /// The relay as Claude Code runs it, in the background.
  std::future<platform::process::Output> relay(const json& event, const std::string& mode = "") {
    return std::async(std::launch::async, [this, event, mode] { return pemma.relay(event, mode); });
  }

  /// The relay's output once it ends; nothing (said so) while it waits on.
  std::optional<std::string> answered(std::future<platform::process::Output>& relayed) {
    if (relayed.wait_for(120s) != std::future_status::ready) return result("the relay still waits"), std::nullopt;
    const auto out = relayed.get();
    return out.out + out.err;
  }

  /// Claude Code's permission request for `command`, relayed while the
  /// phone answers it with `word`: the relay's output; nothing (said why)
  /// when the phone saw no approval or the relay waits on.
  std::optional<std::string> decide(const std::string& command, const std::string& word) {
    const json request = {{"hook_event_name", "PermissionRequest"}, {"session_id", "phone-e2e"},
                          {"cwd", pemma.home.path().string()}, {"tool_name", "Bash"},
                          {"tool_input", {{"command", command}}}};
    auto relayed = relay(request);
    const auto approval = next("approval");
    if (!approval) return result("no approval"), std::nullopt;
    result("approval " + (*approval)["command"].get<std::string>());
    phone->send(R"({"type":"decision","decision":")" + word + R"(","fingerprint":")" +
                (*approval)["fingerprint"].get<std::string>() + R"("})");
    return answered(relayed);
  }

  /// Whether the link's log comes to hold `line`.
  bool logged(const std::string& line) {
    return pemma.waitFor([&] { return linkLog().find(line) != std::string::npos; }, 20s);
  }
};

TEST(PemmaPhoneLinkChild, Run) {
  if (tw_test::bus_child_role() != "pemma") GTEST_SKIP() << "runs only inside its private bus";
  PairedPemma paired;
  if (!paired.pair(R"({"androidLinkEnabled": true})")) return;
  const auto out = paired.decide("make check", "allow");
  if (!out) return;
  result(out->find("\"allow\"") != std::string::npos ? "relay allowed" : "relay: " + *out);
  const std::string line = "allowed from the Android phone: Bash";
  result(paired.logged(line) ? "logged" : paired.linkLog());
}

TEST(PemmaPhoneLink, APhonePairsWithTheRealPemmaAndAllowsARequest) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPhoneLinkChild.Run", "pemma", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"listening", "pinned", "welcome", "approval make check", "relay allowed",
                                      "logged"}));
}

// A Deny, then a question answered with a pick: each reaches its own
// waiting relay as the agent reads it.
TEST(PemmaPhoneLinkChild, DenyAndAnswer) {
  if (tw_test::bus_child_role() != "pemma") GTEST_SKIP() << "runs only inside its private bus";
  PairedPemma paired;
  if (!paired.pair(R"({"androidLinkEnabled": true, "androidLinkAnswers": true})", R"(["answers"])")) return;

  auto out = paired.decide("rm -rf build", "deny");
  if (!out) return;
  result(out->find("\"deny\"") != std::string::npos && out->find("\"allow\"") == std::string::npos ? "relay denied"
                                                                                                 : "relay: " + *out);
  result(paired.logged("denied from the Android phone: Bash") ? "logged denied" : paired.linkLog());

  auto asked = paired.relay(pemma::test::databaseQuestion("phone-e2e-q", paired.pemma.home.path().string()), " --ask");
  const auto question = paired.next("question");
  if (!question) return result("no question");
  result("question " + (*question)["questions"][0]["question"].get<std::string>());
  paired.phone->send(R"({"type":"answer","fingerprint":")" + (*question)["fingerprint"].get<std::string>() +
                     R"(","picks":[["Postgres"]]})");
  out = paired.answered(asked);
  if (!out) return;
  const json reply = json::parse(*out, nullptr, false);
  const bool picked = !reply.is_discarded() &&
                      reply["hookSpecificOutput"]["updatedInput"]["answers"] == json({{"Which database?", "Postgres"}});
  result(picked ? "relay answered Postgres" : "relay: " + *out);
  result(paired.logged("answered a question from the Android phone") ? "logged answered" : paired.linkLog());
}

TEST(PemmaPhoneLink, APhonesDenyAndPickReachTheRealWaitingRelays) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPhoneLinkChild.DenyAndAnswer", "pemma", home.path(),
                                        std::chrono::seconds(500)),
            (std::vector<std::string>{"listening", "pinned", "welcome", "approval rm -rf build", "relay denied",
                                      "logged denied", "question Which database?", "relay answered Postgres",
                                      "logged answered"}));
}

}  // namespace
