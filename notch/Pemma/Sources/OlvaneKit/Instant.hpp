#pragma once
// Moments in time as the notch program keeps them, and the two clocks that
// hand them out: the system's, and a fake one that tests move by hand.

#include <chrono>

namespace pemma {

using Instant = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

/// An instant `seconds` (fractional) after 1 January 1970 00:00:00 UTC.
inline Instant instantFromUnix(double seconds) {
  return Instant(std::chrono::duration_cast<Instant::duration>(Seconds(seconds)));
}

/// Seconds (fractional) since 1 January 1970 00:00:00 UTC.
inline double unixSeconds(Instant at) { return Seconds(at.time_since_epoch()).count(); }

/// `seconds` (fractional) as a duration of the instants' clock.
inline Instant::duration secondsOf(double seconds) {
  return std::chrono::duration_cast<Instant::duration>(Seconds(seconds));
}

}  // namespace pemma
