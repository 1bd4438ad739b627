#pragma once
// The portfolio's values: the five exchanges and sixteen chains it knows,
// a watch-only wallet, one account (an exchange or a wallet) with its
// holdings, and the texts every portfolio screen shows for them.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pemma {

/// The exchanges, in the order of every list (fetching, the card, settings).
enum class ExchangeKind { binance, okx, bybit, kraken, coinbase };

/// The chains of watch-only wallets, in the order of the chain picker.
enum class WalletKind {
  bitcoin, dogecoin, litecoin, ethereum, polygon, bnbChain, avalanche, arbitrum,
  optimism, base, solana, tron, xrp, cardano, cosmos, near
};

std::span<const ExchangeKind> allExchangeKinds();
std::span<const WalletKind> allWalletKinds();

/// "binance", "okx", …: the stored form and the keychain accounts' middle.
std::string_view rawValue(ExchangeKind kind);
/// "Binance", "OKX", "Bybit", "Kraken", "Coinbase".
std::string_view displayName(ExchangeKind kind);
/// Only OKX asks for a passphrase.
bool needsPassphrase(ExchangeKind kind);
std::optional<ExchangeKind> exchangeKindFrom(std::string_view raw);

/// "bitcoin", "bnbChain", …: the stored form.
std::string_view rawValue(WalletKind kind);
/// The chain's name as shown ("BNB Chain", "XRP Ledger").
std::string_view name(WalletKind kind);
/// The empty address field's hint ("bc1q… or 1… or 3…").
std::string_view placeholder(WalletKind kind);
std::optional<WalletKind> walletKindFrom(std::string_view raw);

/// A watch-only wallet; its identity is the address.
struct PortfolioWallet {
  WalletKind kind = WalletKind::bitcoin;
  std::string address;
  std::string label;
  bool operator==(const PortfolioWallet&) const = default;
};

/// One asset held in one account; its identity is the symbol.
struct PortfolioHolding {
  std::string symbol;
  double amount = 0;
  double price = 0;                      ///< US dollars per unit, 0 until found
  std::optional<double> change24h;       ///< percent (2.5 is +2.5 %)
  std::vector<double> priceHistory;      ///< daily closes, oldest first
  bool operator==(const PortfolioHolding&) const = default;
  double value() const { return amount * price; }
};

/// One source of holdings: an exchange account or a wallet.
struct PortfolioAccount {
  std::variant<ExchangeKind, PortfolioWallet> source;
  std::vector<PortfolioHolding> holdings;
  std::optional<std::string> fetchError;
  bool operator==(const PortfolioAccount&) const = default;

  /// The exchange's raw value, or the wallet's address.
  std::string id() const;
  /// The exchange's display name, or the wallet's label.
  std::string title() const;
  const ExchangeKind* exchange() const { return std::get_if<ExchangeKind>(&source); }
  const PortfolioWallet* wallet() const { return std::get_if<PortfolioWallet>(&source); }
  /// The sum of amount × price over the holdings.
  double value() const;
};

/// The texts the portfolio shows (English; names from data are shown as
/// they are).
namespace portfolio_text {
inline constexpr std::string_view TITLE = "Portfolio";
inline constexpr std::string_view LOADING = "Loading…";
inline constexpr std::string_view NO_ACCOUNTS = "No accounts yet";
inline constexpr std::string_view ADD_EXCHANGE = "Add exchange";
inline constexpr std::string_view ADD_WALLET = "Add wallet";
inline constexpr std::string_view READ_ONLY = "read-only";
inline constexpr std::string_view CAN_TRADE = "can trade";
inline constexpr std::string_view REMOVE = "Remove";
inline constexpr std::string_view TEST_SAVE = "Test and save";
inline constexpr std::string_view VERIFY_SAVE = "Verify and save";
inline constexpr std::string_view TESTING = "Testing…";
inline constexpr std::string_view NO_CREDENTIALS = "Missing API key or secret";
inline constexpr std::string_view UNEXPECTED_ANSWER = "Unexpected answer";
inline constexpr std::string_view BAD_COINBASE_KEY = "Not a valid Coinbase private key";
inline constexpr std::string_view BAD_ADDRESS = "Not a valid address";
inline constexpr std::string_view NETWORK_ERROR = "Network error";
inline constexpr std::string_view HINT =
    "Exchange keys need only the read-only permission; wallets are watched by their public address.";
inline constexpr std::string_view WALLET_HINT =
    "Only the public address is stored: the balance is read from a public endpoint of the chain.";
/// "Remove <name>?"
std::string removeConfirm(std::string_view name);
/// How to make a read-only key on the exchange, one line.
std::string_view instructions(ExchangeKind kind);
}  // namespace portfolio_text

}  // namespace pemma
