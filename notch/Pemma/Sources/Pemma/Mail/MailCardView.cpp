/*
 * Draws the mail card in immediate mode, as one of two faces: the inbox (header, filter chips,
 * list) or the reading face of one message. `drawMailCard` picks the face at the start of a frame
 * from `openId`, so a click that opens or closes a message shows on the next frame. Both faces use
 * `view.scroll`, which is zeroed as a message is opened or closed. Once the face is drawn, the
 * reading height is set or withdrawn through `setMailReading`, and `mailCardLeft` withdraws it
 * when the card goes away.
 */
#include "MailCardView.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include <OlvaneKit/Cards/CardTexts.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Mail/MailLayout.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailMessage.hpp>

#include "../Cards/CardHost.hpp"
#include "../Cards/IntegrationStatus.hpp"
#include "../Screens/IslandControls.hpp"

namespace pemma {

namespace {

constexpr const char* ACCENT = "#2F8CFF";
constexpr const char* TITLE = "#F5F6F8";
constexpr const char* SECONDARY = "#8E939C";
constexpr const char* MUTED = "#6B7079";
constexpr const char* FIELD = "#E8E9EC";
constexpr const char* FLAG = "#F5A524";
// Handed to `MailLayout::detailHeight` while a message is open; otherwise that value is empty.
constexpr double READING_HEIGHT = 280;
constexpr double FRESH_SECONDS = 15;

// The symbols the card draws, as plain strokes.
enum class Glyph { magnifier, closeCircle, back, flag, flagSlash, envelopeOpen, reply, junk, ellipsis };

// Every glyph is laid out in fractions of `r` around its centre `c`, so it scales with `size`.
// Strokes are an eighth of the size but at least 1.2 thick: 1.375 at size 11, and 1.2 at size 7.5,
// where an eighth would be 0.94.
void drawGlyph(ImDrawList* dl, Glyph glyph, ImVec2 c, float size, ImU32 color) {
  const float r = size / 2, w = std::max(1.2f, size / 8);
  switch (glyph) {
    case Glyph::magnifier:
      dl->AddCircle({c.x - r * 0.2f, c.y - r * 0.2f}, r * 0.6f, color, 16, w);
      dl->AddLine({c.x + r * 0.25f, c.y + r * 0.25f}, {c.x + r * 0.8f, c.y + r * 0.8f}, color, w * 1.2f);
      break;
    case Glyph::closeCircle:
      dl->AddCircleFilled(c, r, color, 16);
      dl->AddLine({c.x - r * 0.4f, c.y - r * 0.4f}, {c.x + r * 0.4f, c.y + r * 0.4f}, IM_COL32(20, 20, 24, 255), w);
      dl->AddLine({c.x + r * 0.4f, c.y - r * 0.4f}, {c.x - r * 0.4f, c.y + r * 0.4f}, IM_COL32(20, 20, 24, 255), w);
      break;
    case Glyph::back:
      dl->AddLine({c.x + r * 0.3f, c.y - r * 0.6f}, {c.x - r * 0.3f, c.y}, color, w * 1.3f);
      dl->AddLine({c.x - r * 0.3f, c.y}, {c.x + r * 0.3f, c.y + r * 0.6f}, color, w * 1.3f);
      break;
    case Glyph::flag:
    case Glyph::flagSlash: {
      const ImVec2 pole{c.x - r * 0.5f, c.y - r * 0.8f};
      dl->AddLine(pole, {pole.x, c.y + r * 0.8f}, color, w);
      dl->AddTriangleFilled(pole, {c.x + r * 0.7f, c.y - r * 0.4f}, {pole.x, c.y}, color);
      // Both flags share the pole and the pennant; the struck one adds this diagonal.
      if (glyph == Glyph::flagSlash) dl->AddLine({c.x - r, c.y - r}, {c.x + r, c.y + r}, color, w);
      break;
    }
    case Glyph::envelopeOpen:
      dl->AddRect({c.x - r * 0.8f, c.y - r * 0.2f}, {c.x + r * 0.8f, c.y + r * 0.7f}, color, 0, 0, w);
      dl->AddLine({c.x - r * 0.8f, c.y - r * 0.2f}, {c.x, c.y - r * 0.8f}, color, w);
      dl->AddLine({c.x, c.y - r * 0.8f}, {c.x + r * 0.8f, c.y - r * 0.2f}, color, w);
      dl->AddLine({c.x - r * 0.8f, c.y - r * 0.2f}, {c.x, c.y + r * 0.3f}, color, w);
      dl->AddLine({c.x, c.y + r * 0.3f}, {c.x + r * 0.8f, c.y - r * 0.2f}, color, w);
      break;
    case Glyph::reply:
      dl->AddLine({c.x - r * 0.8f, c.y - r * 0.1f}, {c.x - r * 0.1f, c.y - r * 0.7f}, color, w);
      dl->AddLine({c.x - r * 0.8f, c.y - r * 0.1f}, {c.x - r * 0.1f, c.y + r * 0.5f}, color, w);
      dl->AddBezierCubic({c.x - r * 0.8f, c.y - r * 0.1f}, {c.x + r * 0.3f, c.y - r * 0.2f},
                         {c.x + r * 0.8f, c.y + r * 0.1f}, {c.x + r * 0.8f, c.y + r * 0.8f}, color, w);
      break;
    case Glyph::junk:
      dl->AddRect({c.x - r * 0.6f, c.y - r * 0.5f}, {c.x + r * 0.6f, c.y + r * 0.8f}, color, 1, 0, w);
      dl->AddLine({c.x - r * 0.8f, c.y - r * 0.5f}, {c.x + r * 0.8f, c.y - r * 0.5f}, color, w);
      dl->AddLine({c.x - r * 0.25f, c.y - r * 0.05f}, {c.x + r * 0.25f, c.y + r * 0.4f}, color, w);
      dl->AddLine({c.x + r * 0.25f, c.y - r * 0.05f}, {c.x - r * 0.25f, c.y + r * 0.4f}, color, w);
      break;
    case Glyph::ellipsis:
      for (int i = -1; i <= 1; ++i) dl->AddCircleFilled({c.x + i * r * 0.6f, c.y}, std::max(1.2f, r * 0.16f), color, 8);
      break;
  }
}

// Call it right after the widget it explains, because `IsItemHovered` asks about the last item
// submitted. The "%s" keeps a percent sign in `text`, which may be a sender's address, from being
// read as a format.
void help(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

/// A plain button over [at, at + size] with its glyph centred; true on a click.
bool glyphButton(ImDrawList* dl, const char* id, ImVec2 at, ImVec2 size, Glyph glyph, float glyphSize, ImU32 color) {
  ImGui::SetCursorScreenPos(at);
  // The button is the only item submitted here; the glyph goes straight to the draw list. A `help`
  // that follows the call therefore still refers to this button.
  const bool clicked = ImGui::InvisibleButton(id, size);
  drawGlyph(dl, glyph, {at.x + size.x / 2, at.y + size.y / 2}, glyphSize, color);
  return clicked;
}

/// The detail's square action button: a glyph on a rounded square that
/// lights under the pointer.
bool iconButton(ImDrawList* dl, const char* id, ImVec2 at, Glyph glyph, const char* tint, const char* tip) {
  const ImVec2 SIZE{24, 20};
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton(id, SIZE);
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) dl->AddRectFilled(at, {at.x + SIZE.x, at.y + SIZE.y}, IM_COL32(255, 255, 255, 20), 5);
  drawGlyph(dl, glyph, {at.x + SIZE.x / 2, at.y + SIZE.y / 2}, 11, hexColor(tint, hovered ? 1.0f : 0.8f));
  help(tip);
  return clicked;
}


// Search results replace the inbox as soon as they exist, even when they are empty. The reference
// points into the controller, so don't hold it across a call that may change the lists.
const std::vector<MailMessage>& shownList(const MailController& mail) {
  return mail.results ? *mail.results : mail.messages;
}

// Looks the id up again on each frame, since the list may have changed in between. Null means that
// no message is open or that the shown list lacks it; the card then draws the inbox face. The
// pointer is into the shown list, which is why `detail` copies the message.
const MailMessage* openMessage(const MailCardView& view, const MailController& mail) {
  if (!view.openId) return nullptr;
  for (const auto& m : shownList(mail))
    if (m.id() == *view.openId) return &m;
  return nullptr;
}

/// The header: dot, "Mail", "Inbox", then the badge and the search button,
/// or the search field while it is open.
void header(ImDrawList* dl, ImVec2 at, float right, MailCardView& view, MailController& mail) {
  const float mid = at.y + 8;
  dl->AddCircleFilled({at.x + 3.5f, mid}, 3.5f, hexColor(ACCENT));
  float x = at.x + 7 + 6;
  drawText(dl, {x, mid - 8}, 12, hexColor(TITLE), "Mail", Weight::semibold);
  x += textWidth("Mail", 12, Weight::semibold) + 6;
  drawText(dl, {x, mid - 7}, 11, hexColor(SECONDARY), "Inbox");
  x += textWidth("Inbox", 11) + 6;
  if (!view.searchOpen) {
    // An unknown count and a count of zero both leave the badge out.
    if (mail.unreadCount && *mail.unreadCount > 0) {
      const std::string badge = mailUnreadBadge(*mail.unreadCount);
      const float w = textWidth(badge, 10, Weight::semibold) + 12;
      dl->AddRectFilled({x, mid - 7}, {x + w, mid + 7}, hexColor(ACCENT, 0.14f), 7);
      drawText(dl, {x + 6, mid - 6}, 10, hexColor(ACCENT), badge, Weight::semibold);
      ImGui::SetCursorScreenPos({x, mid - 7});
      // There just to give the tooltip an item to hover; its click is ignored.
      ImGui::InvisibleButton("##mail-badge", {w, 14});
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%lld unread", static_cast<long long>(*mail.unreadCount));
    }
    const float button = right - 18;
    if (mail.searching) mailSpinner(dl, {button - 6 - 12, mid - 6});
    if (glyphButton(dl, "##mail-search", {button, mid - 8}, {18, 16}, Glyph::magnifier, 10, hexColor(SECONDARY))) {
      view.searchOpen = true;
      view.focusSearch = true;
    }
    help("Search mail");
    return;
  }
  const float close = right - 14;
  // While a search runs the field ends 24 points before `close` instead of 6, making room for the
  // 12-point spinner and a gap of 6 on either side.
  const float fieldRight = mail.searching ? close - 6 - 12 - 6 : close - 6;
  ImGui::SetCursorScreenPos({x, mid - ImGui::GetFrameHeight() / 2});
  ImGui::PushItemWidth(std::max(40.0f, fieldRight - x));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, hexColor(FIELD));
  // The focus call applies to the next widget, so it must stay directly before the input field.
  // Clearing the flag makes it a single request; repeated each frame, it would keep pulling the
  // keyboard back to the field.
  if (view.focusSearch) {
    ImGui::SetKeyboardFocusHere();
    view.focusSearch = false;
  }
  // Typing changes the words only; Return runs the search.
  if (ImGui::InputTextWithHint("##mail-query", "from: subject:", &mail.query,
                               ImGuiInputTextFlags_EnterReturnsTrue))
    mail.runSearch();
  // Must match the two colours pushed above, or the style would leak into later widgets.
  ImGui::PopStyleColor(2);
  ImGui::PopItemWidth();
  if (mail.searching) mailSpinner(dl, {close - 6 - 12, mid - 6});
  if (glyphButton(dl, "##mail-search-close", {close - 2, mid - 8}, {16, 16}, Glyph::closeCircle, 10, hexColor(MUTED))) {
    view.searchOpen = false;
    mail.clearSearch();
  }
  help("Close");
}

/// The filter chips; a click runs the search at once. Returns where they end.
float chips(ImDrawList* dl, ImVec2 at, MailController& mail) {
  float x = at.x;
  for (MailFilter f : {MailFilter::all, MailFilter::unread, MailFilter::flagged, MailFilter::today}) {
    const bool on = mail.filter == f;
    const char* title = mailFilterTitle(f);
    const Weight weight = on ? Weight::semibold : Weight::regular;
    // The height comes to 16.5, a number `drawMailCard` repeats when it places the list, so change
    // both together.
    const float w = textWidth(title, 9.5f, weight) + 12, h = 9.5f + 4 + 3;
    ImGui::SetCursorScreenPos({x, at.y});
    // The chips share one label; the filter's value keeps their ids apart.
    ImGui::PushID(static_cast<int>(f));
    const bool clicked = ImGui::InvisibleButton("##mail-chip", {w, h});
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    if (on) dl->AddRectFilled({x, at.y}, {x + w, at.y + h}, hexColor(ACCENT, 0.22f), h / 2);
    else if (hovered) dl->AddRectFilled({x, at.y}, {x + w, at.y + h}, IM_COL32(255, 255, 255, 15), h / 2);
    drawText(dl, {x + 6, at.y + 2}, 9.5f, hexColor(on ? "#E8E9EC" : hovered ? "#B0B5BE" : "#6B7079"), title, weight);
    if (clicked) {
      // `runSearch` takes no arguments, so the new filter has to be in place before the call. The
      // chip was already drawn above and lights up on the next frame.
      mail.filter = f;
      mail.runSearch();
    }
    x += w + 3;
  }
  return x;
}

/// One message row; true on a click.
bool row(ImDrawList* dl, ImVec2 at, float width, const MailMessage& m, std::int64_t now) {
  constexpr float H = 20;
  ImGui::SetCursorScreenPos(at);
  // Built from the message's id and not its position, so a press stays with its message if the
  // list shifts before the button is released.
  ImGui::PushID(m.id().c_str());
  const bool clicked = ImGui::InvisibleButton("##mail-row", {width, H});
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  // Unread rows are tinted even at rest and get a stronger tint under the pointer; read rows are
  // filled only while hovered.
  if (!m.isRead) dl->AddRectFilled(at, {at.x + width, at.y + H}, hexColor(ACCENT, hovered ? 0.14f : 0.08f), 5);
  else if (hovered) dl->AddRectFilled(at, {at.x + width, at.y + H}, IM_COL32(255, 255, 255, 13), 5);
  const float mid = at.y + H / 2;
  float x = at.x + 8;
  if (m.isRead) dl->AddCircle({x + 2.5f, mid}, 2.5f, hexColor("#4D5159"), 10, 1);
  else dl->AddCircleFilled({x + 2.5f, mid}, 2.5f, hexColor(ACCENT), 10);
  x += 5 + 5;
  const Weight senderWeight = m.isRead ? Weight::regular : Weight::semibold;
  // The sender is cut to 82 points, but the columns after it start where the fitted text really
  // ends, so they don't line up from row to row.
  const std::string sender = fitText(m.senderName(), 11, 82, senderWeight);
  drawText(dl, {x, mid - 7}, 11, hexColor(m.isRead ? "#9398A1" : "#E8E9EC"), sender, senderWeight);
  x += textWidth(sender, 11, senderWeight) + 5;
  if (m.isFlagged) {
    drawGlyph(dl, Glyph::flag, {x + 4, mid}, 7.5f, hexColor(FLAG));
    x += 8 + 5;
  }
  const std::string age = m.timeAgo(now);
  drawText(dl, {x, mid - 6}, 10, hexColor(MUTED), age);
  x += textWidth(age, 10) + 5;
  // The subject gets what is left. In a row 300 wide, an 82-point sender and a 20-point age put
  // `x` at 130, leaving 162, or 149 with a flag; at 8 or less it is dropped.
  const float room = at.x + width - 8 - x;
  if (room > 8)
    drawText(dl, {x, mid - 6}, 10, hexColor(m.isRead ? "#4D5159" : "#8E939C"), fitText(m.subject, 10, room));
  return clicked;
}

/// The list under the chips, or its empty line; scrolls with the wheel a
/// row at a time and draws whole rows only, 23 points apart. Returns how
/// many of the listed messages are out of sight.
std::size_t list(ImDrawList* dl, ImVec2 at, ImVec2 end, MailCardView& view, MailController& mail, std::int64_t now) {
  const auto& shown = shownList(mail);
  if (shown.empty()) {
    drawText(dl, {at.x + 8, at.y + 8}, 11, hexColor(MUTED), mailEmptyLine(mail.results.has_value(), mail.searching, mail.loaded, mail.lastError).c_str());
    return 0;
  }
  const float width = end.x - at.x;
  const bool more = mailShowsLoadMore(mail);
  const std::size_t count = shown.size() + (more ? 1 : 0);  // "Load more" takes the last row
  // A row is 20 high in a step of 23 and the last one needs no gap, hence the 3 added: 66 points
  // hold (66 + 3) / 23 = 3 rows. At least one row is drawn however short the area is.
  const std::size_t fits = std::max<std::size_t>(1, std::size_t((end.y - at.y + 3) / 23));
  if (ImGui::IsMouseHoveringRect(at, end)) view.scroll -= ImGui::GetIO().MouseWheel * 23;
  // Clamped on each frame, so a list that got shorter pulls the scroll back. With 10 rows of which
  // 3 fit, the limit is 7 * 23 = 161. The inner `min` keeps the unsigned subtraction from wrapping
  // when all rows fit.
  view.scroll = std::clamp(view.scroll, 0.0f, float(count - std::min(count, fits)) * 23);
  // Rounds to the nearest row: a scroll of 30 starts at row 1, one of 35 at row 2.
  const std::size_t first = std::size_t(view.scroll / 23 + 0.5f);
  const std::size_t last = std::min(count, first + fits);
  ImGui::PushClipRect(at, end, true);
  for (std::size_t i = first; i < last; ++i) {
    const float y = at.y + float(i - first) * 23;
    if (i < shown.size()) {
      if (row(dl, {at.x, y}, width, shown[i], now)) {
        view.openId = shown[i].id();
        // The reading face starts at its top. `first` and `last` are already fixed, so the
        // remaining rows of this frame stay in place.
        view.scroll = 0;
      }
      continue;
    }
    // Reached only when `i` equals the number of messages, that is, when "Load more" holds the
    // last slot and is scrolled into view.
    const char* label = "Load more";
    const float w = textWidth(label, 10, Weight::medium) + 16;
    ImGui::SetCursorScreenPos({at.x, y + 2});
    if (ImGui::InvisibleButton("##mail-load-more", {w, 16})) mail.loadMore();
    drawText(dl, {at.x + 8, y + 4}, 10, hexColor(ACCENT, 0.9f), label, Weight::medium);
  }
  ImGui::PopClipRect();
  // Both ends are limited to the messages so that "Load more" isn't counted as one. With 10
  // messages, `first` 8 and `last` 11, it gives 10 - (10 - 8) = 8.
  return shown.size() - (std::min(last, shown.size()) - std::min(first, shown.size()));
}

/// The reading face of `m`.
void detail(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, MailCardView& view, MailController& mail,
            const MailCardActions& actions, const MailMessage& m, std::int64_t now) {
  const MailMessage message = m;  // the actions below may change the list it lives in
  const float right = b.x - 12;
  float y = a.y + 4;
  // Header: back, dot, sender, flag, age.
  const float mid = y + 10;
  // Closing is only noted while drawing and carried out at the very end, so the rest of the face
  // is still drawn and its buttons still work on `message`.
  bool close = false;
  if (glyphButton(dl, "##mail-back", {left, y}, {20, 20}, Glyph::back, 10, hexColor(MUTED))) close = true;
  help("Back");
  float x = left + 20 + 6;
  dl->AddCircleFilled({x + 3, mid}, 3, hexColor(message.isRead ? "#4D5159" : ACCENT), 10);
  x += 6 + 6;
  const std::string age = message.timeAgo(now);
  const float ageX = right - 24 - textWidth(age, 10);
  // The sender gives up 14 points to the flag when there is one, so that the flag still fits
  // before the age at the right.
  const float senderRoom = ageX - 2 - x - (message.isFlagged ? 8 + 6 : 0);
  const std::string sender = fitText(message.senderName(), 11, std::max(20.0f, senderRoom), Weight::semibold);
  drawText(dl, {x, mid - 7}, 11, hexColor(TITLE), sender, Weight::semibold);
  ImGui::SetCursorScreenPos({x, mid - 7});
  ImGui::InvisibleButton("##mail-sender", {std::max(1.0f, textWidth(sender, 11, Weight::semibold)), 14});
  help(message.senderAddress().c_str());
  x += textWidth(sender, 11, Weight::semibold) + 6;
  if (message.isFlagged) drawGlyph(dl, Glyph::flag, {x + 4, mid}, 8, hexColor(FLAG));
  drawText(dl, {ageX, mid - 6}, 10, hexColor(MUTED), age);
  y += 20 + 5;

  // The action row at the bottom, then the text between.
  const float rowTop = b.y - 8 - 20;
  const float width = right - left;
  ImGui::PushClipRect({left, y}, {right, rowTop - 5}, true);
  // Unlike the list, the text scrolls by points and not by whole lines; the clip rectangle cuts
  // what runs past the top or bottom.
  float ty = y - view.scroll;
  // A space keeps one line's height for an empty subject, so the preview below doesn't move up.
  const std::string subject = message.subject.empty() ? " " : message.subject;
  // Measured with the same size and wrap width as the drawing below, because the preview's place
  // depends on how many lines the subject takes.
  const ImVec2 subjectSize = ImGui::GetFont()->CalcTextSizeA(11, FLT_MAX, width, subject.c_str());
  drawText(dl, {left, ty}, 11, hexColor("#C5C8CD"), subject, width);
  ty += subjectSize.y + 5;
  bool loading = false;
  const std::string preview = mailPreviewText(mail, message.id(), loading);
  float contentEnd = ty;
  if (loading) {
    mailSpinner(dl, {left, ty});
    drawText(dl, {left + 12 + 6, ty}, 10.5f, hexColor("#9398A1"), preview);
    contentEnd += 14;
  } else {
    drawText(dl, {left, ty}, 10.5f, hexColor("#9398A1"), preview, width);
    contentEnd += ImGui::GetFont()->CalcTextSizeA(10.5f, FLT_MAX, width, preview.c_str()).y;
  }
  ImGui::PopClipRect();
  const float room = rowTop - 5 - y;
  if (ImGui::IsMouseHoveringRect({left, y}, {right, rowTop - 5})) view.scroll -= ImGui::GetIO().MouseWheel * 24;
  // `contentEnd` already has the scroll taken off, so it is added back to get the full length.
  // With the wheel at rest, 300 points of text in a room of 180 allow a scroll of 120; text that
  // fits allows none.
  view.scroll = std::clamp(view.scroll, 0.0f, std::max(0.0f, contentEnd + view.scroll - y - room));

  // "Open in Mail", then the icons from the right.
  const char* open = "Open in Mail";
  const float openW = textWidth(open, 10.5f, Weight::semibold) + 16;
  ImGui::SetCursorScreenPos({left, rowTop + 1});
  if (ImGui::InvisibleButton("##mail-open", {openW, 18})) mail.openInMail(message);
  help("Open in Mail");
  dl->AddRectFilled({left, rowTop + 1}, {left + openW, rowTop + 19}, hexColor(ACCENT, 0.16f), 9);
  drawText(dl, {left + 8, rowTop + 3}, 10.5f, hexColor(ACCENT), open, Weight::semibold);

  float bx = right - 22;
  ImGui::SetCursorScreenPos({bx, rowTop});
  // The name must be the same as in `BeginPopup` below, and both calls must stay at the same id
  // level, or the menu won't open.
  if (ImGui::InvisibleButton("##mail-more", {22, 20})) ImGui::OpenPopup("##mail-more-menu");
  drawGlyph(dl, Glyph::ellipsis, {bx + 11, rowTop + 10}, 11, hexColor(SECONDARY));
  // The menu opens upwards from the button: below it the island's shape
  // would cut it off.
  ImGui::SetNextWindowPos({bx + 22, rowTop - 2}, ImGuiCond_Appearing, {1, 1});
  // True only while the menu is open, and `EndPopup` may be called only in that case.
  if (ImGui::BeginPopup("##mail-more-menu")) {
    if (ImGui::MenuItem("Make VIP")) {
      if (actions.addVIP) actions.addVIP(message.senderAddress());
      // The flag call is a toggle, so it is skipped for a flagged message, which would otherwise
      // lose its flag.
      if (!message.isFlagged) mail.toggleFlag(message);
    }
    if (ImGui::MenuItem("Ignore sender")) {
      mail.ignoreSender(message);
      close = true;
    }
    ImGui::EndPopup();
  }
  // From here the buttons are placed leftwards, 24 wide with a gap of 4: junk starts at `right` -
  // 50 and the flag at `right` - 78.
  bx -= 4 + 24;
  if (iconButton(dl, "##mail-junk", {bx, rowTop}, Glyph::junk, "#B0B5BE", "Junk")) {
    mail.moveToJunk(message);
    close = true;
  }
  bx -= 4 + 24;
  // Glyph and tip show what a click will do, not the present state: a flagged message offers the
  // struck flag.
  if (iconButton(dl, "##mail-flag", {bx, rowTop}, message.isFlagged ? Glyph::flagSlash : Glyph::flag, FLAG,
                 message.isFlagged ? "Not important" : "Important"))
    mail.toggleFlag(message);
  // A read message has no such button, and reply moves into its place: it starts at `right` - 106
  // instead of `right` - 134.
  if (!message.isRead) {
    bx -= 4 + 24;
    if (iconButton(dl, "##mail-read", {bx, rowTop}, Glyph::envelopeOpen, "#B0B5BE", "Mark as read"))
      mail.markAsRead(message);
  }
  bx -= 4 + 24;
  if (iconButton(dl, "##mail-reply", {bx, rowTop}, Glyph::reply, "#B0B5BE", "Reply")) mail.reply(message);
  // Forgetting `previewFor` as well makes the next opening ask for the preview again, even for the
  // same message. `drawMailCard` sees the cleared id after this call and gives the reading height
  // back.
  if (close) {
    view.openId.reset();
    view.previewFor.clear();
    view.scroll = 0;
  }
}

}  // namespace

