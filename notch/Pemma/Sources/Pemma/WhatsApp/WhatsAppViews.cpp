#include <Pemma/WhatsApp/WhatsAppViews.hpp>

#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Cards/IntegrationStatus.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>

#include <fmt/format.h>

namespace pemma {

namespace {

using LinkKind = WhatsAppController::LinkKind;
constexpr const char* ACCENT = "#25D366";

const char* dotColor(LinkKind kind) {
  switch (kind) {
    case LinkKind::off: return "#6B7079";
    case LinkKind::connecting:
    case LinkKind::needsQR: return "#F5B83D";
    case LinkKind::connected: return "#22C55E";
    default: return "#F4505E";
  }
}

}  // namespace

void drawWhatsAppCard(CardFrame& frame, const WhatsAppController& wa) {
  ImDrawList* dl = frame.dl;
  const float left = frame.left();
  const float right = frame.b.x - 12;
  float y = frame.a.y + 4 + 6;

  // Header: the dot, the name, the unread capsule.
  dl->AddCircleFilled({left + 3.5f, y + 8}, 3.5f, hexColor(ACCENT));
  drawText(dl, {left + 13, y}, 12, hexColor("#F5F6F8"), "WhatsApp", Weight::semibold);
  const std::int64_t unread = waUnreadShown(wa.inbox, wa.filters);
  if (unread > 0) {
    const std::string text = waFormat("%lld unread", std::to_string(unread));
    const float x = left + 13 + textWidth("WhatsApp", 12, Weight::semibold) + 6;
    const float w = textWidth(text, 10, Weight::semibold) + 12;
    dl->AddRectFilled({x, y + 1}, {x + w, y + 15}, hexColor(ACCENT, 0.14f), 7);
    drawText(dl, {x + 6, y + 2}, 10, hexColor(ACCENT), text, Weight::semibold);
  }
  y += 16;

  if (wa.link.kind != LinkKind::connected) {
    y += 8;
    dl->AddCircleFilled({left + 2.5f, y + 7}, 2.5f, hexColor(dotColor(wa.link.kind)));
    drawText(dl, {left + 10, y}, 11, hexColor("#6B7079"), fitText(WhatsAppController::label(wa.link), 11, right - left - 10));
    y += 20;
    const std::string settings = waText("Settings…");
    ImGui::SetCursorScreenPos({left, y});
    if (ImGui::InvisibleButton("##whatsapp-settings", {textWidth(settings, 11) + 4, 16}))
      frame.bus.post(lumkin::openFullSettings, std::string("integrations"));
    drawText(dl, {left, y}, 11, hexColor(ImGui::IsItemHovered() ? "#C9CCD2" : "#8E939C"), settings);
    return;
  }

  const auto shown = wa.inbox.visible(wa.filters);
  if (shown.empty()) {
    drawText(dl, {frame.a.x + 116, y + 8}, 11, hexColor("#6B7079"), waText("whatsapp.empty"));
    return;
  }
  y += 5;
  const Instant now = frame.now();
  ImGui::PushClipRect({left, y}, frame.b, true);
  for (const auto& c : shown) {
    if (y > frame.b.y) break;  // rows below the card are not drawn
    const bool hasUnread = c.unread > 0;
    const ImVec2 a{left, y}, b{right, y + 22};
    ImGui::SetCursorScreenPos(a);
    ImGui::PushID(c.id.c_str());
    ImGui::InvisibleButton("##whatsapp-row", {b.x - a.x, b.y - a.y});
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (hasUnread) dl->AddRectFilled(a, b, hexColor(ACCENT, hovered ? 0.14f : 0.08f), 5);
    else if (hovered) dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 13), 5);
    float x = a.x + 6;
    dl->AddCircleFilled({x + 8, y + 11}, 8, hexColor(c.isGroup ? "#3B4250" : "#2A5C45"));
    const std::string initials = WAJID::initials(c.name);
    drawText(dl, {x + 8 - textWidth(initials, 7, Weight::semibold) / 2, y + 6}, 7, hexColor("#F5F6F8"), initials,
             Weight::semibold);
    x += 22;
    const std::string name = fitText(c.name, 11, 92, hasUnread ? Weight::semibold : Weight::regular);
    drawText(dl, {x, y + 4}, 11, hexColor(hasUnread ? "#E8E9EC" : "#9398A1"), name,
             hasUnread ? Weight::semibold : Weight::regular);
    x += textWidth(name, 11, hasUnread ? Weight::semibold : Weight::regular) + 6;
    const std::string age = waTimeAgo(c.lastActivity, now);
    drawText(dl, {x, y + 5}, 10, hexColor("#6B7079"), age);
    x += textWidth(age, 10) + 6;
    float end = b.x - 6;
    if (hasUnread) {
      const std::string badge = waBadge(c.unread);
      const float w = textWidth(badge, 9, Weight::semibold) + 10;
      dl->AddRectFilled({end - w, y + 4}, {end, y + 18}, hexColor(ACCENT), 7);
      drawText(dl, {end - w + 5, y + 5}, 9, hexColor("#0B0C0E"), badge, Weight::semibold);
      end -= w + 6;
    }
    if (!c.messages.empty() && end > x)
      drawText(dl, {x, y + 5}, 10, hexColor(hasUnread ? "#8E939C" : "#4D5159"),
               fitText(waPreview(c.messages.back(), c.isGroup), 10, end - x));
    y += 25;
  }
  ImGui::PopClipRect();
}

void addWhatsAppCards(CardRegistry& cards) {
  cards.add(CardRoute::whatsapp, ServiceCard{{}, [](CardFrame& frame) {
                                              if (const WhatsAppController* wa = WhatsAppController::program())
                                                drawWhatsAppCard(frame, *wa);
                                            }});
  cards.addFacts([](IntegrationFacts& f) {
    if (const WhatsAppController* wa = WhatsAppController::program()) f.whatsappEnabled = wa->running();
  });
}

}  // namespace pemma
