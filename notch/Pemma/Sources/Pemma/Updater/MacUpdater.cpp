/*
 * Finds newer releases of the program, offers them on an island card and drives the install, all
 * as one phase value that observers redraw from. A check fetches the release list, keeps a newer
 * release as the latest one, and either opens the card or announces it when the island is free.
 * Installing runs on a worker thread that posts each phase back to the main queue, ending in a
 * restart, a failure or the offer again. Consent, the last check and the put-off times live in the
 * defaults, so they outlast a run. Services and state come in through attach, which must precede
 * the schedule; shutdown ends timers and transfers.
 */
#include "MacUpdater.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/NoteWorkers.hpp>
#include <platform/desktop/http.hpp>
#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/store/version.hpp>

#include "UpdateInstall.hpp"

namespace pemma {

namespace {

// The placeholder is part of the key, so callers look up "update.title %@" whole. The array size
// must match the rows: one row too many does not compile, one too few leaves an empty key at the
// end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> texts{{
    {"update.ask.title", "Check for Pemma updates?"},
    {"update.ask.body", "Pemma can look for new releases once a day and tell you when one is out."},
    {"update.ask.yes", "Check automatically"},
    {"update.ask.no", "Not now"},
    {"update.title %@", "Pemma %@ is available"},
    {"update.you-have %@", "You have %@"},
    {"update.now", "Install and restart"},
    {"update.whats-new", "What's new"},
    {"update.later", "Later"},
    {"update.downloading", "Downloading"},
    {"update.verifying", "Verifying the download\u2026"},
    {"update.installing", "Installing\u2026"},
    {"update.relaunching", "Restarting\u2026"},
    {"update.manual", "This copy of Pemma cannot be replaced in place. Download the release and install it yourself."},
    {"update.failed", "The update did not install"},
    {"update.up-to-date", "Pemma is up to date"},
    {"update.open-github", "Open the release page"},
    {"update.error.signature", "The download did not pass verification. Not installing."},
    {"update.error.download", "The download did not finish."},
    {"update.error.stalled", "The download stopped making progress."},
    {"update.cancel", "Cancel"},
    {"update.error.not-olvane", "The download is not this release of Pemma."},
    {"update.error.restart", "Pemma could not start the new version and is still running the old one."},
    {"update.settings.title", "Updates"},
    {"update.settings.toggle", "Check for updates automatically"},
    {"update.settings.footer", "Once a day Pemma asks GitHub for its newest release. Nothing is installed without you, and only a release whose signature checks out."},
    {"update.settings.install %@", "Install %@\u2026"},
    {"update.settings.check", "Check now"},
    {"update.settings.unreachable", "The release list could not be reached"},
    {"update.settings.no-host", "This copy of Pemma is not updated from a release host: it runs from its build folder."},
}};

double unix(Instant at) { return unixSeconds(at); }

}  // namespace

// An unknown key comes back as itself, so a missing row shows up as its key on screen and not as a
// blank.
std::string updateText(std::string_view key) {
  if (key == "OK") return "OK";
  for (const auto& [k, text] : texts)
    if (k == key) return std::string(text);
  return std::string(key);
}

// Fills the first "%@" only: "update.title %@" with "1.4.0" gives "Pemma 1.4.0 is available". A
// text without the placeholder is returned unchanged and the argument is dropped.
std::string updateText(std::string_view key, std::string_view argument) {
  std::string text = updateText(key);
  if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, argument);
  return text;
}

// True from the start of a download to the restart. While it holds, checks are refused, and the
// card methods leave the phase to the install; asking, available, manual and failed are not busy.
bool UpdatePhase::busy() const {
  return kind == Kind::downloading || kind == Kind::verifying || kind == Kind::installing || kind == Kind::relaunching;
}

MacUpdater& MacUpdater::shared() {
  static MacUpdater updater;
  return updater;
}

std::string MacUpdater::currentVersion() { return tarnwick_core::version::VERSION; }

// Keeps plain pointers, so the three objects must outlive their use here. The services are
// replaced as a whole, which also discards a restart function set earlier.
void MacUpdater::attach(AppState& state, Defaults& defaults, Bus& bus, UpdaterServices services) {
  state_ = &state;
  defaults_ = &defaults;
  bus_ = &bus;
  services_ = std::move(services);
}

// Three answers: none means the user was never asked (or nothing is attached), false means asked
// and refused. Callers that need a yes compare with true.
std::optional<bool> MacUpdater::consent() const {
  return defaults_ != nullptr ? defaults_->boolValue("updateCheckConsent") : std::nullopt;
}

