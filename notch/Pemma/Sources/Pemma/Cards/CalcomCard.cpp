/*
 * Draws the Cal.com card in one of three views, a half month of days, one day's bookings or a
 * single booking, and registers it with the card host. The view state alone picks what is drawn: a
 * selected booking wins over a selected day, which wins over the calendar. A tap only changes that
 * state, and the next frame draws the new view. The bookings are read from the app state and never
 * written here. The registered draw function keeps the view between frames and cross-fades
 * whenever the depth of the view changes.
 */
#include "CalcomCard.hpp"

#include <algorithm>

#include <OlvaneKit/Cards/CardTexts.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Locale/UserLocale.hpp>

#include "../Screens/IslandControls.hpp"
#include "CardHost.hpp"
#include "ServiceCards.hpp"

namespace pemma {

namespace {

constexpr const char* ACCENT = "#C9956A";

/// A chevron pointing left or right, `size` points tall, centred on `c`.
void chevron(ImDrawList* dl, ImVec2 c, float size, bool right, ImU32 ink, float width) {
  // A negative w mirrors the arrow. With size 8 pointing right, h is 4 and w is 2: the two arms
  // start 2 points left of the centre, 4 above and 4 below it, and meet 2 points to its right.
  const float h = size / 2, w = size / 4 * (right ? 1 : -1);
  dl->AddLine({c.x - w, c.y - h}, {c.x + w, c.y}, ink, width);
  dl->AddLine({c.x + w, c.y}, {c.x - w, c.y + h}, ink, width);
}

/// A plain 18 × 16 button with a chevron; true on a click.
bool navButton(ImDrawList* dl, const char* id, ImVec2 at, bool right) {
  // The button is only a click area without a look of its own, so the chevron is drawn at its
  // middle, 9 across and 8 down.
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton(id, {18, 16});
  chevron(dl, {at.x + 9, at.y + 8}, 8, right, hexColor("#6B7079"), 1.5f);
  return clicked;
}

// Stacks the heading, the row with the two chevrons and the page's label, and one row of 19 points
// for each week. It changes only the view: the chevrons move the page, and a tapped day sets
// selectedDate, which drawCalcomCard follows in the next frame.
void calendar(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, CalcomCardView& view, const AppState& state,
              Instant now, const std::string& locale) {
  const float top = a.y + 4;
  const float headed = cardHeading(dl, {left, top + 6}, ACCENT, "Cal.com", "Schedule", b.x - 36);
  // Only the first page of bookings is read: a full page says there are more.
  if (state.calcomMore) drawText(dl, {headed + 6, top + 6 + 1}, 11, hexColor(ACCENT), "50+");
  const float right = b.x - 12;
  const float navY = top + 6 + 15 + 2;
  // Both buttons act before the label and the weeks are worked out from the page, so a click shows
  // the other half in this same frame.
  if (navButton(dl, "##calcom-back", {left, navY}, false)) calcomGoBack(view.page);
  if (navButton(dl, "##calcom-forward", {right - 18, navY}, true)) calcomGoForward(view.page);
  // The label gets what the two 18-point buttons leave, hence the 36, and is then centred in that
  // space.
  const std::string label = fitText(calcomNavLabel(view.page, locale), 10, right - left - 36, Weight::semibold);
  const float labelW = textWidth(label, 10, Weight::semibold);
  drawText(dl, {left + 18 + (right - left - 36 - labelW) / 2, navY + 2}, 10, hexColor("#C5C8CD"), label,
           Weight::semibold);

  const CivilDay today = localDay(now);
  // The first 26 points of a row belong to the week's label and seven equal cells share the rest:
  // a content width of 236 gives cells 30 wide.
  const float cellW = (right - left - 26) / 7;
  float y = navY + 16 + 2;
  int rowIndex = 0;
  for (const CalcomWeek& week : calcomVisibleWeeks(view.page)) {
    drawText(dl, {left, y + 5}, 7, hexColor("#4B5563"), calcomWeekLabel(week));
    for (int i = 0; i < 7; ++i) {
      if (!week[i]) continue;  // an empty cell takes no taps
      const CivilDay day = *week[i];
      const float cx = left + 26 + cellW * (i + 0.5f);
      ImGui::SetCursorScreenPos({left + 26 + cellW * i, y});
      // The day buttons share one name, so the cell's number in the page keeps their ids apart:
      // row 2, column 3 gives 17.
      ImGui::PushID(rowIndex * 7 + i);
      if (ImGui::InvisibleButton("##calcom-day", {cellW, 18})) view.selectedDate = day;
      ImGui::PopID();
      const bool isToday = day == today;
      // The disc goes in before the number so that the number lies on top of it; it covers the
      // cell's first 13 points.
      if (isToday) dl->AddCircleFilled({cx, y + 6.5f}, 6.5f, hexColor(ACCENT, 0.55f), 16);
      const std::string number = std::to_string(day.day);
      const Weight weight = isToday ? Weight::semibold : Weight::regular;
      drawText(dl, {cx - textWidth(number, 9, weight) / 2, y + 1.5f}, 9,
               isToday ? IM_COL32_WHITE : hexColor("#9398A1"), number, weight);
      // The mark spans 14 to 17 points down the cell, so it clears today's disc, which ends at 13,
      // and stays inside the 18-point tap area.
      if (calcomHasBookings(state.calcomBookings, day)) dl->AddCircleFilled({cx, y + 13 + 1 + 1.5f}, 1.5f, hexColor(ACCENT), 8);
    }
    y += 18 + 1;
    ++rowIndex;
  }
}

// Needs view.selectedDate to be set, since the heading and the list both dereference it. The
// bookings are looked up again in each frame, so the list follows what the app state holds.
void dayView(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, CalcomCardView& view, const AppState& state,
             const std::string& locale) {
  const float top = a.y + 4 + 6;
  const float right = b.x - 12;
  if (backChevron(dl, {left, top}, "##calcom-day-back", 22)) {
    // Nothing more may be drawn in this frame once the date is empty, because the code below reads
    // it; the calendar comes with the next one.
    view.selectedDate.reset();
    return;
  }
  const std::string heading = calcomDayHeading(*view.selectedDate, locale);
  drawText(dl, {left + 22 + 4, top + 4}, 11, hexColor("#C5C8CD"), fitText(heading, 11, right - left - 26, Weight::semibold),
           Weight::semibold);
  const auto bookings = calcomBookingsFor(state.calcomBookings, *view.selectedDate);
  if (bookings.empty()) {
    drawText(dl, {left + 8, top + 22 + 8}, 11, hexColor("#6B7079"), "No calls scheduled");
    return;
  }
  // Rows past the card's bottom edge are cut here, and the loop stops at the first row that would
  // start below it. Rows are 22 points apart, so the last one may show only in part.
  ImGui::PushClipRect({left, top + 22}, b, true);
  float y = top + 22 + 5;
  for (const CalcomBooking& booking : bookings) {
    if (y > b.y) break;
    constexpr float H = 11 + 3 + 3;
    ImGui::SetCursorScreenPos({left, y});
    ImGui::PushID(static_cast<int>(booking.id));
    const bool tapped = ImGui::InvisibleButton("##calcom-booking", {right - left, H + 2});
    ImGui::PopID();
    dl->AddRectFilled({left, y}, {right, y + H + 2}, hexColor(ACCENT, 0.06f), 4);
    const float mid = y + (H + 2) / 2;
    float x = left + 6;
    dl->AddCircleFilled({x + 2, mid}, 2, hexColor(ACCENT), 8);
    x += 4 + 6;
    const std::string time = calcomStartTime(booking.startTime);
    drawMonoText(dl, {x, mid - 6}, 10, hexColor(ACCENT), time);
    x += textWidth(time, 10, Weight::medium) + 6;
    chevron(dl, {right - 6 - 2, mid}, 7, true, hexColor("#4B5563"), 1.2f);
    // The time and the chevron can use up a narrow card, so the title's width stops at 0 instead
    // of turning negative.
    drawText(dl, {x, mid - 7}, 11, hexColor("#C5C8CD"), fitText(cardText(booking.title), 11, std::max(0.0f, right - 6 - 4 - 2 - x)));
    // The view takes its own copy, because the list lives only as long as this call. selectedDate
    // stays set, so going back from the booking lands on this day again.
    if (tapped) view.selectedBooking = booking;
    y += H + 2 + 3;
  }
  ImGui::PopClipRect();
}

/// The small symbols of the detail's rows.
enum class DetailIcon { person, envelope, note };

// Each symbol is built around the centre of a box 10 wide and 12 tall whose corner is `at`; the
// detail's text starts 14 points in, which leaves a gap of 4.
void detailIcon(ImDrawList* dl, DetailIcon icon, ImVec2 at) {
  const ImU32 ink = hexColor("#6B7079");
  const ImVec2 c{at.x + 5, at.y + 6};
  switch (icon) {
    case DetailIcon::person:
      dl->AddCircleFilled({c.x, c.y - 2}, 2, ink, 8);
      dl->AddRectFilled({c.x - 3.5f, c.y + 1}, {c.x + 3.5f, c.y + 4}, ink, 1.5f);
      break;
    case DetailIcon::envelope:
      dl->AddRectFilled({c.x - 4, c.y - 3}, {c.x + 4, c.y + 3}, ink, 1);
      dl->AddLine({c.x - 4, c.y - 3}, {c.x, c.y}, IM_COL32(0, 0, 0, 160), 1);
      dl->AddLine({c.x, c.y}, {c.x + 4, c.y - 3}, IM_COL32(0, 0, 0, 160), 1);
      break;
    case DetailIcon::note:
      dl->AddRect({c.x - 3.5f, c.y - 4}, {c.x + 3.5f, c.y + 4}, ink, 1, 0, 1);
      for (float dy : {-1.5f, 0.5f, 2.5f}) dl->AddLine({c.x - 2, c.y + dy}, {c.x + 2, c.y + dy}, ink, 0.8f);
      break;
  }
}

/// Notes in at most two lines, the second cut at its end.
std::vector<std::string> twoLines(const std::string& text, float size, float width) {
  std::vector<std::string> lines;
  std::string rest = text;
  // Line breaks and tabs become spaces, so the text breaks only where the width demands it and
  // cannot grow past two lines.
  for (char& c : rest)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  const ImFont* font = ImGui::GetFont();
  // The wrap is measured at the drawn size, given as a scale of the font's own: size 10 in a font
  // of 20 is 0.5.
  const char* end = font->CalcWordWrapPositionA(size / font->FontSize, rest.c_str(), rest.c_str() + rest.size(), width);
  if (end == rest.c_str() + rest.size()) return {rest};
  lines.emplace_back(rest.c_str(), end);
  std::string second(end);
  // The wrap can stop at the space between two words, which would indent the second line. If only
  // spaces are left, the search finds nothing and the whole string is erased.
  second.erase(0, second.find_first_not_of(' '));
  lines.push_back(fitText(second, size, width));
  return lines;
}

// Needs view.selectedBooking to be set. It draws from the view's copy alone, so an open booking
// stays as it was tapped even when the published list changes.
void bookingDetail(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, CalcomCardView& view) {
  const float top = a.y + 4 + 6;
  const float right = b.x - 12;
  if (backChevron(dl, {left, top}, "##calcom-booking-back", 22)) {
    // The return must follow at once, as the rest works through a reference into this optional.
    view.selectedBooking.reset();
    return;
  }
  const CalcomBooking& booking = *view.selectedBooking;
  drawMonoText(dl, {left + 22 + 4, top + 5}, 10, hexColor(ACCENT), calcomStartTime(booking.startTime));
  const float x = left + 6;
  const float width = right - x;
  float y = top + 22 + 5;
  drawText(dl, {x, y}, 12, hexColor("#F5F6F8"), fitText(cardText(booking.title), 12, width, Weight::semibold), Weight::semibold);
  y += 15 + 4;
  const ImU32 ink = hexColor("#9398A1");
  const float textX = x + 10 + 4;
  // The name, the email and the notes are each optional, and y moves on only for a row that is
  // drawn, so a missing one leaves no gap.
  if (booking.attendeeName && !booking.attendeeName->empty()) {
    detailIcon(dl, DetailIcon::person, {x, y});
    drawText(dl, {textX, y}, 11, ink, fitText(cardText(*booking.attendeeName), 11, right - textX));
    y += 14 + 4;
  }
  if (booking.attendeeEmail && !booking.attendeeEmail->empty()) {
    detailIcon(dl, DetailIcon::envelope, {x, y});
    drawText(dl, {textX, y}, 10, ink, fitTextMiddle(cardText(*booking.attendeeEmail), 10, right - textX));
    y += 13 + 4;
  }
  if (booking.attendeeNotes && !booking.attendeeNotes->empty()) {
    detailIcon(dl, DetailIcon::note, {x, y});
    for (const std::string& line : twoLines(cardText(*booking.attendeeNotes), 10, right - textX)) {
      drawText(dl, {textX, y}, 10, ink, line);
      y += 13;
    }
  }
}

}  // namespace

// The day of the month plays no part: on the 20th the card still starts on the first half.
CalcomCardView freshCalcomCard(Instant now) {
  const CivilDay today = localDay(now);
  return CalcomCardView{.page = {today.year, today.month, 1}};
}

// The booking is tested first because selectedDate is still set beneath it; testing the date first
// would keep the detail from ever showing.
void drawCalcomCard(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, CalcomCardView& view, const AppState& state,
                    Instant now, const std::string& locale) {
  if (view.selectedBooking) bookingDetail(dl, a, b, left, view);
  else if (view.selectedDate) dayView(dl, a, b, left, view, state, locale);
  else calendar(dl, a, b, left, view, state, now, locale);
}

void addCalcomCards(CardRegistry& cards) {
  cards.add(CardRoute::calcom, ServiceCard{[](const AgentTask&, const AppState& s) { return s.calcomLoaded; },
                                           [](CardFrame& f) {
                                             // These outlive the call, since the draw function
                                             // runs anew for each frame. `before` is the view as
                                             // it last stood at rest, kept for drawing the content
                                             // that fades out.
                                             static CalcomCardView view, before;
                                             static Crossfade fade;
                                             // A card shown anew starts on this month's first half.
                                             if (f.appeared) {
                                               view = freshCalcomCard(f.now());
                                               fade = Crossfade{};
                                             }
                                             // Opening a day or a booking, and going back, fade
                                             // the views across; the halves move at once.
                                             const int step = view.selectedBooking ? 2 : view.selectedDate ? 1 : 0;
                                             // The step is the depth of the view: 0 calendar, 1
                                             // day, 2 booking. A page change keeps the step at 0
                                             // and so starts no fade.
                                             fade.show(step, f.seconds, true, CALCOM_STEP);
                                             // This must come after show: in the frame a day
                                             // opens, the fade is already moving, so `before`
                                             // keeps the calendar instead of taking the new view.
                                             if (!fade.moving(f.seconds)) before = view;
                                             const std::string locale = userLocale("LC_TIME");
                                             if (const auto out = fade.outgoing(f.seconds)) {
                                               // The outgoing view is drawn on a throwaway copy
                                               // with its controls disabled, so nothing it sets
                                               // reaches the live view.
                                               CalcomCardView leaving = before;
                                               FadedContent faded(f.dl, out->second, true);
                                               drawCalcomCard(f.dl, f.a, f.b, f.left(), leaving, f.state, f.now(), locale);
                                             }
                                             {
                                               // The inner scope ends the fade as soon as this view
                                               // is drawn, so it touches only the vertices added
                                               // here.
                                               FadedContent faded(f.dl, fade.incoming(f.seconds));
                                               drawCalcomCard(f.dl, f.a, f.b, f.left(), view, f.state, f.now(), locale);
                                             }
                                             // Without this request for further frames the fade
                                             // could stand still half way.
                                             if (fade.moving(f.seconds)) f.moving = true;
                                           }});
}

}  // namespace pemma
