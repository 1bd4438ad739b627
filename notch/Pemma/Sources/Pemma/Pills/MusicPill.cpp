/*
 * Draws the music pill in one immediate-mode pass and sends button clicks to its player. Two small
 * adapters turn a controller into a PillPlayer, so the drawing has a single path for both players.
 * The hover flag, kept in the window's storage under the task's id, sets the targets of springs
 * for the pill's size, its buttons and the room left for the name. While a spring is away from its
 * target or music plays, the returned frame asks for another one through moving.
 */
#include "MusicPill.hpp"

#include <algorithm>
#include <cmath>

#include <OlvaneKit/Shared/AppState.hpp>
#include <platform/window/motion.hpp>

#include "../Mascot/BotCanvasView.hpp"
#include "../Music/MusicController.hpp"
#include "../Music/SpotifyController.hpp"
#include "../Music/TransportGlyphs.hpp"
#include "../Screens/IslandControls.hpp"

namespace pemma {

namespace {

namespace motion = platform::window::motion;

constexpr float HOVER_RESPONSE = 0.2f;
constexpr float BUTTON_SIZE = 20;

enum class Icon { play, pause, forward };

/// `color` with `t` of the way toward `to` (both opaque or not), channel by channel.
ImU32 mix(ImU32 color, ImU32 to, float t) {
  const ImVec4 a = ImGui::ColorConvertU32ToFloat4(color), b = ImGui::ColorConvertU32ToFloat4(to);
  return ImGui::ColorConvertFloat4ToU32({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t,
                                         a.w + (b.w - a.w) * t});
}

ImU32 brightened(ImU32 color, float amount) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
  return ImGui::ColorConvertFloat4ToU32(
      {std::min(1.0f, c.x + amount), std::min(1.0f, c.y + amount), std::min(1.0f, c.z + amount), c.w});
}

ImU32 withAlpha(ImU32 color, float alpha) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(color);
  // Multiplies rather than sets, so fades combine: a colour at 0.18 faded by 0.5 ends at about
  // 0.09.
  c.w *= alpha;
  return ImGui::ColorConvertFloat4ToU32(c);
}

void drawIcon(ImDrawList* dl, Icon icon, ImVec2 c, ImU32 col) {
  const TransportGlyph glyph = icon == Icon::play    ? TransportGlyph::play
                               : icon == Icon::pause ? TransportGlyph::pause
                                                     : TransportGlyph::forward;
  drawTransportGlyph(dl, glyph, c, col);  // 8-point symbols
}

/// One round control button at `at` (its top-left), scaled by `scale` about
/// `pivot` and faded by `alpha`; true on a click while `live`.
bool controlButton(ImDrawList* dl, const char* id, Icon icon, const std::string& color, ImVec2 at, ImVec2 pivot,
                   float scale, float alpha, bool live, bool& moving) {
  bool clicked = false;
  bool hovered = false;
  // A button that is fading out is still drawn but places no item, so it can't take a click.
  if (live) {
    ImGui::SetCursorScreenPos(at);
    clicked = ImGui::InvisibleButton(id, {BUTTON_SIZE, BUTTON_SIZE});
    hovered = ImGui::IsItemHovered();
  }
  const float h = motion::spring_with(ImGui::GetID(id) + 1u, hovered ? 1.0f : 0.0f, HOVER_RESPONSE, 0.002f);
  // Only ever raises the flag, so several springs can share it. The exact comparison needs a
  // spring that lands on its target, not just near it.
  moving = moving || h != (hovered ? 1.0f : 0.0f);
  const ImU32 pill = hexColor(color);
  // The drawing is scaled but the click area is not. With the pivot at 100 and the button at 80,
  // the centre is 90 at full scale and 91.5 at 0.85.
  const ImVec2 centre{pivot.x + (at.x + BUTTON_SIZE / 2 - pivot.x) * scale,
                      pivot.y + (at.y + BUTTON_SIZE / 2 - pivot.y) * scale};
  const float r = BUTTON_SIZE / 2 * scale;
  if (h > 0) dl->AddCircleFilled({centre.x, centre.y + 1}, r + 3 * h, withAlpha(pill, 0.35f * h * 0.4f * alpha));
  dl->AddCircleFilled(centre, r, withAlpha(mix(hexColor("#0E0F11"), withAlpha(pill, 0.18f), h), alpha));
  dl->AddCircle(centre, r - 0.5f, withAlpha(pill, (0.14f + (0.55f - 0.14f) * h) * alpha), 24, 1);
  drawIcon(dl, icon, centre, withAlpha(mix(hexColor("#6B7079"), lighterColor(color, 0.3f), h), alpha));
  return clicked;
}

}  // namespace

