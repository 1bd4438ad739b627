// The WhatsApp controller against a fake GOWA gateway and its own webhook
// listener on 127.0.0.1, time on the test's clock (the main queue's timers
// and the controller's "now"): the switch and the pill, the link states a
// gateway's answers make, the QR fetch, the webhook registered once the
// listener is up, a signed webhook POST becoming an announced message, the
// tick's schedule and the back-off after 13 failures, and the outage badge.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <gtest/gtest.h>

#include <platform/process.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "WhatsAppFakes.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace K = WhatsAppKeys;
using namespace std::chrono_literals;
using C = WhatsAppController;
using nlohmann::json;

using pemma_test::freePort;

const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "qr";

struct WhatsAppControllerTest : ::testing::Test {
  tw_test::TempHome home;
  double seconds = 1000;
  MainQueue queue{[this] { return seconds; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  bool noPills = [this] {
    defaults.setData("activeIntegrations", "[]");
    return true;
  }();
  AppState state{defaults};
  KeychainStore keys;
  WhatsAppSettings settings{defaults, keys, {}};
  pemma_test::FakeGateway gateway;
  WhatsAppWebhook listener;
  std::vector<std::string> logs, sounds;
  std::unique_ptr<WhatsAppController> controller;
  std::uint16_t port = freePort();
  bool keysLoaded = true;
  bool dndReadable = true, dnd = false;  // the desktop's do-not-disturb
  int focusAsked = 0;

  void SetUp() override {
    ASSERT_TRUE(gateway.running());
    keys.setValue(K::URL_ACCOUNT, gateway.url());
    keys.setValue(K::SECRET_ACCOUNT, "a-webhook-secret-of-some-length");
    defaults.setInteger(K::PORT, port);
    state.loadIntegrationTasks();
    devices(R"([{"id":"d1","state":"logged_in","jid":"15555550123:3@s.whatsapp.net"}])");
    gateway.route("PATCH", "/devices/d1/webhook", 200, R"({"code":"SUCCESS"})");
    gateway.route("GET", "/chats", 200, R"({"results":{"data":[]}})");
    C::Services s;
    s.now = [this] { return instantFromUnix(1'800'000'000 + seconds); };
    s.log = [this](std::string_view line) { logs.emplace_back(line); };
    s.play = [this](std::string_view name) { sounds.emplace_back(name); };
    s.ready = [this] { return keysLoaded; };
    s.askFocus = [this](std::function<void(bool)> answer) {
      ++focusAsked;
      queue.post([this, answer] { answer(dndReadable); });
    };
    s.focusOn = [this] { return dnd; };
    controller = std::make_unique<C>(settings, state, queue, listener, s);
  }
  void TearDown() override { controller.reset(); }
  void devices(const std::string& list) { gateway.route("GET", "/devices", 200, R"({"results":)" + list + "}"); }
  /// Runs the main queue until `done` holds (30 s at most).
  bool runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      queue.runReady();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  /// Moves the clock on by one tick and runs what is due.
  void advance(double by) {
    seconds += by;
    queue.runReady();
  }
  void switchOn() {
    controller->setEnabled(true);
    ASSERT_TRUE(runUntil([&] { return controller->link.kind == C::LinkKind::connected; }));
  }
  const AgentTask* pill() const {
    for (const auto& t : state.tasks)
      if (t.id == C::PILL) return &t;
    return nullptr;
  }
  std::string post(const std::string& body, const std::string& secret) {
    tw_test::TempHome dir;
    std::ofstream(dir.path() / "body") << body;
    std::ofstream(dir.path() / "post.py") << R"PY(
import hashlib, hmac, http.client, sys
body = open(sys.argv[3], "rb").read()
sig = "sha256=" + hmac.new(sys.argv[2].encode(), body, hashlib.sha256).hexdigest()
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=30)
c.request("POST", "/whatsapp", body=body, headers={"X-Hub-Signature-256": sig})
print(c.getresponse().status)
)PY";
    platform::process::Command command;
    command.argv = {"python3", (dir.path() / "post.py").string(), std::to_string(port), secret,
                    (dir.path() / "body").string()};
    command.timeout = 60s;
    auto done = platform::process::run(command);
    return done ? done->out.substr(0, 3) : "";
  }
};

TEST_F(WhatsAppControllerTest, SwitchingOnLinksAndRegistersTheWebhook) {
  EXPECT_FALSE(controller->shouldRun());
  switchOn();
  EXPECT_TRUE(state.activeIntegrations().contains(C::PILL));
  EXPECT_EQ(defaults.boolValue(K::ENABLED), true);
  EXPECT_EQ(controller->me, "15555550123:3@s.whatsapp.net");
  ASSERT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::registered; }));
  const auto hooks = gateway.requestsTo("PATCH", "/devices/d1/webhook");
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(json::parse(hooks[0]["body"].get<std::string>())["webhook_url"],
            "http://127.0.0.1:" + std::to_string(port) + "/whatsapp");
  EXPECT_EQ(json::parse(hooks[0]["body"].get<std::string>())["webhook_secret"], "a-webhook-secret-of-some-length");
  EXPECT_TRUE(runUntil([&] { return !gateway.requestsTo("GET", "/chats").empty(); })) << "the backfill";

  controller->setEnabled(false);
  EXPECT_EQ(controller->link.kind, C::LinkKind::off);
  EXPECT_FALSE(state.activeIntegrations().contains(C::PILL));
  EXPECT_EQ(listener.port(), 0);
}

