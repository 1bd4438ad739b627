#pragma once
// Files reached beneath an open folder without following links: opening,
// reading a regular file without ever blocking on a named pipe, making
// folders, and replacing a file in one rename there. For what an agent or
// another program may have put in the way (a link swapped for a folder, a
// pipe for a file, a file grown huge).

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <platform/files.hpp>

namespace platform::files {

/// Opens `relative` beneath the open folder `dir` with `flags` (close-on-exec
/// added): no symbolic link anywhere on the way and no step out of the
/// folder ("" is the folder itself). The descriptor, or -errno (ELOOP or
/// EXDEV for a link or a step outside). Kernels without openat2 walk the
/// names one by one, each opened with O_NOFOLLOW.
int open_beneath(int dir, const std::filesystem::path& relative, int flags);

/// Why `read_regular_beneath` read nothing.
struct ReadError {
  enum class Kind { Io, Link, NotRegular, TooLarge };
  Kind kind = Kind::Io;
  std::error_code error;   ///< Io and Link (a link on the way, or a step outside): the system's error
  std::uint64_t size = 0;  ///< TooLarge: the bytes found (more than the limit)
};

/// Reads the regular file `relative` beneath the folder `dir` whole when it
/// holds at most `limit` bytes. It is opened as `open_beneath` does and
/// without blocking (a named pipe or a device swapped in never hangs the
/// reader), then checked to be a regular file; never more than `limit` + 1
/// bytes are read, however much it grows meanwhile.
std::expected<std::string, ReadError> read_regular_beneath(int dir, const std::filesystem::path& relative,
                                                           std::size_t limit);

/// `read_regular_beneath` for a `path` whose folder is trusted: the folder
/// is opened as it is, the last name is never followed.
std::expected<std::string, ReadError> read_regular(const std::filesystem::path& path, std::size_t limit);

/// Opens the folder `relative` beneath the open folder `dir`, making the
/// missing folders on the way (0777 before the mask), each one opened
/// without following a link: a link or a file planted on the way fails
/// with ELOOP or ENOTDIR instead of leading elsewhere. ".." and absolute
/// paths fail with EXDEV.
std::expected<UniqueFd, std::error_code> make_folders_beneath(int dir, const std::filesystem::path& relative);

/// `replace_file` for the name `name` in the open folder `dir`: the
/// temporary name and the rename are both made there, so a folder swapped
/// for a link meanwhile cannot redirect the write.
std::expected<void, std::error_code> replace_file_at(int dir, const std::string& name, std::string_view data,
                                                     mode_t mode = 0600);

}  // namespace platform::files
