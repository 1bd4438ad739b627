// The portfolio card through the card host in headless frames, over a
// controller whose workers the test stands in for: "Loading…", "No
// accounts yet", the total, each account's value or red error, holdings by
// value with their amounts, changes and values, and the price line's shape.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Portfolio/PortfolioController.hpp>
#include <Pemma/Portfolio/PortfolioViews.hpp>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// Takes the portfolio card through its whole path with no request leaving the test: the
// controller's jobs land in a list, work() runs them with canned answers, and the results return
// over the main queue. The tests then look at the model that portfolioCard builds, at the text of
// a drawn frame, or at both. The pill has to be switched on before the controller fetches, and
// until work() has run a configured account shows only the loading text. The last test checks the
// sparkline's points by themselves.
const ImVec2 A{0, 0};
const ImVec2 B{624, 220};

// The controller keeps pointers to the queue, state and settings and pushes into jobs, so it is
// declared after them and destroyed before them.
struct PortfolioCardTest : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  KeychainStore store;
  PortfolioSettings settings{store, s.defaults};
  std::vector<std::function<void(const PortfolioSend&)>> jobs;
  std::map<std::string, FeedAnswer> answers;  ///< by host and path
  std::unique_ptr<PortfolioController> portfolio;
  CardRegistry cards;
  IntegrationCard card;
  AgentTask pill{.id = PortfolioController::PILL, .name = "Portfolio", .color = "#FFD700", .isIntegration = true};

  // The locale is set before the controller and the cards exist, so they never work under another
  // one.
  void SetUp() override {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    PortfolioParts p;
    p.queue = &s.queue;
    p.state = &s.state;
    p.settings = &settings;
    // Keeps the job instead of running it, which lets a test draw the card while a round is still
    // on its way.
    p.submit = [this](std::function<void(const PortfolioSend&)> job) { jobs.push_back(std::move(job)); };
    p.now = [] { return 1'800'000'000.0; };
    portfolio = std::make_unique<PortfolioController>(std::move(p));
    s.state.tasks = {pill};
    addPortfolioCards(cards, [this] { return portfolio.get(); }, [this] { return &settings; }, s.defaults);
  }
  // The variable belongs to the process, so it is removed to keep it from reaching later tests.
  void TearDown() override { ::unsetenv("LC_ALL"); }
  void work() {
    s.queue.runReady();
    while (!jobs.empty()) {
      // The list is moved out before it is run, so jobs submitted meanwhile go into a fresh list
      // and cannot upset the loop. The outer loop goes on until a round submits nothing more, as
      // market data is asked for only after the accounts have answered.
      auto now = std::move(jobs);
      jobs.clear();
      for (auto& job : now)
        job([this](const FeedRequest& r) {
          // The first key, in the map's sorted order, that occurs in the URL decides the answer.
          // Anything else gets a 404, which is how NEW and ODD end up without a price.
          for (const auto& [part, answer] : answers)
            if (r.url.find(part) != std::string::npos) return answer;
          return FeedAnswer{404, R"({"message":"NotFound"})", {}, {}};
        });
      s.queue.runReady();
    }
  }
  // The queue has to run after the switch, since the controller hears of the change through it.
  void on() {
    s.state.setActiveIntegrations({PortfolioController::PILL});
    s.queue.runReady();
  }
  void draw() {
    frames.frame([&] { return drawIntegrationCard(ImGui::GetWindowDrawList(), A, B, card, cards, pill, s.state, s.bus, nullptr); });
  }
};

TEST_F(PortfolioCardTest, LoadingThenNoAccounts) {
  settings.addWallet({WalletKind::bitcoin, "1Boat", "Cold"});
  // work() is not called yet: the account's job is waiting, so the card has to say it is loading.
  on();
  draw();
  EXPECT_TRUE(tw_test::drew("Portfolio")) << tw_test::drawn_text();
  EXPECT_TRUE(tw_test::drew("Loading")) << tw_test::drawn_text();
  EXPECT_EQ(portfolioCard(*portfolio, s.defaults).status, "Loading…");
  settings.removeWallet("1Boat");
  // The old job is still in the list and work() runs it too, but the reload has made its round out
  // of date, so its balance is not shown.
  portfolio->reload();
  work();
  draw();
  EXPECT_TRUE(tw_test::drew("No accounts yet")) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drew("$"));
}

