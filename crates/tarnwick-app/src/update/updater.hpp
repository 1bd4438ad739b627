#pragma once
// The window side of self-update: a manifest check every 15 minutes and on
// request, the status banner's value, the release notes for the dialog,
// what the dialog's install button offers and the install job, which
// replaces the programs of the folder this copy runs from and starts the
// new copy.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/update/install.hpp>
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
  /// The key release archives are signed with, or why the one given is unusable.
  std::expected<PublicKey, UpdateError> key = tarnwick_core::update::public_key_from_hex(
      tarnwick_core::update::DEFAULT_UPDATE_PUBLIC_KEY);
  fs::path cache;  ///< "$XDG_CACHE_HOME/tarnwick"
  bool operator==(const Config&) const = default;

  /// The defaults, with TARNWICK_UPDATE_HOST, TARNWICK_UPDATE_CA_FILE and
  /// TARNWICK_UPDATE_PUBLIC_KEY (64 hex characters) taking their place when set.
  static Config from_environment();
  /// What the install job needs of it.
  InstallConfig install_config() const;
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
  bool restarting = false;  ///< the install succeeded; the window is closing
  /// The program folder, looked up on first need and kept.
  std::optional<std::expected<Programs, std::string>> bundle;
  /// How the program folder is found (tests give their own).
  std::function<std::expected<Programs, std::string>()> locate = current_bundle;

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
  /// Nothing without a release or while installing; an enabled button in a
  /// whole program folder, else a disabled one with the reason.
  std::optional<InstallButton> install_button();
  /// Starts the install job on "tarnwick-update-install" when the button is
  /// enabled: Installing shows, the dialog closes.
  void install();
  /// The dialog's change list: "Version <v>" headings and "• <item>" lines.
  std::vector<std::string> change_lines() const;
  const Config& config() const { return config_; }

 private:
  Config config_;
};

}  // namespace tarnwick::updater
