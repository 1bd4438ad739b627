/*
 * Draws the now-playing widgets straight into an ImGui draw list and reports pointer input in the
 * same frame. The progress and volume lines both run through nowPlayingBar, which turns the
 * pointer into a live and a final fraction; the lines convert these into seconds or percent for
 * the caller's callback. The cover tile stands apart: it keeps one uploaded texture between calls,
 * so it must run on the thread that owns the GL context.
 */
#include "NowPlayingViews.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <string_view>

#include <platform/window/gl_render.hpp>

#include <OlvaneKit/Music/NowPlaying.hpp>

#include "../Screens/IslandControls.hpp"

namespace pemma {

namespace {

constexpr const char* GREY = "#6B7079";
constexpr double FADE_SECONDS = 0.25;

/// The texture of the picture shown last, made once per picture.
struct CoverTexture {
  std::shared_ptr<const platform::desktop::image_decode::RgbaImage> image;
  ImTextureID texture{};
  double since = 0;
};

}  // namespace

bool nowPlayingArtwork(ImDrawList* dl, ImVec2 a, ImVec2 b,
                       const std::shared_ptr<const platform::desktop::image_decode::RgbaImage>& image,
                       const std::string& accent, double now) {
  namespace gl = platform::window::gl_render;
  // Shared by all calls: tiles given different pictures in turn would upload again and restart the
  // fade at each call.
  static CoverTexture shown;
  constexpr float RADIUS = 6;
  dl->AddRectFilled({a.x, a.y + 2}, {b.x, b.y + 2}, IM_COL32(0, 0, 0, 36), RADIUS);  // the shadow
  dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 15), RADIUS);
  const bool canUpload = glfwGetCurrentContext() != nullptr;
  // Compared by pointer, so equal pixels in a new object count as a new picture. Holding the old
  // image keeps its address from being reused for another one.
  if (image != shown.image) {
    if (shown.texture && canUpload) gl::free_texture(shown.texture);
    shown = {image, {}, now};
    if (image && canUpload && !image->rgba.empty())
      shown.texture = gl::upload_rgba(image->width, image->height, image->rgba.data());
  }
  bool fading = false;
  if (shown.image && shown.texture) {
    const double t = std::clamp((now - shown.since) / FADE_SECONDS, 0.0, 1.0);
    // Slow at both ends: t = 0.25 gives 0.125, t = 0.5 gives 0.5 and t = 0.75 gives 0.875.
    const double eased = t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    fading = t < 1;
    // Filled: the picture's shorter side spans the tile, the rest cut evenly.
    const float w = float(shown.image->width), h = float(shown.image->height);
    // A 400 × 300 picture gives u = 0.75 and v = 1, so the texture is read from 0.125 to 0.875
    // across and in full height.
    const float u = h < w ? h / w : 1, v = w < h ? w / h : 1;
    dl->AddImageRounded(shown.texture, a, b, {(1 - u) / 2, (1 - v) / 2}, {(1 + u) / 2, (1 + v) / 2},
                        IM_COL32(255, 255, 255, int(255 * eased)), RADIUS);
  } else {
    // The music note.
    const float x = a.x, y = a.y, side = b.x - a.x;
    const float k = side / 36;
    dl->AddCircleFilled({x + 16 * k, y + 23 * k}, 3.5f * k, hexColor(accent, 0.7f));
    dl->AddLine({x + 19.2f * k, y + 23 * k}, {x + 19.2f * k, y + 11 * k}, hexColor(accent, 0.7f), 1.5f);
  }
  dl->AddRect(a, b, IM_COL32(255, 255, 255, 20), RADIUS);
  return fading;
}

