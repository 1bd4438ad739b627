#include "IslandDrawing.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <string>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/HexColor.hpp>
#include <OlvaneKit/Mascot/CornerArc.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>
#include <OlvaneKit/Mascot/MachineVitals.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <OlvaneKit/Shared/WindowContext.hpp>

#include "IslandController.hpp"
#include "../Mascot/BotCanvasView.hpp"
#include "../Mascot/Mascot.hpp"
#include "../Mascot/GreetingCanvasView.hpp"
#include "../Pills/OfficePreview.hpp"
#include "../Music/MusicController.hpp"
#include "../Music/SpotifyController.hpp"
#include "../Pills/MusicPill.hpp"
#include "../Feeds/RarurididaViews.hpp"
#include "../Pills/PlanPill.hpp"
#include "SessionDropTargets.hpp"
#include "../Screens/IslandControls.hpp"
#include "../Screens/IslandScreens.hpp"
#include "../Screens/TarnwickViews.hpp"
#include "../Tarnwick/TarnwickFeed.hpp"

namespace pemma {

namespace {

namespace motion = platform::window::motion;

// The vitals line comes and goes with an ease-out this long.
constexpr double VITALS_FADE_SECONDS = 0.18;

enum class Glyph { house, bubble, plus, terminal, gear, speaker, speakerOff, cross };

// Small drawn stand-ins for the system symbols, centred in `c`.
void drawGlyph(ImDrawList* dl, Glyph g, ImVec2 c, float s, ImU32 col) {
  const float h = s / 2;
  switch (g) {
    case Glyph::house:
      dl->AddTriangleFilled({c.x - h, c.y}, {c.x, c.y - h}, {c.x + h, c.y}, col);
      dl->AddRectFilled({c.x - h * 0.7f, c.y}, {c.x + h * 0.7f, c.y + h * 0.8f}, col);
      break;
    case Glyph::bubble:
      dl->AddCircleFilled({c.x, c.y - 1}, h * 0.8f, col);
      dl->AddTriangleFilled({c.x - h * 0.6f, c.y + h * 0.3f}, {c.x - h * 0.2f, c.y + h * 0.5f}, {c.x - h * 0.8f, c.y + h}, col);
      break;
    case Glyph::plus:
      dl->AddLine({c.x - h, c.y}, {c.x + h, c.y}, col, 2);
      dl->AddLine({c.x, c.y - h}, {c.x, c.y + h}, col, 2);
      break;
    case Glyph::terminal:
      dl->AddRect({c.x - h, c.y - h * 0.8f}, {c.x + h, c.y + h * 0.8f}, col, 2, 0, 1.5f);
      dl->AddLine({c.x - h * 0.5f, c.y - h * 0.3f}, {c.x - h * 0.1f, c.y}, col, 1.5f);
      dl->AddLine({c.x - h * 0.1f, c.y}, {c.x - h * 0.5f, c.y + h * 0.3f}, col, 1.5f);
      break;
    case Glyph::gear:
      dl->AddCircle(c, h * 0.75f, col, 12, 2);
      dl->AddCircleFilled(c, h * 0.25f, col);
      break;
    case Glyph::speaker:
    case Glyph::speakerOff:
      dl->AddRectFilled({c.x - h, c.y - h * 0.35f}, {c.x - h * 0.4f, c.y + h * 0.35f}, col);
      dl->AddTriangleFilled({c.x - h * 0.4f, c.y}, {c.x + h * 0.1f, c.y - h * 0.8f}, {c.x + h * 0.1f, c.y + h * 0.8f}, col);
      if (g == Glyph::speakerOff) dl->AddLine({c.x + h * 0.3f, c.y - h * 0.4f}, {c.x + h, c.y + h * 0.4f}, col, 1.5f);
      else dl->AddCircle({c.x + h * 0.1f, c.y}, h * 0.7f, col, 8, 1.2f);
      break;
    case Glyph::cross:
      dl->AddLine({c.x - h * 0.7f, c.y - h * 0.7f}, {c.x + h * 0.7f, c.y + h * 0.7f}, col, 2);
      dl->AddLine({c.x - h * 0.7f, c.y + h * 0.7f}, {c.x + h * 0.7f, c.y - h * 0.7f}, col, 2);
      break;
  }
}

struct Tab {
  Glyph glyph;
  IslandView view;
  const char* id;
};

constexpr std::array<Tab, 4> TABS{{
    {Glyph::house, IslandView::overview, "##tab-home"},
    {Glyph::bubble, IslandView::prompt, "##tab-prompt"},
    {Glyph::plus, IslandView::upload, "##tab-upload"},
    {Glyph::terminal, IslandView::launch, "##tab-launch"},
}};

bool tabLit(const Tab& tab, IslandView current) {
  if (tab.view == IslandView::overview) return current == IslandView::overview || current == IslandView::empty;
  return current == tab.view;
}

/// One plain button: an invisible hit area with a glyph; returns the tap.
bool glyphButton(ImDrawList* dl, const char* id, Glyph g, ImVec2 at, ImVec2 size, float glyphSize) {
  ImGui::SetCursorScreenPos(at);
  bool tapped = ImGui::InvisibleButton(id, size);
  bool hovered = ImGui::IsItemHovered();
  drawGlyph(dl, g, {at.x + size.x / 2, at.y + size.y / 2}, glyphSize, hexColor(hovered ? "#F5F6F8" : "#8E939C"));
  return tapped;
}

void drawHeader(ImDrawList* dl, AppState& state, Bus& bus, ImVec2 origin, float width) {
  const float rowY = origin.y + 10;
  float x = origin.x + 14;
  for (const auto& tab : TABS) {
    ImVec2 at{x, rowY};
    ImGui::SetCursorScreenPos(at);
    if (ImGui::InvisibleButton(tab.id, {30, 22})) {
      if (tab.view == IslandView::prompt) attachWindowContext(state);
      state.view = tab.view;
    }
    const bool hovered = ImGui::IsItemHovered();
    const bool lit = tabLit(tab, state.view);
    if (lit) dl->AddRectFilled(at, {at.x + 30, at.y + 22}, hexColor("#1D1F23"), 11);
    else if (hovered) dl->AddRectFilled(at, {at.x + 30, at.y + 22}, IM_COL32(255, 255, 255, 18), 11);
    drawGlyph(dl, tab.glyph, {at.x + 15, at.y + 11}, 12, hexColor(lit ? "#F5F6F8" : hovered ? "#B0B5BE" : "#8E939C"));
    x += 35;
  }
  const bool heldOpen = state.pendingApproval.has_value();
  float right = origin.x + width - 16;
  if (!heldOpen) {
    right -= 22;
    if (glyphButton(dl, "##close", Glyph::cross, {right, rowY}, {22, 22}, 12)) bus.post(lumkin::islandCollapse);
    right -= 14;
  }
  right -= 22;
  if (glyphButton(dl, "##sound", state.soundEnabled() ? Glyph::speaker : Glyph::speakerOff, {right, rowY}, {22, 22}, 13))
    state.setSoundEnabled(!state.soundEnabled());
  right -= 14 + 22;
  if (glyphButton(dl, "##settings", Glyph::gear, {right, rowY}, {22, 22}, 14)) bus.post(lumkin::openFullSettings);
  const PlanPillForm form = shownPlanPill(state);
  if (form == PlanPillForm::none) return;
  const bool codex = form == PlanPillForm::codex;
  // The Codex pill wants a current reading whenever it shows (the refresh
  // keeps its own pace).
  if (codex) state.refreshCodexPlanUsage();
  const auto now = std::chrono::system_clock::now();
  const std::string label = planPillLabelOf(state, codex, now);
  const std::string hex = planPillColorOf(state, codex, now);
  const ImU32 color = hexColor(hex);
  const ImVec2 text = ImGui::CalcTextSize(label.c_str());
  const float w = 8 + 6 + 4 + text.x + 8;
  const ImVec2 at{right - 8 - w, rowY + 1};
  ImGui::SetCursorScreenPos(at);
  const bool tapped = ImGui::InvisibleButton("##plan-pill", {w, 20});
  const bool active = planPillActive(state, codex, ImGui::IsItemHovered());
  dl->AddRectFilled(at, {at.x + w, at.y + 20}, active ? hexColor(hex, 0.18f) : hexColor("#0E0F11"), 10);
  dl->AddRect(at, {at.x + w, at.y + 20}, hexColor(hex, active ? 0.55f : 0.14f), 10);
  dl->AddCircleFilled({at.x + 11, at.y + 10}, 3, color);
  dl->AddText({at.x + 18, at.y + 10 - text.y / 2}, active ? lighterColor(hex, 0.3f) : hexColor("#6B7079"), label.c_str());
  if (tapped) tapPlanPill(state, codex);
}

// The open overview's left card (the focused session) and where the pills begin.
constexpr float SESSION_WIDTH = 322;
constexpr float PILLS_LEFT = 8 + SESSION_WIDTH + 10 + 10;

// The music pill's cell: its name shortens to fit, its buttons need room.
constexpr float MUSIC_PILL_WIDTH = 150;

// A pill's badge over its capsule's top-right corner, 3 points outside it.
void drawBadge(ImDrawList* dl, PillBadge badge, ImVec2 corner) {
  const char* color = badge == PillBadge::approval ? "#F5A524" : badge == PillBadge::finished ? "#22C55E" : "#F4505E";
  const ImVec2 c{corner.x + 3 - 7, corner.y - 3 + 7};
  dl->AddCircleFilled(c, 9, hexColor(color, 0.25f));
  dl->AddCircleFilled(c, 7, hexColor("#0B0C0E"));
  dl->AddCircleFilled(c, 6, hexColor(color));
  const ImU32 ink = IM_COL32(0, 0, 0, 255);
  switch (badge) {
    case PillBadge::approval:
      dl->AddLine({c.x, c.y - 3}, {c.x, c.y + 1}, ink, 1.6f);
      dl->AddCircleFilled({c.x, c.y + 2.6f}, 0.9f, ink);
      break;
    case PillBadge::finished:
      dl->AddLine({c.x - 2.6f, c.y}, {c.x - 0.8f, c.y + 2}, ink, 1.5f);
      dl->AddLine({c.x - 0.8f, c.y + 2}, {c.x + 2.8f, c.y - 2.2f}, ink, 1.5f);
      break;
    case PillBadge::error:
      dl->AddLine({c.x - 2.2f, c.y - 2.2f}, {c.x + 2.2f, c.y + 2.2f}, ink, 1.5f);
      dl->AddLine({c.x - 2.2f, c.y + 2.2f}, {c.x + 2.2f, c.y - 2.2f}, ink, 1.5f);
      break;
  }
}

// The pills of the open overview: the grid of every pill but the focused
// one, two columns, the pills that do not fit gathered in the waiting
// stack; each capsule carries its badge. Returns true while one animates.
void miniMascot(ImDrawList* dl, IslandController& controller, const char* host, const AgentTask& task, ImVec2 centre,
                float radius);

bool drawPills(ImDrawList* dl, IslandController& controller, AppState& state, ImVec2 origin, float width) {
  const float left = origin.x + PILLS_LEFT + 8;
  const float cell = std::max(10.0f, (origin.x + width - 20 - left - 8 - 4) / 2);
  float y = origin.y + 52;
  bool moving = false;
  int column = 0;
  std::optional<std::string> tapped;
  for (const BoardSlot& slot : state.gridSlots()) {
    const ImVec2 at{left + float(column) * (cell + 4), y};
    const ImVec2 end{at.x + cell, at.y + 28};
    // A music pill takes its own clicks (its play and next over its capsule):
    // a button of the whole cell submitted first would take them all.
    const bool musicPill = slot.kind != BoardSlot::Kind::waiting && !slot.ids.empty() &&
                           (slot.ids[0] == MUSIC_PILL_ID || slot.ids[0] == SPOTIFY_PILL_ID);
    bool tap = false, hovered = false;
    if (!musicPill) {
      ImGui::PushID(slot.id().c_str());
      ImGui::SetCursorScreenPos(at);
      tap = ImGui::InvisibleButton("##pill", {cell, 28});
      hovered = ImGui::IsItemHovered();
      ImGui::PopID();
    }
    if (slot.kind == BoardSlot::Kind::waiting) {
      dl->AddRectFilled(at, end, hovered ? hexColor("#F59E0B", 0.18f) : hexColor("#0E0F11"), 14);
      dl->AddRect(at, end, hexColor("#F59E0B", hovered ? 0.55f : 0.3f), 14);
      const std::string more = "+" + std::to_string(slot.ids.size());
      const ImVec2 text = ImGui::CalcTextSize(more.c_str());
      const ImU32 ink = hexColor(hovered ? "#FCD34D" : "#C9A35A");
      const float cx = (at.x + end.x) / 2, cy = at.y + 14;
      // The hourglass, then the count.
      const float gx = cx - (text.x + 12) / 2 + 4;
      dl->AddTriangleFilled({gx - 3.5f, cy - 4.5f}, {gx + 3.5f, cy - 4.5f}, {gx, cy}, ink);
      dl->AddTriangleFilled({gx - 3.5f, cy + 4.5f}, {gx + 3.5f, cy + 4.5f}, {gx, cy}, ink);
      dl->AddText({gx + 8, cy - text.y / 2}, ink, more.c_str());
      if (tap) tapped = slot.ids.front();
    } else {
      auto it = std::find_if(state.tasks.begin(), state.tasks.end(), [&](const AgentTask& t) { return t.id == slot.ids[0]; });
      if (it == state.tasks.end()) continue;  // no cell: the other slots close up
      const AgentTask& task = *it;
      if (task.id == MUSIC_PILL_ID || task.id == SPOTIFY_PILL_ID) {
        const PillPlayer player = task.id == MUSIC_PILL_ID ? musicPillPlayer(state, MusicController::shared())
                                                           : spotifyPillPlayer(SpotifyController::shared());
        const MusicPillFrame frame = drawMusicPill(dl, task, player, {at.x, at.y}, cell, false);
        if (frame.tapped) tapped = task.id;
        moving = moving || frame.moving;
      } else {
        const ImU32 pillColor = hexColor(task.color);
        dl->AddRectFilled(at, end, hovered ? hexColor(task.color, 0.18f) : hexColor("#0E0F11"), 14);
        dl->AddRect(at, end, (pillColor & 0x00FFFFFF) | IM_COL32(0, 0, 0, int(255 * (hovered ? 0.55f : 0.14f))), 14);
        // The pill's own mini mascot where its colour dot stood.
        miniMascot(dl, controller, "pill", task, {at.x + 8 + 11, at.y + 14}, 6);
        std::string name = task.id == "integration_claude" ? std::string("Claude Code") : task.name;
        if (task.id == RarurididaController::PILL)
          name = rarurididaPillLabel(RarurididaController::shared(), std::chrono::system_clock::now());
        const std::string shown = fitText(name, 10, cell - 40);
        const float tw = textWidth(shown, 10);
        drawText(dl, {at.x + (cell - tw) / 2 + 8, at.y + 14 - 6.5f}, 10, hovered ? hexColor("#F5F6F8") : hexColor("#6B7079"),
                 shown, Weight::semibold);
        if (task.pillBadge) drawBadge(dl, *task.pillBadge, {end.x, at.y});
        if (tap) tapped = task.id;
      }
    }
    if (++column == 2) {
      column = 0;
      y += 32;
    }
  }
  if (tapped) {
    state.setFocus(*tapped);
    SoundEngine::shared().play("blip");
    state.signalChange();
  }
  return moving;
}

MascotCanvases& mascotCanvases(IslandController& controller) {
  if (!controller.mascots) controller.mascots = std::make_shared<MascotCanvases>(controller.queue(), controller.bus());
  return *controller.mascots;
}

// The island's mascot, drawn by its engine on its canvas; the island hides
// it while it is dragged and while it lives on the desktop.
// The open island's glow behind its mascot: a disc 2.2 diameters across in
// the state's colour, strongest at the centre and clear from 0.62 of 1.1
// diameters out (softened by a few points), easing to a new state's colour.
void drawMascotGlow(ImDrawList* dl, MascotCanvases& canvases, BotState shown, ImVec2 centre, float d, double now) {
  const RgbColor want = colorFromHex(std::string(botGlowColor(shown)));
  const float target[4] = {float(want.red), float(want.green), float(want.blue), float(botGlowOpacity(shown))};
  float c[4];
  const bool first = canvases.glow[3].time == 0;
  for (int i = 0; i < 4; ++i)
    c[i] = motion::step(canvases.glow[std::size_t(i)], target[i], 0.4f, 0.004f, now, motion::REDUCED.load() || first);
  if (c[3] <= 0.004f || d <= 0) return;
  const ImU32 inner = ImGui::ColorConvertFloat4ToU32({c[0], c[1], c[2], std::clamp(c[3], 0.0f, 1.0f)});
  const ImU32 outer = inner & 0x00FFFFFF;
  const float radius = std::min(0.62f * 1.1f * d + 3, 1.1f * d);
  constexpr int segments = 40;
  // A fan from the centre's colour to clear at the rim.
  dl->PrimReserve(segments * 3, segments + 1);
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  const auto base = ImDrawIdx(dl->_VtxCurrentIdx);
  dl->PrimWriteVtx(centre, uv, inner);
  for (int i = 0; i < segments; ++i) {
    const float a = float(i) / segments * 2 * std::numbers::pi_v<float>;
    dl->PrimWriteVtx({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)}, uv, outer);
  }
  for (int i = 0; i < segments; ++i) {
    dl->PrimWriteIdx(base);
    dl->PrimWriteIdx(ImDrawIdx(base + 1 + i));
    dl->PrimWriteIdx(ImDrawIdx(base + 1 + (i + 1) % segments));
  }
}

void drawMascot(ImDrawList* dl, IslandController& controller, AppState& state, ImVec2 origin) {
  BotTarget bot = controller.mascotAnchor();
  if (!bot.visible || bot.diameter <= 0 || controller.draggingMascot() || state.tuffetOnDesktop) return;
  // While a file uploads the mascot runs across the island with the elapsed time.
  if (state.view == IslandView::uploading) {
    const double now = controller.screens.clock ? controller.screens.clock() : 0;
    const double elapsed = state.uploadStartTime ? now - *state.uploadStartTime : 0;
    bot.x = uploadRunX(state.uploadDuration > 0 ? elapsed / state.uploadDuration : 0);
  }
  MascotCanvases& canvases = mascotCanvases(controller);
  // At rest the mascot springs to each new place and size (the upload run
  // sets its place from the clock alone).
  const double now = controller.now();
  const bool reduced = motion::REDUCED.load() || !canvases.placed;
  const float damping = isCorner(state.islandPlacement()) ? 0.92f : 0.72f;
  const BotTarget target = bot;
  const float x = motion::step(canvases.x, float(bot.x), 0.5f, 0.25f, now, reduced, damping);
  const float y = motion::step(canvases.y, float(bot.y), 0.5f, 0.25f, now, reduced, damping);
  const float d = motion::step(canvases.diameter, float(bot.diameter), 0.5f, 0.25f, now, reduced, damping);
  canvases.placed = true;
  if (state.view != IslandView::uploading) {
    bot.x = x;
    bot.y = y;
    bot.diameter = std::max(1.0f, d);
  }
  const ImVec2 centre{origin.x + float(bot.x), origin.y + float(bot.y)};
  if (state.mode == IslandMode::expanded && state.view != IslandView::uploading)
    drawMascotGlow(dl, canvases, mascotState(state), centre, float(bot.diameter), now);
  const Rect panel = controller.panelFrame();
  canvases.island.frame(state, bot.diameter, {panel.x + centre.x, panel.y + centre.y});
  canvases.island.show(dl, centre);
  const bool springing = x != float(target.x) || y != float(target.y) || d != float(target.diameter) ||
                         canvases.glow[3].velocity != 0;
  // A mascot standing still asks for no frames: the next comes with its
  // next blink or wobble of its rays, or sooner with any change of what it shows.
  if (canvases.island.atRest() && !springing && state.view != IslandView::uploading)
    controller.redrawAfter(std::max(0.05, canvases.island.secondsToNextChange()));
  else canvases.drewThisFrame = true;
}

}  // namespace

