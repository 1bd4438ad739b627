/*
 * Decides when listening may restart after trouble, and in which locale. The back-off, the rebuild
 * limiter and the deaf count carry state from call to call, while the stall test and the locale
 * choice depend on their arguments alone. Times come in as seconds from the caller; no clock is
 * read here.
 */
#include "VoiceRecovery.hpp"

#include <algorithm>
#include <cmath>

namespace pemma {

WakeWindowBackoff::Action WakeWindowBackoff::windowEnded(double elapsed, bool /*wasError*/) {
  // Fast endings are retried after 0.5 s, then 1 s; the third waits for voice. The streak is kept
  // then, so further fast endings also wait until a window lasts 1 s.
  if (elapsed < fastThreshold) {
    ++streak;
    if (streak >= maxFastFails) return {Action::Kind::waitForNextVoice, 0};
    return {Action::Kind::retryAfter, std::min(maxDelay, base * std::pow(2.0, streak - 1))};
  }
  streak = 0;
  return {Action::Kind::reopenNow, 0};
}

bool RebuildLimiter::allow(double now) {
  // A fixed minute, opened by the first call after the previous one ran out. Refused calls use up
  // none of the allowance.
  if (now - minuteWindowStart >= 60) {
    minuteWindowStart = now;
    rebuildsThisMinute = 0;
  }
  if (now - lastRebuildTime < minGap || rebuildsThisMinute >= perMinute) return false;
  ++rebuildsThisMinute;
  lastRebuildTime = now;
  return true;
}

std::optional<double> audioStall(double now, double pipelineStartTime, double lastBufferTime) {
  // The pipeline's age is tested too, so a fresh start with an old buffer time is no stall.
  if (now - pipelineStartTime > 2.0 && now - lastBufferTime > 2.0) return now - lastBufferTime;
  return std::nullopt;
}

bool DeafCounter::windowClosed(int partialCount, double elapsed, bool musicPlaying) {
  if (partialCount > 0) {
    deafWindows = 0;
    return false;
  }
  // Too short to count as deaf: the tally is neither raised nor cleared.
  if (elapsed < 3.0) return false;
  ++deafWindows;
  if (deafWindows < limit(musicPlaying)) return false;
  deafWindows = 0;
  return true;
}

std::optional<std::string> suitableLocale(std::string_view listenLanguage, const std::vector<std::string>& automatic,
                                          const std::function<bool(const std::string&)>& hasRecognizer) {
  std::vector<std::string> candidates;
  if (listenLanguage == "fr") candidates = {"fr-FR", "fr-CA"};
  if (listenLanguage == "en") candidates = {"en-US", "en-GB", "en-AU"};
  candidates.insert(candidates.end(), automatic.begin(), automatic.end());
  candidates.push_back("en-US");
  candidates.push_back("fr-FR");
  for (const auto& c : candidates)
    if (hasRecognizer(c)) return c;
  return std::nullopt;
}

}  // namespace pemma
