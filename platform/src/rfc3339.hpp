#pragma once
// Reading the date and time of the internet's texts, as both programs meet
// them: "2025-01-02T03:04:05Z", "2025-01-02T03:04:05.678+01:00" and the like,
// in stored files, agents' logs and services' answers.

#include <chrono>
#include <optional>
#include <string_view>

namespace platform::rfc3339 {

using Instant = std::chrono::system_clock::time_point;

/// The instant of "YYYY-MM-DD" "T" "hh:mm:ss" [fraction] zone: the date and
/// the time separated by "T", "t" or one space; a fraction of any length
/// (digits past the nanosecond dropped); the zone "Z", "z" or "+hh:mm" /
/// "-hh:mm". A leap second ("23:59:60") reads as the last second of its
/// minute, as POSIX time counts it. Nothing for any other text, a day the
/// calendar does not have, or an instant the clock cannot hold.
std::optional<Instant> parse(std::string_view text);

}  // namespace platform::rfc3339
