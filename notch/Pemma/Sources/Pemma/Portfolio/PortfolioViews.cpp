/*
 * Turns the controller's accounts into a plain `PortfolioCard` of ready-made strings, then draws
 * that card with ImGui. `portfolioCard` does the sorting, formatting and choice of what to hide;
 * `drawPortfolioCard` keeps its result between frames and rebuilds it when the controller's change
 * count moves. Drawing walks the sections from top to bottom, skips those outside the visible area
 * and hands each visible row to `drawRow`, which gets its price line from `portfolioSparkline`.
 * The section heights used for scrolling and for drawing come from the same constants, so the two
 * stay in step.
 */
#include "PortfolioViews.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Portfolio/PortfolioPrices.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Cards/IntegrationStatus.hpp>
#include <Pemma/Feeds/FeedCardParts.hpp>
#include <Pemma/Screens/IslandControls.hpp>

#include "PortfolioController.hpp"

namespace pemma {

namespace {

constexpr const char* GREEN = "#4CAF50";
constexpr const char* RED = "#F4505E";

// A negative number brings its own minus sign, so only zero and gains get a sign added: 2.34 gives
// "+2.3%", 0 gives "+0.0%" and -1.52 gives "-1.5%".
std::string changeText(double change) { return change >= 0 ? fmt::format("+{:.1f}%", change) : fmt::format("{:.1f}%", change); }

}  // namespace

// Builds the card without drawing anything. A status and sections exclude each other: while
// loading or without accounts it returns early with `sections` empty, and the total is set only
// once loading is done and the sum is above zero.
PortfolioCard portfolioCard(const PortfolioController& portfolio, const Defaults& defaults) {
  PortfolioCard card;
  card.accent = pillAccent(PortfolioController::PILL, "#FFD700", defaults);
  double total = 0;
  for (const auto& a : portfolio.accounts()) total += a.value();
  if (portfolio.loaded() && total > 0) card.total = formatValue(total);
  if (!portfolio.loaded()) card.status = std::string(portfolio_text::LOADING);
  else if (portfolio.accounts().empty()) card.status = std::string(portfolio_text::NO_ACCOUNTS);
  if (card.status) return card;
  for (const auto& a : portfolio.accounts()) {
    PortfolioCard::Section section;
    section.title = a.title();
    section.error = a.fetchError;
    // An account with an error shows neither value nor rows, only the error. One worth nothing
    // keeps its title and any rows but gets no value.
    if (!a.fetchError && !a.holdings.empty() && a.value() > 0) section.value = formatValue(a.value());
    if (!a.fetchError) {
      std::vector<PortfolioHolding> byValue = a.holdings;
      // Sorts a copy, as the controller's accounts are const here. The stable sort keeps holdings
      // of equal value in the order the account lists them, so they don't swap places between
      // rebuilds.
      std::stable_sort(byValue.begin(), byValue.end(),
                       [](const PortfolioHolding& l, const PortfolioHolding& r) { return l.value() > r.value(); });
      for (const auto& h : byValue) {
        PortfolioCard::Row row;
        row.symbol = h.symbol;
        row.amount = formatAmount(h.amount);
        if (h.change24h) {
          row.change = changeText(*h.change24h);
          row.rising = *h.change24h >= 0;
        }
        if (h.price > 0) row.value = formatValue(h.value());
        if (h.priceHistory.size() >= 2) row.history = h.priceHistory;
        // The line needs a colour even when no 24-hour change is known; it then counts as rising
        // and is drawn green.
        row.historyRising = !h.change24h || *h.change24h >= 0;
        section.rows.push_back(std::move(row));
      }
    }
    card.sections.push_back(std::move(section));
  }
  return card;
}

// Spreads the points evenly over the width and flips the y axis, since screen y grows downwards.
// Prices 10, 20, 15 in a 36 by 14 box give (0,14), (18,0), (36,7). Fewer than two prices give no
// points, which also keeps `n` from being zero.
std::vector<ImVec2> portfolioSparkline(const std::vector<double>& prices, ImVec2 size) {
  if (prices.size() < 2) return {};
  const auto [lo, hi] = std::ranges::minmax(prices);
  // A flat series would divide by zero; with a range of 1 each point gets offset 0 and lands on
  // the bottom edge.
  const double range = hi - lo == 0 ? 1 : hi - lo;
  std::vector<ImVec2> out;
  const double n = double(prices.size() - 1);
  for (std::size_t i = 0; i < prices.size(); ++i)
    out.push_back({float(double(i) * size.x / n), float(size.y - (prices[i] - lo) / range * size.y)});
  return out;
}

namespace {

constexpr float SECTION_TITLE = 14 + 2;
// A row is 18 high plus a gap of 2. `drawRow` repeats the 18 for its hover box, so a change of row
// height has to be made in both places.
constexpr float ROW = 18 + 2;
constexpr float SECTION_GAP = 4;

// The full height of a section including its trailing gap: three rows give 16 + 60 + 4 = 80.
float sectionHeight(const PortfolioCard::Section& s) { return SECTION_TITLE + float(s.rows.size()) * ROW + SECTION_GAP; }

// Lays out the symbol and amount from the left, and the value, change and price line from the
// right. `rx` moves left only past the parts that are present, so a missing value or change leaves
// no hole. `id` has to differ between rows, because the invisible button has the same label in
// each.
void drawRow(ImDrawList* dl, const PortfolioCard::Row& row, float left, float right, float y, int id) {
  const ImVec2 a{left, y}, b{right, y + 18};
  ImGui::SetCursorScreenPos(a);
  ImGui::PushID(id);
  ImGui::InvisibleButton("##portfolio-row", {b.x - a.x, b.y - a.y});
  if (ImGui::IsItemHovered()) dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 13), 4);
  ImGui::PopID();
  float cx = a.x + 8;
  drawText(dl, {cx, y + 2}, 11, hexColor("#E8E9EC"), fitText(row.symbol, 11, 36, Weight::semibold), Weight::semibold);
  cx += 36 + 6;
  drawText(dl, {cx, y + 3}, 10, hexColor("#8E939C"), row.amount);
  float rx = b.x - 8;
  if (row.value) {
    rx -= textWidth(*row.value, 11, Weight::medium);
    drawText(dl, {rx, y + 2}, 11, hexColor("#C5C8CD"), *row.value, Weight::medium);
    rx -= 6;
  }
  if (row.change) {
    rx -= textWidth(*row.change, 9, Weight::medium);
    drawText(dl, {rx, y + 4}, 9, hexColor(row.rising ? GREEN : RED), *row.change, Weight::medium);
    rx -= 6;
  }
  const auto points = portfolioSparkline(row.history, {36, 14});
  if (!points.empty()) {
    std::vector<ImVec2> placed;
    for (const ImVec2& p : points) placed.push_back({rx - 36 + p.x, y + 2 + p.y});
    dl->AddPolyline(placed.data(), int(placed.size()), hexColor(row.historyRising ? GREEN : RED), 0, 1.2f);
  }
}

}  // namespace

