/*
 * Animates interface values and draws the pill, chevron and tab strip that use them. `spring_with`
 * keeps one spring per ImGui id in a shared table, advances it through `step` and asks for another
 * frame until it rests on its target; `eased` does the same for a timed switch whose state the
 * caller owns. `tab_strip` lays out its buttons first, then hands the current tab's rectangle to
 * `pill`, whose edges are four such springs. Settled chevrons are kept as stamps and reused.
 */
#include <platform/window/motion.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <platform/window/shape.hpp>
#include <platform/window/wake.hpp>
#include <platform/window/widgets.hpp>

#include "stamp.hpp"

namespace platform::window::motion {

// Read by `spring_with`; `step` and `eased` take the choice as an argument instead.
std::atomic<bool> REDUCED{false};

namespace {

// Springs live for the life of the window, keyed by ImGui id; main thread only.
std::unordered_map<ImGuiID, Tracked>& springs() {
  static std::unordered_map<ImGuiID, Tracked> table;
  return table;
}

}  // namespace

// Solves the damped spring equation exactly over the time step instead of adding up small
// increments, so a long frame cannot make it unstable. With response 0.26, damping 1, value 0 at
// rest and target 1, a frame of 1/60 s moves the value to about 0.06.
float step(Tracked& s, float target, float response, float epsilon, double now, bool reduced, float damping) {
  // A clock that went back gives a step of 0, and a spring left alone for seconds resumes with
  // 0.05 s instead of leaping to its end.
  double dt = std::clamp(now - s.time, 0.0, 0.05);
  if (reduced) {
    s.value = target;
    s.velocity = 0;
  } else {
    double omega = 2 * std::numbers::pi / std::max(double(response), 0.01);
    // The equation is solved for the distance from the target, so a target that changes midway
    // keeps the current value and velocity.
    double d = double(s.value) - target;
    double v0 = s.velocity;
    double x = 0, v = 0;
    const double zeta = std::clamp(double(damping), 0.01, 1.0);
    // Critical damping needs its own formula: the other branch divides by `wd`, which is 0 when
    // zeta is 1.
    if (zeta >= 1.0) {
      double a = omega * d + v0;
      double e = std::exp(-omega * dt);
      x = (d + a * dt) * e;
      v = (v0 - a * omega * dt) * e;
    } else {
      // Underdamped: a swing at the damped frequency inside a decaying envelope.
      const double wd = omega * std::sqrt(1 - zeta * zeta);
      const double e = std::exp(-zeta * omega * dt);
      const double c = std::cos(wd * dt), sn = std::sin(wd * dt);
      x = e * (d * c + (v0 + zeta * omega * d) / wd * sn);
      v = e * (v0 * c - (omega * omega * d + zeta * omega * v0) / wd * sn);
    }
    s.value = float(target + x);
    s.velocity = float(v);
    // Both distance and speed must be small, since an underdamped spring crosses its target at
    // speed. Setting the value to exactly the target lets `spring_with` stop asking for frames.
    if (std::abs(x) < epsilon && std::abs(v) < 10.0 * epsilon) {
      s.value = target;
      s.velocity = 0;
    }
  }
  s.time = now;
  return s.value;
}

float ease_out_cubic(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  const float u = 1 - t;
  return 1 - u * u * u;
}

// Bisects for the curve parameter, then evaluates y there. This needs x1 and x2 within 0..1, so
// that x never falls as s grows. With (0.42, 0) and (0.58, 1), x = 0.5 gives s = 0.5 and a
// progress of 0.5.
double timing_curve(double x, double x1, double y1, double x2, double y2) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  auto coord = [](double s, double p1, double p2) {
    const double u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
  };
  // The curve's x grows with s: halve the interval until s gives x.
  double lo = 0, hi = 1, s = x;
  for (int i = 0; i < 40; ++i) {
    s = (lo + hi) / 2;
    if (coord(s, x1, x2) < x) lo = s;
    else hi = s;
  }
  return coord(s, y1, y2);
}

