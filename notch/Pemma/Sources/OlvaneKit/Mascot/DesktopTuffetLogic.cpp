/*
 * Holds the desktop mascot's arithmetic: where its panel stands, how it flies, when it dozes or
 * dances, and how the double-click time is read from raw settings bytes. Results come from the
 * arguments alone, with times passed in as `now`, except that loading a position may write a log
 * line. A saved position goes through coordinate() and then clampToVisibleFrame(). A flight is
 * built once by flightOut(), flightIn() or dropFlight() and then sampled through
 * PanelFlight::at(), which applies the curve of its kind.
 */
#include "DesktopTuffetLogic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "../Shared/AppLog.hpp"
#include "../Shared/Defaults.hpp"

namespace pemma {

namespace {

constexpr const char* X_KEY = "desktopTuffetX";
constexpr const char* Y_KEY = "desktopTuffetY";
constexpr double FARTHEST = 1e6;

/// The stored coordinate when it is a usable number; why not otherwise.
std::optional<double> coordinate(const Defaults& defaults, const char* key, std::string& why) {
  const auto stored = defaults.value(key);
  if (!stored) {
    why = fmt::format("\"{}\" is missing", key);
    return std::nullopt;
  }
  if (!stored->is_number()) {
    why = fmt::format("\"{}\" is not a number", key);
    return std::nullopt;
  }
  const double v = stored->get<double>();
  // The stored value may come from another screen layout, so large numbers pass up to a million
  // points and the clamp brings them back into view.
  if (!std::isfinite(v) || std::abs(v) > FARTHEST) {
    why = fmt::format("\"{}\" is no place on a screen", key);
    return std::nullopt;
  }
  return v;
}

}  // namespace

PanelOrigin clampToVisibleFrame(PanelOrigin p, const std::vector<ScreenFrame>& screens, const ScreenFrame& main) {
  const ScreenFrame* best = &main;
  double nearest = INFINITY;
  for (const ScreenFrame& s : screens) {
    const double d = std::hypot(p.x - s.midX(), p.y - s.midY());
    // Strictly less, so the first of equally near screens wins. The distance is taken from the
    // panel's origin, not its centre.
    if (d < nearest) {
      nearest = d;
      best = &s;
    }
  }
  const ScreenFrame& v = *best;
  // On a screen from 0 to 1920, x = 1900 becomes 1920 - 120 - 24 = 1776 and x = -50 becomes 24.
  // The upper limit is applied last, so it wins on a frame narrower than 168 points.
  return {std::min(std::max(p.x, v.minX + DESKTOP_MARGIN), v.maxX - DESKTOP_PANEL - DESKTOP_MARGIN),
          std::min(std::max(p.y, v.minY + DESKTOP_MARGIN), v.maxY - DESKTOP_PANEL - DESKTOP_MARGIN)};
}

PanelOrigin defaultDesktopPosition(const ScreenFrame& main) {
  return {main.maxX - DESKTOP_PANEL - DESKTOP_MARGIN, main.minY + DESKTOP_MARGIN};
}

PanelOrigin loadSavedDesktopPosition(const Defaults& defaults, const std::vector<ScreenFrame>& screens,
                                     const ScreenFrame& main, std::function<void(std::string_view)> warn) {
  // No saved x means nothing was saved yet, which is normal and stays silent; an x without a
  // usable y is reported below.
  if (!defaults.value(X_KEY)) return defaultDesktopPosition(main);
  std::string why;
  const auto x = coordinate(defaults, X_KEY, why);
  // y is read only after a good x, so `why` keeps the first reason.
  const auto y = x ? coordinate(defaults, Y_KEY, why) : std::nullopt;
  if (!x || !y) {
    const std::string line = fmt::format("[Desktop] WARN {}; the mascot starts in its corner", why);
    if (warn)
      warn(line);
    else
      appendAppLog("lk.log", line);
    return defaultDesktopPosition(main);
  }
  return clampToVisibleFrame({*x, *y}, screens, main);
}

std::pair<double, double> lookOriginFor(PanelOrigin panel, double firstScreenTop) {
  // A panel at y = 100 under a top of 1080 gives 1080 - 160 = 920, measured downwards.
  return {panel.x + DESKTOP_PANEL / 2, firstScreenTop - (panel.y + DESKTOP_PANEL / 2)};
}

}  // namespace pemma

