#include <platform/files.hpp>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>

namespace platform::files {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::error_code> read_to_end(int fd, std::string& out) {
  // Straight into the string: a regular file's rest in one read (and one more
  // that sees its end), anything else 64 KiB at first and growing.
  std::size_t chunk = 64u << 10;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && st.st_size > at) chunk = std::size_t(st.st_size - at) + 1;
  }
  std::size_t used = out.size();
  for (;;) {
    // Grown without filling: the read writes the new bytes, and what it does
    // not reach is cut off below.
    if (used == out.size())
      out.resize_and_overwrite(used + std::max(chunk, used / 2), [](char*, std::size_t n) { return n; });
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(used);
      if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
      return {};
    }
    used += static_cast<std::size_t>(n);
  }
}

std::expected<bool, std::error_code> read_up_to(int fd, std::string& out, std::size_t limit) {
  char buf[65536];
  std::size_t got = 0;
  while (got <= limit) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit + 1 - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
    got += static_cast<size_t>(n);
  }
  return false;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::error_code(n < 0 ? errno : EIO, std::system_category()));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view data,
                                                  mode_t mode) {
  auto err = [](int e) { return std::unexpected(std::error_code(e, std::system_category())); };
  unsigned int salt = 0;
  if (::getrandom(&salt, sizeof salt, 0) != sizeof salt) salt = static_cast<unsigned int>(::getpid());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", salt);
  std::filesystem::path tmp = path;
  tmp += suffix;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return err(errno);
  auto fail = [&](int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return err(e);
  };
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (auto w = write_all(fd, data); !w) return fail(w.error().value());
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform::files
