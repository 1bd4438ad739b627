/*
 * Composes a still picture of the office in memory, at 16 pixels per plan cell, and cuts it to a
 * crop around the desks. OfficeSnapshot::render keeps the plan, the baked floor, the walkers, the
 * people's sheets and the dimmed sprites between calls, so a repeat with the same room sizes skips
 * planning and baking. Each call first moves the walkers on to the given time and derives the
 * figures from them. It then paints from back to front straight into the cropped picture: floor,
 * desks, people, whatever stands in front of them, and bubbles.
 */
#include <tarnwick_app/office/office_view/snapshot.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

#include <tarnwick_app/office/office_art.hpp>
#include <tarnwick_app/pemma/link.hpp>

namespace tarnwick::office_view::snapshot {
namespace {

constexpr double NOTCH_RATIO = 3.142857;

}  // namespace

void paint(std::unordered_map<const Sprite*, Sprite>& dimmed, Sprite& picture, const Layer& layer) {
  if (!layer.dim) {
    office_pixels::blit(picture, *layer.sprite, layer.x, layer.y);
    return;
  }
  // The dimmed copy is made once per sprite address and reused across pictures, so the source
  // sprite must stay in place and unchanged.
  auto found = dimmed.find(layer.sprite);
  if (found == dimmed.end()) found = dimmed.emplace(layer.sprite, office_pixels::dimmed(*layer.sprite)).first;
  office_pixels::blit(picture, found->second, layer.x, layer.y);
}

FloorPlan notch_plan(const std::vector<std::uint64_t>& desk_counts) {
  FloorPlan best = tarnwick_core::office_plan::plan(desk_counts, 14);
  auto distance = [](const FloorPlan& p) {
    // The logarithm makes too wide and too narrow count alike: twice the wanted ratio and half of
    // it are both ln 2, about 0.69, away. The max avoids dividing by a height of zero.
    return std::fabs(std::log((double(p.width) / std::max<double>(p.height, 1)) / NOTCH_RATIO));
  };
  double best_d = distance(best);
  for (std::uint16_t limit = 16; limit <= 96; limit = std::uint16_t(limit + 2)) {
    FloorPlan p = tarnwick_core::office_plan::plan(desk_counts, limit);
    const double d = distance(p);
    // Strictly less, so the narrowest limit wins among equals. The limits tried are 14 and then
    // the even numbers up to 96.
    if (d < best_d) {
      best_d = d;
      best = std::move(p);
    }
  }
  return best;
}

std::pair<double, double> crop_centre(const FloorPlan& plan) {
  bool any = false;
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const auto& room : plan.rooms)
    for (const auto& d : room.desks) {
      const long ax = d.area.x, ay = d.area.y, bx = ax + d.area.w, by = ay + d.area.h;
      // The first desk sets the box; starting from the zeros would stretch it to the plan's
      // corner.
      if (!any) x0 = ax, y0 = ay, x1 = bx, y1 = by;
      x0 = std::min(x0, ax), y0 = std::min(y0, ay), x1 = std::max(x1, bx), y1 = std::max(y1, by);
      any = true;
    }
  if (!any) return {plan.width * 8.0, plan.height * 8.0};
  // The middle of the box times 16 pixels per cell: desks spanning columns 2 to 10 give (2 + 10) *
  // 8 = 96. Without desks the plan's own centre serves.
  return {(x0 + x1) * 8.0, (y0 + y1) * 8.0};
}

