/*
 * Decides once per start whether the what's-new card is due, then opens it when nothing more
 * urgent holds the island. noteLaunch settles whether this start follows an upgrade and puts the
 * notes in `release`; tryShow then polls through the main queue until islandFree agrees and show
 * fills `stats` and posts the events. `release` is the shared switch: while it is empty, pending
 * tries end and show does nothing, and dismiss empties it. The outside world is reached through
 * WhatsNewServices, whose unset members fall back to zero, false or no action.
 */
#include "WhatsNewCenter.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Updater/MacUpdate.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Shared/AppLog.hpp>
#include <platform/process.hpp>

#include <OlvaneKit/Sound/SoundEngine.hpp>

namespace pemma {

namespace {

/// Settings only a user of an earlier version has.
constexpr std::array<std::string_view, 8> earlierUseKeys{"olvaneHooksInstalled", "updateCheckConsent", "activeIntegrations",
                                                         "recapLastShownWeek",   "settingsSection",    "soundEnabled",
                                                         "openOnHover",          "hotkeyEnabled"};

// An unset service gives the fallback, so a centre works with only some of its services filled in.
template <typename T>
T callOr(const std::function<T()>& fn, T fallback) {
  return fn ? fn() : fallback;
}

}  // namespace

// The closures share ownership of `recap` but hold `flow` and `notes` by reference, so both stores
// must outlive the returned services.
WhatsNewServices programWhatsNewServices(std::shared_ptr<RecapStore> recap, const FlowStore& flow,
                                         std::filesystem::path flowFolder, const NoteTaker& notes) {
  return {.catalogue =
              [] {
                std::error_code ec;
                // With an error code a failed read gives an empty path instead of an exception.
                const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
                auto loaded = WhatsNew::load(WhatsNew::catalogueFile(exe.parent_path()));
                if (loaded) return *loaded;
                // Unusable notes are logged and become an empty list, so start-up goes on without
                // them.
                appendAppLog("lk.log", "[WhatsNew] release notes unusable: " + loaded.error());
                return std::vector<WhatsNew::Release>{};
              },
          .keptTotals = [recap] { return recap->keptTotals(); },
          .recapFileExists = [] { return std::filesystem::exists(RecapStore::defaultFile()); },
          .dictatedWords = [&flow] { return flow.totalWords(); },
          .dictatedSeconds = [&flow] { return std::int64_t(flow.totalSeconds()); },
          .notes = [&notes] { return std::int64_t(notes.notes().size()); },
          .dictationStatsExist =
              [stats = std::move(flowFolder) / "stats.json"] {
                std::error_code ec;
                return std::filesystem::exists(stats, ec);
              },
          .openUrl = [](const std::string& url) { (void)platform::process::spawn_detached({.argv = {"xdg-open", url}}); },
          .log = [](const std::string& line) { appendAppLog("lk.log", line); },
          .playSound = [](std::string_view sound) { SoundEngine::shared().play(sound); }};
}

WhatsNewCenter::WhatsNewCenter(AppState& state, Defaults& defaults, MainQueue& queue, Bus& bus, WhatsNewServices services)
    : state_(state), defaults_(defaults), queue_(queue), bus_(bus), services_(std::move(services)) {}

bool WhatsNewCenter::usedBefore(const Defaults& defaults, bool recapFile, bool dictationStats) {
  for (std::string_view key : earlierUseKeys)
    if (defaults.value(key)) return true;
  return recapFile || dictationStats;
}

void WhatsNewCenter::noteLaunch(std::string_view running) {
  const std::optional<std::string> last = defaults_.stringValue("whatsNewLastVersion");
  // With a version kept, only a newer running one counts, so a downgrade or a plain restart opens
  // nothing. With none kept, traces of earlier use tell an upgrade from a first install.
  const bool upgraded = last ? MacUpdate::isNewer(running, *last)
                             : usedBefore(defaults_, callOr(services_.recapFileExists, false),
                                          callOr(services_.dictationStatsExist, false));
  // Kept before the early returns, so a first install and a release without notes are recorded
  // too. `last` is a copy and still names the old version for the log.
  defaults_.setString("whatsNewLastVersion", std::string(running));
  if (!upgraded) return;
  const auto catalogue = callOr(services_.catalogue, std::vector<WhatsNew::Release>{});
  release = WhatsNew::release(running, catalogue);
  if (!release) return;
  if (services_.log)
    services_.log(fmt::format("[WhatsNew] updated from {} to {}", last.value_or("an earlier version"), running));
  // With no free island the tries run from 4 s to 4 + 12 * 15 = 184 s after this call.
  tryShow(firstTry, retries);
}

// An expanded island is busy unless it already shows this card; a waiting approval or question
// blocks even a collapsed one.
bool WhatsNewCenter::islandFree() const {
  return !state_.pendingApproval && !state_.pendingQuestion && state_.view != IslandView::greeting &&
         (state_.mode != IslandMode::expanded || state_.view == IslandView::whatsNew);
}

void WhatsNewCenter::tryShow(double after, int attempts) {
  // The queue may run the closure after the centre is destroyed; the weak pointer has expired by
  // then and the try ends.
  std::weak_ptr<WhatsNewCenter*> weak = self_;
  queue_.after(after, [weak, attempts] {
    const auto self = weak.lock();
    if (!self) return;
    WhatsNewCenter& center = **self;
    // Dismissed while waiting: the chain of tries stops here.
    if (!center.release) return;
    if (center.islandFree()) return center.show();
    if (attempts > 0) center.tryShow(retry, attempts - 1);
  });
}

void WhatsNewCenter::show() {
  if (!release) return;
  // Totals and page are set before the expand event, so the card never opens on old ones.
  stats = collectStats();
  page = 0;
  bus_.post(lumkin::hookExpand, IslandView::whatsNew);
  bus_.post(lumkin::triggerEmote, BotEmote::proud);
  if (services_.playSound) services_.playSound("proud");
}

WhatsNew::Stats WhatsNewCenter::collectStats() const {
  const KeptTotals kept = callOr(services_.keptTotals, KeptTotals{});
  const std::int64_t words = callOr(services_.dictatedWords, std::int64_t{0});
  // Both terms are minutes: 900 words in 300 s give 900 / 45 - 300 / 60 = 15. Slow dictation can
  // go below zero (45 words in 90 s give -0.5) and then counts as 0; fractions are dropped.
  const double saved = static_cast<double>(words) / 45 - static_cast<double>(callOr(services_.dictatedSeconds, std::int64_t{0})) / 60;
  return {.sessions = kept.sessions,
          .agentMinutes = kept.minutes,
          .linesAdded = kept.linesAdded,
          .approvals = kept.approvals,
          .words = words,
          .minutesSaved = saved > 0 ? static_cast<std::int64_t>(saved) : 0,
          .notes = callOr(services_.notes, std::int64_t{0})};
}

void WhatsNewCenter::openReleasePage(std::string_view running) {
  if (services_.openUrl) services_.openUrl(WhatsNew::releasePage(release ? std::string_view(release->version) : running));
}

void WhatsNewCenter::dismiss() {
  // Emptied before the collapse is posted, so a try still queued cannot bring the card back.
  release.reset();
  bus_.post(lumkin::islandCollapse);
}

}  // namespace pemma
