/*
 * Loads project files as text, fingerprints them and saves them back by replacing them with a
 * finished temporary file. The three disk operations first resolve their path to an open parent
 * folder plus a name, then use calls relative to that descriptor. Reading hands out text, a
 * line-end flag and a fingerprint; the caller gives these back when saving, and a differing
 * fingerprint stops the save before anything is written. Nothing is kept between calls, so the
 * caller must hold the newest fingerprint.
 */
#include <tarnwick_core/project/text_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>
#include <platform/files.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::text_file {

namespace {

namespace fs = std::filesystem;
using Kind = TextFileError::Kind;
using platform::files::UniqueFd;

TextFileError files_error(files::FilesError e) {
  TextFileError out;
  out.kind = Kind::Files;
  out.files = std::move(e);
  return out;
}

TextFileError io_problem(const fs::path& path, int err) { return files_error(files::io_error(path, err)); }

TextFileError plain(Kind kind) {
  TextFileError e;
  e.kind = kind;
  return e;
}

// The file's place: the folder it is in, opened beneath the root without
// following a link, and its own name there. A parent swapped for a link
// after the check fails here instead of leading out of the project.
struct Place {
  // Used for messages and for naming the temporary file in them; the system calls here use `dir`
  // and `name` instead.
  fs::path path;  ///< absolute, for messages
  UniqueFd dir;
  std::string name;
};

std::expected<Place, TextFileError> locate(const files::Root& root, const fs::path& relative) {
  auto path = root.validate(relative, true);
  if (!path) return std::unexpected(files_error(path.error()));
  // The root itself is a folder.
  if (*path == root.path()) return std::unexpected(plain(Kind::NotRegular));
  // A hook, run only when set, in the gap between checking the path and opening its parent.
  if (files::BETWEEN_CHECK_AND_ACT) files::BETWEEN_CHECK_AND_ACT();
  auto parent = root.open_parent(*path);
  if (!parent) return std::unexpected(files_error(parent.error()));
  return Place{std::move(*path), std::move(parent->first), std::move(parent->second)};
}

// Read, stat and write all build their fingerprints here, so an untouched file compares equal
// whichever of them produced the value. Nanoseconds tell apart two saves within the same second.
undo::Fingerprint fingerprint_of(const struct stat& st) {
  return undo::Fingerprint{undo::Fingerprint::File{static_cast<std::uint64_t>(st.st_ino),
                                                   static_cast<std::uint64_t>(st.st_size),
                                                   static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)}};
}