TEST_F(WhatsAppControllerTest, NothingBeginsBeforeTheKeychainHasLoaded) {
  keysLoaded = false;
  keys.setValue(K::SECRET_ACCOUNT, std::nullopt);
  controller->setEnabled(true);
  EXPECT_TRUE(state.activeIntegrations().contains(C::PILL));
  EXPECT_FALSE(controller->running());
  EXPECT_EQ(keys.value(K::SECRET_ACCOUNT), std::nullopt) << "no new secret over the one still loading";
  state.signalChange();
  EXPECT_FALSE(controller->running());
  EXPECT_TRUE(gateway.requests().empty());
  keysLoaded = true;
  keys.setValue(K::SECRET_ACCOUNT, "the-stored-secret-of-this-user");
  state.signalChange();
  ASSERT_TRUE(controller->running());
  ASSERT_TRUE(runUntil([&] { return controller->link.kind == C::LinkKind::connected; }));
}

TEST_F(WhatsAppControllerTest, NoRoomForThePillStartsNothing) {
  for (const char* id : {"integration_resend", "integration_n8n", "integration_vercel", "integration_github"})
    state.toggleIntegration(id);
  ASSERT_EQ(state.activeIntegrations().size(), 4u);
  controller->setEnabled(true);
  EXPECT_EQ(defaults.boolValue(K::ENABLED), true);
  EXPECT_FALSE(state.activeIntegrations().contains(C::PILL));
  EXPECT_FALSE(controller->running());
  EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(WhatsAppControllerTest, ASignedWebhookIsAnnounced) {
  switchOn();
  ASSERT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::registered; }));
  const std::string body =
      R"({"event":"message","device_id":"d1","payload":{"id":"M1","chat_id":"15550001111@s.whatsapp.net","from":"15550001111@s.whatsapp.net","sender_display_name":"Ana","body":"hola","timestamp":"2027-01-15T08:00:00Z"}})";
  EXPECT_EQ(post(body, "wrong secret, long enough"), "401");
  EXPECT_EQ(post(body, "a-webhook-secret-of-some-length"), "200");
  ASSERT_TRUE(runUntil([&] { return controller->inbox.conversations.contains("15550001111@s.whatsapp.net"); }));
  const auto& chat = controller->inbox.conversations.at("15550001111@s.whatsapp.net");
  EXPECT_EQ(chat.name, "Ana");
  EXPECT_EQ(chat.unread, 1);
  ASSERT_NE(pill(), nullptr);
  EXPECT_EQ(pill()->state, BotState::finished);
  EXPECT_EQ(pill()->steps, std::vector<std::string>{"Ana"});
  EXPECT_EQ(pill()->pillBadge, PillBadge::finished);
  EXPECT_EQ(sounds, std::vector<std::string>{"pop"});
  EXPECT_TRUE(controller->lastWebhook.has_value());
}

