// The portfolio controller on a main queue the test drives, its workers
// stood in by a list of jobs the test runs with answers of its own: the
// pill switching the poll on and off, the two-minute poll, a refresh that
// finds nothing, the whole round (accounts, rates, market data) in
// configured order, dropped overlapping refreshes, older rounds that must
// not publish after a switch-off or a reload, and the wait for the keys.

#include <Pemma/Portfolio/PortfolioController.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

// Puts time, answers and worker jobs in the fixture's hands: pass() moves both clocks, the main
// queue runs on demand, and work() drains the job list with canned answers. A job sends its
// requests and posts its result to the queue; only a queue run lets that result be published or
// lead to further jobs. Between these steps the tests look at the job list to see whether a round
// is under way. The controller points into the other members, so it is declared last and destroyed
// first.
struct PortfolioControllerTest : ::testing::Test {
  tw_test::TempHome home;
  // This clock drives the queue's timers, while wall is the date the controller stamps its updates
  // with.
  double clock = 1000;
  double wall = 1'800'000'000;
  MainQueue queue{[this] { return clock; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  KeychainStore store;
  PortfolioSettings settings{store, defaults};
  std::vector<std::function<void(const PortfolioSend&)>> jobs;
  std::vector<std::string> sent;  ///< every URL the jobs asked for
  bool keysReady = true;
  // Kept as a member so that a test can change Binance's answer between rounds.
  std::string binanceBalances = R"({"balances":[{"asset":"BTC","free":"1","locked":"0"},{"asset":"USDT","free":"50","locked":"0"}]})";
  std::unique_ptr<PortfolioController> controller;

  void SetUp() override {
    // Makes sure the pill is off before the controller exists, whatever the defaults would say.
    state.setActiveIntegrations({});
    PortfolioParts p;
    p.queue = &queue;
    p.state = &state;
    p.settings = &settings;
    p.submit = [this](std::function<void(const PortfolioSend&)> job) { jobs.push_back(std::move(job)); };
    // Asked at call time, so a test can hold the keys back and release them later.
    p.keysReady = [this] { return keysReady; };
    p.now = [this] { return wall; };
    controller = std::make_unique<PortfolioController>(std::move(p));
    // Runs whatever the setup has posted, so each test starts with an empty queue.
    queue.runReady();
  }

  /// The services' answers, by URL.
  FeedAnswer answer(const FeedRequest& r) {
    // Recorded before any matching, so requests that end in a 404 are counted too.
    sent.push_back(r.url);
    const auto has = [&](std::string_view part) { return r.url.find(part) != std::string::npos; };
    // The checks run in order and the first match answers. The request for the statistics of all
    // products matches none of them, so its 404 sends the controller to each symbol's own
    // statistics.
    if (has("api.binance.com")) return {200, binanceBalances, {}, {}};
    if (has("api.bybit.com")) return {401, R"({"retCode":10003})", {}, {}};
    // 50,000,000 satoshi are 0.5 BTC.
    if (has("blockchain.info")) return {200, R"({"1Boat":{"final_balance":50000000}})", {}, {}};
    // Rates are units per dollar: 1 / 0.00002 is 50,000, the same BTC price as in the statistics
    // below.
    if (has("exchange-rates")) return {200, R"({"data":{"rates":{"EUR":"0.5","BTC":"0.00002"}}})", {}, {}};
    if (has("/products/BTC-USD/stats")) return {200, R"({"open":"40000","last":"50000"})", {}, {}};
    if (has("/products/BTC-USD/candles")) return {200, R"([[3,0,0,0,50000,1],[2,0,0,0,45000,1],[1,0,0,0,40000,1]])", {}, {}};
    return {404, R"({"message":"NotFound"})", {}, {}};
  }
  /// Runs what was posted, the waiting jobs and what they post, until none is left.
  void work() {
    // Work already posted may itself submit jobs, so the queue runs before the list is looked at.
    queue.runReady();
    while (!jobs.empty()) {
      // Moving the list out first keeps the loop valid when new jobs are submitted; those wait for
      // the next turn.
      auto now = std::move(jobs);
      jobs.clear();
      for (auto& job : now) job([this](const FeedRequest& r) { return answer(r); });
      queue.runReady();
    }
  }
  void switchPill(bool on) {
    state.setActiveIntegrations(on ? std::set<std::string>{"integration_portfolio"} : std::set<std::string>{});
    queue.runReady();
  }
  void pass(double seconds) {
    // Both clocks move before the queue runs, so a timer that falls due already sees the new wall
    // time.
    clock += seconds;
    wall += seconds;
    queue.runReady();
  }
};

TEST_F(PortfolioControllerTest, OffTheControllerSendsNothing) {
  // An account is configured, so only the switched-off pill can be what holds the requests back.
  settings.save(ExchangeKind::binance, "k", "s", "");
  controller->refresh();
  controller->refreshIfStale(0);
  // 600 s is five poll periods.
  pass(600);
  EXPECT_TRUE(jobs.empty());
  EXPECT_FALSE(controller->loaded());
  EXPECT_FALSE(controller->polling());
}

TEST_F(PortfolioControllerTest, NothingConfiguredLoadsEmptyWithoutRequests) {
  switchPill(true);
  EXPECT_TRUE(jobs.empty());
  // With no accounts there is nothing to wait for, so the round ends at once as loaded. No update
  // time is set, because nothing was fetched.
  EXPECT_TRUE(controller->loaded());
  EXPECT_TRUE(controller->accounts().empty());
  EXPECT_FALSE(controller->lastUpdate());
}

TEST_F(PortfolioControllerTest, AWholeRoundInConfiguredOrderWithPrices) {
  // Bybit is saved before Binance but is listed after it below: exchanges do not follow the order
  // of saving, and wallets come after them.
  settings.save(ExchangeKind::bybit, "k", "s", "");
  settings.save(ExchangeKind::binance, "k", "s", "");
  settings.addWallet({WalletKind::bitcoin, "1Boat", "Cold"});
  switchPill(true);
  // Each account is a job of its own. Market data adds further jobs later, once the holdings are
  // known.
  EXPECT_EQ(jobs.size(), 3u) << "every account at once";
  EXPECT_TRUE(controller->fetching());
  work();
  ASSERT_TRUE(controller->loaded());
  EXPECT_FALSE(controller->fetching());
  EXPECT_EQ(controller->lastUpdate(), wall);
  const auto& a = controller->accounts();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].id(), "binance");
  EXPECT_EQ(a[1].id(), "bybit");
  // The body of the 401 answer becomes the account's error, and the other two accounts are still
  // published.
  EXPECT_EQ(a[1].fetchError, R"({"retCode":10003})");
  EXPECT_TRUE(a[1].holdings.empty());
  EXPECT_EQ(a[2].title(), "Cold");
  ASSERT_EQ(a[0].holdings.size(), 2u);
  // From 40000 to 50000 is a change of 25%. The candles were sent newest first and are stored
  // oldest first.
  EXPECT_EQ(a[0].holdings[0], (PortfolioHolding{"BTC", 1, 50000, 25, {40000, 45000, 50000}}));
  // USDT's own statistics answer 404, so it is priced at one dollar and has no change or history.
  EXPECT_EQ(a[0].holdings[1], (PortfolioHolding{"USDT", 50, 1.0, std::nullopt, {}}));
  EXPECT_EQ(a[2].holdings[0].price, 50000);
  EXPECT_DOUBLE_EQ(a[2].holdings[0].amount, 0.5);
  // One rates request; the statistics of all products are asked once and,
  // as this server has none, each symbol's own statistics and candles.
  const auto count = [&](std::string_view part) {
    return std::count_if(sent.begin(), sent.end(), [&](const std::string& u) { return u.find(part) != std::string::npos; });
  };
  // Per-symbol URLs have the symbol between "/products/" and "/stats", so this counts only the
  // request for all products.
  EXPECT_EQ(count("/products/stats"), 1);
  // Three holdings but two symbols: BTC sits in two accounts and is asked for once.
  EXPECT_EQ(count("-USD/stats"), 2);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& u) { return u.find("exchange-rates") != std::string::npos; }), 1);
}

