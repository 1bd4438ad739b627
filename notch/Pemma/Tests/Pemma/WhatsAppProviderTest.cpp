// The WhatsApp gateway clients over libcurl against a fake gateway on
// 127.0.0.1 that answers as GOWA and OpenWA do and records every request:
// the URL each base and path make, queries, headers and bodies, what is
// refused before anything is sent (plain http to another computer, a path
// a URL cannot carry), redirects returned rather than followed, a hung or
// closed gateway, and both providers' device/session choice, QR codes,
// webhook registration, message reading, sending, marking read, group
// names and status checks.

#include <Pemma/WhatsApp/WhatsAppProvider.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "WhatsAppFakes.hpp"

namespace pemma {

// Readable failures.
inline void PrintTo(const WAError& e, std::ostream* os) {
  static constexpr const char* names[] = {"refused", "unreachable", "unauthorized", "notLoggedIn"};
  *os << names[int(e.kind)] << (e.text.empty() ? "" : " \"" + e.text + "\"");
}

namespace {

using nlohmann::json;
using pemma_test::bytesBody;
using pemma_test::FakeGateway;
using pemma_test::GatewayAnswer;
using State = WAStatus::State;
using QR = WAResult<std::optional<WAQRCode>>;
using Sent = WAResult<std::optional<std::string>>;

const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "image";

// A port nothing listens on.
int closedPort() { return pemma_test::freePort(); }

struct WhatsAppHttpTest : ::testing::Test {
  FakeGateway gateway;
  void SetUp() override { ASSERT_TRUE(gateway.running()); }
};

TEST_F(WhatsAppHttpTest, JoinsTheBasePathAndQuery) {
  gateway.route("GET", "/devices", 200, "{}");
  gateway.route("GET", "/gw/devices", 200, "{}");
  struct Case {
    std::string base;
    WAHTTP::Query query;
    std::string path;
  };
  const Case cases[] = {
      {gateway.url(), {}, "/devices"},
      {gateway.url() + "/", {}, "/devices"},
      {gateway.url() + "/gw/", {}, "/gw/devices"},
      {gateway.url() + "//gw", {}, "/gw/devices"},
      {gateway.url() + "/gw?token=1", {}, "/gw/devices?token=1"},
      {gateway.url() + "/gw?token=1", {{"limit", "20"}, {"start_time", "2024-05-01T10:00:00Z"}},
       "/gw/devices?limit=20&start_time=2024-05-01T10:00:00Z"},
      {gateway.url(), {{"group_id", "a b&c=d+e"}}, "/devices?group_id=a%20b%26c%3Dd%2Be"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    const auto answer = WAHTTP(c.base, {}).call("GET", "/devices", c.query);
    ASSERT_TRUE(answer) << c.base;
    EXPECT_EQ(answer->status, 200);
    const auto seen = gateway.requests();
    ASSERT_EQ(seen.size(), ++n);
    EXPECT_EQ(seen.back()["path"], c.path) << c.base;
  }
}

TEST_F(WhatsAppHttpTest, HeadersBodiesAndAnyStatus) {
  gateway.route("POST", "/send/message", 500, "<html>oops</html>");
  gateway.route("GET", "/chats", 200, "{}");
  const WAHTTP client(gateway.url(), {{"Authorization", "Basic dTpw"}, {"Accept", "text/html"}});
  const auto get = client.call("GET", "/chats");
  ASSERT_TRUE(get);
  const auto post = client.call("POST", "/send/message", {}, json{{"phone", "1@s.whatsapp.net"}, {"message", "hi"}});
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 500);
  EXPECT_EQ(post->body, "<html>oops</html>");
  const auto seen = gateway.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r["headers"]["authorization"], "Basic dTpw");
    EXPECT_EQ(r["headers"]["accept"], "application/json");
  }
  EXPECT_EQ(seen[0]["body"], "");
  EXPECT_FALSE(seen[0]["headers"].contains("content-type"));
  EXPECT_EQ(seen[1]["headers"]["content-type"], "application/json");
  EXPECT_EQ(json::parse(seen[1]["body"].get<std::string>()), (json{{"phone", "1@s.whatsapp.net"}, {"message", "hi"}}));
}

