#pragma once
// Reading and writing a whole file through an open descriptor: the loops
// every caller that opens files with its own flags (no links, exclusive
// creation, no blocking) shares.

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace platform::files {

/// Reads from `fd` to its end, retrying interrupted reads, and appends to
/// `out`. Does not close `fd`. Fails with the system's error.
std::expected<void, std::error_code> read_to_end(int fd, std::string& out);

/// Writes all of `data` to `fd`, retrying interrupted and short writes. Does
/// not close `fd`. Fails with the system's error (EIO when nothing more can
/// be written).
std::expected<void, std::error_code> write_all(int fd, std::string_view data);

}  // namespace platform::files
