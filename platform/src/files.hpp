#pragma once
// Reading and writing a whole file through an open descriptor: the loops
// every caller that opens files with its own flags (no links, exclusive
// creation, no blocking) shares.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::files {

/// Owns one open descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives up ownership and returns the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes the descriptor held, if any.
  void reset();

 private:
  int fd_ = -1;
};

/// Reads from `fd` to its end, retrying interrupted reads, and appends to
/// `out`. Does not close `fd`. Fails with the system's error.
std::expected<void, std::error_code> read_to_end(int fd, std::string& out);

/// Reads from `fd` as `read_to_end` does, but at most `limit` + 1 bytes:
/// true when the end came within `limit` bytes, false when more follow (the
/// rest is left unread). Does not close `fd`. Fails with the system's error.
std::expected<bool, std::error_code> read_up_to(int fd, std::string& out, std::size_t limit);

/// Writes all of `data` to `fd`, retrying interrupted and short writes. Does
/// not close `fd`. Fails with the system's error (EIO when nothing more can
/// be written).
std::expected<void, std::error_code> write_all(int fd, std::string_view data);

/// Replaces `path` with `data` in one rename: a temporary file beside it
/// (made O_EXCL|O_NOFOLLOW with `mode`), written, synced, renamed over the
/// file, then the folder synced. On failure `path` is as it was and the
/// temporary file is gone. Fails with the system's error.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view data,
                                                  mode_t mode = 0600);

}  // namespace platform::files
