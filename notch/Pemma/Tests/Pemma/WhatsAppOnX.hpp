#pragma once
// The real `pemma` linked to a fake GOWA gateway on 127.0.0.1, in a private
// session bus whose gnome-keyring holds the gateway's address and the
// webhook's secret: the gateway's answers once linked, the items the
// settings keep, keys typed through XTest, and a start over one chat.

#include <X11/keysym.h>

#include <fmt/chrono.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <platform/desktop/keychain.hpp>

#include "PemmaOnX.hpp"
#include "WhatsAppFakes.hpp"

namespace pemma_test {

/// Ana's chat.
inline const std::string ANA = "15550001111@s.whatsapp.net";

/// The time `ago` before now, as the gateway writes it.
inline std::string isoNow(std::chrono::seconds ago = 0s) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - ago));
}

/// The gateway as GOWA answers once linked: one device, which takes the webhook.
inline void linkedDevice(FakeGateway& gateway) {
  gateway.route("GET", "/devices", 200,
                R"({"results":[{"id":"d1","state":"logged_in","jid":"15555550123:3@s.whatsapp.net"}]})");
  gateway.route("PATCH", "/devices/d1/webhook", 200, R"({"code":"SUCCESS"})");
}

/// The gateway's address and the webhook's secret in the keyring, as the settings keep them.
inline bool storeLink(const std::string& url, const std::string& secret = "a-webhook-secret-of-some-length") {
  const auto stored = [](const char* account, const std::string& value) {
    namespace keychain = platform::desktop::keychain;
    return keychain::set(account, std::string("Pemma: ") + account, value, keychain::PEMMA_SERVICE).has_value();
  };
  return stored("whatsapp-url", url) && stored("whatsapp-webhook-secret", secret);
}

struct LiveWhatsApp : PemmaOnX {
  FakeGateway gateway;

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
  std::vector<nlohmann::json> sent() const { return gateway.requestsTo("POST", "/send/message"); }
};

/// Starts Pemma linked to the gateway, which lists one chat with Ana (named
/// `chatName`) holding one message of a minute ago (`message`'s fields
/// over its id, chat and sender) and takes every send; waits for the
/// greeting to end and the chat's backfill. What failed, if anything.
inline std::optional<std::string> startWithAnasChat(LiveWhatsApp& pemma, const std::string& chatName,
                                                    nlohmann::json message) {
  auto& gateway = pemma.gateway;
  linkedDevice(gateway);
  gateway.route("GET", "/chats", 200,
                nlohmann::json{
                    {"results", {{"data", {{{"jid", ANA}, {"name", chatName}, {"last_message_time", isoNow(60s)}}}}}}}
                    .dump());
  message.update(nlohmann::json{{"id", "a1"}, {"chat_jid", ANA}, {"sender_jid", ANA}, {"timestamp", isoNow(60s)}});
  gateway.route("GET", "/chat/" + ANA + "/messages", 200,
                nlohmann::json{{"results", {{"data", nlohmann::json::array({message})}}}}.dump());
  gateway.route("POST", "/send/message", 200, R"({"code":"SUCCESS","results":{"message_id":"SENT1"}})");
  if (!storeLink(gateway.url())) return "the keyring took no items";
  pemma.writeDefaults(nlohmann::json{{"whatsappEnabled", true},
                                     {"whatsappPort", freePort()},
                                     {"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_whatsapp"])")}}}}
                          .dump());
  if (!pemma.start()) return "pemma did not start";
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 30s)) return "the greeting did not end";
  if (!pemma.waitFor([&] { return !gateway.requestsTo("GET", "/chat/" + ANA + "/messages").empty(); }, 60s))
    return "no backfill: " + pemma.log();
  return std::nullopt;
}

}  // namespace pemma_test
