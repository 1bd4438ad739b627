#pragma once
// The body of an open block of the metrics panel: its rows, built from the
// session's readings (narrowed by the panel's filter in the blocks that have
// rows to filter), and their drawing under the block's header.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/workspace/panels/card_action.hpp>
#include <tarnwick_app/workspace/panels/panel_blocks.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_app/workspace/panels/panel_summary.hpp>

namespace tarnwick::block_body {

/// One line of a block's body.
struct Row {
  std::string text;
  std::string detail;  ///< faint, after the text; may be empty
  panel_summary::Tone tone = panel_summary::Tone::Strong;
  bool copyable = false;  ///< the row offers a copy button for `text`
  std::string label;      ///< faint, before the text; may be empty
  std::string copy_text;  ///< what the copy button copies, when not `text`
  bool link = false;      ///< the text takes clicks (pointing hand, `hover` as its tooltip)
  std::string hover;
  bool toggle = false;  ///< the Connectors card's "Show more" / "Show less" button
  std::string paragraph;  ///< faint, under the row in up to three lines: an absence's detail
  bool loading = false;   ///< stands for a reading not received yet: a spinner before the text
  bool item = false;      ///< an entry's name: 6 points of space above it
  bool separator = false; ///< a line across the width above the row
  bool wrap = false;      ///< the text wraps at the width instead of being cut (`hover` its tooltip)
  std::optional<panel_summary::Tone> detail_tone;  ///< the detail's colour; faint when none
  std::string badge;       ///< a letter in an 18-point square before the text (a connector's)
  std::string right;       ///< a label at the row's right edge (a connector's state)
  panel_summary::Tone right_tone = panel_summary::Tone::Strong;
  std::string right_hover; ///< the right label's tooltip; none when empty
  std::optional<tarnwick_core::model::Agent> logo;  ///< the agent whose logo sits left of the value
  bool operator==(const Row&) const = default;
};

/// The row of a missing value: its reason where the value would be, its
/// detail (also the hover text) under it.
Row absent_row(std::string label, const metrics_panel::Absent& absent);

/// The rows of `block` from the readings, in reading order. In Connectors,
/// Changes, Subagents, MCP servers, Skills and Commands only the rows the
/// filter selects (as the panel filter matches them). A block with nothing
/// read yet, or one no reader fills, has no rows.
std::vector<Row> rows(panel_blocks::Block block, const panel_data::SummaryInput& in, std::string_view filter);

/// A folder as the Environment card shows it: "~" for the home folder,
/// "~/…" below it, else the whole path.
std::string shown_folder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

/// A row that stands for a reading not received yet: drawn as the spinner
/// and "loading…".
Row loading_row();

/// Draws the rows at the cursor across the available width, or, with none,
/// the faint line "Nothing read yet."; the index of a link row clicked. A
/// row with a copy button keeps an 18-point strip at its right edge for it;
/// a row's `hover`, when set, is its tooltip.
std::optional<std::size_t> show(panel_blocks::Block block, const std::vector<Row>& rows);

/// Draws the body of an open block from the readings: the Context card on
/// its own, the others as rows; what a link or button in it asks for.
std::optional<card_action::CardAction> body(panel_blocks::Block block, const panel_data::SummaryInput& in,
                                            std::string_view filter);

}  // namespace tarnwick::block_body
