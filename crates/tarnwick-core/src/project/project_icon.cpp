#include <tarnwick_core/project/project_icon.hpp>

#include <sys/stat.h>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::project_icon {

namespace {

bool names_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> effective_icon(const model::Project& project) {
  if (project.icon && names_regular_file(*project.icon)) return project.icon;
  for (std::string_view name : ICON_NAMES) {
    for (std::string_view folder : ICON_FOLDERS) {
      std::filesystem::path candidate = folder.empty() ? project.path / name : project.path / folder / name;
      if (names_regular_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::project_icon