void hearVoice(IslandController& controller, std::function<double()> micLevel,
               std::function<std::string()> commandTranscript) {
  IslandBotCanvas& mascot = mascotCanvases(controller).island;
  mascot.micLevel = std::move(micLevel);
  mascot.commandTranscript = std::move(commandTranscript);
}

namespace {

// A pill's small mascot on the corner views.
void miniMascot(ImDrawList* dl, IslandController& controller, const char* host, const AgentTask& task, ImVec2 centre,
                float radius) {
  // The island draws again when the mini's next picture is due.
  controller.redrawAfter(drawMiniMascot(dl, mascotCanvases(controller), host, task, centre, radius));
}

// Whether a mascot was drawn this frame (it moves on the next); lets go of
// the minis that were not.
bool mascotsMoved(IslandController& controller) {
  if (!controller.mascots) return false;
  controller.mascots->endFrame();
  return std::exchange(controller.mascots->drewThisFrame, false);
}

std::string displayLabel(const AgentTask& task) {
  return task.id == "integration_claude" ? std::string("Claude Code") : task.name;
}

// One task on the corner arc: a disc with its ring, the live mini, its
// badge and its name, all but the mini fading with `ring`; true on a click.
bool drawCornerMini(ImDrawList* dl, IslandController& controller, const AgentTask& task, ImVec2 c, double ring,
                    bool showBot) {
  ImGui::PushID(task.id.c_str());
  ImGui::SetCursorScreenPos({c.x - 20, c.y - 20});
  const bool tapped = ImGui::InvisibleButton("##mini", {40, 40});
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetTooltip("%s", displayLabel(task).c_str());
  ImGui::PopID();
  const float k = hovered ? 1.1f : 1.0f, r = float(ring);
  const float radius = 20 * k;
  if (hovered) {
    for (int i = 3; i >= 1; --i) dl->AddCircleFilled(c, radius + 3.0f * float(i), hexColor(task.color, 0.35f * 0.25f / float(i)));
  }
  dl->AddCircleFilled(c, radius, hovered ? hexColor(task.color, 0.18f * r) : hexColor("#0E0F11", r), 48);
  const RingArc arc = ringArc(ring, ring < 0.5);
  if (!arc.empty) {
    dl->PathArcTo(c, radius - 0.6f * k, float(arc.from), float(arc.to), 48);
    dl->PathStroke(hexColor(task.color, hovered ? 0.6f : 0.3f), 0, 1.2f * k);
  }
  if (showBot) miniMascot(dl, controller, "arc", task, c, 9.6f * k);
  if (task.pillBadge && r > 0.01f) drawBadge(dl, *task.pillBadge, {c.x + radius + 2, c.y - radius - 2});
  if (r > 0.01f) {
    const std::string label = displayLabel(task);
    const float tw = textWidth(label, 9.5f, Weight::semibold);
    const float bottom = c.y + radius + 15 - 5 * (1 - r);
    const RgbColor lit = colorFromHex(task.color);
    const ImU32 colour = hovered ? IM_COL32(int(std::min(1.0, lit.red + 0.3) * 255), int(std::min(1.0, lit.green + 0.3) * 255),
                                            int(std::min(1.0, lit.blue + 0.3) * 255), int(255 * r))
                                 : hexColor("#8E939C", r);
    drawText(dl, {c.x - tw / 2, bottom - 9.5f - 2}, 9.5f, colour, label, Weight::semibold);
  }
  return tapped;
}

// The expanded corner overview's arc: a faint dashed guide and a mini per
// other pill; a click on a mini (or a bubble's request) swaps it into
// focus. True while the swap moves.
bool drawCornerArc(ImDrawList* dl, IslandController& controller, AppState& state, const Rect& island) {
  const IslandPlacement placement = state.islandPlacement();
  if (!controller.cornerArc) {
    controller.cornerArc = std::make_shared<CornerArc>(state, controller.queue(), [](std::string_view name) {
      SoundEngine::shared().play(std::string(name));
    });
    controller.cornerArc->shown();
  } else if (state.cornerPendingSwap) {
    controller.cornerArc->swapPending(0.1);
  }
  CornerArc& arc = *controller.cornerArc;
  const ImVec2 o{float(island.x), float(island.y)};
  const auto guide = arcPoints(placement, 9, island.w, island.h);
  for (std::size_t i = 0; i + 1 < guide.size(); ++i) {
    // Dashes of 2 with gaps of 5 along each stretch.
    const ImVec2 p{o.x + float(guide[i].first), o.y + float(guide[i].second)};
    const ImVec2 q{o.x + float(guide[i + 1].first), o.y + float(guide[i + 1].second)};
    const float len = std::hypot(q.x - p.x, q.y - p.y);
    for (float d = 0; d < len; d += 7) {
      const float e = std::min(d + 2, len);
      dl->AddLine({p.x + (q.x - p.x) * d / len, p.y + (q.y - p.y) * d / len},
                  {p.x + (q.x - p.x) * e / len, p.y + (q.y - p.y) * e / len}, hexColor("#FFFFFF", 0.06f), 1);
    }
  }
  const auto tasks = arc.arcTasks();
  std::vector<std::string> ids;
  for (const AgentTask* t : tasks) ids.push_back(t->id);
  const auto points = arcPoints(placement, int(tasks.size()), island.w, island.h);
  const auto focus = cornerFocusPoint(placement, island.w, island.h);
  std::optional<std::size_t> tapped;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const AgentTask& task = *tasks[i];
    const auto at = i < points.size() ? points[i] : focus;
    const bool incoming = arc.swap() && arc.swap()->incoming == task.id;
    if (drawCornerMini(dl, controller, task, {o.x + float(at.first), o.y + float(at.second)}, arc.ring(task.id), !incoming))
      tapped = i;
  }
  // The two travelling minis: the focus shrinking onto the slot, the newcomer growing into the focus.
  if (const auto& swap = arc.swap(); swap && swap->slot >= 0 && std::size_t(swap->slot) < points.size()) {
    const SwapPoint S{o.x + focus.first, o.y + focus.second};
    const SwapPoint Q{o.x + points[std::size_t(swap->slot)].first, o.y + points[std::size_t(swap->slot)].second};
    const double e = arc.travel();
    const auto travel = [&](const std::string& id, SwapPoint from, SwapPoint to, double scale) {
      const auto it = std::find_if(state.tasks.begin(), state.tasks.end(), [&](const AgentTask& t) { return t.id == id; });
      if (it == state.tasks.end()) return;
      const SwapPoint p = swapPathPoint(from, to, e);
      MiniBotCanvas& mini = mascotCanvases(controller).mini("swap", *it);
      mini.frame(*it, 0.48 * 58 / 0.6);
      mini.show(dl, {float(p.x), float(p.y)}, float(scale));
      mascotCanvases(controller).drewThisFrame = true;
    };
    travel(swap->outgoing, S, Q, 1 + (SWAP_ARC_SCALE - 1) * e);
    travel(swap->incoming, Q, S, SWAP_ARC_SCALE + (1 - SWAP_ARC_SCALE) * e);
  }
  if (tapped) arc.start(ids[*tapped], int(*tapped), ids);
  return arc.moving();
}

