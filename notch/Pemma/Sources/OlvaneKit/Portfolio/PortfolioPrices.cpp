/*
 * Each price question passes through three steps: a request builder, okBody, which sends it and
 * keeps only a successful body, and a reader that turns the JSON into prices. Failures do not
 * throw for bad JSON or a refused request; they come back as an empty optional or an empty
 * container. marketSymbols uses the dollar rates to choose which symbols deserve market data,
 * ratePrices turns the same rates into prices, and applyPrices writes a price map into the
 * accounts' holdings. The two formatters at the end turn the resulting numbers into text.
 */
#include "PortfolioPrices.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/currunit.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>

namespace pemma {

namespace {

using nlohmann::json;

// In seconds and per request, so the statistics and the candles of one symbol each get the full 8.
constexpr double PRICE_TIMEOUT = 8;

FeedRequest getJson(std::string url) {
  FeedRequest r;
  r.url = std::move(url);
  r.headers = {{"Accept", "application/json"}};
  r.timeoutSeconds = PRICE_TIMEOUT;
  return r;
}

// A JSON number, or a string that is wholly a decimal number.
std::optional<double> num(const json* value) {
  // Null is accepted so that the result of member() can be passed in without a check of its own.
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return strictDecimal(value->get<std::string>());
  return std::nullopt;
}

// The pointer leads into the parsed document and is valid only as long as that document lives.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Any status but 200 counts as a failure, other 2xx codes included, so the readers never see an
// error page sent with such a status.
std::optional<std::string> okBody(const PortfolioSend& send, const FeedRequest& request) {
  FeedAnswer a = send(request);
  if (a.transportError || a.status != 200) return std::nullopt;
  return std::move(a.body);
}

// The first variable that is set and not empty decides, even when it is "C": LC_ALL=C gives en_US
// without a look at LANG. The encoding and modifier are cut off, so "de_DE.UTF-8" becomes "de_DE"
// and "C.UTF-8" also ends as en_US.
std::string userLocale() {
  for (const char* variable : {"LC_ALL", "LC_MONETARY", "LANG"}) {
    const char* v = std::getenv(variable);
    if (v == nullptr || *v == '\0') continue;
    std::string name(v);
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX" || name.empty()) return "en_US";
    return name;
  }
  return "en_US";
}

}  // namespace

bool isFiatSymbol(std::string_view s) {
  return s == "USD" || s == "EUR" || s == "GBP" || s == "CHF" || s == "CAD" || s == "AUD" || s == "JPY";
}
bool isStablecoin(std::string_view s) { return s == "USDT" || s == "USDC" || s == "BUSD" || s == "DAI"; }

FeedRequest usdRatesRequest() {
  return getJson(fmt::format("https://{}/v2/exchange-rates?currency=USD", COINBASE_API_HOST));
}
FeedRequest productStatsRequest(std::string_view symbol) {
  return getJson(fmt::format("https://{}/products/{}-USD/stats", COINBASE_EXCHANGE_HOST, symbol));
}
FeedRequest productCandlesRequest(std::string_view symbol) {
  return getJson(fmt::format("https://{}/products/{}-USD/candles?granularity=86400", COINBASE_EXCHANGE_HOST, symbol));
}

FeedRequest allProductStatsRequest() {
  return getJson(fmt::format("https://{}/products/stats", COINBASE_EXCHANGE_HOST));
}

// The answer says how many units one dollar buys, so each rate is inverted: "0.8" for EUR becomes
// 1 / 0.8 = 1.25 dollars. Bad JSON yields a discarded value instead of an exception, and a single
// unreadable rate costs only its own code.
std::map<std::string, double> readUSDRates(std::string_view body) {
  const json j = json::parse(body, nullptr, false);
  const json* data = j.is_discarded() ? nullptr : member(j, "data");
  const json* rates = data ? member(*data, "rates") : nullptr;
  std::map<std::string, double> out;
  if (rates == nullptr || !rates->is_object()) return out;
  for (const auto& [code, value] : rates->items()) {
    const auto rate = num(&value);
    // Written as a negated comparison so that NaN is dropped along with zero and negative rates; a
    // zero would otherwise become an infinite price.
    if (!rate || !(*rate > 0)) continue;
    std::string upper = code;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    out[upper] = 1.0 / *rate;
  }
  return out;
}

namespace {

// Shared by the single-product and the all-products readers, so both treat a missing "last" or
// "open" alike.
std::optional<PriceInfo> statsOf(const json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto last = num(member(j, "last"));
  if (!last) return std::nullopt;
  PriceInfo info;
  info.price = *last;
  // Percent since the open: from 100 to 102.5 is 2.5. An open of zero gives 0 to avoid the
  // division, while a missing open leaves the change unset.
  if (const auto open = num(member(j, "open"))) info.change24h = *open > 0 ? (*last - *open) / *open * 100 : 0;
  return info;
}

}  // namespace

std::optional<PriceInfo> readProductStats(std::string_view body) {
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return statsOf(j);
}

// An empty map is still a successful reading; none is kept for an answer that is not a JSON
// object.
std::optional<std::map<std::string, PriceInfo>> readAllProductStats(std::string_view body) {
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  constexpr std::string_view QUOTE = "-USD";
  std::map<std::string, PriceInfo> out;
  for (const auto& [product, entry] : j.items()) {
    // "BTC-USD" is kept and stored as "BTC"; "BTC-USDT" and "ETH-BTC" end differently, and a bare
    // "-USD" would leave an empty symbol.
    if (product.size() <= QUOTE.size() || !product.ends_with(QUOTE)) continue;
    const json* day = member(entry, "stats_24hour");
    if (day == nullptr) continue;
    if (auto info = statsOf(*day)) out[product.substr(0, product.size() - QUOTE.size())] = *info;
  }
  return out;
}

// One row that is not an array rejects the whole answer, whereas a short row or an unreadable
// close is merely skipped. The limit of 7 counts rows looked at, so skipped ones are not made up
// from older rows.
std::vector<double> readProductCandles(std::string_view body) {
  const json j = json::parse(body, nullptr, false);
  std::vector<double> out;
  if (j.is_discarded() || !j.is_array()) return out;
  for (const auto& row : j)
    if (!row.is_array()) return {};
  for (std::size_t i = 0; i < j.size() && i < 7; ++i) {
    const json& row = j[i];
    // The close is at index 4, and indexing a const JSON array past its end is undefined, hence
    // the length check first.
    if (row.size() < 5) continue;
    if (const auto close = num(&row[4])) out.push_back(*close);
  }
  // Rows arrive newest first: closes read as 12, 11, 10 are returned as 10, 11, 12.
  std::reverse(out.begin(), out.end());
  return out;
}

std::map<std::string, double> fetchUSDRates(const PortfolioSend& send) {
  const auto body = okBody(send, usdRatesRequest());
  return body ? readUSDRates(*body) : std::map<std::string, double>{};
}

// Only the statistics are essential: if the candles fail, the price is still returned with an
// empty history.
std::optional<PriceInfo> fetchMarketData(std::string_view symbol, const PortfolioSend& send) {
  const auto stats = okBody(send, productStatsRequest(symbol));
  if (!stats) return std::nullopt;
  auto info = readProductStats(*stats);
  if (!info) return std::nullopt;
  info->history = fetchCandles(symbol, send);
  return info;
}

std::optional<std::map<std::string, PriceInfo>> fetchAllProductStats(const PortfolioSend& send) {
  const auto body = okBody(send, allProductStatsRequest());
  return body ? readAllProductStats(*body) : std::nullopt;
}

std::vector<double> fetchCandles(std::string_view symbol, const PortfolioSend& send) {
  const auto body = okBody(send, productCandlesRequest(symbol));
  return body ? readProductCandles(*body) : std::vector<double>{};
}

// USD is 1 even when the rates are empty. Symbols are looked up exactly as written, and the rate
// keys are upper case. The entries carry no change or history, so applying them clears what a
// holding had.
std::map<std::string, PriceInfo> ratePrices(const std::vector<std::string>& symbols,
                                            const std::map<std::string, double>& rates) {
  std::map<std::string, PriceInfo> out;
  for (const auto& s : symbols) {
    if (s == "USD") out[s] = PriceInfo{1.0, std::nullopt, {}};
    else if (const auto it = rates.find(s); it != rates.end()) out[s] = PriceInfo{it->second, std::nullopt, {}};
  }
  return out;
}

// A match overwrites price, change and history together, for stablecoins too. A stablecoin without
// a match gets only its price set, and another holding without one keeps all it had.
void applyPrices(std::vector<PortfolioAccount>& accounts, const std::map<std::string, PriceInfo>& prices) {
  for (auto& account : accounts)
    for (auto& h : account.holdings) {
      if (const auto it = prices.find(h.symbol); it != prices.end()) {
        h.price = it->second.price;
        h.change24h = it->second.change24h;
        h.priceHistory = it->second.history;
      } else if (isStablecoin(h.symbol)) {
        h.price = 1.0;
      }
    }
}

std::vector<std::string> holdingSymbols(const std::vector<PortfolioAccount>& accounts) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& a : accounts)
    for (const auto& h : a.holdings)
      if (seen.insert(h.symbol).second) out.push_back(h.symbol);
  return out;
}