// Draws in a 12 x 12 box from `at`. The angle comes from ImGui's clock, so no state is kept and
// spinners shown together turn in step. At 6 radians a second, one turn takes a little over a
// second, but it moves only while frames are drawn.
void mailSpinner(ImDrawList* dl, ImVec2 at) {
  const ImVec2 c{at.x + 6, at.y + 6};
  const float t = static_cast<float>(ImGui::GetTime()) * 6.0f;
  dl->PathArcTo(c, 4.2f, t, t + 4.5f, 12);
  dl->PathStroke(hexColor(SECONDARY), 0, 1.4f);
}

// Compares before it writes, so repeated calls with the same state do nothing and return false.
// The new height is stored before `resized` runs, so a layout computed from that callback already
// uses it. `resized` may be empty.
bool setMailReading(bool on, const std::function<void()>& resized) {
  const std::optional<double> wanted = on ? std::optional<double>(READING_HEIGHT) : std::nullopt;
  if (MailLayout::detailHeight == wanted) return false;
  MailLayout::detailHeight = wanted;
  if (resized) resized();
  return true;
}

// 9999 is still written out and 10000 becomes "9999+", which limits the badge's width.
std::string mailUnreadBadge(std::int64_t count) { return count > 9999 ? "9999+" : std::to_string(count); }

