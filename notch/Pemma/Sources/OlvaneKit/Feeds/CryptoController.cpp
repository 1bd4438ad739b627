/*
 * Keeps the configured coins' quotes current and raises an alert when one has moved far enough.
 * The pill switch starts or stops a repeating timer; a tick, a changed setting or a stale reading
 * leads to `refresh`, which sends one ticker request per coin and gathers the answers in a shared
 * `Batch`. The last answer posts the batch to the main queue, where `finish` merges it with the
 * previous quotes, lists the failed coins, runs `checkAlerts` and signals the state. `fetching_`
 * admits one batch at a time, and `alive_` stops queued work from touching a destroyed controller.
 */
#include "CryptoController.hpp"

#include <unicode/unum.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "../Shared/AppState.hpp"
#include "../Shared/Bus.hpp"
#include "../Shared/Defaults.hpp"
#include "../Locale/UserLocale.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

namespace {

constexpr double POLL_SECONDS = 60;
constexpr double CANDLE_AGE = 600;
constexpr double DEFAULT_THRESHOLD = 5;


FeedRequest marketRequest(std::string url) {
  FeedRequest r;
  r.url = std::move(url);
  r.headers = {{"Accept", "application/json"}};
  r.timeoutSeconds = 10;
  return r;
}

// One refresh's coins on their way: each slot filled once, the last one
// to finish hands the whole list to the main queue.
struct Batch {
  // Guards `results`, `left` and `hold`, so answers may arrive on different threads at once.
  std::mutex lock;
  std::vector<std::optional<CryptoQuote>> results;
  std::size_t left = 0;
  std::optional<Instant> hold;
  std::function<void(Batch&)> done;
  // Each slot needs exactly one call, on failure too: `left` starts at the number of slots, and a
  // skipped call would keep `done` from running and leave the controller's `fetching_` set. The
  // latest of the reported hold times wins.
  void fill(std::size_t index, std::optional<CryptoQuote> quote, std::optional<Instant> holdUntil) {
    bool last = false;
    {
      std::lock_guard g(lock);
      results[index] = std::move(quote);
      if (holdUntil && (!hold || *holdUntil > *hold)) hold = holdUntil;
      last = --left == 0;
    }
    // Only the call that brought `left` to zero gets here, so `done` can read the batch without
    // the lock.
    if (last) done(*this);
  }
};

}  // namespace

CryptoController& CryptoController::shared() { return SharedFeed<CryptoController, Parts>::get(); }

void CryptoController::configureShared(Parts parts) { SharedFeed<CryptoController, Parts>::parts() = std::move(parts); }

CryptoController::CryptoController(Parts parts) : parts_(std::move(parts)) {
  // Without a state or a queue the controller stays idle: the public calls that refresh return on
  // a null state. Otherwise `followPillSwitch` also queues a first `updatePolling`, so polling
  // starts without waiting for a switch change.
  if (parts_.state == nullptr || parts_.queue == nullptr) return;
  followPillSwitch(*parts_.state, *parts_.queue, PILL, alive_, [this] { updatePolling(); });
}

// Queued closures hold only a weak pointer to this flag and check it before they use `this`.
CryptoController::~CryptoController() {
  *alive_ = false;
  if (timer_) timer_->cancel();
}

bool CryptoController::pillOn() const { return parts_.state->activeIntegrations().contains(PILL); }

// Built from the parsed settings, not the stored text, so "btc eth" and "BTC, ETH" give the same
// signature and cause no new fetch.
std::string CryptoController::settingsSignature() const {
  std::string coins;
  for (const auto& c : CryptoSettings::coins(*parts_.defaults)) coins += (coins.empty() ? "" : ",") + c;
  return fmt::format("{}|{}|{}", rawValue(CryptoSettings::exchange(*parts_.defaults)),
                     CryptoSettings::currency(*parts_.defaults), coins);
}

// Arms a single one-shot timer, cancelling the one before it so that two never run side by side.
// The tick re-arms before it refreshes, so the rhythm goes on even when `refresh` returns early.
void CryptoController::schedule() {
  if (timer_) timer_->cancel();
  timer_ = parts_.queue->after(POLL_SECONDS, [this, alive = std::weak_ptr<bool>(alive_)] {
    const auto l = alive.lock();
    if (!l || !*l) return;
    schedule();
    refresh();
  });
}

