#include <tarnwick_core/store/applog.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include <platform/paths.hpp>

namespace tarnwick_core::applog {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> LEVEL_WORDS = {"INFO", "WARN", "ERROR"};

LogError os_error(std::string_view what, const fs::path& path, int err) {
  return LogError{fmt::format("could not {} {}: {}", what, path.string(), std::strerror(err))};
}

// The log tells what the user's agents did: only its owner reads it. A file
// or folder of ours left readable by others (an older version) is closed up.
void keep_private(int fd, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) (void)::fchmod(fd, mode);
}

std::expected<void, LogError> make_log_dir(const fs::path& dir) {
  if (auto made = platform::paths::ensure_private_dir(dir); !made) {
    // A folder reached through a link is used as it is.
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected(LogError{fmt::format("could not create {}: {}", dir.string(), made.error())});
    return {};
  }
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // A folder others may write in (the temporary folder, with its sticky
    // bit) is shared, not ours: closing it would lock every other user out.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & (S_ISVTX | S_IWOTH)) == 0) keep_private(fd, 0700);
    ::close(fd);
  }
  return {};
}

std::expected<void, LogError> append_all(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error("open", path, errno));
  keep_private(fd, 0600);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n == 0 ? EIO : errno;
      ::close(fd);
      return std::unexpected(os_error("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error("write", path, errno));
  return {};
}

// The process-wide cell. Never destroyed: detached jobs may log while the
// process exits.
struct Cell {
  std::mutex lock;
  std::optional<Logger> logger;
  bool poisoned = false;
};

Cell& cell() {
  static Cell* the_cell = new Cell;
  return *the_cell;
}

}  // namespace

std::string_view level_word(Level level) { return LEVEL_WORDS[static_cast<size_t>(level)]; }

fs::path default_log_path() { return platform::paths::logs("tarnwick/tarnwick.log"); }

fs::path rotated_path(const fs::path& log_path) {
  fs::path rotated = log_path;
  rotated += ".1";
  return rotated;
}

std::string format_line(std::string_view stamp, Level level, std::string_view message) {
  std::string line;
  line.reserve(stamp.size() + message.size() + 8);
  line.append(stamp);
  line.push_back(' ');
  line.append(level_word(level));
  line.push_back(' ');
  for (char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return line;
}

std::string utc_stamp_millis() {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(system_clock::now());
  auto secs = floor<seconds>(ms);
  std::time_t t = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, (ms - secs).count());
}

std::expected<void, LogError> Logger::write(Level level, std::string_view message) const {
  if (fs::path dir = path.parent_path(); !dir.empty()) {
    if (auto made = make_log_dir(dir); !made) return std::unexpected(made.error());
  }
  std::string line = format_line(utc_stamp_millis(), level, message);
  line.push_back('\n');
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > 0 && size + line.size() > max_bytes) {
      fs::path rotated = rotated_path(path);
      if (::rename(path.c_str(), rotated.c_str()) != 0) return std::unexpected(os_error("rotate", path, errno));
    }
  } else if (errno != ENOENT) {
    return std::unexpected(os_error("examine", path, errno));
  }
  return append_all(path, line);
}

bool init(Logger logger) {
  Cell& c = cell();
  std::lock_guard guard(c.lock);
  if (c.logger) return false;
  c.logger = std::move(logger);
  return true;
}

std::expected<void, LogError> log(Level level, std::string_view message) {
  Cell& c = cell();
  std::lock_guard guard(c.lock);
  if (!c.logger) return std::unexpected(LogError{"applog::init was not called"});
  if (c.poisoned) return std::unexpected(LogError{"the log mutex is poisoned"});
  try {
    return c.logger->write(level, message);
  } catch (...) {
    // A writer aborted mid-line (out of memory): later calls refuse, as the
    // file may hold half a line.
    c.poisoned = true;
    return std::unexpected(LogError{"the log mutex is poisoned"});
  }
}

}  // namespace tarnwick_core::applog
