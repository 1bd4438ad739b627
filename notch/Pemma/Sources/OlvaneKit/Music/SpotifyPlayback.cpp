/*
 * Computes a playback position from an anchor and the caller's clock, paces the redraws of the
 * progress line and bounds seeks. No clock is read here, so `now` must come from the same one on
 * each call.
 */
#include "SpotifyPlayback.hpp"

#include <algorithm>
#include <cmath>

namespace pemma {

double PlaybackAnchor::position(double now, double duration) const {
  const double elapsed = playing ? std::max(0.0, now - date) : 0.0;
  double at = anchor + elapsed;
  if (duration > 0) at = std::min(at, duration);
  return at;
}

void PlaybackAnchor::setPlaying(bool nowPlaying, double now, double duration) {
  if (nowPlaying != playing) {
    // Must run before `date` and `playing` change, since position() reads both.
    anchor = std::max(0.0, position(now, duration));
    date = now;
  }
  playing = nowPlaying;
}

void PlaybackAnchor::anchorAt(double seconds, double now) {
  anchor = (std::isnan(seconds) || seconds < 0) ? 0.0 : seconds;
  date = now;
}

double ProgressTimeline::tick(double now, bool playing) {
  // A clock that went backwards also restarts the step.
  if (!playing || !date || now - *date >= STEP || now < *date) date = now;
  return *date;
}

std::optional<double> ProgressTimeline::nextIn(double now, bool playing) const {
  if (!playing) return std::nullopt;
  if (!date) return 0.0;
  return std::clamp(*date + STEP - now, 0.0, STEP);
}

double seekTarget(double requested, double duration) {
  const double last = std::max(0.0, duration - 1);
  return std::clamp(requested, 0.0, last);
}

}  // namespace pemma