void MacUpdater::changed() {
  // Walks a copy, so an observer that adds another one while running does not invalidate the loop.
  for (const auto& fn : std::vector(observers_)) fn();
}

// The new phase is stored before the hint is worked out, because the hint depends on whether the
// phase is busy. When busy flips and the hint changes with it, observers are told twice.
void MacUpdater::setPhase(UpdatePhase phase) {
  const bool wasBusy = phase_.busy();
  phase_ = std::move(phase);
  if (wasBusy != phase_.busy()) refreshHint();
  changed();
}

// Tells the observers only if the hint flips; a caller that changes more than that calls changed()
// itself.
void MacUpdater::setLatest(std::optional<MacUpdateRelease> release) {
  latest_ = std::move(release);
  refreshHint();
}

// True while this very version was put off less than one snooze ago. A newer version does not
// match the stored one and is offered at once, and a stored time in the future, as after the clock
// was set back, does not count.
bool MacUpdater::putOff(std::string_view versionKey, std::string_view atKey, std::string_view version) const {
  if (defaults_ == nullptr || defaults_->stringValue(versionKey) != version) return false;
  const std::optional<double> at = defaults_->doubleValue(atKey);
  if (!at) return false;
  const double now = unix(services_.now());
  return now >= *at && now - *at < snooze;
}

void MacUpdater::refreshHint() {
  // A manual check may find a release without consent, but the hint still stays off until consent
  // is true.
  const bool hint = !busy() && consent() == true && latest_ && MacUpdate::isNewer(latest_->version, currentVersion()) &&
                    !putOff("updateLaterVersion", "updateLaterAt", latest_->version);
  // Notifying only on a flip lets this be called after any change without needless redraws.
  if (hint == hintActive_) return;
  hintActive_ = hint;
  changed();
}

// Free means no approval or question is waiting and the island is either not expanded or already
// on the update view, so an announcement does not push aside something the user is reading.
bool MacUpdater::islandFree() const {
  return state_ != nullptr && !state_->pendingApproval && !state_->pendingQuestion &&
         (state_->mode != IslandMode::expanded || state_->view == IslandView::update);
}

void MacUpdater::check(bool manual) {
  if (busy() || lastCheck_ == UpdateCheckResult::checking) return;
  // Only a check the user asked for explains why there is no release address; a scheduled one ends
  // silently below.
  if (services_.fetch && services_.releasesURL.empty() && manual) {
    lastCheck_ = UpdateCheckResult::notFromReleaseHost;
    if (services_.log) services_.log("[Update] not checked: " + services_.noReleasesReason);
    return changed();
  }
  // Shutdown clears fetch, so a check that comes after it stops here.
  if (!services_.fetch || services_.releasesURL.empty()) return;
  // Set before the fetch starts, so a second call meets the guard at the top and two requests do
  // not overlap.
  lastCheck_ = UpdateCheckResult::checking;
  changed();
  std::weak_ptr<MacUpdater*> weak = self_;
  services_.fetch(services_.releasesURL, [weak, manual](std::optional<UpdateAnswer> answer) {
    const auto self = weak.lock();
    if (!self) return;
    MacUpdater& u = **self;
    // No answer at all leaves "updateLastCheck" as it was, so the next launch does not count this
    // attempt as the day's check.
    if (!answer) {
      u.lastCheck_ = UpdateCheckResult::unreachable;
      return u.changed();
    }
    // Stored for any HTTP answer, an error status included, so a server that refuses is not asked
    // again at every launch.
    if (u.defaults_ != nullptr) u.defaults_->setDouble("updateLastCheck", unix(u.services_.now()));
    if (answer->status != 200) {
      u.lastCheck_ = UpdateCheckResult::unreachable;
      return u.changed();
    }
    std::optional<MacUpdateRelease> found = MacUpdate::latest(answer->body);
    if (!found || !MacUpdate::isNewer(found->version, currentVersion())) {
      u.setLatest(std::nullopt);
      u.lastCheck_ = UpdateCheckResult::upToDate;
      // Withdraws a card whose release is no longer on offer. Neither phase is busy, so the hint
      // needs no refresh and the one changed() below is enough.
      if (u.phase_.kind == UpdatePhase::Kind::available) u.phase_ = {};
      return u.changed();
    }
    u.setLatest(found);
    u.lastCheck_ = UpdateCheckResult::none;
    if (u.services_.log) u.services_.log(fmt::format("[Update] {} is out (running {})", found->version, currentVersion()));
    u.changed();
    // A manual check opens the card even if the version was put off or the island is in use; a
    // scheduled one goes through those conditions.
    if (manual && u.bus_ != nullptr) u.show(found, *u.bus_);
    else u.announceIfFree();
  });
}

