// The stored WhatsApp settings: fallbacks for absent and mistyped values,
// the address by gateway kind, the filters written sorted, the webhook
// secret kept or replaced (and saved), and the client they make, checked
// by what reaches a fake gateway (the credential's header), or why none is
// made (no usable address, plain http to another computer).

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>

#include <gtest/gtest.h>

#include "WhatsAppFakes.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace K = WhatsAppKeys;
using nlohmann::json;

// Runs the settings over real defaults in a temporary home and a key store, with saving and the
// byte source replaced by callbacks. Tests put raw values into the stores and read them back
// through settings, which must turn absent, mistyped or out-of-range ones into usable ones. The
// stores and the saved list come before settings because it is built on them.
struct WhatsAppSettingsTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  KeychainStore keys;
  std::vector<std::pair<std::string, std::string>> saved;
  // The first callback only records account and value, which tells a new secret from a kept one.
  // The second returns 32 fixed bytes, which makes the new secret predictable.
  WhatsAppSettings settings{defaults, keys, [this](const std::string& a, const std::string& v) { saved.emplace_back(a, v); },
                            [] { return std::string(32, '\x5a'); }};
};

TEST_F(WhatsAppSettingsTest, FallbacksAndKinds) {
  EXPECT_FALSE(settings.enabled());
  EXPECT_EQ(settings.gateway(), WAGatewayKind::gowa);
  EXPECT_EQ(settings.url(), "http://127.0.0.1:3000");
  EXPECT_EQ(settings.port(), 47823);
  EXPECT_TRUE(settings.respectFocus());
  EXPECT_TRUE(settings.markReadOnOpen());
  EXPECT_FALSE(settings.autoStartGOWA());
  EXPECT_EQ(settings.filters(), (WAFilters{true, {}}));

  defaults.setString(K::GATEWAY, "openwa");
  EXPECT_EQ(settings.url(), "http://127.0.0.1:2785");
  // Kind names are matched by exact case, so OpenWA falls back to gowa and the address goes back
  // to port 3000 with it.
  defaults.setString(K::GATEWAY, "OpenWA");
  EXPECT_EQ(settings.gateway(), WAGatewayKind::gowa);
  EXPECT_EQ(settings.url(), "http://127.0.0.1:3000");
  // A stored empty address is not an absent one: it comes back empty, without the kind's default.
  keys.setValue(K::URL_ACCOUNT, "");
  EXPECT_EQ(settings.url(), "");

  // A string under a boolean key counts as absent and gives the fallback, while the real false
  // stored next is honoured.
  defaults.setString(K::RESPECT_FOCUS, "no");
  defaults.setBool(K::MARK_READ_ON_OPEN, false);
  EXPECT_TRUE(settings.respectFocus());
  EXPECT_FALSE(settings.markReadOnOpen());
  // Both ends of 1024 to 65535 are allowed. One step outside gives 47823, and so does "3000",
  // since a string is not converted.
  for (const auto& [port, expected] : std::vector<std::pair<json, int>>{
           {1024, 1024}, {65535, 65535}, {1023, 47823}, {65536, 47823}, {"3000", 47823}, {0, 47823}}) {
    defaults.setValue(K::PORT, port);
    EXPECT_EQ(settings.port(), expected) << port;
  }
  // One entry that is not a string voids the whole list, the good id before it included.
  defaults.setValue(K::IGNORED, json::array({"a@s.whatsapp.net", 5}));
  EXPECT_TRUE(settings.filters().ignored.empty());
}

TEST_F(WhatsAppSettingsTest, FiltersAreStoredSorted) {
  WAFilters filters{false, {}};
  // Inserted out of order, so the stored order below can only come from sorting.
  for (const char* id : {"3@s.whatsapp.net", "1@g.us", "2@s.whatsapp.net"}) filters.ignored.insert(id);
  settings.setFilters(filters);
  EXPECT_EQ(defaults.value(K::IGNORED), json::array({"1@g.us", "2@s.whatsapp.net", "3@s.whatsapp.net"}));
  EXPECT_EQ(defaults.boolValue(K::MUTE_GROUPS), false);
  EXPECT_EQ(settings.filters(), filters);
}