TEST_F(WhatsAppHttpTest, RedirectsComeBackUnfollowed) {
  gateway.route("GET", "/devices", {GatewayAnswer{302, "moved", "", {{"Location", gateway.url() + "/elsewhere"}}}});
  const auto answer = WAHTTP(gateway.url(), {}).call("GET", "/devices");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(answer->body, "moved");
  EXPECT_TRUE(gateway.requestsTo("GET", "/elsewhere").empty());
  // The GOWA check makes it a refusal.
  EXPECT_EQ(GOWAProvider(WAHTTP(gateway.url(), {})).status().error(), WAError::refused("HTTP 302"));
}

TEST_F(WhatsAppHttpTest, NoAnswerIsUnreachable) {
  gateway.route("GET", "/hang", {GatewayAnswer{200, "", "hang", {}}});
  gateway.route("GET", "/close", {GatewayAnswer{200, "", "close", {}}});
  const WAHTTP client(gateway.url(), {});
  EXPECT_EQ(client.call("GET", "/hang", {}, std::nullopt, 1).error(), WAError::unreachable());
  EXPECT_EQ(client.call("GET", "/close").error(), WAError::unreachable());
  EXPECT_EQ(WAHTTP("http://127.0.0.1:" + std::to_string(closedPort()), {}).call("GET", "/devices").error(),
            WAError::unreachable());
  for (const char* base : {"127.0.0.1:3000", "ftp://127.0.0.1:3000", "http://", ""})
    EXPECT_EQ(WAHTTP(base, {}).call("GET", "/devices").error(), WAError::unreachable()) << base;
}

TEST_F(WhatsAppHttpTest, RefusedBeforeAnythingIsSent) {
  // Plain http leaves this machine only never: the credential would travel in clear.
  for (const char* base : {"http://192.168.1.20:3000", "http://gateway.example.com", "http://127.0.0.1.example.com"})
    EXPECT_EQ(WAHTTP(base, {{"Authorization", "Basic dTpw"}}).call("GET", "/devices").error(),
              WAError::refused(WA_INSECURE_URL))
        << base;
  // A segment the encoding keeps but a URL cannot carry.
  const WAHTTP client(gateway.url(), {});
  for (const std::string chat : {"ñandú@s.whatsapp.net", "١٢٣@s.whatsapp.net"})
    EXPECT_EQ(client.call("GET", "/chat/" + WAHTTP::pathComponent(chat) + "/messages").error(),
              WAError::refused(WA_INVALID_CHAT_ID))
        << chat;
  EXPECT_EQ(client.call("GET", "/chat/a b").error(), WAError::refused(WA_INVALID_CHAT_ID));
  EXPECT_TRUE(gateway.requests().empty());
  // Through a provider: the device is looked up, the chat never asked for.
  gateway.route("GET", "/devices", 200, R"({"results":[{"id":"d1","state":"logged_in"}]})");
  EXPECT_EQ(GOWAProvider(client).messages("ñandú@s.whatsapp.net", 10, std::nullopt).error(),
            WAError::refused(WA_INVALID_CHAT_ID));
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0]["path"], "/devices");
}

TEST(WhatsAppPathTest, PathComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"15555550123@s.whatsapp.net", "15555550123@s.whatsapp.net"},
      {"120363012345@g.us", "120363012345@g.us"},
      {"a b/c:d", "a%20b%2Fc%3Ad"},
      {"x-y_z.w~", "x-y_z.w~"},
      {"3EB0?#%", "3EB0%3F%23%25"},
      {"ñ", "ñ"},
      {"€", "%E2%82%AC"},
      {std::string("\xff", 1), "%FF"},
  };
  for (const auto& [segment, encoded] : cases) EXPECT_EQ(WAHTTP::pathComponent(segment), encoded) << segment;
}

struct WhatsAppGOWATest : WhatsAppHttpTest {
  GOWAProvider provider{WAHTTP(gateway.url(), {})};
  void devices(const std::string& results) { gateway.route("GET", "/devices", 200, R"({"code":"SUCCESS","results":)" + results + "}"); }
};