// Drops what depends on the exchange, currency or coin list. Baselines go too, as a price in EUR
// can't be compared with one in USD, and clearing `lastCandles_` makes the next refresh fetch
// candles again, since the old ones went with the quotes. A hold time stays in force.
void CryptoController::forget() {
  quotes_.clear();
  missing_.clear();
  loaded_ = false;
  reference_.clear();
  lastCandles_.reset();
}

void CryptoController::updatePolling() {
  if (pillOn()) {
    if (!timer_ || timer_->isCancelled()) schedule();
    // Remembered here so that a later `settingsChanged` with the same settings does nothing.
    lastSettings_ = settingsSignature();
    refresh();
    return;
  }
  if (timer_) timer_->cancel();
  timer_.reset();
  forget();
  lastUpdate_.reset();
  alertSymbol_.reset();
  parts_.state->signalChange();
}

void CryptoController::settingsChanged() {
  if (parts_.state == nullptr) return;
  const std::string signature = settingsSignature();
  if (signature == lastSettings_) return;
  lastSettings_ = signature;
  forget();
  parts_.state->signalChange();
  refresh();
}

void CryptoController::refreshIfStale(double minAge) {
  if (parts_.state == nullptr) return;
  if (!lastUpdate_ || parts_.now() - *lastUpdate_ > secondsOf(minAge)) refresh();
}

void CryptoController::refresh() {
  if (parts_.state == nullptr || !pillOn() || fetching_) return;
  const Instant now = parts_.now();
  if (holdUntil_ && now < *holdUntil_) return;
  const CryptoExchange exchange = CryptoSettings::exchange(*parts_.defaults);
  const std::string currency = CryptoSettings::currency(*parts_.defaults);
  const std::vector<std::string> coins = CryptoSettings::coins(*parts_.defaults);
  // Publishes a finished but empty result at once. A batch without slots would never call `done`,
  // because only `fill` does, and `fetching_` would stay set.
  if (coins.empty() || !parts_.transport) {
    quotes_.clear();
    missing_ = coins;
    loaded_ = true;
    parts_.state->signalChange();
    return;
  }
  const bool candles = !lastCandles_ || now - *lastCandles_ > secondsOf(CANDLE_AGE);
  fetching_ = true;
  auto batch = std::make_shared<Batch>();
  batch->results.resize(coins.size());
  batch->left = coins.size();
  MainQueue* queue = parts_.queue;
  // Takes the batch as an argument instead of capturing its shared pointer, which would make the
  // batch own itself. Members are touched only in the posted step, on the main queue and after the
  // `alive` check.
  batch->done = [this, alive = std::weak_ptr<bool>(alive_), queue, candles, coins](Batch& b) {
    queue->post([this, alive, candles, coins, results = std::move(b.results), hold = b.hold]() mutable {
      if (const auto l = alive.lock(); l && *l) finish(coins, std::move(results), candles, hold);
    });
  };
  // The answer callbacks work on copies of the transport and clock, and so never need `this`.
  FeedTransport transport = parts_.transport;
  auto clock = parts_.now;
  for (std::size_t i = 0; i < coins.size(); ++i) {
    const std::string pair = cryptoPair(exchange, coins[i], currency);
    const auto ticker = tickerURL(exchange, pair);
    // `parseCoins` lets through letters of any script, but an address takes only a plain pair. The
    // slot is still filled, so the coin is listed as missing and the batch can complete.
    if (!ticker) {
      batch->fill(i, std::nullopt, std::nullopt);
      continue;
    }
    transport(marketRequest(*ticker), [=, coin = coins[i]](FeedAnswer answer) {
      const auto hold = feedHoldUntil(answer, clock());
      const auto read = answer.status == 200 ? parseTicker(exchange, answer.body) : std::nullopt;
      if (!read) return batch->fill(i, std::nullopt, hold);
      CryptoQuote quote{coin, read->first, read->second, {}};
      const auto address = candles ? candlesURL(exchange, pair) : std::nullopt;
      if (!address) return batch->fill(i, quote, hold);
      // Each coin's candles after its ticker.
      transport(marketRequest(*address), [=](FeedAnswer answer) mutable {
        // Failed candles don't cost the coin its price: the quote goes on with an empty `spark`,
        // and a hold asked for by this second answer still counts.
        if (answer.status == 200) quote.spark = parseCandles(exchange, answer.body);
        batch->fill(i, std::move(quote), feedHoldUntil(answer, clock()));
      });
    });
  }
}

