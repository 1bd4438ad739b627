#pragma once
// Reading a whole file from an open descriptor, the one loop every caller
// that opens files with its own flags (no links, no blocking) shares.

#include <expected>
#include <string>
#include <system_error>

namespace platform::files {

/// Reads from `fd` to its end, retrying interrupted reads, and appends to
/// `out`. Does not close `fd`. Fails with the system's error.
std::expected<void, std::error_code> read_to_end(int fd, std::string& out);

}  // namespace platform::files