// The count bubbles beside a peeking compact corner island, springing out
// one after another; true while they still move.
bool drawCornerBubbles(ImDrawList* dl, IslandController& controller, AppState& state, const Rect& island) {
  const std::vector<Rect> rects = controller.cornerBubbles();
  const auto tasks = cornerBubbleTasks(state);
  const double since = controller.now() - controller.peekSince();
  bool moving = false;
  for (std::size_t i = 0; i < rects.size() && i < tasks.size(); ++i) {
    const double t = since - BUBBLE_STAGGER * double(i);
    const double eased = bubbleReveal(t);
    moving = moving || t < 1.0;
    if (t <= 0) continue;
    // Out of the tile (the first) or out of the bubble before it.
    const Rect& to = rects[i];
    const ImVec2 from = i == 0 ? ImVec2{float(island.x + island.w / 2), float(island.y + island.h / 2)}
                               : ImVec2{float(rects[i - 1].x + CORNER_BUBBLE / 2), float(rects[i - 1].y + CORNER_BUBBLE / 2)};
    const ImVec2 end{float(to.x + CORNER_BUBBLE / 2), float(to.y + CORNER_BUBBLE / 2)};
    const ImVec2 c{from.x + (end.x - from.x) * float(eased), from.y + (end.y - from.y) * float(eased)};
    const bool hovered = ImGui::IsMouseHoveringRect({end.x - 20, end.y - 20}, {end.x + 20, end.y + 20}, false);
    if (hovered) ImGui::SetTooltip("%s", displayLabel(*tasks[i]).c_str());
    const float half = float(CORNER_BUBBLE / 2 * (0.3 + 0.7 * eased)) * (hovered ? 1.08f : 1.0f);
    const float alpha = float(std::clamp(eased, 0.0, 1.0));
    const float round = 12 * half / 20;
    // A soft shadow 4 points down, then the black square and its tinted edge.
    for (int k = 3; k >= 1; --k) {
      const float grow = 3.0f * float(k);
      dl->AddRectFilled({c.x - half - grow, c.y - half - grow + 4}, {c.x + half + grow, c.y + half + grow + 4},
                        IM_COL32(0, 0, 0, int(255 * 0.45f * alpha / float(2 * k + 1))), round + grow);
    }
    dl->AddRectFilled({c.x - half, c.y - half}, {c.x + half, c.y + half}, IM_COL32(0, 0, 0, int(255 * alpha)), round);
    dl->AddRect({c.x - half + 0.5f, c.y - half + 0.5f}, {c.x + half - 0.5f, c.y + half - 0.5f},
                hexColor(tasks[i]->color, (hovered ? 0.6f : 0.25f) * alpha), round, 0, 1);
    miniMascot(dl, controller, "bubble", *tasks[i], c, 8.8f * half / 20);
    if (tasks[i]->pillBadge && t > 0.3) drawBadge(dl, *tasks[i]->pillBadge, {c.x + half + 3, c.y - half - 3});
  }
  return moving;
}

