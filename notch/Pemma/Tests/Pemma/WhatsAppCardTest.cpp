// The WhatsApp card drawn through the card host in headless frames: the
// link's state with its dot and the way to the settings while not
// connected, the chats newest first with their names, ages, previews and
// badges ("99+" past 99), the header's unread count of the chats shown
// only, and the empty list.

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppViews.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

using C = WhatsAppController;
const ImVec2 A{0, 0};
const ImVec2 B{624, 160};

struct WhatsAppCardTest : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  KeychainStore keys;
  WhatsAppSettings settings{s.defaults, keys, {}};
  WhatsAppWebhook listener;
  std::unique_ptr<C> wa;
  CardRegistry cards;
  WhatsAppCardState view;
  IntegrationCard card;
  AgentTask pill{.id = C::PILL, .name = "WhatsApp", .color = "#25D366", .isIntegration = true};
  Instant now = instantFromUnix(1'800'000'000);

  void SetUp() override {
    wa = std::make_unique<C>(settings, s.state, s.queue, listener, C::Services{.now = [this] { return now; }});
    wa->filters = {};
    cards.add(CardRoute::whatsapp, ServiceCard{{}, [this](CardFrame& f) { drawWhatsAppCard(f, *wa, view); }});
    card.services.now = [this] { return now; };
    s.state.tasks = {pill};
  }
  void draw() {
    frames.frame([&] { return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, pill, s.state, s.bus, nullptr); });
  }
  void message(const std::string& id, const std::string& chat, double ago, std::string text, std::string sender = "",
               int times = 1) {
    for (int i = 0; i < times; ++i) {
      WAMessage m;
      m.id = id + std::to_string(i);
      m.chat = chat;
      m.senderName = sender;
      m.text = text;
      m.date = now - secondsOf(ago);
      wa->inbox.add(m, wa->filters);
    }
  }
};

TEST_F(WhatsAppCardTest, TheLinkStateAndTheSettings) {
  const std::pair<C::Link, const char*> states[] = {
      {{C::LinkKind::off, {}}, "Off"},
      {{C::LinkKind::needsQR, {}}, "Scan the QR code"},
      {{C::LinkKind::unreachable, {}}, "The gateway does not answer"},
      {{C::LinkKind::failed, "INTERNAL"}, "INTERNAL"},
  };
  message("a", "1@s.whatsapp.net", 30, "hi", "Ana", 3);
  for (const auto& [link, text] : states) {
    wa->link = link;
    draw();
    EXPECT_TRUE(tw_test::drew(text)) << tw_test::drawn_text();
    EXPECT_TRUE(tw_test::drew("Settings")) << tw_test::drawn_text();
    EXPECT_TRUE(tw_test::drew("3 unread")) << "the header counts the inbox in every state";
    EXPECT_FALSE(tw_test::drew("Ana"));
  }
}

TEST_F(WhatsAppCardTest, ChatsNewestFirstWithBadges) {
  wa->link = {C::LinkKind::connected, {}};
  draw();
  EXPECT_TRUE(tw_test::drew("No chats yet")) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("unread"));

  message("a", "1@s.whatsapp.net", 7200, "older one", "Ana", 100);
  message("b", "120363@g.us", 120, "hello all", "Bo", 99);
  message("c", "2@s.whatsapp.net", 5, "ignored", "Cy");
  wa->inbox.rename("120363@g.us", "Family");
  wa->filters.ignored.insert("2@s.whatsapp.net");
  draw();
  const auto texts = tw_test::drawn_texts();
  const auto at = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) - texts.begin(); };
  EXPECT_TRUE(tw_test::drew("199 unread")) << tw_test::drawn_text();
  EXPECT_TRUE(tw_test::drew("Family"));
  EXPECT_TRUE(tw_test::drew("2m"));
  EXPECT_TRUE(tw_test::drew("Bo: hello all"));
  EXPECT_TRUE(tw_test::drew("99"));
  EXPECT_TRUE(tw_test::drew("Ana"));
  EXPECT_TRUE(tw_test::drew("2h"));
  EXPECT_TRUE(tw_test::drew("99+"));
  EXPECT_FALSE(tw_test::drew("Cy"));
  EXPECT_LT(at("Family"), at("Ana")) << "newest first";
}

TEST_F(WhatsAppCardTest, TheListFollowsEveryChangeOfTheInbox) {
  wa->link = {C::LinkKind::connected, {}};
  message("a", "1@s.whatsapp.net", 30, "hi", "Ana");
  draw();
  EXPECT_TRUE(tw_test::drew("1 unread"));
  message("b", "2@s.whatsapp.net", 10, "hello", "Rui");
  draw();
  EXPECT_TRUE(tw_test::drew("2 unread")) << "a new message";
  EXPECT_TRUE(tw_test::drew("Rui"));
  wa->inbox.rename("2@s.whatsapp.net", "Rui Costa");
  draw();
  EXPECT_TRUE(tw_test::drew("Rui Costa")) << "a new name";
  wa->ignore("1@s.whatsapp.net");
  draw();
  EXPECT_TRUE(tw_test::drew("1 unread")) << "an ignored chat";
  EXPECT_FALSE(tw_test::drew("Ana"));
  wa->filters.muteGroups = true;
  message("g", "120363@g.us", 5, "dinner", "Bo");
  draw();
  EXPECT_TRUE(tw_test::drew("1 unread")) << "a muted group adds nothing";
  wa->filters.muteGroups = false;
  draw();
  EXPECT_TRUE(tw_test::drew("2 unread")) << "the filters changed";
}

}  // namespace
}  // namespace pemma
