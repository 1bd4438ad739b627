// The crypto prices: pairs and addresses of both exchanges, their ticker
// and candle answers, the coin text, the settings' fallbacks, the price
// text in two locales, and the controller over a transport the test
// answers (order, missing coins, candles every ten minutes, alerts, the
// pill switch, a rate limit).

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "FeedRig.hpp"

namespace pemma {
namespace {

using nlohmann::json;
using CE = CryptoExchange;

// OKX quotes dollar prices in USDT, so BTC with USD becomes BTC-USDT there, while EUR stays EUR
// and Coinbase keeps both currencies as given. OKX's trade page takes the pair in lower case and
// Coinbase's takes it in upper case.
TEST(CryptoExchangeTest, PairsAndAddresses) {
  EXPECT_EQ(cryptoPair(CE::okx, "BTC", "USD"), "BTC-USDT");
  EXPECT_EQ(cryptoPair(CE::okx, "ETH", "EUR"), "ETH-EUR");
  EXPECT_EQ(cryptoPair(CE::coinbase, "BTC", "USD"), "BTC-USD");
  EXPECT_EQ(tickerURL(CE::coinbase, "BTC-EUR"), "https://api.exchange.coinbase.com/products/BTC-EUR/stats");
  EXPECT_EQ(candlesURL(CE::coinbase, "BTC-EUR"), "https://api.exchange.coinbase.com/products/BTC-EUR/candles?granularity=3600");
  EXPECT_EQ(tickerURL(CE::okx, "BTC-USDT"), "https://www.okx.com/api/v5/market/ticker?instId=BTC-USDT");
  EXPECT_EQ(candlesURL(CE::okx, "BTC-USDT"), "https://www.okx.com/api/v5/market/candles?instId=BTC-USDT&bar=1H&limit=24");
  EXPECT_EQ(tradeURL(CE::okx, "ETH-USDT"), "https://www.okx.com/trade-spot/eth-usdt");
  EXPECT_EQ(tradeURL(CE::coinbase, "ETH-USD"), "https://www.coinbase.com/advanced-trade/spot/ETH-USD");
  // É is a letter but not an ASCII one, so the address is refused rather than percent-encoded. The
  // slash in the next case would otherwise add a path segment of its own.
  EXPECT_EQ(tickerURL(CE::coinbase, "ÉTH-EUR"), std::nullopt) << "only letters, digits and hyphens go into an address";
  EXPECT_EQ(tradeURL(CE::okx, "a/b"), std::nullopt);
}

TEST(CryptoExchangeTest, TickersOfBothExchanges) {
  using P = std::optional<std::pair<double, double>>;
  struct Case {
    // The last price comes first and the price 24 hours ago second, whatever their order in the
    // body. The first case has open 63000 and last 64321.50 and gives {64321.5, 63000}.
    CE exchange;
    const char* body;
    P expected;
  };
  // Prices may be JSON numbers or strings, but a string has to be a finite number from end to end:
  // a leading space, a trailing unit or NaN voids the whole ticker. OKX answers count only with
  // the code as the string "0", so a numeric 0 or no code at all gives nothing even when the data
  // is good.
  const Case cases[] = {
      {CE::coinbase, R"({"open":"63000","high":"65000","low":"62000","last":"64321.50","volume":"1234.5"})", P{{64321.5, 63000}}},
      {CE::coinbase, R"({"open":63000.5,"last":64000})", P{{64000, 63000.5}}},
      {CE::coinbase, R"({"open":"63000","last":"abc"})", std::nullopt},
      {CE::coinbase, R"({"last":"64321.50"})", std::nullopt},
      {CE::coinbase, R"({"open":" 63000","last":"1"})", std::nullopt},
      {CE::coinbase, R"({"open":"63000 USD","last":"1"})", std::nullopt},
      {CE::coinbase, R"({"open":"NaN","last":"1"})", std::nullopt},
      {CE::coinbase, R"({"message":"NotFound"})", std::nullopt},
      {CE::coinbase, "<html>", std::nullopt},
      {CE::okx, R"({"code":"0","msg":"","data":[{"instType":"SPOT","instId":"BTC-USDT","last":"64321.5","open24h":"63000"}]})",
       P{{64321.5, 63000}}},
      {CE::okx, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})", std::nullopt},
      {CE::okx, R"({"code":0,"data":[{"last":"1","open24h":"1"}]})", std::nullopt},
      {CE::okx, R"({"code":"0","data":[]})", std::nullopt},
      {CE::okx, R"({"data":[{"last":"1","open24h":"1"}]})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseTicker(c.exchange, c.body), c.expected) << c.body;
}

TEST(CryptoExchangeTest, CandlesTakeTheLatest24ClosesOldestFirst) {
  // Builds Coinbase rows newest first, an hour apart, with the close at index 4: row 0 closes at
  // 100, row 1 at 99. The row numbered shortRow has four fields and so no close; the default of -1
  // matches no row.
  auto rows = [](int n, int shortRow = -1) {
    json r = json::array();
    for (int i = 0; i < n; ++i)
      r.push_back(i == shortRow ? json::array({1, 2, 3, 4}) : json::array({1700000000 - i * 3600, 1, 2, 3, 100 - i, 9}));
    return r;
  };
  EXPECT_EQ(parseCandles(CE::coinbase, rows(30).dump()).size(), 24u);
  // The cut to 24 rows comes before the check of each row. Rows 0 to 23 are taken, row 2 drops out
  // and 23 closes remain; row 24 is not pulled in to fill the gap.
  EXPECT_EQ(parseCandles(CE::coinbase, rows(30, 2).dump()).size(), 23u) << "a skipped row lets no 25th in";
  // A close may be a number or a numeric string, and the null row is skipped. The closes 3, 2, 1
  // arrive newest first and come back reversed.
  EXPECT_EQ(parseCandles(CE::coinbase, R"([[0,0,0,0,3],[0,0,0,0,"2"],[0,0,0,0,null],[0,0,0,0,1]])"),
            (std::vector<double>{1, 2, 3}));
  // The library reads a braced list as an object only when each element is a pair led by a string.
  // The outer list therefore becomes an object, and the nine-field candles stay arrays.
  const json okx = {{"code", "0"}, {"data", {{"1700000000000", "1", "2", "0.5", "7", "10", "0", "0", "1"},
                                             {"1699996400000", "1", "2", "0.5", "6", "10", "0", "0", "1"}}}};
  EXPECT_EQ(parseCandles(CE::okx, okx.dump()), (std::vector<double>{6, 7}));
  EXPECT_TRUE(parseCandles(CE::coinbase, okx.dump()).empty()) << "an object for Coinbase";
  EXPECT_TRUE(parseCandles(CE::okx, rows(3).dump()).empty()) << "an array for OKX";
  EXPECT_TRUE(parseCandles(CE::okx, "nope").empty());
}

// Anything but a letter or digit separates coins, and the names are upper-cased by Unicode rules,
// so ß becomes SS. Repeats keep their first place, a name longer than ten characters is dropped
// rather than cut, and the list stops after eight coins.
TEST(CryptoSettingsTest, CoinsFromTheText) {
  struct Case {
    const char* text;
    std::vector<std::string> coins;
  };
  const Case cases[] = {
      {"btc, eth/sol", {"BTC", "ETH", "SOL"}},
      {"btc, eth, btc", {"BTC", "ETH"}},
      {"abcdefghij1", {}},
      {"abcdefghij", {"ABCDEFGHIJ"}},
      {"a b c d e f g h i j", {"A", "B", "C", "D", "E", "F", "G", "H"}},
      {"", {}},
      {" , ; ,", {}},
      {"doge\nxrp", {"DOGE", "XRP"}},
      {"straße", {"STRASSE"}},
      {"ñu-1inch", {"ÑU", "1INCH"}},
  };
  for (const Case& c : cases) EXPECT_EQ(CryptoSettings::parseCoins(c.text), c.coins) << c.text;
}

TEST(CryptoSettingsTest, StoredValuesAndTheirFallbacks) {
  pemma_test::FeedRig rig;
  EXPECT_EQ(CryptoSettings::exchange(rig.defaults), CE::coinbase);
  EXPECT_EQ(CryptoSettings::currency(rig.defaults), "EUR");
  EXPECT_EQ(CryptoSettings::coins(rig.defaults), (std::vector<std::string>{"BTC", "ETH", "SOL"}));
  // Stored values are matched with their exact case. "OKX" and "usd" are unknown and fall back to
  // Coinbase and EUR just as absent values do; "okx" and "USD" below are taken.
  rig.defaults.setString(CryptoSettings::EXCHANGE_KEY, "OKX");
  rig.defaults.setString(CryptoSettings::CURRENCY_KEY, "usd");
  EXPECT_EQ(CryptoSettings::exchange(rig.defaults), CE::coinbase);
  EXPECT_EQ(CryptoSettings::currency(rig.defaults), "EUR");
  rig.defaults.setString(CryptoSettings::EXCHANGE_KEY, "okx");
  rig.defaults.setString(CryptoSettings::CURRENCY_KEY, "USD");
  EXPECT_EQ(CryptoSettings::exchange(rig.defaults), CE::okx);
  EXPECT_EQ(CryptoSettings::currency(rig.defaults), "USD");
}

// From 1000 upward a price shows no decimals, from 1 up to 1000 two, and below 1 four. The cases
// sit on both sides of each limit: 999.99 keeps its cents and 1000 does not, 1 gives two decimals
// and 0.99 gives four.
TEST(CryptoFormatTest, DecimalsByPriceInTheLocale) {
  struct Case {
    double price;
    const char* currency;
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {64321.4, "USD", "en_US", "$64,321"}, {12.3, "USD", "en_US", "$12.30"},   {0.52341, "EUR", "en_US", "€0.5234"},
      {1000, "USD", "en_US", "$1,000"},     {999.99, "USD", "en_US", "$999.99"}, {1, "USD", "en_US", "$1.00"},
      {0.99, "USD", "en_US", "$0.9900"},    {64321.4, "EUR", "de_DE", "64.321 €"},
  };
  for (const Case& c : cases) {
    std::string text = CryptoController::format(c.price, c.currency, c.locale);
    // ICU spaces the German amount from its sign with a no-break space.
    for (std::string nbsp : {"\u00a0", "\u202f"})
      for (std::size_t at; (at = text.find(nbsp)) != std::string::npos;) text.replace(at, nbsp.size(), " ");
    EXPECT_EQ(text, c.text) << c.price << " " << c.locale;
  }
}

// A Coinbase ticker body with its numbers as strings. fmt writes the shortest text that reads back
// as the same double, so a price such as 104.9 reaches the alert sums unchanged. The other fields
// are filler.
std::string stats(double last, double open) {
  return json{{"open", fmt::format("{}", open)}, {"high", "1"}, {"low", "1"}, {"last", fmt::format("{}", last)},
              {"volume", "10"}}
      .dump();
}
// Only the close at index 4 matters here, so every row shares one timestamp. The rows go in as
// given, newest first, and a quote's sparkline shows them reversed: {3, 2, 1} becomes {1, 2, 3}.
std::string candles(std::vector<double> closesNewestFirst) {
  json rows = json::array();
  for (double c : closesNewestFirst) rows.push_back({1700000000, 1, 2, 3, c, 10});
  return rows.dump();
}

// The controller is given pointers to the bus and to members of the rig. Members are destroyed in
// reverse order and before the base class, so crypto has to stay declared after bus to be gone
// before everything it points to.
struct CryptoControllerTest : ::testing::Test, pemma_test::FeedRig {
  Bus bus;
  int reveals = 0;
  std::unique_ptr<CryptoController> crypto;
  void SetUp() override {
    bus.observe(lumkin::hookReveal, [this](const BusObject&) { ++reveals; });
    // The pill's task exists from the start, but the integration is not active until a test calls
    // on(). A test can therefore change the defaults first and have the first fetch use them.
    state.tasks = {AgentTask{.id = "integration_claude"}, AgentTask{.id = CryptoController::PILL, .isIntegration = true}};
    crypto = std::make_unique<CryptoController>(
        CryptoController::Parts{&state, &queue, &bus, &defaults, context().transport, [this] { return wall; }});
    queue.runReady();
  }
  void on() {
    state.setActiveIntegrations({CryptoController::PILL});
    // The controller reacts to the switch through the queue, so the requests are there to inspect
    // only once it has run.
    queue.runReady();
  }
  /// Answers every request still open: tickers from `prices`, candles from
  /// `spark`; a coin without a price gets a 404.
  void answerAll(std::map<std::string, double> prices, std::vector<double> spark = {3, 2, 1}) {
    // Goes by index because a callback may append to sent, which would invalidate iterators and
    // references into it.
    for (std::size_t i = 0; i < sent.size(); ++i) {
      // An empty callback marks a request as answered. That is what lets the scan start over
      // without answering anything twice, and what ends it.
      if (!sent[i].done) continue;
      auto done = std::move(sent[i].done);
      sent[i].done = nullptr;
      const std::string& url = sent[i].request.url;
      FeedAnswer a;
      // Takes the text between "/products/", ten characters long, and the first hyphen of the
      // address. With ".../products/BTC-EUR/stats" the marker is at 33 and the hyphen at 46, so
      // three characters from 43 on give BTC. This fits Coinbase addresses only; an OKX address
      // has no such marker.
      const std::string coin = url.substr(url.find("/products/") + 10, url.find('-') - url.find("/products/") - 10);
      // Checked before the prices, so candles are answered even for a coin that is not in the map.
      if (url.find("/candles") != std::string::npos) {
        a.status = 200;
        a.body = candles(spark);
      } else if (prices.contains(coin)) {
        a.status = 200;
        // The opening price is fixed at 100, which is why the expected quotes carry 100 as their
        // second number.
        a.body = stats(prices[coin], 100);
      } else {
        a.status = 404;
        a.body = R"({"message":"NotFound"})";
      }
      done(a);
      i = std::size_t(-1);  // a ticker's answer may have sent its candles request
    }
    queue.runReady();
  }
  /// Answers request `i` once (its callback may send the next request).
  void reply(std::size_t i, FeedAnswer a) {
    // The callback is moved out and its slot emptied before the call, since the call itself may
    // grow sent and move its elements. Unlike answerAll, this does not run the queue.
    auto done = std::move(sent.at(i).done);
    sent[i].done = nullptr;
    done(std::move(a));
  }
};

TEST_F(CryptoControllerTest, OffSendsNothingOnFetchesAtOnceThenEveryMinute) {
  crypto->refresh();
  EXPECT_TRUE(sent.empty());
  on();
  ASSERT_EQ(sent.size(), 3u) << "one ticker per coin, all at once";
  for (const auto& s : sent) {
    EXPECT_EQ(s.request.method, "GET");
    EXPECT_EQ(s.request.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
    EXPECT_EQ(s.request.timeoutSeconds, 10);
  }
  answerAll({{"BTC", 64000}, {"ETH", 3000}, {"SOL", 150}});
  EXPECT_EQ(sent.size(), 6u) << "each coin's candles after its ticker";
  ASSERT_EQ(crypto->quotes().size(), 3u);
  // The default spark {3, 2, 1} is newest first and is stored oldest first.
  EXPECT_EQ(crypto->quotes()[0], (CryptoQuote{"BTC", 64000, 100, {1, 2, 3}}));
  EXPECT_TRUE(crypto->loaded());
  pass(60);
  EXPECT_EQ(sent.size(), 9u) << "the next minute's tickers, without candles";
  answerAll({{"BTC", 64100}, {"ETH", 3000}, {"SOL", 150}});
  EXPECT_EQ(sent.size(), 9u);
  EXPECT_EQ(crypto->quotes()[0].spark, (std::vector<double>{1, 2, 3})) << "the sparkline carries over";
  pass(600);
  answerAll({{"BTC", 1}, {"ETH", 1}, {"SOL", 1}}, {9, 8});
  EXPECT_EQ(crypto->quotes()[0].spark, (std::vector<double>{8, 9})) << "ten minutes on, candles again";
}

TEST_F(CryptoControllerTest, OrderAndMissingFollowTheConfiguredCoins) {
  defaults.setString(CryptoSettings::COINS_KEY, "sol, nope, btc, gone");
  on();
  // Answer out of order: the last coin first.
  for (std::size_t i : {3u, 0u, 2u, 1u}) {
    FeedAnswer a;
    // The requests follow the configured order, so 0 is SOL, 1 NOPE, 2 BTC and 3 GONE. Candle
    // requests are appended behind these four and do not shift their numbers.
    const bool known = i == 0 || i == 2;
    a.status = known ? 200 : 404;
    a.body = known ? stats(i == 0 ? 150 : 64000, 100) : R"({"message":"NotFound"})";
    reply(i, a);
  }
  // Only the candles of SOL and BTC are still open, so no prices are needed.
  answerAll({});
  ASSERT_EQ(crypto->quotes().size(), 2u);
  EXPECT_EQ(crypto->quotes()[0].symbol, "SOL");
  EXPECT_EQ(crypto->quotes()[1].symbol, "BTC");
  EXPECT_EQ(crypto->missing(), (std::vector<std::string>{"NOPE", "GONE"}));
}

TEST_F(CryptoControllerTest, NoCoinsLoadsEmptyAndARefreshInFlightIsNotRepeated) {
  defaults.setString(CryptoSettings::COINS_KEY, " ,; ");
  on();
  EXPECT_TRUE(sent.empty());
  // With no coins there is no answer to wait for, so the controller counts as loaded at once with
  // an empty list.
  EXPECT_TRUE(crypto->loaded());
  EXPECT_TRUE(crypto->quotes().empty());
  defaults.setString(CryptoSettings::COINS_KEY, "BTC");
  crypto->settingsChanged();
  EXPECT_EQ(sent.size(), 1u);
  crypto->refresh();
  crypto->refreshIfStale(0);
  EXPECT_EQ(sent.size(), 1u) << "dropped while one is in flight";
}

TEST_F(CryptoControllerTest, IdenticalPollsDoNotRepublishTheQuotes) {
  defaults.setString(CryptoSettings::COINS_KEY, "BTC");
  on();
  answerAll({{"BTC", 100}});
  // Remembers where the list's storage is. A list built anew and moved in would bring storage of
  // its own, so an unchanged address shows that the old one stayed.
  const CryptoQuote* before = crypto->quotes().data();
  // A copy, because comparing addresses alone would miss a quote changed in place.
  const CryptoQuote first = crypto->quotes()[0];
  pass(60);
  answerAll({{"BTC", 100}});
  EXPECT_EQ(crypto->quotes().data(), before) << "the same list is kept, not replaced";
  EXPECT_EQ(crypto->quotes()[0], first);
  // The update time moves on even when the quotes stay as they were.
  EXPECT_EQ(crypto->lastUpdate(), wall);
}

TEST_F(CryptoControllerTest, AlertsFromTheBaselineOneCoinARefresh) {
  defaults.setString(CryptoSettings::COINS_KEY, "BTC, ETH");
  defaults.setBool(CryptoSettings::ALERT_ENABLED_KEY, true);
  defaults.setDouble(CryptoSettings::ALERT_PERCENT_KEY, 2);
  on();
  // The first prices only set the baselines, 100 for each coin, and raise no alert.
  answerAll({{"BTC", 100}, {"ETH", 100}});
  struct Step {
    double btc, eth;
    std::optional<std::string> alert;
    // The running total of reveals, not the number in this step. The alert symbol likewise stays
    // until another coin replaces it, so the last step still expects ETH.
    int reveals;
  };
  const Step steps[] = {
      {101.9, 100, std::nullopt, 0},
      {102, 98, "BTC", 1},    // both cross: only the first alerts
      {102, 98, "ETH", 2},    // ETH still 2 % from its unchanged baseline
      {103, 98, "ETH", 2},    // BTC's baseline is 102 now: under 2 %
  };
  for (const Step& s : steps) {
    pass(60);
    answerAll({{"BTC", s.btc}, {"ETH", s.eth}});
    EXPECT_EQ(crypto->alertSymbol(), s.alert) << s.btc << " " << s.eth;
    EXPECT_EQ(reveals, s.reveals) << s.btc << " " << s.eth;
  }
  EXPECT_EQ(state.focusId, CryptoController::PILL);
}

TEST_F(CryptoControllerTest, DisabledAlertsKeepTheBaselineAndTheDefaultThresholdIsFive) {
  defaults.setString(CryptoSettings::COINS_KEY, "BTC");
  on();
  answerAll({{"BTC", 100}});
  pass(60);
  answerAll({{"BTC", 150}});
  // A rise of 50 % goes unannounced and leaves the baseline at 100. Had the baseline moved to 150,
  // the later 104.9 would be a fall of about 30 % and would raise an alert.
  EXPECT_EQ(reveals, 0);
  defaults.setBool(CryptoSettings::ALERT_ENABLED_KEY, true);
  // A stored 0 counts as unset and gives the default of 5 %, which a change of exactly 5 %
  // reaches.
  defaults.setDouble(CryptoSettings::ALERT_PERCENT_KEY, 0);
  // Expanding the island holds back only the change of focus; the reveal is still posted.
  state.mode = IslandMode::expanded;
  pass(60);
  answerAll({{"BTC", 104.9}});
  EXPECT_EQ(reveals, 0) << "4.9 % from the old baseline of 100";
  pass(60);
  answerAll({{"BTC", 105}});
  EXPECT_EQ(reveals, 1);
  EXPECT_EQ(state.focusId, std::nullopt) << "an expanded island keeps its focus";
}

TEST_F(CryptoControllerTest, SwitchingOffForgetsAndASettingsChangeKeepsTheAlert) {
  defaults.setString(CryptoSettings::COINS_KEY, "BTC");
  defaults.setBool(CryptoSettings::ALERT_ENABLED_KEY, true);
  on();
  answerAll({{"BTC", 100}});
  pass(60);
  answerAll({{"BTC", 200}});
  ASSERT_EQ(crypto->alertSymbol(), "BTC");
  defaults.setString(CryptoSettings::CURRENCY_KEY, "USD");
  // A changed currency makes the old quotes meaningless, so they are dropped and new ones
  // requested at once, while the alert already shown stays.
  crypto->settingsChanged();
  EXPECT_EQ(crypto->alertSymbol(), "BTC");
  EXPECT_FALSE(crypto->loaded());
  EXPECT_TRUE(crypto->quotes().empty());
  EXPECT_NE(sent.back().request.url.find("BTC-USD"), std::string::npos);
  answerAll({{"BTC", 100}});
  // Switching the integration off clears the alert and the update time as well, which the settings
  // change left alone.
  state.setActiveIntegrations({});
  queue.runReady();
  EXPECT_EQ(crypto->alertSymbol(), std::nullopt);
  EXPECT_EQ(crypto->lastUpdate(), std::nullopt);
  EXPECT_TRUE(crypto->quotes().empty());
  const std::size_t count = sent.size();
  pass(120);
  EXPECT_EQ(sent.size(), count) << "no timer while off";
}

TEST_F(CryptoControllerTest, ARateLimitSkipsTheTicksUntilTheNamedTime) {
  defaults.setString(CryptoSettings::COINS_KEY, "BTC");
  on();
  FeedAnswer limited;
  limited.status = 429;
  limited.headers = {{"retry-after", "150"}};
  reply(0, limited);
  queue.runReady();
  // A coin refused by the rate limit is listed as missing, just like an unknown one.
  EXPECT_EQ(crypto->missing(), std::vector<std::string>{"BTC"});
  // The ticks at 60 s and 120 s fall within the 150 s and send nothing. The hold does not schedule
  // a fetch for its own end: the next request goes out with the tick at 180 s.
  pass(60);
  pass(60);
  EXPECT_EQ(sent.size(), 1u) << "held for 150 s";
  pass(60);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(CryptoControllerTest, StalenessIsStrict) {
  defaults.setString(CryptoSettings::COINS_KEY, "BTC");
  on();
  answerAll({{"BTC", 1}});
  // Only the wall time is moved and the queue is not run, so a third request can come only from
  // refreshIfStale. The first two are the ticker and its candles.
  wall += std::chrono::seconds(20);
  crypto->refreshIfStale(20);
  EXPECT_EQ(sent.size(), 2u) << "exactly 20 s is fresh";
  wall += std::chrono::milliseconds(1);
  crypto->refreshIfStale(20);
  EXPECT_EQ(sent.size(), 3u);
}

}  // namespace
}  // namespace pemma