BarDrag nowPlayingBar(ImDrawList* dl, const char* id, ImVec2 a, ImVec2 b, double fraction, const std::string& accent,
                      bool enabled) {
  const float width = std::max(1.0f, b.x - a.x);
  ImGui::SetCursorScreenPos(a);
  // Stays the last ImGui item after the call, which nowPlayingVolume's tooltip depends on. ImGui
  // refuses a zero size, hence the minimum of 1.
  ImGui::InvisibleButton(id, {width, std::max(1.0f, b.y - a.y)});
  const bool hovered = ImGui::IsItemHovered();
  const bool active = enabled && ImGui::IsItemActive();
  BarDrag out;
  if (enabled) {
    const double at = barFraction(ImGui::GetIO().MousePos.x - a.x, width);
    if (active) out.changed = at;
    // True in the one frame where the hold ends, when IsItemActive is already false: a plain click
    // gives changed on the press and committed on the release.
    if (ImGui::IsItemDeactivated()) out.committed = at;
  }
  const bool lit = enabled && (hovered || active);
  const float f = float(std::clamp(fraction, 0.0, 1.0));
  const float thick = lit ? 4 : 3;
  const float cy = (a.y + b.y) / 2;
  dl->AddRectFilled({a.x, cy - thick / 2}, {a.x + width, cy + thick / 2}, IM_COL32(255, 255, 255, 31), thick / 2);
  if (f > 0)
    dl->AddRectFilled({a.x, cy - thick / 2}, {a.x + width * f, cy + thick / 2},
                      lit ? hexColor(accent) : hexColor("#C5C8CD"), thick / 2);
  if (lit) {
    // Keeps the 9-wide knob inside the track: at width 44, a fraction of 0 puts its centre at 4.5
    // and a fraction of 1 at 39.5.
    const float kx = std::clamp(width * f - 4.5f, 0.0f, width - 9);
    dl->AddCircleFilled({a.x + kx + 4.5f, cy + 0.5f}, 5.5f, IM_COL32(0, 0, 0, 102));
    dl->AddCircleFilled({a.x + kx + 4.5f, cy}, 4.5f, hexColor("#F5F6F8"));
  }
  return out;
}

void nowPlayingProgress(ImDrawList* dl, const char* id, ImVec2 at, float width, double position, double duration,
                        const std::string& accent, bool canSeek, std::optional<double>& dragFraction,
                        const std::function<void(double)>& onSeek) {
  constexpr float SIZE = 9.5f, GAP = 6, ELAPSED = 26, REMAINING = 28, HEIGHT = 10;
  const double shown = shownFraction(position, duration, dragFraction);
  const std::string elapsed = clockText(shown * duration);
  drawText(dl, {at.x + ELAPSED - textWidth(elapsed, SIZE), at.y}, SIZE, hexColor(GREY), elapsed);
  // The bar takes what the two time columns leave: a width of 200 gives a bar from 32 to 166.
  const ImVec2 barA{at.x + ELAPSED + GAP, at.y + 1};
  const ImVec2 barB{at.x + width - REMAINING - GAP, at.y + 1 + HEIGHT};
  const BarDrag drag = nowPlayingBar(dl, id, barA, barB, shown, accent, canSeek);
  if (drag.changed) dragFraction = drag.changed;
  if (drag.committed) {
    // The seek goes out before the drag fraction is dropped, so a caller that moves its position
    // at once shows no jump back in the next frame.
    if (onSeek) onSeek(*drag.committed * duration);
    dragFraction.reset();
  }
  drawText(dl, {barB.x + GAP, at.y}, SIZE, hexColor(GREY), remainingText(duration, shown));
}

void nowPlayingVolume(ImDrawList* dl, const char* id, ImVec2 at, int volume, const std::string& accent,
                      const std::function<void(int)>& onChange) {
  // The speaker, drawn small: a box, a cone, and one wave per third.
  const ImU32 grey = hexColor(GREY);
  const float cx = at.x + 6, cy = at.y + 6;
  dl->AddRectFilled({cx - 4, cy - 1.5f}, {cx - 2, cy + 1.5f}, grey);
  dl->AddTriangleFilled({cx - 2, cy - 1.5f}, {cx + 1, cy - 4}, {cx + 1, cy + 4}, grey);
  dl->AddTriangleFilled({cx - 2, cy - 1.5f}, {cx + 1, cy + 4}, {cx - 2, cy + 1.5f}, grey);
  const std::string_view symbol = volumeSymbol(volume);
  constexpr std::string_view WAVE = "speaker.wave.";
  // The digit after the prefix is the number of arcs; a symbol without the prefix gives 0 and gets
  // the slash below instead.
  const int waves = symbol.starts_with(WAVE) ? symbol[WAVE.size()] - '0' : 0;
  for (int w = 1; w <= waves; ++w)
    dl->PathArcTo({cx + 1, cy}, 1.5f + 1.6f * float(w), -0.9f, 0.9f), dl->PathStroke(grey, 0, 1);
  if (waves == 0) dl->AddLine({cx + 2, cy - 3}, {cx + 6, cy + 3}, grey, 1);
  const ImVec2 barA{at.x + 13 + 5, at.y + 1};
  const BarDrag drag = nowPlayingBar(dl, id, barA, {barA.x + 44, barA.y + 10}, volume / 100.0, accent, true);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Volume %d%%", volume);
  if (onChange) {
    if (drag.changed) onChange(volumeAt(*drag.changed));
    if (drag.committed) onChange(volumeAt(*drag.committed));
  }
}

}  // namespace pemma
