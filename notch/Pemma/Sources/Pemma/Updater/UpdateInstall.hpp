#pragma once
// Installing a release of Pemma over the running copy, the Linux way: the
// archive "pemma-linux-x86_64.zip" and its detached Ed25519 signature are
// downloaded (GitHub's hosts only, redirects followed by hand), the
// signature is checked under the built-in key before anything is unpacked,
// the archive must hold exactly "pemma/VERSION" (the release's version) and
// "pemma/pemma", and the new program is written beside the running one and
// renamed over it, the old one kept in $XDG_CACHE_HOME/Pemma/previous. A
// refused archive leaves the program, previous/ and the cache as they were.
// Blocking: run it on a worker.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <OlvaneKit/Updater/MacUpdate.hpp>
#include <OlvaneKit/Updater/UpdateArchive.hpp>

namespace pemma {

/// Where an install reads and writes.
struct UpdateInstallSetup {
  std::filesystem::path program;  ///< the running file, replaced in place
  std::filesystem::path cache;    ///< $XDG_CACHE_HOME/Pemma
  std::string publicKeyHex;       ///< the signing key, 64 hex characters
  std::string extraHost;          ///< a test's release server (PEMMA_UPDATE_API's host)
  std::string caFile;             ///< PEMMA_UPDATE_CA_FILE
  /// A download that gains no byte for this long fails ("update.error.stalled").
  std::chrono::seconds stallLimit{60};
  /// The program's: /proc/self/exe, the cache folder, the built-in key or
  /// PEMMA_UPDATE_PUBLIC_KEY, PEMMA_UPDATE_API's host and the CA file.
  static UpdateInstallSetup fromEnvironment();
};

/// The program folder and the file can be written by this user.
bool canReplaceProgram(const std::filesystem::path& program);

/// What an install tells as it goes (on its worker's thread).
struct InstallReport {
  std::function<void(double)> progress;  ///< the download's fraction
  std::function<void()> verifying;       ///< both files are in
  std::function<void()> installing;      ///< verified: the swap begins
  /// The user's Cancel: while the archive comes in, a true here stops it
  /// within about a second ("update.error.cancelled").
  const std::atomic<bool>* cancelled = nullptr;
};

/// Downloads, verifies, unpacks and swaps `release`. The new program is at
/// `setup.program` when it succeeds. `cancel` is the program's end; an
/// archive that gains nothing for `setup.stallLimit` fails with the bytes
/// it had.
std::expected<void, UpdateFailure> installRelease(const MacUpdate::Release& release, const UpdateInstallSetup& setup,
                                                  const InstallReport& report = {},
                                                  const std::atomic<bool>* cancel = nullptr);

/// The steps after the download: `archive`'s signature (`signatureText`,
/// padded base64, a line end allowed) under `setup.publicKeyHex`, then its
/// program for `version`, then the swap (`installing` just before it).
std::expected<void, UpdateFailure> installArchive(std::string_view archive, std::string_view signatureText,
                                                  std::string_view version, const UpdateInstallSetup& setup,
                                                  const std::function<void()>& installing = {});

/// Puts the copy kept in previous/ back over `program` (a restart that
/// failed).
bool restorePrevious(const UpdateInstallSetup& setup);

}  // namespace pemma