// "DEMO" on a green capsule, centred 18 points in and 8 up from the
// island's lower left.
void drawDemoBadge(ImDrawList* dl, ImVec2 origin, float height) {
  constexpr float size = 8;
  const float w = textWidth("DEMO", size, Weight::semibold) + 10, h = size + 4;
  const ImVec2 c{origin.x + 18, origin.y + height - 8};
  dl->AddRectFilled({c.x - w / 2, c.y - h / 2}, {c.x + w / 2, c.y + h / 2}, hexColor("#4ADE80"), h / 2);
  drawText(dl, {c.x - w / 2 + 5, c.y - h / 2 + 1.5f}, size, IM_COL32(0, 0, 0, 255), "DEMO", Weight::semibold);
}

// The plan detail over the overview's left card while the header's plan
// pill holds it open: the Codex card, or the Claude card whose Codex row
// switches it to the Codex card. A new focus closes it.
void drawPlanDetail(ImDrawList* dl, IslandScreens& screens, AppState& state, ImVec2 a, ImVec2 b) {
  if (screens.planFocus != state.focusId) {
    screens.planFocus = state.focusId;
    if (state.showingPlanDetail) {
      state.showingPlanDetail = false;
      state.signalChange();
    }
  }
  if (!state.showingPlanDetail) return;
  const ImVec2 end{a.x + SESSION_WIDTH, std::min(b.y, a.y + 98)};
  cardBackground(dl, a, end, Wash::none);
  const auto now = std::chrono::system_clock::now();
  if (state.planDetailIsCodex) {
    drawCodexPlanCard(dl, a, end, state.codexPlanUsage, screens.codexPlanClock, now);
    return;
  }
  ClaudePlanCardInput input{state.claudePlanUsage,
                            state.showPlanInNotch() && state.planRelayInstalled && state.showCodexPlanInNotch(),
                            state.codexPlanUsage};
  if (drawClaudePlanCard(dl, a, end, input, screens.claudePlanClock, now)) {
    state.planDetailIsCodex = true;
    state.signalChange();
    state.refreshCodexPlanUsage();
  }
}

}  // namespace