std::vector<std::string> marketSymbols(const std::vector<PortfolioAccount>& accounts,
                                       const std::map<std::string, double>& rates, std::size_t limit) {
  std::vector<std::string> order;
  std::map<std::string, double> amounts;
  for (const auto& a : accounts)
    for (const auto& h : a.holdings) {
      if (isFiatSymbol(h.symbol)) continue;
      // This test must come before the addition below, since operator[] creates the entry.
      if (!amounts.contains(h.symbol)) order.push_back(h.symbol);
      amounts[h.symbol] += h.amount;
    }
  // Ranked by the total over all accounts: 0.5 and 0.3 BTC at 60000 dollars count as 48000. A
  // symbol without a rate is worth 0 here.
  const auto worth = [&](const std::string& s) {
    const auto it = rates.find(s);
    return it == rates.end() ? 0.0 : amounts[s] * it->second;
  };
  // The stable sort keeps symbols of equal worth, all the unpriced ones among them, in first-seen
  // order.
  std::stable_sort(order.begin(), order.end(), [&](const std::string& l, const std::string& r) { return worth(l) > worth(r); });
  if (order.size() > limit) order.resize(limit);
  return order;
}

// Fetched accounts that are no longer configured are dropped. Each one is erased once taken, so a
// moved-from account is never searched again and none is returned twice.
std::vector<PortfolioAccount> inConfiguredOrder(const std::vector<PortfolioAccount>& configured,
                                                std::vector<PortfolioAccount> fetched) {
  std::vector<PortfolioAccount> out;
  for (const auto& c : configured) {
    const auto it = std::find_if(fetched.begin(), fetched.end(), [&](const PortfolioAccount& f) { return f.id() == c.id(); });
    if (it == fetched.end()) continue;
    out.push_back(std::move(*it));
    fetched.erase(it);
  }
  return out;
}

