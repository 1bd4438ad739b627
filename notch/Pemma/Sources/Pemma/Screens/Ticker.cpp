/*
 * Draws a short list of sessions and a two-row strip of an agent's steps that scrolls up when the
 * steps change. updateTicker goes first: it moves a running roll on, compares the steps with the
 * list last seen and may start another roll, leaving row texts, offsets and opacities in the
 * Ticker. drawTicker only reads that state, paints three rows from it and then fades the vertices
 * they added. The roll runs on the clock passed as `now`, the shimmer on a separate wall time, and
 * tickerMoves says whether either still needs frames.
 */
#include "Ticker.hpp"

#include <imgui.h>
#include <platform/window/motion.hpp>

#include <algorithm>
#include <cmath>

#include "IslandControls.hpp"
#include "SessionScreen.hpp"

namespace pemma {

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";
constexpr double ROLL_OUT = 0.28;  // the completed row leaves, ease-out
constexpr double ROLL_MOVE = 0.38;  // the other two move up
// Must stay longer than both motions above, since finishRoll swaps the rows at once and would cut
// off a movement still under way.
constexpr double ROLL_END = 0.5;   // the rows are set in place

/// The step at `index` clamped into the list, "…" for an empty one.
std::string stepAt(const AgentTask* task, int index) {
  // The clamp below needs at least one step: with none, `last` would be -1, below its lower bound.
  // With three steps, index 5 gives the last one, step 2.
  if (task == nullptr || task->steps.empty()) return std::string(ELLIPSIS);
  const int last = int(task->steps.size()) - 1;
  return task->steps[std::size_t(std::clamp(index, 0, last))];
}

/// Shows `index` without a roll.
void place(Ticker& t, const AgentTask* task, int index) {
  t.displayIndex = index;
  // A negative index means there is no step to show, so the row texts stay as they are and a later
  // update places them.
  if (index < 0) return;
  t.rowA = index > 0 ? stepAt(task, index - 1) : std::string(ELLIPSIS);
  t.rowB = stepAt(task, index);
}

double easeOut(double x) { return platform::window::motion::timing_curve(x, 0, 0, 0.58, 1); }
double moveCurve(double x) { return platform::window::motion::timing_curve(x, 0.4, 0, 0.2, 1); }

// Renames the rows after a roll: the current one becomes the completed one, the incoming one the
// current. It shows no jump, because at the end of the roll row B has the offset, scale and look
// of a resting row A, and row C those of a resting row B.
void finishRoll(Ticker& t) {
  t.displayIndex = t.rollTarget;
  // Row A has to take B's text before B is overwritten with C's.
  t.rowA = t.rowB;
  t.rowAOffset = 0;
  t.rowAOpacity = 1;
  t.rowB = t.rowC;
  t.rowBOffset = 22;
  t.rowBPhase = 0;
  t.rowCOffset = 44;
  t.rowCOpacity = 0;
  t.isTransitioning = false;
}

/// Starts the roll to step `to`.
void tickerAnimate(Ticker& t, const AgentTask* task, int to, double now) {
  // Only the incoming row and the roll's clock are set here. displayIndex keeps the old step until
  // finishRoll, and rows A and B move from where they rest.
  t.isTransitioning = true;
  t.rowC = stepAt(task, to);
  t.rowCOffset = 44;
  t.rowCOpacity = 0;
  t.rollStart = now;
  t.rollTarget = to;
}

/// Moves a running roll to `now`.
void advance(Ticker& t, double now) {
  if (!t.isTransitioning) return;
  // A clock reading before the start counts as zero, so the roll never runs backwards.
  const double since = std::max(0.0, now - t.rollStart);
  if (since >= ROLL_END) {
    finishRoll(t);
    return;
  }
  const float out = float(easeOut(since / ROLL_OUT));
  const float move = float(moveCurve(since / ROLL_MOVE));
  // Row A leaves on its own faster curve, while B and C share `move` and so stay 22 points apart
  // all the way.
  t.rowAOffset = -22 * out;
  t.rowAOpacity = 1 - out;
  t.rowBOffset = 22 - 22 * move;
  t.rowBPhase = move;
  t.rowCOffset = 44 - 22 * move;
  t.rowCOpacity = move;
}

/// Recolours the vertices from `from` on along x: `side` at the stops'
/// ends, `light` at the middle stop; their alpha is kept.
void shadeShimmer(ImDrawList* dl, int from, float x0, float width, double band, ImU32 side, ImU32 light) {
  // The stops are cut to the text's range. A band at 0.5 gives 0.2, 0.5 and 0.8, so a vertex at
  // 0.35 is half light. A paused band of -1 puts the last stop below the first, no vertex falls
  // between them and the text keeps the side colour.
  const float stops[3] = {float(std::max(0.0, band - 0.3)), float(std::clamp(band, 0.0, 1.0)),
                          float(std::min(1.0, band + 0.3))};
  const ImVec4 s = ImGui::ColorConvertU32ToFloat4(side);
  const ImVec4 l = ImGui::ColorConvertU32ToFloat4(light);
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    const float u = width > 0 ? (v.pos.x - x0) / width : 0;
    float k = 0;  // 0: side colour, 1: light colour
    if (u > stops[0] && u < stops[2]) {
      // The tests on the stops' distance avoid a division by zero when the band is at an edge and
      // two stops meet.
      if (u <= stops[1]) k = stops[1] > stops[0] ? (u - stops[0]) / (stops[1] - stops[0]) : 1;
      else k = stops[2] > stops[1] ? (stops[2] - u) / (stops[2] - stops[1]) : 1;
    }
    // Glyph vertices carry the row's opacity in their alpha, so it is read back and only the
    // colour is replaced.
    const float alpha = float((v.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    v.col = ImGui::ColorConvertFloat4ToU32({s.x + (l.x - s.x) * k, s.y + (l.y - s.y) * k, s.z + (l.z - s.z) * k, alpha});
  }
}

/// Multiplies the alpha of the vertices from `from` on by the strip's
/// fade: clear at its top and bottom edges, whole from 12% to 85%.
void fadeEdges(ImDrawList* dl, int from, float top, float height) {
  // Works on vertices already in the list, so it must run after the rows are drawn. With a
  // 44-point strip the top fade is 5.28 points high, and a vertex 2.64 points down keeps half its
  // alpha.
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    const float u = (v.pos.y - top) / height;
    float f = 1;
    if (u <= 0 || u >= 1) f = 0;
    else if (u < 0.12f) f = u / 0.12f;
    else if (u > 0.85f) f = (1 - u) / 0.15f;
    const ImU32 a = ImU32(float((v.col >> IM_COL32_A_SHIFT) & 0xFF) * f + 0.5f);
    v.col = (v.col & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
  }
}

// Scales the alpha the colour already has instead of replacing it: 255 at 0.5 becomes 128 after
// rounding. The clamp keeps the result within the alpha byte, so it can't spill into the other
// channels.
ImU32 withAlpha(ImU32 color, float alpha) {
  const ImU32 a = ImU32(float((color >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(alpha, 0.0f, 1.0f) + 0.5f);
  return (color & ~IM_COL32_A_MASK) | (a << IM_COL32_A_SHIFT);
}

struct RowDraw {
  std::string_view text;
  float phase = 0;
  bool active = false;
  bool shimmerPaused = true;
  float scale = 1;
  ImVec2 at;         // the row's top left, before scaling
  float opacity = 1;
  bool tappable = false;
};

/// One row; returns the diff id when its file edit was tapped.
std::optional<std::string> drawRow(ImDrawList* dl, const RowDraw& row, float width, double wallTime, const char* id) {
  // A fully faded row is neither drawn nor given a button, so it can't be tapped.
  if (row.opacity <= 0) return std::nullopt;
  const TickerRowLook look = tickerRowLook(row.phase, row.active);
  const float s = row.scale;
  const float midY = row.at.y + 11;  // scaled about the row's leading edge
  const float x = row.at.x;
  const float size = 13 * s;
  const float textY = midY - size * 0.62f;
  // The status mark, 12 points wide: a chevron over a check mark.
  const float cx = x + 6 * s;
  if (look.chevron > 0) {
    const ImU32 c = withAlpha(hexColor("#8E939C"), look.chevron * row.opacity);
    dl->AddLine({cx - 1.5f * s, midY - 3.5f * s}, {cx + 2 * s, midY}, c, 1.5f * s);
    dl->AddLine({cx + 2 * s, midY}, {cx - 1.5f * s, midY + 3.5f * s}, c, 1.5f * s);
  }
  if (look.checkmark > 0) {
    const ImU32 c = withAlpha(hexColor("#454850"), look.checkmark * row.opacity);
    dl->AddLine({cx - 3.5f * s, midY}, {cx - 1 * s, midY + 2.5f * s}, c, 1.3f * s);
    dl->AddLine({cx - 1 * s, midY + 2.5f * s}, {cx + 3.5f * s, midY - 3 * s}, c, 1.3f * s);
  }
  const float textX = x + (12 + 6) * s;
  // The room left after the mark and its gap, 18 points at full scale; it stops at zero in a very
  // narrow strip.
  const float room = std::max(width - (textX - row.at.x), 0.0f);
  const auto diff = parseDiffStep(row.text);
  std::string counts[2];
  float countsWidth = 0;
  if (diff) {
    // A count of zero leaves its string empty, which takes no width and is skipped below. Three
    // added and none removed shows only " +3".
    if (diff->added >= 1) counts[0] = " +" + std::to_string(diff->added);
    if (diff->removed >= 1) counts[1] = std::string(" ") + std::string(minusSign()) + std::to_string(diff->removed);
    countsWidth = textWidth(counts[0], 10 * s) + textWidth(counts[1], 10 * s);
  }
  // The counts' width is taken off first, so a long file name is shortened and the counts stay
  // whole.
  const std::string shown = fitText(diff ? std::string_view(diff->file) : row.text, size, std::max(room - countsWidth, 0.0f));
  if (look.shimmer > 0) {
    // Remembers where the text's vertices start, so the shimmer recolours this text and not the
    // mark drawn before it.
    const int from = dl->VtxBuffer.Size;
    drawText(dl, {textX, textY}, size, withAlpha(IM_COL32_WHITE, look.shimmer * row.opacity), shown);
    const double band = row.shimmerPaused ? -1.0 : shimmerSweep(wallTime);
    shadeShimmer(dl, from, textX, textWidth(shown, size), band, hexColor("#7c818a"), hexColor("#F2F3F5"));
  }
  // Drawn over the shimmering copy at the same place, so the two crossfade while the row's phase
  // runs.
  if (look.plain > 0) drawText(dl, {textX, textY}, size, withAlpha(hexColor(look.color), look.plain * row.opacity), shown);
  float cursor = textX + textWidth(shown, size);
  const float countsY = midY - 10 * s * 0.62f;
  if (!counts[0].empty()) {
    drawText(dl, {cursor, countsY}, 10 * s, withAlpha(hexColor("#22C55E"), row.opacity), counts[0]);
    cursor += textWidth(counts[0], 10 * s);
  }
  if (!counts[1].empty()) drawText(dl, {cursor, countsY}, 10 * s, withAlpha(hexColor("#F4505E"), row.opacity), counts[1]);
  if (!diff || !row.tappable) return std::nullopt;
  // The whole row, empty space included, takes the tap.
  ImGui::SetCursorScreenPos(row.at);
  // ImGui asserts on a zero-sized invisible button, hence the minimum width of one point.
  if (ImGui::InvisibleButton(id, {std::max(width, 1.0f), 22 * s})) return diff->id;
  return std::nullopt;
}

}  // namespace

std::string_view sessionLineColor(BotState state) {
  switch (state) {
    case BotState::working:
    case BotState::thinking:
    case BotState::searching: return "#60A5FA";
    case BotState::approval: return "#F59E0B";
    case BotState::question: return "#22D3EE";
    case BotState::error:
    case BotState::ratelimit: return "#F87171";
    case BotState::finished: return "#4ADE80";
    default: return "#6B7079";
  }
}

SessionLinesLayout sessionLinesLayout(std::size_t count) {
  if (count <= 3) return {count, std::nullopt};
  // The overflow row takes the third place, so the list never exceeds three rows: five sessions
  // show two and "+3".
  return {2, "+" + std::to_string(count - 2)};
}

float drawSessionLines(ImDrawList* dl, ImVec2 at, float width, const std::vector<SessionLine>& lines) {
  const SessionLinesLayout layout = sessionLinesLayout(lines.size());
  float y = at.y;
  for (std::size_t i = 0; i < layout.shown; ++i, y += 13 + 3) {
    const SessionLine& line = lines[i];
    dl->AddCircleFilled({at.x + 2.5f, y + 6.5f}, 2.5f, hexColor(sessionLineColor(line.state)));
    float x = at.x + 5 + 5;
    // The title keeps its width before the step gives way.
    const std::string title = fitText(line.title, 11, std::max(at.x + width - x, 0.0f));
    drawText(dl, {x, y}, 11, hexColor(line.isShown ? "#F5F6F8" : "#C5C8CD"), title);
    // A second copy 0.4 points to the right thickens the title of the session on show.
    if (line.isShown) drawText(dl, {x + 0.4f, y}, 11, hexColor("#F5F6F8"), title);
    x += textWidth(title, 11) + 5;
    if (x < at.x + width) drawText(dl, {x, y}, 11, hexColor("#6B7079"), fitText(line.lastStep, 11, at.x + width - x));
  }
  if (layout.more) {
    drawText(dl, {at.x, y + 1}, 10, hexColor("#6B7079"), *layout.more);
    y += 13 + 3;
  }
  // Each row adds 16 points, of which the last 3 are a gap below it. Three rows give 48 - 3 = 45,
  // and an empty list gives 0.
  return y - at.y - (y > at.y ? 3 : 0);
}

bool tickerActive(const AgentTask* task) {
  return task != nullptr && (task->state == BotState::working || task->state == BotState::thinking);
}

void updateTicker(Ticker& t, const AgentTask* task, double now) {
  // Comes before the comparison, so that a roll which is over is settled first and can't block a
  // new one.
  advance(t, now);
  // The first update places the rows without a roll, as there is no earlier step to roll from.
  if (!t.onScreen) {
    t.onScreen = true;
    t.seenSteps = task ? task->steps : std::vector<std::string>{};
    place(t, task, task ? task->stepIndex : -1);
    return;
  }
  // A named empty list lets both branches refer to an existing vector, so the steps are not copied
  // on each update.
  const std::vector<std::string> empty;
  const std::vector<std::string>& steps = task ? task->steps : empty;
  // Only a changed list gets past this point; a stepIndex that moves alone starts no roll.
  if (steps == t.seenSteps) return;
  t.seenSteps = steps;
  // A change during a roll is dropped; the rows catch up at the next one.
  if (task == nullptr || steps.empty() || t.isTransitioning) return;
  if (t.displayIndex < 0) {
    place(t, task, task->stepIndex);
    return;
  }
  // The list may change while the current step stays the same, for instance when later steps are
  // added; nothing has to move then.
  if (task->stepIndex == t.displayIndex && t.rowB == stepAt(task, task->stepIndex)) return;
  tickerAnimate(t, task, task->stepIndex, now);
  advance(t, now);
}

TickerRowLook tickerRowLook(float p, bool active) {
  if (!active) return {0, 1, 0, 1, p < 0.5f ? "#C9CDD4" : "#6B7079"};
  // The looks overlap on the way. At phase 0.5 both marks are clear, the shimmer is at 0.2 and the
  // plain text at 0.6; the chevron is gone before the check mark appears.
  return {std::max(0.0f, 1 - 2 * p), std::max(0.0f, 2 * p - 1), std::max(0.0f, 1 - 1.6f * p),
          std::min(1.0f, std::max(0.0f, 2 * p - 0.4f)), "#6B7079"};
}

// The range reaches past both ends of the text. Halfway through a cycle, at 1.1 s, the band is at
// 0.5, the middle.
double shimmerSweep(double seconds) { return std::fmod(seconds, 2.2) / 2.2 * 1.2 - 0.1; }

std::optional<std::string> drawTicker(ImDrawList* dl, ImVec2 at, float width, const Ticker& t, const AgentTask* task,
                                      double wallTime, bool viewActive) {
  const bool active = tickerActive(task);
  std::optional<std::string> tapped;
  dl->PushClipRect(at, {at.x + width, at.y + TICKER_HEIGHT}, true);
  const int from = dl->VtxBuffer.Size;
  const float a = TICKER_COMPLETED_SCALE;
  // Shrinks the current row to the completed row's scale as its phase goes from 0 to 1.
  const float bScale = 1 - (1 - a) * t.rowBPhase;
  ImGui::PushID("ticker");
  RowDraw rowA{t.rowA, 1, active, true, a, {at.x - 10, at.y + t.rowAOffset}, t.rowAOpacity, true};
  if (auto e = drawRow(dl, rowA, width, wallTime, "##rowA")) tapped = e;
  RowDraw rowB{t.rowB, t.rowBPhase, active, !viewActive, bScale, {at.x - 10 * t.rowBPhase, at.y + t.rowBOffset}, 1, true};
  if (auto e = drawRow(dl, rowB, width, wallTime, "##rowB")) tapped = e;
  // The incoming row takes no tap; it gets one once finishRoll has made it row B.
  RowDraw rowC{t.rowC, 0, active, !viewActive, 1, {at.x, at.y + t.rowCOffset}, t.rowCOpacity, false};
  (void)drawRow(dl, rowC, width, wallTime, "##rowC");
  ImGui::PopID();
  fadeEdges(dl, from, at.y, TICKER_HEIGHT);
  dl->PopClipRect();
  return tapped;
}

bool tickerMoves(const Ticker& t, const AgentTask* task) { return t.isTransitioning || tickerActive(task); }

}  // namespace pemma