RightCard rightCardContent(bool hasGridSlots, bool besideTarnwick, bool officeShared) {
  if (hasGridSlots && !besideTarnwick) return RightCard::pills;
  return officeShared ? RightCard::office : RightCard::pills;
}

namespace {

// The screen on show in its layer's rectangle [a, b]; true while the
// overview's pills animate.
bool drawShownScreen(ImDrawList* dl, IslandController& controller, AppState& state, Bus& bus, ImVec2 a, ImVec2 b) {
  const bool overview = state.view == IslandView::overview;
  const IslandPlacement placement = state.islandPlacement();
  if (overview && isCorner(placement)) {
    // Beside the corner mascot and its arc only the left card shows, its
    // leftmost 96 points (the mascot's room) cut off, on the side away
    // from the screen's edge.
    const float visible = std::max(b.x - a.x - 230, 200.0f);
    const float left = isLeft(placement) ? b.x - visible : a.x;
    dl->PushClipRect({left, a.y}, {left + visible, b.y}, true);
    const bool drawn = drawIslandScreen(controller.screens, state, bus, dl, {left - 96, a.y}, {left + visible, b.y});
    drawPlanDetail(dl, controller.screens, state, {left - 96, a.y}, b);
    dl->PopClipRect();
    (void)drawn;
    return false;
  }
  // Beside Tarnwick, the home and the overview show Tarnwick's sessions.
  const bool beside = TarnwickFeed::folder().has_value();
  const bool linked = (overview || state.view == IslandView::empty) && beside;
  // The right card holds the pills or Tarnwick's office, never both.
  const RightCard right = rightCardContent(!state.gridSlots().empty(), beside, TarnwickOffice::folder().has_value());
  if (overview) {
    const ImVec2 cardA{a.x + SESSION_WIDTH + 10, a.y}, cardB{b.x, std::min(b.y, a.y + 98)};
    cardBackground(dl, cardA, cardB, Wash::none);
    if (right == RightCard::office && cardB.x - cardA.x > 12 && cardB.y - cardA.y > 12)
      drawOfficePreview(dl, {cardA.x + 6, cardA.y + 6}, {cardB.x - 6, cardB.y - 6}, OfficeFeed::shared());
  }
  bool drawn = true;
  // The keyboard chooses among the rows of Tarnwick's card while it shows.
  std::vector<std::string> rows;
  if (linked && overview) {
    for (const TarnwickHit& hit : drawTarnwickCard(dl, a, TarnwickSessions::shared().projects(), TarnwickLinkUi::program())) {
      if (hit.kind != TarnwickHit::session) continue;
      if (state.cardSelection == int(rows.size())) dl->AddRectFilled(hit.a, hit.b, hexColor("#FFFFFF", 0.12f), 4);
      rows.push_back(hit.id);
    }
  }
  if (state.cardItemCount != int(rows.size())) state.cardItemCount = int(rows.size());
  controller.screens.cardSessions = std::move(rows);
  if (linked && !overview) drawTarnwickHome(dl, a, b.x, TarnwickSessions::shared().projects(), TarnwickLinkUi::program());
  else if (!linked) drawn = drawIslandScreen(controller.screens, state, bus, dl, a, overview ? ImVec2{a.x + SESSION_WIDTH, b.y} : b);
  if (overview) {
    drawPlanDetail(dl, controller.screens, state, a, b);
    return right == RightCard::pills && drawPills(dl, controller, state, {a.x - 8, a.y - 40}, b.x - a.x + 16);
  }
  if (state.view == IslandView::empty && !drawn) dl->AddText({a.x + 122, a.y + 30}, hexColor("#8E939C"), "No agents yet");
  return false;
}

// The greeting, drawn in place of the content (and over the small island
// while an interrupted one collapses into it); true while it shows.
bool drawGreeting(ImDrawList* dl, IslandController& controller, AppState& state, const Rect& island) {
  if (!controller.greeting) return false;
  GreetingCanvas& g = *controller.greeting;
  if (state.view != IslandView::greeting && !g.collapsing()) {
    controller.greeting.reset();
    return false;
  }
  g.frame({state.notchWidth + 160, state.notchHeight});
  g.show(dl, {float(island.midX() - GreetingCanvas::WIDTH / 2), float(island.y)});
  return true;
}

// The open island's content: the header over the stack of screen layers.
// Returns true while something in it moves.
bool drawContent(ImDrawList* dl, IslandController& controller, AppState& state, Bus& bus, const Rect& island) {
  const double now = controller.now();
  if (!controller.content) controller.content.emplace();
  IslandContent& content = *controller.content;
  followView(content, state.view, now);
  const IslandPlacement placement = state.islandPlacement();
  const ImVec2 origin{float(island.x), float(island.y)};

  // The header, inset on the corner side beside the overview's corner arc.
  if (const float opacity = headerOpacity(content, now); opacity > 0) {
    const HeaderPadding pad = headerPadding(placement, state.view);
    const DrawMark mark = markDrawList(dl);
    drawHeader(dl, state, bus, {origin.x + float(pad.leading), origin.y},
               float(island.w - pad.leading - pad.trailing));
    transformSince(dl, mark, {}, LayerLook{opacity, 1});
  }

  // The stack of layers below it, one per screen in declaration order.
  const ImVec2 stackMin{float(island.x + STACK_SIDE), float(island.y + STACK_TOP)};
  const ImVec2 stackMax{float(island.maxX() - STACK_SIDE), float(island.maxY() - STACK_BOTTOM)};
  const double mailExtra = mailExtraAt(content, now);
  bool moving = false;
  for (std::size_t i = 0; i < ISLAND_VIEW_COUNT; ++i) {
    const auto layer = static_cast<IslandView>(i);
    const bool active = layerActive(layer, state.view);
    const LayerLook look = layerLook(layerValue(content, layer, now));
    LayerPicture& picture = content.pictures[i];
    if (!active) {
      if (look.opacity > 0) drawPicture(dl, picture, look);
      else picture = {};
      continue;
    }
    const LayerFrame frame = layerFrame(layer, state.view, placement, mailExtra);
    ImVec2 a = stackMin, b = stackMax;
    if (frame.height && frame.alignTop) {
      // A fixed frame centred in the stack, the content at its top.
      a.y = (stackMin.y + stackMax.y) / 2 - float(*frame.height) / 2;
      b.y = a.y + float(*frame.height);
    }
    const ImVec2 centre{(stackMin.x + stackMax.x) / 2, (a.y + b.y) / 2};
    IslandViewActiveScope scope(true);
    const DrawMark mark = markDrawList(dl);
    moving = drawShownScreen(dl, controller, state, bus, a, b) || moving;
    picture = pictureSince(dl, mark, centre);
    transformSince(dl, mark, centre, look);
  }
  // Beside Tarnwick its sessions take the files dragged over the island.
  if (state.view == IslandView::upload && TarnwickFeed::folder())
    drawSessionDropTargets(dl, origin.x, origin.y,
                           sessionDropTargets(TarnwickSessions::shared().projects(), island.w, island.h),
                           state.dropSessionTarget);
  return moving || contentMoving(content, now);
}

// The compact island's mini grid, 28 points square centred at `centre`:
// two columns of 12-point cells 4 apart, rows 4 apart, a 20-point mini
// mascot for each pill with a place (reaching past its cell) and "+N" for
// the waiting stack; scaled about its centre to fit an island `height` tall.
void drawMiniGrid(ImDrawList* dl, IslandController& controller, AppState& state, ImVec2 centre, float height) {
  const float s = height - 4 >= 0 ? std::min((height - 4) / 28, 1.0f) : 0;
  const std::vector<BoardSlot> slots = state.gridSlots();
  if (s <= 0 || slots.empty()) return;
  const int rows = int(slots.size() + 1) / 2;
  const float top = -(float(rows) * 12 + float(rows - 1) * 4) / 2;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ImVec2 c{centre.x + (i % 2 == 0 ? -8.0f : 8.0f) * s, centre.y + (top + 6 + float(i / 2) * 16) * s};
    const BoardSlot& slot = slots[i];
    if (slot.kind == BoardSlot::Kind::waiting) {
      const std::string more = "+" + std::to_string(slot.ids.size());
      const float size = 7 * s;
      drawText(dl, {c.x - textWidth(more, size, Weight::semibold) / 2, c.y - size * 0.65f}, size, hexColor("#F5F6F8"), more,
               Weight::semibold);
      continue;
    }
    const auto it = std::find_if(state.tasks.begin(), state.tasks.end(), [&](const AgentTask& t) { return t.id == slot.ids[0]; });
    if (it != state.tasks.end()) miniMascot(dl, controller, "grid", *it, c, 10 * s);
  }
}

