/*
 * Moves whole files through raw read and write loops, and builds on them lookups and replacements
 * relative to an open folder descriptor. A bounded read goes from open_beneath to a type and size
 * check on the opened descriptor, then to read_up_to. A replacement fills a temporary file through
 * write_all and renames it over the target. The variants that take a path open its parent folder
 * and pass on the last name.
 */
#include <platform/files.hpp>
#include <platform/files_beneath.hpp>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <vector>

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
    // The extra byte lets the end be seen without growing the string again. With 100 bytes left
    // and an empty string, the chunk is 101: the first read returns 100, the second has one free
    // byte and returns 0. A file that reports size 0 keeps the 64 KiB chunk.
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
      // Cuts off the unwritten tail on failure as well as at the end, so the string keeps just the
      // bytes that arrived.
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
    // Asking for one byte beyond the limit tells a full file from a longer one. With a limit of
    // 10, ten bytes and then a 0 return true, while an eleventh byte ends the loop and returns
    // false.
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
    // A write that returns 0 sets no errno, so EIO is reported instead of looping forever.
    if (n <= 0) return std::unexpected(std::error_code(n < 0 ? errno : EIO, std::system_category()));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

int open_beneath(int dir, const std::filesystem::path& relative, int flags) {
  struct open_how how {};
  how.flags = std::uint64_t(flags) | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const char* rel = relative.empty() ? "." : relative.c_str();
  for (;;) {
    long fd = ::syscall(SYS_openat2, dir, rel, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) break;
    // openat2 may answer EAGAIN when a rename elsewhere races with resolving "..", so it is
    // retried like an interrupted call.
    if (errno != EINTR && errno != EAGAIN) return -errno;
  }
  // No openat2: one name at a time, none of them followed.
  if (relative.is_absolute()) return -EXDEV;
  UniqueFd at;
  int current = dir;
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string name = part.string();
    // This walk refuses every "..", even in "a/../b", which stays inside the folder and which
    // RESOLVE_BENEATH accepts.
    if (name == "..") return -EXDEV;
    if (!name.empty() && name != ".") names.push_back(name);
  }
  if (names.empty()) names.push_back(".");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    // The caller's flags apply to the last name only. For "a/b/c", a and b are opened as plain
    // read-only folders and c with the flags given.
    const int fd = ::openat(current, names[i].c_str(),
                            (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    if (last) return fd;
    // Closes the folder of the step before, now that the next one is open. The caller's dir is
    // never stored in at, so it stays open.
    at = UniqueFd(fd);
    current = fd;
  }
  return -ENOENT;
}

std::expected<std::string, ReadError> read_regular_beneath(int dir, const std::filesystem::path& relative,
                                                           std::size_t limit) {
  auto io = [](int e) { return std::unexpected(ReadError{ReadError::Kind::Io, std::error_code(e, std::system_category()), 0}); };
  // The type can only be checked once the file is open, so the open itself must not wait. O_NOCTTY
  // keeps a terminal found here from becoming the controlling one.
  const int fd = open_beneath(dir, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd == -ELOOP || fd == -EXDEV)
    return std::unexpected(ReadError{ReadError::Kind::Link, std::error_code(-fd, std::system_category()), 0});
  if (fd < 0) return io(-fd);
  UniqueFd owned(fd);
  struct stat st {};
  // Asks about the descriptor, not the name, so the file checked is the one that is read even if
  // the name is swapped meanwhile.
  if (::fstat(fd, &st) != 0) return io(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{ReadError::Kind::NotRegular, {}, 0});
  // An early answer that saves the reading. A file that grows after this point is caught by
  // read_up_to, and the size reported is then limit + 1.
  if (std::uint64_t(st.st_size) > limit)
    return std::unexpected(ReadError{ReadError::Kind::TooLarge, {}, std::uint64_t(st.st_size)});
  std::string bytes;
  auto read = read_up_to(fd, bytes, limit);
  if (!read) return io(read.error().value());
  if (!*read) return std::unexpected(ReadError{ReadError::Kind::TooLarge, {}, bytes.size()});
  return bytes;
}

std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path, std::size_t limit) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(ReadError{ReadError::Kind::Io, std::error_code(errno, std::system_category()), 0});
  UniqueFd owned(dir);
  return read_regular_beneath(dir, path.filename(), limit);
}

std::expected<UniqueFd, std::error_code> make_folders_beneath(int dir, const std::filesystem::path& relative) {
  auto err = [](int e) { return std::unexpected(std::error_code(e, std::system_category())); };
  if (relative.is_absolute()) return err(EXDEV);
  // Opens a second descriptor for the same folder, so at can close it without touching the
  // caller's dir. It is also the result when relative is empty.
  const int first = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (first < 0) return err(errno);
  UniqueFd at(first);
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return err(EXDEV);
    // EEXIST is also the answer for a file or a link of that name, so the openat below decides
    // whether it is a real folder.
    if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return err(errno);
    const int next = ::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return err(errno);
    at = UniqueFd(next);
  }
  return at;
}

std::expected<void, std::error_code> replace_file_at(int dir, const std::string& name, std::string_view data,
                                                     mode_t mode) {
  auto err = [](int e) { return std::unexpected(std::error_code(e, std::system_category())); };
  unsigned int salt = 0;
  // The salt only has to make a clash unlikely, because O_EXCL turns one into an error; the
  // process id serves when no random bytes come.
  if (::getrandom(&salt, sizeof salt, 0) != sizeof salt) salt = static_cast<unsigned int>(::getpid());
  char suffix[32];
  // Padded to eight hex digits: a salt of 42 turns "state" into "state.0000002a.tmp".
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", salt);
  const std::string tmp = name + suffix;
  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return err(errno);
  auto fail = [&](int e) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, tmp.c_str(), 0);
    return err(e);
  };
  // The mode given to openat is reduced by the umask; this sets it exactly.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  if (auto w = write_all(fd, data); !w) return fail(w.error().value());
  // The data must reach the disk before the rename, or a crash could leave the name on an
  // incomplete file.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  int closed = ::close(fd);
  // Cleared before the result is checked: Linux frees the number even when close fails, and fail
  // must not close it again once another thread may have received it.
  fd = -1;
  if (closed != 0) return fail(errno);
  if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) return fail(errno);
  ::fsync(dir);
  return {};
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view data,
                                                  mode_t mode) {
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  UniqueFd owned(dir);
  return replace_file_at(dir, path.filename().string(), data, mode);
}

}  // namespace platform::files