namespace {
// Where a toggle is at `now`, before the switch is looked at.
float toggle_value(const Toggle& toggle, double now, double duration) {
  const float target = toggle.on ? 1.0f : 0.0f;
  // Returns the exact target once time is up, which ends the frame requests in `eased`; it also
  // keeps a zero duration out of the division below.
  if (duration <= 0 || now - toggle.since >= duration) return target;
  const float t = now <= toggle.since ? 0.0f : float((now - toggle.since) / duration);
  return toggle.from + (target - toggle.from) * ease_out_cubic(t);
}
}  // namespace

float eased(Toggle& toggle, bool on, double now, double duration, bool reduced) {
  if (!toggle.started || reduced) {
    toggle = Toggle{.on = on, .from = on ? 1.0f : 0.0f, .since = now, .started = true};
    return toggle.from;
  }
  // The right side is worked out from the old toggle before it is overwritten. A switch turned on
  // from 0 stands at 0.875 halfway through its duration; turned off then, it eases from 0.875 to 0
  // over a full duration.
  if (on != toggle.on) toggle = Toggle{.on = on, .from = toggle_value(toggle, now, duration), .since = now, .started = true};
  const float value = toggle_value(toggle, now, duration);
  if (value != (on ? 1.0f : 0.0f)) wake::request();
  return value;
}

float spring_with(ImGuiID id, float target, float response, float epsilon, float damping) {
  double now = ImGui::GetTime();
  // An existing spring is left as it is by `try_emplace`; only a new id gets the settled state.
  auto [it, fresh] = springs().try_emplace(id, Tracked{target, 0, now});
  if (fresh) return target;
  float value = step(it->second, target, response, epsilon, now, REDUCED.load(), damping);
  if (value != target) wake::request();
  return value;
}

// Creates the entry if there is none, so the next `spring_with` finds a spring at 0 and does not
// take the id as new.
void jump(ImGuiID id) { springs()[id] = Tracked{0, 0, ImGui::GetTime()}; }

void reset_all() { springs().clear(); }

void pill(ImDrawList* draw, ImGuiID id, ImVec2 min, ImVec2 max, const PillStyle& style) {
  pill(draw, id, ImVec2(0, 0), min, max, style);
}

void pill(ImDrawList* draw, ImGuiID id, ImVec2 origin, ImVec2 min, ImVec2 max, const PillStyle& style) {
  // Each pill uses the four keys id * 31 + 1 to id * 31 + 4, one per edge. An edge snaps into
  // place within a quarter of a pixel once it is slow enough.
  auto edge = [id](int n, float target) { return spring_with(id * 31u + ImGuiID(n) + 1u, target, 0.26f, 0.25f); };
  ImVec2 a(origin.x + edge(0, min.x - origin.x), origin.y + edge(1, min.y - origin.y));
  ImVec2 b(origin.x + edge(2, max.x - origin.x), origin.y + edge(3, max.y - origin.y));
  platform::window::shape::rect_filled(draw, a, b, style.fill, style.radius);
  if (style.outline_width > 0) {
    // The outline is inset by half its width, so a stroke centred on that path ends at the pill's
    // edge.
    float h = style.outline_width / 2;
    platform::window::shape::rect(draw, ImVec2(a.x + h, a.y + h), ImVec2(b.x - h, b.y - h), style.outline, style.radius, 0,
                  style.outline_width);
  }
}