std::string formatValue(double dollars) { return formatValue(dollars, userLocale()); }

std::string formatValue(double dollars, const std::string& locale) {
  using namespace icu::number;
  // This is the most decimals shown, not a fixed number: the minimum is 0, so 12.5 is not padded.
  // The unrounded amount picks the branch, and a negative one falls into the last, with 4.
  const int digits = dollars >= 1000 ? 0 : dollars >= 1 ? 2 : 4;
  UErrorCode status = U_ZERO_ERROR;
  const icu::CurrencyUnit usd(u"USD", status);
  std::string out;
  if (U_SUCCESS(status)) {
    const auto formatted = NumberFormatter::withLocale(icu::Locale::createCanonical(locale.c_str()))
                               .unit(usd)
                               .precision(Precision::minMaxFraction(0, digits))
                               .formatDouble(dollars, status);
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
  }
  // If ICU reports an error or gives no text, the amount is shown with a dollar sign and two
  // decimals, whatever the locale.
  if (!U_SUCCESS(status) || out.empty()) return fmt::format("${:.2f}", dollars);
  return out;
}

// The branch is chosen before rounding: 1234.56 gives "1235", but 999.99999 gives "1000.0000".
// Negative amounts take the eight-decimal form.
std::string formatAmount(double amount) {
  if (amount == 0) return "0";
  if (amount >= 1000) return fmt::format("{:.0f}", amount);
  if (amount >= 1) return fmt::format("{:.4f}", amount);
  return fmt::format("{:.8f}", amount);
}

}  // namespace pemma