// Shape: plan (only on a change of the rooms' sizes), walkers, figures, then
// floor copy, desks, people, decor and monitors in front, bubbles; crop.
platform::window::png_io::Image OfficeSnapshot::render(const std::vector<Room>& rooms,
                                                       const std::unordered_map<std::string, Colour>& colours,
                                                       double time) {
  std::vector<std::uint64_t> key;
  for (const Room& r : rooms) key.push_back(r.desks.size());
  if (planned_rooms != key) {
    plan = notch_plan(key);
    floor = Sprite::blank(std::size_t(plan.width) * 16, std::size_t(plan.height) * 16);
    for (const auto& band : office_pixels::bake(plan)) office_pixels::blit(floor, band.sprite, 0, band.first_row * 16);
    planned_rooms = std::move(key);
    ++bakes;
  }
  const std::vector<Actor> people = actors(rooms);
  // The notch's pictures come about a second apart, each a little more than
  // a second after the last: the people walk on through the gap in steps of
  // at most a second, so a walk shows in every picture. A longer gap (no
  // picture was wanted) stays the walkers' own jump to their goals.
  if (walkers.last && time - *walkers.last > 1.0 && time - *walkers.last <= CATCH_UP_LIMIT)
    for (double t = *walkers.last + 1.0; t < time; t += 1.0) walkers.step(plan, people, t);
  walkers.step(plan, people, time);
  const std::vector<Figure> figs = figures(rooms, colours, people, walkers, time);

  // Only the crop is drawn: its rows of the floor first, then every layer
  // shifted by the crop's corner.
  const auto [cx, cy] = crop_centre(plan);
  const pemma::Crop crop = pemma::office_crop(int(floor.width), int(floor.height), cx, cy);
  Sprite picture{{}, std::size_t(crop.w), std::size_t(crop.h)};
  picture.pixels.reserve(picture.width * picture.height);
  // Copies whole row pieces, which relies on the crop lying inside the floor.
  for (int y = crop.y; y < crop.y + crop.h; ++y) {
    const auto row = floor.pixels.begin() + std::ptrdiff_t(std::size_t(y) * floor.width + std::size_t(crop.x));
    picture.pixels.insert(picture.pixels.end(), row, row + crop.w);
  }
  // Takes the layer by value, so the caller's copy keeps its plan position.
  auto shifted = [&](Layer layer) {
    layer.x -= crop.x;
    layer.y -= crop.y;
    return layer;
  };
  const auto& art = *office_art::ART_SPRITES;
  auto each_desk = [&](auto&& f) {
    for (std::size_t r = 0; r < rooms.size() && r < plan.rooms.size(); ++r)
      for (std::size_t d = 0; d < rooms[r].desks.size() && d < plan.rooms[r].desks.size(); ++d)
        f(rooms[r].desks[d], plan.rooms[r].desks[d]);
  };
  each_desk([&](const Desk& desk, const DeskPlace& place) {
    for (const Layer& layer : desk_layers(place, desk, time)) paint(dimmed, picture, shifted(layer));
  });
  // Records the sheets drawn in this picture; the erase at the end drops the rest, so looks no
  // longer present don't pile up.
  std::set<SheetKey> used;
  for (const Figure& f : figs) {
    const SheetKey k{f.look, f.colour};
    used.insert(k);
    auto sheet = sheets.find(k);
    if (sheet == sheets.end()) sheet = sheets.emplace(k, office_people::sheet(f.look, f.colour)).first;
    if (f.frame < sheet->second.size())
      office_pixels::blit(picture, sheet->second[f.frame], f.x - crop.x, f.y - crop.y);
  }
  auto decor_in_front = [&](const tarnwick_core::office_plan::Decor& item) {
    // People were painted over the floor and its furniture, so a piece that belongs in front of a
    // figure is painted again here.
    if (!repaints_decor(item, figs, figs)) return;
    const auto prop = office_pixels::decor_prop(item);
    office_pixels::blit(picture, *prop.sprite, prop.x - crop.x, prop.y - crop.y);
  };
  for (const auto& item : plan.decor) decor_in_front(item);
  for (const auto& room : plan.rooms)
    for (const auto& item : room.decor) decor_in_front(item);
  each_desk([&](const Desk& desk, const DeskPlace& place) {
    const auto layers = monitor_layers(place.area.x, place.area.y, desk.stopped & 1, desk.screen, time);
    // The first layer decides for the whole monitor, so its layers are repainted together or not
    // at all.
    if (!monitor_in_front(layers[0], figs)) return;
    for (const Layer& layer : layers) paint(dimmed, picture, shifted(layer));
  });
  // Off in the second half of each second: at 3.2 floor(6.4) = 6 is even and shows, at 3.7
  // floor(7.4) = 7 is odd and hides. Only bubbles of desks that need the user blink.
  const bool blink_off = std::int64_t(std::floor(2 * time)) % 2 != 0;
  each_desk([&](const Desk& desk, const DeskPlace& place) {
    if (!desk.bubble || (desk.needs_you && blink_off)) return;
    office_pixels::blit(picture, art.bubbles[std::size_t(*desk.bubble)], place.area.x * 16 + 9 - crop.x,
                        place.area.y * 16 - 24 - crop.y);
  });
  std::erase_if(sheets, [&](const auto& entry) { return !used.contains(entry.first); });

  // The picture's pixels are R, G, B, A bytes in memory, as the image's are.
  static_assert(std::endian::native == std::endian::little);
  // The picture is already cropped, so the crop passed on starts at 0, 0 and spans all of it.
  return pemma::crop_straight(reinterpret_cast<const std::uint8_t*>(picture.pixels.data()), std::uint32_t(picture.width),
                              pemma::Crop{0, 0, crop.w, crop.h});
}

}  // namespace tarnwick::office_view::snapshot
