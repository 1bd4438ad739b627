/*
 * Lays out and paints the one-text screens straight into an ImGui draw list on each call, keeping
 * nothing between frames. The result card's height and its drawing use the same layout constants,
 * so an island sized by resultIslandHeight has room for the rows, note and buttons that drawResult
 * places. Of the card's buttons, Open is handed back to the caller as an event, while Copy runs
 * the callback and Close changes the state on the spot.
 */
#include "TextScreens.hpp"

#include <imgui.h>

#include <OlvaneKit/Shared/AppState.hpp>

#include <algorithm>

#include "IslandControls.hpp"
#include "OpenTargets.hpp"
#include "PromptScreen.hpp"

#include <platform/text.hpp>

namespace pemma {

namespace {

/// Text filled with the shimmer's fixed gradient: grey, white at 40 % of
/// its width, grey again from 70 %.
void shimmeringText(ImDrawList* dl, ImVec2 at, float size, std::string_view text) {
  const float w = textWidth(text, size);
  const ImU32 grey = hexColor("#7C818A");
  drawText(dl, at, size, grey, text);
  // The bright part: white text clipped to narrow bands, fading from the
  // peak at 0.4 to grey at 0 and 0.7.
  constexpr int bands = 14;
  // Each band covers 0.05 of the width and redraws the whole text, so only the clip decides which
  // part shows. Band 7 spans 0.35 to 0.40: its middle 0.375 gives strength 0.9375 and alpha 239.
  // Beyond 0.7 the grey drawn first is left as it is.
  for (int i = 0; i < bands; ++i) {
    const float t0 = 0.7f * float(i) / bands, t1 = 0.7f * float(i + 1) / bands;
    const float mid = (t0 + t1) / 2;
    const float strength = mid < 0.4f ? mid / 0.4f : (0.7f - mid) / 0.3f;
    // Intersecting with the current clip keeps the bands inside whatever area the caller has
    // already clipped to.
    dl->PushClipRect({at.x + w * t0, at.y - 2}, {at.x + w * t1, at.y + size * 1.4f}, true);
    drawText(dl, at, size, IM_COL32(255, 255, 255, int(255 * std::clamp(strength, 0.0f, 1.0f))), text);
    dl->PopClipRect();
  }
}

}  // namespace

std::string searchingLabel(const std::optional<PromptContext>& context) {
  if (!context) return "Claude is searching…";
  const std::string& name = context->kind == PromptContext::Kind::window ? context->title : context->name;
  return "Claude is reading " + name + "…";
}

std::optional<std::string> resultLink(const SearchResult& result) {
  if (result.items.empty() || !result.items.front().url) return std::nullopt;
  const std::string& url = *result.items.front().url;
  std::string trimmed(platform::text::trim(url));
  // The check runs on the trimmed copy, the same string that is returned and later opened. An
  // address of blanks alone counts as none.
  if (trimmed.empty() || !safeWebURL(trimmed)) return std::nullopt;
  return trimmed;
}

std::string resultCopyText(const SearchResult& result) {
  std::string out;
  // Takes in every item, also those past the three rows the card shows. The break goes before each
  // item but the first, so the text has no trailing newline.
  for (std::size_t i = 0; i < result.items.size(); ++i) {
    if (i > 0) out += '\n';
    out += result.items[i].label + ": " + result.items[i].detail;
  }
  return out;
}

// The card's layout, shared by the drawing and the height: title, rows,
// the note's line and the button row, below the island's 40-point header.
constexpr float RESULT_TOP = 10, RESULT_TITLE = 15 + 7, RESULT_ROW = 12.5f + 12 + 4, RESULT_NOTE = 11 + 7,
                RESULT_BUTTONS = 26, RESULT_BOTTOM = 12, ISLAND_HEADER = 40, CARD_INSET = 8;

double resultIslandHeight(const SearchResult& result) {
  const std::size_t rows = std::min<std::size_t>(3, result.items.size());
  // Three rows and a note give 10 + 22 + 85.5 + 3 + 18 + 26 + 12 = 176.5, and 224.5 with header
  // and inset. With no rows and no note the sum is 121, so the floor of 160 applies.
  const float card = RESULT_TOP + RESULT_TITLE + RESULT_ROW * float(rows) + 3 + (result.note ? RESULT_NOTE : 0) +
                     RESULT_BUTTONS + RESULT_BOTTOM;
  return std::max(160.0, double(ISLAND_HEADER + card + CARD_INSET));
}

void drawSearching(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state, ChipGlow* glow) {
  cardBackground(dl, a, b, Wash::indigo);
  const float left = a.x + 84;
  const float chipH = state.promptContext ? 11.5f + 8 + 8 : 0;
  // Centres chip and line as one block: with a context the chip takes 27.5 points above the
  // 13.5-point line, without one the line is centred alone.
  float y = (a.y + b.y) / 2 - (chipH + 13.5f) / 2;
  if (state.promptContext) {
    contextChip(dl, {left, y}, *state.promptContext,
                glow ? glow->at(*state.promptContext, ImGui::GetFrameCount(), ImGui::GetTime()) : 0);
    y += chipH;
  }
  shimmeringText(dl, {left, y}, 13.5f, searchingLabel(state.promptContext));
}

std::optional<ScreenEvent> drawResult(ImDrawList* dl, ImVec2 a, ImVec2 b, AppState& state,
                                      const std::function<void(const std::string&)>& copy) {
  cardBackground(dl, a, b, Wash::green);
  if (!state.searchResult) return std::nullopt;
  const SearchResult& result = *state.searchResult;
  const float left = a.x + 84, right = b.x - 16;
  float y = a.y + RESULT_TOP;
  drawText(dl, {left, y}, 15, hexColor("#F5F6F8"), fitText(result.title, 15, right - left));
  // The second pass, half a point to the right, thickens the title to look semibold.
  drawText(dl, {left + 0.5f, y}, 15, hexColor("#F5F6F8"), fitText(result.title, 15, right - left));
  y += RESULT_TITLE;
  for (std::size_t i = 0; i < std::min<std::size_t>(3, result.items.size()); ++i) {
    const ResultItem& item = result.items[i];
    dl->AddRectFilled({left, y}, {right, y + 12.5f + 12}, IM_COL32(255, 255, 255, 13), 10);
    // The detail gets at most half the row and the label what is left after 30 points of insets
    // and gap. In a row 200 wide, a long detail is cut to 100 and the label to 70.
    const float detailW = std::min(textWidth(item.detail, 12.5f), (right - left) / 2);
    const std::string detail = fitText(item.detail, 12.5f, detailW);
    drawText(dl, {left + 10, y + 6}, 12.5f, hexColor("#F5F6F8"), fitText(item.label, 12.5f, right - left - 30 - detailW));
    drawText(dl, {right - 10 - textWidth(detail, 12.5f), y + 6}, 12.5f, hexColor("#9398A1"), detail);
    y += RESULT_ROW;
  }
  // The same 3 points are counted in resultIslandHeight; change both together.
  y += 3;
  if (result.note) {
    drawText(dl, {left, y}, 11, hexColor("#6E737C"), fitText(*result.note, 11, right - left));
    y += RESULT_NOTE;
  }
  std::optional<ScreenEvent> event;
  const auto link = resultLink(result);
  float w = 0;
  if (capsuleButton(dl, "result-open", {left, y}, "Open", ButtonLook::primary, link.has_value(), &w) && link)
    event = ScreenEvent{ScreenEvent::Kind::openLink, *link, std::nullopt};
  // IsItemHovered asks about the last item submitted, so this must stay between Open and Copy. The
  // "%s" keeps percent signs in an address, as in "%20", from being read as a format.
  if (ImGui::IsItemHovered() && link) ImGui::SetTooltip("%s", link->c_str());
  float x = left + w + 8;
  if (capsuleButton(dl, "result-copy", {x, y}, "Copy", ButtonLook::secondary, true, &w) && copy) copy(resultCopyText(result));
  x += w + 8;
  if (capsuleButton(dl, "result-close", {x, y}, "Close", ButtonLook::secondary)) {
    state.view = state.tasks.empty() ? IslandView::empty : IslandView::overview;
    state.signalChange();
  }
  return event;
}

void drawNote(ImDrawList* dl, ImVec2 a, ImVec2 b, const AppState& state) {
  cardBackground(dl, a, b, Wash::none);
  constexpr float size = 15;
  const float left = a.x + 98, width = b.x - 16 - left;
  const std::string& text = state.noteMessage;
  const float h = ImGui::GetFont()->CalcTextSizeA(size, 1e9f, width, text.data(), text.data() + text.size()).y;
  // A note taller than the card starts 8 points below its top and runs over at the bottom, so its
  // beginning stays in view.
  const ImVec2 at{left, std::max(a.y + 8, (a.y + b.y) / 2 - h / 2)};
  drawText(dl, at, size, hexColor("#F5F6F8"), text, width);
  drawText(dl, {at.x + 0.5f, at.y}, size, hexColor("#F5F6F8"), text, width);  // semibold
}

}  // namespace pemma
