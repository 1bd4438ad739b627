#pragma once
// Whether the user is at the machine, for the agents' events that may open
// the island: the screen neither locked nor asleep (the power watch tells),
// and some input within the island's absence interval, read from the X
// server's idle-time counter (the SYNC extension's IDLETIME).

#include <chrono>
#include <optional>

struct _XDisplay;

namespace pemma {

/// Present: not locked and, when the idle time is known, idle for less than
/// `absenceSeconds`. Without an idle clock only the lock counts.
bool userPresent(bool locked, std::optional<double> idleSeconds, double absenceSeconds);

/// The X server's time since the last input, on the given connection.
class InputIdleClock {
 public:
  explicit InputIdleClock(_XDisplay* display);
  /// Seconds since the last key or pointer input; nothing when the server
  /// has no idle counter.
  std::optional<double> idleSeconds() const;

 private:
  _XDisplay* display_ = nullptr;
  unsigned long counter_ = 0;  ///< the IDLETIME counter, 0 when absent
};

/// The idle time for a loop that asks at every wake-up: the clock is read
/// at most once a `period`, and between readings the last one ages with
/// the time gone by (input since then shows at the next reading).
struct IdleReading {
  std::optional<double> seconds;  ///< the last reading
  std::optional<std::chrono::steady_clock::time_point> readAt;

  std::optional<double> at(const InputIdleClock& clock,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now(),
                           std::chrono::duration<double> period = std::chrono::seconds(1));
};

}  // namespace pemma
