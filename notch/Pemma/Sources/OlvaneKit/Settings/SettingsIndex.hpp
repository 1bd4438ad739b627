#pragma once
// What the settings window's search field finds: one entry per anchored box
// of every pane (its section, its anchor id and the words a user would type
// for it: its title and its controls' labels), and the matching rule: every
// word of the query begins a word of the entry, case aside.

#include <string>
#include <string_view>
#include <vector>

namespace pemma {

struct SettingsIndexEntry {
  std::string section;  ///< the sidebar's section id
  std::string anchor;   ///< the box to reveal (empty: the section alone)
  std::string title;    ///< what the result row shows
  std::string words;    ///< the title, labels and other words it answers to
};

/// The window's own boxes, in the sidebar's order and each pane's order.
const std::vector<SettingsIndexEntry>& settingsIndex();

/// The entries of `index` matching `query`, in index order; an empty query
/// (or one of blanks only) finds nothing.
std::vector<const SettingsIndexEntry*> searchSettings(std::string_view query,
                                                      const std::vector<SettingsIndexEntry>& index);

}  // namespace pemma
