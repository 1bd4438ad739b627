/*
 * Turns a coin, a currency and an exchange into request addresses, and the exchanges' JSON answers
 * into plain numbers. The address builders refuse a pair that can't stand in a URL unescaped, and
 * the parsers return nothing instead of throwing on malformed input, so callers need only check
 * for an empty result. The settings readers reduce free text to a short, ordered coin list; their
 * ICU helpers convert, upper-case and measure text beyond ASCII. Nothing here keeps state between
 * calls.
 */
#include "CryptoExchange.hpp"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "../Shared/Defaults.hpp"
#include "FeedTransport.hpp"

namespace pemma {

namespace {

using Json = nlohmann::json;

constexpr std::size_t MAX_COINS = 8;
constexpr int LONGEST_COIN = 10;
// Applied while reading as well, because only the OKX address limits the number of rows.
constexpr std::size_t CANDLE_ROWS = 24;

std::string coinbaseApi() { return feedOrigin("PEMMA_COINBASE_URL", "https://api.exchange.coinbase.com"); }
std::string coinbaseWeb() { return feedOrigin("PEMMA_COINBASE_WEB_URL", "https://www.coinbase.com"); }
std::string okxHost() { return feedOrigin("PEMMA_OKX_URL", "https://www.okx.com"); }

// A pair goes into an address as it is: only letters, digits and hyphens.
bool plainPair(std::string_view pair) {
  if (pair.empty()) return false;
  for (unsigned char c : pair)
    if (!(std::isalnum(c) || c == '-')) return false;
  return true;
}

// Accepts a price sent either as a JSON number or as text. Null, other types and non-finite values
// give none.
std::optional<double> numberOf(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) {
    const double d = value->get<double>();
    return std::isfinite(d) ? std::optional(d) : std::nullopt;
  }
  if (value->is_string()) return strictNumber(value->get_ref<const std::string&>());
  return std::nullopt;
}
// Null for a missing key and for a value that isn't an object, so callers needn't check the type
// first. The pointer is good only as long as the parsed document lives.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// UTF-16 from UTF-8 and back, through ICU.
std::u16string utf16(std::string_view text) {
  // UTF-16 never needs more units than UTF-8 has bytes, so this size plus a terminator is enough.
  // Invalid bytes become U+FFFD instead of failing the whole text.
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, text.data(), int32_t(text.size()),
                       0xFFFD, nullptr, &error);
  out.resize(U_SUCCESS(error) ? std::size_t(length) : 0);
  return out;
}
std::string utf8(std::u16string_view text) {
  // One UTF-16 unit takes at most three UTF-8 bytes; a surrogate pair takes four for its two
  // units.
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode error = U_ZERO_ERROR;
  u_strToUTF8(out.data(), int32_t(out.size()), &length, reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()),
              &error);
  out.resize(U_SUCCESS(error) ? std::size_t(length) : 0);
  return out;
}
std::u16string upper(const std::u16string& text) {
  // Upper-casing can lengthen text, as when "ß" becomes "SS", up to three times. The empty locale
  // below selects language-neutral rules, so "i" becomes "I" even on a Turkish system.
  std::u16string out(text.size() * 3 + 1, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                 reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), "", &error);
  out.resize(U_SUCCESS(error) ? std::size_t(n) : 0);
  return out;
}
// Counts characters as a reader sees them, not code units. Without a break iterator the unit count
// stands in, which is never smaller and so only makes the length limit stricter.
int graphemes(const std::u16string& text) {
  UErrorCode error = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &error);
  if (U_FAILURE(error)) return int(text.size());
  int count = 0;
  for (int32_t at = ubrk_first(it); (at = ubrk_next(it)) != UBRK_DONE;) ++count;
  ubrk_close(it);
  return count;
}

}  // namespace

std::string_view rawValue(CryptoExchange exchange) { return exchange == CryptoExchange::okx ? "okx" : "coinbase"; }
std::string_view displayName(CryptoExchange exchange) { return exchange == CryptoExchange::okx ? "OKX" : "Coinbase"; }

std::string cryptoPair(CryptoExchange exchange, std::string_view coin, std::string_view currency) {
  const std::string_view quote = exchange == CryptoExchange::okx && currency == "USD" ? "USDT" : currency;
  return std::string(coin) + "-" + std::string(quote);
}

std::optional<std::string> tickerURL(CryptoExchange exchange, std::string_view pair) {
  if (!plainPair(pair)) return std::nullopt;
  if (exchange == CryptoExchange::okx) return okxHost() + "/api/v5/market/ticker?instId=" + std::string(pair);
  return coinbaseApi() + "/products/" + std::string(pair) + "/stats";
}

