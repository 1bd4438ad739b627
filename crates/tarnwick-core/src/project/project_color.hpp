#pragma once
// A project's palette colour and the stable assignment of colours to
// projects that have not chosen one.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json
namespace tarnwick_core::model {
struct Project;
}

namespace tarnwick_core::project_color {

/// Palette colours in palette order (indices 0 to 7).
enum class ProjectColor : std::uint8_t { Blue, Emerald, Amber, Red, Violet, Pink, Cyan, Lime };
inline constexpr std::array<std::string_view, 8> COLOR_NAMES = {"Blue",   "Emerald", "Amber", "Red",
                                                                "Violet", "Pink",    "Cyan",  "Lime"};
inline constexpr std::array<ProjectColor, 8> ALL_COLORS = {
    ProjectColor::Blue,   ProjectColor::Emerald, ProjectColor::Amber, ProjectColor::Red,
    ProjectColor::Violet, ProjectColor::Pink,    ProjectColor::Cyan,  ProjectColor::Lime};
auto color_name(ProjectColor c) -> std::string_view;

/// Map from project id to its colour: chosen colours kept, the others
/// assigned by byte sum of the id (mod 8), ids in ascending byte order,
/// first palette colour not yet used. Independent of list order.
auto resolve_colors(std::span<const model::Project> projects) -> std::unordered_map<std::string, ProjectColor>;

void write_project_color(json::Writer& w, ProjectColor c);
auto read_project_color(json::Reader& r) -> ProjectColor;

}  // namespace tarnwick_core::project_color