bool drawCompact(ImDrawList* dl, IslandController& controller, AppState& state, const Rect& island) {
  const ImVec2 origin{float(island.x), float(island.y)};
  const float cy = origin.y + float(island.h) / 2;
  drawMascot(dl, controller, state, origin);
  // A corner island keeps its mini grid for the bubbles it shows on a peek.
  if (isCorner(state.islandPlacement())) return drawCornerBubbles(dl, controller, state, island);
  drawMiniGrid(dl, controller, state, {origin.x + float(island.w) - 40, cy}, float(island.h));
  return false;
}

// The machine vitals' summary in a dark capsule centred 18 points under the
// island while the pointer rests on the mascot (or the small island); it
// fades and slides 4 points as it comes and goes, and takes no clicks.
// True while it fades.
bool drawVitalsLine(ImDrawList* dl, IslandController& controller, const Rect& body) {
  MachineVitals* vitals = MachineVitals::shared();
  const bool shown = vitals != nullptr && vitals->hovered && vitals->summary();
  // A leaving line fades with the text it had.
  if (shown) controller.vitalsLineText = *vitals->summary();
  const double now = controller.now();
  const float t = motion::eased(controller.vitalsLineFade, shown, now, VITALS_FADE_SECONDS, motion::REDUCED.load());
  const bool moving = t != (shown ? 1.0f : 0.0f);
  if (t <= 0 || controller.vitalsLineText.empty()) {
    controller.vitalsLineRect.reset();
    return moving;
  }
  const std::string& text = controller.vitalsLineText;
  constexpr float size = 11, dot = 6, gap = 6, padX = 10, padY = 5;
  const float textW = textWidth(text, size, Weight::semibold);
  const float w = padX + dot + gap + textW + padX, h = padY + size + 4 + padY;
  const float cx = float(body.x + body.w / 2), cy = float(body.maxY() + 18) - 4 * (1 - t);
  const ImVec2 a{cx - w / 2, cy - h / 2}, b{cx + w / 2, cy + h / 2};
  controller.vitalsLineRect = Rect{a.x, a.y, w, h};
  dl->AddRectFilled(a, b, hexColor("#000000", 0.92f * t), h / 2);
  dl->AddRect(a, b, hexColor("#FFFFFF", 0.12f * t), h / 2, 0, 1);
  dl->AddCircleFilled({a.x + padX + dot / 2, cy}, dot / 2, hexColor(vitalsDotColor(vitals ? vitals->mood() : TuffetMood{}), t));
  drawText(dl, {a.x + padX + dot + gap, cy - (size + 4) / 2}, size, hexColor("#E1E3E6", t), text, Weight::semibold);
  return moving;
}

}  // namespace

