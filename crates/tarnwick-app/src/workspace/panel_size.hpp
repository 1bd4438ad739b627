#pragma once
// The window's two side panels as the frame keeps them: how wide each may be
// beside the other, the eased opening, and the width in whole points that
// the layout keeps once a drag ends.

#include <cstdint>
#include <optional>

#include <platform/window/motion.hpp>

namespace tarnwick::app {

/// A side panel's widths in points.
struct PanelLimits {
  float fallback = 0;  ///< with no saved width
  float minimum = 0;
  float maximum = 0;
};
inline constexpr PanelLimits SIDEBAR_LIMITS{260, 200, 420};
inline constexpr PanelLimits METRICS_LIMITS{280, 280, 480};
/// What the central area keeps beside both panels, in points.
inline constexpr float CENTRE_KEEPS = 320;
/// The time a panel takes to open or close, in seconds.
inline constexpr double PANEL_EASE_SECONDS = 0.12;

/// A panel's starting width and the widest it may be in this window (points).
struct PanelSize {
  float width = 0;
  float largest = 0;
  bool operator==(const PanelSize&) const = default;
};

/// The saved width clamped to the limits (the fallback when none is saved),
/// and the largest width: the content width less the other panel's less
/// what the centre keeps, clamped to the limits.
PanelSize panel_size(float content_width, const PanelLimits& limits, std::optional<std::uint16_t> saved,
                     float other_width);

/// A width in points as the layout keeps it: rounded to the nearest whole
/// point (halves away from zero) and clamped to 0..65535.
std::uint16_t stored_width(float points);

/// What the frame keeps of a side panel between frames.
struct SidePanel {
  platform::window::motion::Toggle open;
  std::optional<float> width;  ///< points; none until the panel is first drawn
};

}  // namespace tarnwick::app
