#include <tarnwick_core/metrics/metrics.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include <platform/lang.hpp>

namespace tarnwick_core::metrics {

std::string MetricsError::text() const {
  using platform::lang::tr;
  switch (kind) {
    case MetricsErrorKind::NotFound:
      return fmt::format(fmt::runtime(tr("{} does not exist", "{} no existe")), path.string());
    case MetricsErrorKind::Io:
      return fmt::format(fmt::runtime(tr("could not read {}: {}", "no se pudo leer {}: {}")), path.string(), message);
    case MetricsErrorKind::CommandFailed:
    case MetricsErrorKind::Parse: return message;
  }
  return message;
}

std::expected<std::string, MetricsError> read_text(const std::filesystem::path& path) {
  auto fail = [&](int err) {
    MetricsError e{err == ENOENT || err == ENOTDIR ? MetricsErrorKind::NotFound : MetricsErrorKind::Io, path,
                   std::strerror(err)};
    return std::unexpected(std::move(e));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(err ? err : EINVAL);
  }
  std::string text;
  text.reserve(std::size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  ::close(fd);
  return text;
}

}  // namespace tarnwick_core::metrics
