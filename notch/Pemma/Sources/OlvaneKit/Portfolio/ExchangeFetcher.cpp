/*
 * Reads the balances of an exchange account and finds out whether its API key may do more than
 * read. A fetch checks the credentials, builds an authenticated request from the clock's time,
 * sends it through the caller's function and hands the body of a 200 to that exchange's reader;
 * Coinbase runs a paging loop instead. Readers pass amounts through one filter that applies the
 * dust line and the cap. The permission check shares the request helpers but turns failures into
 * "unknown". The last Kraken nonce is the only changing state kept between calls.
 */
#include "ExchangeFetcher.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <ctime>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>

#include "PortfolioSigning.hpp"

namespace pemma {

namespace {

using nlohmann::json;
using Kind = ExchangeFetchError::Kind;

// Counted in units of the coin, not in money. The test in `keep` is strict, so exactly 0.000001 is
// dropped, as are zero and negative amounts.
constexpr double KEEP_ABOVE = 1e-6;
// What one account may list: as many as Coinbase's walk reads (10 pages of
// 250). An answer of tens of thousands of balances above the dust line is
// cut there, in the answer's order, so a refresh prices and draws a bounded
// list however large the answer.
constexpr std::size_t MAX_HOLDINGS = 2500;
// Seconds; `get` puts it on balance and permission requests alike.
constexpr double BALANCE_TIMEOUT = 10;

ExchangeFetchError failure(Kind kind, std::string message = {}) { return {kind, std::move(message)}; }

std::string url(ExchangeKind kind, std::string_view pathAndQuery) {
  return fmt::format("https://{}{}", exchangeHost(kind), pathAndQuery);
}

// Leaves method and body at their defaults; `krakenBalanceRequest` sets both afterwards.
FeedRequest get(std::string address, std::vector<std::pair<std::string, std::string>> headers) {
  FeedRequest r;
  r.url = std::move(address);
  r.headers = std::move(headers);
  r.timeoutSeconds = BALANCE_TIMEOUT;
  return r;
}

// Sends and checks the answer: the body of a 200, else the error.
std::expected<std::string, ExchangeFetchError> answered(const PortfolioSend& send, const FeedRequest& request) {
  FeedAnswer a = send(request);
  // Looked at before the status, which is not consulted when the transport itself failed.
  if (a.transportError) return std::unexpected(failure(Kind::network, *a.transportError));
  if (a.status != 200) return std::unexpected(failure(Kind::badResponse, refusalText(a.status, a.body)));
  return std::move(a.body);
}

std::optional<json> parsed(std::string_view body) {
  // The `false` turns exceptions off: a broken body comes back as a discarded value and becomes
  // nullopt here.
  auto j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The pointer leads into `object` and is good only while that value lives. Null means "not an
// object" or "no such name"; a member holding a JSON null still gives a pointer.
const json* member(const json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const json& object, const char* name) {
  const json* m = member(object, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// Accepts numbers written as strings only: "1.5" in quotes is read, a bare 1.5 gives nullopt.
std::optional<double> decimalMember(const json& object, const char* name) {
  const auto s = stringMember(object, name);
  return s ? strictDecimal(*s) : std::nullopt;
}

void keep(std::vector<PortfolioHolding>& out, std::string symbol, double amount) {
  // The finite test is still needed after strict parsing, because the sum of two finite amounts
  // can overflow to infinity. Beyond the cap an entry is skipped without an error.
  if (out.size() < MAX_HOLDINGS && amount > KEEP_ABOVE && std::isfinite(amount)) out.push_back({std::move(symbol), amount, 0, std::nullopt, {}});
}

// A list whose every entry lacked a field or a readable number is no empty
// account but an answer of another shape.
bool noneReadable(std::size_t entries, std::size_t readable) { return entries > 0 && readable == 0; }

// Coinbase's amounts: a string's strict parse (0 when it does not parse),
// a number itself, anything else 0.
double looseAmount(const json* value) {
  // Null stands for an absent member, so callers can pass the result of `member` straight in.
  if (value == nullptr) return 0;
  if (value->is_string()) return strictDecimal(value->get<std::string>()).value_or(0);
  if (value->is_number()) {
    const double v = value->get<double>();
    return std::isfinite(v) ? v : 0;
  }
  return 0;
}

std::string okxSignature(const ExchangeCredentials& c, const std::string& time, std::string_view path) {
  // The HMAC covers time, method and path joined without separators, as in
  // "<time>GET/api/v5/account/balance". The path signed must be the path sent.
  return base64Standard(hmac_helper::sha256mac(c.secret, time + "GET" + std::string(path)));
}

FeedRequest okxRequest(const ExchangeCredentials& c, std::int64_t unixSeconds, std::string_view path) {
  // One string serves both the signature and the timestamp header; formatting the time twice from
  // two clock reads could make them differ and the signature fail.
  const std::string time = isoSeconds(unixSeconds);
  return get(url(ExchangeKind::okx, path), {{"Content-Type", "application/json"},
                                             {"OK-ACCESS-KEY", c.key},
                                             {"OK-ACCESS-SIGN", okxSignature(c, time, path)},
                                             {"OK-ACCESS-TIMESTAMP", time},
                                             {"OK-ACCESS-PASSPHRASE", c.passphrase}});
}

FeedRequest bybitRequest(const ExchangeCredentials& c, std::int64_t ms, std::string_view path, std::string_view query) {
  const std::string time = std::to_string(ms);
  // The signed text is time, key, receive window and query in that order. The "5000" here and the
  // one in the header must stay equal, and the query must match what follows the "?" byte for
  // byte.
  const std::string signature = hmac_helper::sha256hex(c.secret, time + c.key + "5000" + std::string(query));
  return get(url(ExchangeKind::bybit, query.empty() ? std::string(path) : fmt::format("{}?{}", path, query)),
             {{"X-BAPI-API-KEY", c.key},
              {"X-BAPI-SIGN", signature},
              {"X-BAPI-TIMESTAMP", time},
              {"X-BAPI-RECV-WINDOW", "5000"}});
}

FeedRequest binanceRequest(const ExchangeCredentials& c, std::int64_t ms, std::string_view path) {
  // The signature covers just this query and is appended after it: for 1000 the text signed is
  // "timestamp=1000" and the URL ends in "?timestamp=1000&signature=<hex>".
  const std::string query = fmt::format("timestamp={}", ms);
  return get(url(ExchangeKind::binance, fmt::format("{}?{}&signature={}", path, query,
                                                    hmac_helper::sha256hex(c.secret, query))),
             {{"X-MBX-APIKEY", c.key}});
}

// Takes line breaks off as well, unlike `trimSpacesAndTabs`. `missing` and `coinbaseToken` both
// use it, so the name tested for emptiness is the one that goes into the token.
std::string trimmedKeyName(std::string_view name) {
  const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f'; };
  while (!name.empty() && blank(name.front())) name.remove_prefix(1);
  while (!name.empty() && blank(name.back())) name.remove_suffix(1);
  return std::string(name);
}

bool missing(const ExchangeKind kind, const ExchangeCredentials& c) {
  if (c.key.empty() || c.secret.empty()) return true;
  if (kind == ExchangeKind::okx && c.passphrase.empty()) return true;
  // A Coinbase key name made of blanks alone counts as missing, since trimming would leave nothing
  // to put in the token.
  if (kind == ExchangeKind::coinbase && trimmedKeyName(c.key).empty()) return true;
  return false;
}

std::expected<std::string, ExchangeFetchError> coinbaseToken(const ExchangeCredentials& c, std::string_view path,
                                                             const SigningClock& clock) {
  const auto key = coinbasePrivateKey(c.secret);
  if (!key) return std::unexpected(failure(Kind::badResponse, std::string(portfolio_text::BAD_COINBASE_KEY)));
  // The token is bound to this method, host and path, so each endpoint needs its own. The clock
  // gives milliseconds and the token takes seconds, hence the division.
  auto token = makeCoinbaseJWT(trimmedKeyName(c.key), *key, "GET", COINBASE_API_HOST, path,
                               clock.nowMilliseconds() / 1000, clock.nonceHex());
  if (!token) return std::unexpected(failure(Kind::badResponse, token.error()));
  return *token;
}

ExchangeResult fetchCoinbase(const ExchangeCredentials& c, const PortfolioSend& send, const SigningClock& clock) {
  constexpr std::string_view PATH = "/api/v3/brokerage/accounts";
  if (!coinbasePrivateKey(c.secret))
    return std::unexpected(failure(Kind::badResponse, std::string(portfolio_text::BAD_COINBASE_KEY)));
  // Sums by currency over all pages, and the dust line is applied only to the totals. Two accounts
  // of 0.0000006 BTC each lie below it, but together make 0.0000012 and are kept.
  std::map<std::string, double> totals;
  std::optional<std::string> cursor;
  int pages = 0;
  for (;;) {
    // Each page gets a new token with its own time and nonce, as these tokens live only briefly.
    // PATH goes in without the query that `coinbaseAccountsRequest` adds.
    const auto token = coinbaseToken(c, PATH, clock);
    if (!token) return std::unexpected(token.error());
    const auto body = answered(send, coinbaseAccountsRequest(*token, cursor));
    // An error on a later page discards the totals so far: a partial sum is not passed off as the
    // balance.
    if (!body) return std::unexpected(body.error());
    const auto j = parsed(*body);
    const json* accounts = j ? member(*j, "accounts") : nullptr;
    if (accounts == nullptr || !accounts->is_array()) return std::unexpected(failure(Kind::parseError));
    for (const auto& a : *accounts) {
      if (!a.is_object()) return std::unexpected(failure(Kind::parseError));
      const auto currency = stringMember(a, "currency");
      // An account without a currency is skipped, whereas an entry that is no object ends the
      // whole fetch.
      if (!currency) continue;
      const json* available = member(a, "available_balance");
      const json* hold = member(a, "hold");
      // Funds on hold still belong to the account, so they are added to the available ones; a
      // missing part counts as 0.
      totals[*currency] += looseAmount(available ? member(*available, "value") : nullptr) +
                           looseAmount(hold ? member(*hold, "value") : nullptr);
    }
    const json* more = member(*j, "has_next");
    const auto next = stringMember(*j, "cursor");
    // Going on needs both `has_next` and a non-empty cursor. Without a cursor the next request
    // would ask for the first page again and count it twice.
    if (more == nullptr || !more->is_boolean() || !more->get<bool>() || !next || next->empty()) break;
    // Counted after the page has been added, so the tenth page is still included: 10 pages of 250
    // make 2500 accounts.
    if (++pages == 10) break;
    cursor = *next;
  }
  std::vector<PortfolioHolding> out;
  // The map is sorted, so the holdings come out in order of currency code.
  for (const auto& [currency, total] : totals) keep(out, currency, total);
  return out;
}

// `read` is called only with the body of a 200 and must give an `ExchangeResult`; a transport or
// status error goes straight back to the caller.
template <typename Reader>
ExchangeResult fetchOne(const PortfolioSend& send, const FeedRequest& request, Reader read) {
  const auto body = answered(send, request);
  if (!body) return std::unexpected(body.error());
  return read(*body);
}

// Nullopt means the answer was no object. A name that is absent or not a boolean does not count as
// true: {"can_trade": true} gives true even without "can_transfer".
std::optional<bool> anyTrue(const json& object, std::initializer_list<const char*> names) {
  if (!object.is_object()) return std::nullopt;
  for (const char* n : names)
    if (const json* m = member(object, n); m != nullptr && m->is_boolean() && m->get<bool>()) return true;
  return false;
}

}  // namespace

std::string_view exchangeHost(ExchangeKind kind) {
  switch (kind) {
    case ExchangeKind::binance: return "api.binance.com";
    case ExchangeKind::okx: return "www.okx.com";
    case ExchangeKind::bybit: return "api.bybit.com";
    case ExchangeKind::kraken: return "api.kraken.com";
    case ExchangeKind::coinbase: return COINBASE_API_HOST;
  }
  return {};
}

// Only `badResponse` and `network` carry a message of their own; the other two kinds have fixed
// texts, which is why `failure` lets the message be left out.
std::string ExchangeFetchError::text() const {
  switch (kind) {
    case Kind::badResponse:
    case Kind::network: return message;
    case Kind::noCredentials: return std::string(portfolio_text::NO_CREDENTIALS);
    case Kind::parseError: return std::string(portfolio_text::UNEXPECTED_ANSWER);
  }
  return message;
}

// Uses the wall clock rather than a steady one, because the exchanges compare the timestamp with
// their own time.
SigningClock SigningClock::system() {
  return {[] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
          },
          [] { return randomHex(16); }};
}

// Makes a short text out of a refused request: the first line of the body without control
// characters, or just "HTTP 503" and the like when the body is a web page or not UTF-8.
std::string refusalText(long status, std::string_view body) {
  const std::string http = fmt::format("HTTP {}", status);
  // Must come before the loop below, which steps by whole UTF-8 sequences and relies on their
  // being well formed.
  if (!platform::utf8::valid(body)) return http;
  std::size_t start = 0;
  while (start < body.size() && (body[start] == ' ' || body[start] == '\t' || body[start] == '\r' || body[start] == '\n'))
    ++start;
  if (start < body.size() && body[start] == '<') return http;  // a web page, not the service's answer
  const std::string_view line = body.substr(0, body.find('\n'));
  std::string out;
  std::size_t characters = 0;
  // The limit counts characters, not bytes, so 200 characters of three bytes each give 600 bytes
  // and none is cut in half. Dropped control characters, such as the "\r" before a line feed, do
  // not count.
  for (std::size_t i = 0; i < line.size() && characters < 200;) {
    const std::size_t n = platform::utf8::sequence_length(line, i);
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (n == 1 && (c < 32 || c == 127)) {
      ++i;
      continue;
    }
    out.append(line.substr(i, n));
    i += n;
    ++characters;
  }
  return out;
}

// The whole text must be one number: "0.5" and "1e-3" pass, while "12abc", " 1" and "+1" give
// nullopt, as does a value out of range. `from_chars` ignores the locale, so the decimal sign
// stays a point.
std::optional<double> strictDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  // from_chars also reads "inf" and "nan": no balance is either.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The table comes first because some codes need more than a letter removed: "XXBT" would otherwise
// become "XBT" instead of "BTC". After it, a four-letter code loses a leading X or Z ("XETC" gives
// "ETC"), and any other code stays as it is ("SOL").
std::string krakenSymbol(std::string_view code) {
  static const std::map<std::string_view, std::string_view> TABLE{
      {"XXBT", "BTC"}, {"XXDG", "DOGE"}, {"XETH", "ETH"}, {"XLTC", "LTC"}, {"XXLM", "XLM"},
      {"XXMR", "XMR"}, {"XXRP", "XRP"},  {"XZEC", "ZEC"}, {"ZUSD", "USD"}, {"ZEUR", "EUR"},
      {"ZGBP", "GBP"}, {"ZCAD", "CAD"},  {"ZJPY", "JPY"}};
  if (const auto it = TABLE.find(code); it != TABLE.end()) return std::string(it->second);
  if (code.size() == 4 && (code.front() == 'X' || code.front() == 'Z')) return std::string(code.substr(1));
  return std::string(code);
}

// Kraken refuses a nonce that is not above the key's earlier ones, so this takes the larger of the
// clock and the last value plus one. Two calls at 1000 give 1000 and 1001; if the clock then falls
// back to 900, the next is 1002. The counter is shared by all Kraken accounts of the process.
std::int64_t nextKrakenNonce(std::int64_t nowMilliseconds) {
  static std::atomic<std::int64_t> last{0};
  std::int64_t seen = last.load();
  for (;;) {
    const std::int64_t next = std::max(nowMilliseconds, seen + 1);
    // When another thread got in first, or the weak exchange fails for no reason, `seen` is
    // reloaded and the next value worked out anew, so no two callers get the same nonce.
    if (last.compare_exchange_weak(seen, next)) return next;
  }
}

std::string krakenSignature(std::string_view decodedSecret, std::string_view path, std::string_view nonce,
                            std::string_view postData) {
  // The nonce goes into the inner hash twice, once alone and once within the post data: "1000" and
  // "nonce=1000" are hashed as "1000nonce=1000". The digest is joined to the path as raw bytes,
  // not hex.
  const std::string message = std::string(path) + hmac_helper::sha256raw(std::string(nonce) + std::string(postData));
  return base64Standard(hmac_helper::sha512mac(decodedSecret, message));
}

std::string isoSeconds(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // Gives UTC, which the literal "Z" in the format promises, and writes to a local struct, so
  // threads do not share a buffer.
  gmtime_r(&t, &tm);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return out;
}

FeedRequest binanceBalanceRequest(const ExchangeCredentials& c, std::int64_t ms) {
  return binanceRequest(c, ms, "/api/v3/account");
}

FeedRequest okxBalanceRequest(const ExchangeCredentials& c, std::int64_t unixSeconds) {
  return okxRequest(c, unixSeconds, "/api/v5/account/balance");
}

// The account type is handed over as the query, so it is part of the signed text as well as of the
// URL.
FeedRequest bybitBalanceRequest(const ExchangeCredentials& c, std::int64_t ms) {
  return bybitRequest(c, ms, "/v5/account/wallet-balance", "accountType=UNIFIED");
}

std::optional<FeedRequest> krakenBalanceRequest(const ExchangeCredentials& c, std::int64_t nonce) {
  constexpr std::string_view PATH = "/0/private/Balance";
  // The HMAC key is the decoded secret, not its base64 text. A secret that does not decode gives
  // nullopt, which `fetchExchange` reports as missing credentials.
  const auto secret = decodeBase64Strict(c.secret);
  if (!secret) return std::nullopt;
  const std::string n = std::to_string(nonce);
  // The same string is signed and sent as the body; any difference between the two would void the
  // signature.
  const std::string post = "nonce=" + n;
  FeedRequest r = get(url(ExchangeKind::kraken, PATH), {{"Content-Type", "application/x-www-form-urlencoded"},
                                                        {"API-Key", c.key},
                                                        {"API-Sign", krakenSignature(*secret, PATH, n, post)}});
  r.method = "POST";
  r.body = post;
  return r;
}

// Without a cursor this asks for the first page. The page size of 250 is one half of the bound
// that `MAX_HOLDINGS` states; the page count in `fetchCoinbase` is the other.
FeedRequest coinbaseAccountsRequest(const std::string& token, const std::optional<std::string>& cursor) {
  std::vector<std::pair<std::string, std::string>> query{{"limit", "250"}};
  if (cursor) query.emplace_back("cursor", *cursor);
  return get(url(ExchangeKind::coinbase, "/api/v3/brokerage/accounts" + feedQuery(query)),
             {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}});
}

ExchangeResult readBinanceBalances(std::string_view body) {
  const auto j = parsed(body);
  const json* balances = j ? member(*j, "balances") : nullptr;
  if (balances == nullptr || !balances->is_array()) return std::unexpected(failure(Kind::parseError));
  std::vector<PortfolioHolding> out;
  std::size_t readable = 0;
  for (const auto& b : *balances) {
    if (!b.is_object()) return std::unexpected(failure(Kind::parseError));
    const auto asset = stringMember(b, "asset");
    const auto free = decimalMember(b, "free");
    const auto locked = decimalMember(b, "locked");
    // `readable` counts entries that could be read, even those `keep` then drops. An account
    // holding only "0.00" balances therefore gives an empty list and no error.
    if (asset && free && locked) keep(out, *asset, *free + *locked), ++readable;
  }
  // An empty list passes as an empty account; a list with entries but none readable is an error.
  if (noneReadable(balances->size(), readable)) return std::unexpected(failure(Kind::parseError));
  return out;
}

ExchangeResult readOkxBalances(std::string_view body) {
  const auto j = parsed(body);
  const json* data = j ? member(*j, "data") : nullptr;
  // Only the first element of `data` is read, so an empty array is an error here, not an account
  // without coins.
  if (data == nullptr || !data->is_array() || data->empty() || !data->front().is_object())
    return std::unexpected(failure(Kind::parseError));
  const json* details = member(data->front(), "details");
  if (details == nullptr || !details->is_array()) return std::unexpected(failure(Kind::parseError));
  std::vector<PortfolioHolding> out;
  std::size_t readable = 0;
  for (const auto& d : *details) {
    if (!d.is_object()) return std::unexpected(failure(Kind::parseError));
    const auto ccy = stringMember(d, "ccy");
    const auto available = decimalMember(d, "availBal");
    const auto frozen = decimalMember(d, "frozenBal");
    if (ccy && available && frozen) keep(out, *ccy, *available + *frozen), ++readable;
  }
  if (noneReadable(details->size(), readable)) return std::unexpected(failure(Kind::parseError));
  return out;
}

ExchangeResult readBybitBalances(std::string_view body) {
  const auto j = parsed(body);
  const json* result = j ? member(*j, "result") : nullptr;
  // Each step down tests the one before, so a missing level ends as null and is caught by the
  // single check below.
  const json* list = result ? member(*result, "list") : nullptr;
  if (list == nullptr || !list->is_array() || list->empty() || !list->front().is_object())
    return std::unexpected(failure(Kind::parseError));
  const json* coins = member(list->front(), "coin");
  if (coins == nullptr || !coins->is_array()) return std::unexpected(failure(Kind::parseError));
  std::vector<PortfolioHolding> out;
  std::size_t readable = 0;
  for (const auto& c : *coins) {
    if (!c.is_object()) return std::unexpected(failure(Kind::parseError));
    const auto coin = stringMember(c, "coin");
    // One figure per coin is taken as it stands; unlike the Binance and OKX readers, nothing is
    // added to it.
    const auto balance = decimalMember(c, "walletBalance");
    if (coin && balance) keep(out, *coin, *balance), ++readable;
  }
  if (noneReadable(coins->size(), readable)) return std::unexpected(failure(Kind::parseError));
  return out;
}

// Kraken's answer has an error list next to a result object that maps asset codes to amounts.
// Failures here use `badResponse`, so that `text()` shows the message given.
ExchangeResult readKrakenBalances(std::string_view body) {
  const auto j = parsed(body);
  std::optional<std::string> firstError;
  if (j && j->is_object()) {
    if (const json* errors = member(*j, "error"); errors != nullptr && errors->is_array() && !errors->empty()) {
      // A list made up of strings alone ends the read with its first entry. In a mixed list such
      // as ["some text", 5] the first text is only remembered, and the result is still tried.
      bool strings = true;
      for (const auto& e : *errors) strings = strings && e.is_string();
      if (strings) return std::unexpected(failure(Kind::badResponse, errors->front().get<std::string>()));
      if (errors->front().is_string()) firstError = errors->front().get<std::string>();
    }
    if (const json* result = member(*j, "result"); result != nullptr && result->is_object()) {
      std::vector<PortfolioHolding> out;
      std::size_t readable = 0;
      for (const auto& [code, value] : result->items()) {
        // Amounts may be strings or bare numbers; the latter do not go through `strictDecimal`,
        // hence the finite test below.
        const auto amount = value.is_string() ? strictDecimal(value.get<std::string>())
                            : value.is_number() ? std::optional(value.get<double>())
                                                : std::nullopt;
        if (amount && std::isfinite(*amount)) keep(out, krakenSymbol(code), *amount), ++readable;
      }
      if (noneReadable(result->size(), readable))
        return std::unexpected(failure(Kind::badResponse, firstError.value_or("Parse error")));
      return out;
    }
  }
  // Reached when the body is no JSON object or has no result object; a remembered error text takes
  // precedence over the general one.
  return std::unexpected(failure(Kind::badResponse, firstError.value_or("Parse error")));
}

ExchangeResult fetchExchange(ExchangeKind kind, const ExchangeCredentials& c, const PortfolioSend& send,
                             const SigningClock& clock) {
  // Checked before anything is signed or sent, so incomplete credentials cause no network traffic.
  if (missing(kind, c)) return std::unexpected(failure(Kind::noCredentials));
  switch (kind) {
    case ExchangeKind::binance:
      return fetchOne(send, binanceBalanceRequest(c, clock.nowMilliseconds()), readBinanceBalances);
    case ExchangeKind::okx:
      // OKX is signed with whole seconds, the others here with milliseconds. Coinbase gets the
      // clock itself, because it needs a new time for each page.
      return fetchOne(send, okxBalanceRequest(c, clock.nowMilliseconds() / 1000), readOkxBalances);
    case ExchangeKind::bybit:
      return fetchOne(send, bybitBalanceRequest(c, clock.nowMilliseconds()), readBybitBalances);
    case ExchangeKind::kraken: {
      // The nonce is used up even if no request comes of it; gaps do no harm, as nonces need only
      // grow.
      const auto request = krakenBalanceRequest(c, nextKrakenNonce(clock.nowMilliseconds()));
      if (!request) return std::unexpected(failure(Kind::noCredentials));
      return fetchOne(send, *request, readKrakenBalances);
    }
    case ExchangeKind::coinbase: return fetchCoinbase(c, send, clock);
  }
  return std::unexpected(failure(Kind::parseError));
}

// Three answers: true when the key can do more than read, false when the exchange's answer shows
// no such right, and nullopt when it could not be found out. Callers must keep nullopt apart from
// false.
std::optional<bool> keyCanTrade(ExchangeKind kind, const ExchangeCredentials& c, const PortfolioSend& send,
                                const SigningClock& clock) {
  if (missing(kind, c)) return std::nullopt;
  std::optional<FeedRequest> request;
  switch (kind) {
    case ExchangeKind::binance: request = binanceRequest(c, clock.nowMilliseconds(), "/sapi/v1/account/apiRestrictions"); break;
    case ExchangeKind::okx: request = okxRequest(c, clock.nowMilliseconds() / 1000, "/api/v5/account/config"); break;
    case ExchangeKind::bybit: request = bybitRequest(c, clock.nowMilliseconds(), "/v5/user/query-api", ""); break;
    // Leaves before any request is made; the other cases set `request`, which is dereferenced
    // after the switch.
    case ExchangeKind::kraken: return std::nullopt;
    case ExchangeKind::coinbase: {
      constexpr std::string_view PATH = "/api/v3/brokerage/key_permissions";
      const auto token = coinbaseToken(c, PATH, clock);
      if (!token) return std::nullopt;
      request = get(url(kind, PATH), {{"Authorization", "Bearer " + *token}, {"Accept", "application/json"}});
      break;
    }
  }
  const auto body = answered(send, *request);
  if (!body) return std::nullopt;
  const auto j = parsed(*body);
  if (!j) return std::nullopt;
  switch (kind) {
    case ExchangeKind::binance:
      // One right is enough: a key that can only withdraw or transfer counts just like one that
      // can trade.
      return anyTrue(*j, {"enableWithdrawals", "enableSpotAndMarginTrading", "enableMargin", "enableFutures",
                          "enableVanillaOptions", "enableInternalTransfer", "permitsUniversalTransfer"});
    case ExchangeKind::okx: {
      const json* data = member(*j, "data");
      if (data == nullptr || !data->is_array() || data->empty()) return std::nullopt;
      const auto perm = stringMember(data->front(), "perm");
      if (!perm) return std::nullopt;
      // Searches within the text, so "read_only,trade" gives true and "read_only" false.
      return perm->find("trade") != std::string::npos || perm->find("withdraw") != std::string::npos;
    }
    case ExchangeKind::bybit: {
      const json* result = member(*j, "result");
      const json* readOnly = result ? member(*result, "readOnly") : nullptr;
      if (readOnly == nullptr || !readOnly->is_number_integer()) return std::nullopt;
      // 1 marks a key that only reads; any other integer, such as 0, counts as able to trade. A
      // value that is no integer was already answered with nullopt above.
      return readOnly->get<int>() != 1;
    }
    case ExchangeKind::coinbase: return anyTrue(*j, {"can_trade", "can_transfer"});
    case ExchangeKind::kraken: break;
  }
  return std::nullopt;
}

}  // namespace pemma
