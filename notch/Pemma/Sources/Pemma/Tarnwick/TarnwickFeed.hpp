#pragma once
// Pemma's reading of the feed folder Tarnwick writes (TARNWICK_PEMMA_FEED):
// "settings.json" goes into Pemma's own defaults, "sessions.json" becomes
// the list of Tarnwick's projects held on the main thread, and a session
// that newly needs the user raises the alert. A watcher thread wakes on
// inotify events of the folder, with a one-second pass as the fallback; a
// file is read again only when its modification time or inode changed, and
// one that fails is logged once and left until it changes.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <Pemma/Tarnwick/TarnwickBridge.hpp>

namespace pemma {

class AppState;
class Bus;
struct ClaudeHookInstaller;
class Defaults;
class MainQueue;
class SoundEngine;

/// Tarnwick's projects as last accepted from "sessions.json"; main thread
/// only. It starts empty and every accepted file replaces the whole list.
class TarnwickSessions {
 public:
  static TarnwickSessions& shared();
  const std::vector<link::FeedProject>& projects() const { return projects_; }
  /// Replaces the list and tells the observers.
  void setProjects(std::vector<link::FeedProject> projects);
  /// Runs `fn` after every replacement (the pills and screens follow the list).
  void onChange(std::function<void()> fn) { observers_.push_back(std::move(fn)); }