namespace {

// The chevron's three corners around `centre`, turned by `openness`.
std::array<ImVec2, 3> chevron_points(ImVec2 centre, float size, float openness) {
  // Openness 1 is a quarter turn: the tip at (0.5, 0) goes to (0, 0.5), which is below the centre
  // because y grows downward.
  float theta = openness * std::numbers::pi_v<float> / 2;
  float c = std::cos(theta), s = std::sin(theta);
  const std::array<ImVec2, 3> base = {ImVec2(-0.35f, -0.5f), ImVec2(0.5f, 0), ImVec2(-0.35f, 0.5f)};
  std::array<ImVec2, 3> points;
  for (std::size_t i = 0; i < 3; ++i) {
    // Clockwise on screen with y down.
    float x = base[i].x * size, y = base[i].y * size;
    points[i] = ImVec2(centre.x + x * c - y * s, centre.y + x * s + y * c);
  }
  return points;
}

// A settled chevron (pointing right or down) made once around the origin:
// the same triangle and fringe ImGui makes, put at each centre.
struct KeptChevron {
  float size = 0, openness = 0;
  ImDrawListFlags list_flags = 0;
  float fringe = 1;
  stamp::Stamp stamp;
};

struct KeptChevrons {
  stamp::Making making;
  std::vector<KeptChevron> shapes;  ///< a handful: sizes in use times two turns
};

constexpr std::size_t KEPT_CHEVRONS = 16;

// Finds a stamp by exact size, openness, list flags and fringe scale, or makes one. The reference
// points into the vector, so use it before the next call, which may clear or regrow the list.
const stamp::Stamp& kept_chevron(ImDrawList* draw, float size, float openness) {
  static KeptChevrons kept;
  if (!stamp::same_making(draw, kept.making)) kept.shapes.clear();
  for (const KeptChevron& k : kept.shapes) {
    if (k.size == size && k.openness == openness && k.list_flags == draw->Flags && k.fringe == draw->_FringeScale) {
      return k.stamp;
    }
  }
  // Sizes that keep changing would grow the list without end, so a full list is emptied and
  // refilled.
  if (kept.shapes.size() >= KEPT_CHEVRONS) kept.shapes.clear();
  ImDrawList& scratch = stamp::scratch(draw);
  const std::array<ImVec2, 3> points = chevron_points(ImVec2(0, 0), size, openness);
  // Made in white around the origin, since `stamp::put` is given the colour and centre at each
  // use.
  scratch.AddConvexPolyFilled(points.data(), 3, IM_COL32_WHITE);
  kept.shapes.push_back({size, openness, draw->Flags, draw->_FringeScale, stamp::taken(scratch)});
  return kept.shapes.back().stamp;
}

}  // namespace

void chevron(ImDrawList* draw, ImU32 colour, ImVec2 centre, float size, float openness) {
  // Settled, it is one of two shapes; turning, it is made afresh each frame.
  if (openness == 0.0f || openness == 1.0f) {
    stamp::put(draw, kept_chevron(draw, size, openness), centre, colour);
    return;
  }
  const std::array<ImVec2, 3> points = chevron_points(centre, size, openness);
  draw->AddConvexPolyFilled(points.data(), 3, colour);
}

bool tab_strip(std::string_view id, std::span<const std::pair<int, std::string_view>> tabs, int& current,
               const TabColors& colors) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The pill's place is known only after the buttons are laid out, yet it must lie behind them:
  // buttons go to channel 1, the pill later to channel 0, and the merge puts channel 0 first.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  bool changed = false;
  std::optional<std::pair<ImVec2, ImVec2>> current_rect;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    auto [tab, label] = tabs[i];
    if (i > 0) ImGui::SameLine();
    // Kept in a local because a click changes `current` before the matching `PopStyleColor` is
    // decided.
    bool is_current = tab == current;
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0, 0, 0, 0));
    if (is_current) ImGui::PushStyleColor(ImGuiCol_Text, colors.current_text);
    std::string text(label);
    // ImGui takes the id from "###" onward, so "Notes###tab3" keeps its id when the label changes.
    // Tab numbers must therefore differ within a strip.
    text += "###tab";
    text += std::to_string(tab);
    if (platform::window::widgets::button(text.c_str()) && !is_current) {
      current = tab;
      changed = true;
    }
    if (is_current) {
      ImGui::PopStyleColor();
      current_rect.emplace(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    ImGui::PopStyleColor(2);
  }
  draw->ChannelsSetCurrent(0);
  if (current_rect) {
    pill(draw, ImGui::GetID("pill"), origin, current_rect->first, current_rect->second,
         PillStyle{.fill = colors.pill, .radius = 6});
  }
  draw->ChannelsMerge();
  ImGui::PopID();
  return changed;
}

}  // namespace platform::window::motion
