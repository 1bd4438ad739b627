#pragma once
// The one live portfolio: the configured accounts with their holdings,
// priced in US dollars with a 24-hour change and a week of daily closes.
// It follows the "integration_portfolio" pill (a refresh every two minutes
// while it is on), fetches every account at once on the portfolio workers,
// then the rates, every product's statistics in one request and the
// largest holdings' candles, and publishes on the main thread. Every
// refresh carries a generation: switching the pill off or a reload from
// the settings moves it, and an older refresh publishes
// nothing. The first refresh waits for the keychain cache to be loaded.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <OlvaneKit/Portfolio/ExchangeFetcher.hpp>
#include <OlvaneKit/Portfolio/PortfolioModel.hpp>

namespace pemma {

class AppState;
class DelayedStep;
class MainQueue;
class PortfolioSettings;

struct PortfolioParts {
  MainQueue* queue = nullptr;
  AppState* state = nullptr;
  PortfolioSettings* settings = nullptr;
  /// Runs a job on a portfolio worker with that worker's send.
  std::function<void(std::function<void(const PortfolioSend&)>)> submit;
  /// Whether the keychain cache has been read (false: the refresh waits
  /// for `keysLoaded()`).
  std::function<bool()> keysReady = [] { return true; };
  /// Wall-clock seconds.
  std::function<double()> now;
  SigningClock clock = SigningClock::system();
};

class PortfolioController {
 public:
  static constexpr const char* PILL = "integration_portfolio";
  static constexpr double POLL_SECONDS = 120;

  explicit PortfolioController(PortfolioParts parts);
  ~PortfolioController();
  PortfolioController(const PortfolioController&) = delete;
  PortfolioController& operator=(const PortfolioController&) = delete;

  const std::vector<PortfolioAccount>& accounts() const { return accounts_; }
  bool loaded() const { return loaded_; }
  std::optional<double> lastUpdate() const { return lastUpdate_; }
  bool fetching() const { return fetching_; }
  std::uint64_t generation() const { return generation_; }
  bool polling() const { return timer_ != nullptr; }
  /// A mark that moves at each change of what the card shows (accounts,
  /// loaded), unique among controllers, so a view builds its rows again
  /// only when it moves.
  std::uint64_t changes() const { return changes_; }

  /// Starts a refresh when the pill is on and none runs; returns at once.
  void refresh();
  /// Refreshes when the last update is more than `minAge` seconds old.
  void refreshIfStale(double minAge);
  /// After a change in the settings: empty, not loaded, a new generation,
  /// then a refresh.
  void reload();
  /// The keychain cache is loaded: a refresh that waited for it runs now.
  void keysLoaded();

  /// The program's controller (none until `configure`).
  static PortfolioController* program();
  static void configure(PortfolioParts parts);

 private:
  struct Round;
  void updatePolling();
  void schedulePoll();
  void priceAndPublish(std::shared_ptr<Round> round);
  void publish(const std::shared_ptr<Round>& round);
  void changed();

  PortfolioParts parts_;
  std::vector<PortfolioAccount> accounts_;
  bool loaded_ = false;
  std::optional<double> lastUpdate_;
  bool fetching_ = false;
  bool waitingForKeys_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t changes_;
  std::shared_ptr<DelayedStep> timer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