void CryptoController::finish(const std::vector<std::string>& coins, std::vector<std::optional<CryptoQuote>> results,
                              bool candles, std::optional<Instant> hold) {
  fetching_ = false;
  if (hold) holdUntil_ = hold;
  std::vector<CryptoQuote> fresh;
  std::vector<std::string> missing;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i]) continue;
    CryptoQuote q = std::move(*results[i]);
    // No candles were asked for this time, or they failed: keep the curve from the previous quote.
    // This has to happen before `quotes_` is replaced below.
    if (q.spark.empty())
      for (const CryptoQuote& old : quotes_)
        if (old.symbol == q.symbol) q.spark = old.spark;
    fresh.push_back(std::move(q));
  }
  // The coins that came back without a quote, in the configured order.
  for (std::size_t i = 0; i < results.size(); ++i)
    if (!results[i]) missing.push_back(coins[i]);
  const Instant now = parts_.now();
  // When no coin got a quote the stamp stays as it was, so the next refresh asks for candles
  // again.
  if (candles && !fresh.empty()) lastCandles_ = now;
  if (fresh != quotes_) quotes_ = std::move(fresh);
  missing_ = std::move(missing);
  loaded_ = true;
  lastUpdate_ = now;
  checkAlerts();
  parts_.state->signalChange();
}

// Measures each price against the coin's baseline, which is the first price seen and then the
// price at its last alert. Slow drift therefore adds up: with a baseline of 100 and a threshold of
// 5, a price of 104 does nothing, 106 alerts and becomes the new baseline.
void CryptoController::checkAlerts() {
  const Defaults& d = *parts_.defaults;
  for (const CryptoQuote& q : quotes_) {
    const auto base = reference_.find(q.symbol);
    // A baseline of zero or less can't be divided by, so the current price replaces it.
    if (base == reference_.end() || base->second <= 0) {
      reference_[q.symbol] = q.price;
      continue;
    }
    const double move = std::abs(q.price - base->second) / base->second * 100;
    if (!d.boolValue(CryptoSettings::ALERT_ENABLED_KEY).value_or(false)) continue;
    const double set = d.doubleValue(CryptoSettings::ALERT_PERCENT_KEY).value_or(0);
    // An unset, zero or negative percentage falls back to the default of 5.
    const double threshold = set > 0 ? set : DEFAULT_THRESHOLD;
    if (move < threshold) continue;
    base->second = q.price;
    alertSymbol_ = q.symbol;
    AppState& s = *parts_.state;
    if (s.mode != IslandMode::expanded &&
        std::ranges::any_of(s.tasks, [](const AgentTask& t) { return t.id == PILL; }))
      s.focusId = PILL;
    if (parts_.bus != nullptr) parts_.bus->post(lumkin::hookReveal);
    // One alert per refresh. A later coin that has also moved enough keeps its baseline and can
    // alert at the next refresh.
    return;
  }
}

std::string CryptoController::format(double price, const std::string& currency) {
  return format(price, currency, userLocale("LC_MONETARY").c_str());
}

std::string CryptoController::format(double price, const std::string& currency, const char* locale) {
  // The decimals follow the unrounded price, so 999.999 still gets two and shows as 1,000.00 in an
  // English locale.
  const int digits = std::isnan(price) ? 4 : price >= 1000 ? 0 : price >= 1 ? 2 : 4;
  UErrorCode error = U_ZERO_ERROR;
  UNumberFormat* f = unum_open(UNUM_CURRENCY, nullptr, 0, locale, nullptr, &error);
  std::string out;
  if (U_SUCCESS(error)) {
    unum_setAttribute(f, UNUM_MIN_FRACTION_DIGITS, digits);
    unum_setAttribute(f, UNUM_MAX_FRACTION_DIGITS, digits);
    // Three letters at most, leaving the last unit as the terminating zero that ICU expects.
    UChar code[4] = {};
    for (std::size_t i = 0; i < 3 && i < currency.size(); ++i) code[i] = UChar(currency[i]);
    UChar buffer[128];
    const int32_t n = unum_formatDoubleCurrency(f, price, code, buffer, 128, nullptr, &error);
    if (U_SUCCESS(error) && n > 0 && n < 128) {
      char text[512];
      int32_t length = 0;
      u_strToUTF8(text, sizeof text, &length, buffer, n, &error);
      if (U_SUCCESS(error)) out.assign(text, std::size_t(length));
    }
    unum_close(f);
  }
  // Whenever ICU fails at some step, the price is shown with two decimals and no currency sign.
  return out.empty() ? fmt::format("{:.2f}", price) : out;
}

}  // namespace pemma
