// The crypto card drawn through the card host in headless frames, over a
// controller whose exchange answers at once: the status texts, the rows in
// alert order with their prices and changes, the not-listed line, the
// sparkline's shape, and a clicked row opening its trading page.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Feeds/CryptoViews.hpp>
#include <Pemma/Screens/OpenTargets.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

using nlohmann::json;

const ImVec2 A{0, 0};
const ImVec2 B{624, 160};

// Member order matters: crypto holds pointers into s, and cards is filled from crypto. Members are
// destroyed in reverse, so each user goes before what it uses.
struct CryptoCardTest : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  std::map<std::string, std::pair<double, double>> prices;  ///< coin: last, open
  bool silent = false;  ///< the exchange keeps its answers
  std::vector<std::function<void()>> held;
  std::vector<std::string> opened;
  std::unique_ptr<CryptoController> crypto;
  CardRegistry cards;
  IntegrationCard card;
  AgentTask pill{.id = CryptoController::PILL, .name = "Crypto", .color = "#F7931A", .isIntegration = true};

  // Builds the controller over a fake exchange that reads prices at each request, so a test can
  // change the map between refreshes. The locale is set for the grouped form of prices such as
  // "$64,321".
  void SetUp() override {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    auto transport = [this](FeedRequest r, std::function<void(FeedAnswer)> done) {
      FeedAnswer a;
      // "/products/" is 10 characters long, so the coin is what lies between it and the next
      // hyphen: BTC in "/products/BTC-EUR".
      const auto at = r.url.find("/products/") + 10;
      const std::string coin = r.url.substr(at, r.url.find('-', at) - at);
      // Candle addresses name the coin too, so they are told apart first; otherwise they would get
      // the quote's body.
      if (r.url.find("/candles") != std::string::npos) {
        a.status = 200;
        a.body = "[[1,0,0,0,3],[1,0,0,0,1],[1,0,0,0,2]]";
      } else if (prices.contains(coin)) {
        a.status = 200;
        a.body = json{{"last", fmt::format("{}", prices[coin].first)}, {"open", fmt::format("{}", prices[coin].second)}}.dump();
      } else {
        a.status = 404;
        a.body = R"({"message":"NotFound"})";
      }
      // The answer is complete before it is held: the closure keeps a copy, and later changes to
      // prices do not reach it. When not silent, done runs inside the request itself.
      if (silent) held.push_back([done, a] { done(a); });
      else done(a);
    };
    crypto = std::make_unique<CryptoController>(CryptoController::Parts{&s.state, &s.queue, &s.bus, &s.defaults, transport});
    s.state.tasks = {pill};
    addCryptoCards(cards, *crypto, s.defaults);
    card.services.openWeb = [this](const std::string& url) { opened.push_back(url); };
  }
  void TearDown() override { ::unsetenv("LC_ALL"); }
  // Activates the pill and runs the queued work. Settings and prices that the first fetch should
  // see have to be in place before this call.
  void on() {
    s.state.setActiveIntegrations({CryptoController::PILL});
    s.queue.runReady();
    s.queue.runReady();
  }
  void draw() {
    frames.frame([&] { return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, pill, s.state, s.bus, nullptr); });
  }
};

// Takes one card through three states in order: waiting, answered without a usable quote, and no
// coins at all.
TEST_F(CryptoCardTest, StatusTextsWithoutQuotes) {
  silent = true;
  on();
  EXPECT_EQ(cryptoCard(*crypto, s.defaults).status, "Loading…");
  draw();
  EXPECT_TRUE(tw_test::drew("Loading")) << tw_test::drawn_text();
  EXPECT_TRUE(tw_test::drew("Coinbase"));
  EXPECT_TRUE(tw_test::drew("24h"));
  // With prices empty, the held quote answers are all 404. When every coin fails this way the card
  // blames the exchange and does not list the coins as missing.
  for (auto& h : held) h();
  s.queue.runReady();
  draw();
  EXPECT_TRUE(tw_test::drew("Coinbase is not answering")) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("Not listed"));
  silent = false;
  // Separators alone yield no coin names, which is a different state from coins without quotes.
  s.defaults.setString(CryptoSettings::COINS_KEY, ",,");
  crypto->settingsChanged();
  draw();
  EXPECT_TRUE(tw_test::drew("No coins chosen")) << tw_test::drawn_text();
}

