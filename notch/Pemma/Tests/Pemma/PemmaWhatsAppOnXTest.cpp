// The real `pemma` with WhatsApp on, in a private session bus whose
// gnome-keyring holds the gateway's address and the webhook's secret, linked
// to a fake GOWA gateway on 127.0.0.1 that has one chat: the user opens the
// WhatsApp pill's card and the chat with the pointer, types a reply through
// the X server's keyboard, Shift+Return adds a line and Return sends both
// lines to the gateway; Escape closes the chat and leaves the island open on
// the list, so the keys typed after it reach no reply field, and a second
// Escape folds the island. Screenshots: build/screenshots/pemma-whatsapp-*.png.

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include <cstdio>

#include <OlvaneKit/Defaults.hpp>
#include <platform/desktop/keychain.hpp>

#include "PemmaOnX.hpp"
#include "WhatsAppFakes.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace keychain = platform::desktop::keychain;

const std::string ANA = "15550001111@s.whatsapp.net";

void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

std::string isoNow(std::chrono::seconds ago = 0s) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - ago));
}

struct LiveWhatsApp : pemma_test::PemmaOnX {
  pemma_test::FakeGateway gateway;

  void type(const std::string& text) {
    for (char c : text) {
      const KeySym sym = c == ' ' ? XK_space : KeySym(c);
      key(sym);
    }
  }
  void key(KeySym sym, std::initializer_list<KeySym> held = {}) {
    for (KeySym h : held) XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), h), True, CurrentTime);
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), True, CurrentTime);
    XSync(x.x(), False);
    std::this_thread::sleep_for(40ms);
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), False, CurrentTime);
    for (KeySym h : held) XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), h), False, CurrentTime);
    XSync(x.x(), False);
    std::this_thread::sleep_for(40ms);
  }
  std::vector<json> sent() const { return gateway.requestsTo("POST", "/send/message"); }
};

TEST(PemmaWhatsAppChild, Run) {
  if (tw_test::bus_child_role() != "pemma-whatsapp") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  LiveWhatsApp pemma;
  if (!pemma.x.ok()) return result("no X server");
  if (!pemma.gateway.running()) return result("no gateway");
  auto& gateway = pemma.gateway;
  gateway.route("GET", "/devices", 200,
                R"({"results":[{"id":"d1","state":"logged_in","jid":"15555550123:3@s.whatsapp.net"}]})");
  gateway.route("PATCH", "/devices/d1/webhook", 200, R"({"code":"SUCCESS"})");
  gateway.route("GET", "/chats", 200,
                json{{"results", {{"data", {{{"jid", ANA}, {"name", "Ana"}, {"last_message_time", isoNow(60s)}}}}}}}
                    .dump());
  gateway.route("GET", "/chat/" + ANA + "/messages", 200,
                json{{"results",
                      {{"data",
                        {{{"id", "a1"}, {"chat_jid", ANA}, {"sender_jid", ANA}, {"content", "are you there?"},
                          {"timestamp", isoNow(60s)}}}}}}}
                    .dump());
  gateway.route("POST", "/send/message", 200, R"({"code":"SUCCESS","results":{"message_id":"SENT1"}})");
  const auto stored = [](const char* account, const std::string& value) {
    return keychain::set(account, std::string("Pemma: ") + account, value, keychain::PEMMA_SERVICE).has_value();
  };
  if (!stored("whatsapp-url", gateway.url()) || !stored("whatsapp-webhook-secret", "a-webhook-secret-of-some-length"))
    return result("the keyring took no items");
  pemma.writeDefaults(json{{"whatsappEnabled", true},
                           {"whatsappPort", pemma_test::freePort()},
                           {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  if (!pemma.start()) return result("pemma did not start");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 30s)) return result("the greeting did not end");
  if (!pemma.waitFor([&] { return !gateway.requestsTo("GET", "/chat/" + ANA + "/messages").empty(); }, 60s))
    return result("no backfill: " + pemma.log());
  result("linked");

  // The island opens on its pills; the WhatsApp pill's card lists the chat.
  pemma.click(800, 12);
  if (!pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 24; }, 10s)) return result("the island stays shut");
  std::this_thread::sleep_for(800ms);  // its opening settles
  pemma.click(898, 72);  // the WhatsApp pill
  std::this_thread::sleep_for(1500ms);
  pemma.screenshot("pemma-whatsapp-list.png");
  // The chat's row opens it (which loads its messages); its reply field has the keyboard.
  const auto loads = [&] { return gateway.requestsTo("GET", "/chat/" + ANA + "/messages").size(); };
  const std::size_t backfill = loads();
  pemma.click(653, 88);
  if (!pemma.waitFor([&] { return loads() > backfill; }, 30s))
  {
    std::string asked;
    for (const auto& r : gateway.requests()) asked += r.value("method", "") + " " + r.value("path", "") + "; ";
    pemma.screenshot("pemma-whatsapp-chat.png");
    return result("the row did not open the chat: " + asked);
  }
  result("chat open");
  std::this_thread::sleep_for(500ms);
  pemma.type("hola");
  pemma.key(XK_Return, {XK_Shift_L});
  pemma.type("amigo");
  std::this_thread::sleep_for(500ms);
  pemma.screenshot("pemma-whatsapp-draft.png");
  if (!pemma.sent().empty()) return result("Shift+Return sent the draft");
  pemma.key(XK_Return);
  if (!pemma.waitFor([&] { return !pemma.sent().empty(); }, 30s)) return result("Return sent nothing");
  const auto body = json::parse(pemma.sent()[0]["body"].get<std::string>(), nullptr, false);
  result("sent " + body.value("phone", "") + " " + json(body.value("message", "")).dump());
  std::this_thread::sleep_for(800ms);
  pemma.screenshot("pemma-whatsapp-sent.png");

  // Escape closes the chat, not the island: the list again, and what is
  // typed next reaches no reply field.
  pemma.key(XK_Escape);
  std::this_thread::sleep_for(800ms);
  pemma.screenshot("pemma-whatsapp-closed.png");
  if (pemma.shapeExtents(ShapeBounding).h <= 24) return result("Escape folded the island");
  pemma.type("again");
  pemma.key(XK_Return);
  // Nothing more is sent: given the time a send took above, twice over.
  std::this_thread::sleep_for(3s);
  if (pemma.sent().size() != 1) return result("a closed chat sent " + pemma.sent().back()["body"].get<std::string>());
  result("closed");
  // The row opens it again, with an empty field; Escape closes it, and a
  // second Escape, with no chat open, folds the island.
  const std::size_t opened = loads();
  pemma.click(653, 88);
  if (!pemma.waitFor([&] { return loads() > opened; }, 30s)) return result("the row did not open the chat again");
  std::this_thread::sleep_for(500ms);
  pemma.key(XK_Return);
  std::this_thread::sleep_for(3s);
  if (pemma.sent().size() != 1) return result("the draft came back: " + pemma.sent().back()["body"].get<std::string>());
  pemma.key(XK_Escape);
  std::this_thread::sleep_for(800ms);
  if (pemma.shapeExtents(ShapeBounding).h <= 24) return result("Escape folded the island with the chat");
  pemma.key(XK_Escape);
  result(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 10s) ? "folded" : "a second Escape left it open");
}

TEST(PemmaWhatsApp, TheReplyFieldTakesTheKeyboardsReturnShiftReturnAndEscape) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaWhatsAppChild.Run", "pemma-whatsapp", home.path(), 300s),
            (std::vector<std::string>{"linked", "chat open",
                                      "sent " + ANA + " " + json("hola\namigo").dump(), "closed", "folded"}));
}

}  // namespace
