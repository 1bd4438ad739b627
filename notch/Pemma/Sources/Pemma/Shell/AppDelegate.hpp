#pragma once
// Pemma's start-up, reopen and shut-down around the island: the greeting at
// launch, the reopen a second launch asks for, the settings window, the Monday recap check, and the orderly end that releases
// the global hot keys.

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "../Island/IslandController.hpp"
#include "../Tarnwick/TarnwickBridge.hpp"

namespace pemma {

class Defaults;

class HotKeyCenter;

/// The ISO week ("<year>-W<week>") whose recap is due on `now` (local time):
/// Mondays from 8:00 while no approval or question waits; none otherwise.
/// The recap itself comes with the coding-recap screens.
std::optional<std::string> mondayRecapWeek(const std::tm& now, bool approvalOrQuestionPending);

/// Whether the weekly recap is to be shown now: recording on, a Monday from
/// 08:00 with no approval or question waiting, and a week other than the one last shown,
/// which it then keeps as "recapLastShownWeek" (ISO year times 100 plus the
/// week) so the recap shows once a week, across restarts too.
bool takeMondayRecap(const std::tm& now, bool approvalOrQuestionPending, Defaults& defaults);

/// An approval or a question waits for the user (the recap then waits too).
bool alertWaiting(const AppState& state);

class AppDelegate {
 public:
  AppDelegate(AppState& state, Bus& bus, IslandController& island, HotKeyCenter* hotKeys);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  /// The island set-up after its window shows: the greeting, then the observers.
  void setupIsland();
  /// Opens the island on the overview (the tray's "Open tarnwick", a second launch).
  void openIsland();
  /// The update card for the latest known release (the tray's update entry).
  void openUpdate();
  /// Opens Pemma's own settings window (the tray, the island's gear and
  /// Ctrl+Shift+, all come here), the island collapsed first; on `section`
  /// when a card asks for one ("integrations"), else on the stored one.
  void openSettings(std::optional<std::string> section = std::nullopt);
  /// The shut-down sequence.
  void applicationWillTerminate();

  /// Opens Pemma's own settings window, on the section given (none: `beep`).
  std::function<void(std::optional<std::string>)> showOwnSettings;
  /// What the settings request does when there is no window to open.
  std::function<void()> beep;
  /// The clock and the defaults of the Monday recap check (the system's
  /// and the shared ones unless set).
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  Defaults* defaults = nullptr;

 private:
  void checkMondayRecap();

  AppState& state_;
  Bus& bus_;
  IslandController& island_;
  HotKeyCenter* hotKeys_;
  std::vector<int> observers_;
};

}  // namespace pemma
