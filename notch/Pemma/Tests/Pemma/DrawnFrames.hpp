#pragma once
// Counts the frames a window shows, as the X server sees them: each frame
// swapped onto the window damages it, and the DAMAGE extension reports the
// first change after each reset. The counter reads its own connection.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace pemma_test {

class DrawnFrames {
 public:
  /// Watches `window` on the display named `display`; `ok` is false when the
  /// server has no DAMAGE extension.
  DrawnFrames(const std::string& display, Window window) : d_(XOpenDisplay(display.c_str())) {
    int error = 0;
    if (d_ == nullptr || !XDamageQueryExtension(d_, &event_, &error)) return;
    damage_ = XDamageCreate(d_, window, XDamageReportNonEmpty);
    XSync(d_, False);
  }
  // Closing the connection frees the damage object, which is gone already
  // when the window has been destroyed.
  ~DrawnFrames() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  DrawnFrames(const DrawnFrames&) = delete;
  DrawnFrames& operator=(const DrawnFrames&) = delete;

  bool ok() const { return damage_ != 0; }

  /// The frames shown over the next `span`.
  long over(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    drain();  // what was drawn before the count began
    long frames = 0;
    while (std::chrono::steady_clock::now() < until) {
      pollfd fd{ConnectionNumber(d_), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (XPending(d_) == 0 && ::poll(&fd, 1, int(std::max<long>(1, left.count()))) <= 0) continue;
      frames += drain();
    }
    return frames;
  }

 private:
  // Reads the damage reports waiting; each is one frame, the region emptied
  // again so that the next frame reports anew.
  long drain() {
    long reports = 0;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type != event_ + XDamageNotify) continue;
      ++reports;
      XDamageSubtract(d_, damage_, None, None);
    }
    XFlush(d_);
    return reports;
  }

  Display* d_ = nullptr;
  int event_ = 0;
  Damage damage_ = 0;
};

}  // namespace pemma_test