TEST_F(WhatsAppGOWATest, PicksOrCreatesTheDevice) {
  devices("[]");
  gateway.route("POST", "/devices", 200, R"({"code":"SUCCESS"})");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::needsQR, {}}));
  const auto made = gateway.requestsTo("POST", "/devices");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(json::parse(made[0]["body"].get<std::string>()), (json{{"device_id", "olvane"}}));
  EXPECT_EQ(provider.deviceId(), "olvane");

  devices(R"([{"id":"a","state":"disconnected"},{"id":"b","state":"logged_in","jid":"15555550123:4@s.whatsapp.net"}])");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::connected, "15555550123:4@s.whatsapp.net"}));
  EXPECT_EQ(gateway.requestsTo("GET", "/devices").size(), 2u);
  gateway.route("GET", "/chat/1@s.whatsapp.net/messages", 200, R"({"results":{"data":[]}})");
  ASSERT_TRUE(provider.messages("1@s.whatsapp.net", 10, std::nullopt));
  EXPECT_EQ(gateway.requests().back()["path"], "/chat/1@s.whatsapp.net/messages?limit=10&device_id=b");

  // A chosen device without an id is none: "olvane" is made again.
  devices(R"([{"state":"logged_in"},{"id":"c"}])");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::needsQR, {}}));
  EXPECT_EQ(gateway.requestsTo("POST", "/devices").size(), 2u);
}

TEST_F(WhatsAppGOWATest, StatusChecks) {
  struct Case {
    int status;
    std::string body;
    WAError error;
  };
  const Case cases[] = {
      {401, R"({"code":"AUTHENTICATION_ERROR","message":"not logged in"})", WAError::notLoggedIn()},
      {401, R"({"message":"bad credentials"})", WAError::unauthorized()},
      {500, R"({"code":"INTERNAL_SERVER_ERROR"})", WAError::refused("INTERNAL_SERVER_ERROR")},
      {502, "<html>bad gateway</html>", WAError::refused("HTTP 502")},
      {403, "{}", WAError::refused("HTTP 403")},
  };
  devices(R"([{"id":"d1","state":"logged_in"}])");
  ASSERT_TRUE(provider.status());
  for (const auto& c : cases) {
    gateway.route("GET", "/devices/d1/login", c.status, c.body);
    EXPECT_EQ(provider.qrCode().error(), c.error) << c.status << " " << c.body;
  }
}

