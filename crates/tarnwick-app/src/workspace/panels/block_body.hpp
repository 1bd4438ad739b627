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

/// Draws the rows at the cursor across the available width, or, with none,
/// the faint line "Nothing read yet."; the index of a link row clicked.
std::optional<std::size_t> show(panel_blocks::Block block, const std::vector<Row>& rows);

/// Draws the body of an open block from the readings: the Context card on
/// its own, the others as rows; what a link or button in it asks for.
std::optional<card_action::CardAction> body(panel_blocks::Block block, const panel_data::SummaryInput& in,
                                            std::string_view filter);

}  // namespace tarnwick::block_body
