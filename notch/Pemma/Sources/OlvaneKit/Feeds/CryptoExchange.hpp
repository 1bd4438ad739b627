#pragma once
// Where the crypto prices come from: the two exchanges' public market data
// (no key, no signature), their trading pairs, the addresses of a pair's
// ticker, hourly candles and trading page, the answers read, and the
// user's crypto settings. Pure, apart from reading the defaults.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemma {

class Defaults;

enum class CryptoExchange { coinbase, okx };

std::string_view rawValue(CryptoExchange exchange);
/// "Coinbase", "OKX".
std::string_view displayName(CryptoExchange exchange);
/// Coin, "-", currency; OKX quotes USD as USDT.
std::string cryptoPair(CryptoExchange exchange, std::string_view coin, std::string_view currency);
std::optional<std::string> tickerURL(CryptoExchange exchange, std::string_view pair);
std::optional<std::string> candlesURL(CryptoExchange exchange, std::string_view pair);
std::optional<std::string> tradeURL(CryptoExchange exchange, std::string_view pair);
/// The last price and the price 24 hours earlier; none for anything else.
std::optional<std::pair<double, double>> parseTicker(CryptoExchange exchange, std::string_view body);
/// Closing prices of the latest 24 hourly candles, oldest first.
std::vector<double> parseCandles(CryptoExchange exchange, std::string_view body);
/// A JSON number, or a text that is a whole decimal number; NaN and
/// infinities are no price.
std::optional<double> strictNumber(std::string_view text);

namespace CryptoSettings {
inline constexpr const char* EXCHANGE_KEY = "cryptoExchange";
inline constexpr const char* CURRENCY_KEY = "cryptoCurrency";
inline constexpr const char* COINS_KEY = "cryptoCoins";
inline constexpr const char* ALERT_ENABLED_KEY = "cryptoAlertEnabled";
inline constexpr const char* ALERT_PERCENT_KEY = "cryptoAlertPercent";
/// "okx" exactly gives OKX; anything else Coinbase.
CryptoExchange exchange(const Defaults& defaults);
/// "USD" exactly, else "EUR".
std::string currency(const Defaults& defaults);
/// Upper-cased, split at every character that is neither a letter nor a
/// number, pieces over 10 characters dropped, repeats dropped, 8 at most.
std::vector<std::string> parseCoins(std::string_view text);
/// `parseCoins` of the stored text, "BTC, ETH, SOL" when none is stored.
std::vector<std::string> coins(const Defaults& defaults);
}  // namespace CryptoSettings

}  // namespace pemma