TEST_F(WhatsAppGOWATest, QrCodes) {
  devices(R"([{"id":"d 1"}])");
  ASSERT_EQ(provider.status(), (WAStatus{State::needsQR, {}}));
  const std::string login = "/devices/d%201/login";
  gateway.route("GET", login, 400, R"({"code":"ALREADY_LOGGED_IN","message":"done"})");
  EXPECT_EQ(provider.qrCode(), QR(std::nullopt));

  struct Case {
    std::string duration;
    GatewayAnswer image;
    std::optional<int> seconds;
  };
  const Case cases[] = {
      {"30", {200, bytesBody(PNG), "", {{"Content-Type", "image/png"}}}, 55},
      {"12", {200, bytesBody(PNG), "", {}}, 20},
      {"10", {200, bytesBody(PNG), "", {}}, 20},
      {"30", {201, bytesBody(PNG), "", {}}, std::nullopt},
      {"30", {200, bytesBody("\xff\xd8\xff\xe0jpeg"), "", {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    gateway.route("GET", login, 200,
                  R"({"code":"SUCCESS","results":{"qr_link":"http://localhost:3000/statics/qrcode/scan.png","qr_duration":)" +
                      c.duration + "}}");
    gateway.route("GET", "/statics/qrcode/scan.png", {c.image});
    const auto qr = provider.qrCode();
    ASSERT_TRUE(qr) << c.duration;
    if (c.seconds) EXPECT_EQ(*qr, (WAQRCode{PNG, *c.seconds}));
    else EXPECT_EQ(*qr, std::nullopt);
  }
  const auto logins = gateway.requestsTo("GET", login);
  EXPECT_EQ(logins.size(), 6u);
  gateway.route("GET", "/statics/qrcode/scan.png", {GatewayAnswer{200, "", "close", {}}});
  EXPECT_EQ(provider.qrCode().error(), WAError::unreachable());
}

TEST_F(WhatsAppGOWATest, WebhookSendReadAndGroups) {
  devices(R"([{"id":"d1","state":"logged_in"}])");
  gateway.route("PATCH", "/devices/d1/webhook", 200, R"({"code":"SUCCESS"})");
  ASSERT_TRUE(provider.registerWebhook("http://127.0.0.1:47823/whatsapp", "s3cret-s3cret-s3cret"));
  const auto hook = gateway.requestsTo("PATCH", "/devices/d1/webhook");
  ASSERT_EQ(hook.size(), 1u);
  EXPECT_EQ(json::parse(hook[0]["body"].get<std::string>()),
            (json{{"webhook_url", "http://127.0.0.1:47823/whatsapp"},
                  {"webhook_secret", "s3cret-s3cret-s3cret"},
                  {"webhook_events", "message"}}));

  gateway.route("POST", "/send/message", 200, R"({"code":"SUCCESS","results":{"message_id":""}})");
  EXPECT_EQ(provider.send("hello", "1@s.whatsapp.net"), Sent(""));
  gateway.route("POST", "/send/message", 200, "not json");
  EXPECT_EQ(provider.send("hello", "1@s.whatsapp.net"), Sent(std::nullopt));
  EXPECT_EQ(gateway.requests().back()["path"], "/send/message?device_id=d1");
  EXPECT_EQ(json::parse(gateway.requests().back()["body"].get<std::string>()),
            (json{{"phone", "1@s.whatsapp.net"}, {"message", "hello"}}));

  const auto before = gateway.requests().size();
  ASSERT_TRUE(provider.markRead("1@s.whatsapp.net", std::nullopt));
  EXPECT_EQ(gateway.requests().size(), before);
  gateway.route("POST", "/message/3EB0%3A1/read", 200, "{}");
  ASSERT_TRUE(provider.markRead("1@s.whatsapp.net", "3EB0:1"));
  EXPECT_EQ(json::parse(gateway.requests().back()["body"].get<std::string>()), (json{{"phone", "1@s.whatsapp.net"}}));

  EXPECT_EQ(provider.groupName("1@s.whatsapp.net"), std::nullopt);
  EXPECT_EQ(gateway.requests().size(), before + 1);
  gateway.route("GET", "/group/info", 200, R"({"results":{"name":"lower"}})");
  EXPECT_EQ(provider.groupName("120363@g.us"), std::nullopt);
  gateway.route("GET", "/group/info", 200, R"({"results":{"Name":"Family"}})");
  EXPECT_EQ(provider.groupName("120363@g.us"), "Family");
  EXPECT_EQ(gateway.requests().back()["path"], "/group/info?group_id=120363@g.us&device_id=d1");
  gateway.route("GET", "/group/info", 500, R"({"results":{"Name":"Family"}})");
  EXPECT_EQ(provider.groupName("120363@g.us"), std::nullopt);
}

TEST_F(WhatsAppGOWATest, RecentMessagesOfEightChats) {
  devices(R"([{"id":"d1","state":"logged_in"}])");
  const Instant since = instantFromUnix(1714557600);  // 2024-05-01T10:00:00Z
  json rows = json::array();
  rows.push_back({{"jid", "0@s.whatsapp.net"}, {"name", "Same"}, {"last_message_time", "2024-05-01T10:00:00Z"}});
  for (int i = 1; i < 12; ++i)
    rows.push_back({{"jid", std::to_string(i) + (i % 2 ? "@g.us" : "@s.whatsapp.net")},
                    {"name", "Chat " + std::to_string(i)},
                    {"last_message_time", "2024-05-01T11:00:0" + std::to_string(i % 10) + "Z"}});
  gateway.route("GET", "/chats", 200, json{{"results", {{"data", rows}}}}.dump());
  for (int i = 0; i < 12; ++i) {
    const std::string chat = rows[std::size_t(i)]["jid"];
    gateway.route("GET", "/chat/" + chat + "/messages", 200,
                  json{{"results",
                        {{"data",
                          {{{"id", "m" + std::to_string(i)},
                            {"chat_jid", chat},
                            {"content", "hi"},
                            {"timestamp", "2024-05-01T12:00:" + std::to_string(59 - i) + "Z"}}}}}}}
                      .dump());
  }
  const auto messages = provider.recentMessages(since, std::nullopt);
  ASSERT_TRUE(messages);
  // Rows 1 to 7 (row 0 is as old as `since`), newest chat last in time order.
  ASSERT_EQ(messages->size(), 7u);
  EXPECT_EQ(messages->front().id, "m7");
  EXPECT_EQ(messages->back().id, "m1");
  for (const auto& m : *messages)
    EXPECT_EQ(m.chatName, WAJID::isGroup(m.chat) ? std::optional<std::string>("Chat " + m.id.substr(1)) : std::nullopt);
  EXPECT_TRUE(gateway.requestsTo("GET", "/chat/0@s.whatsapp.net/messages").empty());
  EXPECT_TRUE(gateway.requestsTo("GET", "/chat/8@s.whatsapp.net/messages").empty());
  const auto first = gateway.requestsTo("GET", "/chat/1@g.us/messages");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["path"], "/chat/1@g.us/messages?limit=10&start_time=2024-05-01T10:00:00Z&device_id=d1");
  EXPECT_EQ(gateway.requests()[1]["path"], "/chats?limit=20&device_id=d1");

  // A failing chat ends the whole read.
  gateway.route("GET", "/chat/3@g.us/messages", 401, "{}");
  EXPECT_EQ(provider.recentMessages(since, std::nullopt).error(), WAError::unauthorized());
}

struct WhatsAppOpenWATest : WhatsAppHttpTest {
  OpenWAProvider provider{WAHTTP(gateway.url(), {{"X-API-Key", "key-1"}})};
  void sessions(const std::string& list) { gateway.route("GET", "/api/sessions", 200, list); }
};

TEST_F(WhatsAppOpenWATest, ChoosesStartsOrCreatesTheSession) {
  sessions(R"([{"id":"x","name":"olvane","status":"qr_ready"},{"id":"y","name":"other","status":"ready","phone":"155"}])");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::connected, "155"}));
  EXPECT_EQ(provider.sessionId(), "y");
  EXPECT_EQ(gateway.requests().back()["headers"]["x-api-key"], "key-1");

  // None ready: the remembered one, then the one named "olvane", then the first.
  sessions(R"([{"id":"a","name":"olvane","status":"qr_ready"},{"id":"y","status":"connecting"}])");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::connecting, {}}));
  EXPECT_EQ(provider.sessionId(), "y");
  sessions(R"([{"id":"b","status":"connecting"},{"id":"a","name":"olvane","status":"qr_ready"}])");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::needsQR, {}}));
  EXPECT_EQ(provider.sessionId(), "a");
  EXPECT_TRUE(gateway.requestsTo("POST", "/api/sessions/a/start").empty());

  // A disconnected session is started; its answer decides.
  sessions(R"([{"id":"a","status":"disconnected"}])");
  gateway.route("POST", "/api/sessions/a/start", 200, R"({"id":"a","status":"qr_ready"})");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::needsQR, {}}));
  gateway.route("POST", "/api/sessions/a/start", 200, "started");
  EXPECT_EQ(provider.status(), WAResult<WAStatus>(WAStatus{State::connecting, {}}));
  EXPECT_EQ(gateway.requestsTo("POST", "/api/sessions/a/start").size(), 2u);

  // An empty gateway: "olvane" is made and started.
  OpenWAProvider fresh{WAHTTP(gateway.url(), {})};
  sessions("[]");
  gateway.route("POST", "/api/sessions", 201, R"({"id":"n1","name":"olvane","status":"created"})");
  gateway.route("POST", "/api/sessions/n1/start", 200, R"({"id":"n1","status":"ready","phone":"199"})");
  EXPECT_EQ(fresh.status(), WAResult<WAStatus>(WAStatus{State::connected, "199"}));
  EXPECT_EQ(json::parse(gateway.requestsTo("POST", "/api/sessions").back()["body"].get<std::string>()),
            (json{{"name", "olvane"}}));
  gateway.route("POST", "/api/sessions", 201, R"({"name":"olvane"})");
  EXPECT_EQ(OpenWAProvider(WAHTTP(gateway.url(), {})).status().error(), WAError::refused("session"));
}

