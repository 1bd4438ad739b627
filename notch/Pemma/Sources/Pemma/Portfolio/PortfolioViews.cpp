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

std::string changeText(double change) { return change >= 0 ? fmt::format("+{:.1f}%", change) : fmt::format("{:.1f}%", change); }

}  // namespace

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
    if (!a.fetchError && !a.holdings.empty() && a.value() > 0) section.value = formatValue(a.value());
    if (!a.fetchError) {
      std::vector<PortfolioHolding> byValue = a.holdings;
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
        row.historyRising = !h.change24h || *h.change24h >= 0;
        section.rows.push_back(std::move(row));
      }
    }
    card.sections.push_back(std::move(section));
  }
  return card;
}

std::vector<ImVec2> portfolioSparkline(const std::vector<double>& prices, ImVec2 size) {
  if (prices.size() < 2) return {};
  const auto [lo, hi] = std::ranges::minmax(prices);
  const double range = hi - lo == 0 ? 1 : hi - lo;
  std::vector<ImVec2> out;
  const double n = double(prices.size() - 1);
  for (std::size_t i = 0; i < prices.size(); ++i)
    out.push_back({float(double(i) * size.x / n), float(size.y - (prices[i] - lo) / range * size.y)});
  return out;
}

void drawPortfolioCard(CardFrame& frame, PortfolioController* portfolio, const Defaults& defaults) {
  if (portfolio == nullptr) return;
  // Coming on screen (not drawn the frame before): a refresh when the last is over 30 s old.
  static int lastFrame = -2;
  const int thisFrame = ImGui::GetFrameCount();
  if (lastFrame != thisFrame - 1 && lastFrame != thisFrame) portfolio->refreshIfStale(30);
  lastFrame = thisFrame;

  const PortfolioCard card = portfolioCard(*portfolio, defaults);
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
  ImGui::PushClipRect({left, y}, frame.b, true);
  int index = 0;
  for (const auto& section : card.sections) {
    const float titleW = textWidth(section.title, 10, Weight::semibold);
    drawText(dl, {left + 8, y}, 10, hexColor("#8E939C"), section.title, Weight::semibold);
    if (section.error) {
      const float room = right - 8 - (left + 8 + titleW + 6);
      const std::string cut = fitText(*section.error, 9, room);
      drawText(dl, {right - 8 - textWidth(cut, 9), y + 1}, 9, hexColor(RED), cut);
    } else if (section.value) {
      drawText(dl, {right - 8 - textWidth(*section.value, 10, Weight::medium), y}, 10, hexColor("#8E939C"),
               *section.value, Weight::medium);
    }
    y += 14 + 2;
    for (const auto& row : section.rows) {
      const ImVec2 a{left, y}, b{right, y + 18};
      ImGui::SetCursorScreenPos(a);
      ImGui::PushID(index++);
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
      y += 18 + 2;
    }
    y += 4;
  }
  ImGui::PopClipRect();
}

void addPortfolioCards(CardRegistry& cards, std::function<PortfolioController*()> portfolio,
                       std::function<PortfolioSettings*()> settings, const Defaults& defaults) {
  cards.add(CardRoute::portfolio,
            ServiceCard{{}, [portfolio, &defaults](CardFrame& frame) { drawPortfolioCard(frame, portfolio(), defaults); }});
  cards.addFacts([settings](IntegrationFacts& f) {
    if (auto* s = settings()) f.portfolioHasAccount = s->hasAnyAccount();
  });
}

}  // namespace pemma
