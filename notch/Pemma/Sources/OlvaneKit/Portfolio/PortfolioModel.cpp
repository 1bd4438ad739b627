/*
 * Two constant tables hold the texts of each exchange and each chain, and the lookups from a kind
 * go through row(), which takes the enum's value as an index into its table. The way back, from a
 * stored raw text to a kind, scans the same table. A portfolio account answers for its id, title
 * and value by asking which of the two sources its variant holds.
 */
#include "PortfolioModel.hpp"

#include <array>

#include <fmt/format.h>

namespace pemma {

namespace {

struct ExchangeRow {
  ExchangeKind kind;
  std::string_view raw;
  std::string_view display;
  std::string_view instructions;
};

// The rows must stand in the order of ExchangeKind, because row() goes by position and does not
// look at a row's own kind: kraken has the value 3 and so reads the fourth row.
constexpr std::array<ExchangeRow, 5> EXCHANGES{{
    {ExchangeKind::binance, "binance", "Binance",
     "API Management: create a key with only \"Enable Reading\" ticked, then paste the key and secret."},
    {ExchangeKind::okx, "okx", "OKX",
     "API: create a key with the \"Read\" permission only, then paste the key, secret and passphrase."},
    {ExchangeKind::bybit, "bybit", "Bybit",
     "API: create a system-generated key with \"Read-Only\" permission, then paste the key and secret."},
    {ExchangeKind::kraken, "kraken", "Kraken",
     "Security > API: create a key with only \"Query Funds\" allowed, then paste the key and private key."},
    {ExchangeKind::coinbase, "coinbase", "Coinbase",
     "Developer Platform: create a Secret API key (ECDSA) with the \"View\" permission only, then paste its name and private key."},
}};

struct WalletRow {
  WalletKind kind;
  std::string_view raw;
  std::string_view name;
  std::string_view placeholder;
};

// These too must follow their enum's order. If the array's size grows without a new row, the last
// element is zero-initialised: it claims to be bitcoin and has empty texts.
constexpr std::array<WalletRow, 16> WALLETS{{
    {WalletKind::bitcoin, "bitcoin", "Bitcoin", "bc1q… or 1… or 3…"},
    {WalletKind::dogecoin, "dogecoin", "Dogecoin", "D…"},
    {WalletKind::litecoin, "litecoin", "Litecoin", "ltc1… or L… or M…"},
    {WalletKind::ethereum, "ethereum", "Ethereum", "0x…"},
    {WalletKind::polygon, "polygon", "Polygon", "0x…"},
    {WalletKind::bnbChain, "bnbChain", "BNB Chain", "0x…"},
    {WalletKind::avalanche, "avalanche", "Avalanche", "0x…"},
    {WalletKind::arbitrum, "arbitrum", "Arbitrum", "0x…"},
    {WalletKind::optimism, "optimism", "Optimism", "0x…"},
    {WalletKind::base, "base", "Base", "0x…"},
    {WalletKind::solana, "solana", "Solana", "base58 address"},
    {WalletKind::tron, "tron", "TRON", "T…"},
    {WalletKind::xrp, "xrp", "XRP Ledger", "r…"},
    {WalletKind::cardano, "cardano", "Cardano", "addr1…"},
    {WalletKind::cosmos, "cosmos", "Cosmos", "cosmos1…"},
    {WalletKind::near, "near", "NEAR", "alice.near or 64-char hex"},
}};

constexpr std::array<ExchangeKind, 5> EXCHANGE_KINDS{ExchangeKind::binance, ExchangeKind::okx, ExchangeKind::bybit,
                                                     ExchangeKind::kraken, ExchangeKind::coinbase};
// Copied from WALLETS at compile time, so the picker's order cannot drift from the table's.
constexpr std::array<WalletKind, 16> WALLET_KINDS = [] {
  std::array<WalletKind, 16> out{};
  for (std::size_t i = 0; i < WALLETS.size(); ++i) out[i] = WALLETS[i].kind;
  return out;
}();

// There is no bounds check: a number cast to ExchangeKind from outside the enum would read past
// the table.
const ExchangeRow& row(ExchangeKind kind) { return EXCHANGES[static_cast<std::size_t>(kind)]; }
const WalletRow& row(WalletKind kind) { return WALLETS[static_cast<std::size_t>(kind)]; }

}  // namespace

std::span<const ExchangeKind> allExchangeKinds() { return EXCHANGE_KINDS; }
std::span<const WalletKind> allWalletKinds() { return WALLET_KINDS; }

std::string_view rawValue(ExchangeKind kind) { return row(kind).raw; }
std::string_view displayName(ExchangeKind kind) { return row(kind).display; }
bool needsPassphrase(ExchangeKind kind) { return kind == ExchangeKind::okx; }
// The match is exact, case included: "okx" gives a kind, "OKX" gives none.
std::optional<ExchangeKind> exchangeKindFrom(std::string_view raw) {
  for (const auto& r : EXCHANGES)
    if (r.raw == raw) return r.kind;
  return std::nullopt;
}

std::string_view rawValue(WalletKind kind) { return row(kind).raw; }
std::string_view name(WalletKind kind) { return row(kind).name; }
std::string_view placeholder(WalletKind kind) { return row(kind).placeholder; }
std::optional<WalletKind> walletKindFrom(std::string_view raw) {
  for (const auto& r : WALLETS)
    if (r.raw == raw) return r.kind;
  return std::nullopt;
}

// A wallet's chain is not part of the id, so one 0x address on Ethereum and on Polygon gives the
// same id.
std::string PortfolioAccount::id() const {
  if (const auto* e = exchange()) return std::string(rawValue(*e));
  return wallet()->address;
}

std::string PortfolioAccount::title() const {
  if (const auto* e = exchange()) return std::string(displayName(*e));
  return wallet()->label;
}

// A holding without a price has price 0 and adds nothing: 2 × 100 + 5 × 0 is 200.
double PortfolioAccount::value() const {
  double sum = 0;
  for (const auto& h : holdings) sum += h.value();
  return sum;
}

namespace portfolio_text {
std::string removeConfirm(std::string_view name) { return fmt::format("Remove {}?", name); }
std::string_view instructions(ExchangeKind kind) { return row(kind).instructions; }
}  // namespace portfolio_text

}  // namespace pemma
