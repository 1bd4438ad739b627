#pragma once
// The user's time zone, one answer for every clock both programs show or
// plan by: the zone TZ names when it names one, else the system's.

// The zone is the date library's (<date/tz.h>), which callers include.
namespace date {
class time_zone;
}

namespace platform::zone {

/// TZ's zone ("Europe/Berlin", ":Europe/Berlin"; an empty TZ is UTC, as the
/// C library reads it), else the system's (/etc/localtime), else UTC; null
/// only when the zone database cannot be read at all. Read again at each
/// call: a test or the user may change TZ.
const date::time_zone* local();

}  // namespace platform::zone
