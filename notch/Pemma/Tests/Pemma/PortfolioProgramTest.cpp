// The program's portfolio as main builds it (`startProgramPortfolio`: the
// settings over the shared keychain cache, the controller on the portfolio
// workers), reaching the local HTTPS services under their real host names,
// with an exchange that answers 20,000 balances: one refresh sends a
// bounded number of requests (every product's statistics in one, candles
// for the largest holdings only), the account lists a bounded number of
// holdings, and the card draws only the rows in its view.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Portfolio/PortfolioController.hpp>
#include <Pemma/Portfolio/PortfolioViews.hpp>
#include <Pemma/Portfolio/ProgramPortfolio.hpp>

#include <OlvaneKit/Portfolio/PortfolioPrices.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>

#include "PortfolioServer.hpp"
#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(PortfolioProgram, TwentyThousandBalancesMakeABoundedRoundAndABoundedCard) {
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  pemma_test::PortfolioServer server;
  ASSERT_TRUE(server.running());
  // Bitcoin first, then 19,999 tokens; every other one holds nothing (left
  // out as dust), so some 10,000 are worth listing.
  json balances = json::array({json::array({"BTC", "2", "0"})});
  for (int i = 1; i < 20000; ++i) balances.push_back(json::array({fmt::format("T{}", i), i % 2 ? "0" : "2", "0"}));
  server.config = {{"exchanges", {{"binance", {{"key", "bn-key"}, {"secret", "bn-secret"}, {"balances", balances}}}}},
                   {"rates", {{"BTC", "0.00001"}, {"T2", "0.5"}, {"EUR", "0.92"}}},
                   {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}}},
                   {"wallets", json::object()}};
  // A hundred of the tokens are traded too: more than a refresh asks candles for.
  for (int i = 2; i <= 200; i += 2) server.config["prices"][fmt::format("T{}", i)] = {{"open", 10}, {"last", 11}};
  server.write();

  ::setenv("PEMMA_PORTFOLIO_CONNECT_TO", server.connectTo().c_str(), 1);
  ::setenv("PEMMA_PORTFOLIO_CA_FILE", server.caFile().c_str(), 1);
  pemma_test::ScreenState s;
  KeychainStore::shared().load([](const std::string& account) -> std::optional<std::string> {
    if (account == "portfolio-binance-key") return "bn-key";
    if (account == "portfolio-binance-secret") return "bn-secret";
    return std::nullopt;
  });
  s.state.setActiveIntegrations({PortfolioController::PILL});
  startProgramPortfolio(s.state, s.defaults, s.queue);
  PortfolioController* portfolio = PortfolioController::program();
  ASSERT_NE(portfolio, nullptr);
  const bool loaded = pemma_test::waitUntil([&] {
    s.queue.runReady();
    return portfolio->loaded();
  }, 180s);
  ::unsetenv("PEMMA_PORTFOLIO_CONNECT_TO");
  ::unsetenv("PEMMA_PORTFOLIO_CA_FILE");
  ASSERT_TRUE(loaded) << server.requests().size() << " requests and still no answer";

  // One balance request, the rates, every product's statistics in one
  // answer, and candles for the largest holdings only.
  const auto requests = server.requests();
  EXPECT_LE(requests.size(), 3 + MARKET_SYMBOLS_PER_REFRESH);
  const auto asked = [&](std::string_view path) {
    return std::ranges::count_if(requests, [&](const json& r) { return r["path"].get<std::string>().starts_with(path); });
  };
  EXPECT_EQ(asked("/products/stats"), 1);
  EXPECT_EQ(asked("/products/BTC-USD/stats") + asked("/products/T2-USD/stats"), 0) << "no product is asked alone";
  EXPECT_EQ(asked("/products/BTC-USD/candles"), 1);
  EXPECT_EQ(asked("/products/T2-USD/candles"), 1) << "the next largest by its price";
  EXPECT_EQ(asked("/products/T3-USD/candles"), 0) << "dust";

  ASSERT_EQ(portfolio->accounts().size(), 1u);
  const auto& holdings = portfolio->accounts()[0].holdings;
  EXPECT_EQ(holdings.size(), 2500u) << "as many as one account may list";
  EXPECT_FALSE(std::ranges::any_of(holdings, [](const PortfolioHolding& h) { return h.amount == 0; })) << "dust is left out";
  ASSERT_FALSE(holdings.empty());
  EXPECT_EQ(holdings[0].symbol, "BTC");
  EXPECT_EQ(holdings[0].price, 51000) << "priced from the market";
  EXPECT_EQ(holdings[0].priceHistory.size(), 7u);
  // Every traded token is priced with its change, the ones past the candles' limit as well.
  int traded = 0;
  for (const auto& h : holdings) {
    const int n = h.symbol.starts_with("T") ? std::atoi(h.symbol.c_str() + 1) : 0;
    if (n < 2 || n > 200) continue;
    ++traded;
    EXPECT_EQ(h.price, 11) << h.symbol;
    EXPECT_TRUE(h.change24h && std::abs(*h.change24h - 10) < 1e-9) << h.symbol;
  }
  EXPECT_EQ(traded, 100);

  // The card: built from the same list, and in a frame only the rows in view.
  const PortfolioCard card = portfolioCard(*portfolio, s.defaults);
  ASSERT_EQ(card.sections.size(), 1u);
  EXPECT_EQ(card.sections[0].rows.size(), 2500u);
  EXPECT_EQ(card.sections[0].rows.front().symbol, "BTC");
  const std::string last = card.sections[0].rows.back().symbol;

  pemma_test::ScreenFrames frames;
  CardRegistry cards;
  IntegrationCard shown;
  AgentTask pill{.id = PortfolioController::PILL, .name = "Portfolio", .color = "#FFD700", .isIntegration = true};
  s.state.tasks = {pill};
  addPortfolioCards(cards, [] { return PortfolioController::program(); }, [] { return programPortfolioSettings(); },
                    s.defaults);
  // How far down the frame's items reached: the rows laid out, drawn or not.
  const float reached = frames.frame([&] {
    drawIntegrationCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 220}, shown, cards, pill, s.state, s.bus, nullptr);
    return ImGui::GetCurrentWindow()->DC.CursorMaxPos.y;
  });
  EXPECT_LT(reached, 240) << "no row is laid out below the card";
  EXPECT_TRUE(tw_test::drew("Binance")) << tw_test::drawn_text();
  EXPECT_TRUE(tw_test::drew("BTC")) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew(last)) << "the last row lies far below the card";
  EXPECT_LT(tw_test::drawn_texts().size(), 100u) << "rows out of view are not drawn";
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace pemma
