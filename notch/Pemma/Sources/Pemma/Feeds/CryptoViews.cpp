/*
 * Turns the crypto controller's quotes and the user's settings into a card of ready-made text,
 * then draws it and handles its rows. Each drawn frame may first ask for a refresh, then builds
 * the card anew, so the only thing kept between frames here is the number of the last one drawn.
 * Rows and pill find their trading page through the same lookup, which reads exchange and currency
 * at the moment of the call.
 */
#include "CryptoViews.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/OpenTargets.hpp>

#include "FeedCardParts.hpp"

namespace pemma {

namespace {

constexpr const char* GREEN = "#22C55E";
constexpr const char* RED = "#F4505E";

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

}  // namespace

CryptoCard cryptoCard(const CryptoController& crypto, const Defaults& defaults) {
  CryptoCard card;
  const CryptoExchange exchange = CryptoSettings::exchange(defaults);
  const std::string currency = CryptoSettings::currency(defaults);
  card.exchange = std::string(displayName(exchange));
  card.accent = pillAccent(CryptoController::PILL, "#F7931A", defaults);
  std::vector<CryptoQuote> ordered = crypto.quotes();
  if (const auto& alert = crypto.alertSymbol()) {
    const auto it = std::ranges::find(ordered, *alert, &CryptoQuote::symbol);
    // Moves the alerting coin to the front and keeps the others in order: A, B, C with an alert on
    // C becomes C, A, B. An alert for a coin without a quote changes nothing.
    if (it != ordered.end()) std::rotate(ordered.begin(), it, it + 1);
  }
  for (const CryptoQuote& q : ordered) {
    // Without a positive opening price the change counts as 0, which avoids a division by zero. An
    // open of 200 and a price of 205 give 2.5, shown as "+2.50 %".
    const double change = q.open24h > 0 ? (q.price - q.open24h) / q.open24h * 100 : 0;
    CryptoCard::Row row;
    row.symbol = q.symbol;
    row.price = CryptoController::format(q.price, currency);
    row.rising = change >= 0;
    // The sign is written by hand, a true minus sign for falls, so the number itself goes in
    // without one.
    row.change = fmt::format("{}{:.2f} %", row.rising ? "+" : "\u2212", std::abs(change));
    row.highlighted = crypto.alertSymbol() == q.symbol;
    row.spark = q.spark;
    card.rows.push_back(std::move(row));
  }
  // Rows and status exclude each other, and the drawing relies on it: a status ends the card
  // early. The coins not listed are named only beside at least one row.
  if (!card.rows.empty()) {
    if (!crypto.missing().empty()) card.notListed = "Not listed: " + joined(crypto.missing());
  } else if (!crypto.loaded()) {
    card.status = "Loading…";
  } else if (!CryptoSettings::coins(defaults).empty()) {
    card.status = card.exchange + " is not answering";
  } else {
    card.status = "No coins chosen";
  }
  return card;
}

std::vector<ImVec2> sparklinePoints(const std::vector<double>& values, ImVec2 size) {
  if (values.size() < 2) return {};
  const auto [lo, hi] = std::ranges::minmax(values);
  double range = hi - lo;
  // Keeps tiny movements from filling the whole height: the range is at least 0.01 % of the
  // highest value. When that is no positive number either, as with all zeros, 1 stands in so that
  // the division below holds.
  if (!(range > hi * 0.0001)) range = hi * 0.0001;
  if (!(range > 0)) range = 1;
  std::vector<ImVec2> points;
  // At least 1, since shorter series have returned. In a 30 by 12 box the values 10, 20, 15 become
  // (0, 12), (15, 0) and (30, 6): y grows downwards, so the highest value gets 0.
  const double n = double(values.size() - 1);
  for (std::size_t i = 0; i < values.size(); ++i)
    points.push_back({float(double(i) * size.x / n), float(size.y * (1 - (values[i] - lo) / range))});
  return points;
}

std::optional<std::string> cryptoRowPage(const std::string& symbol, const Defaults& defaults) {
  const CryptoExchange exchange = CryptoSettings::exchange(defaults);
  return tradeURL(exchange, cryptoPair(exchange, symbol, CryptoSettings::currency(defaults)));
}

PillTarget cryptoPillTarget(const Defaults& defaults) {
  const auto coins = CryptoSettings::coins(defaults);
  // Must come before front(), which is undefined on an empty list.
  if (coins.empty()) return {};
  const auto page = cryptoRowPage(coins.front(), defaults);
  return page ? PillTarget{PillTarget::Kind::webPage, *page} : PillTarget{};
}

void drawCryptoCard(CardFrame& frame, CryptoController& crypto, const Defaults& defaults) {
  // Coming on screen (not drawn the frame before): a refresh when the last is over 20 s old.
  static int lastFrame = -2;
  const int thisFrame = ImGui::GetFrameCount();
  // A second draw within the same frame does not count as coming on screen. The starting value of
  // -2 makes the very first draw count.
  if (lastFrame != thisFrame - 1 && lastFrame != thisFrame) crypto.refreshIfStale(20);
  lastFrame = thisFrame;

  const CryptoCard card = cryptoCard(crypto, defaults);
  ImDrawList* dl = frame.dl;
  const float left = frame.left();
  const float right = frame.b.x - 12;
  float y = frame.a.y + 4 + 6;
  drawCardHeader(dl, left, y, card.accent, "Crypto", card.exchange);
  drawText(dl, {frame.b.x - 36 - textWidth("24h", 10), y + 2}, 10, hexColor("#6B7079"), "24h");
  y += 15 + 5;

  if (card.status) {
    drawText(dl, {frame.a.x + 116, y + 3}, 11, hexColor("#6B7079"), fitText(*card.status, 11, right - frame.a.x - 116));
    return;
  }
  frame.items = int(card.rows.size());
  // Rows that run past the card's bottom are cut off. Every path from here on must reach the
  // PopClipRect at the end.
  ImGui::PushClipRect({left, y}, frame.b, true);
  for (std::size_t i = 0; i < card.rows.size(); ++i) {
    const CryptoCard::Row& row = card.rows[i];
    const ImVec2 a{left, y}, b{right, y + 20};
    ImGui::SetCursorScreenPos(a);
    // All rows share one button label, so the symbol is what tells their ImGui IDs apart.
    ImGui::PushID(row.symbol.c_str());
    const bool tapped = ImGui::InvisibleButton("##crypto-row", {b.x - a.x, b.y - a.y});
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const bool selected = frame.state.cardSelection == int(i);
    const char* trend = row.rising ? GREEN : RED;
    // The alert tint wins over the plain hover fill; hovering or selecting only makes it stronger.
    if (row.highlighted) dl->AddRectFilled(a, b, hexColor(trend, hovered || selected ? 0.16f : 0.10f), 5);
    else if (hovered || selected) dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 13), 5);
    float cx = a.x + 8;
    drawText(dl, {cx, y + 3}, 11, hexColor("#E8E9EC"), fitText(row.symbol, 11, 30, Weight::semibold), Weight::semibold);
    cx += 30 + 6;
    const auto points = sparklinePoints(row.spark, {30, 12});
    if (!points.empty()) {
      std::vector<ImVec2> placed;
      for (const ImVec2& p : points) placed.push_back({cx + p.x, y + 4 + p.y});
      dl->AddPolyline(placed.data(), int(placed.size()), hexColor(trend, 0.85f), 0, 1.2f);
    }
    // Both texts are placed from the right edge inwards. With widths of 40 and 50 the change
    // starts 48 before the edge and the price 104 before it.
    const float changeW = textWidth(row.change, 10, Weight::medium);
    const float priceW = textWidth(row.price, 11, Weight::medium);
    drawText(dl, {b.x - 8 - changeW, y + 4}, 10, hexColor(trend), row.change, Weight::medium);
    drawText(dl, {b.x - 8 - changeW - 6 - priceW, y + 3}, 11, hexColor("#C5C8CD"), row.price, Weight::medium);
    // A click and an activation by index take the same way; a coin without a trading page opens
    // nothing.
    if (tapped || frame.activate == int(i))
      if (const auto page = cryptoRowPage(row.symbol, defaults)) frame.openWeb(*page);
    y += 20 + 3;
  }
  if (card.notListed)
    drawText(dl, {left + 8, y + 1}, 10, hexColor("#4D5159"), fitText(*card.notListed, 10, right - left - 16));
  ImGui::PopClipRect();
}

void addCryptoCards(CardRegistry& cards, CryptoController& crypto, const Defaults& defaults) {
  // The closure holds references, so the controller and the defaults must outlive the registered
  // card.
  cards.add(CardRoute::crypto,
            ServiceCard{{}, [&crypto, &defaults](CardFrame& frame) { drawCryptoCard(frame, crypto, defaults); }});
}

}  // namespace pemma
