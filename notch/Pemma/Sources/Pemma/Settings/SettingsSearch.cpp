/*
 * Lights up and scrolls to one settings box named by an anchor id. A caller's reveal sets the
 * target and a fresh token on the shared object. Each box, right after it is drawn, calls
 * settingsAnchor, which records the box's place, notices a new token or a new showing, and runs
 * the glow. settingsSearchScroll, called in the same scroll window, notices the same signals by
 * its own copy of the token and reads the recorded place once its delay has passed.
 */
#include "SettingsSearch.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <OlvaneKit/Flow/FlowHub.hpp>

#include "../Screens/IslandControls.hpp"

namespace pemma {

namespace {

constexpr double RISE_DELAY = 0.25, RISE = 0.25;
constexpr double FADE_AFTER = 1.9, FADE = 0.6;
constexpr double SCROLL_DELAY = 0.12, SCROLL = 0.35;
constexpr const char* ACCENT = HubTheme::ACCENT_HEX;

float eased(double t, bool easeOut) {
  t = std::clamp(t, 0.0, 1.0);
  return float(easeOut ? 1 - (1 - t) * (1 - t) : t * t);
}

// The opacity at `now`: changes start in their time order, each from where
// the opacity stood when it began.
void advance(SettingsSearch::AnchorState& a, double now) {
  while (true) {
    auto next = std::min_element(a.pending.begin(), a.pending.end(),
                                 [](const auto& x, const auto& y) { return x.at < y.at; });
    if (next == a.pending.end() || next->at > now) break;
    // With nothing running, `from` already holds the last change's end value, so only an
    // interrupted change needs its opacity taken over.
    if (a.running) a.from = a.opacity;
    a.running = *next;
    a.pending.erase(next);
    // Evaluated inside the loop so that, after a long gap between frames in which both rise and
    // fade fell due, the fade starts from the risen 1 and not from 0.
    a.opacity = a.from + (a.running->to - a.from) * eased((now - a.running->at) / a.running->duration, a.running->easeOut);
  }
  if (a.running) {
    const auto& r = *a.running;
    a.opacity = a.from + (r.to - a.from) * eased((now - r.at) / r.duration, r.easeOut);
    if (now >= r.at + r.duration) {
      a.from = a.opacity = r.to;
      a.running.reset();
    }
  }
}

}  // namespace

SettingsSearch& SettingsSearch::shared() {
  static SettingsSearch search;
  return search;
}

float SettingsSearch::glow(const std::string& anchor) const {
  const auto it = anchors.find(anchor);
  return it == anchors.end() ? 0.0f : it->second.opacity;
}

void settingsAnchor(const char* anchor, float radius, float width, float above) {
  SettingsSearch& search = SettingsSearch::shared();
  SettingsSearch::AnchorState& a = search.anchors[anchor];
  const int frame = ImGui::GetFrameCount();
  const double now = ImGui::GetTime();
  // The initial -2 makes even frame 0 count as a new showing; a box drawn in the previous frame
  // does not.
  const bool shownAnew = a.lastFrame < frame - 1;
  if (shownAnew) {
    // A new showing starts unlit.
    a = SettingsSearch::AnchorState{.seenToken = a.seenToken};
  }
  a.lastFrame = frame;
  const bool signal = shownAnew || a.seenToken != search.token;
  a.seenToken = search.token;
  if (signal && search.target && *search.target == anchor) {
    a.pending.push_back({now + RISE_DELAY, 1.0f, RISE, true});
    a.pending.push_back({now + FADE_AFTER, 0.0f, FADE, false});
  }
  advance(a, now);

  const ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  if (width > 0) max.x = std::max(max.x, min.x + width);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  a.window = window->ID;
  // Adding the scroll makes the offset independent of the current scroll position: a box at screen
  // y 300 in a window at 100, scrolled by 50, with 20 above, gives 230. It is stored before the
  // unlit return below, as the scroller needs it either way.
  a.offsetY = std::max(0.0f, min.y - above - window->Pos.y + window->Scroll.y);
  if (a.opacity <= 0.001f) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The shadow: the accent at 60 %, spread 8 points around the outline.
  for (int i = 1; i <= 4; ++i) {
    const float spread = float(i) * 2;
    dl->AddRect({min.x - spread, min.y - spread}, {max.x + spread, max.y + spread},
                hexColor(ACCENT, 0.6f * a.opacity * (1 - float(i) / 5) * 0.5f), radius + spread, 0, 2);
  }
  dl->AddRect(min, max, hexColor(ACCENT, a.opacity), radius, 0, 2);
}

void settingsSearchScroll() {
  SettingsSearch& search = SettingsSearch::shared();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  SettingsSearch::ScrollState& s = search.scrollers[window->ID];
  const int frame = ImGui::GetFrameCount();
  const double now = ImGui::GetTime();
  const bool shownAnew = s.lastFrame < frame - 1;
  s.lastFrame = frame;
  const bool signal = shownAnew || s.seenToken != search.token;
  s.seenToken = search.token;
  if (signal && search.target) {
    s.dueAt = now + SCROLL_DELAY;
    s.anchor = search.target;
    s.animStart.reset();
  }
  if (s.dueAt && now >= *s.dueAt) {
    const auto it = search.anchors.find(*s.anchor);
    // Only a box of this scroll view, drawn in the last frames, is found.
    if (it == search.anchors.end() || it->second.window != window->ID || it->second.lastFrame < frame - 1) {
      // The scroll is given up, not retried, until a new token or a new showing.
      s.dueAt.reset();
      return;
    }
    if (!s.animStart) {
      // Counting from the due time keeps the duration fixed: a frame 0.07 s late starts at a fifth
      // of the way.
      s.animStart = *s.dueAt;
      s.fromY = window->Scroll.y;
    }
    // Read anew each frame, so the end point follows a box that moves, and a box near the bottom
    // stops at the furthest scroll.
    const float toY = std::min(it->second.offsetY, ImGui::GetScrollMaxY());
    const double t = (now - *s.animStart) / SCROLL;
    const float k = float(std::clamp(t, 0.0, 1.0));
    const float inOut = k < 0.5f ? 2 * k * k : 1 - 2 * (1 - k) * (1 - k);
    ImGui::SetScrollY(s.fromY + (toY - s.fromY) * inOut);
    // Until this reset the scroll position is set every frame, over any scrolling by the user.
    if (t >= 1) s.dueAt.reset();
  }
}

}  // namespace pemma
