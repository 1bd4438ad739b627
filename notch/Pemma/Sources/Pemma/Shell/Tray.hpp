#pragma once
// The tray item: a StatusNotifierItem with a com.canonical.dbusmenu menu on
// the session bus ("Record call" or "Stop recording", the update entry while
// a newer release is known, "Demo
// mode", "Open tarnwick", "Settings…", "Quit"; the icon turns blue while the updater
// hints at an update), registered with the
// StatusNotifierWatcher whenever one is there. Without a session bus or a
// watcher Pemma runs without a tray item, as the Mac program does without a
// menu-bar button, and says so once in lk.log. The bus runs on its own thread;
// each menu choice is posted to the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pemma {

class Defaults;
class MacUpdater;
class MainQueue;

/// What the menu's entries do (run on the main queue).
struct TrayActions {
  std::function<void()> openUpdate;
  std::function<void()> toggleDemo;
  std::function<void()> openIsland;
  std::function<void()> openSettings;
  std::function<void()> quit;
  /// "Record call" / "Stop recording".
  std::function<void()> toggleCallRecording;
  /// The menu's layout was asked for (the host is about to show it).
  std::function<void()> menuOpened;
};

/// One entry of the tray menu; id 0 is the root.
struct TrayEntry {
  int id;
  const char* label;  ///< nullptr: a separator (or the update entry, titled when the menu opens)
  void (*run)(const TrayActions&);
  bool updateOnly = false;  ///< shown only while a newer release is known
};

/// True when a session bus is there to connect to ($DBUS_SESSION_BUS_ADDRESS
/// or $XDG_RUNTIME_DIR/bus), so connecting never starts a bus of its own.
bool sessionBusExpected();

/// The menu, top to bottom.
const std::vector<TrayEntry>& trayMenu();


class Tray {
 public:
  /// Starts the tray thread; it exports the item and registers it when a
  /// watcher is there.
  Tray(MainQueue& queue, TrayActions actions);
  ~Tray();  ///< leaves the bus and joins the thread
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  /// The bus name the item was exported under ("org.kde.StatusNotifierItem-<pid>-1").
  std::string busName() const;

  /// What the updater knows (main thread): the update entry's title (none:
  /// the entry and its separator are hidden) and the icon's update hint.
  /// Hosts hear of the change (LayoutUpdated, NewIcon).
  void setUpdate(std::optional<std::string> entryTitle, bool hint);
  /// Demo mode runs: the demo entry reads "Stop demo" (else "Demo mode").
  void setDemoActive(bool active);
  /// A call is recorded: the first entry reads "Stop recording" (else
  /// "Record call"); `shown` false hides it and its separator.
  void setRecording(bool recording, bool shown = true);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Keeps `tray`'s update entry and icon hint in step with `updater`, from
/// its current state on (main thread; both live until the program ends).
void followUpdater(Tray& tray, MacUpdater& updater);

}  // namespace pemma
