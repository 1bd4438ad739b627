// A whole portfolio refresh against the local HTTPS services (five
// exchanges and five wallets holding 30 symbols: about 70 requests), from
// `reload()` to the accounts published, beside the same requests replayed
// by one `curl --parallel --parallel-max 16` run with the same CA. The
// goal: the refresh within 1.3x of curl's run.

#include <benchmark/benchmark.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <Pemma/Portfolio/PortfolioController.hpp>
#include <Pemma/Portfolio/PortfolioHttp.hpp>

#include "PortfolioServer.hpp"

namespace {

using nlohmann::json;

// The order of the members is the order of their dependencies: `defaults` needs the queue, `state`
// and `settings` need `defaults`, and the controller holds pointers to several of them. Being
// last, the controller is destroyed first, before the pool its `submit` callback uses. That
// callback captures `this`, so a Rig must not move.
struct Rig {
  pemma_test::PortfolioServer server;
  tw_test::TempHome home;
  pemma::MainQueue queue;
  pemma::Defaults defaults{home.path() / "defaults.json", queue};
  pemma::AppState state{defaults};
  pemma::KeychainStore store;
  pemma::PortfolioSettings settings{store, defaults};
  std::unique_ptr<pemma::PortfolioPool> pool;
  std::unique_ptr<pemma::PortfolioController> controller;

