#pragma once
// The settings window's search field, under the sidebar's rows: typing
// lists the matching boxes of every pane (up to six rows), Return or a
// click on a row goes to its section and reveals the box (it scrolls into
// view and glows).

#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Settings/SettingsIndex.hpp>

namespace pemma {

struct SearchField {
  std::string query;
};

/// The window's own entries, then one per registered integrations block
/// (its anchor, its search words).
std::vector<SettingsIndexEntry> fullSettingsIndex();

/// Draws the field and its result rows `width` wide into the current
/// window; the entry chosen in this frame, if any (the query is then
/// emptied).
std::optional<SettingsIndexEntry> drawSettingsSearchField(SearchField& field, const std::vector<SettingsIndexEntry>& index,
                                                          float width);

/// At most this many result rows show.
inline constexpr std::size_t SEARCH_RESULT_ROWS = 6;

}  // namespace pemma
