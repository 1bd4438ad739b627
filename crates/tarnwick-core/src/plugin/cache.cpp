// Private copies of approved plug-ins. The agent reads a plug-in folder
// long after its hash was checked; it is given a copy, named by the hash,
// holding the very bytes that were hashed, so a later change of the original
// folder cannot reach it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <random>

#include <platform/files.hpp>
#include <tarnwick_core/plugin/plugin.hpp>

namespace tarnwick_core::plugin {

namespace {

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::string random_suffix() {
  std::random_device rd;
  return fmt::format("{}.{:08x}{:08x}", ::getpid(), rd(), rd());
}

std::expected<void, Problem> write_file(const fs::path& path, const std::string& content, bool executable) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_problem(path, last_error()));
  if (auto written = platform::files::write_all(fd, content); !written) {
    ::close(fd);
    return std::unexpected(io_problem(path, written.error()));
  }
  if (::fchmod(fd, executable ? 0555 : 0444) != 0 || ::close(fd) != 0) return std::unexpected(io_problem(path, last_error()));
  return {};
}

std::expected<void, Problem> write_tree(const fs::path& dir, const FolderFiles& read) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_problem(dir, ec));
  for (const auto& [rel, content] : read.files) {
    fs::path target = dir / rel;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(io_problem(target.parent_path(), ec));
    if (auto ok = write_file(target, content, read.executable.contains(rel)); !ok) return ok;
  }
  return {};
}

// The copy, when it is there and still holds the approved bytes.
std::optional<Plugin> existing(const fs::path& dir, const Plugin& approved) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  auto p = load(dir, approved.from_project);
  if (!p || p->hash != approved.hash || p->name != approved.name) return std::nullopt;
  return std::move(*p);
}

}  // namespace

std::expected<std::optional<Plugin>, Problem> cached_copy(const Plugin& approved, const fs::path& cache) {
  // A copy that still carries the approved hash holds the approved bytes,
  // whatever the original folder holds by now.
  fs::path dir = cache / approved.hash;
  if (auto p = existing(dir, approved)) return p;
  auto read = read_folder(approved.folder);
  if (!read) return std::unexpected(read.error());
  if (folder_hash(read->files) != approved.hash) return std::nullopt;
  std::error_code ec;
  fs::remove_all(dir, ec);  // a copy that no longer holds its hash is ours to replace
  fs::path tmp = cache / (approved.hash + ".tmp." + random_suffix());
  auto written = write_tree(tmp, *read);
  if (written && ::rename(tmp.c_str(), dir.c_str()) == 0) {
    // The copy holds the bytes just read and hashed: its record is made from
    // them, without reading the copy back (a later launch checks it again).
    fs::path root = fs::canonical(dir, ec);
    if (ec) return std::unexpected(io_problem(dir, ec));
    auto p = parse_plugin(root, approved.from_project, read->files, approved.hash);
    if (!p) return std::unexpected(p.error());
    return std::move(*p);
  }
  auto failure = written ? io_problem(dir, last_error()) : written.error();
  fs::remove_all(tmp, ec);
  // Another launch may have placed the same copy meanwhile.
  if (auto p = existing(dir, approved)) return p;
  return std::unexpected(failure);
}

}  // namespace tarnwick_core::plugin
