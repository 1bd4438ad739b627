#pragma once
// Cargo build folders ("target" beside a Cargo.toml, marked by the standard
// cache-directory tag): finding one, measuring it and deleting it. Symbolic
// links are never followed: a "target" that is a link is no build folder,
// and links inside one are neither counted nor followed when it is deleted.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarnwick_core::build_cache {

namespace fs = std::filesystem;

/// A failed measure or deletion: what failed, on which path.
struct CacheError {
  fs::path path;
  std::string reason;  ///< the system's text, or ours
  bool invalid_input = false;  ///< the folder has no build folder (nothing was touched)
  /// "<path>: <reason>", or the reason alone when it names the folder.
  std::string text() const;
};

/// The first 43 bytes of a cache-directory tag.
inline constexpr std::string_view CACHEDIR_SIGNATURE = "Signature: 8a477f597d28d172789f06886806bc55";

/// `folder`/target when it is a real folder (not a link), `folder`/Cargo.toml
/// is a regular file (links followed), and target/CACHEDIR.TAG starts with
/// the signature; none otherwise (read errors count as none).
std::optional<fs::path> cargo_target(const fs::path& folder);

/// The bytes of the regular files below `path`, walked with an explicit
/// stack; links are not followed, entries that vanish are skipped. Fails
/// on any other listing or metadata error.
std::expected<std::uint64_t, CacheError> size(const fs::path& path);

/// Deletes the build folder of `folder`, checked again now; fails with
/// "<folder> has no Cargo build folder" when there is none, else with the
/// removal's error.
std::expected<void, CacheError> clean(const fs::path& folder);

}  // namespace tarnwick_core::build_cache