// An announcement makes the mascot happy and plays the sound, at most once
// in 4 s; the pill shows the sender until a minute after the last sound.
TEST_F(WhatsAppControllerTest, AnAnnouncementShowsTheHappyEmoteAndEndsAfterAMinute) {
  std::vector<BotEmote> emotes;
  const int token = Bus::shared().observe(lumkin::triggerEmote, [&](const BusObject& o) {
    if (const auto* e = std::get_if<BotEmote>(&o)) emotes.push_back(*e);
  });
  switchOn();
  ASSERT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::registered; }));
  const auto message = [](const std::string& id, const std::string& name) {
    return json{{"event", "message"},
                {"device_id", "d1"},
                {"payload",
                 {{"id", id}, {"chat_id", "15550001111@s.whatsapp.net"}, {"from", "15550001111@s.whatsapp.net"},
                  {"sender_display_name", name}, {"body", "¿vienes?"}, {"timestamp", "2027-01-15T08:00:00Z"}}}}
        .dump();
  };
  ASSERT_EQ(post(message("M1", "Ana"), "a-webhook-secret-of-some-length"), "200");
  ASSERT_TRUE(runUntil([&] { return pill() != nullptr && pill()->state == BotState::finished; }));
  EXPECT_EQ(emotes, std::vector<BotEmote>{BotEmote::happy});
  EXPECT_EQ(sounds, std::vector<std::string>{"pop"});
  // A second one 3 s later: the pill follows it, no second emote or sound.
  advance(3);
  ASSERT_EQ(post(message("M2", "Ana Núñez"), "a-webhook-secret-of-some-length"), "200");
  ASSERT_TRUE(runUntil([&] { return controller->inbox.seenIds.contains("M2"); }));
  EXPECT_EQ(emotes.size(), 1u);
  EXPECT_EQ(sounds.size(), 1u);
  advance(56.5);  // 59.5 s after the sound
  EXPECT_EQ(pill()->state, BotState::finished);
  advance(1);  // a minute after the sound
  EXPECT_EQ(pill()->state, BotState::idle);
  EXPECT_TRUE(pill()->steps.empty());
  EXPECT_EQ(pill()->pillBadge, std::nullopt);
  Bus::shared().remove(token);
}

// A refresh stays in flight while the webhook's registration it started is
// still out, so the next refresh starts no second registration beside it.
TEST_F(WhatsAppControllerTest, ARefreshIsInFlightUntilItsRegistrationEnds) {
  gateway.route("PATCH", "/devices/d1/webhook", {pemma_test::GatewayAnswer{.fault = "hang"}});
  switchOn();
  ASSERT_TRUE(runUntil([&] { return gateway.requestsTo("PATCH", "/devices/d1/webhook").size() == 1; }));
  EXPECT_TRUE(controller->refreshing);
  controller->refresh();
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    queue.runReady();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(gateway.requestsTo("PATCH", "/devices/d1/webhook").size(), 1u) << "one registration at a time";
  EXPECT_TRUE(controller->refreshing);
}