// The static variables hold the scroll position and the built card between calls, so there is one
// such state for the whole program, whichever frame it is drawn into.
void drawPortfolioCard(CardFrame& frame, PortfolioController* portfolio, const Defaults& defaults) {
  if (portfolio == nullptr) return;
  // Coming on screen (not drawn the frame before): a refresh when the last
  // is over 30 s old, and the list from its top.
  static int lastFrame = -2;
  static float scroll = 0;
  const int thisFrame = ImGui::GetFrameCount();
  // Starting `lastFrame` at -2 makes a first draw on frame 0 count as coming on screen too. A
  // second draw within the same frame does not, so it neither resets the scroll nor asks for
  // another refresh.
  if (lastFrame != thisFrame - 1 && lastFrame != thisFrame) {
    portfolio->refreshIfStale(30);
    scroll = 0;
  }
  lastFrame = thisFrame;

  // The rows are sorted and formatted once per change of the controller,
  // not every frame.
  static const PortfolioController* builtFor = nullptr;
  static std::uint64_t builtAt = 0;
  static PortfolioCard card;
  // The pointer is compared as well as the count, since a different controller could happen to
  // have the same count.
  if (builtFor != portfolio || builtAt != portfolio->changes()) {
    card = portfolioCard(*portfolio, defaults);
    builtFor = portfolio;
    builtAt = portfolio->changes();
  }
  // The accent depends on `defaults`, which the controller's change count does not cover, so it is
  // read again on each draw rather than kept with the cached card.
  card.accent = pillAccent(PortfolioController::PILL, "#FFD700", defaults);

  ImDrawList* dl = frame.dl;
  const float left = frame.left();
  float y = frame.a.y + 4 + 6;
  drawCardHeader(dl, left, y, card.accent, portfolio_text::TITLE, "");
  if (card.total) {
    const float w = textWidth(*card.total, 11, Weight::medium);
    drawText(dl, {frame.b.x - 36 - w, y + 1}, 11, hexColor("#C5C8CD"), *card.total, Weight::medium);
  }
  y += 15;
  if (card.status) {
    drawText(dl, {frame.a.x + 116, y + 8}, 11, hexColor("#6B7079"), *card.status);
    return;
  }
  y += 5;
  const float right = frame.b.x - 12;
  // The sections scroll with the wheel over them; only what is in view is
  // drawn, however many rows the accounts hold.
  const float top = y, bottom = frame.b.y;
  float content = 0;
  for (const auto& section : card.sections) content += sectionHeight(section);
  if (ImGui::IsMouseHoveringRect({left, top}, {right, bottom})) scroll -= ImGui::GetIO().MouseWheel * 24;
  // Clamped on each draw, not just after a wheel move, because the content may have shrunk since.
  // With 300 of content in a 200 high view the scroll stays within 0 to 100; content that fits is
  // held at 0.
  scroll = std::clamp(scroll, 0.0f, std::max(0.0f, content - (bottom - top)));
  ImGui::PushClipRect({left, top}, frame.b, true);
  y = top - scroll;
  int index = 0;
  for (const auto& section : card.sections) {
    const float height = sectionHeight(section);
    if (y + height < top || y > bottom) {
      y += height;
      // Skipped rows still count, so a row keeps the same ImGui id while sections scroll in and
      // out of view.
      index += int(section.rows.size());
      continue;
    }
    if (y + SECTION_TITLE >= top) {
      const float titleW = textWidth(section.title, 10, Weight::semibold);
      drawText(dl, {left + 8, y}, 10, hexColor("#8E939C"), section.title, Weight::semibold);
      if (section.error) {
        // The error gets the width left between the title and the right margin, less a gap of 6.
        // It is measured again after being cut, so that it still ends at the right edge.
        const float room = right - 8 - (left + 8 + titleW + 6);
        const std::string cut = fitText(*section.error, 9, room);
        drawText(dl, {right - 8 - textWidth(cut, 9), y + 1}, 9, hexColor(RED), cut);
      } else if (section.value) {
        drawText(dl, {right - 8 - textWidth(*section.value, 10, Weight::medium), y}, 10, hexColor("#8E939C"),
                 *section.value, Weight::medium);
      }
    }
    const float rowsTop = y + SECTION_TITLE;
    // Starts at the row that crosses the top edge. With `top` 100 and `rowsTop` 55, 45 / 20
    // truncates to 2, and row 2 begins at 95, partly visible and cut by the clip rectangle.
    const std::size_t first = rowsTop >= top ? 0 : std::size_t((top - rowsTop) / ROW);
    for (std::size_t i = first; i < section.rows.size(); ++i) {
      const float ry = rowsTop + float(i) * ROW;
      if (ry > bottom) break;
      drawRow(dl, section.rows[i], left, right, ry, index + int(i));
    }
    index += int(section.rows.size());
    y += height;
  }
  ImGui::PopClipRect();
}

// The controller is asked for on each draw, so it may appear after registration; until then the
// card stays empty. `defaults` is captured by reference and must outlive the registry. With no
// settings yet, the account fact is left as it was.
void addPortfolioCards(CardRegistry& cards, std::function<PortfolioController*()> portfolio,
                       std::function<PortfolioSettings*()> settings, const Defaults& defaults) {
  cards.add(CardRoute::portfolio,
            ServiceCard{{}, [portfolio, &defaults](CardFrame& frame) { drawPortfolioCard(frame, portfolio(), defaults); }});
  cards.addFacts([settings](IntegrationFacts& f) {
    if (auto* s = settings()) f.portfolioHasAccount = s->hasAnyAccount();
  });
}

}  // namespace pemma
