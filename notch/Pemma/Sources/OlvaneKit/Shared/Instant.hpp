#pragma once
// Moments in time as the notch program keeps them, and the two clocks that
// hand them out: the system's, and a fake one that tests move by hand.

#include <chrono>
#include <ctime>
#include <optional>

namespace pemma {

using Instant = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

/// An instant `seconds` (fractional) after 1 January 1970 00:00:00 UTC.
inline Instant instantFromUnix(double seconds) {
  return Instant(std::chrono::duration_cast<Instant::duration>(Seconds(seconds)));
}

/// Whether the instant `seconds` (fractional) after 1 January 1970 is one
/// the clock holds: its nanoseconds fit in 64 bits, about the years 1678 to
/// 2262. NaN is none. A reader of dates from outside checks this first.
inline bool instantHolds(double seconds) {
  constexpr double LIMIT = 9.2e9;  // seconds, just under 2^63 nanoseconds
  return seconds > -LIMIT && seconds < LIMIT;
}

/// Seconds (fractional) since 1 January 1970 00:00:00 UTC.
inline double unixSeconds(Instant at) { return Seconds(at.time_since_epoch()).count(); }

/// `seconds` (fractional) as a duration of the instants' clock.
inline Instant::duration secondsOf(double seconds) {
  return std::chrono::duration_cast<Instant::duration>(Seconds(seconds));
}

/// The same wall-clock time `days` local days before `at`; nothing when the
/// calendar cannot tell.
inline std::optional<Instant> localDaysBefore(Instant at, int days) {
  const std::time_t whole = std::chrono::system_clock::to_time_t(at);
  const auto fraction = at - std::chrono::system_clock::from_time_t(whole);
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr) return std::nullopt;
  local.tm_mday -= days;
  local.tm_isdst = -1;
  const std::time_t back = std::mktime(&local);
  if (back == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(back) + fraction;
}

}  // namespace pemma
