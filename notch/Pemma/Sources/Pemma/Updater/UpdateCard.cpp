/*
 * Draws the update card afresh on each call from a copy of the updater's phase. A first switch
 * sums the row heights for the phase so the column can be centred, and a second switch draws those
 * rows downwards through a shared y cursor, so a row added to one must be added to the other.
 * Buttons are gathered as closures over the updater and drawn last, in one row. The action of a
 * pressed button runs after all drawing, so a phase it changes shows on the next call.
 */
#include "UpdateCard.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "MacUpdater.hpp"
#include "../Screens/IslandControls.hpp"

namespace pemma {

namespace {

using Kind = UpdatePhase::Kind;

constexpr const char* primaryColor = "#F1F2F4";
constexpr const char* grey = "#8E939C";
// buttonHeight counts both in the height sums and in the clamp that keeps the button row inside
// the card.
constexpr float leading = 116, trailing = 16, rowGap = 6, titleSize = 14, lineSize = 11, buttonHeight = 12.5f + 14;

// The actions capture the updater by reference, so a Button must not outlive the draw call that
// built it.
struct Button {
  std::string title;
  ButtonLook look;
  std::function<void()> action;
};

}  // namespace

// A fraction of 0.125 gives 12.5 and so 13. The range is not limited here: the bar clamps its own
// fraction.
int downloadPercent(double fraction) { return static_cast<int>(std::lround(fraction * 100)); }

// Without a release, or with one that has no headline, only the running version's text is left and
// no separator dot is drawn.
std::string updateHeaderLine(const UpdatePhase& phase, const std::string& running) {
  const std::string have = updateText("update.you-have %@", running);
  if (phase.release && phase.release->headline) return *phase.release->headline + "  \u00B7  " + have;
  return have;
}

void drawUpdateCard(ImDrawList* dl, ImVec2 a, ImVec2 b, MacUpdater& updater) {
  cardBackground(dl, a, b, Wash::green);
  // The copy keeps both switches and the helpers below on one and the same state.
  const UpdatePhase phase = updater.phase();
  const float left = a.x + leading, width = b.x - trailing - left;
  // The column is centred on the card: its rows' heights by phase.
  constexpr float titleRow = titleSize + 3, lineRow = lineSize + rowGap, barRow = 4 + rowGap;
  // With titleRow and lineRow at 17 each, barRow at 10 and buttons at 26.5, an available release
  // needs 60.5 and a download 87.5. Each text line counts as one row here, even if it wraps when
  // drawn.
  float height = 0;
  switch (phase.kind) {
    case Kind::asking:
    case Kind::failed: height = titleRow + lineRow + buttonHeight; break;
    case Kind::available: height = titleRow + lineRow + buttonHeight; break;
    case Kind::downloading: height = titleRow + lineRow + barRow + lineRow + buttonHeight; break;
    case Kind::verifying:
    case Kind::installing:
    case Kind::relaunching: height = titleRow + 2 * lineRow; break;
    case Kind::manual: height = titleRow + 2 * lineRow + buttonHeight; break;
    case Kind::idle: height = titleRow + 3 + buttonHeight; break;
  }
  // In a card 100 high, a column of 60.5 starts 19.75 below the top. One too tall for the card
  // starts 4 below the top instead of above it.
  float y = std::max(a.y + 4, (a.y + b.y - height) / 2);
  // Draws at y and moves y on by a fixed 17, since fitText fits the title to the width.
  auto title = [&](const std::string& text) {
    drawText(dl, {left, y}, titleSize, hexColor(primaryColor), fitText(text, titleSize, width, Weight::semibold), Weight::semibold);
    y += titleSize + 3;
  };
  // The text is measured at the width it is drawn with, so a wrapped line pushes the next row
  // down. The advance stops at 26 plus the gap, however long the text is.
  auto line = [&](const std::string& text, float x) {
    drawText(dl, {x, y}, lineSize, hexColor(grey), text, b.x - trailing - x);
    const float h = ImGui::GetFont()->CalcTextSizeA(lineSize, 1e9f, b.x - trailing - x, text.data(), text.data() + text.size()).y;
    y += std::min(h, 2 * lineSize + 4) + rowGap;
  };
  auto header = [&] {
    title(updateText("update.title %@", phase.release ? phase.release->version : ""));
    line(updateHeaderLine(phase, MacUpdater::currentVersion()), left);
  };
  // The arc spans 4.2 radians and its start moves 6 radians a second, about one turn a second. The
  // text starts 17 from the left to clear the circle, which is 10 wide.
  auto working = [&](const char* key) {
    const ImVec2 centre{left + 5, y + lineSize / 2 + 1};
    const float start = static_cast<float>(ImGui::GetTime()) * 6;
    dl->PathArcTo(centre, 5, start, start + 4.2f, 16);
    dl->PathStroke(hexColor(grey), 0, 1.5f);
    line(updateText(key), left + 10 + 7);
  };
  std::vector<Button> buttons;
  switch (phase.kind) {
    case Kind::asking:
      title(updateText("update.ask.title"));
      line(updateText("update.ask.body"), left);
      buttons = {{updateText("update.ask.yes"), ButtonLook::primary, [&] { updater.answer(true); }},
                 {updateText("update.ask.no"), ButtonLook::secondary, [&] { updater.answer(false); }}};
      break;
    case Kind::available:
      header();
      buttons = {{updateText("update.now"), ButtonLook::primary, [&] { updater.install(); }},
                 {updateText("update.whats-new"), ButtonLook::secondary, [&] { updater.openReleasePage(); }},
                 {updateText("update.later"), ButtonLook::secondary, [&] { updater.later(); }}};
      break;
    case Kind::downloading: {
      header();
      const float bar = std::min(260.0f, width);
      // A fraction outside 0 to 1 would draw the bar past its track or backwards.
      const float filled = bar * static_cast<float>(std::clamp(phase.fraction, 0.0, 1.0));
      dl->AddRectFilled({left, y}, {left + bar, y + 4}, IM_COL32(255, 255, 255, 30), 2);
      if (filled > 0) dl->AddRectFilled({left, y}, {left + filled, y + 4}, hexColor("#34D399"), 2);
      y += 4 + rowGap;
      line(fmt::format("{}  {} %", updateText("update.downloading"), downloadPercent(phase.fraction)), left);
      buttons = {{updateText("update.cancel"), ButtonLook::secondary, [&] { updater.cancelDownload(); }}};
      break;
    }
    case Kind::verifying: header(); working("update.verifying"); break;
    case Kind::installing: header(); working("update.installing"); break;
    case Kind::relaunching: header(); working("update.relaunching"); break;
    case Kind::manual:
      header();
      line(updateText("update.manual"), left);
      buttons = {{updateText("update.open-github"), ButtonLook::primary, [&] { updater.openReleasePage(); }},
                 {updateText("OK"), ButtonLook::secondary, [&] { updater.dismiss(); }}};
      break;
    case Kind::failed:
      title(updateText("update.failed"));
      line(phase.message, left);
      buttons = {{updateText("update.open-github"), ButtonLook::primary, [&] { updater.openReleasePage(); }},
                 {updateText("OK"), ButtonLook::secondary, [&] { updater.dismiss(); }}};
      break;
    case Kind::idle:
      title(updateText("update.up-to-date"));
      y += 3;
      buttons = {{updateText("OK"), ButtonLook::secondary, [&] { updater.dismiss(); }}};
      break;
  }
  // Wrapped lines can move y further than the height sum foresaw; the row still ends at least 4
  // above the card's bottom edge.
  y = std::min(y, b.y - 4 - buttonHeight);
  float x = left;
  std::function<void()> pressed;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    float w = 0;
    // The id comes from the position, so it does not depend on the translated title.
    const std::string id = fmt::format("update.button.{}", i);
    if (capsuleButton(dl, id.c_str(), {x, y}, buttons[i].title, buttons[i].look, true, &w)) pressed = buttons[i].action;
    x += w + 8;
  }
  // Run last because the action may change the phase and call the updater's observers.
  if (pressed) pressed();
}

}  // namespace pemma
