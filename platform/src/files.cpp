#include <platform/files.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform::files {

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::error_code> read_to_end(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return {};
    out.append(buf, static_cast<size_t>(n));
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

std::expected<void, std::error_code> skip_to_end(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return {};
  }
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

}  // namespace platform::files
