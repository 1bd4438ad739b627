/*
 * Judges presence from a lock flag and the X server's idle counter, which is looked up once, when
 * the clock is built. A clock without that counter answers nothing, and userPresent then goes by
 * the lock alone.
 */
#include "UserPresence.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>
#include <platform/x11_names.hpp>

#include <cstring>

namespace pemma {

bool userPresent(bool locked, std::optional<double> idleSeconds, double absenceSeconds) {
  if (locked) return false;
  return !idleSeconds || *idleSeconds < absenceSeconds;
}

InputIdleClock::InputIdleClock(Display* display) : display_(display) {
  if (display_ == nullptr) return;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XSyncQueryExtension(display_, &eventBase, &errorBase) || !XSyncInitialize(display_, &major, &minor)) return;
  int count = 0;
  XSyncSystemCounter* counters = XSyncListSystemCounters(display_, &count);
  if (counters == nullptr) return;
  for (int i = 0; i < count; ++i)
    if (counters[i].name != nullptr && std::strcmp(counters[i].name, "IDLETIME") == 0) counter_ = counters[i].counter;
  XSyncFreeSystemCounterList(counters);
}

std::optional<double> InputIdleClock::idleSeconds() const {
  if (counter_ == 0) return std::nullopt;
  XSyncValue value;
  if (!XSyncQueryCounter(display_, counter_, &value)) return std::nullopt;
  // The counter is 64 bits in two halves, and the high one counts in steps of 2^32 ms: high 1 and
  // low 500 give 4294967.796 s.
  const double ms = double(static_cast<unsigned>(XSyncValueHigh32(value))) * 4294967296.0 +
                    double(static_cast<unsigned>(XSyncValueLow32(value)));
  return ms / 1000.0;
}

std::optional<double> IdleReading::at(const InputIdleClock& clock, std::chrono::steady_clock::time_point now,
                                      std::chrono::duration<double> period) {
  // A `now` before the last reading also forces a new one, so the age added below is never
  // negative. A reading of 4 s asked for again 0.5 s later gives 4.5.
  if (!readAt || now - *readAt >= period || now < *readAt) {
    seconds = clock.idleSeconds();
    readAt = now;
  }
  if (!seconds) return std::nullopt;
  return *seconds + std::chrono::duration<double>(now - *readAt).count();
}

}  // namespace pemma
