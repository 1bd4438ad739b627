#include <tarnwick_core/project/text_file.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::text_file {

namespace {

namespace fs = std::filesystem;
using Kind = TextFileError::Kind;

std::error_code os_error(int err) { return std::error_code(err, std::generic_category()); }

TextFileError problem(PathProblem::Kind kind, fs::path path, std::error_code ec = {}) {
  TextFileError e;
  e.kind = Kind::Files;
  e.files = PathProblem{kind, std::move(path), ec};
  return e;
}

TextFileError io_problem(const fs::path& path, int err) { return problem(PathProblem::Kind::Io, path, os_error(err)); }

TextFileError plain(Kind kind) {
  TextFileError e;
  e.kind = kind;
  return e;
}

bool within(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

bool is_git(const fs::path& component) {
  std::string c = component.string();
  if (c.size() != 4 || c[0] != '.') return false;
  for (size_t i = 1; i < 4; ++i) c[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(c[i])));
  return c == ".git";
}

// Confines `relative` to the canonical project folder `root`, refusing
// ".git": the resolved parent folder joined with the last component, so a
// link in a parent folder cannot lead out of the project.
std::expected<fs::path, TextFileError> confine(const fs::path& root, const fs::path& relative) {
  fs::path joined = relative.is_absolute() ? relative : root / relative;
  fs::path normal = joined.lexically_normal();
  if (!within(normal, root)) return std::unexpected(problem(PathProblem::Kind::Outside, joined));
  for (const fs::path& part : normal)
    if (is_git(part)) return std::unexpected(problem(PathProblem::Kind::InsideGit, joined));
  if (normal.filename().empty() || normal == root) return root;
  fs::path parent = normal.parent_path();
  char resolved[PATH_MAX];
  if (!::realpath(parent.c_str(), resolved)) return std::unexpected(io_problem(parent, errno));
  fs::path real_parent(resolved);
  if (!within(real_parent, root)) return std::unexpected(problem(PathProblem::Kind::Outside, joined));
  return real_parent / normal.filename();
}

undo::Fingerprint fingerprint_of(const struct stat& st) {
  return undo::Fingerprint{undo::Fingerprint::File{static_cast<std::uint64_t>(st.st_ino),
                                                   static_cast<std::uint64_t>(st.st_size),
                                                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)}};
}

std::string temp_name() {
  std::array<unsigned char, 16> id{};
  size_t got = 0;
  while (got < id.size()) {
    ssize_t n = ::getrandom(id.data() + got, id.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string name = ".tarnwick-tmp-";
  for (unsigned char b : id) name += fmt::format("{:02x}", b);
  return name;
}

void remove_temp(const fs::path& tmp) {
  if (::unlink(tmp.c_str()) == 0 || errno == ENOENT) return;
  std::string message = fmt::format("could not remove the temporal {}: {}", tmp.string(), std::strerror(errno));
  if (auto logged = applog::log(applog::Level::Error, message); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
}

// Steps 5 to 8 of a save: temporary file, flush, mode, rename.
std::expected<void, TextFileError> replace(const fs::path& target, const fs::path& tmp, std::string_view bytes,
                                           std::optional<mode_t> mode) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_problem(tmp, errno));
  auto written = platform::files::write_all(fd, bytes);
  int err = written ? 0 : written.error().value();
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err == 0 && mode && ::chmod(tmp.c_str(), *mode) != 0) err = errno;
  if (err != 0) {
    remove_temp(tmp);
    return std::unexpected(io_problem(tmp, err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int rename_err = errno;
    remove_temp(tmp);
    return std::unexpected(io_problem(target, rename_err));
  }
  return {};
}

}  // namespace

std::string PathProblem::text() const {
  switch (kind) {
    case Kind::Outside:
      return fmt::format(fmt::runtime(platform::lang::tr("path {} is outside the project", "la ruta {} está fuera del proyecto")),
                         path.string());
    case Kind::InsideGit:
      return fmt::format(fmt::runtime(platform::lang::tr("path {} is inside .git, which tarnwick never writes",
                                                 "la ruta {} está dentro de .git, y tarnwick nunca escribe ahí")),
                         path.string());
    case Kind::Io:
      break;
  }
  return fmt::format(fmt::runtime(platform::lang::tr("I/O error in {}: {}", "error de E/S en {}: {}")), path.string(),
                     error.message());
}

std::expected<std::pair<std::string, bool>, TextFileError> decode(std::string_view bytes) {
  if (!platform::utf8::valid(bytes)) return std::unexpected(plain(Kind::NotUtf8));
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(plain(Kind::NulByte));
  size_t crlf = 0, lf = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') return std::unexpected(plain(Kind::MixedLineEnds));
      ++crlf;
      ++i;
    } else if (bytes[i] == '\n') {
      ++lf;
    }
  }
  if (crlf > 0 && lf > 0) return std::unexpected(plain(Kind::MixedLineEnds));
  if (crlf == 0) return std::pair{std::string(bytes), false};
  std::string text;
  text.reserve(bytes.size() - crlf);
  for (char c : bytes)
    if (c != '\r') text.push_back(c);  // every CR is followed by LF here
  return std::pair{std::move(text), true};
}

