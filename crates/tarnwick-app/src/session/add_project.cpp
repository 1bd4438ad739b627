#include <tarnwick_app/session/add_project.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::add_project {
namespace {

using platform::lang::tr;

// The components that name something: no empty tail from a trailing
// separator, no "." steps.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string text = part.string();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

// The same components as `components`, one at a time and without copies:
// "/" for a leading separator, then the names between separators; a path of
// separators alone is one component, as a path iterates it.
struct Parts {
  std::string_view rest;
  bool root = !rest.empty() && rest.front() == '/';
  std::optional<std::string_view> next() {
    if (root) {
      root = false;
      const bool only_separators = rest.find_first_not_of('/') == std::string_view::npos;
      const std::string_view part = only_separators ? rest : rest.substr(0, 1);
      if (only_separators) rest = {};
      return part;
    }
    while (!rest.empty()) {
      const std::size_t start = rest.find_first_not_of('/');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const std::string_view part = rest.substr(0, rest.find('/'));
      rest.remove_prefix(part.size());
      if (part != ".") return part;
    }
    rest = {};
    return std::nullopt;
  }
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string folder_name(const fs::path& path) {
  const auto parts = components(path);
  if (parts.empty() || parts.back() == ".." || parts.back() == "/") return platform::utf8::lossy(path.string());
  return platform::utf8::lossy(parts.back());
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Called once per project for every folder added: no copies of either path.
  Parts x{a.native()}, y{b.native()};
  for (;;) {
    const auto p = x.next(), q = y.next();
    if (p != q) return false;
    if (!p) return true;
  }
}

std::optional<std::string> path_problem(const fs::path& folder) {
  if (platform::utf8::valid(folder.native())) return std::nullopt;
  return std::string(tr("The folder's path is not valid UTF-8, and the state file keeps only UTF-8 paths. Rename the "
                        "folder and add it again.",
                        "La ruta de la carpeta no es UTF-8 válido y el archivo de estado solo guarda rutas UTF-8. "
                        "Cambia el nombre de la carpeta y añádela de nuevo."));
}

bool has_git(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / ".git", ec);
}

tarnwick_core::model::Project build_plain_project(fs::path path, std::string name) {
  tarnwick_core::model::Project p;
  p.id = tarnwick_core::session::new_uuid();
  p.name = std::move(name);
  p.path = std::move(path);
  return p;
}

std::vector<Built> build_projects(const std::vector<Pair>& pairs) {
  std::vector<Built> built;
  built.reserve(pairs.size());
  for (const auto& [path, name] : pairs) {
    if (auto problem = path_problem(path)) {
      built.emplace_back(std::unexpected(std::move(*problem)));
      continue;
    }
    auto branch = tarnwick_core::git::default_branch(path);
    if (!branch) {
      built.emplace_back(std::unexpected(fmt::format(
          fmt::runtime(tr("Could not read the default branch: {}", "No se pudo leer la rama por defecto: {}")),
          branch.error().text())));
      continue;
    }
    auto project = build_plain_project(path, name);
    project.default_branch = std::move(*branch);
    built.emplace_back(std::move(project));
  }
  return built;
}

std::expected<std::vector<ChildRepo>, std::string> child_repos(const fs::path& folder,
                                                               const std::vector<fs::path>& existing) {
  const auto unreadable = [] {
    return std::unexpected(std::string(tr("Could not read the folder.", "No se pudo leer la carpeta.")));
  };
  // The listing is read with readdir itself: a directory iterator makes a
  // path of every entry, which splits itself into parts, and the folders
  // that are not repositories are most of a listing.
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return unreadable();
  std::vector<ChildRepo> repos;
  // One look per entry: "<entry>/.git" exists only when the entry is a
  // folder (or a link to one), so it answers both questions.
  std::string probe = folder.native();
  if (!probe.ends_with('/')) probe += '/';
  const std::size_t prefix = probe.size();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return unreadable();
      break;
    }
    const std::string_view leaf = entry->d_name;
    if (leaf.starts_with('.')) continue;
    probe.resize(prefix);
    probe.append(leaf).append("/.git");
    struct stat st {};
    if (::stat(probe.c_str(), &st) != 0) continue;
    fs::path child = folder / leaf;
    const bool already = std::ranges::any_of(existing, [&](const fs::path& p) { return same_path(p, child); });
    // A listed name is a plain component (no separator, not "." or ".."):
    // its folder name is the name itself.
    repos.push_back({std::move(child), platform::utf8::lossy(leaf), already});
  }
  std::ranges::stable_sort(repos, {}, &ChildRepo::name);
  return repos;
}

std::optional<std::string> windows_drive_note(const tarnwick_core::model::Project& project) {
  const std::string path = project.path.string();
  if (!platform::utf8::valid(path) || path.size() < 2 || !is_ascii_letter(path[0]) || path[1] != ':') return std::nullopt;
  if (path.size() > 2 && path[2] != '\\') return std::nullopt;
  return fmt::format(fmt::runtime(tr("{} is on a Windows drive. If its files use Windows line endings (CRLF), git inside "
                                     "WSL can show them as modified.",
                                     "{} está en una unidad de Windows. Si sus archivos usan finales de línea de Windows "
                                     "(CRLF), git dentro de WSL puede mostrarlos como modificados.")),
                     project.name);
}

}  // namespace tarnwick::add_project