TEST_F(WhatsAppControllerTest, LinkStatesAndTheQrCode) {
  struct Case {
    const char* what;
    pemma_test::GatewayAnswer devices;
    C::Link link;
  };
  const Case cases[] = {
      {"not logged in", {200, R"({"results":[{"id":"d1"}]})", "", {}}, {C::LinkKind::needsQR, {}}},
      {"connecting", {200, R"({"results":[{"id":"d1","jid":"1@s.whatsapp.net"}]})", "", {}}, {C::LinkKind::connecting, {}}},
      {"bad credentials", {401, "{}", "", {}}, {C::LinkKind::unauthorized, {}}},
      {"not logged in, by code", {401, R"({"code":"AUTHENTICATION_ERROR"})", "", {}}, {C::LinkKind::needsQR, {}}},
      {"a refusal", {500, R"({"code":"INTERNAL"})", "", {}}, {C::LinkKind::failed, "INTERNAL"}},
      {"no answer", {200, "", "close", {}}, {C::LinkKind::unreachable, {}}},
  };
  gateway.route("GET", "/devices/d1/login", 200, R"({"results":{"qr_link":"http://x/statics/qr.png","qr_duration":30}})");
  gateway.route("GET", "/statics/qr.png", 200, pemma_test::bytesBody(PNG));
  for (const auto& c : cases) {
    gateway.route("GET", "/devices", {c.devices});
    controller->settingsChanged();
    if (!controller->running()) controller->setEnabled(true);
    ASSERT_TRUE(runUntil([&] { return !controller->refreshing && controller->link == c.link; })) << c.what;
  }
  gateway.route("GET", "/devices", 200, R"({"results":[{"id":"d1"}]})");
  controller->settingsChanged();
  ASSERT_TRUE(runUntil([&] { return controller->qrPNG == PNG; }));
  EXPECT_EQ(controller->link.kind, C::LinkKind::needsQR);
  EXPECT_EQ(C::label({C::LinkKind::connected, {}}), "Connected");
  EXPECT_EQ(C::label({C::LinkKind::failed, "INTERNAL"}), "INTERNAL");
}

TEST_F(WhatsAppControllerTest, TicksAndTheBackOff) {
  switchOn();
  ASSERT_TRUE(runUntil([&] { return !controller->refreshing; }));
  // Connected: a refresh every 12th tick, a poll every 4th.
  const auto statusCalls = [&] { return gateway.requestsTo("GET", "/devices").size(); };
  const std::size_t before = statusCalls();
  for (int i = 0; i < 11; ++i) advance(5);
  runUntil([&] { return !controller->refreshing && !controller->polling; });
  EXPECT_EQ(controller->tick, 11);
  EXPECT_EQ(statusCalls(), before);
  advance(5);
  ASSERT_TRUE(runUntil([&] { return statusCalls() == before + 1 && !controller->refreshing; }));

  // Down: a refresh every tick, every sixth after 13 failures; the badge on the second.
  gateway.route("GET", "/devices", 500, R"({"code":"DOWN"})");
  controller->settingsChanged();
  ASSERT_TRUE(runUntil([&] { return controller->failures == 1 && !controller->refreshing; }));
  for (int f = 2; f <= 13; ++f) {
    advance(5);
    ASSERT_TRUE(runUntil([&] { return controller->failures == f && !controller->refreshing; })) << f;
    if (f == 2) {
      ASSERT_NE(pill(), nullptr);
      EXPECT_EQ(pill()->pillBadge, PillBadge::error);
    }
  }
  const int tickAt13 = controller->tick;
  int refreshesAfter = 0;
  for (int i = 0; i < 12; ++i) {
    const int failures = controller->failures;
    advance(5);
    runUntil([&] { return !controller->refreshing; });
    if (controller->failures > failures) {
      ++refreshesAfter;
      EXPECT_EQ(controller->tick % 6, 0) << tickAt13;
    }
  }
  EXPECT_EQ(refreshesAfter, 2);
  // The first success clears the count and the badge.
  devices(R"([{"id":"d1","state":"logged_in"}])");
  while (controller->tick % 6 != 5) advance(5);
  advance(5);
  ASSERT_TRUE(runUntil([&] { return controller->failures == 0 && controller->link.kind == C::LinkKind::connected; }));
  EXPECT_EQ(pill()->pillBadge, std::nullopt);
}

TEST_F(WhatsAppControllerTest, ABusyPortFallsBackToPolling) {
  WhatsAppWebhook other;
  ASSERT_TRUE(other.start(port));
  switchOn();
  ASSERT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::portBusy; }));
  EXPECT_EQ(controller->link.kind, C::LinkKind::connected);
  controller->wake();
  EXPECT_EQ(controller->webhook.kind, C::WebhookKind::portBusy);
  EXPECT_TRUE(gateway.requestsTo("PATCH", "/devices/d1/webhook").empty());
}

TEST_F(WhatsAppControllerTest, QuittingStopsACallInFlight) {
  // The gateway takes its time over the link state, as over a login.
  gateway.route("GET", "/devices", {pemma_test::GatewayAnswer{.fault = "hang"}});
  controller->setEnabled(true);
  ASSERT_TRUE(runUntil([&] { return !gateway.requestsTo("GET", "/devices").empty(); }));
  const auto started = std::chrono::steady_clock::now();
  controller.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the call is stopped, not waited for";
}

