#pragma once
// The listening engine's recovery rules, apart from the engine: the wake
// window back-off, the rebuild rate limit, the audio-stall test, the deaf
// recogniser count and the choice of a recognition locale.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

struct WakeWindowBackoff {
  static constexpr double fastThreshold = 1.0;
  static constexpr int maxFastFails = 3;
  static constexpr double base = 0.5;
  static constexpr double maxDelay = 5.0;
  int streak = 0;

  struct Action {
    enum class Kind { reopenNow, retryAfter, waitForNextVoice };
    Kind kind = Kind::reopenNow;
    double delay = 0;  ///< retryAfter only
    bool operator==(const Action&) const = default;
  };

  /// A wake window that lasted `elapsed` seconds ended by itself.
  Action windowEnded(double elapsed, bool wasError);
};

/// At most one rebuild in 5 s and 5 in a minute window.
struct RebuildLimiter {
  static constexpr double minGap = 5.0;
  static constexpr int perMinute = 5;
  double lastRebuildTime = -1e300;
  int rebuildsThisMinute = 0;
  double minuteWindowStart = -1e300;

  /// True (and counted) when a rebuild may run at `now`.
  bool allow(double now);
};

inline constexpr std::string_view STALLED_NOTICE = "Voice recognition stalled — toggle Voice off/on to reset.";

/// The stall in seconds when the pipeline is over 2 s old and no buffer came for over 2 s.
std::optional<double> audioStall(double now, double pipelineStartTime, double lastBufferTime);

/// Counts windows that heard speech but returned nothing.
struct DeafCounter {
  int deafWindows = 0;
  /// A window of `elapsed` seconds closed on voice end with `partialCount`
  /// results; true when the recogniser counts as deaf (the count restarts).
  /// The limit is 6 windows while music plays, 2 otherwise.
  bool windowClosed(int partialCount, double elapsed, bool musicPlaying);
  static int limit(bool musicPlaying) { return musicPlaying ? 6 : 2; }
};

/// The first locale with a recogniser: the listen-language setting's
/// ("fr": fr-FR, fr-CA; "en": en-US, en-GB, en-AU), then the dictation
/// locales, then en-US and fr-FR.
std::optional<std::string> suitableLocale(std::string_view listenLanguage, const std::vector<std::string>& automatic,
                                          const std::function<bool(const std::string&)>& hasRecognizer);

}  // namespace pemma