  Rig() {
    // 30 symbols: six on each exchange; the wallets add coins of their own.
    std::vector<std::string> symbols;
    // C0 to C24 are shared out five to an exchange: binance has C0 to C4, okx C5 to C9, bybit C10
    // to C14, kraken C15 to C19 and coinbase C20 to C24. The five real coins after them are the
    // wallets' own.
    for (int i = 0; i < 25; ++i) symbols.push_back(fmt::format("C{}", i));
    for (const char* s : {"BTC", "ETH", "SOL", "TRX", "XRP"}) symbols.push_back(s);
    json prices = json::object();
    // Every symbol opens at 100 and stands at 101, a rise of one percent.
    for (const auto& s : symbols) prices[s] = {{"open", 100}, {"last", 101}};
    const auto five = [&](int from) {
      json out = json::array();
      for (int i = from; i < from + 5; ++i) out.push_back(json::array({symbols[i], "1.5", "0.5"}));
      return out;
    };
    std::string publicPem, cbKey;
    // Makes a P-256 key pair for coinbase, private key first because the public one is derived
    // from it. The private key goes into the settings below and the public one into the server's
    // config.
    pemma_test::runOpenssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "cb.pem"}, server.folder());
    pemma_test::runOpenssl({"ec", "-in", "cb.pem", "-pubout", "-out", "cb.pub"}, server.folder());
    cbKey = pemma_test::readWhole(server.folder() / "cb.pem");
    publicPem = pemma_test::readWhole(server.folder() / "cb.pub");
    // Each exchange's balances have their own shape: bybit takes pairs of symbol and amount,
    // kraken an object from symbol to amount, and coinbase triples, which are put into a single
    // page.
    json bybit = json::array(), kraken = json::object(), coinbase = json::array();
    for (int i = 10; i < 15; ++i) bybit.push_back(json::array({symbols[i], "2"}));
    for (int i = 15; i < 20; ++i) kraken[symbols[i]] = "3";
    for (int i = 20; i < 25; ++i) coinbase.push_back(json::array({symbols[i], "1", "0"}));
    const std::string krakenSecret = "a2G9KCT1sGGvVJWpznIpozUdAQ4=";
    // The keys, secrets, passphrase and wallet addresses here must match those saved in `settings`
    // below; change both together.
    server.config = {
        {"exchanges",
         {{"binance", {{"key", "k"}, {"secret", "s"}, {"balances", five(0)}, {"restrictions", json::object()}}},
          {"okx", {{"key", "k"}, {"secret", "s"}, {"passphrase", "p"}, {"balances", five(5)}, {"perm", "read_only"}}},
          {"bybit", {{"key", "k"}, {"secret", "s"}, {"balances", bybit}, {"readOnly", 1}}},
          {"kraken", {{"key", "k"}, {"secret", krakenSecret}, {"balances", kraken}}},
          {"coinbase", {{"keyName", "organizations/o/apiKeys/k"}, {"publicPem", publicPem}, {"pages", json::array({coinbase})},
                        {"permissions", json::object()}}}}},
        {"rates", {{"EUR", "0.9"}}},
        {"prices", prices},
        {"wallets", {{"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", "100000000"}, {"0x52908400098527886E0F7030069857D2E4169EE7", "1000000000000000000"},
                     {"83astBRguLMdt2h5U1Tpdq5tjFoJ6noeGwaY3mDLVcri", "1000000000"}, {"TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYqeL", "1000000"},
                     {"rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh", "1000000"}}}};
    // Written before the controller exists, so its first load already meets these accounts.
    server.write();
    settings.save(pemma::ExchangeKind::binance, "k", "s", "");
    settings.save(pemma::ExchangeKind::okx, "k", "s", "p");
    settings.save(pemma::ExchangeKind::bybit, "k", "s", "");
    settings.save(pemma::ExchangeKind::kraken, "k", krakenSecret, "");
    settings.save(pemma::ExchangeKind::coinbase, "organizations/o/apiKeys/k", cbKey, "");
    using W = pemma::WalletKind;
    settings.addWallet({W::bitcoin, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", "a"});
    settings.addWallet({W::ethereum, "0x52908400098527886E0F7030069857D2E4169EE7", "b"});
    settings.addWallet({W::solana, "83astBRguLMdt2h5U1Tpdq5tjFoJ6noeGwaY3mDLVcri", "c"});
    settings.addWallet({W::tron, "TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYqeL", "d"});
    settings.addWallet({W::xrp, "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh", "e"});
    // The same "::" string is given to curl's --connect-to in the other benchmark, where the empty
    // host and port match every request and send it to the local server. The CA file lets the
    // server's certificate be verified.
    pool = std::make_unique<pemma::PortfolioPool>(pemma::PortfolioNetwork{"::" + server.connectTo(), server.caFile().string()});
    pemma::PortfolioParts p;
    p.queue = &queue;
    p.state = &state;
    p.settings = &settings;
    p.submit = [this](std::function<void(const pemma::PortfolioSend&)> job) { pool->submit(std::move(job)); };
    p.now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    controller = std::make_unique<pemma::PortfolioController>(std::move(p));
    // Makes the portfolio pill active and waits for the first load, so the benchmarks start from a
    // loaded controller.
    state.setActiveIntegrations({pemma::PortfolioController::PILL});
    waitLoaded();
  }
  // Nothing else runs this queue, so the loop has to do it while the pool's threads work. It has
  // no time limit. The sleep means that the end of a refresh may be noticed some 200 microseconds
  // late.
  void waitLoaded() {
    while (!controller->loaded() || controller->fetching()) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
};

// Built on first use and shared, so both benchmarks work with the same server, accounts and
// settings.
Rig& rig() {
  static Rig r;
  return r;
}

void BM_PortfolioRefresh(benchmark::State& st) {
  Rig& r = rig();
  for (auto _ : st) {
    r.controller->reload();
    r.waitLoaded();
  }
  // Counted after the timed loop, from what the last refresh published. The counters show whether
  // all ten accounts took part.
  std::size_t holdings = 0;
  for (const auto& a : r.controller->accounts()) holdings += a.holdings.size();
  st.counters["accounts"] = double(r.controller->accounts().size());
  st.counters["holdings"] = double(holdings);
}
// Wall time, since the requests are carried out on the pool's threads while this one mostly
// sleeps.
BENCHMARK(BM_PortfolioRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The requests of one refresh, as the server got them, replayed by curl.
void BM_CurlParallel(benchmark::State& st) {
  Rig& r = rig();
  // Emptying the server's log first makes requests() hold the requests of this one refresh,
  // provided waitLoaded() has returned before the log is read.
  r.server.forget();
  r.controller->reload();
  r.waitLoaded();
  const auto requests = r.server.requests();
  std::ofstream config(r.server.folder() / "curl.cfg");
  for (const auto& q : requests) {
    // The scheme and the real host name are kept in the URL; --connect-to redirects the connection
    // without changing them.
    config << "url = \"https://" << q["host"].get<std::string>() << q["path"].get<std::string>() << "\"\n";
    config << "request = \"" << q["method"].get<std::string>() << "\"\n";
    for (const auto& [name, value] : q["headers"].items())
      if (name != "host" && name != "content-length" && name != "user-agent" && name != "accept-encoding")
        config << "header = " << json(name + ": " + value.get<std::string>()).dump() << "\n";
    if (!q["body"].get<std::string>().empty()) config << "data-binary = " << json(q["body"]).dump() << "\n";
    // The responses are thrown away, so writing them to disk adds nothing to curl's time.
    config << "output = \"/dev/null\"\n";
  }
  // Closing flushes the file, which curl reads from the start in every iteration.
  config.close();
  for (auto _ : st) {
    platform::process::Command c;
    // Uses the same local server and CA as the refresh, with up to 16 transfers at once. Starting
    // the curl process is part of the measured time.
    c.argv = {"curl", "-s", "--parallel", "--parallel-max", "16", "--connect-to", "::" + r.server.connectTo(),
              "--cacert", r.server.caFile().string(), "-K", (r.server.folder() / "curl.cfg").string()};
    // A run that takes longer than a minute counts as failed and marks the benchmark as skipped.
    c.timeout = std::chrono::seconds(60);
    auto done = platform::process::run(c);
    if (!done || !done->ok()) st.SkipWithError("curl failed");
  }
  // Reports how many requests the recorded refresh made, so the time can be set against the amount
  // of work.
  st.counters["requests"] = double(requests.size());
}
BENCHMARK(BM_CurlParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
