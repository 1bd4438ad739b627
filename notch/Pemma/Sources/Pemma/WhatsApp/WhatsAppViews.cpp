#include <Pemma/WhatsApp/WhatsAppViews.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Cards/IntegrationStatus.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/TextSelection.hpp>
#include <Pemma/WhatsApp/WhatsAppController.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <array>
#include <memory>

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

namespace {

constexpr const char* RED = "#F4505E";
constexpr const char* AMBER = "#F5B83D";

// The chat's circle: its initials, or two heads for a group without any.
void avatar(ImDrawList* dl, ImVec2 at, float size, const std::string& name, bool isGroup) {
  const ImVec2 c{at.x + size / 2, at.y + size / 2};
  dl->AddCircleFilled(c, size / 2, hexColor(ACCENT, 0.22f));
  const std::string initials = WAJID::initials(name);
  const float glyph = 0.42f * size;
  if (isGroup && initials == "#") {
    for (const float dx : {-0.16f * size, 0.16f * size}) {
      dl->AddCircleFilled({c.x + dx, c.y - 0.1f * size}, 0.09f * size, hexColor(ACCENT));
      dl->AddRectFilled({c.x + dx - 0.13f * size, c.y + 0.03f * size}, {c.x + dx + 0.13f * size, c.y + 0.2f * size},
                        hexColor(ACCENT), 0.08f * size);
    }
    return;
  }
  const float w = textWidth(initials, glyph, Weight::semibold);
  drawText(dl, {c.x - w / 2, c.y - glyph * 0.62f}, glyph, hexColor(ACCENT), initials, Weight::semibold);
}

// The little picture in front of a media line, 9 points square at `at`.
void mediaIcon(ImDrawList* dl, ImVec2 at, WAMediaKind kind, ImU32 c) {
  const float x = at.x, y = at.y;
  switch (kind) {
    case WAMediaKind::audio:
    case WAMediaKind::voice:  // a waveform
      for (int i = 0; i < 4; ++i) {
        const float h = i % 2 ? 7.0f : 4.0f;
        dl->AddLine({x + 1 + i * 2.3f, y + 4.5f - h / 2}, {x + 1 + i * 2.3f, y + 4.5f + h / 2}, c, 1.2f);
      }
      break;
    case WAMediaKind::document:  // a sheet with lines
      dl->AddRect({x + 1, y}, {x + 8, y + 9}, c, 1);
      dl->AddLine({x + 2.5f, y + 3}, {x + 6.5f, y + 3}, c);
      dl->AddLine({x + 2.5f, y + 5.5f}, {x + 6.5f, y + 5.5f}, c);
      break;
    case WAMediaKind::image:  // a frame with a hill
      dl->AddRect({x, y + 1}, {x + 9, y + 8}, c, 1);
      dl->AddTriangleFilled({x + 1.5f, y + 7}, {x + 4.5f, y + 3.5f}, {x + 7.5f, y + 7}, c);
      break;
    case WAMediaKind::video:  // a camera
      dl->AddRect({x, y + 2}, {x + 6, y + 7.5f}, c, 1);
      dl->AddTriangleFilled({x + 6.5f, y + 4.75f}, {x + 9, y + 2.5f}, {x + 9, y + 7}, c);
      break;
    case WAMediaKind::sticker:  // a smiling face
      dl->AddCircle({x + 4.5f, y + 4.5f}, 4, c, 12);
      dl->AddCircleFilled({x + 3, y + 3.5f}, 0.7f, c);
      dl->AddCircleFilled({x + 6, y + 3.5f}, 0.7f, c);
      dl->PathArcTo({x + 4.5f, y + 4.5f}, 2.2f, 0.4f, 2.7f, 6);
      dl->PathStroke(c, 0, 1);
      break;
    case WAMediaKind::location:  // a pin
      dl->AddCircle({x + 4.5f, y + 3.5f}, 3, c, 10);
      dl->AddLine({x + 4.5f, y + 6.5f}, {x + 4.5f, y + 9}, c, 1.2f);
      break;
    case WAMediaKind::contact:  // a head and shoulders
      dl->AddCircle({x + 4.5f, y + 4.5f}, 4.2f, c, 12);
      dl->AddCircleFilled({x + 4.5f, y + 3.3f}, 1.4f, c);
      dl->AddRectFilled({x + 2.5f, y + 5.5f}, {x + 6.5f, y + 7.2f}, c, 1);
      break;
    default:  // a bubble with dots
      for (int i = 0; i < 3; ++i) dl->AddCircleFilled({x + 1.5f + i * 3.0f, y + 5}, 0.9f, c);
      break;
  }
}

constexpr float BUBBLE_TEXT = 10.5f;

// One message: own ones at the trailing edge, green; others at the leading
// edge. Its text can be selected with the mouse; `pressed` is set when this
// frame's press was on it.
float bubble(ImDrawList* dl, float left, float right, float y, const WAMessage& m, bool isGroup,
             TextSelection& selection, bool& pressed) {
  const auto [key, value] = m.previewKey();
  const bool sender = isGroup && !m.fromMe && !m.senderName.empty();
  const float maxText = right - left - 40 - 14;
  float w = 0, h = 0;
  if (sender) w = std::max(w, textWidth(m.senderName, 9, Weight::semibold)), h += 12;
  const std::string media = key.empty() ? "" : waText(key);
  if (!media.empty()) w = std::max(w, 13 + textWidth(media, 10, Weight::medium)), h += 13;
  ImVec2 body{0, 0};
  if (!value.empty()) {
    body = textSize(value, BUBBLE_TEXT, maxText);
    w = std::max(w, std::min(body.x, maxText));
    h += body.y;
  }
  w += 14, h += 6 + 1;
  const float x = m.fromMe ? right - w : left;
  dl->AddRectFilled({x, y}, {x + w, y + h}, m.fromMe ? hexColor(ACCENT, 0.16f) : IM_COL32(255, 255, 255, 15), 6);
  float line = y + 3;
  if (sender) {
    drawText(dl, {x + 7, line}, 9, hexColor(ACCENT, 0.8f), m.senderName, Weight::semibold);
    line += 12;
  }
  if (!media.empty()) {
    mediaIcon(dl, {x + 7, line + 2.5f}, m.media.kind, hexColor("#9398A1"));
    drawText(dl, {x + 20, line}, 10, hexColor("#9398A1"), media, Weight::medium);
    line += 13;
  }
  if (!value.empty()) {
    pressed |= selectableText(dl, selection, m.id, value, {x + 7, line}, BUBBLE_TEXT, maxText, {x, y}, {x + w, y + h},
                              hexColor("#3B82F6", 0.45f));
    drawText(dl, {x + 7, line}, BUBBLE_TEXT, hexColor(m.fromMe ? "#E8E9EC" : "#C5C8CD"), value, maxText);
  }
  return h;
}

// The chat goes away: no longer composing, and the controller forgets it.
void leave(WhatsAppController& wa, WhatsAppCardState& view) {
  if (view.openChat) wa.close(*view.openChat);
  wa.composing = false;
  view.openChat.reset();
  view.draft.clear();
  view.newest.reset();
  view.scrolling.reset();
  view.selection.clear();
}

// Ctrl+C copies a bubble's selection to the clipboard, unless the reply
// field holds a selection of its own.
void copySelection(const CardFrame& frame, const WAConversation& chat, const WhatsAppCardState& view, ImGuiID field) {
  const ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl || io.KeyShift || io.KeyAlt || view.selection.empty()) return;
  if (!ImGui::IsKeyPressed(static_cast<unsigned char>('C'), false)) return;
  if (ImGui::GetActiveID() == field)
    if (const ImGuiInputTextState* state = ImGui::GetInputTextState(field); state != nullptr && state->HasSelection())
      return;
  for (const WAMessage& m : chat.messages)
    if (m.id == view.selection.owner)
      if (const std::string text = selectedText(view.selection, m.id, m.previewKey().second); !text.empty())
        frame.copy(text);
}

