#include <tarnwick_core/project/project_icon.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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
  // Each folder of the search is opened once, and the names are looked up
  // in it: a project folder that is gone costs one lookup, not one per
  // candidate, and a missing sub-folder none for its names.
  const int root = ::open(project.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::nullopt;
  std::array<int, ICON_FOLDERS.size()> dirs{};
  for (std::size_t f = 0; f < ICON_FOLDERS.size(); ++f) {
    const std::string folder(ICON_FOLDERS[f]);
    dirs[f] = folder.empty() ? root : ::openat(root, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  std::optional<std::filesystem::path> found;
  for (std::string_view name : ICON_NAMES) {
    const std::string file(name);
    for (std::size_t f = 0; f < ICON_FOLDERS.size() && !found; ++f) {
      struct stat st {};
      if (dirs[f] < 0 || ::fstatat(dirs[f], file.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string_view folder = ICON_FOLDERS[f];
      std::filesystem::path candidate = folder.empty() ? project.path / name : project.path / folder / name;
      if (inside(candidate, project.path)) found = std::move(candidate);
    }
    if (found) break;
  }
  for (std::size_t f = 1; f < dirs.size(); ++f)
    if (dirs[f] >= 0) ::close(dirs[f]);
  ::close(root);
  return found;
}

}  // namespace tarnwick_core::project_icon
