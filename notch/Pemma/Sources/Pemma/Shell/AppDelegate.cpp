/*
 * Connects the island to bus notices and to the program's start and end. `setupIsland` greets and
 * subscribes; the end of the greeting, or a notice asking for it, leads to the Monday check, which
 * may post a request to expand the island on the recap. Settings requests from the bus and from
 * direct callers meet in `openSettings`.
 */
#include "AppDelegate.hpp"

#include "../Music/SystemMute.hpp"

#include "../Updater/MacUpdater.hpp"

#include <fmt/format.h>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <platform/log.hpp>

#include "HotKeyCenter.hpp"
#include "../WhatsApp/WhatsAppGOWAProcess.hpp"

namespace pemma {

std::optional<std::string> mondayRecapWeek(const std::tm& now, bool approvalOrQuestionPending) {
  if (now.tm_wday != 1 || now.tm_hour < 8 || approvalOrQuestionPending) return std::nullopt;
  char text[16] = {};
  // `%G` is the year the ISO week belongs to, not the calendar year: a Monday 30 December gives
  // week 01 of the next year. The weekday and day of the year must be filled in for this, as
  // `localtime_r` does.
  std::strftime(text, sizeof text, "%G-W%V", &now);
  return std::string(text);
}

// The week is stored only once every check has passed, so a Monday check held back by a waiting
// question leaves the recap due for a later one. A true result uses the week up: the caller must
// then show the recap.
bool takeMondayRecap(const std::tm& now, bool approvalOrQuestionPending, Defaults& defaults) {
  const std::optional<std::string> week = mondayRecapWeek(now, approvalOrQuestionPending);
  if (!week || defaults.boolValue("recapEnabled") == false) return false;
  char digits[16] = {};
  std::strftime(digits, sizeof digits, "%G%V", &now);
  // `%V` has two digits, so week 7 of 2025 gives 202507 and the numbers differ for each week.
  const std::int64_t number = std::stoll(digits);
  if (defaults.integerValue("recapLastShownWeek") == number) return false;
  defaults.setInteger("recapLastShownWeek", number);
  return true;
}

bool alertWaiting(const AppState& state) { return state.pendingApproval || state.pendingQuestion; }

AppDelegate::AppDelegate(AppState& state, Bus& bus, IslandController& island, HotKeyCenter* hotKeys)
    : state_(state), bus_(bus), island_(island), hotKeys_(hotKeys) {}

AppDelegate::~AppDelegate() {
  // The observers capture `this`, so they must be gone before the object is. The bus therefore has
  // to outlive it.
  for (int token : observers_) bus_.remove(token);
}

void AppDelegate::setupIsland() {
  island_.greet();
  observers_.push_back(bus_.observe(lumkin::openFullSettings, [this](const BusObject& object) {
    // A notice that carries no string gives null here, which becomes a request with no section.
    const std::string* section = busObject<std::string>(object);
    openSettings(section != nullptr ? std::optional<std::string>(*section) : std::nullopt);
  }));
  observers_.push_back(bus_.observe(lumkin::greetComplete, [this](const BusObject&) { checkMondayRecap(); }));
  observers_.push_back(bus_.observe(lumkin::checkMondayRecap, [this](const BusObject&) { checkMondayRecap(); }));
}

void AppDelegate::openIsland() { island_.openIsland(); }

void AppDelegate::openUpdate() { MacUpdater::shared().show(std::nullopt, bus_); }

void AppDelegate::openSettings(std::optional<std::string> section) {
  if (state_.mode == IslandMode::expanded) island_.collapse(false);
  // Pemma's settings live in Pemma, beside Tarnwick too.
  if (showOwnSettings) {
    showOwnSettings(std::move(section));
    return;
  }
  platform::log::error("Pemma: the settings window cannot be opened");
  if (beep) beep();
}

// Once a week, on Monday morning, the island opens on last week's recap.
void AppDelegate::checkMondayRecap() {
  const std::time_t now = clock();
  std::tm local{};
  localtime_r(&now, &local);
  if (!takeMondayRecap(local, alertWaiting(state_), defaults != nullptr ? *defaults : Defaults::shared())) return;
  // The week can be dereferenced: `takeMondayRecap` returned true for this same time, so the day
  // and hour tests pass again. False is passed because waiting alerts were already ruled out.
  appendAppLog("lk.log", fmt::format("[Recap] weekly recap shown for {}", *mondayRecapWeek(local, false)));
  bus_.post(lumkin::hookExpand, IslandView::recap);
}

void AppDelegate::applicationWillTerminate() {
  if (hotKeys_ != nullptr) hotKeys_->unregisterAll();
  // The speakers a dictation muted are given back before the program goes.
  if (SystemMute* mute = SystemMute::shared()) mute->restoreOnQuit();
  // A GOWA gateway Pemma started ends with it (about a second at most).
  if (WhatsAppGOWAProcess* gowa = WhatsAppGOWAProcess::sharedIfMade()) gowa->stopNow();
  // Comes last so that anything the steps above logged is flushed too.
  appLog().flush();
}

}  // namespace pemma