const WhatsAppCardState::Shown& shownChats(const WhatsAppController& wa, WhatsAppCardState& view) {
  auto& shown = view.shown;
  if (shown.revision == wa.inbox.revision && shown.filters == wa.filters) return shown;
  shown.revision = wa.inbox.revision;
  shown.filters = wa.filters;
  shown.ids.clear();
  shown.unread = 0;
  for (const auto& c : wa.inbox.visible(wa.filters)) {
    shown.ids.push_back(c.id);
    shown.unread += c.unread;
  }
  return shown;
}

void sendDraft(WhatsAppController& wa, const WAConversation& chat, WhatsAppCardState& view) {
  if (WAReply::trimmed(view.draft).empty()) {
    view.focusField = true;  // Return let go of the field; it keeps the keyboard
    return;
  }
  std::weak_ptr<bool> alive = view.alive;
  WhatsAppCardState* at = &view;
  wa.send(view.draft, chat.id, [alive, at](bool sent) {
    if (alive.expired()) return;
    if (sent) at->draft.clear();
    at->focusField = true;
  });
}

}  // namespace

void drawWhatsAppConversation(CardFrame& frame, WhatsAppController& wa, const WAConversation& chat,
                              WhatsAppCardState& view) {
  ImDrawList* dl = frame.dl;
  const float left = frame.left();
  const float right = frame.b.x - 12;
  float y = frame.a.y + 4;
  bool closing = false;

  // Header: back, avatar, name (its number on hover).
  ImGui::SetCursorScreenPos({left, y});
  if (ImGui::InvisibleButton("##whatsapp-back", {20, 20})) closing = true;
  const ImU32 back = hexColor(ImGui::IsItemHovered() ? "#C9CCD2" : "#6B7079");
  dl->AddPolyline(std::array<ImVec2, 3>{ImVec2{left + 12, y + 5}, ImVec2{left + 7, y + 10}, ImVec2{left + 12, y + 15}}.data(),
                  3, back, 0, 2);
  avatar(dl, {left + 26, y + 2}, 16, chat.name, chat.isGroup);
  const std::string name = fitText(chat.name, 11, right - 24 - (left + 48), Weight::semibold);
  drawText(dl, {left + 48, y + 3}, 11, hexColor("#F5F6F8"), name, Weight::semibold);
  ImGui::SetCursorScreenPos({left + 48, y + 2});
  ImGui::InvisibleButton("##whatsapp-name", {std::max(1.0f, textWidth(name, 11, Weight::semibold)), 16});
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", WAJID::displayNumber(chat.id).c_str());
  y += 24;

  // The status line under the reply: a send error while connected, else the link's state.
  std::optional<std::pair<std::string, const char*>> status;
  if (wa.link.kind != WhatsAppController::LinkKind::connected) status.emplace(WhatsAppController::label(wa.link), AMBER);
  else if (wa.sendError) status.emplace(*wa.sendError, RED);
  const float statusH = status ? 13 : 0;
  const int lines = std::clamp(int(std::count(view.draft.begin(), view.draft.end(), '\n')) + 1, 1, 3);
  const float fieldH = float(lines) * 13 + 4;
  const float rowH = fieldH + 8;
  const float rowTop = frame.b.y - 4 - statusH - rowH;
  const ImGuiID field = ImGui::GetID("##whatsapp-reply");
  copySelection(frame, chat, view, field);

  // The last ten messages, the newest at the bottom.
  const std::size_t first = chat.messages.size() > 10 ? chat.messages.size() - 10 : 0;
  ImGui::SetCursorScreenPos({left, y});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::BeginChild("##whatsapp-messages", {right - left, std::max(10.0f, rowTop - 4 - y)}, false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  float at = top.y;
  bool pressedText = false;
  for (std::size_t i = first; i < chat.messages.size(); ++i)
    at += bubble(list, top.x, top.x + (right - left), at, chat.messages[i], chat.isGroup, view.selection, pressedText) + 3;
  // A press anywhere but on a bubble's text ends its selection; one on it
  // takes the keyboard from the reply field, so that Ctrl+C copies it.
  if (ImGui::IsMouseClicked(0) && !pressedText) view.selection.clear();
  if (pressedText) {
    if (ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    view.focusField = false;
  }
  ImGui::Dummy({right - left, std::max(1.0f, at - top.y)});
  const std::optional<std::string> newest = chat.messages.empty() ? std::nullopt : std::optional(chat.messages.back().id);
  // The newest at the bottom: at once when the chat opens, in 0.2 s easing
  // out when a message arrives or is sent.
  constexpr double SCROLL_SECONDS = 0.2;
  if (newest && !view.newest) ImGui::SetScrollHereY(1.0f);
  else if (newest && newest != view.newest) view.scrolling.emplace(ImGui::GetTime(), ImGui::GetScrollY());
  if (view.scrolling) {
    const double t = std::min(1.0, (ImGui::GetTime() - view.scrolling->first) / SCROLL_SECONDS);
    const float eased = float(1 - (1 - t) * (1 - t));
    ImGui::SetScrollY(view.scrolling->second + (ImGui::GetScrollMaxY() - view.scrolling->second) * eased);
    frame.moving = true;
    if (t >= 1) view.scrolling.reset();
  }
  if (newest) view.newest = newest;
  ImGui::EndChild();
  ImGui::PopStyleVar();

  // The reply row.
  dl->AddRectFilled({left, rowTop}, {right, rowTop + rowH}, IM_COL32(255, 255, 255, 15), 7);
  const float fieldW = right - left - 16 - 22;
  ImGui::SetCursorScreenPos({left + 8, rowTop + 4});
  const bool wasActive = ImGui::GetActiveID() == field;
  const bool escape = wasActive && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));
  if (view.focusField && !wa.sending) {
    ImGui::SetKeyboardFocusHere();
    view.focusField = false;
  }
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, 1});
  ImGui::BeginDisabled(wa.sending);
  // Return sends; with Shift held the field puts the line break in itself,
  // at the cursor, and keeps the keyboard.
  // (Without EnterReturnsTrue the field answers whether the text changed,
  // which sends nothing.)
  const bool lineBreak = ImGui::GetIO().KeyShift;
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_NoHorizontalScroll;
  if (!lineBreak) flags |= ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CtrlEnterForNewLine;
  const bool entered = ImGui::InputTextMultiline("##whatsapp-reply", &view.draft, {fieldW, fieldH}, flags) && !lineBreak;
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (view.draft.empty())
    drawText(dl, {left + 8, rowTop + 5}, 11, hexColor("#6B7079"), waText("whatsapp.reply.placeholder"));
  const bool blank = WAReply::trimmed(view.draft).empty();
  wa.composing = !blank;  // the island stays open while a reply is being typed
  bool send = false;
  if (escape) {
    closing = true;
  } else if (entered) {
    send = true;
  }
  const ImVec2 button{right - 8 - 14, rowTop + rowH / 2 - 7};
  if (wa.sending) {
    const float t = float(ImGui::GetTime()) * 6;
    dl->PathArcTo({button.x + 7, button.y + 7}, 5, t, t + 4.2f, 12);
    dl->PathStroke(hexColor("#8E939C"), 0, 1.5f);
    frame.moving = true;
  } else {
    ImGui::SetCursorScreenPos(button);
    ImGui::BeginDisabled(blank);
    if (ImGui::InvisibleButton("##whatsapp-send", {14, 14})) send = true;
    ImGui::EndDisabled();
    const ImU32 green = hexColor(ACCENT, blank ? 0.3f : 1.0f);
    dl->AddCircleFilled({button.x + 7, button.y + 7}, 7, green);
    const ImU32 arrow = IM_COL32(11, 12, 14, blank ? 90 : 255);
    dl->AddLine({button.x + 7, button.y + 11}, {button.x + 7, button.y + 3.5f}, arrow, 1.6f);
    dl->AddPolyline(std::array<ImVec2, 3>{ImVec2{button.x + 4, button.y + 6.5f}, ImVec2{button.x + 7, button.y + 3.5f},
                                          ImVec2{button.x + 10, button.y + 6.5f}}
                        .data(),
                    3, arrow, 0, 1.6f);
  }
  if (status) drawText(dl, {left, rowTop + rowH + 2}, 9.5f, hexColor(status->second), fitText(status->first, 9.5f, right - left));
  if (send) sendDraft(wa, chat, view);
  if (closing) leave(wa, view);
}

