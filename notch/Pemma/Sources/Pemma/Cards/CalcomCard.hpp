#pragma once
// The Cal.com pill's card: the upcoming bookings as half a month of days
// with a mark under each day that has one, a day's list, and a booking's
// detail. It draws what the bookings poller published; it keeps only which
// half, day and booking are shown, and starts afresh each time it comes
// into view.

#include <imgui.h>

#include <optional>
#include <string>

#include <OlvaneKit/Cards/CalcomCalendar.hpp>

namespace pemma {

class AppState;
class CardRegistry;

struct CalcomCardView {
  CalcomPage page;
  std::optional<CivilDay> selectedDate;
  std::optional<CalcomBooking> selectedBooking;
};

/// The card as it starts: this month's first half, nothing open.
CalcomCardView freshCalcomCard(Instant now);

/// Draws the card in [a, b] (content from `left`) for `state`'s bookings.
void drawCalcomCard(ImDrawList* dl, ImVec2 a, ImVec2 b, float left, CalcomCardView& view, const AppState& state,
                    Instant now, const std::string& locale);

void addCalcomCards(CardRegistry& cards);

}  // namespace pemma
