#pragma once
// An agent's Markdown reply made into plain text a voice can say: code is
// announced instead of read, markup characters are dropped, links keep only
// their words and tables are read row by row. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::voice::speakable {

/// The text to speak, one line per spoken line or code announcement; nothing
/// when no line has anything to say (a reply of code blocks only included).
std::optional<std::string> speakable(std::string_view reply);

/// One line without inline markup: code spans keep their text, links and
/// images their bracketed words, emphasis marks are dropped.
std::string strip_inline(std::string_view line);

/// A table line's cells, stripped of markup, joined with ", ".
std::string table_row(std::string_view line);

}  // namespace tarnwick_core::voice::speakable
