#pragma once
// Spotify's item and the playback position between two reports: the player
// is never polled, so the position is an anchor taken at a moment plus the
// time since, while playing, capped at the item's length.

#include <optional>
#include <string>

namespace pemma {

struct SpotifyTrack {
  std::string id;      ///< "spotify:<kind>:<id>"; advertisements "spotify:ad:…"
  std::string title;   ///< shortened
  std::string artist;  ///< without featured guests
  std::string album;
  double duration = 0;  ///< seconds; 0 when unknown
  std::optional<std::string> artworkURL;
  bool operator==(const SpotifyTrack&) const = default;
};

struct PlaybackAnchor {
  double anchor = 0;  ///< seconds into the item at `date`
  double date = 0;    ///< clock seconds when taken
  bool playing = false;

  /// The position at clock time `now`, capped at `duration` when above 0.
  double position(double now, double duration) const;
  /// Becomes `playing` at `now`, re-anchored first when that changes, so the
  /// position stays continuous.
  void setPlaying(bool nowPlaying, double now, double duration);
  /// Anchors at `seconds` (0 for a negative or undefined value) at `now`.
  void anchorAt(double seconds, double now);
};

/// The progress line's clock: while playing, the date it shows moves on at
/// most every STEP seconds; paused, it stands and asks for no redraw.
struct ProgressTimeline {
  static constexpr double STEP = 0.5;
  std::optional<double> date;
  /// The date the line shows at clock time `now`.
  double tick(double now, bool playing);
  /// Seconds from `now` until the line moves on; none while paused.
  std::optional<double> nextIn(double now, bool playing) const;
};

/// Where a seek to `requested` seconds lands on an item of `duration`:
/// within 0 and one second before the end (0 without a length).
double seekTarget(double requested, double duration);

}  // namespace pemma
