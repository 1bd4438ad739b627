/*
 * Works out the timer's next snapshot from the old one, the current time and the lengths, reading
 * no clock and keeping no state of its own. start sets the first deadline; advance tests it and
 * leaves the choice of phase to land, which counts from the old deadline rather than from now, so
 * late calls cause no drift. The lengths come from the stored settings, clamped before they are
 * turned into seconds.
 */
#include "RarurididaEngine.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../Shared/Defaults.hpp"

namespace pemma {

const RarurididaSnapshot RarurididaSnapshot::idle{};

namespace RarurididaSettings {

// The fallback serves only a missing value; an unreadable one gives 0, which the callers clamp to
// 1. So 25.9 reads as 25, true as 1, "40 min" as 40 and "abc" as 0. Numbers are clamped before the
// cast because an out-of-range double has no defined int value.
int storedMinutes(const Defaults& defaults, const char* key, int fallback) {
  const auto value = defaults.value(key);
  if (!value) return fallback;
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  }
  if (value->is_number_float()) {
    const double d = value->get<double>();
    return std::isfinite(d) ? static_cast<int>(std::clamp(std::trunc(d), double(INT32_MIN), double(INT32_MAX))) : 0;
  }
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_string()) {
    try {
      return std::stoi(value->get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

int workMinutes(const Defaults& defaults) { return std::clamp(storedMinutes(defaults, WORK_KEY, 25), 1, 60); }
int restMinutes(const Defaults& defaults) { return std::clamp(storedMinutes(defaults, REST_KEY, 5), 1, 60); }

RarurididaConfig config(const Defaults& defaults) {
  return {std::max(1.0, workMinutes(defaults) * 60.0), std::max(1.0, restMinutes(defaults) * 60.0)};
}

}  // namespace RarurididaSettings

namespace RarurididaEngine {

namespace {

struct Landing {
  RarurididaPhase phase;
  Instant deadline;
  RarurididaEvent event;
};

// The minimum of 1 keeps the cycle length T above zero, as land divides by it.
std::int64_t wholeSeconds(double s) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(s))); }

// Skips whole cycles by division instead of stepping through phases. With work 1500, rest 300,
// work ended at 0 and now 2000: next is 300, elapsed 1700, offset 1700, which is past W, so the
// result is rest with its deadline at 300 + 1800 = 2100.
Landing land(RarurididaPhase from, Instant phaseEnd, Instant now, const RarurididaConfig& config) {
  const std::int64_t W = wholeSeconds(config.workSeconds), R = wholeSeconds(config.restSeconds), T = W + R;
  const auto secs = [](std::int64_t n) { return std::chrono::seconds(n); };
  if (from == RarurididaPhase::idle) return {RarurididaPhase::work, phaseEnd + secs(W), RarurididaEvent::workStarts};
  const bool fromWork = from == RarurididaPhase::work;
  const Instant next = phaseEnd + secs(fromWork ? R : W);
  if (now < next)
    return fromWork ? Landing{RarurididaPhase::rest, next, RarurididaEvent::restStarts}
                    : Landing{RarurididaPhase::work, next, RarurididaEvent::workStarts};
  const auto elapsed =
      std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(now - next).count());
  const Instant cycleStart = next + secs(T * (elapsed / T));
  const std::int64_t offset = elapsed % T;
  if (fromWork)  // each cycle from `next` begins with work
    return offset >= W ? Landing{RarurididaPhase::rest, cycleStart + secs(T), RarurididaEvent::restStarts}
                       : Landing{RarurididaPhase::work, cycleStart + secs(W), RarurididaEvent::workStarts};
  // After a rest the phase up to `next` was work, so the cycles counted from there begin with
  // rest.
  return offset < R ? Landing{RarurididaPhase::rest, cycleStart + secs(R), RarurididaEvent::restStarts}
                    : Landing{RarurididaPhase::work, cycleStart + secs(T), RarurididaEvent::workStarts};
}

}  // namespace

Step start(const RarurididaConfig& config, Instant now) {
  RarurididaSnapshot s;
  s.phase = RarurididaPhase::work;
  s.deadline = now + secondsOf(std::max(1.0, config.workSeconds));
  s.notice = RarurididaEvent::workStarts;
  return {s, {RarurididaEvent::workStarts}};
}

Step advance(const RarurididaSnapshot& snapshot, Instant now, const RarurididaConfig& config) {
  // A time equal to the deadline counts as reached, which resume relies on when no time is left.
  if (snapshot.phase == RarurididaPhase::idle || snapshot.paused || !snapshot.deadline || now < *snapshot.deadline)
    return {snapshot, {}};
  const Landing l = land(snapshot.phase, *snapshot.deadline, now, config);
  RarurididaSnapshot s = snapshot;
  s.phase = l.phase;
  s.deadline = l.deadline;
  s.notice = l.event;
  return {s, {l.event}};
}

std::string clock(double seconds) {
  const double f = std::floor(seconds);
  // Part seconds are dropped, so 247.9 reads 04:07. Values that are not finite become 0, since
  // casting them to an integer is undefined.
  const std::int64_t s = f < 0 || !std::isfinite(f) ? 0 : static_cast<std::int64_t>(f);
  return f < 6000 ? fmt::format("{:02}:{:02}", s / 60, s % 60) : fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace RarurididaEngine

}  // namespace pemma
