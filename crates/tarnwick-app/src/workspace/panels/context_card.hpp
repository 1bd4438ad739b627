#pragma once
// The Context card: how full the agent's context window is and, for Claude
// Code, what fills it (the breakdown of its last /context report, coloured
// like the bar above it), with the button that asks for a fresh report.

#include <optional>

#include <tarnwick_app/workspace/panels/card_action.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::context_card {

/// Draws the card's body at the cursor; `SendContext` in the frame the
/// enabled "Update breakdown" button is clicked.
std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in);

}  // namespace tarnwick::context_card
