/*
 * Stateless helpers turn seconds, pixels and percentages into the texts, symbol names and
 * fractions of a now-playing view, with the remaining time worded through the same clock as the
 * position.
 */
#include "NowPlaying.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "MprisProps.hpp"

namespace pemma {

std::string clockText(double seconds) {
  // The finite check comes before the cast, because converting NaN or infinity to an integer is
  // undefined.
  long long whole = std::isfinite(seconds) && seconds > 0 ? (long long)std::floor(seconds) : 0;
  char out[32];
  if (whole < 3600) std::snprintf(out, sizeof out, "%lld:%02lld", whole / 60, whole % 60);
  else std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return out;
}

double shownFraction(double position, double duration, std::optional<double> dragFraction) {
  if (dragFraction) return *dragFraction;
  // Written as a negation so that a NaN duration also gives 0.
  if (!(duration > 0)) return 0;
  return std::clamp(position / duration, 0.0, 1.0);
}

std::string remainingText(double duration, double fraction) {
  if (!(duration > 0)) return "";
  return "-" + clockText(std::max(0.0, duration - fraction * duration));
}

std::string_view volumeSymbol(int volume) {
  if (volume <= 0) return "speaker.slash.fill";
  if (volume <= 33) return "speaker.wave.1.fill";
  if (volume <= 66) return "speaker.wave.2.fill";
  return "speaker.wave.3.fill";
}

// The floor of 1 keeps a bar not yet laid out, with width 0, from dividing by zero.
double barFraction(double x, double width) { return std::clamp(x / std::max(width, 1.0), 0.0, 1.0); }

std::string trackSubtitle(std::string_view artist, std::string_view album) {
  std::string out(artist);
  if (!album.empty()) out += (out.empty() ? "" : " · ") + std::string(album);
  return out;
}

int volumeAt(double fraction) { return int(roundHalfAway(fraction * 100)); }

}  // namespace pemma
