#pragma once
// Keeps `AppState.lastExternalApp`: each window the window manager makes
// active, unless it is one of Pemma's own, becomes the last other program.
// It also reads window titles for the prompt's window context.

#include <platform/desktop/active_window.hpp>

#include <OlvaneKit/Shared/AppState.hpp>

namespace pemma {

/// The program behind `window`, or none when the window is Pemma's own
/// (`ownPid`). A window whose program gave no process id is kept.
std::optional<RunningApp> externalApp(const platform::desktop::active_window::Window& window, int ownPid);

class FrontAppWatch {
 public:
  /// Watches $DISPLAY on a connection of its own and installs the title reader.
  FrontAppWatch();
  ~FrontAppWatch();
  FrontAppWatch(const FrontAppWatch&) = delete;
  FrontAppWatch& operator=(const FrontAppWatch&) = delete;

  /// Takes what the window manager announced since the last turn (main thread).
  void dispatchPending(AppState& state);

 private:
  platform::desktop::active_window::Watch watch_;
  _XDisplay* titles_ = nullptr;
};

}  // namespace pemma