TEST_F(WhatsAppOpenWATest, ChecksQrAndWebhooks) {
  sessions(R"([{"id":"s","status":"qr_ready"}])");
  const std::pair<GatewayAnswer, WAResult<std::optional<WAQRCode>>> qrs[] = {
      {{400, R"({"message":"not waiting"})", "", {}}, std::optional<WAQRCode>()},
      {{404, R"({"message":"Session not found"})", "", {}}, std::unexpected(WAError::refused("Session not found"))},
      {{403, "{}", "", {}}, std::unexpected(WAError::unauthorized())},
      {{500, R"({"message":["a","b"]})", "", {}}, std::unexpected(WAError::refused("a, b"))},
      {{200, R"({"qrCode":"data:image/jpeg;base64,AAAA"})", "", {}}, std::optional<WAQRCode>()},
      {{200, R"({"qrCode":"data:image/png;base64,)" + base64Encode(PNG) + "\"}", "", {}},
       std::optional<WAQRCode>(WAQRCode{PNG, 15})},
  };
  for (const auto& [answer, expected] : qrs) {
    gateway.route("GET", "/api/sessions/s/qr", {answer});
    EXPECT_EQ(provider.qrCode(), expected) << answer.status;
  }

  const std::string url = "http://127.0.0.1:47823/whatsapp";
  const json hook{{"url", url}, {"events", {"message.received", "message.sent"}}, {"secret", "sec"}};
  gateway.route("GET", "/api/sessions/s/webhooks", 200, R"([{"id":"w1","url":"http://other"},{"id":"w2","url":")" + url + "\"}]");
  gateway.route("PUT", "/api/sessions/s/webhooks/w2", 200, "{}");
  ASSERT_TRUE(provider.registerWebhook(url, "sec"));
  ASSERT_EQ(gateway.requestsTo("PUT", "/api/sessions/s/webhooks/w2").size(), 1u);
  EXPECT_EQ(json::parse(gateway.requests().back()["body"].get<std::string>()), hook);
  gateway.route("GET", "/api/sessions/s/webhooks", 200, R"([{"id":7,"url":")" + url + "\"}]");
  gateway.route("POST", "/api/sessions/s/webhooks", 201, "{}");
  ASSERT_TRUE(provider.registerWebhook(url, "sec"));
  gateway.route("GET", "/api/sessions/s/webhooks", 200, "unreadable");
  ASSERT_TRUE(provider.registerWebhook(url, "sec"));
  EXPECT_EQ(gateway.requestsTo("POST", "/api/sessions/s/webhooks").size(), 2u);
  EXPECT_EQ(gateway.requestsTo("PUT", "/api/sessions/s/webhooks/w2").size(), 1u);
}