void MacUpdater::announceIfFree() {
  if (!latest_ || busy() || !islandFree() || bus_ == nullptr) return;
  if (!MacUpdate::isNewer(latest_->version, currentVersion())) return;
  if (putOff("updateSnoozedVersion", "updateSnoozedAt", latest_->version)) return;
  // Recorded before the card opens, so the same version is announced at most once per snooze. Only
  // the "Snoozed" pair is written: the hint reads the "Later" pair and stays visible.
  defaults_->setString("updateSnoozedVersion", latest_->version);
  defaults_->setDouble("updateSnoozedAt", unix(services_.now()));
  show(latest_, *bus_);
  bus_->post(lumkin::triggerEmote, BotEmote::surprised);
  if (services_.playSound) services_.playSound("peek");
}

// Without a release it falls back to the latest known one. During an install the phase is left
// alone and the island merely opens on the progress.
void MacUpdater::show(std::optional<MacUpdateRelease> release, Bus& bus) {
  if (!release) release = latest_;
  if (!release) return;
  if (!busy()) setPhase({UpdatePhase::Kind::available, release});
  bus.post(lumkin::hookExpand, IslandView::update);
}

// Turns a leftover phase such as failed or manual back into the offer, without opening the island.
void MacUpdater::prepareCard() {
  if (latest_ && !busy() && phase_.kind != UpdatePhase::Kind::available) setPhase({UpdatePhase::Kind::available, latest_});
}

// A no is stored as well as a yes, which is what keeps the question from coming back.
void MacUpdater::answer(bool yes) {
  if (defaults_ != nullptr) defaults_->setBool("updateCheckConsent", yes);
  setPhase({});
  if (bus_ != nullptr) bus_->post(lumkin::islandCollapse);
  if (yes) check(false);
}

void MacUpdater::install() {
  if (phase_.kind != UpdatePhase::Kind::available || !phase_.release) return;
  // A copy, because setPhase overwrites the phase this release is stored in.
  const MacUpdateRelease release = *phase_.release;
  if (!services_.canReplace || !services_.canReplace() || !services_.startInstall) {
    return setPhase({UpdatePhase::Kind::manual, release});
  }
  // The phase turns busy before the work starts, so a second press fails the test above and
  // progress posted by the worker arrives after this zero.
  setPhase({UpdatePhase::Kind::downloading, release, 0});
  services_.startInstall(release);
}

// Only raises a flag, and only while downloading; verifying and installing are not interrupted
// from here. The phase changes once the worker reports the cancellation.
void MacUpdater::cancelDownload() {
  if (phase_.kind == UpdatePhase::Kind::downloading && services_.cancelInstall) services_.cancelInstall();
}

// Call after attach, which would overwrite it.
void MacUpdater::setRestart(std::function<void(const std::filesystem::path&)> restart) {
  services_.restart = std::move(restart);
}

void MacUpdater::restartInto(const std::filesystem::path& program) {
  if (services_.restart) services_.restart(program);
  else setPhase({UpdatePhase::Kind::failed, phase_.release, 0, updateText("update.error.restart")});
}

// Without a known release the address is the repository's latest-release page.
void MacUpdater::openReleasePage() {
  const std::optional<MacUpdateRelease>& release = phase_.release ? phase_.release : latest_;
  const std::string url = release ? release->pageURL
                                  : fmt::format("https://github.com/{}/releases/latest", MacUpdate::releaseRepository());
  if (services_.openUrl) services_.openUrl(url);
}

// Writes both pairs, so the announcement and the hint rest together for this version. If the card
// was showing the consent question, nothing is stored and a later launch may ask again.
void MacUpdater::later() {
  if (phase_.kind == UpdatePhase::Kind::available && phase_.release && defaults_ != nullptr) {
    const double now = unix(services_.now());
    defaults_->setString("updateSnoozedVersion", phase_.release->version);
    defaults_->setDouble("updateSnoozedAt", now);
    defaults_->setString("updateLaterVersion", phase_.release->version);
    defaults_->setDouble("updateLaterAt", now);
    refreshHint();
  }
  if (!busy()) setPhase({});
  if (bus_ != nullptr) bus_->post(lumkin::islandCollapse);
}

// Unlike later(), stores no put-off time: the hint stays and the card returns to the offer if a
// release is known.
void MacUpdater::dismiss() {
  if (!busy()) setPhase(latest_ ? UpdatePhase{UpdatePhase::Kind::available, latest_} : UpdatePhase{});
  if (bus_ != nullptr) bus_->post(lumkin::islandCollapse);
}

