#pragma once
// The filter of a feature panel: whether a row's texts hold the filter text,
// compared in full Unicode lower case with white space trimmed, and the
// blocks a panel draws in a frame.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_app/workspace/panels/panel_blocks.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::panel_filter {

/// The text in Unicode lower case (ill-formed bytes become U+FFFD).
std::string lowered(std::string_view text);

/// True when the filter, trimmed of Unicode white space, is empty, or when
/// its lower case occurs in the lower case of one of `texts` (none: false).
bool matches(std::string_view filter, const std::vector<std::string_view>& texts);

/// The blocks drawn this frame, in order, each with whether it is open.
/// The knowledge base shows only while the panel follows one. With a
/// filter only the blocks with a matching row stay (connectors, changed
/// files, subagents with the `fleet` names, MCP servers, skills, commands);
/// `force_open` opens every block, else a block is open unless folded.
std::vector<std::pair<panel_blocks::Block, bool>> shown_blocks(const panel_blocks::Blocks& blocks, std::string_view filter,
                                                               bool force_open, const panel_data::SummaryInput& data,
                                                               const std::vector<std::string>& fleet);

}  // namespace tarnwick::panel_filter