TEST_F(PortfolioControllerTest, PollsEveryTwoMinutesAndDropsOverlaps) {
  settings.addWallet({WalletKind::bitcoin, "1Boat", "Cold"});
  switchPill(true);
  EXPECT_EQ(jobs.size(), 1u);
  controller->refresh();  // one is on its way: dropped, not queued
  EXPECT_EQ(jobs.size(), 1u);
  // The round has to finish first, as a poll that falls due while one is on its way would be
  // dropped.
  work();
  pass(10);
  controller->refreshIfStale(30);
  EXPECT_TRUE(jobs.empty()) << "10 s old is fresh enough";
  // With the 10 s above this makes 120 s since the round, exactly one poll period.
  pass(110);
  EXPECT_EQ(jobs.size(), 1u) << "the poll";
  work();
  pass(120);
  EXPECT_EQ(jobs.size(), 1u) << "and again";
  work();
  // Switching off also forgets the accounts and the update time, so no old values are left to
  // show.
  switchPill(false);
  EXPECT_FALSE(controller->polling());
  EXPECT_FALSE(controller->loaded());
  EXPECT_TRUE(controller->accounts().empty());
  EXPECT_FALSE(controller->lastUpdate());
  pass(600);
  EXPECT_TRUE(jobs.empty());
}

