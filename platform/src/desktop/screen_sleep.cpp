#include <platform/desktop/screen_sleep.hpp>

#include <poll.h>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <platform/x11_names.hpp>

#include <platform/worker.hpp>

namespace platform::desktop::screen_sleep {

namespace {

// How often the DPMS level is read: the extension sends no notice of it.
constexpr int DPMS_POLL_MS = 2000;

}  // namespace

struct Watch::Impl {
  std::function<void(bool)> changed;
  Display* display = nullptr;
  int saver_event = -1;  // the extension's first event number, -1 without it
  bool dpms = false;
  int stop_fd = -1;
  std::optional<worker::Worker> thread;

  Reading read_dpms(Reading r) const {
    if (!dpms) return r;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    r.monitors_off = DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn;
    return r;
  }

  void run() {
    Reading now = read_dpms({});
    bool was = asleep(now);
    if (was) changed(true);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      // Events already read into the queue would not wake poll.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (saver_event >= 0 && event.type == saver_event + ScreenSaverNotify)
          now.saver_on = reinterpret_cast<XScreenSaverNotifyEvent&>(event).state == ScreenSaverOn;
      }
      now = read_dpms(now);
      if (asleep(now) != was) {
        was = asleep(now);
        changed(was);
      }
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, dpms ? DPMS_POLL_MS : -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;
    }
  }
};

Watch::Watch(std::function<void(bool)> changed) : impl_(std::make_unique<Impl>()) {
  Impl& i = *impl_;
  i.changed = std::move(changed);
  i.display = XOpenDisplay(nullptr);
  if (i.display == nullptr) return;
  int event = 0, error = 0;
  if (XScreenSaverQueryExtension(i.display, &event, &error)) {
    i.saver_event = event;
    XScreenSaverSelectInput(i.display, DefaultRootWindow(i.display), ScreenSaverNotifyMask);
  }
  i.dpms = DPMSQueryExtension(i.display, &event, &error) && DPMSCapable(i.display);
  // Selected before the watch is handed back, so no change is missed.
  XSync(i.display, False);
  if (i.saver_event < 0 && !i.dpms) return;
  i.stop_fd = eventfd(0, EFD_CLOEXEC);
  if (i.stop_fd < 0) return;
  auto started = worker::Worker::start("screen-sleep", [&i] { i.run(); });
  if (started) i.thread = std::move(*started);
}

Watch::~Watch() {
  Impl& i = *impl_;
  if (i.thread) {
    const std::uint64_t one = 1;
    (void)::write(i.stop_fd, &one, sizeof one);
    i.thread->join();
  }
  if (i.stop_fd >= 0) ::close(i.stop_fd);
  if (i.display != nullptr) XCloseDisplay(i.display);
}

bool Watch::watching() const { return impl_->thread.has_value(); }

}  // namespace platform::desktop::screen_sleep