void drawWhatsAppCard(CardFrame& frame, WhatsAppController& wa, WhatsAppCardState& view) {
  // Shown anew (the island opened on it, another pill was chosen): the list first.
  const int frameCount = ImGui::GetFrameCount();
  if (frame.appeared || frameCount - view.lastFrame > 1) {
    leave(wa, view);
    view.listScroll = 0;
  }
  view.lastFrame = frameCount;
  if (wa.link.kind != LinkKind::off && view.openChat)
    if (const auto found = wa.inbox.conversations.find(*view.openChat); found != wa.inbox.conversations.end())
      return drawWhatsAppConversation(frame, wa, found->second, view);

  ImDrawList* dl = frame.dl;
  const float left = frame.left();
  const float right = frame.b.x - 12;
  float y = frame.a.y + 4 + 6;

  // Header: the dot, the name, the unread capsule.
  dl->AddCircleFilled({left + 3.5f, y + 8}, 3.5f, hexColor(ACCENT));
  drawText(dl, {left + 13, y}, 12, hexColor("#F5F6F8"), "WhatsApp", Weight::semibold);
  const auto& shown = shownChats(wa, view);
  const std::int64_t unread = shown.unread;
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

  if (shown.ids.empty()) {
    drawText(dl, {frame.a.x + 116, y + 8}, 11, hexColor("#6B7079"), waText("whatsapp.empty"));
    return;
  }
  y += 5;
  const Instant now = frame.now();
  std::optional<std::string> opened, ignored;
  // The list scrolls with the wheel over it; rows out of view are not drawn.
  const float top = y;
  const float content = float(shown.ids.size()) * 25 - 3;
  if (ImGui::IsMouseHoveringRect({left, top}, {right, frame.b.y})) view.listScroll -= ImGui::GetIO().MouseWheel * 24;
  view.listScroll = std::clamp(view.listScroll, 0.0f, std::max(0.0f, content - (frame.b.y - top)));
  ImGui::PushClipRect({left, top}, frame.b, true);
  y = top - view.listScroll;
  for (const std::string& id : shown.ids) {
    if (y > frame.b.y) break;  // rows below the card are not drawn
    if (y + 22 < top) {  // nor those scrolled above it
      y += 25;
      continue;
    }
    const auto at = wa.inbox.conversations.find(id);
    if (at == wa.inbox.conversations.end()) continue;
    const WAConversation& c = at->second;
    const bool hasUnread = c.unread > 0;
    const ImVec2 a{left, y}, b{right, y + 22};
    ImGui::SetCursorScreenPos(a);
    ImGui::PushID(c.id.c_str());
    if (ImGui::InvisibleButton("##whatsapp-row", {b.x - a.x, b.y - a.y}, ImGuiButtonFlags_MouseButtonLeft)) opened = c.id;
    const bool hovered = ImGui::IsItemHovered();
    if (ImGui::BeginPopupContextItem("##whatsapp-row-menu")) {
      if (ImGui::MenuItem(waText("whatsapp.ignore-chat").c_str())) ignored = c.id;
      ImGui::EndPopup();
    }
    ImGui::PopID();
    if (hasUnread) dl->AddRectFilled(a, b, hexColor(ACCENT, hovered ? 0.14f : 0.08f), 5);
    else if (hovered) dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 13), 5);
    float x = a.x + 6;
    avatar(dl, {x, y + 3}, 16, c.name, c.isGroup);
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
  if (ignored) wa.ignore(*ignored);
  if (opened) {
    wa.open(*opened);
    view.openChat = *opened;
    view.focusField = true;
    view.newest.reset();
  }
}

void addWhatsAppCards(CardRegistry& cards) {
  auto view = std::make_shared<WhatsAppCardState>();
  cards.add(CardRoute::whatsapp, ServiceCard{{}, [view](CardFrame& frame) {
                                              if (WhatsAppController* wa = WhatsAppController::program())
                                                drawWhatsAppCard(frame, *wa, *view);
                                            }});
  cards.addFacts([](IntegrationFacts& f) {
    if (const WhatsAppController* wa = WhatsAppController::program()) f.whatsappEnabled = wa->running();
  });
}

}  // namespace pemma
