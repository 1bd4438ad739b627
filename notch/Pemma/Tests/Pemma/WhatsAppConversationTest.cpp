// The WhatsApp card's chats in headless frames over a controller linked to
// a fake GOWA gateway: a click on a row opens the chat (marked read on the
// gateway, its last messages fetched), the last ten messages shown as
// bubbles; Return sends the draft as typed (the gateway gets it trimmed),
// Shift+Return adds a line, a refused send keeps the draft with its reason
// in red, a link that is down shows in amber; Escape and the back arrow go
// back to the list and close the chat; a right click ignores a chat.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppViews.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <gtest/gtest.h>

#include <thread>

#include <imgui_internal.h>

#include "BareText.hpp"
#include "ScreenFrames.hpp"
#include "WhatsAppFakes.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace K = WhatsAppKeys;
using namespace std::chrono_literals;
using C = WhatsAppController;
using nlohmann::json;
// Drives the card the way a user does, by clicks, keys and typed text in headless frames, then
// checks three places: the drawn text, the controller's state and the requests the gateway
// recorded. The fixture wires a real controller to a gateway in another process, so replies arrive
// in real time and take effect through the main queue. Tests therefore wait with runUntil(), which
// runs the queue and draws, while shows() and click() only draw. Incoming messages skip the
// network and go straight into the inbox. The controller must be connected before a test body
// starts, which SetUp sees to.
const ImVec2 A{0, 0};
const ImVec2 B{624, 180};
const std::string ANA = "15550001111@s.whatsapp.net";

// NoPillsState is a base, so its defaults, queue and state exist before the members built on them,
// such as `settings`. Among the members the order matters too: `settings` takes `keys`, so it has
// to come after it.
struct WhatsAppConversationTest : ::testing::Test, pemma_test::NoPillsState {
  pemma_test::ScreenFrames frames;
  Bus bus;
  KeychainStore keys;
  WhatsAppSettings settings{defaults, keys, {}};
  pemma_test::FakeGateway gateway;
  WhatsAppWebhook listener;
  std::unique_ptr<C> wa;
  CardRegistry cards;
  WhatsAppCardState view;
  IntegrationCard card;
  AgentTask pill{.id = C::PILL, .name = "WhatsApp", .color = "#25D366", .isIntegration = true};
  // The clock stands still; both the controller and the card read this value through lambdas, so a
  // test could move it by assigning here.
  Instant now = instantFromUnix(1'800'000'000);

  // The address, secret, port and routes are all in place before setEnabled(), since connecting
  // uses them and the gateway answers 404 to a path without a route. A failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    ASSERT_TRUE(gateway.running());
    keys.setValue(K::URL_ACCOUNT, gateway.url());
    keys.setValue(K::SECRET_ACCOUNT, "a-webhook-secret-of-some-length");
    defaults.setInteger(K::PORT, pemma_test::freePort());
    gateway.route("GET", "/devices", 200, R"({"results":[{"id":"d1","state":"logged_in","jid":"15555550123:3@s.whatsapp.net"}]})");
    gateway.route("PATCH", "/devices/d1/webhook", 200, R"({"code":"SUCCESS"})");
    gateway.route("GET", "/chats", 200, R"({"results":{"data":[]}})");
    gateway.route("GET", "/chat/" + ANA + "/messages", 200, R"({"results":{"data":[]}})");
    gateway.route("POST", "/message/a2/read", 200, "{}");
    gateway.route("POST", "/send/message", 200, R"({"code":"SUCCESS","results":{"message_id":"SENT1"}})");
    ImGui::GetIO().DisplaySize = {700, 400};
    wa = std::make_unique<C>(settings, state, queue, listener, C::Services{.now = [this] { return now; }});
    cards.add(CardRoute::whatsapp, ServiceCard{{}, [this](CardFrame& f) { drawWhatsAppCard(f, *wa, view); }});
    card.services.now = [this] { return now; };
    state.loadIntegrationTasks();
    wa->setEnabled(true);
    ASSERT_TRUE(wa->running());
    ASSERT_TRUE(runUntil([&] { return wa->link.kind == C::LinkKind::connected; }));
    // Starts each test with empty filters, so that message() is not held back by them.
    wa->filters = {};
  }
  // The controller goes while the settings, queue and listener it refers to are still alive. The
  // registered card dereferences `wa`, so no frame may be drawn after this.
  void TearDown() override { wa.reset(); }
  bool draw() {
    // The comma drops the call's own result and gives the frame helpers a fixed false.
    return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, pill, state, bus, nullptr), false;
  }
  void frame() { frames.frame([&] { return draw(); }); }
  bool shows(std::string_view text) {
    pemma_test::settled(frames, [&] { return draw(); });
    return pemma_test::drawnBare(text).has_value();
  }
  void click(std::string_view text) { pemma_test::clickOnText(frames, text, [&] { return draw(); }); }
  // Each round runs the queued work first and draws after it, so `done` sees the state and the
  // frame that follow from a reply. It gives up after 30 s of real time, whatever the test's `now`
  // says.
  bool runUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      queue.runReady();
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }
  // As `now` does not move, messages added in one test share one date; their order comes from the
  // order of the calls.
  void message(const std::string& id, const std::string& chat, const std::string& text, bool fromMe = false,
               std::string sender = "Ana") {
    WAMessage m;
    m.id = id;
    m.chat = chat;
    m.senderName = std::move(sender);
    m.text = text;
    m.fromMe = fromMe;
    m.date = now - secondsOf(60);
    wa->inbox.add(m, wa->filters);
  }
  void key(int imguiKey, bool shift = false) {
    ImGui::GetIO().KeyShift = shift;
    frames.key(imguiKey, [&] { return draw(); });
    // Shift is released before the extra frame, so it can't colour the keys that follow.
    ImGui::GetIO().KeyShift = false;
    frame();
  }
  void type(const char* text) {
    frames.type(text, [&] { return draw(); });
    frame();
  }
  // "a2" is added last because the route for marking as read exists for that id only.
  void openAna() {
    message("a1", ANA, "first");
    message("a2", ANA, "are you there?");
    click("Ana");
    ASSERT_TRUE(view.openChat);
    for (int i = 0; i < 3; ++i) frame();  // the reply field takes the keyboard
    ASSERT_TRUE(ImGui::GetActiveID() != 0);
  }
};

