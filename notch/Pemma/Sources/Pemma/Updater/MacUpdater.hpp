#pragma once
// Pemma's own updater: what the update card, the settings block, the tray
// and the island read (the phase, the last check's outcome, the newest
// release known and the quiet hint), the release request and its schedule,
// the consent and the two 24-hour snoozes kept in the user defaults. Main
// thread only; the request runs on a thread of its own and answers on the
// main queue.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/Updater/MacUpdate.hpp>

namespace pemma {

class AppState;
class Bus;
class Defaults;
class MainQueue;

/// One release the updater found.
using MacUpdateRelease = MacUpdate::Release;

/// How far the updater has got, with the release it is about.
struct UpdatePhase {
  enum class Kind { available, downloading, verifying, installing, relaunching, manual, failed, idle, asking };
  Kind kind = Kind::idle;
  std::optional<MacUpdateRelease> release;
  double fraction = 0;  ///< downloading
  std::string message;  ///< failed: shown as it is
  /// Downloading, verifying, installing or relaunching.
  bool busy() const;
  bool operator==(const UpdatePhase&) const = default;
};

/// The last check's outcome; `notFromReleaseHost`: "Check now" in a copy
/// that has no release list to ask (run from its build folder).
enum class UpdateCheckResult { none, checking, upToDate, unreachable, notFromReleaseHost };

/// The updater's interface texts by key; the key itself for one it does not know.
std::string updateText(std::string_view key);
/// A text whose "%@" takes `argument`.
std::string updateText(std::string_view key, std::string_view argument);

/// An answer to the release request: its status and body, or no answer.
struct UpdateAnswer {
  long status = 0;
  std::string body;
};

/// What the updater reaches outside itself.
struct UpdaterServices {
  /// GETs the release list and answers on the main queue (none: no answer).
  std::function<void(const std::string& url, std::function<void(std::optional<UpdateAnswer>)> done)> fetch;
  /// The release list's address ("" when this copy does not check).
  std::string releasesURL;
  /// Why there is no release list, for the log when "Check now" is pressed.
  std::string noReleasesReason;
  std::function<Instant()> now = [] { return std::chrono::system_clock::now(); };
  std::function<void(const std::string& line)> log;
  std::function<void(const std::string& url)> openUrl;
  std::function<void(std::string_view sound)> playSound;
  /// Whether this copy of the program may be replaced in place.
  std::function<bool()> canReplace;
  /// Downloads, verifies and installs `release`, reporting through the phase.
  std::function<void(const MacUpdateRelease& release)> startInstall;
  /// Stops the download under way (the card's Cancel); the install answers
  /// with "update.error.cancelled".
  std::function<void()> cancelInstall;
  /// Starts the installed program at `program` in place of this one (the
  /// program's loop ends first).
  std::function<void(const std::filesystem::path& program)> restart;
  /// The program's end: stops the request and the download under way and
  /// waits for their threads (an install past its download finishes first).
  std::function<void()> stop;
};

class MacUpdater {
 public:
  static constexpr double snooze = 86400;
  /// The program's updater (main thread).
  static MacUpdater& shared();
  /// The running version.
  static std::string currentVersion();

  /// Where the updater reads and posts, and what it reaches; until set it
  /// checks nothing and stores nothing.
  void attach(AppState& state, Defaults& defaults, Bus& bus, UpdaterServices services);

  const UpdatePhase& phase() const { return phase_; }
  UpdateCheckResult lastCheck() const { return lastCheck_; }
  const std::optional<MacUpdateRelease>& latest() const { return latest_; }
  bool hintActive() const { return hintActive_; }
  bool busy() const { return phase_.busy(); }
  /// The stored "updateCheckConsent"; none when never answered.
  std::optional<bool> consent() const;

  /// Registers `fn`, called after every change of the phase, the check's
  /// outcome, the latest release or the hint.
  void onChange(std::function<void()> fn) { observers_.push_back(std::move(fn)); }

  /// Asks for the release list (once at a time, never while busy); a copy
  /// with no list to ask checks nothing, and when `manual` says so (the
  /// outcome `notFromReleaseHost`) and logs why; a newer
  /// release opens the card when `manual`, else announces itself when the
  /// island is free and it was not announced in the last 24 hours.
  void check(bool manual);
  /// Opens the update card for `release`, else for the latest release;
  /// nothing when neither is known.
  void show(std::optional<MacUpdateRelease> release, Bus& bus);
  /// The island opens on its default view with the hint on: the card offers the latest release.
  void prepareCard();
  /// The consent question's answer.
  void answer(bool yes);
  void install();
  /// The card's Cancel while the archive downloads: the download stops and
  /// the card offers the release again.
  void cancelDownload();
  void openReleasePage();
  /// Puts the offered release off for 24 hours.
  void later();
  void dismiss();
  /// The settings switch.
  void setEnabled(bool on);
  /// The phase the install reached (and its failures).
  void setPhase(UpdatePhase phase);
  /// How the program starts its installed copy (main.cpp's).
  void setRestart(std::function<void(const std::filesystem::path& program)> restart);
  /// The install is done: the new program at `program` takes over (without
  /// a way to start it, the card says it could not).
  void restartInto(const std::filesystem::path& program);

  /// At launch: a check when the last answered one is a day old or more
  /// (with consent), then one a day; without an answer yet, the consent
  /// question once the island is free.
  void startSchedule(MainQueue& queue);

  /// The program's end, while its queue is still there: nothing the updater
  /// started runs on after it returns, and it starts nothing more.
  void shutdown();

  /// The release the update card shows.
  const std::optional<MacUpdateRelease>& available() const { return phase_.release; }

 private:
  void changed();
  void refreshHint();
  void announceIfFree();
  bool islandFree() const;
  bool putOff(std::string_view versionKey, std::string_view atKey, std::string_view version) const;
  void setLatest(std::optional<MacUpdateRelease> release);

  AppState* state_ = nullptr;
  Defaults* defaults_ = nullptr;
  Bus* bus_ = nullptr;
  UpdaterServices services_;
  UpdatePhase phase_;
  UpdateCheckResult lastCheck_ = UpdateCheckResult::none;
  std::optional<MacUpdateRelease> latest_;
  bool hintActive_ = false;
  std::vector<std::function<void()>> observers_;
  std::shared_ptr<std::function<void(double)>> dailyCheck_, askLater_;
  std::shared_ptr<MacUpdater*> self_ = std::make_shared<MacUpdater*>(this);
};

/// The tray's update entry title for `latest` against the running
/// `current`: "Update to <version>…" when it is newer, else none (hidden).
std::optional<std::string> updateMenuTitle(const std::optional<MacUpdateRelease>& latest, std::string_view current);

/// The program's own services: the request through libcurl on a thread of
/// its own (`PEMMA_UPDATE_API` and `PEMMA_UPDATE_CA_FILE` name a test's
/// server), xdg-open, lk.log; a copy run from its build folder with no
/// server named checks nothing. The request and the install run on
/// "pemma-update" workers the services keep (`stop` ends and joins them),
/// the install's phases posted to the main queue (the download's fraction
/// at most every 250 ms); `restart` is the program's to set.
UpdaterServices programUpdaterServices(MainQueue& queue);

}  // namespace pemma
