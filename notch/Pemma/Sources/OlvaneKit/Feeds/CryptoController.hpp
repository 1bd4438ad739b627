#pragma once
// The crypto card's prices: while the crypto pill is on, the chosen
// exchange is read once a minute for the configured coins (all at once,
// each coin's candles after its ticker, candles at most every 10 minutes),
// one quote per coin is published in the configured order, failed coins
// are listed, and a coin that moved by the set percentage from its
// baseline focuses the crypto pill and reveals the island. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Agents/ChatRecords.hpp"
#include "CryptoExchange.hpp"
#include "FeedTransport.hpp"

namespace pemma {

class Bus;
class DelayedStep;

class CryptoController {
 public:
  struct Parts {
    AppState* state = nullptr;
    MainQueue* queue = nullptr;
    Bus* bus = nullptr;
    const Defaults* defaults = nullptr;
    FeedTransport transport;
    std::function<Instant()> now = [] { return std::chrono::system_clock::now(); };
  };
  static constexpr const char* PILL = "integration_crypto";

  explicit CryptoController(Parts parts);
  ~CryptoController();
  CryptoController(const CryptoController&) = delete;
  CryptoController& operator=(const CryptoController&) = delete;

  static CryptoController& shared();
  static void configureShared(Parts parts);

  /// After a crypto setting may have changed: a new exchange, currency or
  /// coin list starts afresh.
  void settingsChanged();
  /// Starts a refresh unless the pill is off, one is in flight, or an
  /// exchange asked to wait.
  void refresh();
  /// Refreshes when the last completed refresh is strictly older than `minAge` seconds.
  void refreshIfStale(double minAge);

  /// The price in the user's locale (LC_ALL, LC_MONETARY, LANG) and the
  /// currency: 0 decimals from 1000, 2 from 1, else 4.
  static std::string format(double price, const std::string& currency);
  /// The same in a named ICU locale ("en_US", "de_DE").
  static std::string format(double price, const std::string& currency, const char* locale);

  const std::vector<CryptoQuote>& quotes() const { return quotes_; }
  const std::vector<std::string>& missing() const { return missing_; }
  bool loaded() const { return loaded_; }
  const std::optional<Instant>& lastUpdate() const { return lastUpdate_; }
  const std::optional<std::string>& alertSymbol() const { return alertSymbol_; }
  bool fetching() const { return fetching_; }
  /// "coinbase|EUR|BTC,ETH,SOL".
  std::string settingsSignature() const;

 private:
  bool pillOn() const;
  void updatePolling();
  void schedule();
  void finish(const std::vector<std::string>& coins, std::vector<std::optional<CryptoQuote>> results, bool candles,
              std::optional<Instant> hold);
  void checkAlerts();
  void forget();

  Parts parts_;
  std::vector<CryptoQuote> quotes_;
  std::vector<std::string> missing_;
  bool loaded_ = false;
  std::optional<Instant> lastUpdate_;
  std::optional<std::string> alertSymbol_;
  std::shared_ptr<DelayedStep> timer_;
  bool fetching_ = false;
  std::optional<Instant> lastCandles_;
  std::map<std::string, double> reference_;
  std::string lastSettings_;
  std::optional<Instant> holdUntil_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
