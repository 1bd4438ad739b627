#pragma once
// Installs the GOWA gateway from the project's latest GitHub release: the
// Linux build for this processor, checked against the release's checksums
// file (or the asset's digest), unpacked with libarchive's secure options
// (no "..", no absolute paths, no links) into a private folder, and put in
// place by a rename, so a failed install keeps the executable there was.
// Downloads go only to GitHub's hosts, redirects included (at most five).
// The work runs on its own thread; `step` tells the settings how far it got.

#include <platform/desktop/http.hpp>
#include <platform/worker.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

class WhatsAppSettings;

/// A GET that follows at most five redirects, each only to a host
/// `WAGOWARelease::allowedHost` allows (with `extraHost`); a refused
/// redirect ends with the redirect answer itself.
std::expected<platform::desktop::http::Response, platform::desktop::http::Failure> waFetchFromGitHub(
    platform::desktop::http::Request request, const std::optional<std::string>& extraHost);

class WhatsAppGOWAInstaller {
 public:
  struct Step {
    enum class Kind { idle, checking, downloading, verifying, installing, done, failed };
    Kind kind = Kind::idle;
    int megabytes = 0;  ///< downloading
    std::string text;   ///< done: the version; failed: the message
    bool busy() const { return kind != Kind::idle && kind != Kind::done && kind != Kind::failed; }
    bool operator==(const Step&) const = default;
  };
  struct Services {
    std::string latestURL;                              ///< the release endpoint
    std::optional<std::string> extraHost;              ///< a test server's host, allowed beside GitHub's
    std::filesystem::path folder;                       ///< the GOWA folder (0700); the executable is "gowa" in it
    std::function<void(std::string_view line)> log;    ///< any thread
    std::function<void(std::function<void()>)> toMain;  ///< settings writes and the restart run there
    std::function<void()> installed;                    ///< after the settings: restart the child and the link
    std::string architecture;                           ///< "amd64" or "arm64"
  };
  static constexpr std::uint64_t MAX_EXECUTABLE = 200ull << 20;

  WhatsAppGOWAInstaller(WhatsAppSettings& settings, Services services);
  ~WhatsAppGOWAInstaller();  ///< waits for a run in progress
  WhatsAppGOWAInstaller(const WhatsAppGOWAInstaller&) = delete;
  WhatsAppGOWAInstaller& operator=(const WhatsAppGOWAInstaller&) = delete;

  /// The program's (release from PEMMA_GOWA_RELEASE_URL when set, plain
  /// http then only to this machine).
  static WhatsAppGOWAInstaller& shared();

  /// Starts an install unless one runs; returns at once.
  void install();
  Step step() const;
  std::filesystem::path binaryPath() const { return services_.folder / "gowa"; }
  /// Whether the stored executable path names an executable file.
  static bool isInstalled(const WhatsAppSettings& settings);

  /// The lower-case hex SHA-256 of a file, read in pieces; none when it cannot be read.
  static std::optional<std::string> fileDigest(const std::filesystem::path& file);
  /// Unpacks the regular file `executable` (at most 200 MiB) from the zip
  /// at `archive` and renames it to `target` with mode 0755; the archive is
  /// deleted whatever happens. The error is an interface text key or an
  /// error's own description (`keyed` false).
  struct UnpackError {
    std::string text;
    bool keyed = true;
  };
  static std::expected<void, UnpackError> unpack(const std::filesystem::path& archive, std::string_view executable,
                                                 const std::filesystem::path& target);

 private:
  void run();
  void set(Step step);
  void fail(const std::string& message, const std::string& logged);

  WhatsAppSettings& settings_;
  Services services_;
  mutable std::mutex lock_;
  Step step_;
  std::optional<platform::worker::Worker> worker_;
};

}  // namespace pemma