TEST_F(CryptoCardTest, RowsInAlertOrderWithPricesChangesAndTheMissingCoins) {
  s.defaults.setString(CryptoSettings::COINS_KEY, "BTC, ETH, SOL, DOGE, XRP");
  s.defaults.setString(CryptoSettings::CURRENCY_KEY, "USD");
  s.defaults.setBool(CryptoSettings::ALERT_ENABLED_KEY, true);
  s.defaults.setDouble(CryptoSettings::ALERT_PERCENT_KEY, 2);
  // BTC gives 64321.4 / 63000, or +2.10 %; ETH starts level with its open; XRP has an open of 0,
  // which cannot be divided by. SOL and DOGE are left out and get a 404.
  prices = {{"BTC", {64321.4, 63000}}, {"ETH", {3000, 3000}}, {"XRP", {0.52341, 0}}};
  on();
  // ETH falls by 100 from 3000, or 3.33 %, between two fetches, which passes the 2 % limit. BTC
  // stands 2.10 % above its open but does not move between them, and ETH is the one expected to
  // alert.
  prices["ETH"] = {2900, 3000};
  crypto->refresh();
  s.queue.runReady();
  ASSERT_EQ(crypto->alertSymbol(), "ETH");
  const CryptoCard shown = cryptoCard(*crypto, s.defaults);
  ASSERT_EQ(shown.rows.size(), 3u);
  EXPECT_EQ(shown.rows[0].symbol, "ETH") << "the alerting coin first";
  EXPECT_TRUE(shown.rows[0].highlighted);
  // The sign is U+2212, the true minus, so an ASCII hyphen would fail here.
  EXPECT_EQ(shown.rows[0].change, "\u22123.33 %");
  EXPECT_FALSE(shown.rows[0].rising);
  EXPECT_EQ(shown.rows[1].symbol, "BTC");
  // Large prices lose their decimals and get grouping, while XRP's 0.52341 keeps four decimals.
  EXPECT_EQ(shown.rows[1].price, "$64,321");
  EXPECT_EQ(shown.rows[1].change, "+2.10 %");
  EXPECT_EQ(shown.rows[2].price, "$0.5234");
  EXPECT_EQ(shown.rows[2].change, "+0.00 %") << "no earlier price: no change, green";
  EXPECT_EQ(shown.notListed, "Not listed: SOL, DOGE");
  draw();
  for (const char* text : {"ETH", "BTC", "XRP", "Not listed: SOL, DOGE", "+2.10 %"})
    EXPECT_TRUE(tw_test::drew(text)) << text << "\n" << tw_test::drawn_text();
  // The count is set by drawing, so it is read after draw(); the not-listed line does not add to
  // it.
  EXPECT_EQ(s.state.cardItemCount, 3) << "the rows take the island's arrow keys";
}

TEST_F(CryptoCardTest, AClickedRowOpensItsTradingPage) {
  struct Case {
    const char* exchange;
    const char* currency;
    const char* page;
  };
  // The two exchanges spell a pair differently: OKX in lower case with USD turned into usdt,
  // Coinbase in capitals with the currency as set.
  const Case cases[] = {{"okx", "USD", "https://www.okx.com/trade-spot/btc-usdt"},
                        {"coinbase", "EUR", "https://www.coinbase.com/advanced-trade/spot/BTC-EUR"}};
  prices = {{"BTC", {100, 90}}};
  s.defaults.setString(CryptoSettings::COINS_KEY, "BTC");
  on();
  for (const Case& c : cases) {
    opened.clear();
    s.defaults.setString(CryptoSettings::EXCHANGE_KEY, c.exchange);
    s.defaults.setString(CryptoSettings::CURRENCY_KEY, c.currency);
    // The row of the quote already shown opens with the settings of now.
    draw();
    // The row is found by its drawn text, so the test does not depend on the layout. Only a run
    // that is exactly the symbol counts, and the last such run wins.
    std::optional<ImVec2> at;
    for (const auto& run : tw_test::drawn_runs()) {
      std::string bare = run.text;  // the runs read a gap in the letters as a space
      std::erase(bare, ' ');
      if (bare == "BTC") at = run.centre();
    }
    ASSERT_TRUE(at) << tw_test::drawn_text();
    frames.click(at->x, at->y, [&] {
      return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, pill, s.state, s.bus, nullptr);
    });
    // Comparing the whole list also shows that one click opens one page, not two.
    EXPECT_EQ(opened, std::vector<std::string>{c.page}) << c.exchange;
  }
}

// The target comes from the settings alone, so the pill is never activated and no quote is needed.
// Untouched settings lead to BTC in EUR on Coinbase.
TEST_F(CryptoCardTest, ThePillOpensTheFirstCoinsTradingPage) {
  EXPECT_EQ(cryptoPillTarget(s.defaults), (PillTarget{PillTarget::Kind::webPage, "https://www.coinbase.com/advanced-trade/spot/BTC-EUR"}));
  s.defaults.setString(CryptoSettings::EXCHANGE_KEY, "okx");
  s.defaults.setString(CryptoSettings::CURRENCY_KEY, "USD");
  // A space separates coins as well as a comma does, lower case is accepted, and the first coin
  // decides the page.
  s.defaults.setString(CryptoSettings::COINS_KEY, "sol btc");
  EXPECT_EQ(cryptoPillTarget(s.defaults), (PillTarget{PillTarget::Kind::webPage, "https://www.okx.com/trade-spot/sol-usdt"}));
  s.defaults.setString(CryptoSettings::COINS_KEY, "");
  EXPECT_EQ(cryptoPillTarget(s.defaults), PillTarget{});
}

TEST(CryptoSparklineTest, PointsSpanTheBoxAndAFlatSeriesLiesAtTheBottom) {
  EXPECT_TRUE(sparklinePoints({}, {30, 12}).empty());
  EXPECT_TRUE(sparklinePoints({5}, {30, 12}).empty());
  // Three points over a width of 30 stand 15 apart. The values 1 to 3 fill the height of 12 with y
  // growing downwards, so 2 lies halfway at 6.
  const auto p = sparklinePoints({1, 3, 2}, {30, 12});
  ASSERT_EQ(p.size(), 3u);
  EXPECT_FLOAT_EQ(p[0].x, 0);
  EXPECT_FLOAT_EQ(p[0].y, 12) << "the lowest touches the bottom";
  EXPECT_FLOAT_EQ(p[1].x, 15);
  EXPECT_FLOAT_EQ(p[1].y, 0) << "the highest the top";
  EXPECT_FLOAT_EQ(p[2].x, 30);
  EXPECT_FLOAT_EQ(p[2].y, 6);
  // Equal values have a range of zero, which cannot scale anything; each point is expected at the
  // bottom, y = 12.
  for (const ImVec2& q : sparklinePoints({7, 7, 7}, {30, 12})) EXPECT_FLOAT_EQ(q.y, 12);
}

}  // namespace
}  // namespace pemma
