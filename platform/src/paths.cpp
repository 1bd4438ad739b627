/*
 * Works out the user's base folders from the environment and makes folders on request. The lookups
 * only build paths, falling back to places under home(), and create nothing. private_temp settles
 * on one temporary folder, remembers it behind a mutex and reuses it while it still exists; a
 * folder under XDG_RUNTIME_DIR must first pass check_private.
 */
#include <platform/paths.hpp>

#include <platform/environment.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

namespace platform::paths {

namespace {

fs::path env_dir(const char* name, const fs::path& fallback) {
  // An empty value needs no case of its own: it does not start with a slash, so the fallback is
  // taken.
  const auto value = environment::get(name);
  // XDG says relative values are invalid and must be ignored.
  if (value && value->starts_with('/')) return fs::path(*value);
  return fallback;
}

std::expected<void, std::string> check_private(const fs::path& dir) {
  struct stat st {};
  // lstat looks at the name itself, so a link to a folder is refused as not being a folder.
  if (lstat(dir.c_str(), &st) != 0)
    return std::unexpected(fmt::format("cannot read {}: {}", dir.string(), std::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != geteuid())
    return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  // Any group or other permission bit fails: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
  // does not.
  if ((st.st_mode & 077) != 0)
    return std::unexpected(fmt::format("{} can be read by other users", dir.string()));
  return {};
}

}  // namespace

fs::path home() {
  if (auto h = environment::non_empty("HOME")) return fs::path(*h);
  // The reentrant form: any thread may ask.
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // pw_dir points into the local buffer, so the path is built from it before returning.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
    return fs::path(found->pw_dir);
  return fs::path("/");
}

fs::path data_home() { return env_dir("XDG_DATA_HOME", home() / ".local" / "share"); }
fs::path state_home() { return env_dir("XDG_STATE_HOME", home() / ".local" / "state"); }
fs::path cache_home() { return env_dir("XDG_CACHE_HOME", home() / ".cache"); }
fs::path config_home() { return env_dir("XDG_CONFIG_HOME", home() / ".config"); }

fs::path application_support(const fs::path& rest) { return data_home() / rest; }
fs::path logs(const fs::path& rest) { return state_home() / rest; }
fs::path caches(const fs::path& rest) { return cache_home() / rest; }

std::expected<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("empty folder name"));
  fs::path built;
  // Goes from the top down: "/a/b" gives "/", which is skipped, then "/a" and "/a/b". Folders
  // already there are accepted through EEXIST.
  for (const auto& part : dir) {
    built /= part;
    if (built == built.root_path()) continue;
    if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("cannot create {}: {}", built.string(), std::strerror(errno)));
  }
  struct stat st {};
  // EEXIST may have come from a file or a link, so the last name is checked once more.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(fmt::format("{} is not a folder", dir.string()));
  return {};
}

std::expected<fs::path, std::string> private_temp() {
  static std::mutex lock;
  static fs::path made;
  // Held to the end, so two threads that ask first cannot each make a folder.
  std::lock_guard guard(lock);
  // A cleaner of old temporary files (or the end of a login) may take the
  // folder away under a long-running program: then it is made again.
  struct stat cached {};
  if (!made.empty() && lstat(made.c_str(), &cached) == 0 && S_ISDIR(cached.st_mode)) return made;
  made.clear();
  const auto runtime = environment::get("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && runtime->starts_with('/') && stat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    fs::path dir = fs::path(*runtime) / "tarnwick";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
    // The folder may have existed before, so its owner and mode are checked; a failure is returned
    // and does not lead on to /tmp.
    if (auto ok = check_private(dir); !ok) return std::unexpected(ok.error());
    made = dir;
    return made;
  }
  std::string tmpl = "/tmp/tarnwick-XXXXXX";
  // mkdtemp writes the chosen name over the X's in tmpl and makes the folder with mode 0700.
  if (!mkdtemp(tmpl.data()))
    return std::unexpected(fmt::format("cannot create a temporary folder: {}", std::strerror(errno)));
  made = tmpl;
  return made;
}

}  // namespace platform::paths
