// A crypto refresh of 8 coins with candles against a local exchange that
// answers each request after 50 ms: from `refresh()` until the new quotes
// are published on the main thread, through the program's libcurl
// transport. Beside it, `curl --parallel` fetching the same 16 addresses in
// two rounds (the 8 tickers, then the 8 candles; each round opens its eight
// connections at once, as the refresh does). The goal: at most 1.2x.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/CryptoExchange.hpp>
#include <OlvaneKit/Feeds/FeedSettings.hpp>
#include <OlvaneKit/MainQueue.hpp>
#include <Pemma/Feeds/FeedHttp.hpp>
#include <platform/process.hpp>

#include "temp_home.hpp"

namespace {

using namespace pemma;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> COINS = {"BTC", "ETH", "SOL", "ADA", "DOT", "LTC", "XRP", "DOGE"};

/// A plain HTTP/1.1 exchange on 127.0.0.1: every request is answered after
/// 50 ms, a thread per connection, connections kept alive. Tickers carry
/// the price of the current round.
class SlowExchange {
 public:
  std::atomic<int> round{1};

  SlowExchange() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    ::listen(listener_, 64);
    std::thread([this] {
      for (;;) {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::thread([this, fd] { serve(fd); }).detach();
      }
    }).detach();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve(int fd) {
    std::string in;
    char buf[4096];
    for (;;) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) break;
        in.append(buf, std::size_t(got));
        continue;
      }
      const std::string head = in.substr(0, end);
      in.erase(0, end + 4);
      const auto sp = head.find(' ');
      const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
      std::this_thread::sleep_for(50ms);
      std::string body;
      if (path.find("/candles") != std::string::npos) {
        body = "[";
        for (int i = 0; i < 24; ++i) body += fmt::format("{}[{},1,2,3,{},10]", i ? "," : "", 1700000000 - i * 3600, 100 + i);
        body += "]";
      } else {
        body = fmt::format(R"({{"open":"100","high":"1","low":"1","last":"{}","volume":"10"}})", 100 + round.load());
      }
      const std::string out = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
      if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }
  int listener_ = -1;
  int port_ = 0;
};

SlowExchange& exchange() {
  static SlowExchange* shared = new SlowExchange;  // its threads outlive the run
  return *shared;
}

void CryptoRefreshOfEightCoinsWithCandles(benchmark::State& state) {
  SlowExchange& server = exchange();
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
  if (!published(100 + server.round)) return state.SkipWithError("the first refresh published nothing");
  for (auto _ : state) {
    ++server.round;
    *wall += std::chrono::minutes(11);
    const auto start = Clock::now();
    crypto.refresh();
    const bool ok = published(100 + server.round);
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
  SlowExchange& server = exchange();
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
