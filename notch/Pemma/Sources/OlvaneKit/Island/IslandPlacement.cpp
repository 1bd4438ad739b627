/*
 * Turns a stored display choice and a placement into a screen, a panel position and the rectangles
 * drawn inside that panel. resolveDisplay picks the screen, panelOrigin puts the fixed-size panel
 * on it, and islandRectInPanel puts the island in the panel; dropTarget adds the last two together
 * to get screen coordinates. Those functions share the same side margin of 40, so it has to change
 * in all of them at once. The current placement is the one piece of state held here; the geometry
 * functions take theirs as an argument.
 */
#include "IslandPlacement.hpp"

#include "../Mail/MailLayout.hpp"
#include "../Questions/QuestionLayout.hpp"

#include <cmath>
#include <numbers>

#include <algorithm>

namespace pemma {

namespace {
IslandPlacement placementNow = IslandPlacement::notch;
}

IslandPlacement currentPlacement() { return placementNow; }
void setCurrentPlacement(IslandPlacement p) { placementNow = p; }

IslandDisplayChoice IslandDisplayChoice::fromStorage(std::string_view text) {
  using enum Kind;
  if (text == "menuBar") return {menuBar, {}};
  if (text == "followMouse") return {followMouse, {}};
  constexpr std::string_view prefix = "display:";
  // A bare "display:" fails the size check and falls through to the notch choice, so a display
  // choice read from storage has a non-empty uuid.
  if (text.starts_with(prefix) && text.size() > prefix.size()) return {display, std::string(text.substr(prefix.size()))};
  return {};
}

std::string IslandDisplayChoice::storageValue() const {
  switch (kind) {
    case Kind::notch: return "notch";
    case Kind::menuBar: return "menuBar";
    case Kind::followMouse: return "followMouse";
    case Kind::display: return "display:" + uuid;
  }
  return "notch";
}

// The notch is also the fallback when no screen holds the mouse or has the chosen uuid. The result
// is therefore empty when no candidate has a notch, even if there are candidates, and the caller
// must handle that. The menu bar choice takes the first candidate.
std::optional<std::size_t> resolveDisplay(const IslandDisplayChoice& choice,
                                          const std::vector<IslandDisplayCandidate>& candidates) {
  if (candidates.empty()) return std::nullopt;
  auto first = [&](auto pred) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (pred(candidates[i])) return i;
    return std::nullopt;
  };
  auto notchIndex = first([](const auto& c) { return c.hasNotch; });
  switch (choice.kind) {
    case IslandDisplayChoice::Kind::notch: return notchIndex;
    case IslandDisplayChoice::Kind::menuBar: return 0;
    case IslandDisplayChoice::Kind::followMouse: {
      auto under = first([](const auto& c) { return c.containsMouse; });
      return under ? under : notchIndex;
    }
    case IslandDisplayChoice::Kind::display: {
      auto named = first([&](const auto& c) { return c.uuid && *c.uuid == choice.uuid; });
      return named ? named : notchIndex;
    }
  }
  return notchIndex;
}

std::pair<double, double> panelOrigin(IslandPlacement placement, const Rect& s, const Rect& v, double w, double h) {
  switch (placement) {
    case IslandPlacement::notch: return {s.midX() - w / 2, s.y};
    // The island stands 40 inside the panel's side, so the panel is pushed 40 outwards to leave
    // the island 10 from the work area's edge. With v.x = 0 the panel starts at -30 and the island
    // at 10.
    case IslandPlacement::topLeft: return {v.x + 10 - 40, v.y + 10};
    case IslandPlacement::topRight: return {v.maxX() - 10 + 40 - w, v.y + 10};
    case IslandPlacement::bottomLeft: return {v.x + 10 - 40, v.maxY() - 10 - h};
    case IslandPlacement::bottomRight: return {v.maxX() - 10 + 40 - w, v.maxY() - 10 - h};
  }
  return {s.midX() - w / 2, s.y};
}

std::optional<IslandPlacement> snapPlacement(double px, double py, const Rect& s) {
  // Neither test has a lower bound, so a point beyond the screen's edge still counts as near it.
  const bool nearLeft = px - s.x < 180, nearRight = s.maxX() - px < 180;
  if (py - s.y < 180 && (nearLeft || nearRight)) return nearLeft ? IslandPlacement::topLeft : IslandPlacement::topRight;
  if (s.maxY() - py < 180 && (nearLeft || nearRight))
    return nearLeft ? IslandPlacement::bottomLeft : IslandPlacement::bottomRight;
  // Tested after the corners, because on a narrow screen the zones overlap: at a width of 500 the
  // strip runs from 30 to 470, and a point at x = 100, y = 50 goes to the top left corner.
  if (py - s.y < 90 && std::abs(px - s.midX()) < 220) return IslandPlacement::notch;
  return std::nullopt;
}