std::vector<std::pair<double, double>> islandOutline(double w, double h, double cornerRadius, double topRadius,
                                                     int arcSegments) {
  std::vector<std::pair<double, double>> path;
  const double b = std::max(cornerRadius, 0.0);
  const int n = std::max(arcSegments, 1);
  // A quarter circle about (cx, cy) from one angle to another (degrees, y down).
  auto arc = [&](double cx, double cy, double r, double from, double to) {
    for (int i = 0; i <= n; ++i) {
      const double a = (from + (to - from) * double(i) / n) * std::numbers::pi / 180;
      const std::pair<double, double> p{cx + r * std::cos(a), cy + r * std::sin(a)};
      // A corner of no radius is one point, not a run of equal ones.
      if (path.empty() || std::hypot(p.first - path.back().first, p.second - path.back().second) > 1e-9)
        path.push_back(p);
    }
  };
  if (topRadius >= 0) {
    const double t = std::min({w / 2, h / 2, topRadius});
    arc(w - t, t, t, -90, 0);  // top right, from (w - t, 0) to (w, t)
  } else {
    const double e = -topRadius;
    path.emplace_back(0, 0);
    arc(0, e, e, -90, 0);      // the left flare, down to (e, e)
    arc(w, e, e, 180, 270);    // the right flare, from (w - e, e) up to (w, 0)
  }
  arc(w - b, h - b, b, 0, 90);    // bottom right
  arc(b, h - b, b, 90, 180);      // bottom left
  if (topRadius >= 0) {
    const double t = std::min({w / 2, h / 2, topRadius});
    arc(t, t, t, 180, 270);  // top left, back to (t, 0)
  }
  return path;
}

