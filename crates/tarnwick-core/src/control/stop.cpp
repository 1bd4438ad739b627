/*
 * Carries out a stop of computer control in two independent steps: one creates or deletes an empty
 * flag file under the state folder, the other walks the process table and sends SIGTERM to
 * matching servers. Neither step calls the other, so a caller that wants both must ask for both.
 * They share only the state folder, which also serves as text to compare with a server's
 * arguments.
 */
#include <tarnwick_core/control/stop.hpp>

#include <platform/files.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

namespace tarnwick_core::control {

namespace fs = std::filesystem;

fs::path stop_file(const fs::path& state_dir) { return state_dir / "control" / "stop"; }

std::expected<void, std::string> set_stopped(const fs::path& state_dir, bool stopped) {
  const fs::path file = stop_file(state_dir);
  auto failure = [&](const std::string& reason) { return std::unexpected(file.string() + ": " + reason); };
  if (!stopped) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return failure(std::strerror(errno));
    return {};
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return failure(ec.message());
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the
  // truncation cannot empty the file a link points to. An existing stop file is simply emptied
  // again.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failure(std::strerror(errno));
  ::close(fd);
  return {};
}

namespace {

// The NUL-separated arguments of /proc/<pid>/cmdline; empty when unreadable
// (a process that ends while it is read gives ESRCH).
std::vector<std::string> arguments_of(const fs::path& cmdline) {
  std::string text;
  const int fd = ::open(cmdline.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const bool read = platform::files::read_to_end(fd, text).has_value();
  ::close(fd);
  if (!read) return {};
  std::vector<std::string> args;
  // Stepping past one NUL at a time keeps empty arguments: "a\0\0b\0" gives "a", "", "b", and the
  // final NUL adds no extra entry.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    args.emplace_back(text, at, end - at);
    at = end + 1;
  }
  return args;
}

}  // namespace

std::expected<std::size_t, std::string> stop_servers(const fs::path& state_dir, const fs::path& proc) {
  // The folder is compared as text, so another spelling of the same folder, such as one with a
  // trailing slash, does not match.
  const std::array<std::string, 4> wanted = {"control", "mcp", "--state-dir", state_dir.string()};
  const pid_t self = ::getpid();
  const uid_t me = ::getuid();
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  if (ec) return std::unexpected("could not list " + proc.string() + ": " + ec.message());
  std::size_t signalled = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("could not list " + proc.string() + ": " + ec.message());
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are a whole positive number are processes: "self" fails to parse, and "12ab"
    // stops before its end.
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0 || pid == self) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
    std::vector<std::string> args = arguments_of(it->path() / "cmdline");
    // The size test comes first because it makes `args.begin() + 1` and the four elements after it
    // valid; the program's own path at index 0 is not compared.
    if (args.size() != wanted.size() + 1 || !std::equal(wanted.begin(), wanted.end(), args.begin() + 1)) continue;
    if (::kill(pid, SIGTERM) == 0) ++signalled;
    else if (errno != ESRCH) return std::unexpected("could not signal " + name + ": " + std::strerror(errno));
  }
  return signalled;
}

}  // namespace tarnwick_core::control
