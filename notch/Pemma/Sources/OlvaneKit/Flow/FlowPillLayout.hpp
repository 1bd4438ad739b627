#pragma once
// The dictation pill's looks and geometry inside its window: which look the
// model gives, the capsule's size per look and edge, and the hot rectangles
// that take the pointer (everything else passes clicks through). Window
// coordinates: origin top left, y downward.

#include <vector>

#include "FlowPillModel.hpp"

namespace pemma {

enum class FlowPillLook { resting, toolbar, note, live, handsFree, message };

struct FlowRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
  bool operator==(const FlowRect&) const = default;
};

namespace FlowPillLayout {
FlowPillLook look(const FlowPillModel& model);
/// The capsule's length along the edge; `messageWidth` is the bottom message's own.
float openLength(FlowPillLook look, FlowPillEdge edge, bool noteHours, float messageWidth);
/// The drawn capsule in a window of `size` (2 points off the screen edge).
FlowRect capsule(const FlowPillModel& model, float messageWidth);
/// The capsule's hot area, then the card's or tooltip's when one shows.
std::vector<FlowRect> hotRects(const FlowPillModel& model);
}  // namespace FlowPillLayout

}  // namespace pemma
