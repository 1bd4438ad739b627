#pragma once
// The Dock badge as Linux shows it: the window's icon with the state mark of
// the most urgent session in its bottom-right corner. This module decides
// which mark and phase, composes the pictures (cached per mark and phase)
// and tells the window when its icon must change; the window sets it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace platform::desktop::dock {

/// What one session asks the Dock to show.
enum class DockState { Working, NeedsYou, Finished, Error };

/// A state-mark row and its animation phase (0..7; 0 for still marks).
struct Key {
  uint8_t row = 0;
  uint8_t phase = 0;
  bool operator==(const Key&) const = default;
  auto operator<=>(const Key&) const = default;
};

/// An RGBA picture, rows top to bottom, 4 bytes per pixel.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
  bool operator==(const Image&) const = default;
};

/// The mark row of the most urgent state over all sessions (needs you,
/// then error, working, finished); none when no session has one.
std::optional<uint8_t> dock_row(const std::vector<std::optional<DockState>>& sessions);

/// True for the rows whose mark turns (the working row).
bool row_animates(uint8_t row);

/// The phase at `input_time` seconds: floor(t / 0.15) mod 8 for a turning
/// mark, else 0.
uint8_t phase_at(uint8_t row, double input_time);

/// The time the badge of `key` is drawn at: (phase + 0.5) x 0.15 s for a
/// turning mark, else 0.
double badge_time(Key key);

/// The badge square inside a `width` x `height` icon (top-left origin):
/// side 0.42 w, inset 0.03 w from the right and bottom edges.
struct Square {
  double x = 0, y = 0, side = 0;
  bool operator==(const Square&) const = default;
};
Square badge_square(uint32_t width, uint32_t height);

/// `base` with `badge` scaled into its badge square and blended over it.
Image compose(const Image& base, const Image& badge);

/// The Dock's state on the frame thread: the last key applied and the
/// composed pictures, built once per key.
class Dock {
 public:
  /// Draws the badge of a key at 192 px (the state-mark rasteriser).
  using BadgeFn = std::function<std::optional<Image>(Key key, double time)>;
  Dock(Image base, BadgeFn badge) : base_(std::move(base)), badge_(std::move(badge)) {}

  /// The icon to set now for `row` and `phase`, or nothing when the icon
  /// stays as it is (same key as before, or still no mark). Without a row
  /// the plain icon comes back exactly.
  std::optional<Image> update(std::optional<uint8_t> row, uint8_t phase);

  /// Pictures built so far (one per distinct key).
  size_t cached() const { return cache_.size(); }

 private:
  Image base_;
  BadgeFn badge_;
  std::map<Key, Image> cache_;
  bool applied_ = false;       // anything applied yet
  std::optional<Key> last_;    // none: the plain icon
};

}  // namespace platform::desktop::dock