TEST_F(WhatsAppOpenWATest, MessagesSendReadAndGroups) {
  sessions(R"([{"id":"s","status":"ready"}])");
  gateway.route("GET", "/api/sessions/s/messages", 200,
                R"({"messages":[{"id":"2","chatId":"1@c.us","timestamp":1700000002},{"id":"1","chatId":"1@c.us","timestamp":1700000001}]})");
  const auto recent = provider.recentMessages(instantFromUnix(1700000000.9996), std::nullopt);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 2u);
  EXPECT_EQ(recent->front().id, "1");
  EXPECT_EQ(gateway.requests().back()["path"], "/api/sessions/s/messages?since=1700000000999&limit=50&inlineMedia=false");
  ASSERT_TRUE(provider.messages("15555550123@s.whatsapp.net", 10, std::nullopt));
  EXPECT_EQ(gateway.requests().back()["path"],
            "/api/sessions/s/messages?chatId=15555550123@c.us&limit=10&inlineMedia=false");

  gateway.route("POST", "/api/sessions/s/messages/send-text", 201, R"({"messageId":"true_1@c.us_3EB0"})");
  EXPECT_EQ(provider.send("hi", "120363@g.us"), Sent("true_1@c.us_3EB0"));
  EXPECT_EQ(json::parse(gateway.requests().back()["body"].get<std::string>()), (json{{"chatId", "120363@g.us"}, {"text", "hi"}}));
  gateway.route("POST", "/api/sessions/s/chats/read", 200, "{}");
  ASSERT_TRUE(provider.markRead("1@s.whatsapp.net", std::nullopt));
  EXPECT_EQ(json::parse(gateway.requests().back()["body"].get<std::string>()), (json{{"chatId", "1@c.us"}}));

  const auto before = gateway.requests().size();
  EXPECT_EQ(provider.groupName("1@c.us"), std::nullopt);
  EXPECT_EQ(gateway.requests().size(), before);
  gateway.route("GET", "/api/sessions/s/groups/120363@g.us", 200, R"({"name":"Team"})");
  EXPECT_EQ(provider.groupName("120363@g.us"), "Team");
  gateway.route("GET", "/api/sessions/s/groups/120363@g.us", 403, R"({"name":"Team"})");
  EXPECT_EQ(provider.groupName("120363@g.us"), std::nullopt);
  EXPECT_EQ(OpenWAProvider(WAHTTP("http://127.0.0.1:" + std::to_string(closedPort()), {})).groupName("1@g.us"),
            std::nullopt);
}

}  // namespace
}  // namespace pemma
