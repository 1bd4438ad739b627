#pragma once
// The picture shown as a project's icon: the one the user chose, else the
// first favicon or logo found in the usual places of the project folder.

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick_core::model {
struct Project;
}

namespace tarnwick_core::project_icon {

/// File names tried, in this order (all folders for one name before the next).
inline constexpr std::array<std::string_view, 7> ICON_NAMES = {
    "favicon.svg", "favicon.png", "favicon.ico", "icon.svg", "icon.png", "logo.svg", "logo.png"};
/// Folders under the project folder tried for each name ("" is the folder itself).
inline constexpr std::array<std::string_view, 8> ICON_FOLDERS = {"",    "public",  "static", "assets",
                                                                 "app", "src/app", "src",    "web"};

/// The chosen icon when it names a regular file (links followed), else the
/// first regular file of the favicon search, else nothing.
std::optional<std::filesystem::path> effective_icon(const model::Project& project);

}  // namespace tarnwick_core::project_icon
