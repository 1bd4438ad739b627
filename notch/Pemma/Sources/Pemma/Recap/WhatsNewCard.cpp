/*
 * Draws a card of two pages: page 0 lists a release's items in two columns, and any other page
 * shows the user's totals in three columns with a word of thanks. drawWhatsNewCard draws the page
 * it is given and returns the button pressed; turning the page is left to the caller. The small
 * helpers draw the title row, the icon tiles and wrapped text, while chipParts and shortCount turn
 * raw totals into short strings.
 */
#include "WhatsNewCard.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include <OlvaneKit/Flow/FlowHub.hpp>
#include <platform/lang.hpp>

#include "../Screens/IslandControls.hpp"

namespace pemma {

namespace {

// The title must keep its "%@": drawWhatsNewCard replaces it without checking that it was found,
// and std::string::replace throws for a position past the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> texts{{
    {"whatsnew.title %@", "What's new in Pemma %@"},
    {"whatsnew.next", "Next"},
    {"whatsnew.all-changes", "All changes"},
    {"whatsnew.so-far", "What Pemma has done for you so far"},
    {"whatsnew.thanks", "Thank you for working with Pemma."},
    {"whatsnew.stat.sessions", "agent sessions"},
    {"whatsnew.stat.agent-time", "agent time"},
    {"whatsnew.stat.lines", "lines added"},
    {"whatsnew.stat.approvals", "approvals"},
    {"whatsnew.stat.words", "words dictated"},
    {"whatsnew.stat.saved", "time saved"},
    {"whatsnew.stat.notes", "meeting notes"},
    {"OK", "OK"},
}};

constexpr const char* primary = "#F1F2F4";
constexpr const char* secondary = "#8E939C";
constexpr const char* iconBlue = "#93C5FD";
constexpr const char* blue = "#3B82F6";
constexpr float leading = 116, trailing = 16, vertical = 12, gap = 8, buttonHeight = 12.5f + 14;

/// The title row: the title and the two step dots at the trailing edge.
void header(ImDrawList* dl, ImVec2 at, float right, std::string_view title, int step) {
  // The active dot is 14 wide, the other 5, with 4 between. The sum of 23 is the same for either
  // step, so the title's room does not change with the page.
  const float dotsWidth = 14 + 4 + 5;
  drawText(dl, at, 14, hexColor(primary), fitText(title, 14, right - at.x - dotsWidth - 6, Weight::semibold), Weight::semibold);
  float x = right - dotsWidth;
  for (int i = 0; i < 2; ++i) {
    const float w = i == step ? 14 : 5;
    dl->AddRectFilled({x, at.y + 6}, {x + w, at.y + 11}, i == step ? hexColor(blue) : IM_COL32(255, 255, 255, 46), 2.5f);
    x += w + 4;
  }
}

/// An icon tile: the symbol's first letter stands in for the picture.
void iconTile(ImDrawList* dl, ImVec2 at, std::string_view symbolName) {
  dl->AddRectFilled(at, {at.x + 24, at.y + 24}, hexColor(blue, 0.18f), 7);
  // The cast to unsigned char matters because toupper is undefined for negative values. An empty
  // name gives "?".
  const std::string mark(1, static_cast<char>(std::toupper(static_cast<unsigned char>(symbolName.empty() ? '?' : symbolName[0]))));
  drawText(dl, {at.x + 12 - textWidth(mark, 11, Weight::semibold) / 2, at.y + 6}, 11, hexColor(iconBlue), mark, Weight::semibold);
}

/// At most two lines of `text` in `width`, the second cut with "…".
void twoLines(ImDrawList* dl, ImVec2 at, float size, ImU32 color, std::string_view text, float width) {
  std::string first;
  std::size_t used = 0;
  // Tries a break at each space and, by running to i == size(), at the end of the text. `used` is
  // the length of the longest start that fits. A first word wider than the line is accepted all
  // the same, and fitText cuts it.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ' ') continue;
    if (textWidth(text.substr(0, i), size) > width && used > 0) break;
    used = i;
    if (i == text.size()) break;
  }
  if (used == 0) used = text.size();
  drawText(dl, at, size, color, fitText(text.substr(0, used), size, width));
  if (used < text.size())
    drawText(dl, {at.x, at.y + size + 2}, size, color, fitText(text.substr(used + 1), size, width));
}

}  // namespace

std::string_view whatsNewText(std::string_view key) {
  for (const auto& [k, text] : texts)
    if (k == key) return text;
  return key;
}