namespace pemma {

// ---- flights -------------------------------------------------------------

double cubicBezierTiming(double x1, double y1, double x2, double y2, double t) {
  t = std::clamp(t, 0.0, 1.0);
  // The ends are returned exactly, so a flight starts and lands without the search's rounding
  // error.
  if (t == 0 || t == 1) return t;
  // The curve's x and y as polynomials in its parameter u.
  const double cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
  const double cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
  const auto x = [&](double u) { return ((ax * u + bx) * u + cx) * u; };
  const auto y = [&](double u) { return ((ay * u + by) * u + cy) * u; };
  // x rises with u for control points within 0…1, so halving finds the u of t.
  double lo = 0, hi = 1, u = t;
  // Sixty halvings narrow u to about the precision of a double, with no slope to divide by where
  // the curve is flat.
  for (int i = 0; i < 60; ++i) {
    u = (lo + hi) / 2;
    if (x(u) < t)
      lo = u;
    else
      hi = u;
  }
  return y(u);
}

double easeInEaseOut(double t) { return cubicBezierTiming(0.42, 0, 0.58, 1, t); }
double dropSettle(double t) { return cubicBezierTiming(0.17, 0.67, 0.38, 1.3, t); }

double PanelFlight::progress(double now) const {
  // Gives exactly 1 at the end. Before the start t is negative, and the timing curve clamps it to
  // 0.
  if (done(now)) return 1;
  const double t = (now - start) / duration();
  return kind == FlightKind::drop ? dropSettle(t) : easeInEaseOut(t);
}

PanelFrame PanelFlight::at(double now) const {
  const double k = progress(now);
  const auto mix = [k](double a, double b) { return a + k * (b - a); };
  // k can exceed 1 during a drop: a side growing from 60 to 120 at k = 1.05 is 123. Opacity is
  // clamped because it has no meaning past 1.
  return {{mix(from.origin.x, to.origin.x), mix(from.origin.y, to.origin.y)},
          mix(from.side, to.side),
          std::clamp(mix(from.alpha, to.alpha), 0.0, 1.0)};
}

PanelFlight flightOut(PanelOrigin home, PanelOrigin target, double now) {
  return {FlightKind::out, {home, DESKTOP_PANEL, 0}, {target, DESKTOP_PANEL, 1}, now};
}

PanelFlight flightIn(FlightKind kind, PanelOrigin from, PanelOrigin home, double now) {
  return {kind, {from, DESKTOP_PANEL, 1}, {home, DESKTOP_PANEL, 1}, now};
}

PanelFlight dropFlight(PanelFrame ghost, PanelOrigin target, double now) {
  // The ghost's own opacity is discarded, so the drop is opaque from its first frame.
  ghost.alpha = 1;
  return {FlightKind::drop, ghost, {target, DESKTOP_PANEL, 1}, now};
}

// ---- the mascot on the desktop ------------------------------------------------

double hoverSpring(double t) {
  if (t <= 0) return 0;
  constexpr double RESPONSE = 0.25, DAMPING = 0.6;
  const double w0 = 2 * M_PI / RESPONSE, wd = w0 * std::sqrt(1 - DAMPING * DAMPING);
  // Peaks about 9.5% past the target near 0.16 s, so a hover from 1 to 1.07 briefly reaches about
  // 1.077.
  return 1 - std::exp(-DAMPING * w0 * t) * (std::cos(wd * t) + DAMPING * w0 / wd * std::sin(wd * t));
}

void SpringValue::aim(double v, double now) {
  if (v == target) return;
  // at() reads from, target and since, so it must run before they change. Only the position
  // carries over; the new spring starts at rest.
  from = at(now);
  target = v;
  since = now;
}

double SpringValue::at(double now) const { return from + (target - from) * hoverSpring(now - since); }

bool shouldDoze(double pointerDistance, double secondsSinceAgentBusy) {
  // The limits differ at the edge: exactly 150 points is far enough, while exactly 120 s is not
  // yet long enough.
  return pointerDistance >= WAKE_DISTANCE && secondsSinceAgentBusy > DOZE_AFTER;
}

bool shouldDance(bool musicPlays, bool musicIntegrationOn, BotState shown) {
  if (!musicPlays || !musicIntegrationOn) return false;
  switch (shown) {
    case BotState::idle:
    case BotState::working:
    case BotState::thinking:
    case BotState::searching:
    case BotState::finished: return true;
    default: return false;
  }
}

std::optional<std::int32_t> xsettingsInteger(const std::vector<std::uint8_t>& b, std::string_view name) {
  if (b.size() < 12) return std::nullopt;
  // The first byte picks the byte order of the numbers that follow: 1 means most significant byte
  // first, and other values are read as least significant first.
  const bool big = b[0] == 1;
  const auto card = [&](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const std::uint32_t byte = b[at + std::size_t(i)];
      v |= big ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
    }
    return v;
  };
  // Rounds up to a multiple of four, as names and strings are padded: the 19 bytes of
  // "Net/DoubleClickTime" take 20.
  const auto padded = [](std::size_t n) { return (n + 3) & ~std::size_t(3); };
  const std::uint32_t count = card(8, 4);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 4 > b.size()) return std::nullopt;
    const std::uint8_t type = b[at];
    const std::size_t nameLength = card(at + 2, 2);
    const std::size_t nameAt = at + 4;
    at = nameAt + padded(nameLength) + 4;  // the name, then the serial of its last change
    // Checked before the name is compared, since the name lies wholly in front of `at`.
    if (at > b.size()) return std::nullopt;
    const bool match = std::string_view(reinterpret_cast<const char*>(b.data() + nameAt), nameLength) == name;
    switch (type) {
      case 0:
        if (at + 4 > b.size()) return std::nullopt;
        if (match) return std::int32_t(card(at, 4));
        at += 4;
        break;
      case 1: {
        if (at + 4 > b.size()) return std::nullopt;
        const std::size_t length = card(at, 4);
        // Bounds the length before it moves `at`. The skip may still pass the end, which the check
        // at the top of the next round catches.
        if (length > b.size()) return std::nullopt;
        at += 4 + padded(length);
        if (match) return std::nullopt;
        break;
      }
      case 2:
        at += 8;
        if (match) return std::nullopt;
        break;
      // An unknown type has an unknown size, so the entries behind it cannot be located.
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

double doubleClickSeconds(const std::vector<std::uint8_t>& xsettings) {
  const auto ms = xsettingsInteger(xsettings, "Net/DoubleClickTime");
  // Both limits are accepted: 100 gives 0.1 s and 5000 gives 5 s, while 99, zero or a negative
  // value falls back to 0.4.
  if (!ms || *ms < 100 || *ms > 5000) return 0.4;
  return *ms / 1000.0;
}

}  // namespace pemma
