#include <tarnwick_core/project/project_icon.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  // One read of the project folder's names tells which candidates and
  // search folders can exist at all; only those are looked up. A project
  // folder without icons costs one listing, not 56 path lookups.
  std::array<bool, ICON_NAMES.size()> named{};
  std::array<bool, ICON_FOLDERS.size()> folders{};
  folders[0] = true;
  if (DIR* dir = ::opendir(project.path.c_str()); !dir) {
    // A folder that may be searched but not listed: every candidate is looked up.
    if (errno != EACCES) return std::nullopt;
    named.fill(true);
    folders.fill(true);
  } else {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view entry = e->d_name;
      for (std::size_t n = 0; n < ICON_NAMES.size(); ++n) named[n] = named[n] || entry == ICON_NAMES[n];
      for (std::size_t f = 1; f < ICON_FOLDERS.size(); ++f) {
        const std::string_view folder = ICON_FOLDERS[f];
        folders[f] = folders[f] || entry == folder.substr(0, folder.find('/'));
      }
    }
    ::closedir(dir);
  }
  const int root = ::open(project.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::nullopt;
  std::array<int, ICON_FOLDERS.size()> dirs{};
  dirs.fill(-1);
  dirs[0] = root;
  for (std::size_t f = 1; f < ICON_FOLDERS.size(); ++f) {
    if (folders[f]) dirs[f] = ::openat(root, std::string(ICON_FOLDERS[f]).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  std::optional<std::filesystem::path> found;
  for (std::size_t n = 0; n < ICON_NAMES.size() && !found; ++n) {
    const std::string file(ICON_NAMES[n]);
    for (std::size_t f = 0; f < ICON_FOLDERS.size() && !found; ++f) {
      if (dirs[f] < 0 || (f == 0 && !named[n])) continue;
      struct stat st {};
      if (::fstatat(dirs[f], file.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string_view folder = ICON_FOLDERS[f];
      std::filesystem::path candidate = folder.empty() ? project.path / file : project.path / folder / file;
      if (inside(candidate, project.path)) found = std::move(candidate);
    }
  }
  for (std::size_t f = 1; f < dirs.size(); ++f)
    if (dirs[f] >= 0) ::close(dirs[f]);
  ::close(root);
  return found;
}

}  // namespace tarnwick_core::project_icon