const char* mailFilterTitle(MailFilter filter) {
  switch (filter) {
    case MailFilter::all: return "All";
    case MailFilter::unread: return "Unread";
    case MailFilter::flagged: return "Flagged";
    case MailFilter::today: return "Today";
  }
  // Reached only by a value outside the four cases.
  return "All";
}

std::string mailEmptyLine(bool hasResults, bool searching, bool loaded, const std::string& lastError) {
  // Results come first: while they exist, neither `lastError` nor `loaded` is looked at.
  if (hasResults) return searching ? "Searching…" : "No results";
  // A failed read is no empty inbox, and no read still under way.
  if (!lastError.empty()) return cardText(lastError);
  return loaded ? "No messages" : "Loading…";
}

// A full list suggests there is more to fetch: with a `shownCount` of, say, 50, the row appears at
// 50 messages but not at 49. It stays away from search results and once `shownCount` has reached
// the cap.
bool mailShowsLoadMore(const MailController& mail) {
  return !mail.results && static_cast<int>(mail.messages.size()) >= mail.shownCount &&
         mail.shownCount < MailController::LIST_CAP;
}

// A stored preview wins over a recorded failure, and a message with neither counts as still
// loading. `loading` is written on every path, so the caller's earlier value doesn't matter.
std::string mailPreviewText(const MailController& mail, const std::string& id, bool& loading) {
  loading = false;
  if (auto it = mail.previews.find(id); it != mail.previews.end())
    return it->second.empty() ? "This message has no text." : it->second;
  if (mail.previewFailed.contains(id)) return "The message could not be read.";
  loading = true;
  return "Loading…";
}