void MacUpdater::setEnabled(bool on) {
  if (defaults_ != nullptr) defaults_->setBool("updateCheckConsent", on);
  refreshHint();
  if (on) check(false);
  else if (phase_.kind == UpdatePhase::Kind::asking) setPhase({});
}

// Dropping the two functions makes timers still queued do nothing, since they hold weak pointers.
// Stop then waits for the workers, and the cleared services refuse new work.
void MacUpdater::shutdown() {
  dailyCheck_.reset();
  askLater_.reset();
  if (services_.stop) services_.stop();
  services_.fetch = nullptr;
  services_.startInstall = nullptr;
}

void MacUpdater::startSchedule(MainQueue& queue) {
  std::weak_ptr<MacUpdater*> weak = self_;
  // A check a day, the first when the last answered one is a day old.
  std::shared_ptr<std::function<void(double)>> daily = std::make_shared<std::function<void(double)>>();
  *daily = [weak, &queue, next = std::weak_ptr(daily)](double after) {
    // The function reaches itself through a weak pointer; a strong one would be a cycle that is
    // never freed. Locking it here keeps it alive while it runs.
    queue.after(after, [weak, &queue, next] {
      const auto self = weak.lock();
      const auto again = next.lock();
      if (!self || !again) return;
      // Consent is read at each tick, so turning checks on or off needs no new schedule.
      if ((*self)->consent() == true) (*self)->check(false);
      (*again)(snooze);
    });
  };
  const std::optional<double> last = defaults_ != nullptr ? defaults_->doubleValue("updateLastCheck") : std::nullopt;
  const double now = unix(services_.now());
  // Waits out the rest of the window: a check answered a quarter of a snooze ago leaves three
  // quarters. No stored time, or one in the future, gives 0.
  const double wait = last && now >= *last && now - *last < snooze ? snooze - (now - *last) : 0;
  (*daily)(wait);
  // The member is the only lasting owner; without it the function would die on return and the
  // timer would find nothing.
  dailyCheck_ = daily;
  // Never asked: the question once the island is free.
  auto ask = std::make_shared<std::function<void(double)>>();
  *ask = [weak, &queue, next = std::weak_ptr(ask)](double after) {
    queue.after(after, [weak, next] {
      const auto self = weak.lock();
      const auto again = next.lock();
      if (!self || !again) return;
      MacUpdater& u = **self;
      // Tests whether an answer exists, not whether it was yes, so a stored no ends the retries
      // too.
      if (u.consent() || u.services_.releasesURL.empty()) return;
      // Tries again in 60 seconds while the island is taken or already has an update to show.
      if (!u.islandFree() || u.busy() || u.phase_.kind == UpdatePhase::Kind::available) return (*again)(60);
      u.setPhase({UpdatePhase::Kind::asking});
      if (u.bus_ != nullptr) u.bus_->post(lumkin::hookExpand, IslandView::update);
    });
  };
  (*ask)(30);
  askLater_ = ask;
}

std::optional<std::string> updateMenuTitle(const std::optional<MacUpdateRelease>& latest, std::string_view current) {
  if (!latest || !MacUpdate::isNewer(latest->version, current)) return std::nullopt;
  return (platform::lang::spanish() ? "Actualizar a " : "Update to ") + latest->version + "\u2026";
}