std::optional<std::string> candlesURL(CryptoExchange exchange, std::string_view pair) {
  if (!plainPair(pair)) return std::nullopt;
  if (exchange == CryptoExchange::okx)
    return okxHost() + "/api/v5/market/candles?instId=" + std::string(pair) + "&bar=1H&limit=24";
  return coinbaseApi() + "/products/" + std::string(pair) + "/candles?granularity=3600";
}

// OKX's page address takes the pair in lower case, as in "btc-eur", while Coinbase's keeps it as
// given.
std::optional<std::string> tradeURL(CryptoExchange exchange, std::string_view pair) {
  if (!plainPair(pair)) return std::nullopt;
  if (exchange == CryptoExchange::okx) {
    std::string lower(pair);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return okxHost() + "/trade-spot/" + lower;
  }
  return coinbaseWeb() + "/advanced-trade/spot/" + std::string(pair);
}

std::optional<double> strictNumber(std::string_view text) {
  double value = 0;
  if (text.empty() || text.front() == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must use up the whole text: "64250.1" passes, "64250.1 EUR" doesn't. `from_chars`
  // also reads "inf" and "nan", hence the finite check.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::pair<double, double>> parseTicker(CryptoExchange exchange, std::string_view body) {
  // With exceptions turned off, broken JSON yields a discarded value, tested on the next line.
  const Json root = Json::parse(body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  std::optional<double> last, open;
  if (exchange == CryptoExchange::coinbase) {
    last = numberOf(member(root, "last"));
    open = numberOf(member(root, "open"));
  } else {
    const Json* code = member(root, "code");
    const Json* data = member(root, "data");
    // OKX wraps its result: success is the text "0", not the number 0, and the ticker is the first
    // element of `data`. Coinbase puts both figures at the top level.
    if (code == nullptr || !code->is_string() || *code != "0" || data == nullptr || !data->is_array() || data->empty() ||
        !data->front().is_object())
      return std::nullopt;
    last = numberOf(member(data->front(), "last"));
    open = numberOf(member(data->front(), "open24h"));
  }
  // Both prices or none, since a quote needs the earlier price as well as the last.
  if (!last || !open) return std::nullopt;
  return std::pair(*last, *open);
}

// Coinbase sends the rows as the top-level list, OKX under `data`, and in both the close is the
// fifth column. One row that isn't a list voids the whole answer, while a short row or an
// unreadable close is merely skipped.
std::vector<double> parseCandles(CryptoExchange exchange, std::string_view body) {
  const Json root = Json::parse(body, nullptr, false);
  if (root.is_discarded()) return {};
  const Json* rows = exchange == CryptoExchange::coinbase ? (root.is_array() ? &root : nullptr) : member(root, "data");
  if (rows == nullptr || !rows->is_array()) return {};
  for (const Json& row : *rows)
    if (!row.is_array()) return {};
  std::vector<double> closes;
  for (std::size_t i = 0; i < rows->size() && i < CANDLE_ROWS; ++i) {
    const Json& row = (*rows)[i];
    if (row.size() < 5) continue;
    if (const auto close = numberOf(&row[4])) closes.push_back(*close);
  }
  // Both exchanges send the newest row first, so closes read as 3, 2, 1 come back as 1, 2, 3.
  return {closes.rbegin(), closes.rend()};
}

namespace CryptoSettings {

CryptoExchange exchange(const Defaults& defaults) {
  return defaults.stringValue(EXCHANGE_KEY) == "okx" ? CryptoExchange::okx : CryptoExchange::coinbase;
}

std::string currency(const Defaults& defaults) { return defaults.stringValue(CURRENCY_KEY) == "USD" ? "USD" : "EUR"; }

std::vector<std::string> parseCoins(std::string_view text) {
  const std::u16string up = upper(utf16(text));
  std::vector<std::string> out;
  std::set<std::string> seen;
  std::u16string piece;
  auto close = [&] {
    // The length is checked after upper-casing, so "ß" counts as two. A repeat takes none of the
    // eight places.
    if (!piece.empty() && graphemes(piece) <= LONGEST_COIN && out.size() < MAX_COINS) {
      std::string coin = utf8(piece);
      if (seen.insert(coin).second) out.push_back(std::move(coin));
    }
    piece.clear();
  };
  for (std::size_t i = 0; i < up.size();) {
    UChar32 c;
    const std::size_t start = i;
    // Moves `i` past a whole code point, one or two units, so a surrogate pair is kept or dropped
    // as one.
    U16_NEXT(up.data(), i, up.size(), c);
    const bool keep = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (keep) piece.append(up, start, i - start);
    else close();
  }
  // The last piece has no separator after it and must be closed here.
  close();
  return out;
}

std::vector<std::string> coins(const Defaults& defaults) {
  // The default applies only when nothing is stored: a stored "," gives an empty list.
  return parseCoins(defaults.stringValue(COINS_KEY).value_or("BTC, ETH, SOL"));
}

}  // namespace CryptoSettings

}  // namespace pemma
