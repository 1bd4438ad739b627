#pragma once
// Installing a release over the running copy: the program folder this copy
// runs from, the download into the cache, the check of digest, signature
// and the zip's four entries, the swap of the three programs (the old ones
// kept in the cache) and the start of the new copy.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <platform/process.hpp>
#include <tarnwick_core/update/update.hpp>

namespace tarnwick::updater {

namespace fs = std::filesystem;
using tarnwick_core::update::Manifest;
using tarnwick_core::update::PublicKey;
using tarnwick_core::update::UpdateError;

/// Time limit of the archive download.
inline constexpr std::chrono::seconds DOWNLOAD_LIMIT{600};
/// The largest archive the updater downloads.
inline constexpr std::size_t MAX_ARCHIVE_BYTES = std::size_t{1} << 30;

/// The program folder: the three programs an update replaces.
struct Programs {
  fs::path folder;    ///< the folder of tarnwick-window, tarnwick beside it
  fs::path tarnwick;  ///< <folder>/tarnwick
  fs::path window;    ///< <folder>/tarnwick-window
  fs::path pemma;     ///< beside them, or TARNWICK_PEMMA_APP
  bool operator==(const Programs&) const = default;
};

/// The program folder of the executable `exe`: its folder must hold
/// "tarnwick-window" and "tarnwick", and Pemma must be `pemma_env` (when it
/// names a regular file) or "pemma" beside them. Otherwise the text that
/// this copy does not install itself, naming the missing file.
std::expected<Programs, std::string> bundle_at(const fs::path& exe, const char* pemma_env);

/// `bundle_at` for this process (/proc/self/exe, TARNWICK_PEMMA_APP); an
/// unreadable link gives "Could not find where tarnwick is: <reason>".
std::expected<Programs, std::string> current_bundle();

/// What the install needs besides the manifest and the program folder.
struct InstallConfig {
  fs::path cache;        ///< "$XDG_CACHE_HOME/tarnwick"; empty: no home folder
  std::string version;   ///< the running version, for the user agent
  std::string ca_file;   ///< extra certificate authorities for the download
  std::expected<PublicKey, UpdateError> key;  ///< the update key, or why it is unusable
  std::chrono::seconds download_limit = DOWNLOAD_LIMIT;
  std::size_t max_archive = MAX_ARCHIVE_BYTES;
  /// Renames a staged program over its target: 0 or the errno. Empty: rename(2).
  std::function<int(const fs::path&, const fs::path&)> rename;
};

/// The cache's files for one version.
struct InstallPaths {
  fs::path update;    ///< <cache>/update
  fs::path archive;   ///< <cache>/update/tarnwick-<version>.zip
  fs::path unpack;    ///< <cache>/update/<version>
  fs::path previous;  ///< <cache>/previous/tarnwick
};
InstallPaths install_paths(const fs::path& cache, const std::string& version);

/// The names the release zip holds, exactly these.
inline constexpr const char* ZIP_VERSION = "tarnwick/VERSION";
inline constexpr const char* ZIP_TARNWICK = "tarnwick/tarnwick";
inline constexpr const char* ZIP_WINDOW = "tarnwick/tarnwick-window";
inline constexpr const char* ZIP_PEMMA = "tarnwick/pemma";

/// Checks the zip's entries without writing anything: exactly the four
/// names above as regular files (a "tarnwick/" folder entry may come too),
/// and VERSION holding `version` (less one final line feed).
std::expected<void, std::string> check_zip(std::string_view zip, const std::string& version);

/// Download, verification, unpacking and the swap of the programs; the old
/// ones are left in `previous`. Everything before the swap changes only the
/// cache; a failed swap puts back what it had replaced.
std::expected<void, std::string> install_files(const Manifest& manifest, const Programs& programs,
                                               const InstallConfig& config);

/// The steps after the download: the archive already in the cache (its
/// `InstallPaths::archive`) verified, checked, unpacked and swapped in.
std::expected<void, std::string> install_downloaded(const Manifest& manifest, const Programs& programs,
                                                    const InstallConfig& config);

/// The new copy's start: <folder>/tarnwick without arguments, in a session
/// of its own, with this process's environment and working folder.
platform::process::Command relaunch_command(const Programs& programs);

/// The install job: `install_files`, then the single-instance lock released
/// and the new copy started; a failed start takes the lock back.
std::expected<void, std::string> install(const Manifest& manifest, const Programs& programs,
                                         const InstallConfig& config);

}  // namespace tarnwick::updater
