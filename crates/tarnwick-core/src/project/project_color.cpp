/*
 * Names, stores and assigns palette colours. Assignment takes two passes: chosen colours are
 * marked as used first, then the remaining projects pick around them.
 */
#include <tarnwick_core/project/project_color.hpp>

#include <algorithm>
#include <vector>

#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::project_color {

auto color_name(ProjectColor c) -> std::string_view { return COLOR_NAMES[std::size_t(c)]; }

void write_project_color(json::Writer& w, ProjectColor c) { json::write_enum(w, COLOR_NAMES, c); }

auto read_project_color(json::Reader& r) -> ProjectColor {
  return json::read_enum<ProjectColor>(r, COLOR_NAMES, "enum ProjectColor");
}

auto resolve_colors(std::span<const model::Project> projects) -> std::unordered_map<std::string, ProjectColor> {
  std::unordered_map<std::string, ProjectColor> result;
  result.reserve(projects.size());
  bool used[8] = {};
  // These views point into the caller's projects, which outlive the call.
  std::vector<std::string_view> open;
  for (const auto& p : projects) {
    if (p.color) {
      result[p.id] = *p.color;
      used[std::size_t(*p.color)] = true;
    } else {
      open.push_back(p.id);
    }
  }
  std::sort(open.begin(), open.end());  // byte order: string_view compares as unsigned chars
  for (auto id : open) {
    unsigned sum = 0;
    for (unsigned char c : id) sum += c;
    // The id "ab" sums to 97 + 98 = 195, and 195 % 8 = 3 starts at Red; if that is used, Violet is
    // tried next, wrapping after Lime. With all eight used, the pick stays at the start and the
    // colour is shared.
    std::size_t start = sum % 8, pick = start;
    for (std::size_t step = 0; step < 8; ++step) {
      std::size_t i = (start + step) % 8;
      if (!used[i]) {
        pick = i;
        break;
      }
    }
    used[pick] = true;
    result[std::string(id)] = ProjectColor(pick);
  }
  return result;
}

}  // namespace tarnwick_core::project_color