ImU32 lighterColor(const std::string& hex, float amount) { return brightened(hexColor(hex), amount); }

PillPlayer musicPillPlayer(const AppState& state, MusicController* music) {
  // An empty player has no known track, so its buttons never slide in. Otherwise the callbacks
  // hold the raw pointer and must not outlive the controller.
  if (music == nullptr) return {};
  return {.trackKnown = music->trackTitle.has_value(),
          .playing = state.musicPlaying,
          .running = music->isMusicRunning(),
          .playPause = [music] { music->playPause(); },
          .nextTrack = [music] { music->nextTrack(); }};
}

PillPlayer spotifyPillPlayer(SpotifyController* spotify) {
  if (spotify == nullptr) return {};
  return {.trackKnown = spotify->track.has_value(),
          .playing = spotify->isPlaying(),
          .running = spotify->isRunning(),
          .playPause = [spotify] { spotify->playPause(); },
          .nextTrack = [spotify] { spotify->nextTrack(); }};
}

MusicPillFrame drawMusicPill(ImDrawList* dl, const AgentTask& task, const AppState& state, MusicController* music,
                             ImVec2 at, float width, bool swapping) {
  return drawMusicPill(dl, task, musicPillPlayer(state, music), at, width, swapping);
}

MusicPillFrame drawMusicPill(ImDrawList* dl, const AgentTask& task, const PillPlayer& player, ImVec2 at, float width,
                             bool swapping) {
  MusicPillFrame out;
  ImGui::PushID(task.id.c_str());
  const ImGuiID id = ImGui::GetID("##music-pill");
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImVec2 a = at, b{at.x + width, at.y + MUSIC_PILL_HEIGHT};
  // The hover rule: changes are dropped while the grid swaps its pills.
  bool hovered = storage->GetBool(id, false);
  if (!swapping) {
    // The flag keeps the hover while a button is held down; otherwise the button could vanish
    // before the release that makes the click.
    hovered = ImGui::IsMouseHoveringRect(a, b) && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    storage->SetBool(id, hovered);
  }
  const bool showControls = hovered && player.trackKnown;
  auto spring = [&](ImGuiID key, float target, float epsilon) {
    const float v = motion::spring_with(key, target, HOVER_RESPONSE, epsilon);
    out.moving = out.moving || v != target;
    return v;
  };
  const float h = spring(id + 1u, hovered ? 1.0f : 0.0f, 0.002f);
  const float shown = spring(id + 2u, showControls ? 1.0f : 0.0f, 0.002f);
  // The buttons reach 46 points in from the right edge: 4 of margin, two of 20 and a gap of 2. A
  // margin of 52 leaves 6 more before the name.
  const float rightMargin = spring(id + 3u, showControls ? 52.0f : 10.0f, 0.1f);

  // Scaled by up to 1.04 about the centre while hovered.
  const float scale = 1 + 0.04f * h;
  const ImVec2 c{(a.x + b.x) / 2, (a.y + b.y) / 2};
  // A 200 by 28 pill grows to 208 by 29.12 at full hover, 4 points further out at each end. The
  // hover and tap areas keep the unscaled box.
  const ImVec2 sa{c.x - (c.x - a.x) * scale, c.y - (c.y - a.y) * scale};
  const ImVec2 sb{c.x + (b.x - c.x) * scale, c.y + (b.y - c.y) * scale};
  const float radius = (sb.y - sa.y) / 2;
  const ImU32 pill = hexColor(task.color);

  // The buttons come first so that they, not the capsule under them, take the click.
  const bool playing = player.playing;
  if (shown > 0.01f) {
    const float controlScale = 0.85f + 0.15f * shown;
    const ImVec2 pivot{sb.x - 4, c.y};
    const float y = c.y - BUTTON_SIZE / 2;
    const bool live = showControls;
    const bool running = player.running;
    // The call comes before the test of running, so the button is drawn and hit-tested even when
    // the player isn't running; only the command depends on it.
    if (controlButton(dl, "##music-play", playing ? Icon::pause : Icon::play, task.color,
                      {pivot.x - 2 * BUTTON_SIZE - 2, y}, pivot, controlScale, shown, live, out.moving) &&
        running)
      out.command = MusicCommand::playPause;
    if (controlButton(dl, "##music-next", Icon::forward, task.color, {pivot.x - BUTTON_SIZE, y}, pivot, controlScale,
                      shown, live, out.moving) &&
        running)
      out.command = MusicCommand::nextTrack;
    // Neither waits: the player's news bring the new state in a later frame.
    if (out.command == MusicCommand::playPause && player.playPause) player.playPause();
    // Calling an empty std::function throws, hence the test before each call.
    if (out.command == MusicCommand::nextTrack && player.nextTrack) player.nextTrack();
  }
  // ImGui asserts on an item of zero size, so width must not be 0.
  ImGui::SetCursorScreenPos(a);
  out.tapped = ImGui::InvisibleButton("##music-tap", {width, MUSIC_PILL_HEIGHT});

  // Shadow, fill, outline: back to front under the mascot and the name.
  if (h > 0)
    for (int ring = 3; ring >= 1; --ring) {
      // Three stacked rounded boxes make a soft edge: they reach 10, 6.7 and 3.3 points out, each
      // at about 0.058 alpha at full hover.
      const float grow = 10.0f * float(ring) / 3;
      dl->AddRectFilled({sa.x - grow, sa.y - grow + 2}, {sb.x + grow, sb.y + grow + 2}, withAlpha(pill, 0.35f * h / 6),
                        radius + grow);
    }
  const ImU32 fill = brightened(mix(hexColor("#0E0F11"), withAlpha(pill, 0.18f), h), 0.06f * h);
  dl->AddRectFilled(sa, sb, fill, radius);
  dl->AddRect(sa, sb, withAlpha(pill, 0.14f + (0.55f - 0.14f) * h), radius, 0, 1);

  // The pill's mini mascot, 8 points in, dancing while music plays.
  MiniBotCanvas& mini = sharedMascotCanvases().mini("music", task);
  mini.frame(task, 18 * scale, playing);
  mini.show(dl, {sa.x + 8 * scale + 11 * scale, c.y});
  // Its dance asks for frames; at rest it moves with the island's own frames.
  if (playing) out.moving = true;

  // The name, centred between its margins.
  const float left = sa.x + 34 * scale, right = sb.x - rightMargin * scale;
  // In a narrow pill the margins can cross: 40 wide with the buttons out gives about 34 to -12,
  // and the name gets no width instead of a negative one.
  const std::string name = fitText(task.name, 10, std::max(0.0f, right - left), Weight::semibold);
  const float w = textWidth(name, 10, Weight::semibold);
  drawText(dl, {left + (right - left - w) / 2, c.y - 6}, 10, mix(hexColor("#6B7079"), lighterColor(task.color, 0.3f), h),
           name, Weight::semibold);
  // Pairs with the PushID above; an early return in between would leave the id stack unbalanced
  // for later items.
  ImGui::PopID();
  return out;
}

}  // namespace pemma