void drawMailCard(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, MailCardView& view, MailController& mail,
                  const MailCardActions& actions, bool appeared) {
  const double now = actions.now ? actions.now() : 0;
  if (appeared) {
    // A card that comes into view is a new one: the inbox face, and a
    // read only when the last began more than 15 s ago.
    view = MailCardView{};
    // With no clock `now` is 0. The comparison is strict: a gap of exactly 15 seconds doesn't
    // refresh.
    if (now - mail.lastFetch > FRESH_SECONDS) mail.refresh();
  }
  // Taken after the reset above, so it holds the state this frame starts from, and any change made
  // by the drawing below shows up against it.
  const std::optional<std::string> wasOpen = view.openId;
  if (const MailMessage* m = openMessage(view, mail)) {
    // The detail asks for the preview as it comes on screen.
    if (view.previewFor != m->id()) {
      // Marked before the request, so later frames of the same message don't ask again, whether or
      // not the preview has arrived.
      view.previewFor = m->id();
      mail.loadPreview(*m);
    }
    detail(dl, a, b, left, view, mail, actions, *m, static_cast<std::int64_t>(now));
  } else {
    const float top = a.y + 4;
    // The header ends 24 points before the list's right edge; the age in the reading face keeps
    // the same distance.
    header(dl, {left, top + 6}, b.x - 36, view, mail);
    const float chipsTop = top + 6 + 16 + 4;
    const float chipsRight = chips(dl, {left, chipsTop}, mail);
    // The list starts 2 points under the chips: in the overview's card that
    // leaves room for two whole rows.
    const float listTop = chipsTop + 16.5f + 2;
    // The messages out of sight are counted at the end of the chips' line,
    // so the list keeps all its height for whole rows.
    if (const std::size_t hidden = list(dl, {left, listTop}, {b.x - 12, b.y - 4}, view, mail, static_cast<std::int64_t>(now))) {
      const std::string line = "+" + std::to_string(hidden) + " more";
      const float x = b.x - 12 - 8 - textWidth(line, 10);
      // Left out when it would come within 8 points of the last chip.
      if (x > chipsRight + 8) drawText(dl, {x, chipsTop + 2}, 10, hexColor(MUTED), line);
    }
  }
  // The island takes the reading height as a message opens and gives it
  // back as it closes, telling only on a change.
  if (view.openId != wasOpen || appeared) setMailReading(view.openId.has_value(), actions.resized);
}

