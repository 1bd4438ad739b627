#include "AppDelegate.hpp"

#include "Music/SystemMute.hpp"

#include "MacUpdater.hpp"

#include <fmt/format.h>

#include <OlvaneKit/AppLog.hpp>
#include <platform/log.hpp>

#include "HotKeyCenter.hpp"

namespace pemma {

std::optional<std::string> mondayRecapWeek(const std::tm& now, bool approvalOrQuestionPending) {
  if (now.tm_wday != 1 || now.tm_hour < 8 || approvalOrQuestionPending) return std::nullopt;
  char text[16] = {};
  std::strftime(text, sizeof text, "%G-W%V", &now);
  return std::string(text);
}

bool alertWaiting(const AppState& state) { return state.pendingApproval || state.pendingQuestion; }

AppDelegate::AppDelegate(AppState& state, Bus& bus, IslandController& island, HotKeyCenter* hotKeys)
    : state_(state), bus_(bus), island_(island), hotKeys_(hotKeys) {}

AppDelegate::~AppDelegate() {
  for (int token : observers_) bus_.remove(token);
}

void AppDelegate::setupIsland() {
  island_.greet();
  observers_.push_back(bus_.observe(lumkin::openFullSettings, [this](const BusObject&) { openSettings(); }));
  observers_.push_back(bus_.observe(lumkin::greetComplete, [this](const BusObject&) { checkMondayRecap(); }));
  observers_.push_back(bus_.observe(lumkin::checkMondayRecap, [this](const BusObject&) { checkMondayRecap(); }));
}

void AppDelegate::openIsland() { island_.openIsland(); }

void AppDelegate::openUpdate() { MacUpdater::shared().show(std::nullopt, bus_); }

void AppDelegate::openSettings() {
  if (state_.mode == IslandMode::expanded) island_.collapse(false);
  if (TarnwickBridge::write("open_settings", "notch")) {
    if (activateDesktop) activateDesktop();
    return;
  }
  ++unansweredSettingsRequests;
  // No desktop program to ask: Pemma's own settings window.
  if (showOwnSettings) {
    showOwnSettings();
    return;
  }
  platform::log::error("Pemma: Settings are in tarnwick, and tarnwick is not running");
  if (beep) beep();
}

// The recap screen comes with its own subsystem; the check only decides
// whether one is due and notes it once per week in lk.log.
void AppDelegate::checkMondayRecap() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  auto week = mondayRecapWeek(local, alertWaiting(state_));
  if (!week) return;
  if (lastRecapWeek_ == *week) return;
  lastRecapWeek_ = *week;
  appendAppLog("lk.log", fmt::format("[Recap] weekly recap due for {}", *week));
}

void AppDelegate::applicationWillTerminate() {
  if (hotKeys_ != nullptr) hotKeys_->unregisterAll();
  // The speakers a dictation muted are given back before the program goes.
  if (SystemMute* mute = SystemMute::shared()) mute->restoreOnQuit();
  appLog().flush();
}

}  // namespace pemma
