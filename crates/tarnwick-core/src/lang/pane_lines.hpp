#pragma once
// Lines of a text (a captured pane, a transcript, a command's output): split
// at line feeds, a carriage return before the line feed dropped; a text that
// ends in a line feed has an empty last line. Blank means only white space.

#include <string_view>
#include <vector>

#include <platform/text.hpp>

namespace tarnwick_core::pane_lines {

template <typename F>
void for_each(std::string_view text, F&& visit) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
    at = end + 1;
  }
}

inline std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

using platform::text::trim_start;

inline bool blank(std::string_view s) { return trim_start(s).empty(); }

}  // namespace tarnwick_core::pane_lines
