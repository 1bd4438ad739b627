// Prices and the card's numbers: the rates inverted, the statistics'
// change, the candles' seven newest closes oldest first, how a refresh
// prices holdings (market data over rates, stable coins, fiat), accounts
// back in configured order, and both number formats.

#include <OlvaneKit/Portfolio/PortfolioPrices.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

TEST(PortfolioPrices, Requests) {
  EXPECT_EQ(usdRatesRequest().url, "https://api.coinbase.com/v2/exchange-rates?currency=USD");
  EXPECT_EQ(productStatsRequest("BTC").url, "https://api.exchange.coinbase.com/products/BTC-USD/stats");
  EXPECT_EQ(productCandlesRequest("ETH").url,
            "https://api.exchange.coinbase.com/products/ETH-USD/candles?granularity=86400");
  EXPECT_EQ(productStatsRequest("BTC").timeoutSeconds, 8);
  EXPECT_EQ(productStatsRequest("BTC").headers.at(0).second, "application/json");
}

TEST(PortfolioPrices, AnswersRead) {
  // Rates say how much one dollar buys, so a price is the inverse: 0.00001 BTC per dollar makes
  // 100000 dollars. Symbols are put in upper case, and plain numbers are read as well as texts.
  // Zero has no inverse and "x" is no number, which leaves three of five.
  const auto rates = readUSDRates(R"({"data":{"currency":"USD","rates":{"EUR":"0.92","btc":"0.00001","ZERO":"0","BAD":"x","NUM":4}}})");
  EXPECT_EQ(rates.size(), 3u);
  EXPECT_DOUBLE_EQ(rates.at("EUR"), 1 / 0.92);
  EXPECT_DOUBLE_EQ(rates.at("BTC"), 100000);
  EXPECT_DOUBLE_EQ(rates.at("NUM"), 0.25);
  EXPECT_TRUE(readUSDRates(R"({"rates":{}})").empty());

  const auto stats = readProductStats(R"({"open":"100","high":"120","low":"90","volume":"5","last":"110","volume_30day":"1"})");
  ASSERT_TRUE(stats);
  EXPECT_DOUBLE_EQ(stats->price, 110);
  // The change is a percentage of the opening price: (110 - 100) / 100 gives 10.
  EXPECT_DOUBLE_EQ(*stats->change24h, 10);
  // An opening price of zero cannot be divided by, so the change is 0; a missing one leaves the
  // change empty. The price is still read in both cases.
  EXPECT_EQ(readProductStats(R"({"last":"5","open":"0"})")->change24h, 0);
  EXPECT_FALSE(readProductStats(R"({"last":"5"})")->change24h);
  EXPECT_FALSE(readProductStats(R"({"message":"NotFound"})"));
  // Number texts are read strictly: one leading space is enough to reject the price, and with it
  // the whole answer.
  EXPECT_FALSE(readProductStats(R"({"last":" 5"})"));

  // Every product at once: the dollar products' day statistics under their symbols.
  EXPECT_EQ(allProductStatsRequest().url, "https://api.exchange.coinbase.com/products/stats");
  const auto all = readAllProductStats(R"({
    "BTC-USD": {"stats_30day": {"volume": "9"}, "stats_24hour": {"open": "50000", "high": "0", "low": "0", "volume": "1", "last": "51000"}},
    "ETH-EUR": {"stats_24hour": {"open": "1", "last": "2"}},
    "-USD": {"stats_24hour": {"open": "1", "last": "2"}},
    "SOL-USD": {"stats_24hour": {"open": "0", "last": "150"}},
    "NOPE-USD": {"stats_24hour": {"last": "inf"}},
    "NULL-USD": {"stats_24hour": null},
    "BARE-USD": {"last": "3"},
    "ODD-USD": 7})");
  ASSERT_TRUE(all);
  // Only BTC and SOL remain. The others are not priced in dollars, have no symbol before the dash,
  // carry an infinite price, or lack a day's statistics object.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_DOUBLE_EQ(all->at("BTC").price, 51000);
  EXPECT_DOUBLE_EQ(*all->at("BTC").change24h, 2);
  EXPECT_EQ(all->at("SOL").change24h, 0);
  // An empty object is a valid answer with no products, unlike an array or broken text, which
  // gives no answer at all.
  EXPECT_TRUE(readAllProductStats("{}")->empty());
  EXPECT_FALSE(readAllProductStats("[]"));
  EXPECT_FALSE(readAllProductStats("not json"));

  nlohmann::json candles = nlohmann::json::array();
  for (int day = 0; day < 30; ++day)  // newest first: [time, low, high, open, close, volume]
    candles.push_back({1'700'000'000 - day * 86400, 1, 2, 3, 100 - day, 7});
  // The seven newest candles are picked before unusable ones are skipped. Day 2 would have closed
  // at 98, and its loss leaves six values; the eighth candle's 93 does not move up to fill the
  // gap.
  candles[2] = {1, 2, 3, 4};  // too short: skipped
  EXPECT_EQ(readProductCandles(candles.dump()), (std::vector<double>{94, 95, 96, 97, 99, 100}));
  EXPECT_TRUE(readProductCandles(R"({"message":"NotFound"})").empty());
}

TEST(PortfolioPrices, HoldingsArePriced) {
  PortfolioAccount a;
  a.source = ExchangeKind::kraken;
  // Each holding starts with an amount of 2 and a price of 0, so a price that stays 0 shows that
  // nothing was found for it.
  for (const char* s : {"BTC", "USDT", "USDC", "EUR", "USD", "ODD"}) a.holdings.push_back({s, 2, 0, std::nullopt, {}});
  std::vector<PortfolioAccount> accounts{a};
  const std::vector<std::string> symbols = holdingSymbols(accounts);
  // USDT, USD and ODD get no rate here. The first two fall back to 1.0, while USDC takes its real
  // rate of 0.999 over that fallback. ODD is left unpriced.
  auto prices = ratePrices(symbols, {{"EUR", 1.1}, {"BTC", 40000}, {"USDC", 0.999}});
  // The order matters: market data has to overwrite the rate's entry, which carries neither a
  // change nor a history.
  prices["BTC"] = PriceInfo{50000, 2.5, {1, 2}};  // market data wins over a rate
  applyPrices(accounts, prices);
  const auto& h = accounts[0].holdings;
  EXPECT_EQ(h[0], (PortfolioHolding{"BTC", 2, 50000, 2.5, {1, 2}}));
  EXPECT_EQ(h[1], (PortfolioHolding{"USDT", 2, 1.0, std::nullopt, {}}));
  EXPECT_EQ(h[2], (PortfolioHolding{"USDC", 2, 0.999, std::nullopt, {}}));
  EXPECT_EQ(h[3], (PortfolioHolding{"EUR", 2, 1.1, std::nullopt, {}}));
  EXPECT_EQ(h[4], (PortfolioHolding{"USD", 2, 1.0, std::nullopt, {}}));
  EXPECT_EQ(h[5], (PortfolioHolding{"ODD", 2, 0, std::nullopt, {}}));
  EXPECT_TRUE(isFiatSymbol("JPY"));
  EXPECT_FALSE(isFiatSymbol("USDT"));
}

TEST(PortfolioPrices, AccountsComeBackInConfiguredOrder) {
  const auto account = [](std::variant<ExchangeKind, PortfolioWallet> s, std::optional<std::string> error = {}) {
    PortfolioAccount a;
    a.source = std::move(s);
    a.fetchError = std::move(error);
    return a;
  };
  const std::vector<PortfolioAccount> configured{account(ExchangeKind::binance), account(ExchangeKind::kraken),
                                                 account(PortfolioWallet{WalletKind::xrp, "rA", "x"})};
  // The answers arrive in reverse order. The configured list supplies only the order, and the
  // accounts returned are the fetched ones, so kraken's error, absent from the configured entry,
  // comes through.
  const auto ordered = inConfiguredOrder(
      configured, {account(PortfolioWallet{WalletKind::xrp, "rA", "x"}), account(ExchangeKind::kraken, "boom"),
                   account(ExchangeKind::binance)});
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].id(), "binance");
  EXPECT_EQ(ordered[1].fetchError, "boom");
  EXPECT_EQ(ordered[2].id(), "rA");
}