// Best effort: a failure is logged, or printed when the log fails too, and the caller still
// returns the error that led here. A file already gone counts as removed.
void remove_temp(const Place& at, const std::string& tmp) {
  if (::unlinkat(at.dir.get(), tmp.c_str(), 0) == 0 || errno == ENOENT) return;
  std::string message =
      fmt::format("could not remove the temporal {}: {}", (at.path.parent_path() / tmp).string(), std::strerror(errno));
  if (auto logged = applog::log(applog::Level::Error, message); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
}

// Whether the user may write the file itself. Replacing it needs only the
// folder's write bit, so the file's own bits are asked first; a file without
// any write bit counts as read-only for every user, the superuser included.
bool may_write(const Place& at, const struct stat& st) {
  // Mode 0444 stops here even for the superuser, for whom the access call below could succeed.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  // The owner is judged by the owner bits alone, as the kernel does: with mode 0464 the owner may
  // not write, though the group may.
  if (::geteuid() == st.st_uid) return (st.st_mode & S_IWUSR) != 0;
  // For other users the kernel decides, using the effective ids, so group membership and access
  // lists count.
  return ::faccessat(at.dir.get(), at.name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Steps 5 to 8 of a save: temporary file, flush, mode, rename.
std::expected<void, TextFileError> replace(const Place& at, const std::string& tmp, std::string_view bytes,
                                           std::optional<mode_t> mode) {
  const fs::path tmp_path = at.path.parent_path() / tmp;
  // O_EXCL makes an already existing name fail instead of being overwritten, so the later cleanup
  // removes only a file created here. The 0666 is narrowed by the umask and stays in force when
  // `mode` is empty, that is, for a new file.
  int fd = ::openat(at.dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_problem(tmp_path, errno));
  auto written = platform::files::write_all(fd, bytes);
  // `err` keeps the first failure; later steps are skipped once it is set, but the descriptor is
  // closed in either case.
  int err = written ? 0 : written.error().value();
  // The flush comes before the rename, so the target's name is not given to content that failed to
  // reach the disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // Set after writing, since a write can clear the setuid and setgid bits; fchmod also ignores the
  // umask, so the old mode returns exactly.
  if (err == 0 && mode && ::fchmod(fd, *mode) != 0) err = errno;
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    remove_temp(at, tmp);
    return std::unexpected(io_problem(tmp_path, err));
  }
  // Both names are in the same folder, so the rename stays on one file system and swaps the file
  // in one step: readers see the old content or the new, not a mixture.
  if (::renameat(at.dir.get(), tmp.c_str(), at.dir.get(), at.name.c_str()) != 0) {
    // Saved first, because the cleanup's own system call may overwrite errno.
    int rename_err = errno;
    remove_temp(at, tmp);
    return std::unexpected(io_problem(at.path, rename_err));
  }
  return {};
}

}  // namespace

std::expected<std::pair<std::string, bool>, TextFileError> decode(std::string_view bytes) {
  if (!platform::utf8::valid(bytes)) return std::unexpected(plain(Kind::NotUtf8));
  // NUL is valid UTF-8, so the check above lets it through.
  if (bytes.find('\0') != std::string_view::npos) return std::unexpected(plain(Kind::NulByte));
  size_t crlf = 0, lf = 0;
  // A CR counts only together with the LF after it, and the extra step keeps that LF out of `lf`.
  // "a\r\nb\n" gives one of each and is refused; "a\r\nb\r\n" gives crlf = 2 and becomes the four
  // bytes "a\nb\n".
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
  // Empty input and text without line ends also leave here, marked as not CRLF.
  if (crlf == 0) return std::pair{std::string(bytes), false};
  std::string text;
  text.reserve(bytes.size() - crlf);
  for (char c : bytes)
    if (c != '\r') text.push_back(c);  // every CR is followed by LF here
  return std::pair{std::move(text), true};
}

std::expected<Loaded, TextFileError> read(const files::Root& root, const fs::path& relative) {
  auto at = locate(root, relative);
  if (!at) return std::unexpected(at.error());
  struct stat st {};
  if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(io_problem(at->path, errno));
  // Refusing by status first avoids opening special files and reading files already known to be
  // too large.
  if (!S_ISREG(st.st_mode)) return std::unexpected(plain(Kind::NotRegular));
  if (static_cast<std::uint64_t>(st.st_size) > SIZE_LIMIT) {
    TextFileError e = plain(Kind::TooLarge);
    e.size = static_cast<std::uint64_t>(st.st_size);
    return std::unexpected(e);
  }
  // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name since the status call;
  // O_NOFOLLOW refuses a link put there.
  UniqueFd fd(::openat(at->dir.get(), at->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::unexpected(io_problem(at->path, errno));
  // The fingerprint of what was opened: a file swapped in after the status
  // above is still the file whose bytes are read.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(io_problem(at->path, errno));
  if (!S_ISREG(opened.st_mode)) return std::unexpected(plain(Kind::NotRegular));
  // One byte over the limit reveals a file that grew after the check: 1,048,576 bytes are
  // accepted, while reading 1,048,577 means too large. The size reported then is what was read,
  // not the file's full length.
  std::string bytes(SIZE_LIMIT + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    // A read may return fewer bytes than asked, so the loop goes on until end of file or a full
    // buffer.
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(io_problem(at->path, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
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

// Opens only the parent folder, so the file itself need not be readable.
std::expected<undo::Fingerprint, TextFileError> stat(const files::Root& root, const fs::path& relative) {
  auto at = locate(root, relative);
  if (!at) return std::unexpected(at.error());
  struct stat st {};
  if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(io_problem(at->path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(plain(Kind::NotRegular));
  return fingerprint_of(st);
}

std::expected<undo::Fingerprint, TextFileError> write(const files::Root& root, const fs::path& relative,
                                                      std::string_view text, bool crlf,
                                                      const std::optional<undo::Fingerprint>& expected) {
  auto at = locate(root, relative);
  if (!at) return std::unexpected(at.error());
  // Stays empty when the target does not exist, which leaves the new file its creation mode.
  std::optional<mode_t> mode;
  struct stat st {};
  if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing target is fine only without `expected`; the save then creates the file.
    if (errno != ENOENT) return std::unexpected(io_problem(at->path, errno));
    if (expected) return std::unexpected(plain(Kind::ChangedOnDisk));
  } else {
    if (!S_ISREG(st.st_mode)) return std::unexpected(plain(Kind::NotRegular));
    // Drops the file type and keeps permissions with the setuid, setgid and sticky bits: 0100644
    // becomes 0644.
    mode = st.st_mode & 07777;
    if (expected && fingerprint_of(st) != *expected) return std::unexpected(plain(Kind::ChangedOnDisk));
    if (!may_write(*at, st)) return std::unexpected(plain(Kind::ReadOnly));
  }
  std::string bytes;
  if (crlf) {
    bytes.reserve(text.size() + text.size() / 32);
    // Expects line feeds only, as `decode` returns them. "a\nb" becomes "a\r\nb"; the reserve
    // above is only an estimate, and the string grows past it when lines are short.
    for (char c : text) {
      if (c == '\n') bytes.push_back('\r');
      bytes.push_back(c);
    }
  }
  auto replaced = replace(*at, files::temp_name(), crlf ? std::string_view(bytes) : text, mode);
  if (!replaced) return std::unexpected(replaced.error());
  // The rename put a new inode under the name, so the fingerprint from before the save no longer
  // matches and the next save needs this one.
  if (::fstatat(at->dir.get(), at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(io_problem(at->path, errno));
  return fingerprint_of(st);
}

// "archive.tar.gz" gives "gz" and ".bashrc" gives nothing, while "notes." gives an empty string.
// Letter case is kept.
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
