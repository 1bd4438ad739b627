/*
 * Paints the floating pill and its bubble into an ImGui draw list, and handles pointer hits while
 * it paints. drawFlowPill asks FlowPillLayout for the look and the capsule, draws the backdrop,
 * lets drawCapsuleContent fill it according to the look, then adds at most one bubble beside it. A
 * Frame carries the draw list, model, input and time through the helpers; a clicked button calls
 * the model's callback on the spot. The tip of a hovered button is gathered in the Frame and
 * copied to the model at the end, so its bubble shows from the next draw.
 */
#include "FlowPillView.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <platform/lang.hpp>

#include <OlvaneKit/Music/NowPlaying.hpp>
#include <OlvaneKit/Flow/FlowAudioBands.hpp>

#include "../Mascot/BotCanvasView.hpp"
#include "../Screens/IslandControls.hpp"

namespace pemma {

using platform::lang::tr;

namespace {

constexpr const char* TEXT = "#E8E9EC";
constexpr const char* ORANGE = "#F97316";
constexpr const char* RED = "#FF453A";
constexpr const char* BUTTON = "#F5F1EA";
constexpr const char* COPIED = "#86EFAC";

// The opacity must lie between 0 and 1, because IM_COL32 shifts the number into place without
// clamping it. 0.5 gives 127.5, rounded to 128.
ImU32 white(float a) { return IM_COL32(255, 255, 255, int(std::lround(a * 255))); }
ImU32 black(float a) { return IM_COL32(0, 0, 0, int(std::lround(a * 255))); }

/// A small icon for a symbol name, drawn with lines and shapes in a box of `s` around `c`.
void drawSymbol(ImDrawList* dl, ImVec2 c, float s, ImU32 ink, std::string_view name) {
  // Coordinates below are fractions of this half side, so an icon scales with its box while its
  // lines never get thinner than 1.4: a box of 11 gets 1.4, one of 15 about 1.67.
  const float h = s / 2;
  const float stroke = std::max(1.4f, s / 9);
  // Matching by prefix lets variants of a name share a drawing, and a further find() adds what
  // sets one apart, such as the slash here.
  if (name.starts_with("mic")) {
    dl->AddRectFilled({c.x - h * 0.32f, c.y - h * 0.9f}, {c.x + h * 0.32f, c.y + h * 0.25f}, ink, h * 0.32f);
    // The y axis points down, so the angles from 0 to pi trace the lower half of the circle, the
    // cup under the microphone.
    dl->PathArcTo({c.x, c.y - h * 0.05f}, h * 0.58f, 0, std::numbers::pi_v<float>, 12);
    dl->PathStroke(ink, 0, stroke);
    dl->AddLine({c.x, c.y + h * 0.55f}, {c.x, c.y + h * 0.9f}, ink, stroke);
    if (name.find("slash") != std::string_view::npos)
      dl->AddLine({c.x - h * 0.8f, c.y - h * 0.8f}, {c.x + h * 0.8f, c.y + h * 0.8f}, ink, stroke);
  } else if (name == "record.circle") {
    dl->AddCircle(c, h * 0.85f, ink, 24, stroke);
    dl->AddCircleFilled(c, h * 0.45f, ink, 20);
  } else if (name == "xmark") {
    dl->AddLine({c.x - h * 0.6f, c.y - h * 0.6f}, {c.x + h * 0.6f, c.y + h * 0.6f}, ink, stroke);
    dl->AddLine({c.x - h * 0.6f, c.y + h * 0.6f}, {c.x + h * 0.6f, c.y - h * 0.6f}, ink, stroke);
  } else if (name.starts_with("checkmark.circle")) {
    const ImVec2 pts[] = {{c.x - h * 0.45f, c.y}, {c.x - h * 0.12f, c.y + h * 0.32f}, {c.x + h * 0.48f, c.y - h * 0.35f}};
    dl->AddCircle(c, h * 0.9f, ink, 20, stroke);
    dl->AddPolyline(pts, 3, ink, 0, stroke);
  } else if (name.starts_with("exclamationmark")) {
    if (name.find("bubble") != std::string_view::npos) dl->AddRect({c.x - h * 0.9f, c.y - h * 0.8f}, {c.x + h * 0.9f, c.y + h * 0.7f}, ink, 3, 0, stroke);
    else dl->AddCircle(c, h * 0.9f, ink, 20, stroke);
    dl->AddLine({c.x, c.y - h * 0.5f}, {c.x, c.y + h * 0.1f}, ink, stroke);
    dl->AddCircleFilled({c.x, c.y + h * 0.42f}, stroke * 0.7f, ink, 8);
  } else if (name.starts_with("arrow.down")) {
    if (name.find("circle") != std::string_view::npos) dl->AddCircle(c, h * 0.9f, ink, 20, stroke);
    const ImVec2 head[] = {{c.x - h * 0.35f, c.y + h * 0.05f}, {c.x, c.y + h * 0.45f}, {c.x + h * 0.35f, c.y + h * 0.05f}};
    dl->AddLine({c.x, c.y - h * 0.5f}, {c.x, c.y + h * 0.4f}, ink, stroke);
    dl->AddPolyline(head, 3, ink, 0, stroke);
  } else if (name == "checkmark") {
    const ImVec2 pts[] = {{c.x - h * 0.7f, c.y}, {c.x - h * 0.2f, c.y + h * 0.5f}, {c.x + h * 0.75f, c.y - h * 0.55f}};
    dl->AddPolyline(pts, 3, ink, 0, stroke * 1.2f);
  } else if (name.starts_with("doc")) {
    dl->AddRect({c.x - h * 0.45f, c.y - h * 0.55f}, {c.x + h * 0.6f, c.y + h * 0.85f}, ink, 2, 0, stroke);
    dl->AddRect({c.x - h * 0.75f, c.y - h * 0.85f}, {c.x + h * 0.3f, c.y + h * 0.55f}, ink, 2, 0, stroke);
  } else if (name == "text.cursor") {
    dl->AddLine({c.x, c.y - h * 0.8f}, {c.x, c.y + h * 0.8f}, ink, stroke);
    dl->AddLine({c.x - h * 0.35f, c.y - h * 0.8f}, {c.x + h * 0.35f, c.y - h * 0.8f}, ink, stroke);
    dl->AddLine({c.x - h * 0.35f, c.y + h * 0.8f}, {c.x + h * 0.35f, c.y + h * 0.8f}, ink, stroke);
  } else if (name.starts_with("lock") || name.starts_with("hand")) {
    dl->AddRectFilled({c.x - h * 0.6f, c.y - h * 0.1f}, {c.x + h * 0.6f, c.y + h * 0.8f}, ink, 2);
    // From pi to 2 pi is the upper half: the shackle above the filled body.
    dl->PathArcTo({c.x, c.y - h * 0.15f}, h * 0.4f, std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>, 10);
    dl->PathStroke(ink, 0, stroke);
  } else if (name.starts_with("person") || name.starts_with("key")) {
    dl->AddCircleFilled({c.x, c.y - h * 0.35f}, h * 0.35f, ink, 16);
    // The half circle is closed by the fill into a flat-bottomed dome, a convex outline as
    // PathFillConvex requires.
    dl->PathArcTo({c.x, c.y + h * 0.75f}, h * 0.7f, std::numbers::pi_v<float>, 2 * std::numbers::pi_v<float>, 14);
    dl->PathFillConvex(ink);
  } else {
    // A name without a drawing becomes a plain dot, so an announcement with a new symbol still
    // shows a mark.
    dl->AddCircleFilled(c, h * 0.5f, ink, 16);
  }
}

// Lives for a single drawFlowPill call. It holds references to the controller, view state and
// input, so it must not be kept beyond that call.
struct Frame {
  ImDrawList* dl;
  ImVec2 origin;
  FlowPillController& pill;
  FlowPillViewState& view;
  const FlowPillInput& input;
  Instant now;
  std::string hovered;  ///< this frame's button under the pointer
  // Turns the pill's own coordinates, in which the layout gives its rectangles, into the draw
  // list's.
  ImVec2 at(float x, float y) const { return {origin.x + x, origin.y + y}; }
  // The boxes come in draw-list coordinates while the pointer is relative to the pill, hence the
  // shift by the origin. The right and bottom edges are excluded, so two boxes that touch can't
  // both be hit.
  bool over(ImVec2 a, ImVec2 b) const {
    const ImVec2 p{origin.x + input.pointer.x, origin.y + input.pointer.y};
    return p.x >= a.x && p.x < b.x && p.y >= a.y && p.y < b.y;
  }
};

/// The capsule's mascot: the mascot engine's mini, light-bodied, stepped
/// while the pill is busy or hovered (a still pose otherwise).
void drawMascot(Frame& f, ImVec2 c) {
  // A reference to the view state's pointer, so the canvas created below survives this frame and
  // keeps its animation state.
  std::shared_ptr<BotCanvas>& mascot = f.view.mascot;
  const bool active = f.pill.model.phase != FlowPillModel::Phase::idle || f.pill.model.hovered;
  const bool first = !mascot;
  if (first) {
    mascot = std::make_shared<BotCanvas>();
    mascot->engine.isMini = true;
    mascot->engine.bodyColor = miniBodyColor("#F5F6F8");
    mascot->engine.setState(BotState::idle, true);
  }
  // The step is a fixed 0.05 per draw rather than taken from f.now, so the animation's pace
  // follows how often the pill is drawn.
  if (active) mascot->engine.update(0.05);
  // The first draw renders even when idle, as a new canvas would otherwise have no picture to
  // show. Later idle draws reuse the last rendered one.
  if (active || first) mascot->render(FLOW_MASCOT_CANVAS, FLOW_MASCOT_CANVAS, false);
  const float half = FLOW_MASCOT_CANVAS / 2.0f;
  // The corner is rounded to whole units after centring, which keeps the canvas from landing
  // between pixels and looking blurred.
  mascot->show(f.dl, {std::round(c.x - half), std::round(c.y - half)});
}

/// A circular button: returns whether it was clicked.
bool pillButton(Frame& f, ImVec2 c, std::string_view symbol, bool small, bool filled, const std::string& tip,
                const std::function<void()>& action) {
  // The hit area is the square around the circle, so its corners react too. With `small` the side
  // is 24, otherwise 28; the slot lengths given to line() have to match.
  const float side = small ? 24 : 28;
  const ImVec2 a{c.x - side / 2, c.y - side / 2}, b{c.x + side / 2, c.y + side / 2};
  const bool hover = f.over(a, b);
  if (hover) f.hovered = tip;
  f.dl->AddCircleFilled(c, side / 2, filled ? white(1) : white(hover ? 0.22f : 0.1f), 24);
  drawSymbol(f.dl, c, small ? 11 : 13, filled ? black(1) : white(1), symbol);
  // An empty callback is allowed: the click still counts and true is returned, but nothing runs.
  if (hover && f.input.click) {
    if (action) action();
    return true;
  }
  return false;
}

void drawBars(Frame& f, ImVec2 centre, bool vertical, const FlowAudioBands* bands) {
  using Phase = FlowPillModel::Phase;
  const Phase phase = f.pill.model.phase;
  const bool thinking = phase == Phase::thinking;
  // Stays at zero when there are no bands or while thinking, so silence needs no separate path.
  std::array<float, 9> levels{};
  if (bands && !thinking) levels = bands->levels();
  // The smoother belongs to the controller and keeps its state between frames. While thinking it
  // gets no levels but the flag, so the bars' movement then comes from the smoother and the time
  // alone.
  const auto& values = f.pill.smoother.frame(f.now, thinking ? nullptr : &levels, thinking);
  // Nine bars of 3.4 and eight gaps of 3.2 make 56.2, the length that drawCapsuleContent reserves
  // for the bars. Change both together.
  const float width = 9 * 3.4f + 8 * 3.2f;
  for (int i = 0; i < 9; ++i) {
    // A value of 0 still gives 3.4, which with the 1.7 rounding is a round dot; a value of 1 gives
    // 19.4.
    const float len = static_cast<float>(values[static_cast<std::size_t>(i)]) * 16 + 3.4f;
    // Start of bar i measured from the centre: the first lies at -28.1 and the last at 24.7,
    // ending at 28.1, so the row is symmetric.
    const float along = -width / 2 + i * (3.4f + 3.2f);
    ImVec2 a, b;
    if (vertical) {
      a = {centre.x - len / 2, centre.y + along};
      b = {centre.x + len / 2, centre.y + along + 3.4f};
    } else {
      a = {centre.x + along, centre.y - len / 2};
      b = {centre.x + along + 3.4f, centre.y + len / 2};
    }
    f.dl->AddRectFilled(a, b, white(0.94f), 1.7f);
  }
}

/// Lays out item lengths along the capsule's axis and returns their centres.
std::vector<ImVec2> line(const FlowRect& cap, ImVec2 origin, bool vertical, const std::vector<float>& lengths, float gap) {
  float total = 0;
  for (float l : lengths) total += l;
  // The empty case is separate because size() is unsigned and subtracting 1 from 0 would wrap to a
  // huge gap count.
  total += gap * static_cast<float>(lengths.empty() ? 0 : lengths.size() - 1);
  std::vector<ImVec2> out;
  // Centres the whole group. Lengths 27, 28 and 28 with gap 4 take 91; in a capsule 111 wide the
  // group starts at 10 and the centres are 23.5, 55 and 87. Items longer than the capsule stick
  // out equally at both ends.
  float pos = (vertical ? cap.h : cap.w) / 2 - total / 2;
  for (float l : lengths) {
    const float mid = pos + l / 2;
    out.push_back(vertical ? ImVec2{origin.x + cap.x + cap.w / 2, origin.y + cap.y + mid}
                           : ImVec2{origin.x + cap.x + mid, origin.y + cap.y + cap.h / 2});
    pos += l + gap;
  }
  return out;
}

void drawCapsuleContent(Frame& f, const FlowRect& cap, FlowPillLook look, const FlowAudioBands* bands) {
  FlowPillModel& m = f.pill.model;
  // At the left and right edges of the screen the items are stacked downwards; at the bottom they
  // run across.
  const bool vertical = m.edge != FlowPillEdge::bottom;
  const std::string key = m.keyLabel;
  switch (look) {
    case FlowPillLook::resting: return;
    case FlowPillLook::toolbar: {
      // The mascot's slot is 22 plus 5, and the mascot is then moved back by 2.5, so the extra
      // falls between it and the first button: a gap of 9 there and 4 between the buttons.
      const auto c = line(cap, f.origin, vertical, {22 + 5, 28, 28}, 4);
      drawMascot(f, vertical ? ImVec2{c[0].x, c[0].y - 2.5f} : ImVec2{c[0].x - 2.5f, c[0].y});
      // fmt::runtime is needed because the language picks the format string at run time, which
      // rules out the compile-time check. Each translation must keep a valid {} for the key, since
      // fmt throws on a malformed format.
      pillButton(f, c[1], "mic.fill", false, false,
                 fmt::format(fmt::runtime(std::string(tr("Dictate hands-free (or hold {})", "Dictar sin manos (o mantén {})"))), key),
                 m.dictate);
      pillButton(f, c[2], "record.circle", false, false, std::string(tr("Record a call", "Grabar una llamada")), m.toggleNote);
      return;
    }
    case FlowPillLook::handsFree: {
      const auto c = line(cap, f.origin, vertical, {24, 56.2f, 24}, 9);
      pillButton(f, c[0], "xmark", true, false, std::string(tr("Cancel", "Cancelar")), m.cancelDictation);
      drawBars(f, c[1], vertical, bands);
      // The only filled button: a white disc with a black mark, which sets finishing apart from
      // cancelling.
      pillButton(f, c[2], "checkmark", true, true,
                 fmt::format(fmt::runtime(std::string(tr("Finish and paste ({})", "Terminar y pegar ({})"))), key),
                 m.finishDictation);
      return;
    }
    case FlowPillLook::message: {
      const std::string text = flowMessageText(m.phase).value_or("");
      // Standing upright, the capsule has no width for the text, so it shows an icon, and
      // drawFlowPill puts the text in a bubble beside it when no announcement or tip takes that
      // place.
      if (vertical) {
        const auto c = line(cap, f.origin, true, {22, 16}, 9);
        drawMascot(f, c[0]);
        drawSymbol(f.dl, c[1], 14, hexColor(TEXT),
                   m.phase == FlowPillModel::Phase::failed ? "mic.slash.fill" : "doc.on.clipboard.fill");
        return;
      }
      // Must measure with the same size, weight and rounding as flowMessageWidth, from which the
      // layout gets its message width; otherwise the text would no longer fit the room left for
      // it.
      const float tw = std::ceil(textWidth(text, 12, Weight::medium));
      const auto c = line(cap, f.origin, false, {22, tw}, 9);
      drawMascot(f, c[0]);
      drawText(f.dl, {c[1].x - tw / 2, c[1].y - 7}, 12, hexColor(TEXT), text, Weight::medium);
      return;
    }
    case FlowPillLook::note: {
      const float gap = vertical ? 7 : 9;
      // Empty when no start time is set, so the row then has a zero-width clock rather than a
      // false time.
      const std::string clock = m.noteStartedAt ? clockText(Seconds(f.now - *m.noteStartedAt).count()) : "";
      const float size = vertical ? 10 : 12;
      const float tw = std::min(vertical ? 30.0f : 1000.0f, textWidth(clock, size, Weight::semibold));
      const auto c = line(cap, f.origin, vertical, {22, 8, tw, 22}, gap);
      drawMascot(f, c[0]);
      f.dl->AddCircleFilled(c[1], 7, hexColor(RED, 0.25f), 16);
      f.dl->AddCircleFilled(c[1], 4, hexColor(RED), 16);
      drawText(f.dl, {c[2].x - tw / 2, c[2].y - size * 0.6f}, size, hexColor(TEXT), clock, Weight::semibold);
      // Drawn by hand instead of through pillButton, as it is 22 wide and shows a filled square.
      // It follows the same pattern: hovering sets the tip, and a click runs the callback if there
      // is one.
      const ImVec2 a{c[3].x - 11, c[3].y - 11}, b{c[3].x + 11, c[3].y + 11};
      const bool hover = f.over(a, b);
      if (hover) f.hovered = std::string(tr("Stop recording", "Detener la grabación"));
      f.dl->AddCircleFilled(c[3], 11, white(0.16f), 20);
      f.dl->AddRectFilled({c[3].x - 4, c[3].y - 4}, {c[3].x + 4, c[3].y + 4}, white(1), 2);
      if (hover && f.input.click && m.stopNote) m.stopNote();
      return;
    }
    case FlowPillLook::live: {
      const auto c = line(cap, f.origin, vertical, {22, vertical ? 56.2f : 56.2f}, vertical ? 7 : 9);
      drawMascot(f, c[0]);
      drawBars(f, c[1], vertical, bands);
      return;
    }
  }
}

/// The dark rounded card with its border and shadow.
void cardBackdrop(ImDrawList* dl, ImVec2 a, ImVec2 b, float radius) {
  // Three growing layers imitate a soft shadow, shifted down by 6. Each has an opacity of 0.1, so
  // it is about 27% where all three overlap and fades outwards as fewer do.
  for (int i = 3; i >= 1; --i)
    dl->AddRectFilled({a.x - i * 2.0f, a.y - i * 2.0f + 6}, {b.x + i * 2.0f, b.y + i * 2.0f + 6}, black(0.4f / 4), radius + i * 2.0f);
  dl->AddRectFilled(a, b, black(0.95f), radius);
  dl->AddRect(a, b, white(0.14f), radius, 0, 1);
}

/// Places a bubble of size (w, h) beside the capsule, 8 points off it.
ImVec2 bubbleOrigin(const Frame& f, const FlowRect& cap, float w, float h) {
  // The bubble is always put on the side facing the screen's middle and centred on the capsule. At
  // the bottom, a capsule at x 100 and 60 wide with a bubble 200 wide gives x = 100 + 30 - 100 =
  // 30.
  switch (f.pill.model.edge) {
    case FlowPillEdge::bottom: return f.at(cap.x + cap.w / 2 - w / 2, cap.y - 8 - h);
    case FlowPillEdge::left: return f.at(cap.x + cap.w + 8, cap.y + cap.h / 2 - h / 2);
    case FlowPillEdge::right: return f.at(cap.x - 8 - w, cap.y + cap.h / 2 - h / 2);
  }
  return f.origin;
}

// Unlike pillButton it sets no tip: a card is showing, and drawFlowPill draws an announcement in
// preference to a tooltip.
void closeButton(Frame& f, ImVec2 c, float side) {
  const ImVec2 a{c.x - side / 2, c.y - side / 2}, b{c.x + side / 2, c.y + side / 2};
  const bool hover = f.over(a, b);
  f.dl->AddCircleFilled(c, side / 2, white(hover ? 0.16f : 0.08f), 20);
  drawSymbol(f.dl, c, side * 0.45f, white(0.6f), "xmark");
  if (hover && f.input.click && f.pill.model.dismissAnnouncement) f.pill.model.dismissAnnouncement();
}

/// A capsule button with a label; returns whether it was pressed.
bool labelButton(Frame& f, ImVec2 a, std::string_view symbol, const std::string& label, const char* fill) {
  // The size, weight and paddings must match labelButtonWidth, with which callers place the button
  // and size the card before drawing it. With a symbol and a label 40 wide both give 13 + 16 + 40
  // + 13 = 82.
  const float tw = textWidth(label, 12.5f, Weight::semibold);
  const float symbolWidth = symbol.empty() ? 0 : 16;
  const ImVec2 b{a.x + 13 + symbolWidth + tw + 13, a.y + 28};
  const bool hover = f.over(a, b);
  f.dl->AddRectFilled(a, b, hexColor(fill, hover ? 0.85f : 1), 14);
  if (!symbol.empty()) drawSymbol(f.dl, {a.x + 13 + 6, a.y + 14}, 11, black(1), symbol);
  drawText(f.dl, {a.x + 13 + symbolWidth, a.y + 7}, 12.5f, black(1), label, Weight::semibold);
  // Only reports the click; unlike pillButton, running the callback is left to the caller.
  return hover && f.input.click;
}

float labelButtonWidth(std::string_view symbol, const std::string& label) {
  return 13 + (symbol.empty() ? 0 : 16) + textWidth(label, 12.5f, Weight::semibold) + 13;
}

/// Wraps `text` into lines of at most `width` at `size` points.
std::vector<std::string> wrapped(const std::string& text, float size, float width, std::size_t maxLines) {
  std::vector<std::string> lines;
  std::string current;
  std::size_t start = 0;
  // The test is <= so that an empty text passes once and yields one empty line. After the last
  // word `start` becomes size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string tryLine = current.empty() ? word : current + " " + word;
    // A break happens only when the line already has a word. A single word wider than `width` is
    // therefore not cut and runs over, unless it ends up in the shortened last line.
    if (!current.empty() && textWidth(tryLine, size, Weight::medium) > width) {
      lines.push_back(current);
      current = word;
    } else {
      current = tryLine;
    }
    start = end + 1;
  }
  if (!current.empty() || lines.empty()) lines.push_back(current);
  // Text beyond the limit is dropped, and the last kept line gets an ellipsis and is fitted again,
  // since the added characters may make it too wide.
  if (lines.size() > maxLines) {
    lines.resize(maxLines);
    lines.back() = fitText(lines.back() + " \u2026", size, width, Weight::medium);
  }
  return lines;
}

void drawAnnouncement(Frame& f, const FlowRect& cap, const FlowAnnouncement& a) {
  if (a.quote) {
    // The width comes from the quote alone, the height from the wrapped lines: header, gap, 17 for
    // each line, gap, button and padding. Three lines give 10 + 20 + 8 + 51 + 8 + 28 + 10 = 135.
    const float w = flowQuoteCardWidth(*a.quote);
    const auto quoteLines = wrapped(*a.quote, 13.5f, w - 26, 3);
    const float h = 10 + 20 + 8 + 17.0f * static_cast<float>(quoteLines.size()) + 8 + 28 + 10;
    const ImVec2 o = bubbleOrigin(f, cap, w, h);
    cardBackdrop(f.dl, o, {o.x + w, o.y + h}, 18);
    drawSymbol(f.dl, {o.x + 16 + 6, o.y + 20}, 12, hexColor(a.tint), a.symbol);
    // The 40 taken off at the right keeps a long title clear of the close button, which covers the
    // strip from 30 to 10 before the card's edge.
    drawText(f.dl, {o.x + 16 + 19, o.y + 13}, 12, white(0.6f), fitText(a.text, 12, w - 16 - 19 - 40, Weight::semibold),
             Weight::semibold);
    closeButton(f, {o.x + w - 10 - 10, o.y + 20}, 20);
    // 38 is the sum of the top padding, header and gap in the height above. After three lines y is
    // 89, the button starts at 97 and ends at 125, 10 short of the card's 135.
    float y = o.y + 38;
    for (const std::string& l : quoteLines) {
      drawText(f.dl, {o.x + 16, y}, 13.5f, white(1), l, Weight::medium);
      y += 17;
    }
    // The remembered value is the announcement's id, not a plain flag, so a following card with
    // another id offers its action again.
    const bool copied = f.view.copiedCard && *f.view.copiedCard == a.id;
    const std::string label = copied ? std::string(tr("Copied", "Copiado"))
                                     : a.action.value_or(std::string(tr("Copy", "Copiar")));
    const std::string_view symbol = copied ? "checkmark" : "doc.on.doc";
    const float bw = labelButtonWidth(symbol, label);
    // labelButton must come first in the condition: it also draws, and with `copied` tested before
    // it the confirmed button would vanish. Once copied, further clicks do nothing.
    if (labelButton(f, {o.x + w - 10 - bw, y + 8}, symbol, label, copied ? COPIED : BUTTON) && !copied) {
      f.view.copiedCard = a.id;
      if (f.pill.model.announcementAction) f.pill.model.announcementAction();
    }
    return;
  }
  const auto textLines = wrapped(a.text, 13, 270, 6);
  float textW = 0;
  // The widest line sets the card's width, so a short text gets a narrow card and not the full
  // 270.
  for (const auto& l : textLines) textW = std::max(textW, textWidth(l, 13, Weight::medium));
  const float actionW = a.action ? labelButtonWidth({}, *a.action) : 0;
  // Adds up the same steps that x takes below. For text 100 wide without an action it is 188; the
  // close button is centred at 167 and ends at 178, 10 before the edge.
  const float w = 16 + 16 + 12 + textW + (a.action ? 12 + actionW : 0) + 12 + 22 + 10;
  const float textH = 16.0f * static_cast<float>(textLines.size());
  // One line of 16 is raised to 28, the height of an action button, giving 48; three lines give
  // 68.
  const float h = std::max(28.0f, textH) + 20;
  const ImVec2 o = bubbleOrigin(f, cap, w, h);
  cardBackdrop(f.dl, o, {o.x + w, o.y + h}, 18);
  const float cy = o.y + h / 2;
  drawSymbol(f.dl, {o.x + 16 + 8, cy}, 15, hexColor(a.tint), a.symbol);
  float y = cy - textH / 2;
  for (const auto& l : textLines) {
    drawText(f.dl, {o.x + 16 + 16 + 12, y}, 13, white(1), l, Weight::medium);
    y += 16;
  }
  float x = o.x + 16 + 16 + 12 + textW + 12;
  if (a.action) {
    // The button is drawn by the first operand, so the callback is tested second; the other way
    // round, a missing callback would hide the button.
    if (labelButton(f, {x, cy - 14}, {}, *a.action, BUTTON) && f.pill.model.announcementAction)
      f.pill.model.announcementAction();
    x += actionW + 12;
  }
  closeButton(f, {x + 11, cy}, 22);
}

void drawTextBubble(Frame& f, const FlowRect& cap, const std::string& text) {
  // The 28 is split into 14 on each side, matching the x offset of the text below.
  const float w = textWidth(text, 12.5f, Weight::semibold) + 28;
  const float h = 30;
  const ImVec2 o = bubbleOrigin(f, cap, w, h);
  f.dl->AddRectFilled(o, {o.x + w, o.y + h}, black(0.94f), h / 2);
  f.dl->AddRect(o, {o.x + w, o.y + h}, white(0.14f), h / 2, 0, 1);
  drawText(f.dl, {o.x + 14, o.y + 8}, 12.5f, white(1), text, Weight::semibold);
}

}  // namespace

