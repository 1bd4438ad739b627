/*
 * Works out what the pill looks like and where it lies from the model alone, keeping no state. The
 * look gives a length and a thickness, and capsule places that shape against the chosen edge;
 * hotRects uses its own larger sizes. Both take the window's size from FlowPillController::size,
 * so the real window has to match it.
 */
#include "FlowPillLayout.hpp"

namespace pemma::FlowPillLayout {

FlowPillLook look(const FlowPillModel& model) {
  using Phase = FlowPillModel::Phase;
  switch (model.phase) {
    case Phase::idle:
      // A running note wins over hover, so the toolbar does not open during one.
      if (model.noteStartedAt) return FlowPillLook::note;
      return model.hovered ? FlowPillLook::toolbar : FlowPillLook::resting;
    case Phase::listening:
    case Phase::thinking: return FlowPillLook::live;
    case Phase::locked: return FlowPillLook::handsFree;
    case Phase::failed:
    case Phase::pastedAgain: return FlowPillLook::message;
  }
  return FlowPillLook::resting;
}

float openLength(FlowPillLook look, FlowPillEdge edge, bool noteHours, float messageWidth) {
  const bool side = edge != FlowPillEdge::bottom;
  switch (look) {
    case FlowPillLook::resting: return 44;
    case FlowPillLook::toolbar: return 150;
    case FlowPillLook::note: return side ? 128 : (noteHours ? 152 : 136);
    case FlowPillLook::live: return 118;
    case FlowPillLook::handsFree: return 158;
    case FlowPillLook::message: return side ? 76 : messageWidth;
  }
  return 44;
}

FlowRect capsule(const FlowPillModel& model, float messageWidth) {
  const FlowPillLook l = look(model);
  const float length = openLength(l, model.edge, model.noteHours, messageWidth);
  const float thickness = l == FlowPillLook::resting ? 8 : 34;
  const auto [w, h] = FlowPillController::size(model.edge);
  switch (model.edge) {
    // A live pill at the bottom of the 520 by 230 window gets x = (520 - 118) / 2 = 201 and y =
    // 230 - 2 - 34 = 194.
    case FlowPillEdge::bottom: return {(w - length) / 2, h - 2 - thickness, length, thickness};
    case FlowPillEdge::left: return {2, (h - length) / 2, thickness, length};
    case FlowPillEdge::right: return {w - 2 - thickness, (h - length) / 2, thickness, length};
  }
  return {};
}

std::vector<FlowRect> hotRects(const FlowPillModel& model) {
  const bool resting = !model.hovered && model.phase == FlowPillModel::Phase::idle && !model.noteStartedAt;
  const float t = resting ? 26 : 46;
  const float l = resting ? 96 : 200;
  const auto [iw, ih] = FlowPillController::size(model.edge);
  const float w = static_cast<float>(iw), h = static_cast<float>(ih);
  std::vector<FlowRect> out;
  const bool quote = model.announcement && model.announcement->quote;
  if (model.edge == FlowPillEdge::bottom) {
    out.push_back({w / 2 - l / 2, h - t, l, t});
    // Cards end 40 above the window's bottom, 6 inside the open capsule's 46 high hot area, so the
    // pointer crosses without a gap.
    if (model.announcement && quote) out.push_back({w / 2 - 220, h - 40 - 170, 440, 170});
    else if (model.announcement) out.push_back({w / 2 - 240, h - 40 - 110, 480, 110});
    else if (model.tooltip) out.push_back({w / 2 - 140, h - 40 - 40, 280, 40});
    return out;
  }
  const bool left = model.edge == FlowPillEdge::left;
  out.push_back({left ? 0 : w - t, h / 2 - l / 2, t, l});
  if (!model.announcement && !model.tooltip) return out;
  // In the 480 wide side window a card is 440 wide, starting at x = 40 on the left edge and x = 0
  // on the right.
  const float W = model.announcement ? w - 40 : 300;
  const float K = quote ? 180 : model.announcement ? 130 : 44;
  out.push_back({left ? 40 : w - 40 - W, h / 2 - K / 2, W, K});
  return out;
}

}  // namespace pemma::FlowPillLayout
