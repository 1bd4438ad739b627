// The real `pemma` with the Portfolio pill on and a watch-only wallet, on a
// private X server, reaching the local HTTPS services through
// PEMMA_PORTFOLIO_CONNECT_TO with the test CA: the wallet's balance, the
// rates and its coin's market data are asked for at start, each under its
// real host name (Host and SNI).

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/Defaults.hpp>

#include "PemmaOnX.hpp"
#include "PortfolioServer.hpp"

namespace {

using namespace pemma_test;

TEST(PemmaPortfolioOnX, ThePillOnFetchesTheWalletAndItsPrices) {
  PortfolioServer server;
  ASSERT_TRUE(server.running());
  server.config = {{"wallets", {{"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", "150000000"}}},
                   {"rates", {{"EUR", "0.92"}}},
                   {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}}}};
  server.write();
  PemmaOnX pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "Xvfb did not start";
  const std::string wallets =
      R"([{"kind":"bitcoin","address":"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq","label":"Cold"}])";
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_portfolio"])")}}},
                                     {"portfolioWallets", {{"$data", pemma::base64Encode(wallets)}}}}
                          .dump());
  ::setenv("PEMMA_PORTFOLIO_CONNECT_TO", server.connectTo().c_str(), 1);
  ::setenv("PEMMA_PORTFOLIO_CA_FILE", server.caFile().c_str(), 1);
  const bool started = pemma.start();
  ::unsetenv("PEMMA_PORTFOLIO_CONNECT_TO");
  ::unsetenv("PEMMA_PORTFOLIO_CA_FILE");
  ASSERT_TRUE(started);
  const auto asked = [&](const std::string& host, const std::string& path) {
    for (const auto& r : server.requests())
      if (r["host"] == host && r["path"].get<std::string>().starts_with(path)) return true;
    return false;
  };
  EXPECT_TRUE(pemma.waitFor([&] { return asked("api.exchange.coinbase.com", "/products/BTC-USD/candles"); },
                            std::chrono::seconds(60)));
  EXPECT_TRUE(asked("blockchain.info", "/balance?active=bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq&cors=true"));
  EXPECT_TRUE(asked("api.coinbase.com", "/v2/exchange-rates?currency=USD"));
  EXPECT_TRUE(asked("api.exchange.coinbase.com", "/products/BTC-USD/stats"));
  for (const auto& r : server.requests()) EXPECT_EQ(r["sni"], r["host"]);
}

}  // namespace