TEST_F(WhatsAppControllerTest, TestConnection) {
  EXPECT_EQ(controller->testConnection(), "Connected as +15555550123");
  devices(R"([{"id":"d1"}])");
  EXPECT_EQ(controller->testConnection(), "The gateway answers; scan its QR code to link WhatsApp.");
  keys.setValue(K::URL_ACCOUNT, "ftp://nowhere");
  EXPECT_EQ(controller->testConnection(), "The gateway address is not an http or https address");
  keys.setValue(K::URL_ACCOUNT, "http://10.1.2.3:3000");
  EXPECT_EQ(controller->testConnection(), "Use https for a gateway on another computer");
}

TEST_F(WhatsAppControllerTest, OpenReadReplyAndIgnore) {
  switchOn();
  const std::string chat = "15550001111@s.whatsapp.net";
  WAMessage in;
  in.id = "IN1";
  in.chat = "15550001111@c.us";
  in.senderName = "Ana";
  in.text = "are you there?";
  in.date = instantFromUnix(1'800'000'000 + seconds);
  controller->ingest({in}, true);
  ASSERT_EQ(controller->inbox.conversations.at(chat).unread, 1);
  gateway.route("POST", "/message/IN1/read", 200, "{}");
  gateway.route("GET", "/chat/15550001111@c.us/messages", 200,
                json{{"results", {{"data", {{{"id", "OLD"}, {"chat_jid", chat}, {"content", "earlier"},
                                              {"timestamp", "2027-01-15T07:00:00Z"}}}}}}}.dump());
  controller->open("15550001111@c.us");
  EXPECT_EQ(controller->openChat, chat);
  EXPECT_EQ(controller->inbox.conversations.at(chat).unread, 0);
  ASSERT_TRUE(runUntil([&] { return gateway.requestsTo("POST", "/message/IN1/read").size() == 1; }));
  ASSERT_TRUE(runUntil([&] { return controller->inbox.seenIds.contains("OLD"); }));
  EXPECT_EQ(gateway.requestsTo("GET", "/chat/15550001111@c.us/messages").size(), 1u) << "asked with the id as given";

  gateway.route("POST", "/send/message", 200, R"({"results":{"message_id":"S1"}})");
  std::optional<bool> sent;
  controller->send("\n  on my way  \n", chat, [&](bool ok) { sent = ok; });
  EXPECT_TRUE(controller->sending);
  ASSERT_TRUE(runUntil([&] { return sent.has_value(); }));
  EXPECT_TRUE(*sent);
  const auto& messages = controller->inbox.conversations.at(chat).messages;
  EXPECT_EQ(messages.back().id, "S1");
  EXPECT_EQ(messages.back().text, "on my way");
  EXPECT_TRUE(messages.back().fromMe);
  EXPECT_EQ(json::parse(gateway.requestsTo("POST", "/send/message").back()["body"].get<std::string>()),
            (json{{"phone", chat}, {"message", "on my way"}}));

  // Refusals: unknown chat, too long, the gateway's own reason, then the rate limit.
  std::vector<bool> results;
  const auto note = [&](bool ok) { results.push_back(ok); };
  controller->send("hi", "99@s.whatsapp.net", note);
  controller->send(std::string(4097, 'a'), chat, note);
  EXPECT_EQ(controller->sendError, "The reply is too long (4096 characters at most).");
  gateway.route("POST", "/send/message", 500, R"({"code":"SEND_FAILED"})");
  controller->send("again", chat, note);
  ASSERT_TRUE(runUntil([&] { return results.size() == 3; }));
  EXPECT_EQ(controller->sendError, "SEND_FAILED");
  gateway.route("POST", "/send/message", 200, R"({"results":{}})");
  for (int i = 0; i < 4; ++i) {
    controller->send("more", chat, note);
    ASSERT_TRUE(runUntil([&] { return !controller->sending; }));
  }
  ASSERT_TRUE(runUntil([&] { return results.size() == 7; }));
  EXPECT_EQ(results, (std::vector<bool>{false, false, false, true, true, true, true}));
  EXPECT_TRUE(controller->inbox.conversations.at(chat).messages.back().id.starts_with("olvane-"));
  controller->send("one too many", chat, note);
  EXPECT_EQ(controller->sendError, "Too many replies in a minute; wait a moment.");
  EXPECT_EQ(results.back(), false);

  controller->ignore("15550001111@c.us");
  EXPECT_FALSE(controller->inbox.conversations.contains(chat));
  EXPECT_EQ(controller->openChat, std::nullopt);
  EXPECT_EQ(defaults.value(K::IGNORED), json::array({chat}));
  controller->ingest({in}, true);
  EXPECT_FALSE(controller->inbox.conversations.contains(chat));
  controller->unignore(chat);
  EXPECT_EQ(defaults.value(K::IGNORED), json::array());
}

TEST_F(WhatsAppControllerTest, DoNotDisturbKeepsMessagesQuiet) {
  struct Case {
    const char* what;
    bool respect, readable, on;
    bool announced;
  };
  const Case cases[] = {
      {"do not disturb on", true, true, true, false},
      {"do not disturb off", true, true, false, true},
      {"not respected", false, true, true, true},
      {"not readable", true, false, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    defaults.setBool(K::RESPECT_FOCUS, c.respect);
    dndReadable = c.readable;
    dnd = c.on;
    controller->setEnabled(false);
    sounds.clear();
    const int asked = focusAsked;
    switchOn();
    EXPECT_EQ(focusAsked, asked + (c.respect ? 1 : 0)) << c.what << ": asked at the start only when respected";
    if (c.respect) {
      ASSERT_TRUE(runUntil([&] { return controller->focusReadable == c.readable; })) << c.what;
    }
    WAMessage in;
    seconds += 10;  // the sound's 4 s apart
    in.id = "Q" + std::to_string(++n);
    in.chat = "15550001111@s.whatsapp.net";
    in.senderName = "Ana";
    in.text = "psst";
    in.date = instantFromUnix(1'800'000'000 + seconds);
    controller->ingest({in}, true);
    EXPECT_EQ(controller->inbox.conversations.at(in.chat).unread, 1) << c.what << ": kept in the inbox";
    EXPECT_EQ(!sounds.empty(), c.announced) << c.what;
    ASSERT_NE(pill(), nullptr);
    EXPECT_EQ(pill()->state == BotState::finished, c.announced) << c.what;
  }
}

TEST_F(WhatsAppControllerTest, WakingRegistersTheWebhookAgainThreeSecondsLater) {
  switchOn();
  ASSERT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::registered; }));
  const auto registered = gateway.requestsTo("PATCH", "/devices/d1/webhook").size();
  controller->wokeFromSleep();
  advance(2.9);
  EXPECT_EQ(controller->webhook.kind, C::WebhookKind::registered) << "not before 3 s";
  advance(0.2);
  EXPECT_FALSE(controller->lastWebhook.has_value());
  ASSERT_TRUE(runUntil([&] { return gateway.requestsTo("PATCH", "/devices/d1/webhook").size() == registered + 1; }));
  EXPECT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::registered; }));
}