TEST(PortfolioFormats, ValueAndAmount) {
  struct Case {
    double value;
    const char* locale;
    const char* text;
  };
  // From 1000 up no decimals are shown, from 1 up at most two, and below 1 up to four. Rounding
  // can carry a value over the bound: 999.999 becomes $1,000, but 999.994 stays at $999.99. The
  // German form puts a no-break space before the sign.
  const Case values[] = {
      {12345.678, "en_US", "$12,346"}, {12.5, "en_US", "$12.5"},     {0.012345, "en_US", "$0.0123"},
      {999.999, "en_US", "$1,000"},    {1000, "en_US", "$1,000"},    {999.994, "en_US", "$999.99"},
      {0, "en_US", "$0"},              {-2.5, "en_US", "-$2.5"},     {1234.6, "de_DE", "1.235\u00a0$"},
  };
  for (const Case& c : values) EXPECT_EQ(formatValue(c.value, c.locale), c.text) << c.value << " " << c.locale;
  ::setenv("LC_ALL", "C", 1);
  // Without a locale argument the environment decides, and the C locale gives the American form.
  EXPECT_EQ(formatValue(12.5), "$12.5");
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // The variable changed between two calls in one process, so the locale must be looked up anew
  // and not kept from the first call.
  EXPECT_EQ(formatValue(12.5), "12,5\u00a0$");
  ::unsetenv("LC_ALL");
  struct Amount {
    double value;
    const char* text;
  };
  // The larger the amount, the fewer the decimals: none from 1000 up, so 1000.6 rounds to 1001,
  // four for 12, and eight for 0.5. These are padded with zeros, unlike the values above, but zero
  // itself is written bare.
  const Amount amounts[] = {{0, "0"}, {2500, "2500"}, {12, "12.0000"}, {0.5, "0.50000000"}, {-0.25, "-0.25000000"},
                            {1000.6, "1001"}};
  for (const Amount& a : amounts) EXPECT_EQ(formatAmount(a.value), a.text) << a.value;
}

}  // namespace
}  // namespace pemma
