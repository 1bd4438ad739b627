/*
 * Works out the mascot's geometry and look from the values passed in, keeping no state of its own.
 * `botTarget` is the base that `botAnchor` adjusts for uploads, and `isBotHit` tests a pointer
 * against such an anchor. The remaining functions choose the tasks and bubbles around a corner
 * island and turn a drag into a snap target and a ghost movement.
 */
#include "Mascot.hpp"

#include <algorithm>
#include <cmath>

#include <OlvaneKit/Shared/AppState.hpp>

namespace pemma {

// Corner islands are decided first. An expanded corner island on a screen other than the overview
// falls through to the same screen layout that the notch uses.
BotTarget botTarget(IslandMode mode, IslandView view, IslandPlacement placement, double w, double h, bool hasNotch) {
  const bool right = isRight(placement), bottom = isBottom(placement);
  // Leaves 6 points free in height and stays within 0 to 20: h 16 gives 10, h 32 gives 20, h 4
  // gives 0.
  const double small = std::max(0.0, std::min(h - 6, 20.0));
  if (isCorner(placement)) {
    if (mode != IslandMode::expanded) return {right ? w - 30 : 30, bottom ? h - 32 : 28, 38, true};
    // The same point as `cornerFocusPoint`; change both together, or the mascot leaves the centre
    // of its overview.
    if (view == IslandView::overview) return {right ? w - 80 : 80, bottom ? h - 84 : 76, 58, true};
  } else if (mode == IslandMode::hidden) {
    return hasNotch ? BotTarget{46, 16, 6, false} : BotTarget{w / 2, h / 2, small, true};
  } else if (mode == IslandMode::compact) {
    return {40, h / 2, small, true};
  }
  const ViewLayout& layout = viewLayout(view);
  if (view == IslandView::uploading) return {layout.botX, layout.botY.value_or(103), layout.botDiameter, true};
  // Without a fixed y the mascot stands midway between 84 and h - 42: h 226 gives 84 + 50 = 134.
  return {layout.botX, layout.botY.value_or(42 + 42 + (h - 42 - 84) / 2), layout.botDiameter, true};
}

BotTarget botAnchor(IslandMode mode, IslandView view, IslandPlacement placement, double w, double h, bool hasNotch,
                    double uploadProgress) {
  BotTarget anchor = botTarget(mode, view, placement, w, h, hasNotch);
  // Linear, unlike the eased `uploadRunX`: at half progress this gives 299 and the run 430.5.
  if (view == IslandView::uploading) anchor.x = 36 + 526 * uploadProgress;
  return anchor;
}

double uploadRunX(double p) {
  p = std::clamp(p, 0.0, 1.0);
  return 36 + 526 * p * (2 - p);
}

std::string_view botGlowColor(BotState state) {
  switch (state) {
    case BotState::working: return "#3B9EFF";
    case BotState::thinking: return "#A78BFA";
    case BotState::searching: return "#6366F1";
    case BotState::approval: return "#F5A524";
    case BotState::error: return "#F4505E";
    case BotState::finished: return "#34D399";
    case BotState::ratelimit: return "#F59E0B";
    case BotState::idle:
    case BotState::question:
    case BotState::sleeping:
    case BotState::dizzy: break;
  }
  return "#FFFFFF";
}

double botGlowOpacity(BotState state) {
  switch (state) {
    case BotState::idle:
    case BotState::sleeping: return 0.15;
    case BotState::dizzy: return 0;
    default: return 0.65;
  }
}

BotState mascotState(const AppState& state) {
  if (state.stateOverride) return *state.stateOverride;
  if (const AgentTask* task = state.focusTask()) return task->state;
  return BotState::idle;
}

CornerBox cornerBox(IslandMode mode, IslandView view, IslandPlacement placement, double w, double h,
                    bool uploadActive) {
  const bool dropScreen = view == IslandView::upload || view == IslandView::uploading || view == IslandView::choose;
  const bool hidden = mode == IslandMode::expanded && (view == IslandView::greeting || (uploadActive && dropScreen));
  // The box is pushed into the island's own corner: with w 620 on the right, shiftX is 320 and
  // island x 540 lands at 220.
  return {isRight(placement) ? w - 300 : 0, isBottom(placement) ? h - 300 : 0, hidden};
}

bool isBotHit(double px, double py, const Rect& island, const BotTarget& anchor) {
  const double cx = island.x + anchor.x, cy = island.y + anchor.y;
  // The hit circle is wider than the mascot: diameter 58 gives a radius of about 48.3. Its edge
  // counts as a hit.
  const double r = anchor.diameter / 0.6 / 2;
  return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r;
}

std::optional<SnapTarget> snapTarget(double px, double py, const Rect& screen, const Rect& visible, bool islandsScreen,
                                     IslandPlacement current) {
  if (!islandsScreen || !screen.contains(px, py)) return std::nullopt;
  auto placement = snapPlacement(px, py, screen);
  if (!placement || *placement == current) return std::nullopt;
  return SnapTarget{*placement, dropTarget(*placement, screen, visible)};
}

double ghostPull(double distance) {
  // Distance 110 gives u = 0.5 and a pull of 0.5; the clamp keeps the curve flat outside 20 to
  // 200.
  const double u = std::clamp(1 - (distance - 20) / 180, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

// The exponential makes two short ticks cover the same share as one of their summed length, within
// the clamp. A 60 Hz tick moves about 31 %, and a stall counts as 50 ms at most, about 67 %.
double ghostSmoothing(double dt) { return 1 - std::exp(-std::clamp(dt, 0.001, 0.05) / 0.045); }

namespace {

// The pointers refer to the state's own tasks, so they hold only while that list is unchanged.
// Without a focused task none is skipped.
std::vector<const AgentTask*> tasksButFocus(const AppState& state, std::size_t most) {
  const AgentTask* focus = state.focusTask();
  std::vector<const AgentTask*> tasks;
  for (const AgentTask& task : state.tasks) {
    if (focus != nullptr && task.id == focus->id) continue;
    if (tasks.size() == most) break;
    tasks.push_back(&task);
  }
  return tasks;
}

}  // namespace

std::vector<const AgentTask*> cornerBubbleTasks(const AppState& state) { return tasksButFocus(state, 4); }

std::vector<const AgentTask*> cornerArcTasks(const AppState& state) { return tasksButFocus(state, 5); }

std::vector<Rect> cornerBubbleRects(IslandPlacement placement, int count, const Rect& island) {
  std::vector<Rect> rects;
  const double tileX = island.x + (island.w - CORNER_TILE) / 2, tileY = island.y + (island.h - CORNER_TILE) / 2;
  for (auto [cx, cy] : bubbleCenters(placement, count, CORNER_TILE))
    rects.push_back({tileX + cx - CORNER_BUBBLE / 2, tileY + cy - CORNER_BUBBLE / 2, CORNER_BUBBLE, CORNER_BUBBLE});
  return rects;
}

std::pair<double, double> cornerFocusPoint(IslandPlacement placement, double w, double h) {
  return {isRight(placement) ? w - 80 : 80, isBottom(placement) ? h - 84 : 76};
}

}  // namespace pemma