TEST_F(WhatsAppSettingsTest, WebhookSecret) {
  // Sixteen characters are enough for a secret to be kept with nothing saved; the fifteen below
  // get it replaced.
  keys.setValue(K::SECRET_ACCOUNT, "sixteen-chars-ok");
  EXPECT_EQ(settings.webhookSecret(), "sixteen-chars-ok");
  EXPECT_TRUE(saved.empty());
  keys.setValue(K::SECRET_ACCOUNT, "fifteen-chars!!");
  const std::string made = settings.webhookSecret();
  // Each 0x5a byte becomes the two characters 5a, so 32 bytes make a secret of 64.
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "5a";
  EXPECT_EQ(made, hex);
  EXPECT_EQ(keys.value(K::SECRET_ACCOUNT), made);
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{{K::SECRET_ACCOUNT, made}}));
  // The new secret is itself long enough, so a second read returns it and saves nothing more.
  EXPECT_EQ(settings.webhookSecret(), made);
  EXPECT_EQ(saved.size(), 1u);
}

TEST_F(WhatsAppSettingsTest, ProvidersAndTheirCredentials) {
  pemma_test::FakeGateway gateway;
  ASSERT_TRUE(gateway.running());
  // One fake gateway answers the status path of both kinds, so status() succeeds in each row.
  gateway.route("GET", "/devices", 200, R"({"results":[{"id":"d","state":"logged_in"}]})");
  gateway.route("GET", "/api/sessions", 200, R"([{"id":"s","status":"ready"}])");
  struct Case {
    const char* gateway;
    std::optional<std::string> credential;
    const char* header;
    std::optional<std::string> value;
  };
  // For gowa, user:pa:ss is sent whole in Base64, later colon included, and a credential without a
  // colon sends no header. For openwa the key goes out as it is, and an empty one sends none.
  const Case cases[] = {
      {"gowa", "user:pa:ss", "authorization", "Basic dXNlcjpwYTpzcw=="},
      {"gowa", "no-colon", "authorization", std::nullopt},
      {"gowa", std::nullopt, "authorization", std::nullopt},
      {"openwa", "key-1", "x-api-key", "key-1"},
      {"openwa", "", "x-api-key", std::nullopt},
  };
  // The blanks and tab must be trimmed for the requests to arrive.
  keys.setValue(K::URL_ACCOUNT, "  " + gateway.url() + "\t");
  for (const auto& c : cases) {
    defaults.setString(K::GATEWAY, c.gateway);
    keys.setValue(K::API_KEY_ACCOUNT, c.credential);
    auto provider = settings.makeProvider();
    ASSERT_TRUE(provider) << provider.error();
    EXPECT_EQ((*provider)->kind(), settings.gateway());
    // This call sends the request whose headers are read next, as the newest one in the list.
    ASSERT_TRUE((*provider)->status());
    const auto headers = gateway.requests().back()["headers"];
    if (c.value) EXPECT_EQ(headers.value(c.header, ""), *c.value) << c.gateway;
    else EXPECT_FALSE(headers.contains(c.header)) << c.gateway << " " << c.credential.value_or("-");
  }

  // The first four lack an http or https scheme or a host. The last two are well formed but use
  // plain http to another computer, a local network address included, and get their own error.
  const std::pair<std::string, std::string> refused[] = {
      {"", "whatsapp.status.bad-url"},
      {"ftp://127.0.0.1:3000", "whatsapp.status.bad-url"},
      {"127.0.0.1:3000", "whatsapp.status.bad-url"},
      {"http://", "whatsapp.status.bad-url"},
      {"http://192.168.1.5:3000", "whatsapp.status.insecure-url"},
      {"http://gateway.example.com", "whatsapp.status.insecure-url"},
  };
  for (const auto& [url, why] : refused) {
    keys.setValue(K::URL_ACCOUNT, url);
    const auto provider = settings.makeProvider();
    ASSERT_FALSE(provider) << url;
    EXPECT_EQ(provider.error(), why) << url;
  }
  // https is accepted for a remote host, plain http for this computer by name or IPv6 loopback.
  for (const char* url : {"https://gateway.example.com", "http://localhost:3000", "http://[::1]:3000"}) {
    keys.setValue(K::URL_ACCOUNT, url);
    EXPECT_TRUE(settings.makeProvider()) << url;
  }
}

}  // namespace
}  // namespace pemma
