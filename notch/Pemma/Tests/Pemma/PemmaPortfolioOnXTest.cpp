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

// Both tests run the real program against a local PortfolioServer whose answers are written before
// the program starts, with the wallets and the enabled pill seeded through its defaults. The first
// judges by the requests the server recorded, the second by the texts drawn on the X server while
// the card is opened and scrolled.
TEST(PemmaPortfolioOnX, ThePillOnFetchesTheWalletAndItsPrices) {
  PortfolioServer server;
  ASSERT_TRUE(server.running());
  server.config = {{"wallets", {{"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", "150000000"}}},
                   {"rates", {{"EUR", "0.92"}}},
                   {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}}}};
  server.write();
  PemmaOnX pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const std::string wallets =
      R"([{"kind":"bitcoin","address":"bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq","label":"Cold"}])";
  // Each value is JSON text, base64-encoded under a "$data" key, so the wallet list is serialised
  // once by itself and again inside the outer object.
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_portfolio"])")}}},
                                     {"portfolioWallets", {{"$data", pemma::base64Encode(wallets)}}}}
                          .dump());
  ::setenv("PEMMA_PORTFOLIO_CONNECT_TO", server.connectTo().c_str(), 1);
  ::setenv("PEMMA_PORTFOLIO_CA_FILE", server.caFile().c_str(), 1);
  // The result is kept and asserted only after both variables are unset: a failed ASSERT returns
  // from the test at once and would leave them set for later tests in this process.
  const bool started = pemma.start();
  ::unsetenv("PEMMA_PORTFOLIO_CONNECT_TO");
  ::unsetenv("PEMMA_PORTFOLIO_CA_FILE");
  ASSERT_TRUE(started);
  // The host must match exactly but the path only by its beginning, so a varying query after
  // "candles" still counts. The request list is read afresh on every call, which lets waitFor poll
  // it.
  const auto asked = [&](const std::string& host, const std::string& path) {
    for (const auto& r : server.requests())
      if (r["host"] == host && r["path"].get<std::string>().starts_with(path)) return true;
    return false;
  };
  // Only this request is waited for. The three checks after it look once, so their requests must
  // have been recorded by then.
  EXPECT_TRUE(pemma.waitFor([&] { return asked("api.exchange.coinbase.com", "/products/BTC-USD/candles"); },
                            std::chrono::seconds(60)));
  EXPECT_TRUE(asked("blockchain.info", "/balance?active=bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq&cors=true"));
  EXPECT_TRUE(asked("api.coinbase.com", "/v2/exchange-rates?currency=USD"));
  EXPECT_TRUE(asked("api.exchange.coinbase.com", "/products/stats"));
  for (const auto& r : server.requests()) EXPECT_EQ(r["sni"], r["host"]);
}

// Eight wallets, more than the card shows at once: the last one's section
// is out of sight until the wheel over the card brings it in.
TEST(PemmaPortfolioOnX, EightWalletsScrollWithTheWheel) {
  PortfolioServer server;
  ASSERT_TRUE(server.running());
  nlohmann::json wallets = nlohmann::json::array(), balances = nlohmann::json::object();
  const std::vector<std::string> labels{"Épargne 1", "Wallet 2", "Wallet 3", "Wallet 4",
                                        "Wallet 5",  "Wallet 6", "Wallet 7", "Coffre Zürich 8"};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The index, 0 to 7, replaces the final "q" of the first test's address: same length, and a
    // distinct key in the balances.
    const std::string address = fmt::format("bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5md{}", i);
    wallets.push_back({{"kind", "bitcoin"}, {"address", address}, {"label", labels[i]}});
    // In satoshi, from 100000000 (1 BTC) for the first wallet to 800000000 (8 BTC) for the eighth.
    balances[address] = std::to_string(100000000 * (i + 1));
  }
  server.config = {{"wallets", balances}, {"rates", {{"BTC", "0.00001"}}}, {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}}}};
  server.write();
  PemmaOnX pemma;
  ASSERT_TRUE(pemma.x.ok()) << "Xvfb did not start";
  pemma.readTexts = true;
  pemma.writeDefaults(nlohmann::json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_portfolio"])")}}},
                                     {"portfolioWallets", {{"$data", pemma::base64Encode(wallets.dump())}}}}
                          .dump());
  pemma.extraEnv = {{"PEMMA_PORTFOLIO_CONNECT_TO", server.connectTo()}, {"PEMMA_PORTFOLIO_CA_FILE", server.caFile().string()}};
  ASSERT_TRUE(pemma.start());
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, std::chrono::seconds(30)));
  pemma.click(800, 12);
  std::optional<std::pair<int, int>> pill;
  ASSERT_TRUE(pemma.waitFor([&] { return (pill = pemma.pillIn("Portfolio")).has_value(); }, std::chrono::seconds(30)))
      << pemma.shownList();
  pemma.click(pill->first, pill->second);
  std::optional<PemmaOnX::ShownText> first;
  // The "$" shows that an amount is drawn too, not just the labels.
  ASSERT_TRUE(pemma.waitFor([&] { return (first = pemma.shown("Épargne 1")).has_value() && pemma.shown("$"); },
                            std::chrono::seconds(60)))
      << pemma.shownList();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the card stands still
  // Read again because the position found during the wait may date from before the card settled,
  // and the wheel is aimed at it.
  first = pemma.shown("Épargne 1");
  ASSERT_TRUE(first) << pemma.shownList();
  EXPECT_FALSE(pemma.shown("Coffre Zürich 8")) << "the last wallet is below the card at first\n" << pemma.shownList();
  // Each poll turns the wheel again at the same screen point, even once the label has scrolled
  // away from it, until the last label appears.
  EXPECT_TRUE(pemma.waitFor([&] {
    pemma.wheel(first->middle().first, first->middle().second, 4);
    return pemma.shown("Coffre Zürich 8").has_value();
  }, std::chrono::seconds(60))) << pemma.shownList();
  pemma.screenshot("pemma-portfolio-scrolled.png");
  EXPECT_FALSE(pemma.shown("Épargne 1")) << "the first wallet has left the top\n" << pemma.shownList();
}

}  // namespace