// The closures hold the queue by reference, so stop must run before the queue goes away.
UpdaterServices programUpdaterServices(MainQueue& queue) {
  UpdaterServices services;
  const char* api = std::getenv("PEMMA_UPDATE_API");
  const char* ca = std::getenv("PEMMA_UPDATE_CA_FILE");
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An installed copy has its share folder beside its bin folder; one run
  // from its build folder checks only against a server the environment names.
  const bool installed = !ec && std::filesystem::exists(exe.parent_path().parent_path() / "share" / "pemma", ec);
  // An address in the environment wins over the installed default, but one that is not https is
  // passed over as if unset.
  if (api != nullptr && std::string_view(api).starts_with("https://")) services.releasesURL = MacUpdate::releasesURL(api);
  else if (installed) services.releasesURL = MacUpdate::releasesURL();
  if (services.releasesURL.empty())
    services.noReleasesReason =
        api != nullptr ? "PEMMA_UPDATE_API is not an https address, and this copy runs from its build folder (no " +
                             (exe.parent_path().parent_path() / "share" / "pemma").string() + ")"
                       : "this copy runs from its build folder (no " +
                             (exe.parent_path().parent_path() / "share" / "pemma").string() +
                             "), so it is not updated from a release host; PEMMA_UPDATE_API names none";
  const std::string caFile = ca != nullptr ? ca : "";
  // The request and the install run on threads these keep: the program's
  // end stops a transfer under way and waits for them, so none posts to a
  // queue that has gone.
  auto workers = std::make_shared<NoteWorkers>();
  // Points into the workers object, which the closures below share and so keep alive.
  const std::atomic<bool>* stopping = &workers->stopping();
  services.stop = [workers] { workers->stopAndJoin(); };
  services.fetch = [&queue, caFile, workers, stopping](const std::string& url,
                                                       std::function<void(std::optional<UpdateAnswer>)> done) {
    workers->run("pemma-update", [&queue, url, caFile, stopping, done = std::move(done)] {
      platform::desktop::http::Request request{.url = url,
                                               .headers = {{"Accept", "application/vnd.github+json"}},
                                               .user_agent = "Pemma/" + MacUpdater::currentVersion(),
                                               .ca_file = caFile,
                                               .timeout = std::chrono::seconds(60),
                                               .cancel = stopping};
      auto answer = platform::desktop::http::transfer(request);
      if (stopping->load()) return;
      // A failed transfer stays empty and becomes "unreachable"; any HTTP status is passed on for
      // the check to judge.
      std::optional<UpdateAnswer> out;
      if (answer) out = UpdateAnswer{answer->status, std::move(answer->body)};
      queue.post([done, out = std::move(out)] { done(out); });
    });
  };
  services.canReplace = [] { return canReplaceProgram(UpdateInstallSetup::fromEnvironment().program); };
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  services.cancelInstall = [cancelled] { *cancelled = true; };
  // Clears the flag first, since a cancel left from an earlier download would end this one at
  // once.
  services.startInstall = [&queue, workers, stopping, cancelled](const MacUpdateRelease& release) {
    *cancelled = false;
    workers->run("pemma-update", [&queue, release, stopping, cancelled] {
      const UpdateInstallSetup setup = UpdateInstallSetup::fromEnvironment();
      auto phase = [&queue, release](UpdatePhase::Kind kind, double fraction) {
        queue.post([release, kind, fraction] { MacUpdater::shared().setPhase({kind, release, fraction}); });
      };
      auto shown = std::chrono::steady_clock::now();
      const InstallReport report{
          .progress =
              [&](double fraction) {
                const auto now = std::chrono::steady_clock::now();
                // Limits progress to one post per 250 ms, counted from the last one shown: reports
                // at 100, 260, 400 and 520 ms post at 260 and 520.
                if (now - shown < std::chrono::milliseconds(250)) return;
                shown = now;
                phase(UpdatePhase::Kind::downloading, fraction);
              },
          .verifying = [&] { phase(UpdatePhase::Kind::verifying, 0); },
          .installing = [&] { phase(UpdatePhase::Kind::installing, 0); },
          .cancelled = cancelled.get(),
      };
      const auto done = installRelease(release, setup, report, stopping);
      // Only a failed or stopped install is dropped here; one that succeeded is still posted.
      if (stopping->load() && !done) return;  // the program is ending: nothing is left to tell
      queue.post([release, done, program = setup.program] {
        MacUpdater& updater = MacUpdater::shared();
        // Handled before the text lookup, as this key has no row in the table and would be shown
        // raw.
        if (!done && done.error().key == "update.error.cancelled") {
          // The user's Cancel: the card offers the release again.
          appendAppLog("lk.log", "[Update] the download of " + release.version + " was cancelled");
          updater.setPhase({UpdatePhase::Kind::available, release});
          return;
        }
        if (!done) {
          // The card gets the readable message, while the detail goes to the log alone.
          const std::string message = updateText(done.error().key);
          appendAppLog("lk.log", "[Update] failed: " + message);
          appendAppLog("lk.log", "[Update] " + done.error().detail);
          updater.setPhase({UpdatePhase::Kind::failed, release, 0, message});
          return;
        }
        appendAppLog("lk.log", "[Update] installed " + release.version + ", restarting");
        // Must precede the restart, which replaces this phase with failed when no restart function
        // is set.
        updater.setPhase({UpdatePhase::Kind::relaunching, release});
        updater.restartInto(program);
      });
    });
  };
  services.log = [](const std::string& line) { appendAppLog("lk.log", line); };
  services.openUrl = [](const std::string& url) { (void)platform::process::spawn_detached({.argv = {"xdg-open", url}}); };
  return services;
}

}  // namespace pemma