// Dropping the view means that the card comes back on the inbox face. `resized` is called only if
// a reading height was in force, so leaving from the inbox doesn't resize the island.
void mailCardLeft(MailCardView& view, const MailCardActions& actions) {
  view = MailCardView{};
  setMailReading(false, actions.resized);
}

void addMailCards(CardRegistry& cards) {
  // One view for the whole program, static so that the callbacks, which outlive this call, can use
  // it without a capture.
  static MailCardView view;
  cards.add(CardRoute::mail,
            ServiceCard{
                [](const AgentTask&, const AppState&) {
                  // Each callback asks for the controller again and copes with null, so the card
                  // can be registered before a controller exists; without one it isn't offered.
                  const MailController* mail = MailController::program();
                  return mail && mail->isMailRunning && !mail->automationDenied;
                },
                [](CardFrame& f) {
                  MailController* mail = MailController::program();
                  if (!mail) return;
                  MailCardActions actions;
                  actions.addVIP = [mail](const std::string& address) { mail->store().addVIP(address); };
                  actions.resized = [&bus = f.bus] { bus.post(lumkin::islandResize); };
                  // Holds the frame by reference, so these actions must not outlive this draw
                  // call.
                  actions.now = [&f] { return unixSeconds(f.now()); };
                  drawMailCard(f.dl, f.a, f.b, f.left(), view, *mail, actions, f.appeared);
                },
                [](CardFrame& f) {
                  MailCardActions actions;
                  actions.resized = [&bus = f.bus] { bus.post(lumkin::islandResize); };
                  mailCardLeft(view, actions);
                }});
  cards.addFacts([](IntegrationFacts& facts) {
    const MailController* mail = MailController::program();
    // Without a controller both facts are false.
    facts.mailRunning = mail && mail->isMailRunning;
    facts.mailAutomationDenied = mail && mail->automationDenied;
  });
}

}  // namespace pemma