TEST_F(WhatsAppConversationTest, ARowOpensTheChatMarksItReadAndShowsItsBubbles) {
  openAna();
  EXPECT_EQ(wa->openChat, ANA);
  EXPECT_EQ(wa->inbox.conversations.at(ANA).unread, 0);
  ASSERT_TRUE(runUntil([&] { return !gateway.requestsTo("POST", "/message/a2/read").empty(); }))
      << "the last incoming message is read on the gateway";
  // Compared as parsed JSON, so spacing and key order in the body don't matter.
  EXPECT_EQ(json::parse(gateway.requestsTo("POST", "/message/a2/read")[0]["body"].get<std::string>()),
            (json{{"phone", ANA}}));
  ASSERT_TRUE(runUntil([&] { return !gateway.requestsTo("GET", "/chat/" + ANA + "/messages").empty(); }));
  // requestsTo() matches without the query, but the recorded path keeps it, so the limit can be
  // checked here.
  EXPECT_NE(gateway.requestsTo("GET", "/chat/" + ANA + "/messages")[0]["path"].get<std::string>().find("limit=10"),
            std::string::npos);
  EXPECT_TRUE(shows("areyouthere?"));
  EXPECT_TRUE(shows("first"));
  EXPECT_TRUE(shows("Reply"));
  EXPECT_FALSE(shows("unread")) << "the list gave way to the chat";
}

TEST_F(WhatsAppConversationTest, TheLastTenMessagesOnly) {
  for (int i = 0; i < 18; ++i) message("m" + std::to_string(i), ANA, "line" + std::to_string(i));
  click("Ana");
  frame();
  for (int i = 8; i < 18; ++i) EXPECT_TRUE(shows("line" + std::to_string(i))) << i << "\n" << tw_test::drawn_text();
  EXPECT_FALSE(shows("line7"));
}

