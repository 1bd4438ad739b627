#pragma once
// The Changes card: the files the session's folder changed against its
// base, one clickable row each (the name with its "+12 -3" figures, the
// folder below), the row of the diff the main area shows highlighted.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tarnwick_app/workspace/panels/card_action.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick::changes_card {

/// The name and the folder of a path (trailing "/" dropped first); no
/// folder at the root.
std::pair<std::string, std::optional<std::string>> split_path(std::string_view path);

/// "1 file compared to {}", "{} files compared to {}"; none for no file.
std::optional<std::string> header_line(std::size_t files, std::string_view base);

/// The hover text of a row: "{from} → {path}" for a renamed file (`from`
/// not empty), else the path.
std::string row_tooltip(std::string_view path, std::string_view from);

/// Draws one row (`from`: the path before a rename, or empty); true when
/// it was clicked.
bool file_row(std::string_view path, std::string_view figures, std::string_view from, bool selected);

/// Draws the card's body; the diff of a clicked row to open.
std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in, std::string_view filter);

}  // namespace tarnwick::changes_card
