#pragma once
// Windows paths as the same file's path inside a named WSL distribution:
// drives under /mnt/<letter>, \\wsl$ and \\wsl.localhost shares of that
// distribution, with the \\?\ and \\?\UNC\ prefixes removed first.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::wsl {

/// The Linux path of a Windows path (bytes) inside `distro`, or nothing when
/// the path has no place there (other shares, relative or Linux paths, bad UTF-8).
std::optional<std::string> to_linux(std::string_view windows_path, std::string_view distro);

}  // namespace tarnwick_core::wsl
