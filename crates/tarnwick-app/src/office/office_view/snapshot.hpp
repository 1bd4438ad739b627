#pragma once
// The office rendered in software for the notch's preview: the whole floor
// with every desk's live screen and lamp, the people, the bubbles, stopped
// desks dimmed, cropped to 22 : 7 around the desks. Keeps its own plan,
// baked floor, walkers and sprite caches between pictures.

#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include <platform/window/png_io.hpp>
#include <tarnwick_app/office/office_people.hpp>
#include <tarnwick_app/office/office_view/office_view.hpp>

namespace tarnwick::office_view::snapshot {

/// The sprite caches of the pictures: sheets by (look, shirt), dimmed art
/// copies by the address of their source.
struct SheetKey {
  Look look;
  Colour shirt = 0;
  auto operator<=>(const SheetKey& o) const {
    return std::tie(look.skin, look.hair, look.style, shirt) <=> std::tie(o.look.skin, o.look.hair, o.look.style, o.shirt);
  }
  bool operator==(const SheetKey&) const = default;
};

/// The longest gap between two pictures that the people walk through (seconds).
inline constexpr double CATCH_UP_LIMIT = 3.0;

struct OfficeSnapshot {
  std::optional<std::vector<std::uint64_t>> planned_rooms;
  FloorPlan plan;
  Sprite floor;
  tarnwick_core::office_walk::Walkers walkers;
  std::map<SheetKey, office_people::Sheet> sheets;
  std::unordered_map<const Sprite*, Sprite> dimmed;
  std::size_t bakes = 0;  ///< how often the floor was baked (a plan change)

  /// One picture of the rooms at `time` (seconds): opaque, premultiplied
  /// (equal to straight alpha), cropped to 22 : 7.
  platform::window::png_io::Image render(const std::vector<Room>& rooms,
                                         const std::unordered_map<std::string, Colour>& colours, double time);
};

/// Blits a layer into the picture; a dimmed layer uses the cached dimmed copy.
void paint(std::unordered_map<const Sprite*, Sprite>& dimmed, Sprite& picture, const Layer& layer);

/// The plan closest to 22 : 7 for these rooms: width limit 14, then 16, 18,
/// ..., 96, a later one only when strictly closer.
FloorPlan notch_plan(const std::vector<std::uint64_t>& desk_counts);

/// The centre of the crop: the middle of all desk areas, else of the picture.
std::pair<double, double> crop_centre(const FloorPlan& plan);

}  // namespace tarnwick::office_view::snapshot
