/*
 * Turns each active-window announcement into the last external app, passing over windows of this
 * process, and lends a second X connection to the shared title reader for as long as the watch
 * lives.
 */
#include "FrontAppWatch.hpp"

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <unistd.h>

#include <OlvaneKit/Shared/WindowContext.hpp>

namespace pemma {

std::optional<RunningApp> externalApp(const platform::desktop::active_window::Window& window, int ownPid) {
  if (window.pid && *window.pid == ownPid) return std::nullopt;
  return RunningApp{window.id, window.pid, window.app_id, window.app_name};
}

FrontAppWatch::FrontAppWatch() {
  titles_ = XOpenDisplay(nullptr);
  if (titles_ == nullptr) return;
  _XDisplay* display = titles_;
  windowTitleReader() = [display](unsigned long window) {
    auto now = platform::desktop::active_window::describe(display, window);
    return now ? now->title : std::string();
  };
}

FrontAppWatch::~FrontAppWatch() {
  if (titles_ == nullptr) return;
  // The reader's lambda holds the raw display pointer, so it is uninstalled before the connection
  // closes; a later title read would use a closed display.
  windowTitleReader() = nullptr;
  XCloseDisplay(titles_);
}

void FrontAppWatch::dispatchPending(AppState& state) {
  auto window = watch_.take();
  if (!window) return;
  if (auto app = externalApp(*window, int(::getpid()))) state.lastExternalApp = std::move(app);
}

}  // namespace pemma
