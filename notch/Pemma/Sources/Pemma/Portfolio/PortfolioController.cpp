/*
 * Fetches the portfolio in rounds and swaps each result in as a whole. refresh() starts a Round
 * with one job per account; each job posts its answer to the main queue, and the last answer leads
 * to priceAndPublish(), which asks for rates and statistics, then for market data per symbol, and
 * ends in publish(). Workers touch neither the controller's members nor the Round's counters, only
 * the posted steps do, so nothing here takes a lock. A posted step checks the alive flag before it
 * uses the controller.
 */
#include "PortfolioController.hpp"

#include <atomic>
#include <map>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Feeds/FeedTransport.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Portfolio/PortfolioPrices.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <OlvaneKit/Portfolio/WalletFetcher.hpp>

namespace pemma {

// One refresh on its way: what was asked, what has come back.
struct PortfolioController::Round {
  // The controller's generation when the round began; once the two differ, the round is dropped.
  std::uint64_t generation = 0;
  std::vector<PortfolioAccount> configured;
  std::vector<PortfolioAccount> fetched;
  std::size_t accountsLeft = 0;
  std::vector<PortfolioAccount> ordered;
  // Filled in layers: rates first, then statistics, then the market data of single symbols.
  std::map<std::string, PriceInfo> prices;
  std::size_t symbolsLeft = 0;
};

namespace {

// Drawn from one count for every controller, so no two states of two
// controllers (a test's, made one after another at one address) share a mark.
std::uint64_t nextChangeMark() {
  static std::atomic<std::uint64_t> count{0};
  return ++count;
}

std::unique_ptr<PortfolioController>& programSlot() {
  static std::unique_ptr<PortfolioController> slot;
  return slot;
}

// Runs on a worker with its own copy of the account. A failure is written into the account instead
// of ending the round, so one failing exchange still lets the others show.
PortfolioAccount fetchAccount(PortfolioAccount account, const std::optional<ExchangeCredentials>& credentials,
                              const PortfolioSend& send, const SigningClock& clock) {
  if (const auto* wallet = account.wallet()) {
    auto r = fetchWallet(*wallet, send);
    if (r) account.holdings = std::move(*r);
    else account.fetchError = std::string(text(r.error()));
  } else {
    auto r = fetchExchange(*account.exchange(), credentials.value_or(ExchangeCredentials{}), send, clock);
    if (r) account.holdings = std::move(*r);
    else account.fetchError = r.error().text();
  }
  return account;
}

}  // namespace

PortfolioController::PortfolioController(PortfolioParts parts) : parts_(std::move(parts)), changes_(nextChangeMark()) {
  followPillSwitch(*parts_.state, *parts_.queue, PILL, alive_, [this] { updatePolling(); });
}

// Steps already posted or timed hold the flag weakly and return when it is gone or false.
PortfolioController::~PortfolioController() {
  *alive_ = false;
  if (timer_) timer_->cancel();
}

void PortfolioController::updatePolling() {
  if (parts_.state->activeIntegrations().contains(PILL)) {
    // Called again while the pill is on, this keeps the running timer and only asks for a refresh.
    if (!timer_) schedulePoll();
    refresh();
    return;
  }
  if (timer_) timer_->cancel();
  timer_.reset();
  accounts_.clear();
  loaded_ = false;
  lastUpdate_.reset();
  ++generation_;  // a refresh on its way publishes nothing now
  // The dropped round returns before it reaches the line in publish() that clears this, so without
  // clearing it here no later refresh could start.
  fetching_ = false;
  waitingForKeys_ = false;
  changed();
}

void PortfolioController::schedulePoll() {
  timer_ = parts_.queue->after(POLL_SECONDS, [this, alive = std::weak_ptr<bool>(alive_)] {
    const auto live = alive.lock();
    if (!live || !*live) return;
    // Set again before the refresh, so polling goes on even when refresh() returns early because a
    // round is running or the keys are not ready.
    schedulePoll();
    refresh();
  });
}

void PortfolioController::refresh() {
  if (!parts_.state->activeIntegrations().contains(PILL) || fetching_) return;
  if (!parts_.keysReady()) {
    // Remembered so that keysLoaded() can run the refresh that was put off here.
    waitingForKeys_ = true;
    return;
  }
  auto configured = parts_.settings->configuredAccounts();
  if (configured.empty()) {
    accounts_.clear();
    // Having no accounts counts as loaded, with an empty list.
    loaded_ = true;
    changed();
    return;
  }
  fetching_ = true;
  auto round = std::make_shared<Round>();
  round->generation = generation_;
  round->configured = configured;
  // Set to the full count before the first job is submitted, so the count reaches zero only with
  // the last answer.
  round->accountsLeft = configured.size();
  for (auto& account : configured) {
    // Keys are read here, and the worker gets a copy, so the job never goes to the settings. A
    // missing part becomes an empty string; a wallet has no credentials at all.
    std::optional<ExchangeCredentials> credentials;
    if (const auto* kind = account.exchange())
      credentials = ExchangeCredentials{parts_.settings->key(*kind).value_or(""), parts_.settings->secret(*kind).value_or(""),
                                        parts_.settings->passphrase(*kind).value_or("")};
    parts_.submit([this, round, account = std::move(account), credentials, clock = parts_.clock, queue = parts_.queue,
                   alive = std::weak_ptr<bool>(alive_)](const PortfolioSend& send) {
      auto done = fetchAccount(account, credentials, send, clock);
      queue->post([this, round, alive, done = std::move(done)]() mutable {
        const auto live = alive.lock();
        if (!live || !*live) return;
        round->fetched.push_back(std::move(done));
        if (--round->accountsLeft == 0) priceAndPublish(round);
      });
    });
  }
}

void PortfolioController::priceAndPublish(std::shared_ptr<Round> round) {
  if (round->generation != generation_) return;
  // Answers arrive in the order the workers finish, so the configured order is put back here.
  round->ordered = inConfiguredOrder(round->configured, std::move(round->fetched));
  const auto symbols = holdingSymbols(round->ordered);
  // With no holdings there is nothing to price, and the accounts go out as they are, fetch errors
  // included.
  if (symbols.empty()) return publish(round);
  const auto guard = std::weak_ptr<bool>(alive_);
  parts_.submit([this, round, symbols, queue = parts_.queue, guard](const PortfolioSend& send) {
    auto rates = fetchUSDRates(send);
    auto stats = fetchAllProductStats(send);
    queue->post([this, round, symbols, guard, queue, rates = std::move(rates), stats = std::move(stats)] {
      const auto live = guard.lock();
      if (!live || !*live || round->generation != generation_) return;
      round->prices = ratePrices(symbols, rates);
      // Every product's statistics came in one answer: each symbol it
      // holds is priced, and only the largest holdings ask for their
      // candles. Without it the largest ask for their own statistics too.
      std::map<std::string, double> worth = rates;
      if (stats)
        for (const auto& symbol : symbols)
          if (const auto it = stats->find(symbol); it != stats->end() && !isFiatSymbol(symbol)) {
            // Replaces the price taken from the rates; fiat symbols and those without statistics
            // keep theirs.
            round->prices[symbol] = it->second;
            worth[symbol] = it->second.price;
          }
      std::vector<std::string> market;
      if (stats) {
        // Only a traded product has candles.
        market = marketSymbols(round->ordered, worth, symbols.size());
        // Sorted out before the cut to the limit, so that symbols without candles do not take up
        // places that others could use.
        std::erase_if(market, [&](const std::string& s) { return !stats->contains(s); });
        if (market.size() > MARKET_SYMBOLS_PER_REFRESH) market.resize(MARKET_SYMBOLS_PER_REFRESH);
      } else {
        market = marketSymbols(round->ordered, worth);
      }
      round->symbolsLeft = market.size();
      // With no symbol to ask for, no answer would come to end the round, so it ends here.
      if (market.empty()) return publish(round);
      const bool statsKnown = stats.has_value();
      for (const auto& symbol : market)
        parts_.submit([this, round, symbol, queue, guard, statsKnown](const PortfolioSend& send) {
          std::optional<PriceInfo> info;
          std::vector<double> history;
          if (statsKnown) history = fetchCandles(symbol, send);
          else info = fetchMarketData(symbol, send);
          queue->post([this, round, symbol, guard, info = std::move(info), history = std::move(history)] {
            const auto live = guard.lock();
            if (!live || !*live) return;
            // When neither statistics nor candles came back, the symbol keeps the price it already
            // had.
            if (info) round->prices[symbol] = *info;
            else if (!history.empty()) round->prices[symbol].history = history;
            if (--round->symbolsLeft == 0) publish(round);
          });
        });
    });
  });
}

void PortfolioController::publish(const std::shared_ptr<Round>& round) {
  if (round->generation != generation_) return;
  applyPrices(round->ordered, round->prices);
  // The round is over, so the next poll may start one.
  fetching_ = false;
  accounts_ = std::move(round->ordered);
  loaded_ = true;
  lastUpdate_ = parts_.now();
  changed();
}

void PortfolioController::changed() {
  changes_ = nextChangeMark();
  parts_.state->signalChange();
}

void PortfolioController::refreshIfStale(double minAge) {
  // A portfolio without an update yet counts as stale. The limit itself does not: with a minAge of
  // 60, an update 60 seconds old is kept.
  if (!lastUpdate_ || parts_.now() - *lastUpdate_ > minAge) refresh();
}

void PortfolioController::reload() {
  accounts_.clear();
  loaded_ = false;
  ++generation_;
  // Lets the refresh below start at once, while the older round is still on its way and will be
  // dropped by its generation.
  fetching_ = false;
  changed();
  refresh();
}

void PortfolioController::keysLoaded() {
  if (!waitingForKeys_) return;
  waitingForKeys_ = false;
  refresh();
}

PortfolioController* PortfolioController::program() { return programSlot().get(); }
void PortfolioController::configure(PortfolioParts parts) {
  // The new controller is built before the old one is destroyed; a pointer taken earlier from
  // program() is not valid after this.
  programSlot() = std::make_unique<PortfolioController>(std::move(parts));
}

}  // namespace pemma
