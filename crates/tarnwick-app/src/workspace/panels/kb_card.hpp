#pragma once
// The metrics panel's Knowledge base card: the project's map state and the
// "Open map" button. The workspace hands the card the selected project's map
// figures before the cards are drawn and takes the button's click after.

#include <cstdint>
#include <optional>

#include <tarnwick_app/workspace/panels/card_action.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::kb_card {

/// The figures of a ready map that the summary does not carry.
struct Figures {
  std::uint32_t files = 0;
  bool truncated = false;
};

/// Before the cards of a frame: the selected project's figures (none unless ready).
void set_figures(std::optional<Figures> figures);
/// After the cards: whether "Open map" was clicked in this frame (cleared by the call).
bool take_open_map();

/// Draws the card's body.
std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in);

}  // namespace tarnwick::kb_card