// Woken while the last refresh is still out (its backfill answers slowly),
// the controller still registers the webhook again: once that refresh ends.
TEST_F(WhatsAppControllerTest, WakingWhileARefreshIsOutRegistersTheWebhookOnceItEnds) {
  gateway.route("GET", "/chats", {pemma_test::GatewayAnswer{.status = 200, .body = R"({"results":{"data":[]}})", .fault = "slow"}});
  switchOn();
  ASSERT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::registered; }));
  const auto registered = gateway.requestsTo("PATCH", "/devices/d1/webhook").size();
  controller->wokeFromSleep();
  advance(3.1);
  ASSERT_TRUE(controller->refreshing) << "the backfill is still out when the wake comes";
  ASSERT_TRUE(runUntil([&] { return gateway.requestsTo("PATCH", "/devices/d1/webhook").size() == registered + 1; }))
      << "the wake's registration was dropped";
  EXPECT_TRUE(runUntil([&] { return controller->webhook.kind == C::WebhookKind::registered; }));
}

// A request still out when the controller goes is waited for, so its
// answer never reaches a queue that has gone with the controller's owner.
TEST_F(WhatsAppControllerTest, ItsEndWaitsForTheRequestStillOut) {
  gateway.route("GET", "/devices", {pemma_test::GatewayAnswer{200, "", "hang", {}}});
  controller->setEnabled(true);
  ASSERT_TRUE(runUntil([&] { return !gateway.requestsTo("GET", "/devices").empty(); }));
  controller.reset();
  int left = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    left += name.starts_with("pemma-whatsapp");
  }
  EXPECT_EQ(left, 0) << "a job thread outlived the controller";
}

}  // namespace
}  // namespace pemma
