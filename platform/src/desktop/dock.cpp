/*
 * Turns the states of the sessions into one badge on the window icon. dock_row picks the mark,
 * phase_at turns time into an animation step, and Dock::update joins both into a Key and compares
 * it with the last one, so an unchanged picture yields nothing. A new key goes through the badge
 * callback and compose, and the result is cached. The applied flag, the last key and the cache
 * carry over between updates.
 */
#include <platform/desktop/dock.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace platform::desktop::dock {

namespace {

constexpr double PHASE_SECONDS = 0.15;
constexpr uint8_t WORKING_ROW = 0;

// Urgency order and the mark row of each state.
struct StateRow {
  DockState state;
  uint8_t row;
};
// The order here decides urgency, not the row number: dock_row takes the first state that some
// session has, so one Error beats several Working.
constexpr std::array<StateRow, 4> BY_URGENCY = {{
    {DockState::NeedsYou, 1},
    {DockState::Error, 3},
    {DockState::Working, WORKING_ROW},
    {DockState::Finished, 2},
}};

// Bilinear sample of `img` at (u, v) in pixel units, premultiplied for blending.
std::array<double, 4> sample(const Image& img, double u, double v) {
  // Pixel centres lie at half units, hence the 0.5 taken off; the clamp repeats the edge pixels.
  // The image must not be empty, which compose checks first.
  u = std::clamp(u - 0.5, 0.0, img.width - 1.0);
  v = std::clamp(v - 0.5, 0.0, img.height - 1.0);
  uint32_t x0 = static_cast<uint32_t>(u), y0 = static_cast<uint32_t>(v);
  uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
  double fx = u - x0, fy = v - y0;
  std::array<double, 4> out{};
  const std::pair<uint32_t, uint32_t> at[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  const double w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  for (int k = 0; k < 4; ++k) {
    const uint8_t* p = &img.rgba[(static_cast<size_t>(at[k].second) * img.width + at[k].first) * 4];
    double a = p[3] / 255.0;
    // Weighting by alpha keeps the hidden colour of transparent pixels out of the mix. Colour
    // comes out as 0 to 255 times alpha, alpha as 0 to 1.
    for (int c = 0; c < 3; ++c) out[c] += w[k] * p[c] * a;
    out[3] += w[k] * a;
  }
  return out;
}

}  // namespace

std::optional<uint8_t> dock_row(const std::vector<std::optional<DockState>>& sessions) {
  for (const auto& [state, row] : BY_URGENCY)
    if (std::find(sessions.begin(), sessions.end(), std::optional<DockState>(state)) != sessions.end()) return row;
  return std::nullopt;
}

bool row_animates(uint8_t row) { return row == WORKING_ROW; }

uint8_t phase_at(uint8_t row, double input_time) {
  // The negated comparison also sends NaN to phase 0. At 1.3 s the quotient is 8.67, so step 8
  // wraps to phase 0.
  if (!row_animates(row) || !(input_time >= 0)) return 0;
  return static_cast<uint8_t>(static_cast<uint64_t>(std::floor(input_time / PHASE_SECONDS)) % 8);
}

// The middle of the phase, clear of rounding at its edges: phase 3 gives 0.525 s, which phase_at
// maps back to 3.
double badge_time(Key key) { return row_animates(key.row) ? (key.phase + 0.5) * PHASE_SECONDS : 0.0; }

Square badge_square(uint32_t width, uint32_t height) {
  const double w = width, side = 0.42 * w, inset = 0.03 * w;
  return {w - side - inset, height - inset - side, side};
}

Image compose(const Image& base, const Image& badge) {
  Image out = base;
  if (badge.width == 0 || badge.height == 0 || base.width == 0) return out;
  const Square sq = badge_square(base.width, base.height);
  const int x_from = std::max(0, static_cast<int>(std::floor(sq.x)));
  const int y_from = std::max(0, static_cast<int>(std::floor(sq.y)));
  const int x_to = std::min<int>(base.width, static_cast<int>(std::ceil(sq.x + sq.side)));
  const int y_to = std::min<int>(base.height, static_cast<int>(std::ceil(sq.y + sq.side)));
  for (int y = y_from; y < y_to; ++y) {
    for (int x = x_from; x < x_to; ++x) {
      double u = (x + 0.5 - sq.x) / sq.side * badge.width, v = (y + 0.5 - sq.y) / sq.side * badge.height;
      // Rounding the bounds outwards can take in pixels whose centre lies outside the square; they
      // keep the base picture.
      if (u < 0 || v < 0 || u > badge.width || v > badge.height) continue;
      auto src = sample(badge, u, v);
      uint8_t* dst = &out.rgba[(static_cast<size_t>(y) * out.width + x) * 4];
      double da = dst[3] / 255.0, a = src[3];
      double out_a = a + da * (1 - a);
      for (int c = 0; c < 3; ++c) {
        // Source-over blending in premultiplied form, divided by the new alpha below. Over an
        // opaque 200, a half-transparent source of premultiplied 50 gives 50 + 200 x 0.5 = 150.
        double premul = src[c] + dst[c] * da * (1 - a);
        dst[c] = static_cast<uint8_t>(std::lround(out_a > 0 ? std::clamp(premul / out_a, 0.0, 255.0) : 0));
      }
      dst[3] = static_cast<uint8_t>(std::lround(out_a * 255));
    }
  }
  return out;
}

std::optional<Image> Dock::update(std::optional<uint8_t> row, uint8_t phase) {
  std::optional<Key> key;
  // Still marks drop the phase, so a running clock neither changes their key nor adds cache
  // entries.
  if (row) key = Key{*row, row_animates(*row) ? phase : uint8_t(0)};
  if (applied_ && key == last_) return std::nullopt;
  if (!applied_ && !key) {
    applied_ = true;  // the window starts with its plain icon
    return std::nullopt;
  }
  applied_ = true;
  // Stored before drawing, so a badge that fails is not tried again until the key changes.
  last_ = key;
  if (!key) return base_;
  if (auto hit = cache_.find(*key); hit != cache_.end()) return hit->second;
  auto badge = badge_ ? badge_(*key, badge_time(*key)) : std::nullopt;
  if (!badge) return std::nullopt;  // the icon stays; the key is remembered
  Image composed = compose(base_, *badge);
  cache_.emplace(*key, composed);
  return composed;
}

}  // namespace platform::desktop::dock
