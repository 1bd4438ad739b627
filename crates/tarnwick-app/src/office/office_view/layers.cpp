// What is painted over the baked floor for one desk, and which furniture
// is painted again over the people; the screen and the snapshot both ask
// here, so the two pictures agree.

#include <tarnwick_app/office/office_view/office_view.hpp>

#include <cmath>
#include <limits>

#include <tarnwick_app/office/office_art.hpp>

namespace tarnwick::office_view {
namespace {

/// floor(time x 4) mod 2, saturating, 0 for a value that is not a number.
std::size_t screen_frame(double time) {
  // The picture flips every quarter second: 0.3 s gives q = 1 and frame 1, 0.5 s gives q = 2 and
  // frame 0.
  const double q = std::floor(time * 4.0);
  if (std::isnan(q)) return 0;
  // Casting a double outside the int64 range is undefined, so huge values and infinities return
  // before the cast. The largest int64 is odd and the smallest even, hence 1 here and 0 below.
  if (q >= 9.2e18) return std::size_t(std::numeric_limits<std::int64_t>::max() % 2);
  if (q <= -9.2e18) return 0;
  return std::size_t(((std::int64_t(q) % 2) + 2) % 2);
}

}  // namespace

std::array<Layer, 2> monitor_layers(std::uint16_t x, std::uint16_t y, bool dim, std::uint8_t screen, double time) {
  // `screen` must be a Screen value, since it indexes the pictures directly. Tiles are 16 pixels,
  // so desk tile (3, 2) puts the monitor at (60, 24) and its picture at (64, 27).
  const auto& art = *office_art::ART_SPRITES;
  return {Layer{&art.monitor, 16 * x + 12, 16 * y - 8, dim},
          Layer{&art.screens[screen][screen_frame(time)], 16 * x + 16, 16 * y - 5, dim}};
}

std::vector<Layer> desk_layers(const DeskPlace& place, const Desk& desk, double time) {
  const auto& art = *office_art::ART_SPRITES;
  const std::uint16_t x = place.area.x, y = place.area.y;
  const bool stopped = desk.stopped & 1;
  const auto [monitor, screen] = monitor_layers(x, y, stopped, desk.screen, time);
  const Layer lamp{&art.lamp[desk.alive ? 1 : 0], 16 * x + 1, 16 * y - 4, stopped};
  std::vector<Layer> out;
  out.reserve(5);
  if (stopped) {
    out.push_back({&art.desk, 16 * x, 16 * y, true});
    out.push_back(monitor);
    out.push_back({&art.chair, 16 * place.seat.x, 16 * place.seat.y, true});
    out.push_back(screen);
    out.push_back(lamp);
  } else {
    out.push_back(screen);
    out.push_back(lamp);
  }
  return out;
}

bool repaints_decor(const tarnwick_core::office_plan::Decor& item, const std::vector<Figure>& visible,
                    const std::vector<Figure>& all) {
  const auto f = tarnwick_core::office_plan::footprint(item.kind);
  // Tests `all` rather than `visible`, so a sitter who is not among the visible still stops the
  // repaint.
  for (const Figure& fig : all)
    if (fig.sofa && item.x <= fig.sofa->x && fig.sofa->x < item.x + f.w && item.y <= fig.sofa->y &&
        fig.sofa->y < item.y + f.h)
      return false;
  if (visible.empty()) return false;
  const Sprite& s = office_art::ART_SPRITES->props[item.kind];
  // The sprite stands on the bottom edge of its footprint and tall art reaches upwards: y = 5, one
  // tile high, with a 24-pixel sprite spans 72 to 96.
  const int left = 16 * item.x, bottom = 16 * (item.y + f.h);
  const int top = bottom - int(s.height), right = left + int(s.width);
  // Overlap alone is not enough: the feet, at `fig.y + 24`, must also end above the item's bottom
  // edge. With bottom 96, a figure at y 70 is behind it, one at y 72 is not.
  for (const Figure& fig : visible)
    if (left < fig.x + 16 && fig.x < right && top < fig.y + 24 && fig.y < bottom && bottom > fig.y + 24) return true;
  return false;
}

bool monitor_in_front(const Layer& m, const std::vector<Figure>& visible) {
  const int w = int(m.sprite->width), bottom = m.y + int(m.sprite->height);
  for (const Figure& f : visible)
    if (f.x < m.x + w && m.x < f.x + 16 && f.y < bottom && m.y < f.y + 24 && f.y + 24 < bottom) return true;
  return false;
}

}  // namespace tarnwick::office_view
