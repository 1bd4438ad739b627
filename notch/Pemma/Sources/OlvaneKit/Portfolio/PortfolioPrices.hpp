#pragma once
// Prices in US dollars from Coinbase's public services: the exchange rates
// (inverted, so each code maps to the dollar value of one unit), the 24-hour
// statistics of every product in one answer (each product's own when that
// answer fails), and per symbol the daily candles of "<SYM>-USD". Also
// how a refresh applies them to the accounts, and the card's two number
// formats.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ExchangeFetcher.hpp"
#include "PortfolioModel.hpp"

namespace pemma {

struct PriceInfo {
  double price = 0;
  std::optional<double> change24h;
  std::vector<double> history;  ///< daily closes, oldest first
  bool operator==(const PriceInfo&) const = default;
};

/// "USD", "EUR", "GBP", "CHF", "CAD", "AUD", "JPY": priced from the rates only.
bool isFiatSymbol(std::string_view symbol);
/// "USDT", "USDC", "BUSD", "DAI": one dollar when nothing else prices them.
bool isStablecoin(std::string_view symbol);

FeedRequest usdRatesRequest();
FeedRequest productStatsRequest(std::string_view symbol);
FeedRequest productCandlesRequest(std::string_view symbol);
/// The statistics of every product at once ("/products/stats").
FeedRequest allProductStatsRequest();

/// The rates answer: code (upper case) → dollars per unit; empty when unreadable.
std::map<std::string, double> readUSDRates(std::string_view body);
/// The statistics answer: price from "last", change from "open"; none without "last".
std::optional<PriceInfo> readProductStats(std::string_view body);
/// The all-products statistics answer: each "<SYM>-USD" entry's
/// "stats_24hour" read as one product's statistics, under SYM; other
/// products and unreadable entries are left out. None when the answer is
/// not an object of products.
std::optional<std::map<std::string, PriceInfo>> readAllProductStats(std::string_view body);
/// The candles answer: the closes of the 7 newest rows, oldest first.
std::vector<double> readProductCandles(std::string_view body);

/// All rates (an empty map on any failure).
std::map<std::string, double> fetchUSDRates(const PortfolioSend& send);
/// One symbol's market data: statistics, then candles; none without statistics.
std::optional<PriceInfo> fetchMarketData(std::string_view symbol, const PortfolioSend& send);
/// Every product's statistics in one request; none when it fails.
std::optional<std::map<std::string, PriceInfo>> fetchAllProductStats(const PortfolioSend& send);
/// One symbol's daily closes (empty on any failure).
std::vector<double> fetchCandles(std::string_view symbol, const PortfolioSend& send);
/// "USD" and every symbol the rates hold, priced from the rates.
std::map<std::string, PriceInfo> ratePrices(const std::vector<std::string>& symbols,
                                            const std::map<std::string, double>& rates);

/// How many symbols one refresh asks candles for (and, when the statistics
/// of all products could not be read, each one's own statistics).
inline constexpr std::size_t MARKET_SYMBOLS_PER_REFRESH = 40;
/// The symbols a refresh asks market data for: those not fiat, the largest
/// holdings by their dollar value first (`rates`: dollars per unit; all the
/// accounts' amounts of a symbol together; unpriced ones after them in
/// first-seen order), at most `limit`. The others keep the price they have
/// (or none) and no history.
std::vector<std::string> marketSymbols(const std::vector<PortfolioAccount>& accounts,
                                       const std::map<std::string, double>& rates,
                                       std::size_t limit = MARKET_SYMBOLS_PER_REFRESH);
/// Every holding priced from `prices`, stable coins at 1.0 when unpriced.
void applyPrices(std::vector<PortfolioAccount>& accounts, const std::map<std::string, PriceInfo>& prices);
/// The distinct symbols of all holdings, in first-seen order.
std::vector<std::string> holdingSymbols(const std::vector<PortfolioAccount>& accounts);
/// The fetched accounts in configured order (by id; missing ones left out).
std::vector<PortfolioAccount> inConfiguredOrder(const std::vector<PortfolioAccount>& configured,
                                                std::vector<PortfolioAccount> fetched);

/// Dollars in the user's locale (LC_ALL, LC_MONETARY, LANG; "C" and
/// "POSIX" as en_US): no decimals from 1000, two from 1, four below.
std::string formatValue(double dollars);
/// The same in a given ICU locale ("en_US", "de_DE").
std::string formatValue(double dollars, const std::string& locale);
/// Locale-free: "0", "%.0f" from 1000, "%.4f" from 1, else "%.8f".
std::string formatAmount(double amount);

}  // namespace pemma
