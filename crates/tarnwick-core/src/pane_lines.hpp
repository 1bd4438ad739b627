#pragma once
// Lines of a captured pane: split at line feeds, a carriage return before
// the line feed dropped; blank means only white space.

#include <string_view>
#include <vector>

namespace tarnwick_core::pane_lines {

inline std::vector<std::string_view> split(std::string_view pane) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at <= pane.size()) {
    std::size_t end = pane.find('\n', at);
    if (end == std::string_view::npos) end = pane.size();
    std::string_view line = pane.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

inline std::string_view trim_start(std::string_view s) {
  std::size_t i = s.find_first_not_of(" \t\r\n\f\v");
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

inline bool blank(std::string_view s) { return trim_start(s).empty(); }

}  // namespace tarnwick_core::pane_lines
