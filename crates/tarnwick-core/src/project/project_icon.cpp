#include <tarnwick_core/project/project_icon.hpp>

#include <sys/stat.h>

#include <algorithm>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::project_icon {

namespace {

bool names_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A found candidate is read only where it really lies inside the project
// folder: a link out of it (to a file of the user's elsewhere) is skipped.
bool inside(const std::filesystem::path& candidate, const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(candidate, ec);
  if (ec) return false;
  const std::filesystem::path base = std::filesystem::canonical(root, ec);
  if (ec) return false;
  auto [end, at] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  return end == base.end();
}

}  // namespace

std::optional<std::filesystem::path> effective_icon(const model::Project& project) {
  if (project.icon && names_regular_file(*project.icon)) return project.icon;
  for (std::string_view name : ICON_NAMES) {
    for (std::string_view folder : ICON_FOLDERS) {
      std::filesystem::path candidate = folder.empty() ? project.path / name : project.path / folder / name;
      if (names_regular_file(candidate) && inside(candidate, project.path)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick_core::project_icon
