#pragma once
// The exchanges' balances, read-only: each exchange's signed request (built
// from the credentials, the time and a nonce, so tests can see every byte),
// its answer read into holdings, and the key-permission check that tells a
// read-only key from one that can trade. A fetch is synchronous and runs on
// a portfolio worker; nothing here keeps state but Kraken's last nonce.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../Feeds/FeedTransport.hpp"
#include "PortfolioModel.hpp"

namespace pemma {

/// Sends one request and waits for its answer (on a portfolio worker).
using PortfolioSend = std::function<FeedAnswer(const FeedRequest&)>;

/// The exchanges' public REST hosts.
std::string_view exchangeHost(ExchangeKind kind);
inline constexpr std::string_view COINBASE_API_HOST = "api.coinbase.com";
inline constexpr std::string_view COINBASE_EXCHANGE_HOST = "api.exchange.coinbase.com";

struct ExchangeCredentials {
  std::string key;
  std::string secret;
  std::string passphrase;
};

/// Why a fetch failed; `text()` is what the user reads.
struct ExchangeFetchError {
  enum class Kind { badResponse, noCredentials, parseError, network };
  Kind kind = Kind::parseError;
  std::string message;  ///< badResponse and network only
  std::string text() const;
  bool operator==(const ExchangeFetchError&) const = default;
};

using ExchangeResult = std::expected<std::vector<PortfolioHolding>, ExchangeFetchError>;

/// The time and randomness a signature uses.
struct SigningClock {
  std::function<std::int64_t()> nowMilliseconds;
  std::function<std::string()> nonceHex;  ///< 32 hex digits
  static SigningClock system();
};

/// The text of a refusing answer: its first line without control
/// characters, at most 200 characters; "HTTP <status>" for a body that is
/// not UTF-8 or is an HTML page; an empty body stays empty.
std::string refusalText(long status, std::string_view body);

/// A strict decimal (the whole text a number); none otherwise.
std::optional<double> strictDecimal(std::string_view text);

/// Kraken's asset codes as common symbols ("XXBT" → "BTC", "XABC" → "ABC").
std::string krakenSymbol(std::string_view code);

/// A nonce for Kraken: the time in milliseconds, but always above the last
/// one handed out in this process.
std::int64_t nextKrakenNonce(std::int64_t nowMilliseconds);

/// Kraken's "API-Sign": base64 of HMAC-SHA512 under the decoded secret of
/// the path followed by SHA-256(nonce + post data).
std::string krakenSignature(std::string_view decodedSecret, std::string_view path, std::string_view nonce,
                            std::string_view postData);

/// "%Y-%m-%dT%H:%M:%SZ" in UTC, whole seconds.
std::string isoSeconds(std::int64_t unixSeconds);

/// The signed balance requests.
FeedRequest binanceBalanceRequest(const ExchangeCredentials& c, std::int64_t ms);
FeedRequest okxBalanceRequest(const ExchangeCredentials& c, std::int64_t unixSeconds);
FeedRequest bybitBalanceRequest(const ExchangeCredentials& c, std::int64_t ms);
/// None when the secret is not base64.
std::optional<FeedRequest> krakenBalanceRequest(const ExchangeCredentials& c, std::int64_t nonce);
/// One page of Coinbase's accounts, with its bearer token.
FeedRequest coinbaseAccountsRequest(const std::string& token, const std::optional<std::string>& cursor);

/// The answers read (status 200 already checked).
ExchangeResult readBinanceBalances(std::string_view body);
ExchangeResult readOkxBalances(std::string_view body);
ExchangeResult readBybitBalances(std::string_view body);
ExchangeResult readKrakenBalances(std::string_view body);

/// One exchange's holdings, every request sent through `send`.
ExchangeResult fetchExchange(ExchangeKind kind, const ExchangeCredentials& credentials, const PortfolioSend& send,
                             const SigningClock& clock = SigningClock::system());

/// Whether a key that has just read its balances can also trade or
/// withdraw (Kraken has no such check: none). None too when the check
/// could not be made.
std::optional<bool> keyCanTrade(ExchangeKind kind, const ExchangeCredentials& credentials, const PortfolioSend& send,
                                const SigningClock& clock = SigningClock::system());

}  // namespace pemma