// Decides which phases carry a text at all. Any phase not named here gives nullopt, which also
// keeps drawFlowPill from opening a message bubble.
std::optional<std::string> flowMessageText(FlowPillModel::Phase phase) {
  if (phase == FlowPillModel::Phase::failed) return std::string(tr("Dictation did not start", "El dictado no empezó"));
  if (phase == FlowPillModel::Phase::pastedAgain) return std::string(tr("Pasted again", "Pegado de nuevo"));
  return std::nullopt;
}

// Of the 59 added, the message look uses 22 for the mascot and 9 for the gap, which leaves 28 for
// the two ends.
float flowMessageWidth(const std::string& text) { return std::ceil(textWidth(text, 12, Weight::medium)) + 59; }

// Measured on one unwrapped line. A width of 200 gives 232, raised to 260; one of 500 gives 532,
// cut to 400. Adding 32 while drawAnnouncement takes off 26 for wrapping means a quote below the
// upper limit stays on one line.
float flowQuoteCardWidth(const std::string& quote) {
  return std::clamp(std::ceil(textWidth(quote, 13.5f, Weight::medium)) + 32, 260.0f, 400.0f);
}

std::vector<FlowRect> drawFlowPill(ImDrawList* dl, ImVec2 origin, FlowPillController& pill, FlowPillViewState& view,
                                   const FlowAudioBands* bands, Instant now, const FlowPillInput& input) {
  FlowPillModel& m = pill.model;
  // The last member starts empty, so a tip lasts only as long as some button is found under the
  // pointer in this draw.
  Frame f{dl, origin, pill, view, input, now, {}};
  const FlowPillLook look = FlowPillLayout::look(m);
  const std::optional<std::string> message = flowMessageText(m.phase);
  const FlowRect cap = FlowPillLayout::capsule(m, flowMessageWidth(message.value_or("")));
  const ImVec2 a = f.at(cap.x, cap.y), b = f.at(cap.x + cap.w, cap.y + cap.h);
  const float radius = std::min(cap.w, cap.h) / 2;
  // At rest the capsule has no shadow, a fainter fill and a stronger border, and
  // drawCapsuleContent adds nothing to it.
  const bool resting = look == FlowPillLook::resting;
  if (!resting)
    for (int i = 3; i >= 1; --i)
      dl->AddRectFilled({a.x - i * 1.5f, a.y - i * 1.5f + 4}, {b.x + i * 1.5f, b.y + i * 1.5f + 4}, black(0.35f / 4),
                        radius + i * 1.5f);
  dl->AddRectFilled(a, b, black(resting ? 0.28f : 0.94f), radius);
  dl->AddRect(a, b, white(resting ? 0.42f : 0.16f), radius, 0, resting ? 1.2f : 1.0f);
  // Drawn over the border above, not instead of it, so hands-free mode is recognisable by its
  // colour while the shape stays the same.
  if (look == FlowPillLook::handsFree) dl->AddRect(a, b, hexColor(ORANGE, 0.85f), radius, 0, 1.5f);
  drawCapsuleContent(f, cap, look, bands);

  // One bubble at most: an announcement wins over a tip, and a tip over the phase's message. The
  // message is left out at the bottom edge because the capsule itself shows it there.
  if (m.announcement) {
    drawAnnouncement(f, cap, *m.announcement);
  } else if (m.tooltip) {
    drawTextBubble(f, cap, *m.tooltip);
  } else if (m.edge != FlowPillEdge::bottom && message) {
    drawTextBubble(f, cap, *message);
  }
  // The tip follows the button under the pointer.
  if (f.hovered != view.hoveredButton) {
    // The model is touched only when the hovered button changes, so a tooltip set elsewhere isn't
    // wiped in each frame without a hover.
    view.hoveredButton = f.hovered;
    if (f.hovered.empty()) m.tooltip.reset();
    else m.tooltip = f.hovered;
  }
  // Computed last, from the model as the clicks and the tip of this draw left it.
  return FlowPillLayout::hotRects(m);
}

}  // namespace pemma
