#pragma once
// The window side of self-update: a manifest check every 15 minutes and on
// request, the status banner's value, the release notes for the dialog and
// what the dialog's install button offers. This build runs from a source
// tree, not an application bundle, so it never installs itself: the dialog
// says where to download the new version instead.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_core/update/update.hpp>

namespace tarnwick::updater {

using Clock = std::chrono::steady_clock;
using tarnwick_core::update::Manifest;

/// Seconds between automatic checks, measured from the start of the last.
inline constexpr std::chrono::seconds CHECK_INTERVAL{900};
/// Time limit of the manifest download.
inline constexpr std::chrono::seconds FETCH_LIMIT{20};
/// Where a copy that does not install itself sends the user.
inline constexpr const char* DOWNLOAD_SITE = "https://tarnwick.dev/download/";

/// Where and as whom the updater checks.
struct Config {
  std::string host{tarnwick_core::update::DEFAULT_UPDATE_HOST};  ///< download host ("name" or "name:port")
  std::string ca_file;  ///< extra certificate authorities (PEM); empty: the system's
  std::string version;  ///< the running version
  bool operator==(const Config&) const = default;

  /// The defaults, with TARNWICK_UPDATE_HOST and TARNWICK_UPDATE_CA_FILE
  /// taking their place when set.
  static Config from_environment();
  /// "https://<host>/latest.json".
  std::string manifest_address() const;
};

/// What the banner shows.
struct Status {
  enum class Kind { Checking, UpToDate, CheckFailed, Installing, InstallFailed };
  Kind kind = Kind::Checking;
  std::string payload;  ///< the error text or the version being installed
  bool operator==(const Status&) const = default;
  /// The banner text in the language in force; `running` is this version.
  std::string text(const std::string& running) const;
  /// Every status but Installing has a Close button.
  bool closable() const { return kind != Kind::Installing; }
};

/// The result of one check.
struct Outcome {
  enum class Kind { UpToDate, Available, Failed };
  Kind kind = Kind::Failed;
  std::optional<Manifest> manifest;  ///< Available
  std::string error;                 ///< Failed
  bool operator==(const Outcome&) const = default;
};

/// What the dialog's install button is: enabled, or disabled with a notice.
struct InstallButton {
  bool enabled = false;
  std::string notice;  ///< why it is disabled
  bool operator==(const InstallButton&) const = default;
};

/// Downloads the manifest over HTTPS only, within FETCH_LIMIT, as
/// "tarnwick/<version>". Fails with "Could not run curl: <reason>" or
/// "curl <address> failed (<reason>): <detail>".
std::expected<std::string, std::string> fetch(const Config& config);

/// Turns a finished download into an outcome: parse, compare versions.
Outcome outcome_of(const std::expected<std::string, std::string>& fetched, const Config& config);

/// The update state the application object owns; all on the frame thread.
class Updater {
 public:
  explicit Updater(Config config) : config_(std::move(config)) {}

  std::optional<platform::window::task::Task<std::expected<std::string, std::string>>> check_job;
  bool check_manual = false;
  std::optional<platform::window::task::Task<std::expected<void, std::string>>> install_job;
  std::optional<Status> status;
  std::optional<Manifest> available;
  std::optional<Clock::time_point> last_check;
  bool notes_open = false;

  /// Starts a check on "tarnwick-update-check" (a manual one shows
  /// Checking); a thread that cannot start ends the check as failed.
  void start(bool manual, Clock::time_point now);
  /// Applies a check's outcome and logs it.
  void finish(bool manual, Outcome outcome);
  /// Records a failed install.
  void install_failed(std::string error);
  /// The menu command: a manual check, or marks the running one manual.
  void check_now(Clock::time_point now);
  /// The frame's update step: takes a finished check, starts the automatic
  /// one when due. Returns how long the window may sleep before the next
  /// check is due (nothing while an install runs).
  std::optional<std::chrono::milliseconds> step(Clock::time_point now);
  /// Nothing without a release or while installing; otherwise a disabled
  /// button with the notice that this copy does not install itself.
  std::optional<InstallButton> install_button() const;
  /// The dialog's change list: "Version <v>" headings and "• <item>" lines.
  std::vector<std::string> change_lines() const;
  const Config& config() const { return config_; }

 private:
  Config config_;
};

}  // namespace tarnwick::updater