std::expected<Loaded, TextFileError> read(const fs::path& root, const fs::path& relative) {
  auto path = confine(root, relative);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) return std::unexpected(io_problem(*path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(plain(Kind::NotRegular));
  if (static_cast<std::uint64_t>(st.st_size) > SIZE_LIMIT) {
    TextFileError e = plain(Kind::TooLarge);
    e.size = static_cast<std::uint64_t>(st.st_size);
    return std::unexpected(e);
  }
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(io_problem(*path, errno));
  struct stat opened {};
  ::fstat(fd, &opened);
  std::string bytes(SIZE_LIMIT + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return std::unexpected(io_problem(*path, err));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > SIZE_LIMIT) {
    TextFileError e = plain(Kind::TooLarge);
    e.size = got;
    return std::unexpected(e);
  }
  bytes.resize(got);
  auto decoded = decode(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  return Loaded{fingerprint_of(opened), std::move(decoded->first), decoded->second};
}

std::expected<undo::Fingerprint, TextFileError> stat(const fs::path& root, const fs::path& relative) {
  auto path = confine(root, relative);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) return std::unexpected(io_problem(*path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(plain(Kind::NotRegular));
  return fingerprint_of(st);
}

std::expected<undo::Fingerprint, TextFileError> write(const fs::path& root, const fs::path& relative,
                                                      std::string_view text, bool crlf,
                                                      const std::optional<undo::Fingerprint>& expected) {
  auto path = confine(root, relative);
  if (!path) return std::unexpected(path.error());
  std::optional<mode_t> mode;
  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(io_problem(*path, errno));
    if (expected) return std::unexpected(plain(Kind::ChangedOnDisk));
  } else {
    if (!S_ISREG(st.st_mode)) return std::unexpected(plain(Kind::NotRegular));
    mode = st.st_mode & 07777;
    if (expected && fingerprint_of(st) != *expected) return std::unexpected(plain(Kind::ChangedOnDisk));
  }
  fs::path tmp = path->parent_path() / temp_name();
  std::string bytes;
  if (crlf) {
    bytes.reserve(text.size() + text.size() / 32);
    for (char c : text) {
      if (c == '\n') bytes.push_back('\r');
      bytes.push_back(c);
    }
  }
  auto replaced = replace(*path, tmp, crlf ? std::string_view(bytes) : text, mode);
  if (!replaced) return std::unexpected(replaced.error());
  if (::lstat(path->c_str(), &st) != 0) return std::unexpected(io_problem(*path, errno));
  return fingerprint_of(st);
}

std::optional<std::string> language_of(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string ext = name.extension().string();
  if (ext.empty()) return std::nullopt;
  ext.erase(0, 1);
  if (!platform::utf8::valid(ext)) return std::nullopt;
  return ext;
}

}  // namespace tarnwick_core::text_file
