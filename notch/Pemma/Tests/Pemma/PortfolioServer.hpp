#pragma once
// The portfolio's services for tests: fixtures/portfolio_server.py on one
// local HTTPS port behind a test certificate authority whose server
// certificate names every exchange, price and chain host. Pemma reaches it
// through PEMMA_PORTFOLIO_CONNECT_TO and trusts it through
// PEMMA_PORTFOLIO_CA_FILE, so addresses, Host and SNI stay the real ones.
// The test writes the accounts, balances, prices and faults (`config`),
// and reads back every request the server got (`requests`).

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Portfolio/WalletFetcher.hpp>
#include <platform/process.hpp>

#include "TestAuthority.hpp"
#include "temp_home.hpp"

namespace pemma_test {

inline std::string readWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Every host the portfolio talks to.
inline std::vector<std::string> portfolioHosts() {
  std::vector<std::string> hosts{"api.binance.com", "www.okx.com", "api.bybit.com", "api.kraken.com",
                                 "api.coinbase.com", "api.exchange.coinbase.com", "blockchain.info",
                                 "api.blockchair.com", "api.mainnet-beta.solana.com", "api.trongrid.io",
                                 "xrplcluster.com", "api.koios.rest", "rest.cosmos.directory", "rpc.mainnet.near.org"};
  for (pemma::WalletKind k : pemma::allWalletKinds())
    for (std::string_view url : pemma::evmEndpoints(k)) {
      std::string host(url.substr(8));
      hosts.push_back(host.substr(0, host.find('/')));
    }
  return hosts;
}

/// Polls `done` until it holds or `limit` passes.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class PortfolioServer : public LocalHttpsServer {
 public:
  nlohmann::json config;

  PortfolioServer()
      : LocalHttpsServer(portfolioHosts(), "Portfolio Test CA", "portfolio_server.py",
                         [](const std::filesystem::path& d) { std::ofstream(d / "config.json") << "{}"; }) {}

  /// Writes `config` where the server reads it at its next request.
  void write() {
    std::ofstream(folder() / "config.tmp") << (config.is_null() ? nlohmann::json::object() : config).dump();
    std::filesystem::rename(folder() / "config.tmp", folder() / "config.json");
  }
  /// The requests so far: host, method, path, headers (lower case), body, sni.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(folder() / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
      if (auto j = nlohmann::json::parse(line, nullptr, false); !j.is_discarded()) out.push_back(std::move(j));
    return out;
  }
  void forget() { std::filesystem::remove(folder() / "requests.jsonl"); }
};

}  // namespace pemma_test