TEST_F(WhatsAppConversationTest, ReturnSendsShiftReturnAddsALine) {
  openAna();
  type("  hola");
  EXPECT_TRUE(wa->composing);
  key(ImGuiKey_Enter, true);
  EXPECT_EQ(view.draft, "  hola\n");
  EXPECT_TRUE(gateway.requestsTo("POST", "/send/message").empty()) << "Shift+Return sends nothing";
  frame();
  type("amigo");
  EXPECT_EQ(view.draft, "  hola\namigo") << "what is typed next goes on the new line";
  key(ImGuiKey_Enter);
  // Waits for both, as the draft is cleared and the sending ends only once the reply has been
  // handled.
  ASSERT_TRUE(runUntil([&] { return view.draft.empty() && !wa->sending; })) << view.draft;
  const auto sent = gateway.requestsTo("POST", "/send/message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0]["body"].get<std::string>()), (json{{"phone", ANA}, {"message", "hola\namigo"}}));
  EXPECT_FALSE(wa->composing);
  const auto& messages = wa->inbox.conversations.at(ANA).messages;
  // The id comes from the gateway's answer set in SetUp, so the bubble is tied to the message the
  // gateway accepted.
  EXPECT_EQ(messages.back().id, "SENT1");
  EXPECT_EQ(messages.back().text, "hola\namigo");
  EXPECT_TRUE(messages.back().fromMe);

  // A blank draft sends nothing.
  type("   ");
  key(ImGuiKey_Enter);
  queue.runReady();
  EXPECT_EQ(gateway.requestsTo("POST", "/send/message").size(), 1u);
  EXPECT_FALSE(wa->composing);
  frame();
  EXPECT_NE(ImGui::GetActiveID(), 0u) << "the field keeps the keyboard";
  type("x");
  // Trimmed because the three blanks typed before may still be in the draft.
  EXPECT_EQ(WAReply::trimmed(view.draft), "x") << "what is typed next reaches it";
}

TEST_F(WhatsAppConversationTest, ARefusedSendKeepsTheDraftAndSaysWhy) {
  // Replaces the accepting answer from SetUp; the gateway reads its routes anew at each request.
  gateway.route("POST", "/send/message", 400, R"({"code":"INVALID_PHONE","message":"phone is not on WhatsApp"})");
  openAna();
  type("hi there");
  key(ImGuiKey_Enter);
  ASSERT_TRUE(runUntil([&] { return wa->sendError.has_value() && !wa->sending; }));
  EXPECT_EQ(view.draft, "hi there");
  frame();
  type("!");
  EXPECT_EQ(view.draft, "hi there!") << "the kept draft takes more keys after it, not over it";
  EXPECT_TRUE(shows(*wa->sendError)) << tw_test::drawn_text();
  // The link down: its state in place of the error.
  wa->link = {C::LinkKind::unreachable, {}};
  EXPECT_TRUE(shows("Thegatewaydoesnotanswer"));
  EXPECT_FALSE(shows(*wa->sendError));
}

TEST_F(WhatsAppConversationTest, EscapeAndTheBackArrowCloseTheChat) {
  openAna();
  type("draft");
  key(ImGuiKey_Escape);
  EXPECT_FALSE(view.openChat);
  EXPECT_EQ(wa->openChat, std::nullopt);
  EXPECT_FALSE(wa->composing);
  EXPECT_TRUE(shows("Ana")) << "the list again";
  EXPECT_TRUE(view.draft.empty()) << "an unsent draft goes with the chat";

  click("Ana");
  ASSERT_TRUE(view.openChat);
  for (int i = 0; i < 3; ++i) frame();
  // A fixed point, (118, 14) with the card's corner at (0, 0); a change to the header's layout has
  // to be followed here.
  frames.click(108 + 10, 4 + 10, [&] { return draw(); });  // the back arrow
  EXPECT_FALSE(view.openChat);
  EXPECT_EQ(wa->openChat, std::nullopt);
}

TEST_F(WhatsAppConversationTest, ARightClickIgnoresTheChat) {
  message("a1", ANA, "first");
  // A second chat shows that only the clicked one leaves the list.
  message("b1", "15550002222@s.whatsapp.net", "hello", false, "Rui");
  pemma_test::settled(frames, [&] { return draw(); });
  const auto row = pemma_test::drawnBare("Ana");
  ASSERT_TRUE(row);
  ImGuiIO& io = ImGui::GetIO();
  // Move, press and release each get a frame of their own, because ImGui finds clicks by comparing
  // the button between frames.
  io.MousePos = row->centre();
  frame();
  io.MouseDown[1] = true;
  frame();
  io.MouseDown[1] = false;
  frame();
  click("Ignore this chat");
  EXPECT_TRUE(wa->filters.ignored.contains(ANA));
  EXPECT_FALSE(wa->inbox.conversations.contains(ANA));
  EXPECT_FALSE(shows("Ana"));
  EXPECT_TRUE(shows("Rui"));
}

TEST_F(WhatsAppConversationTest, ANewMessageScrollsIntoViewEasingOut) {
  // The bubbles' scroll area: how far down it is, and how far it can go.
  const auto area = []() -> ImGuiWindow* {
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("##whatsapp-messages") != std::string_view::npos) return w;
    return nullptr;
  };
  // Fewer than ten, so a new one makes the list longer.
  for (int i = 0; i < 5; ++i) message("m" + std::to_string(i), ANA, "line" + std::to_string(i) + "\nand\nmore");
  click("Ana");
  for (int i = 0; i < 3; ++i) frame();
  ImGuiWindow* list = area();
  ASSERT_NE(list, nullptr);
  // Without room to scroll, the position would equal its maximum at all times and the checks below
  // would prove nothing.
  ASSERT_GT(list->ScrollMax.y, 20) << "more bubbles than fit";
  EXPECT_EQ(list->Scroll.y, list->ScrollMax.y) << "opened at the newest";
  message("m10", ANA, "arrived");
  frame();
  frame();
  // Copied, since `list` points at the live window and its position changes with the next frames.
  const float early = list->Scroll.y;
  EXPECT_LT(early, list->ScrollMax.y) << "not at once";
  for (int i = 0; i < 20; ++i) frame();  // a third of a second
  EXPECT_GT(list->Scroll.y, early);
  // Exact equality: the easing has to land on the end, not just come near it.
  EXPECT_EQ(list->Scroll.y, list->ScrollMax.y) << "the newest at the bottom";
}

}  // namespace
}  // namespace pemma
