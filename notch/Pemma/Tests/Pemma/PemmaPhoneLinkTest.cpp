// The real pemma started with the phone link left on, in a private session
// bus with gnome-keyring: it listens at launch (its log says on which
// port), keeps its certificate and pairing code in the keyring, a phone
// pinning that certificate pairs with that code, sees Claude Code's
// permission request that the relay brings, and its Allow is the waiting
// relay's answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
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

std::string linkLog(const pemma_test::HookedPemma& pemma) {
  std::ifstream in(pemma.home.path() / "state" / "Lumkin" / "AndroidLink.log");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(PemmaPhoneLinkChild, Run) {
  if (tw_test::bus_child_role() != "pemma") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  pemma_test::HookedPemma pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.writeDefaults(R"({"androidLinkEnabled": true})");
  if (!pemma.startListening()) return result("pemma did not start");
  std::smatch port;
  const std::regex listening("listening on port (\\d+)");
  std::string log;
  pemma.waitFor([&] { return std::regex_search(log = linkLog(pemma), port, listening); }, 180s);
  if (port.empty()) return result("not listening: " + log);
  result("listening");
  const auto cert = keychain::get("android-link-cert", keychain::SERVICE);
  const auto token = keychain::get("android-link-token", keychain::SERVICE);
  if (!cert || !*cert || !token || !*token) return result("no items in the keyring");
  const std::string fingerprint = pemma::AndroidLinkIdentity::fingerprintOf(*pemma::AndroidLinkIdentity::unhex(**cert));

  pemma::test::AndroidPhone phone(std::stoi(port[1]), fingerprint);
  result(phone.connect().rfind("connected", 0) == 0 ? "pinned" : "not pinned");
  phone.send(R"({"type":"hello","v":1,"device":"Pixel","token":")" + **token + R"("})");
  const auto welcome = phone.line();
  result(welcome && (*welcome)["type"] == "welcome" && (*welcome)["os"] == "linux" ? "welcome" : "no welcome");

  const json request = {{"hook_event_name", "PermissionRequest"}, {"session_id", "phone-e2e"},
                        {"cwd", pemma.home.path().string()}, {"tool_name", "Bash"},
                        {"tool_input", {{"command", "make check"}}}};
  auto relayed = std::async(std::launch::async, [&] { return pemma.relay(request); });
  std::optional<json> approval;
  while (!approval) {
    auto line = phone.line(90);
    if (!line) break;
    if ((*line)["type"] == "approval") approval = line;
  }
  if (!approval) return result("no approval");
  result("approval " + (*approval)["command"].get<std::string>());
  phone.send(R"({"type":"decision","decision":"allow","fingerprint":")" + (*approval)["fingerprint"].get<std::string>() +
             R"("})");
  if (relayed.wait_for(120s) != std::future_status::ready) return result("the relay still waits");
  const auto out = relayed.get();
  result(out.out.find("\"allow\"") != std::string::npos ? "relay allowed" : "relay: " + out.out + out.err);
  pemma.waitFor([&] { return linkLog(pemma).find("allowed from the Android phone: Bash") != std::string::npos; }, 20s);
  result(linkLog(pemma).find("allowed from the Android phone: Bash") != std::string::npos ? "logged" : linkLog(pemma));
}

TEST(PemmaPhoneLink, APhonePairsWithTheRealPemmaAndAllowsARequest) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaPhoneLinkChild.Run", "pemma", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"listening", "pinned", "welcome", "approval make check", "relay allowed",
                                      "logged"}));
}

}  // namespace