Rect drawnRectWithin(const Rect& island, const IslandFrame& drawn, IslandPlacement placement) {
  const double x = isLeft(placement) ? island.x : isRight(placement) ? island.maxX() - drawn.width
                                                                     : island.midX() - drawn.width / 2;
  const double y = isBottom(placement) ? island.maxY() - drawn.height : island.y;
  return {x, y, drawn.width, drawn.height};
}

bool drawIsland(IslandController& controller, AppState& state, Bus& bus, const Rect& island,
                std::optional<IslandFrame> drawnFrame) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a{float(island.x), float(island.y)};
  const IslandPlacement placement = state.islandPlacement();
  const IslandFrame shape = drawnFrame.value_or(IslandFrame{island.w, island.h, islandCornerRadius(state.mode, placement),
                                                            islandTopRadius(state.mode, placement)});
  const Rect body = drawnRectWithin(island, shape, placement);
  const ImVec2 bodyA{float(body.x), float(body.y)}, bodyB{float(body.maxX()), float(body.maxY())};
  {
    // The body: the outline filled black; a corner island also gets a faint edge.
    const auto outline = islandOutline(body.w, body.h, shape.cornerRadius, shape.topRadius);
    std::vector<ImVec2> points;
    points.reserve(outline.size());
    for (auto [x, y] : outline) points.push_back({bodyA.x + float(x), bodyA.y + float(y)});
    dl->AddConvexPolyFilled(points.data(), int(points.size()), IM_COL32(0, 0, 0, 255));
    if (isCorner(placement))
      dl->AddPolyline(points.data(), int(points.size()), hexColor("#FFFFFF", 0.09f), ImDrawFlags_Closed, 1);
  }
  // The content exists while the island is open on a screen.
  if (state.mode != IslandMode::expanded || state.view == IslandView::greeting) controller.content.reset();
  // The plan detail belongs to the open overview: leaving it closes it.
  if (state.showingPlanDetail && (state.mode != IslandMode::expanded || state.view != IslandView::overview)) {
    state.showingPlanDetail = false;
    state.signalChange();
  }
  if (state.mode != IslandMode::expanded) {
    // The open island's content fades while the body shrinks around it.
    bool fading = false;
    if (!controller.openPicture.parts.empty()) {
      const double now = controller.now();
      if (!controller.closingSince) controller.closingSince = now;
      const double t = (now - *controller.closingSince) / CLOSE_EASE_SECONDS;
      if (t < 1 && !motion::REDUCED.load()) {
        dl->PushClipRect(bodyA, bodyB, true);
        drawPicture(dl, controller.openPicture, LayerLook{1 - easeInOut(float(t)), 1});
        dl->PopClipRect();
        fading = true;
      } else {
        controller.openPicture = {};
      }
    }
    if (state.mode == IslandMode::hidden) {
      controller.vitalsLineRect.reset();
      return fading;
    }
    if (controller.cornerArc) {
      controller.cornerArc->leave();
      controller.cornerArc.reset();
    }
    const bool moving = drawCompact(dl, controller, state, island);
    const bool greeting = drawGreeting(dl, controller, state, island);
    // Demo mode's badge shows on the small island too.
    if (controller.demoActive && controller.demoActive()) drawDemoBadge(dl, bodyA, float(body.h));
    const bool mascots = mascotsMoved(controller);
    return drawVitalsLine(dl, controller, body) || moving || fading || mascots || greeting;
  }
  controller.closingSince.reset();
  // The open island's content stands where it comes to rest, so a click
  // lands where its button will be; the growing body uncovers it.
  dl->PushClipRect(bodyA, bodyB, true);
  const DrawMark openMark = markDrawList(dl);
  bool animates = false;
  if (state.view == IslandView::greeting) animates = drawGreeting(dl, controller, state, island);
  else if (controller.greeting && !controller.greeting->collapsing()) controller.greeting.reset();
  else animates = drawContent(dl, controller, state, bus, island);
  if (state.view == IslandView::overview && isCorner(state.islandPlacement())) {
    animates = drawCornerArc(dl, controller, state, island) || animates;
  } else if (controller.cornerArc) {
    controller.cornerArc->leave();
    controller.cornerArc.reset();
  }
  if (viewLayout(state.view).botDiameter > 0 && !state.cornerSwapping) drawMascot(dl, controller, state, a);
  animates = animates || screenAnimates(state) || controller.screens.tickerMoves ||
             controller.screens.prompt.tarnwickPicker.moving;
  // A card that follows the clock slowly (the Spotify progress line) asks for its next frame.
  if (auto in = std::exchange(controller.screens.card.redrawIn, std::nullopt)) controller.redrawAfter(*in);
  // Demo mode's badge in the lower left.
  if (controller.demoActive && controller.demoActive()) drawDemoBadge(dl, bodyA, float(body.h));
  // The countdown line, centred on the island's bottom edge.
  const double now = controller.now();
  if (const float w = countdownWidthAt(controller.countdownBar, now); w > 0) {
    const float cx = (bodyA.x + bodyB.x) / 2;
    dl->AddRectFilled({cx - w / 2, bodyB.y - COUNTDOWN_THICKNESS}, {cx + w / 2, bodyB.y}, hexColor("#FFFFFF", 0.35f),
                      std::min(2.0f, w / 2));
  }
  controller.openPicture = pictureSince(dl, openMark, {float(body.midX()), float(body.y + body.h / 2)});
  dl->PopClipRect();
  animates = drawVitalsLine(dl, controller, body) || animates;
  const bool mascots = mascotsMoved(controller);
  return animates || countdownMoving(controller.countdownBar, now) || mascots;
}

}  // namespace pemma