TEST_F(PortfolioControllerTest, AnOlderRoundPublishesNothing) {
  // Both cases add this wallet again below. The same address twice still makes one account, as the
  // single job there proves.
  settings.addWallet({WalletKind::bitcoin, "1Boat", "Cold"});
  struct Case {
    const char* what;
    std::function<void(PortfolioControllerTest&)> interrupt;
    bool loadedAfter;
  };
  // Either way the old round's balance must not appear. The switch-off leaves the controller
  // unloaded, while the reload finds no wallet left and counts as loaded and empty.
  const Case cases[] = {
      {"the pill switched off", [](PortfolioControllerTest& t) { t.switchPill(false); }, false},
      {"a reload from the settings", [](PortfolioControllerTest& t) {
         t.settings.removeWallet("1Boat");
         t.controller->reload();
       }, true},
  };
  for (const Case& c : cases) {
    // Needed in each round, since the reload case removes the wallet.
    settings.addWallet({WalletKind::bitcoin, "1Boat", "Cold"});
    switchPill(true);
    ASSERT_EQ(jobs.size(), 1u) << c.what;
    // The old round's jobs are set aside so that they can answer after the interruption, as a slow
    // server would.
    auto old = std::move(jobs);
    jobs.clear();
    c.interrupt(*this);
    // The late jobs only post their results here; work() then runs the queue, which is where an
    // outdated result has to be dropped.
    for (auto& job : old) job([this](const FeedRequest& r) { return answer(r); });
    work();
    EXPECT_TRUE(controller->accounts().empty()) << c.what;
    EXPECT_EQ(controller->loaded(), c.loadedAfter) << c.what;
    // The next case needs a pill that is off, so that switching it on starts a round of its own.
    switchPill(false);
    jobs.clear();
  }
  // After a reload a new round starts at once and publishes.
  switchPill(true);
  settings.addWallet({WalletKind::bitcoin, "1Boat", "Cold"});
  controller->reload();
  work();
  ASSERT_EQ(controller->accounts().size(), 1u);
}

TEST_F(PortfolioControllerTest, TheFirstRefreshWaitsForTheKeys) {
  // Held back before the pill goes on, because switching on is what asks for the first round.
  keysReady = false;
  settings.save(ExchangeKind::binance, "k", "s", "");
  switchPill(true);
  EXPECT_TRUE(jobs.empty());
  // An account is configured but not yet asked, so this is not the loaded and empty state of a
  // portfolio without accounts.
  EXPECT_FALSE(controller->loaded());
  keysReady = true;
  // Starts the round that was held back; no poll period has to pass, as the clock has not moved.
  controller->keysLoaded();
  EXPECT_EQ(jobs.size(), 1u);
  work();
  EXPECT_TRUE(controller->loaded());
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

TEST_F(PortfolioControllerTest, NonFiniteAndWrongTypedBalancesAreRefused) {
  struct Case {
    const char* what;
    std::string balances;
    std::string error;                 // the account's error, empty for none
    std::vector<std::string> symbols;  // what it holds
  };
  // Refused entries are skipped while a good one remains, and become the account's error when
  // nothing else is left. An empty list or zero amounts are valid answers and give no error. Each
  // half of the BIG balance fits a double, but 1.7e308 + 1.7e308 is infinite, so the sum has to be
  // checked as well as its parts.
  const std::vector<Case> cases = {
      {"inf and nan beside a good balance",
       R"({"balances":[{"asset":"INFC","free":"inf","locked":"0"},{"asset":"NANC","free":"nan","locked":"0"},)"
       R"({"asset":"BTC","free":"1","locked":"0"}]})",
       "", {"BTC"}},
      {"infinity spelled out and a sum past the largest double",
       R"({"balances":[{"asset":"INFC","free":"-infinity","locked":"0"},{"asset":"BIG","free":"1.7e308","locked":"1.7e308"},)"
       R"({"asset":"BTC","free":"1","locked":"0"}]})",
       "", {"BTC"}},
      {"only non-finite balances", R"({"balances":[{"asset":"INFC","free":"inf","locked":"0"}]})",
       std::string(portfolio_text::UNEXPECTED_ANSWER), {}},
      {"numbers where the exchange sends strings",
       R"({"balances":[{"asset":"BTC","free":1.5,"locked":0},{"asset":"ETH","free":true,"locked":"0"}]})",
       std::string(portfolio_text::UNEXPECTED_ANSWER), {}},
      {"an empty account is no error", R"({"balances":[]})", "", {}},
      {"zero balances are an empty account", R"({"balances":[{"asset":"BTC","free":"0.00000000","locked":"0.00000000"}]})",
       "", {}},
  };
  settings.save(ExchangeKind::binance, "k", "s", "");
  switchPill(true);
  for (const auto& c : cases) {
    binanceBalances = c.balances;
    // The pill stays on through all cases, and a reload starts a new round at once without waiting
    // for the poll.
    controller->reload();
    work();
    ASSERT_TRUE(controller->loaded()) << c.what;
    ASSERT_EQ(controller->accounts().size(), 1u) << c.what;
    const auto& account = controller->accounts()[0];
    // A missing error compares as empty text, which is how the cases write "no error".
    EXPECT_EQ(account.fetchError.value_or(""), c.error) << c.what;
    std::vector<std::string> symbols;
    for (const auto& h : account.holdings) {
      symbols.push_back(h.symbol);
      // Prices are checked too, since one value that is not finite would spoil every sum it
      // enters.
      EXPECT_TRUE(std::isfinite(h.amount) && std::isfinite(h.price)) << c.what << ": " << h.symbol;
    }
    EXPECT_EQ(symbols, c.symbols) << c.what;
  }
}

}  // namespace
}  // namespace pemma