TEST_F(PortfolioCardTest, AccountsWithValuesErrorsAndHoldingsByValue) {
  settings.save(ExchangeKind::binance, "k", "s", "");
  settings.save(ExchangeKind::kraken, "k", "a2V5", "");
  settings.addWallet({WalletKind::ethereum, "0xabc", "Hot wallet"});
  // The rates are empty, so prices come from each product's own statistics. The wallet's
  // hexadecimal balance is 10^18 wei, which is 1 ETH.
  answers = {
      {"api.binance.com", {200, R"({"balances":[{"asset":"DOGE","free":"100","locked":"0"},{"asset":"BTC","free":"0.5","locked":"0"},{"asset":"NEW","free":"3","locked":"0"},{"asset":"ODD","free":"4","locked":"0"}]})", {}, {}}},
      {"api.kraken.com", {200, R"({"error":["EAPI:Invalid key"]})", {}, {}}},
      {"ethereum-rpc", {200, R"({"result":"0xDE0B6B3A7640000"})", {}, {}}},
      {"exchange-rates", {200, R"({"data":{"rates":{}}})", {}, {}}},
      {"/products/BTC-USD/stats", {200, R"({"open":"50000","last":"50000"})", {}, {}}},
      {"/products/BTC-USD/candles", {200, "[[3,0,0,0,50000,1],[2,0,0,0,49000,1]]", {}, {}}},
      {"/products/DOGE-USD/stats", {200, R"({"open":"0.100","last":"0.09996"})", {}, {}}},
      {"/products/ETH-USD/stats", {200, R"({"open":"3000","last":"3060"})", {}, {}}},
  };
  on();
  work();
  ASSERT_TRUE(portfolio->loaded());
  const PortfolioCard shown = portfolioCard(*portfolio, s.defaults);
  // 0.5 BTC at 50,000 is 25,000, 100 DOGE at 0.09996 is 9.996 and 1 ETH is 3,060: 28,069.996,
  // rounded only when printed. The failed Kraken account adds nothing.
  EXPECT_EQ(shown.total, "$28,070");
  ASSERT_EQ(shown.sections.size(), 3u);
  const auto& binance = shown.sections[0];
  EXPECT_EQ(binance.title, "Binance");
  EXPECT_EQ(binance.value, "$25,010");
  std::vector<std::string> symbols;
  for (const auto& r : binance.rows) symbols.push_back(r.symbol);
  EXPECT_EQ(symbols, (std::vector<std::string>{"BTC", "DOGE", "NEW", "ODD"})) << "by value; unpriced ones keep their order";
  // An unchanged price counts as rising and gets a plus sign.
  EXPECT_EQ(binance.rows[0].change, "+0.0%");
  EXPECT_TRUE(binance.rows[0].rising);
  EXPECT_EQ(binance.rows[0].value, "$25,000");
  // The number of decimals depends on the amount: eight for 0.5, four for 100.
  EXPECT_EQ(binance.rows[0].amount, "0.50000000");
  // The candles arrive newest first and are turned round, so the line runs from old to new.
  EXPECT_EQ(binance.rows[0].history, (std::vector<double>{49000, 50000}));
  // 0.09996 against 0.100 is -0.04%. The sign and direction come from the exact change, so the
  // minus stays although the figure rounds to zero.
  EXPECT_EQ(binance.rows[1].change, "-0.0%");
  EXPECT_FALSE(binance.rows[1].rising);
  EXPECT_EQ(binance.rows[1].amount, "100.0000");
  EXPECT_FALSE(binance.rows[2].value) << "no price, no value";
  EXPECT_FALSE(binance.rows[2].change);
  EXPECT_EQ(shown.sections[1].title, "Kraken");
  // The exchange reports this error in the body of a 200 answer, so the status alone does not tell
  // success. The account keeps its section and does not hold back the others.
  EXPECT_EQ(shown.sections[1].error, "EAPI:Invalid key");
  EXPECT_TRUE(shown.sections[1].rows.empty());
  EXPECT_EQ(shown.sections[2].title, "Hot wallet");
  // From 3000 to 3060 is 2%.
  EXPECT_EQ(shown.sections[2].rows.at(0).change, "+2.0%");
  draw();
  for (const char* text : {"Portfolio", "$28,070", "Binance", "$25,010", "BTC", "DOGE", "EAPI:Invalid key", "Hot wallet",
                           "+2.0%", "$3,060", "-0.0%"})
    EXPECT_TRUE(tw_test::drew(text)) << text << "\n" << tw_test::drawn_text();
}

TEST(PortfolioSparkline, LowestAtTheBottomHighestAtTheTop) {
  // One value makes no line, and spacing the points by count - 1 would divide by zero.
  EXPECT_TRUE(portfolioSparkline({5}, {36, 14}).empty());
  // Three points over a width of 36 stand 18 apart. The values span 1 to 3, so 2 lies halfway, at
  // 7 of 14; y grows downwards, which puts the lowest value at 14.
  const auto rising = portfolioSparkline({1, 3, 2}, {36, 14});
  ASSERT_EQ(rising.size(), 3u);
  EXPECT_FLOAT_EQ(rising[0].x, 0);
  EXPECT_FLOAT_EQ(rising[0].y, 14);
  EXPECT_FLOAT_EQ(rising[1].x, 18);
  EXPECT_FLOAT_EQ(rising[1].y, 0);
  EXPECT_FLOAT_EQ(rising[2].y, 7);
  // Equal values have a span of zero, so they need a case of their own instead of a division by
  // it.
  for (const ImVec2& p : portfolioSparkline({4, 4, 4}, {36, 14})) EXPECT_FLOAT_EQ(p.y, 14) << "flat along the bottom";
}

}  // namespace
}  // namespace pemma