 private:
  std::vector<link::FeedProject> projects_;
  std::vector<std::function<void()>> observers_;
};

/// The sessions of every project, projects in order.
std::size_t sessionCount(const std::vector<link::FeedProject>& projects);
/// "<folder>/marks/<mark>.png".
std::filesystem::path markFile(link::Mark mark, const std::filesystem::path& folder);
/// A session's face picture: its relative path under the feed folder.
std::filesystem::path faceFile(const link::FeedSession& session, const std::filesystem::path& folder);

/// One value written into Pemma's defaults from the desktop's settings.
using DefaultValue = std::variant<bool, double, std::string>;

/// "settings.json" as Pemma reads it. Every key is required and of its
/// type, or the whole file is refused; the language, the alert target and
/// the dictation key are kept as written, so that a name Pemma does not know
/// is refused (the language) or logged with the rest still applied.
struct FeedSettingsRecord {
  std::int64_t version = 1;
  std::string lang = "en";
  bool sound = true;
  double volume = 0.6;
  bool openOnHover = false;
  std::uint32_t closeAfterS = 15;
  std::uint32_t hideAfterMin = 3;
  std::string display = "notch";
  std::string placement = "notch";
  bool alerts = false;
  bool dictationKeyEnabled = false;
  std::string dictationKey = "right_option";
  std::string alertsTo = "notch";
};

/// The record of the file's bytes, or why they do not make one.
std::expected<FeedSettingsRecord, std::string> readFeedSettings(std::string_view bytes);
/// Why a record is not taken: "version <N>, expected 1", "unknown lang
/// <lang>" or "volume <v> out of 0...1"; none for an acceptable one.
std::optional<std::string> settingsProblem(const FeedSettingsRecord& s);
/// Pemma's defaults keys and values for a record, in a fixed order;
/// "flowDictationKey" only when the desktop's key has a notch name.
std::vector<std::pair<std::string, DefaultValue>> feedDefaults(const FeedSettingsRecord& s);
/// The notch's name of the desktop's dictation key ("right_option" gives
/// "rightOption"); none for a name it does not know.
std::optional<std::string> flowKey(std::string_view key);
/// The alert target of its name ("notch", "macos", "both"); none otherwise.
std::optional<tarnwick_core::settings::AlertsTo> alertsTarget(std::string_view name);
/// "es-<region>" (with a region), "es-419", "es-MX", "es-US", no repeats.
std::vector<std::string> spanishCandidates(std::optional<std::string> region);
/// The region of the process's locale variables ("es_AR.UTF-8" gives "AR").
std::optional<std::string> localeRegion();

/// The sessions to alert for, in order, and the newest alert time seen per
/// session: an alert time later than what was seen of the session (or than
/// `launchedMs` for a session not seen) with the mark "needs_you" alerts;
/// every alert time is remembered, alerting or not.
std::pair<std::vector<std::string>, std::map<std::string, std::uint64_t>> newAlerts(
    const std::vector<link::FeedProject>& projects, std::map<std::string, std::uint64_t> lastAlert,
    std::uint64_t launchedMs);

/// This process's start, ms since the epoch (/proc/self/stat and the boot
/// time); now when the kernel does not say, logged.
std::uint64_t processStartMs();

/// Appends "[Tarnwick feed] <message>" (escaped) to "lk.log".
void feedLog(std::string_view message);

/// The needs-you alert (main thread): logs "[Tarnwick feed] needs you:
/// <ids>", plays "approval" and opens the island on the pending approval,
/// else on the pending question, else on the overview; an open island only
/// turns to a pending approval or question.
void raiseNeedsYou(const std::vector<std::string>& ids, AppState& state, Bus& bus, SoundEngine& sound);

/// Whether a hook request is carried out: never one already there at
/// start-up (its id is only remembered), else once per id, and only for an
/// id greater than the last one seen (Tarnwick's ids only grow, so an older
/// one is a copy put back).
std::optional<link::HooksAction> decideHooks(const link::HooksRequest& request, bool startup,
                                             std::optional<std::uint64_t>& hooksId);
/// The same rule for a request to show the settings window: its section.
std::optional<std::string> decideShowSettings(const link::ShowSettings& request, bool startup,
                                              std::optional<std::uint64_t>& lastId);

/// Claude Code's settings of this user with the relay Pemma installs.
ClaudeHookInstaller claudeHookInstaller();

/// Carries out a hook request (main thread): installs or removes the relay
/// in Claude Code's settings, logs "hooks.json: <action> done" or "...
/// failed: <error>", and reports the installation through `write`.
void runHooksRequest(link::HooksAction action, ClaudeHookInstaller& installer,
                     const std::function<bool(const link::PemmaRequest&)>& write);

/// What the watcher remembers between passes (its own thread only).
struct FeedWatchState {
  std::optional<FeedStamp> settings, sessions, hooks, sends, showSettings;
  std::optional<std::uint64_t> hooksId, showSettingsId;
  std::optional<std::string> appliedLang;
  tarnwick_core::settings::AlertsTo alertsTo = tarnwick_core::settings::AlertsTo::Notch;
  std::map<std::string, std::uint64_t> lastAlert;
  std::optional<std::uint64_t> launchedMs;
};

/// What one pass found changed and accepted, for the main thread.
struct FeedPass {
  std::optional<FeedSettingsRecord> settings;
  std::optional<std::string> dictationLanguage;  ///< set when the language changed
  std::optional<std::vector<link::FeedProject>> projects;
  std::vector<std::string> alerts;  ///< sessions that newly need the user
  std::optional<link::HooksAction> hooks;  ///< a new hook request to carry out
  std::optional<link::FeedSends> sends;    ///< a changed "sends.json"
  std::optional<std::string> showSettings;  ///< a new request to show the settings on this section
  bool empty() const { return !settings && !projects && !hooks && !sends && !showSettings; }
};

/// One pass over the feed folder: each changed file read, its tag line
/// checked under `key` (a file without it is deleted) and its content
/// checked, problems logged as "<file> ignored: <why>". The start-up pass
/// only remembers the hook request it finds.
FeedPass feedPass(const std::filesystem::path& folder, const link::LinkKey& key, FeedWatchState& state,
                  bool startup = false);

/// Writes an accepted settings record into `defaults` (main thread).
void applyFeedSettings(Defaults& defaults, const FeedPass& pass);

/// The watcher of one feed folder.
class TarnwickFeed {
 public:
  struct Hooks {
    /// Sessions that newly need the user, after the list was replaced.
    std::function<void(const std::vector<std::string>&)> needsYou = [](const std::vector<std::string>&) {};
    /// A new hook request to carry out.
    std::function<void(link::HooksAction)> hooks = [](link::HooksAction) {};
    /// A changed "sends.json" (the chat's answers).
    std::function<void(const link::FeedSends&)> sends = [](const link::FeedSends&) {};
    /// A new request to raise the settings window on a section.
    std::function<void(const std::string&)> showSettings = [](const std::string&) {};
  };
  /// Watches `folder`, taking only files signed under `key`.
  TarnwickFeed(std::filesystem::path folder, const link::LinkKey& key, MainQueue& queue, Defaults& defaults,
               TarnwickSessions& sessions = TarnwickSessions::shared());
  ~TarnwickFeed();
  TarnwickFeed(const TarnwickFeed&) = delete;
  TarnwickFeed& operator=(const TarnwickFeed&) = delete;

  /// The folder of TARNWICK_PEMMA_FEED; none when Pemma runs on its own.
  static std::optional<std::filesystem::path> folder();

  /// Writes the launch defaults, runs the first pass here (main thread: the
  /// settings and the list are in place when it returns, no alert is raised
  /// for what was there before) and starts the watcher. Once only.
  void start(Hooks hooks);
  void start() { start(Hooks{}); }

  /// Passes run so far (tests and the benchmark wait on it).
  std::uint64_t passes() const { return passes_.load(); }

 private:
  void deliver(FeedPass pass, bool startup);
  void run();

  std::filesystem::path folder_;
  link::LinkKey key_;
  MainQueue& queue_;
  Defaults& defaults_;
  TarnwickSessions& sessions_;
  Hooks hooks_;
  FeedWatchState state_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  ///< false once dropped: posted steps do nothing
  int wake_ = -1;
  std::atomic<std::uint64_t> passes_{0};
  std::thread thread_;
};

}  // namespace pemma
