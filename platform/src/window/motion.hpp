#pragma once
// Springs for the animated chrome (folding headers, sliding cards, the
// selection pill, disclosure triangles) and the reduced-motion switch.

#include <imgui.h>

#include <atomic>
#include <span>
#include <string_view>
#include <utility>

namespace platform::window::motion {

/// True when the desktop asks for reduced motion; set once at window creation.
extern std::atomic<bool> REDUCED;

/// The state of one spring.
struct Tracked {
  float value = 0;     ///< current value
  float velocity = 0;  ///< units per second
  double time = 0;     ///< seconds of ImGui's clock at the last update
  bool operator==(const Tracked&) const = default;
};

/// Advances a spring to `now` (the step is at most 0.05 s) and returns its
/// new value. `response` is the period of the undamped swing in seconds;
/// `damping` is the share of critical damping, in (0, 1]: 1 never overshoots,
/// 0.8 overshoots slightly once. With `reduced` the spring jumps to the target.
float step(Tracked& spring, float target, float response, float epsilon, double now, bool reduced,
           float damping = 1.0f);

/// Advances the spring under `id` toward `target` and returns this frame's
/// value. A spring seen for the first time starts settled at `target`. Asks
/// for a repaint while the value is not yet the target.
float spring_with(ImGuiID id, float target, float response, float epsilon, float damping = 1.0f);

/// Resets the spring under `id` to 0 at rest, so its next call animates.
void jump(ImGuiID id);

/// Forgets every spring (tests, a new context).
void reset_all();

/// The cubic ease-out curve on 0..1: fast at first, settling at 1.
float ease_out_cubic(float t);

/// A cubic Bézier timing curve through (0,0), (x1,y1), (x2,y2), (1,1): the
/// progress at the share `x` of the time (0 before, 1 after).
double timing_curve(double x, double x1, double y1, double x2, double y2);

/// An on/off switch that eases between closed (0) and open (1) over a fixed
/// time, turning back from where it is when the switch flips midway.
struct Toggle {
  bool on = false;
  float from = 0;     ///< the value when the switch last flipped
  double since = 0;   ///< seconds of the caller's clock at that flip
  bool started = false;  ///< false until the first call, which starts settled
  bool operator==(const Toggle&) const = default;
};

/// This frame's eased value of `toggle` driven by `on` at `now` (seconds);
/// a toggle seen for the first time starts settled. With `reduced` it jumps.
/// Asks for another frame while it moves.
float eased(Toggle& toggle, bool on, double now, double duration, bool reduced);

/// How a selection pill looks.
struct PillStyle {
  float outline_width = 0;
  ImU32 outline = 0;
  ImU32 fill = 0;
  float radius = 6;
};

/// Draws the animated pill (call it while the draw list's back channel is
/// current, so it lies behind the labels); its four edges follow `min`/`max`
/// with springs.
void pill(ImDrawList* draw, ImGuiID id, ImVec2 min, ImVec2 max, const PillStyle& style);
/// The same, its edges springing relative to `origin`: a pill whose whole
/// row moves (a strip shown above it, a resize) moves with it at once and
/// slides only between the row's items.
void pill(ImDrawList* draw, ImGuiID id, ImVec2 origin, ImVec2 min, ImVec2 max, const PillStyle& style);

/// Draws a disclosure triangle: openness 0 points right, 1 points down.
void chevron(ImDrawList* draw, ImU32 colour, ImVec2 centre, float size, float openness);

/// The colours of a tab strip, from the caller's theme.
struct TabColors {
  ImVec4 current_text{1, 1, 1, 1};  ///< the current tab's label, over the pill
  ImU32 pill = 0;                   ///< the pill behind the current tab
};

/// A row of frameless tab buttons with the pill behind the current tab;
/// clicking a tab makes it current. Returns true when the tab changed.
bool tab_strip(std::string_view id, std::span<const std::pair<int, std::string_view>> tabs, int& current,
               const TabColors& colors);

}  // namespace platform::window::motion