Rect dropTarget(IslandPlacement placement, const Rect& s, const Rect& v, double w, double h) {
  if (placement == IslandPlacement::notch) return {s.midX() - 100, s.y, 200, 34};
  const auto origin = panelOrigin(placement, s, v, w, h);
  const Rect island = islandRectInPanel(60, 60, placement, w, h);
  return {origin.first + island.x, origin.second + island.y, 60, 60};
}

std::vector<std::pair<double, double>> bubbleCenters(IslandPlacement placement, int count, double tile) {
  std::vector<std::pair<double, double>> centres;
  if (placement == IslandPlacement::notch) return centres;
  for (int i = 0; i < count; ++i) {
    // Centres are 48 apart, the first 28 from the tile's edge. With a tile of 60 they lie at x =
    // 88 and 136 on the left, and at -28 and -76 on the right, where the row runs to negative x.
    const double along = i * 48 + 28;
    centres.emplace_back(isRight(placement) ? -along : along + tile, tile / 2);
  }
  return centres;
}

std::vector<std::pair<double, double>> arcPoints(IslandPlacement placement, int count, double w, double h) {
  std::vector<std::pair<double, double>> points;
  if (placement == IslandPlacement::notch || count <= 0) return points;
  const double px = isRight(placement) ? w - 50 : 50;
  const double py = isBottom(placement) ? h - 54 : 46;
  // Degrees, with y downwards, so growing angles turn from right towards down. The top left arc
  // goes from right to down, and the other corners mirror it.
  double start = 4, end = 86;
  switch (placement) {
    case IslandPlacement::topRight: start = 176, end = 94; break;
    case IslandPlacement::bottomLeft: start = -4, end = -86; break;
    case IslandPlacement::bottomRight: start = 184, end = 266; break;
    default: break;
  }
  for (int i = 0; i < count; ++i) {
    // A single point takes the middle, which also avoids dividing by zero. Three points at the top
    // left fall at 4, 45 and 86 degrees.
    const double t = count == 1 ? 0.5 : double(i) / double(count - 1);
    const double angle = (start + t * (end - start)) * std::numbers::pi / 180;
    points.emplace_back(px + 150 * std::cos(angle), py + 150 * std::sin(angle));
  }
  return points;
}

Rect bubblesRect(IslandPlacement placement, int count, double tile) {
  // A negative count covers the tile alone. Two bubbles on the right span x from -96 to the tile's
  // far edge.
  const double n = std::max(count, 0) * 48.0;
  return isRight(placement) ? Rect{-n, 0, n + tile, tile} : Rect{0, 0, n + tile, tile};
}

std::pair<double, double> restingSize(double menuBarHeight) {
  // A height of zero or less counts as unknown and gives 24; 18 stays 18, and 30 is cut to 24.
  return {80, std::min(menuBarHeight > 0 ? menuBarHeight : 24.0, 24.0)};
}

std::pair<double, double> islandSize(IslandMode mode, IslandView view, double nw, double nh, IslandPlacement placement) {
  const bool corner = isCorner(placement);
  switch (mode) {
    case IslandMode::hidden: return corner ? std::pair{60.0, 60.0} : std::pair{nw, nh};
    case IslandMode::compact: return corner ? std::pair{60.0, 60.0} : std::pair{nw + 160, nh};
    case IslandMode::expanded:
      // Must come before the general overview case: in a corner the detail height only selects 320
      // over 260, while at the notch its own value is used.
      if (corner && view == IslandView::overview) return {640, MailLayout::detailHeight ? 320 : 260};
      if (view == IslandView::question && QuestionLayout::height) return {640, *QuestionLayout::height};
      if (view == IslandView::overview && MailLayout::detailHeight) return {640, *MailLayout::detailHeight};
      return {640, viewLayout(view).height};
  }
  return {nw, nh};
}

Rect islandRectInPanel(double w, double h, IslandPlacement placement, double panelW, double panelH) {
  // An open island, 640 wide in the default panel of 720, gets x = 40 in every placement; only
  // narrower islands move sideways.
  double x = isLeft(placement) ? 40 : isRight(placement) ? panelW - 40 - w : (panelW - w) / 2;
  double y = isBottom(placement) ? panelH - h : 0;
  return {x, y, w, h};
}

}  // namespace pemma
