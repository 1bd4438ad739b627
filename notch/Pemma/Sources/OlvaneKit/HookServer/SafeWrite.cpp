/*
 * Replaces a file in one step, so that a reader sees either the old content or the complete new
 * one. The bytes go to a temporary file beside the target, which gets its mode and is flushed
 * before a rename puts it in place. Each failure up to the rename removes the temporary file,
 * leaves the target as it was and comes back as a readable message.
 */
#include "SafeWrite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <platform/files.hpp>

namespace pemma {

namespace {

// Takes the error number as a parameter because cleanup calls made before the message is built can
// overwrite errno.
std::string failure(const char* what, const std::filesystem::path& path, int error) {
  return std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode) {
  std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  // The temporary file shares the target's folder because rename cannot cross file systems. With
  // process id 4242, lk-hook is first written as lk-hook.olvane-4242.
  std::filesystem::path temp = folder / (path.filename().string() + ".olvane-" + std::to_string(::getpid()));
  // O_EXCL makes the open fail when the name already exists, even as a symbolic link, so the bytes
  // never land in a file that something else put there.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Mode 0600 keeps the unfinished file private to its owner; the caller's mode is set once the
  // content is complete.
  int fd = ::open(temp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier run of this same process id that did not finish.
    ::unlink(temp.c_str());
    // Tried only once more: if the name is still taken, the second errno is the one reported.
    fd = ::open(temp.c_str(), flags, 0600);
  }
  if (fd < 0) return std::unexpected(failure("create", temp, errno));
  // For failures while fd is still open: it closes and unlinks, so each caller must return its
  // result at once and not touch fd again.
  auto fail = [&](const char* what, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(failure(what, path, error));
  };
  if (auto written = platform::files::write_all(fd, bytes); !written) return fail("write", written.error().value());
  // fchmod sets the exact mode, whereas a mode given to open would be reduced by the process's
  // umask.
  if (::fchmod(fd, mode) != 0) return fail("set the mode of", errno);
  // Flushed before the rename, since otherwise a crash could leave the new name pointing at
  // missing or partial content.
  if (::fsync(fd) != 0) return fail("flush", errno);
  // A delayed write error can first show up here. The fail lambda is not used because it would
  // close the descriptor a second time.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure("write", path, error));
  }
  // If path is a symbolic link, rename replaces the link itself and leaves the file it points to
  // unchanged.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(failure("replace", path, error));
  }
  // Flushing the folder asks the system to make the rename itself last through a crash. Errors
  // here are ignored because the new file is already in place.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace pemma
