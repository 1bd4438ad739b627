#pragma once
// The crypto card: the header with the exchange, one row per coin (symbol,
// hourly sparkline, price, 24-hour change; the alerting coin first and
// tinted), the coins that failed, or one status text without quotes. A row
// opens the coin's trading page.

#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

namespace pemma {

class CardRegistry;
struct CardFrame;
class CryptoController;
class Defaults;

struct CryptoCard {
  struct Row {
    std::string symbol;
    std::string price;   ///< "$64,321"
    std::string change;  ///< "+2.35 %", "−0.87 %"
    bool rising = true;  ///< green, else red
    bool highlighted = false;
    std::vector<double> spark;
  };
  std::string exchange;  ///< "Coinbase", "OKX"
  std::string accent;
  std::vector<Row> rows;
  std::optional<std::string> notListed;  ///< "Not listed: SOL, DOGE"
  std::optional<std::string> status;     ///< without quotes: "Loading…" and the like
};

CryptoCard cryptoCard(const CryptoController& crypto, const Defaults& defaults);
/// The sparkline's points in a box of `size`, oldest at the left; none for
/// fewer than two values. A flat series lies along the bottom.
std::vector<ImVec2> sparklinePoints(const std::vector<double>& values, ImVec2 size);
/// The trading page of a row's coin with the current exchange and currency.
std::optional<std::string> cryptoRowPage(const std::string& symbol, const Defaults& defaults);

struct PillTarget;
/// What opening the crypto pill reaches: the first configured coin's
/// trading page, nothing without coins.
PillTarget cryptoPillTarget(const Defaults& defaults);

void drawCryptoCard(CardFrame& frame, CryptoController& crypto, const Defaults& defaults);
void addCryptoCards(CardRegistry& cards, CryptoController& crypto, const Defaults& defaults);

}  // namespace pemma
