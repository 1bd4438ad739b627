/*
 * Draws the screens a dropped file passes through and computes their animation. uploadBorder and
 * uploadBar turn a time into opacities, lengths and a percentage without changing any state;
 * drawUpload and drawUploading paint those values, and the label functions put in the file's name
 * or a fallback word. Only drawChoose writes to AppState: a clicked button sets the next view and
 * signals the change.
 */
#include "DropScreens.hpp"

#include <imgui.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Questions/AskQuestion.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "IslandControls.hpp"

namespace pemma {

namespace {

/// A rounded rectangle's outline as a closed polyline.
std::vector<ImVec2> roundedOutline(ImVec2 a, ImVec2 b, float r) {
  std::vector<ImVec2> points;
  // The corners go clockwise on screen from the top right, their arcs starting at -90, 0, 90 and
  // 180 degrees. Joining one arc's end to the next one's start gives the straight sides: 4 x 9
  // points plus the closing one. r must not exceed half the shorter side, or the arcs would cross.
  const ImVec2 centres[] = {{b.x - r, a.y + r}, {b.x - r, b.y - r}, {a.x + r, b.y - r}, {a.x + r, a.y + r}};
  constexpr int steps = 8;
  for (int corner = 0; corner < 4; ++corner) {
    const float start = -1.5707963f + 1.5707963f * float(corner);
    for (int i = 0; i <= steps; ++i) {
      const float t = start + 1.5707963f * float(i) / steps;
      points.push_back({centres[corner].x + r * std::cos(t), centres[corner].y + r * std::sin(t)});
    }
  }
  points.push_back(points.front());
  return points;
}

/// Strokes `points` with dashes of `on` drawn and `off` blank, shifted by `phase`.
void dashed(ImDrawList* dl, const std::vector<ImVec2>& points, float on, float off, float phase, ImU32 color, float width) {
  const float period = on + off;
  // phase must not be negative, since fmod keeps the sign. With 6 on and 5 off, a phase of 8
  // starts inside a gap: 3 points stay blank, then a dash of 6 follows.
  float along = std::fmod(phase, period);  // position within the pattern
  for (std::size_t i = 1; i < points.size(); ++i) {
    const ImVec2 p = points[i - 1], q = points[i];
    const float len = std::hypot(q.x - p.x, q.y - p.y);
    float s = 0;
    // along carries over from segment to segment, so a dash bends round a corner instead of
    // restarting there. A segment of zero length skips the loop and so never reaches the divisions
    // by len.
    while (s < len) {
      const bool drawing = along < on;
      const float left = drawing ? on - along : period - along;
      const float step = std::min(left, len - s);
      if (drawing) {
        const float t0 = s / len, t1 = (s + step) / len;
        dl->AddLine({p.x + (q.x - p.x) * t0, p.y + (q.y - p.y) * t0}, {p.x + (q.x - p.x) * t1, p.y + (q.y - p.y) * t1},
                    color, width);
      }
      s += step;
      along = std::fmod(along + step, period);
    }
  }
}

std::string nameOr(const AppState& state, const char* fallback) {
  return state.droppedFile ? state.droppedFile->name : std::string(fallback);
}


}  // namespace

UploadBorder uploadBorder(double t, bool fileOver) {
  UploadBorder border;
  border.green = fileOver;
  // Without a file over it, the opacity swings between 0.11 and 0.15 about every 7 seconds.
  border.alpha = fileOver ? 0.65f : float((std::sin(0.9 * t) * 0.5 + 0.5) * 0.04 + 0.11);
  // The dashes move 20 points a second. 11 is the 6 + 5 pattern that drawUpload strokes, so the
  // wrap shows no jump; change both together. At t = 1 the phase is 20 - 11 = 9.
  border.dashPhase = float(std::fmod(t * 20, 11.0));
  if (border.dashPhase < 0) border.dashPhase += 11;
  return border;
}

UploadBar uploadBar(const AppState& state, double now, double barWidth) {
  UploadBar bar;
  const double elapsed = state.uploadStartTime ? now - *state.uploadStartTime : 0;
  double p = elapsed / state.uploadDuration;
  // Zero elapsed over a zero duration is NaN, which clamp would pass through.
  if (std::isnan(p)) p = 0;
  p = std::clamp(p, 0.0, 1.0);
  // Fast at first, then slowing: half the time gives 1.5 x 0.5 = 0.75, shown as 75 percent.
  bar.eased = (2 - p) * p;
  bar.fill = std::max(0.0, barWidth * bar.eased);
  bar.percent = int(bar.eased * 100);
  bar.spark = bar.eased > 0.01;
  // Taken from the stored progress, not the clock, so the bar can stand at 100 percent before the
  // screen takes its finished look.
  bar.finished = state.uploadProgress >= 0.999;
  return bar;
}

std::string uploadingLabel(const AppState& state) { return "Uploading " + nameOr(state, "file"); }
// The two leading spaces are the gap after the tick that drawUploading puts before this label.
std::string uploadedLabel(const AppState& state) { return "  " + nameOr(state, "File"); }
std::string chooseTitle(const AppState& state) { return nameOr(state, "file") + " is ready"; }

void drawUpload(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state, double t) {
  constexpr float radius = 20;
  dl->AddRectFilled(a, b, hexColor("#0E0F11"), radius);
  const UploadBorder border = uploadBorder(t, state.fileDragOver);
  const ImU32 stroke = border.green ? hexColor("#22C55E", border.alpha) : IM_COL32(255, 255, 255, int(border.alpha * 255));
  // Inset by half the 1.5 stroke so that the line stays within the card.
  dashed(dl, roundedOutline({a.x + 0.75f, a.y + 0.75f}, {b.x - 0.75f, b.y - 0.75f}, radius), 6, 5, border.dashPhase, stroke, 1.5f);
  if (state.fileDragOver) radialGlow(dl, {(a.x + b.x) / 2, b.y}, 200, hexColor("#22C55E", 0.13f), a, b);
  // The text block, centred, leaving the first 196 points free.
  const float x = a.x + 196;
  const float blockH = 13 + 8 + 11 + 6;
  const float y = (a.y + b.y) / 2 - blockH / 2;
  const ImU32 title = hexColor(state.fileDragOver ? "#34D399" : "#D5D7DB");
  drawText(dl, {x, y}, 13, title, "Drop your files here");
  drawText(dl, {x + 0.4f, y}, 13, title, "Drop your files here");
  float cx = x;
  for (const char* kind : {"PDF", "Images", "Code", "Docs"}) {
    const float w = textWidth(kind, 11) + 16;
    const ImVec2 p{cx, y + 13 + 8};
    dl->AddRectFilled(p, {p.x + w, p.y + 17}, IM_COL32(255, 255, 255, 18), 8.5f);
    drawText(dl, {p.x + 8, p.y + 3}, 11, hexColor("#B9BDC4"), kind);
    cx += w + 6;
  }
}

void drawUploading(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state, double now, float barLeft, float barWidth,
                   float barTop) {
  constexpr float radius = 20;
  const UploadBar bar = uploadBar(state, now, barWidth);
  dl->AddRectFilled(a, b, hexColor("#131316"), radius);
  radialGlow(dl, {(a.x + b.x) / 2, a.y + (b.y - a.y) * 1.4f}, 260, hexColor("#34D399", bar.finished ? 0.28f : 0.14f), a, b);
  const ImVec2 track{a.x + barLeft, a.y + barTop};
  dl->AddRectFilled(track, {track.x + barWidth, track.y + 6}, IM_COL32(255, 255, 255, 23), 3);
  if (bar.fill > 0.5) {
    dl->AddRectFilledMultiColor(track, {track.x + float(bar.fill), track.y + 6}, hexColor("#1FA87A"), hexColor("#34D399"),
                                hexColor("#34D399"), hexColor("#1FA87A"));
  }
  if (bar.spark) {
    const ImVec2 c{track.x + float(bar.fill), track.y + 3};
    // A soft ellipse: three growing, fainter layers stand in for the blur.
    for (int i = 3; i >= 1; --i) {
      // Radii 17 x 9, 16 x 8 and 15 x 7 at opacities of about 0.11, 0.15 and 0.23; they overlap,
      // so the middle adds up to about 0.42. The points run clockwise on screen, as ImGui's
      // anti-aliased convex fill expects.
      std::array<ImVec2, 24> ring;
      for (std::size_t k = 0; k < ring.size(); ++k) {
        const float t = 6.2831853f * float(k) / float(ring.size());
        ring[k] = {c.x + (14.0f + float(i)) * std::cos(t), c.y + (6.0f + float(i)) * std::sin(t)};
      }
      dl->AddConvexPolyFilled(ring.data(), int(ring.size()), hexColor("#6EE7B7", 0.45f / float(i + 1)));
    }
  }
  // The label row over the bar.
  const float labelY = track.y - 22;
  if (!bar.finished) {
    const std::string percent = std::to_string(bar.percent) + " %";
    const float percentW = textWidth(percent, 12.5f);
    const std::string label = fitTextMiddle(uploadingLabel(state), 12.5f, barWidth - percentW - 8);
    drawText(dl, {track.x, labelY}, 12.5f, hexColor("#A9ADB5"), label);
    drawText(dl, {track.x + barWidth - percentW, labelY}, 12.5f, hexColor("#A9ADB5"), percent);
  } else {
    const std::string label = fitTextMiddle(uploadedLabel(state), 12.5f, barWidth - 14);
    const float w = 12 + textWidth(label, 12.5f);
    const float x = track.x + barWidth / 2 - w / 2;
    const ImU32 green = hexColor("#34D399");
    dl->AddCircleFilled({x + 6, labelY + 7}, 6, green);
    dl->AddPolyline(std::array<ImVec2, 3>{ImVec2{x + 3, labelY + 7}, ImVec2{x + 5.3f, labelY + 9.3f}, ImVec2{x + 9, labelY + 4.8f}}.data(),
                    3, hexColor("#131316"), 0, 1.6f);
    drawText(dl, {x + 12, labelY}, 12.5f, green, label);
    drawText(dl, {x + 12.4f, labelY}, 12.5f, green, label);
  }
  dl->AddRect(a, b, hexColor("#27272A"), radius, 0, 1);
}

void drawChoose(ImDrawList* dl, ImVec2 a, ImVec2 b, AppState& state) {
  cardBackground(dl, a, b, Wash::none);
  const float x = a.x + 98, width = b.x - 18 - x;
  const std::string title = chooseTitle(state);
  // Measured with the same size and wrap width as the drawing below, so a title on two lines
  // pushes the rest down by the right amount.
  const float titleH = ImGui::GetFont()->CalcTextSizeA(14, 1e9f, width, title.data(), title.data() + title.size()).y;
  // The last 26.5 is the height of capsuleButton, 12.5 + 14.
  const float blockH = titleH + 8 + 12.5f + 8 + 26.5f;
  // A block too tall to centre is pinned 6 points below the top and grows downwards.
  float y = std::max(a.y + 6, (a.y + b.y) / 2 - blockH / 2);
  drawText(dl, {x, y}, 14, hexColor("#F5F6F8"), title, width);
  drawText(dl, {x + 0.5f, y}, 14, hexColor("#F5F6F8"), title, width);
  y += titleH + 8;
  drawText(dl, {x, y}, 12.5f, hexColor("#9398A1"), "What do you want to do with it?");
  y += 12.5f + 8;
  float w = 0;
  if (capsuleButton(dl, "choose-ask", {x, y}, "Ask a question", ButtonLook::primary, true, &w)) {
    state.view = IslandView::prompt;
    state.signalChange();
  }
  if (capsuleButton(dl, "choose-mail", {x + w + 8, y}, "Send by email", ButtonLook::secondary)) {
    state.view = IslandView::mail;
    state.signalChange();
  }
}

}  // namespace pemma
