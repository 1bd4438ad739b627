#pragma once
// Where the portfolio's sources are kept: each exchange's key, secret and
// passphrase in the keychain store (the cache changes first, then the
// desktop's secret store is written on a worker the caller supplies), and
// the watch-only wallets in the user defaults ("portfolioWallets", a data
// value holding the UTF-8 JSON array of {"kind", "address", "label"}).
// Credential reads are safe from any thread; the wallet list is read and
// written on the main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PortfolioModel.hpp"

namespace pemma {

class Defaults;
class KeychainStore;

/// The wallets as stored: the JSON array, keys in the order kind, address, label.
std::string encodeWallets(const std::vector<PortfolioWallet>& wallets);
/// The stored array read back; none when it is not a JSON array of complete
/// wallet objects (one bad element makes the whole list unreadable).
std::optional<std::vector<PortfolioWallet>> decodeWallets(std::string_view stored);

/// "portfolio-<raw>-<role>" (role "key", "secret" or "passphrase").
std::string portfolioAccountName(ExchangeKind kind, std::string_view role);

class PortfolioSettings {
 public:
  /// Writes one account to the desktop's secret store (none: remove it),
  /// off the calling thread; the cache has already changed.
  using Persist = std::function<void(const std::string& account, std::optional<std::string> value)>;
  using Log = std::function<void(std::string_view line)>;

  static constexpr std::string_view WALLETS_KEY = "portfolioWallets";
  /// Where a stored list that cannot be read is set aside before the next
  /// write replaces it.
  static constexpr std::string_view UNREADABLE_KEY = "portfolioWallets.unreadable";
  /// The exchanges whose stored key can trade or withdraw (a data value,
  /// the JSON array of their raw values).
  static constexpr std::string_view TRADING_KEYS_KEY = "portfolioTradingKeys";

  PortfolioSettings(KeychainStore& store, Defaults& defaults, Persist persist = {}, Log log = {});

  std::optional<std::string> key(ExchangeKind kind) const;
  std::optional<std::string> secret(ExchangeKind kind) const;
  std::optional<std::string> passphrase(ExchangeKind kind) const;

  /// Stores key and secret as given (empty texts too), and the passphrase
  /// for OKX only.
  void save(ExchangeKind kind, const std::string& key, const std::string& secret, const std::string& passphrase);
  /// The three items as they are now, each none when absent.
  struct Stored {
    std::optional<std::string> key, secret, passphrase;
  };
  Stored stored(ExchangeKind kind) const;
  /// Puts back what `stored` read: an item absent then is removed, so a
  /// failed test leaves no empty items where there were none.
  void restore(ExchangeKind kind, const Stored& before);
  /// Removes all three items of the exchange (and its can-trade mark).
  void remove(ExchangeKind kind);
  /// Whether the permission check found that the stored key can trade or
  /// withdraw; set after each successful test.
  bool canTrade(ExchangeKind kind) const;
  void setCanTrade(ExchangeKind kind, bool canTrade);
  /// Key and secret present and not empty, and for OKX the passphrase too.
  bool isConfigured(ExchangeKind kind) const;

  /// The stored wallets (empty when absent or unreadable).
  std::vector<PortfolioWallet> wallets() const;
  void setWallets(const std::vector<PortfolioWallet>& wallets);
  /// Drops every wallet with the same address (exact), appends this one.
  void addWallet(const PortfolioWallet& wallet);
  /// Drops every wallet with exactly this address.
  void removeWallet(const std::string& address);

  /// Configured exchanges in their fixed order, then the wallets in stored
  /// order; no holdings, no error.
  std::vector<PortfolioAccount> configuredAccounts() const;
  bool hasAnyAccount() const;

 private:
  void put(const std::string& account, std::optional<std::string> value);
  void setAsideUnreadable();

  KeychainStore& store_;
  Defaults& defaults_;
  Persist persist_;
  Log log_;
};

}  // namespace pemma
