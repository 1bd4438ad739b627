// The WhatsApp card drawn by the real renderer on a private X server: a
// connected list (a group with 99 unread, a chat with "99+", a read one),
// and the link's state while the gateway does not answer. Saved as
// build/screenshots/pemma-whatsapp-card.png; the texts and the accent's
// pixels of the unread rows are checked.

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>
#include <Pemma/WhatsApp/WhatsAppViews.hpp>
#include <Pemma/WhatsApp/WhatsAppWebhook.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

using C = WhatsAppController;
constexpr int WIDTH = 660;
constexpr int CARD_H = 140;

class WhatsAppCardShot : public tw_test::GlWindow {
 protected:
  WhatsAppCardShot() : GlWindow(WIDTH, CARD_H * 2) {}
  tw_test::PrivateX x{"800x800x24"};
  pemma_test::ScreenState s;
  KeychainStore keys;
  WhatsAppSettings settings{s.defaults, keys, {}};
  WhatsAppWebhook listener;
  Instant now = instantFromUnix(1'800'000'000);
};

TEST_F(WhatsAppCardShot, ListAndLinkState) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  std::vector<std::unique_ptr<C>> controllers;
  for (int i = 0; i < 2; ++i)
    controllers.push_back(std::make_unique<C>(settings, s.state, s.queue, listener, C::Services{.now = [this] { return now; }}));
  C& list = *controllers[0];
  list.filters = {};
  list.link = {C::LinkKind::connected, {}};
  const auto add = [&](const std::string& id, const std::string& chat, double ago, const std::string& text,
                       const std::string& sender, int times, bool read) {
    for (int i = 0; i < times; ++i) {
      WAMessage m;
      m.id = id + std::to_string(i);
      m.chat = chat;
      m.senderName = sender;
      m.text = text;
      m.date = now - secondsOf(ago);
      list.inbox.add(m, list.filters, std::nullopt, read);
    }
  };
  add("g", "120363@g.us", 120, "Dinner at eight?", "Bo", 99, false);
  add("a", "15550001111@s.whatsapp.net", 3 * 3600, "Call me when you can", "Ana Lima", 120, false);
  add("r", "15550002222@s.whatsapp.net", 2 * 86400, "Thanks!", "Rui", 1, true);
  list.inbox.rename("120363@g.us", "Family");
  controllers[1]->link = {C::LinkKind::unreachable, {}};

  std::vector<CardRegistry> registries(2);
  std::vector<IntegrationCard> cards(2);
  std::vector<WhatsAppCardState> views(2);
  const AgentTask pill{.id = C::PILL, .name = "WhatsApp", .color = "#25D366", .isIntegration = true};
  for (int i = 0; i < 2; ++i) {
    registries[i].add(CardRoute::whatsapp, ServiceCard{{}, [&, i](CardFrame& f) { drawWhatsAppCard(f, *controllers[i], views[i]); }});
    cards[i].services.now = [this] { return now; };
  }
  for (int pass = 0; pass < 2; ++pass)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(CARD_H * 2)});
      ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({0, 0}, {float(WIDTH), float(CARD_H * 2)}, IM_COL32(0, 0, 0, 255));
      for (int i = 0; i < 2; ++i) {
        const ImVec2 a{10, float(i * CARD_H + 6)}, b{float(WIDTH - 10), float((i + 1) * CARD_H - 6)};
        drawIntegrationCard(dl, a, b, cards[i], registries[i], pill, s.state, s.bus, nullptr);
      }
      ImGui::End();
    });
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-whatsapp-card.png", picture()).has_value());
  const std::string all = tw_test::drawn_text();
  for (const char* t : {"WhatsApp", "219 unread", "Family", "2m", "Bo: Dinner at eight?", "99", "Ana Lima", "3h",
                        "99+", "Rui", "2d", "Thanks!", "The gateway does not answer", "Settings"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << all;
  // The unread rows lie on the accent's green.
  int green = 0;
  for (int yy = 0; yy < CARD_H; ++yy)
    for (int xx = 0; xx < WIDTH; ++xx) {
      const auto p = at(xx, yy);
      if (p.g > 150 && p.r < 90 && p.b < 140) ++green;
    }
  EXPECT_GT(green, 200);
}

TEST_F(WhatsAppCardShot, AGroupConversation) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  C wa(settings, s.state, s.queue, listener, C::Services{.now = [this] { return now; }});
  wa.filters = {};
  wa.link = {C::LinkKind::connected, {}};
  const std::string group = "120363@g.us";
  const auto add = [&](const std::string& id, const std::string& sender, const std::string& text, bool fromMe,
                       WAMedia media = {}) {
    WAMessage m;
    m.id = id;
    m.chat = group;
    m.senderName = sender;
    m.text = text;
    m.fromMe = fromMe;
    m.media = media;
    m.date = now - secondsOf(600 - id.size());
    wa.inbox.add(m, wa.filters);
  };
  add("1", "Bo", "Dinner at eight? I can book the place by the river if everyone is in.", false);
  add("22", "Ana", "The menu", false, {WAMediaKind::image, {}, {}});
  add("333", "", "Count me in", true);
  add("4444", "Bo", "", false, {WAMediaKind::sticker, {}, {}});
  wa.inbox.rename(group, "Family");
  wa.sendError = "phone is not on WhatsApp";
  WhatsAppCardState view;
  CardRegistry registry;
  registry.add(CardRoute::whatsapp, ServiceCard{{}, [&](CardFrame& f) { drawWhatsAppCard(f, wa, view); }});
  IntegrationCard card;
  card.services.now = [this] { return now; };
  const AgentTask pill{.id = C::PILL, .name = "WhatsApp", .color = "#25D366", .isIntegration = true};
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 1) {  // opened from the list (as a row's click does)
      view.openChat = group;
      view.draft = "See you";
    }
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(CARD_H * 2)});
      ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({0, 0}, {float(WIDTH), float(CARD_H * 2)}, IM_COL32(0, 0, 0, 255));
      drawIntegrationCard(dl, {10, 6}, {float(WIDTH - 10), float(CARD_H * 2 - 6)}, card, registry, pill, s.state, s.bus,
                          nullptr);
      ImGui::End();
    });
  }
  const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-whatsapp-conversation.png", picture()).has_value());
  const std::string all = tw_test::drawn_text();
  for (const char* t : {"Family", "Bo", "Ana", "Photo", "The menu", "Count me in", "Sticker", "See you",
                        "phone is not on WhatsApp"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << all;
  EXPECT_FALSE(tw_test::drew("unread")) << "the chat in place of the list";
}

}  // namespace
}  // namespace pemma
