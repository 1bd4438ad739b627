#pragma once
// The Progress card: how far the agent is through its plan (a progress row,
// the bar, the items in progress, the plan link and "View plan"), and what
// it kept at its last compaction, with the compaction in progress and the
// "Compact" button.

#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_app/workspace/panels/card_action.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::progress_card {

/// The lines of a text: a last line break starts no empty line.
std::size_t line_count(std::string_view text);

/// The first six lines of a summary, joined by line breaks.
std::string preview(std::string_view summary);

/// "1 item [~] in progress (does not count toward %)" and its plural; none
/// for no item in progress.
std::optional<std::string> in_progress_line(std::size_t in_progress);

/// Draws the card's body; the plan opened (which wins) or Compact asked for.
std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in);

}  // namespace tarnwick::progress_card