// Below 10,000 the number is written in full; above that it gets one decimal and a unit.
std::string shortCount(std::int64_t n) {
  if (n < 10'000) return fmt::format("{}", n);
  auto shortened = [](double value, const char* unit) {
    std::string text = fmt::format("{:.1f}", value);
    // Drops a zero decimal: 10,000 reads "10k", not "10.0k".
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text + unit;
  };
  // The integer division cuts instead of rounding: 12,345 becomes 123 and then "12.3k", and
  // 999,999 gives "999.9k", never "1000k".
  if (n < 1'000'000) return shortened(static_cast<double>(n / 100) / 10, "k");
  // In the same way 1,250,000 becomes 12 and then "1.2M".
  return shortened(static_cast<double>(n / 100'000) / 10, "M");
}

// Agent time and time saved are written as durations, the other kinds as short counts. A new
// ChipKind needs a case here, or its chip comes out with empty texts.
ChipParts chipParts(const WhatsNew::Chip& chip) {
  using K = WhatsNew::ChipKind;
  auto label = [](std::string_view key) { return std::string(whatsNewText(key)); };
  switch (chip.kind) {
    case K::sessions: return {shortCount(chip.value), label("whatsnew.stat.sessions")};
    case K::agentTime: return {HubInsightsPage::duration(double(chip.value)), label("whatsnew.stat.agent-time")};
    case K::lines: return {shortCount(chip.value), label("whatsnew.stat.lines")};
    case K::approvals: return {shortCount(chip.value), label("whatsnew.stat.approvals")};
    case K::words: return {shortCount(chip.value), label("whatsnew.stat.words")};
    case K::saved: return {HubInsightsPage::duration(double(chip.value)), label("whatsnew.stat.saved")};
    case K::notes: return {shortCount(chip.value), label("whatsnew.stat.notes")};
  }
  return {};
}

WhatsNewAction drawWhatsNewCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const std::optional<WhatsNew::Release>& release,
                                int page, const WhatsNew::Stats& stats, std::string_view runningVersion) {
  cardBackground(dl, a, b, Wash::indigo);
  const float left = a.x + leading, right = b.x - trailing, width = right - left;
  float y = a.y + vertical;
  // The buttons hang from the bottom edge, so they stay in place however much content lies above.
  const float buttonsTop = b.y - vertical - buttonHeight;
  WhatsNewAction action = WhatsNewAction::none;
  if (page == 0) {
    std::string title(whatsNewText("whatsnew.title %@"));
    // Without a release the title names the running version; the item list is then empty, but both
    // buttons are still drawn.
    title.replace(title.find("%@"), 2, release ? std::string_view(release->version) : runningVersion);
    header(dl, {left, y}, right, title, 0);
    y += 17 + gap;
    // A card 520 wide leaves 520 - 116 - 16 = 388, so a column is (388 - 12) / 2 = 188. The lower
    // bound of 10 keeps widths positive on a very narrow card.
    const float column = std::max(10.0f, (width - 12) / 2);
    // Spanish is listed ahead of English; in other cases only English is asked for.
    const std::vector<std::string> languages =
        platform::lang::spanish() ? std::vector<std::string>{"es", "en"} : std::vector<std::string>{"en"};
    const std::size_t count = release ? release->items.size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
      const WhatsNew::Item& item = release->items[i];
      // Items fill row by row: i = 3 goes to the right column (3 % 2 = 1) of the second row (3 / 2
      // = 1), 49 below the first.
      const float x = left + static_cast<float>(i % 2) * (column + 12);
      const float top = y + static_cast<float>(i / 2) * (24 + 16 + 9);
      // Stops once a tile would come closer than the gap to the buttons. Later items lie in the
      // same row or further down, so none of them could fit either.
      if (top + 24 > buttonsTop - gap) break;
      iconTile(dl, {x, top}, WhatsNew::symbol(item.icon));
      const float textLeft = x + 24 + 8, textWidthLeft = column - 24 - 8;
      drawText(dl, {textLeft, top}, 12, hexColor(primary), fitText(WhatsNew::text(item.title, languages), 12, textWidthLeft, Weight::semibold),
               Weight::semibold);
      twoLines(dl, {textLeft, top + 12 + 2}, 10.5f, hexColor(secondary), WhatsNew::text(item.detail, languages), textWidthLeft);
    }
    float nextWidth = 0;
    if (capsuleButton(dl, "whatsnew.next", {left, buttonsTop}, whatsNewText("whatsnew.next"), ButtonLook::primary, true, &nextWidth))
      action = WhatsNewAction::next;
    if (capsuleButton(dl, "whatsnew.all-changes", {left + nextWidth + 8, buttonsTop}, whatsNewText("whatsnew.all-changes"),
                      ButtonLook::secondary))
      action = WhatsNewAction::allChanges;
    return action;
  }
  header(dl, {left, y}, right, whatsNewText("whatsnew.so-far"), 1);
  y += 17 + gap;
  const std::vector<WhatsNew::Chip> chips = WhatsNew::chips(stats, 6);
  // With a width of 388 this is (388 - 20) / 3, about 122.7 for each of the three columns.
  const float column = std::max(10.0f, (width - 2 * 10) / 3);
  for (std::size_t i = 0; i < chips.size(); ++i) {
    const ChipParts parts = chipParts(chips[i]);
    const float x = left + static_cast<float>(i % 3) * (column + 10);
    const float top = y + static_cast<float>(i / 3) * (16 + 1 + 9.5f + 8);
    dl->AddCircleFilled({x + 4, top + 9}, 3.5f, hexColor(iconBlue));
    drawText(dl, {x + 13, top}, 16, hexColor(primary), fitText(parts.value, 16, column - 13, Weight::semibold), Weight::semibold);
    drawText(dl, {x, top + 17}, 9.5f, hexColor(secondary), fitText(parts.label, 9.5f, column));
  }
  // (size + 2) / 3 rounds up to full rows: 4 chips take 2 rows of 34.5. The - 8 removes the
  // spacing after the last row before the normal gap is added, so y moves by 69.
  if (!chips.empty()) y += static_cast<float>((chips.size() + 2) / 3) * (16 + 1 + 9.5f + 8) - 8 + gap;
  twoLines(dl, {left, y}, 11, hexColor(secondary), whatsNewText("whatsnew.thanks"), width);
  if (capsuleButton(dl, "whatsnew.ok", {left, buttonsTop}, whatsNewText("OK"), ButtonLook::secondary)) action = WhatsNewAction::ok;
  return action;
}

}  // namespace pemma
