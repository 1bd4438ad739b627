#pragma once
// The metrics panel's content for the selected session: the header built
// from what the window knows of the session and its readings, the column of
// foldable block cards, and the changes of the block order and folds that
// the user asks for there.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/card_action.hpp>
#include <tarnwick_app/workspace/panels/panel_blocks.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_app/workspace/panels/panel_header.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick::metrics_panel {

/// What the window knows of the session the panel shows.
struct SessionLook {
  std::optional<app::Status> liveness;  ///< none until the status worker said
  std::optional<tarnwick_core::agent_state::AgentState> agent_state;
  std::optional<bool> branch_changes;   ///< whether its branch has changes, when known
  std::string agent_name;               ///< "Claude Code", …, or the custom agent's name
  std::chrono::system_clock::time_point now;  ///< the frame's time, for the turn's elapsed time
};

/// How long a turn that opened at `started` (an RFC 3339 time stamp) has
/// run by `now`: "42s", "3m 7s", "2h 5m"; none for a stamp that does not
/// parse or lies in the future.
std::optional<std::string> elapsed_text(std::string_view started, std::chrono::system_clock::time_point now);

/// The header's state: the session's life, then its agent's turn.
std::optional<panel_header::HeaderState> header_state(const SessionLook& look, tarnwick_core::model::Agent agent);

/// The header for one frame: state (with the working turn's elapsed time),
/// title (agent name and model), context line and the chips that lead to
/// blocks.
panel_header::HeaderModel header_model(const SessionLook& look, const panel_data::SummaryInput& in);

/// A card header clicked (fold or unfold it), a block to bring into view.
struct FoldBlock {
  panel_blocks::Block block;
  bool operator==(const FoldBlock&) const = default;
};
/// A card header dragged and dropped: the block goes just before `before`,
/// or to the end of the order when that is none.
struct MoveBlock {
  panel_blocks::Block block;
  std::optional<panel_blocks::Block> before;
  bool operator==(const MoveBlock&) const = default;
};
/// What the user asked of the blocks in one frame; a card's own action
/// (a link or button in its body) changes no block.
using BlocksEvent = std::variant<panel_header::HeaderAction, FoldBlock, MoveBlock, card_action::CardAction>;

/// Draws the cards of the shown blocks (a folded card with its summary, an
/// open one with its body's rows);
/// the card clicked, which folds, or the card dropped after a drag of its
/// header, which moves; both only while no filter is active. While a card
/// is dragged a line marks where it would land. Scrolls to `scroll_to`
/// when it is among them.
std::optional<BlocksEvent> cards(const panel_blocks::Blocks& blocks, const std::string& filter,
                               const panel_data::SummaryInput& in, const std::vector<std::string>& fleet,
                               std::optional<panel_blocks::Block> scroll_to);

/// Applies an event to the blocks: true when they changed and are to be
/// saved (a drop where the card already stood changes nothing). Bringing a
/// block into view empties the filter, unfolds the block
/// and sets `scroll_to`.
bool apply(panel_blocks::Blocks& blocks, const BlocksEvent& event, std::string& filter,
           std::optional<panel_blocks::Block>& scroll_to);

}  // namespace tarnwick::metrics_panel
