// A crypto refresh of 8 coins with candles against a local exchange that
// answers each request after 50 ms: from `refresh()` until the new quotes
// are published on the main thread, through the program's libcurl
// transport. Beside it, `curl --parallel` fetching the same 16 addresses in
// two rounds (the 8 tickers, then the 8 candles; each round opens its eight
// connections at once, as the refresh does). The goal: at most 1.2x.

#include <benchmark/benchmark.h>


#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/CryptoExchange.hpp>
#include <OlvaneKit/Feeds/FeedSettings.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <platform/process.hpp>

#include "SlowHttp.hpp"
#include "temp_home.hpp"

namespace {

using namespace pemma;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> COINS = {"BTC", "ETH", "SOL", "ADA", "DOT", "LTC", "XRP", "DOGE"};

std::atomic<int> priceRound{1};

/// The exchange: 50 ms an answer; tickers carry the price of the current round.
pemma_test::SlowHttp& exchange() {
  static auto* shared = new pemma_test::SlowHttp(50ms, [](const std::string& path) {
    if (path.find("/candles") == std::string::npos)
      return fmt::format(R"({{"open":"100","high":"1","low":"1","last":"{}","volume":"10"}})", 100 + priceRound.load());
    std::string body = "[";
    for (int i = 0; i < 24; ++i) body += fmt::format("{}[{},1,2,3,{},10]", i ? "," : "", 1700000000 - i * 3600, 100 + i);
    return body + "]";
  });  // its threads outlive the run
  return *shared;
}

void CryptoRefreshOfEightCoinsWithCandles(benchmark::State& state) {
  pemma_test::SlowHttp& server = exchange();
  ::setenv("PEMMA_COINBASE_URL", server.origin().c_str(), 1);
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  AppState app(defaults);
  Bus bus;
  defaults.setString(CryptoSettings::COINS_KEY, "btc, eth, sol, ada, dot, ltc, xrp, doge");
  app.tasks = {AgentTask{.id = CryptoController::PILL, .isIntegration = true}};
  // The controller's clock moves on 11 minutes a refresh, so each one fetches candles.
  auto wall = std::make_shared<Instant>(std::chrono::system_clock::now());
  CryptoController crypto(CryptoController::Parts{&app, &queue, &bus, &defaults, feedHttpTransport("crypto"),
                                                  [wall] { return *wall; }});
  app.setActiveIntegrations({CryptoController::PILL});  // the first refresh starts here
  auto published = [&](double price) {
    const auto limit = Clock::now() + 30s;
    while (Clock::now() < limit) {
      queue.runReady();
      if (!crypto.fetching() && crypto.quotes().size() == COINS.size() && crypto.quotes()[0].price == price &&
          !crypto.quotes()[0].spark.empty())
        return true;
      std::this_thread::sleep_for(100us);
    }
    return false;
  };
  if (!published(100 + priceRound)) return state.SkipWithError("the first refresh published nothing");
  for (auto _ : state) {
    ++priceRound;
    *wall += std::chrono::minutes(11);
    const auto start = Clock::now();
    crypto.refresh();
    const bool ok = published(100 + priceRound);
    const auto end = Clock::now();
    if (!ok) return state.SkipWithError("the refresh published no new quotes");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(CryptoRefreshOfEightCoinsWithCandles)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(3);

void CurlParallelTwoRounds(benchmark::State& state) {
  pemma_test::SlowHttp& server = exchange();
  std::vector<std::string> tickers = {"curl", "--parallel", "--parallel-immediate", "--parallel-max", "8", "-s"};
  std::vector<std::string> candles = tickers;
  for (const std::string& coin : COINS) {
    for (auto* round : {&tickers, &candles}) round->insert(round->end(), {"-o", "/dev/null"});
    tickers.push_back(server.origin() + "/products/" + coin + "-USD/stats");
    candles.push_back(server.origin() + "/products/" + coin + "-USD/candles?granularity=3600");
  }
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const auto* round : {&tickers, &candles}) {
      auto r = platform::process::run({.argv = *round, .timeout = 30s});
      if (!r || !r->ok()) return state.SkipWithError("curl failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}
BENCHMARK(CurlParallelTwoRounds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30)->Repetitions(3);

}  // namespace
