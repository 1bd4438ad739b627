// The portfolio's settings block: adding an exchange keeps the typed keys
// only when a balance request with them succeeds (the old ones come back
// otherwise) and marks a key that can trade; adding a wallet stores it only
// when its balance could be read; removing goes through the confirmation;
// each change reloads the controller; the rows' names; and the block drawn
// in headless frames.

#include <Pemma/Portfolio/PortfolioController.hpp>
#include <Pemma/Portfolio/PortfolioSettingsView.hpp>

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// Drives the settings block and a real controller with no threads and no network. Both submit
// their requests into `jobs`, where they wait until work() runs them against `server`, so a test
// can look at the state between a button press and its answer. The usual order is to set `server`,
// open a sheet, fill its fields, call testAndSave() or verifyAndSave(), then work(), and read the
// sheet, the settings or a drawn frame. The members' order matters: the controller and the section
// hold pointers to the settings, state and queue, so they stand last and are destroyed first.
struct PortfolioSettingsViewTest : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  KeychainStore store;
  PortfolioSettings settings{store, s.defaults};
  std::vector<std::function<void(const PortfolioSend&)>> jobs;
  std::function<FeedAnswer(const FeedRequest&)> server;
  std::vector<std::string> sent;
  std::unique_ptr<PortfolioController> controller;
  std::unique_ptr<PortfolioSettingsSection> section;

  void SetUp() override {
    const auto submit = [this](std::function<void(const PortfolioSend&)> job) { jobs.push_back(std::move(job)); };
    PortfolioParts p;
    p.queue = &s.queue;
    p.state = &s.state;
    p.settings = &settings;
    p.submit = submit;
    // The clock stands still, so a test gives the same result however long it runs.
    p.now = [] { return 1'800'000'000.0; };
    controller = std::make_unique<PortfolioController>(std::move(p));
    PortfolioSettingsServices services;
    services.settings = &settings;
    services.controller = [this] { return controller.get(); };
    services.submit = submit;
    services.queue = &s.queue;
    section = std::make_unique<PortfolioSettingsSection>(std::move(services));
    // What the activation puts on the queue runs before the test body; any request it submits
    // waits in `jobs` for the first work().
    s.state.setActiveIntegrations({PortfolioController::PILL});
    s.queue.runReady();
  }
  // Runs rounds until no job is left, since an answer delivered by the queue can submit more, as
  // the controller's reload does after a save. `server` must be set before a job that sends a
  // request runs: calling an empty std::function throws.
  void work() {
    s.queue.runReady();
    while (!jobs.empty()) {
      // The round's jobs are moved out first, because a submit during the loop would push into the
      // vector being walked.
      auto now = std::move(jobs);
      jobs.clear();
      for (auto& job : now)
        job([this](const FeedRequest& r) {
          // Logged before it is answered, so an empty `sent` proves that no request was made.
          sent.push_back(r.url);
          return server(r);
        });
      s.queue.runReady();
    }
  }
  void draw() {
    frames.frame([&] {
      section->draw();
      return 0;
    });
  }
};

// Counts overlapping matches too, since the search goes on one character after the last start:
// "aa" is found twice in "aaa". `part` must not be empty, or every position would count.
int occurrences(const std::string& text, std::string_view part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Answers the permission question for whatever key, but a balance request only when its first
// header carries exactly "good-key". The key must therefore stay the first header, and must arrive
// without the spaces typed around it.
FeedAnswer binance(const FeedRequest& r, bool trading) {
  if (r.url.find("apiRestrictions") != std::string::npos)
    return {200, trading ? R"({"enableReading":true,"enableSpotAndMarginTrading":true})" : R"({"enableReading":true})", {}, {}};
  if (r.headers.at(0).second != "good-key") return {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})", {}, {}};
  return {200, R"({"balances":[]})", {}, {}};
}

TEST_F(PortfolioSettingsViewTest, AFailedTestKeepsTheOldKeysAndShowsItsText) {
  settings.save(ExchangeKind::binance, "old-key", "old-secret", "");
  server = [](const FeedRequest& r) { return binance(r, false); };
  // No exchange is chosen here, and the keys are then read under Binance: that is the one the
  // sheet opens on.
  section->openExchangeSheet();
  section->exchangeSheet.key = "bad-key";
  section->exchangeSheet.secret = "s";
  ASSERT_TRUE(section->canTestExchange());
  // This stores the typed keys and submits the request, but nothing is answered until work(), so
  // the checks below see the test still under way.
  section->testAndSave();
  EXPECT_TRUE(section->exchangeSheet.testing);
  EXPECT_FALSE(section->canTestExchange());
  EXPECT_EQ(settings.key(ExchangeKind::binance), "bad-key") << "stored for the test";
  work();
  EXPECT_FALSE(section->exchangeSheet.testing);
  // The body of the 401 is shown whole, not just its msg.
  EXPECT_EQ(section->exchangeSheet.error, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})");
  EXPECT_TRUE(section->exchangeSheet.open) << "the sheet stays for a correction";
  EXPECT_EQ(section->exchangeSheet.key, "bad-key");
  EXPECT_EQ(settings.key(ExchangeKind::binance), "old-key");
  EXPECT_EQ(settings.secret(ExchangeKind::binance), "old-secret");
  // A key made of spaces: stored empty, no request, the old keys back.
  sent.clear();
  section->exchangeSheet.key = "   ";
  section->testAndSave();
  work();
  EXPECT_EQ(section->exchangeSheet.error, "Missing API key or secret");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(settings.key(ExchangeKind::binance), "old-key");
}

// With nothing stored before, a failed test leaves nothing: no empty items
// that a later read would take for keys.
TEST_F(PortfolioSettingsViewTest, AFailedFirstTestLeavesNoItems) {
  // The Binance stub serves OKX as well: neither sends "good-key" first, so both get the 401.
  server = [](const FeedRequest& r) { return binance(r, false); };
  // OKX has a passphrase, a third item that has to go as well.
  for (ExchangeKind kind : {ExchangeKind::binance, ExchangeKind::okx}) {
    section->openExchangeSheet();
    section->exchangeSheet.selected = kind;
    section->exchangeSheet.key = "bad-key";
    section->exchangeSheet.secret = "s";
    // Typed for Binance too, where it must leave nothing behind either.
    section->exchangeSheet.passphrase = "p";
    ASSERT_TRUE(section->canTestExchange()) << rawValue(kind);
    section->testAndSave();
    EXPECT_EQ(settings.key(kind), "bad-key") << rawValue(kind) << ": stored for the test";
    work();
    ASSERT_TRUE(section->exchangeSheet.error) << rawValue(kind);
    EXPECT_EQ(settings.key(kind), std::nullopt) << rawValue(kind);
    EXPECT_EQ(settings.secret(kind), std::nullopt) << rawValue(kind);
    EXPECT_EQ(settings.passphrase(kind), std::nullopt) << rawValue(kind);
    EXPECT_FALSE(settings.isConfigured(kind)) << rawValue(kind);
    // Closing clears the fields and the error's sheet before the next exchange is tried.
    section->closeSheets();
  }
}

TEST_F(PortfolioSettingsViewTest, AGoodKeyIsKeptListedAndMarkedWhenItCanTrade) {
  struct Case {
    bool trading;
  };
  // The second round saves over the first, so it also shows that a key stored twice is listed once
  // and that its trading mark follows the newest answer.
  for (const Case c : {Case{false}, Case{true}}) {
    server = [c](const FeedRequest& r) { return binance(r, c.trading); };
    section->openExchangeSheet();
    section->exchangeSheet.key = " good-key\t";
    section->exchangeSheet.secret = "secret";
    section->testAndSave();
    // Read after the submit and before the answer, so the rise below comes from what work()
    // delivers.
    const auto generation = controller->generation();
    work();
    EXPECT_FALSE(section->exchangeSheet.open);
    EXPECT_TRUE(section->exchangeSheet.key.empty()) << "the fields are cleared on close";
    EXPECT_EQ(settings.key(ExchangeKind::binance), "good-key");
    EXPECT_EQ(section->listedExchanges(), std::vector<ExchangeKind>{ExchangeKind::binance});
    EXPECT_EQ(settings.canTrade(ExchangeKind::binance), c.trading);
    EXPECT_GT(controller->generation(), generation) << "the controller reloads";
    draw();
    EXPECT_TRUE(tw_test::drew("Binance")) << tw_test::drawn_text();
    EXPECT_EQ(tw_test::drew("can trade"), c.trading) << tw_test::drawn_text();
    // The hint names the read-only permission too.
    EXPECT_EQ(occurrences(tw_test::drawn_text(), "read-only"), c.trading ? 1 : 2) << tw_test::drawn_text();
  }
  // `sent` holds both rounds; the mark has to come from asking the exchange.
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& u) { return u.find("apiRestrictions") != std::string::npos; }));
  // Called directly, past the confirmation; the list and the stored key are gone at once, with no
  // work() needed.
  section->removeExchange(ExchangeKind::binance);
  EXPECT_TRUE(section->listedExchanges().empty());
  EXPECT_EQ(settings.key(ExchangeKind::binance), std::nullopt);
}

TEST_F(PortfolioSettingsViewTest, ChangingTheExchangeOrChainClearsFields) {
  section->openExchangeSheet();
  EXPECT_FALSE(section->canTestExchange());
  section->exchangeSheet.selected = ExchangeKind::okx;
  section->exchangeSheet.key = "k";
  section->exchangeSheet.secret = "s";
  EXPECT_FALSE(section->canTestExchange()) << "OKX needs its passphrase";
  section->exchangeSheet.passphrase = "p";
  EXPECT_TRUE(section->canTestExchange());
  section->closeSheets();
  EXPECT_TRUE(section->exchangeSheet.secret.empty());
}

TEST_F(PortfolioSettingsViewTest, AWalletIsStoredOnlyWhenItsBalanceReads) {
  section->openWalletSheet();
  section->walletSheet.kind = WalletKind::tron;
  section->walletSheet.address = "TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYq";  // 32 characters
  EXPECT_FALSE(section->canVerifyWallet()) << "an implausible address keeps the button off";
  // These are the full 34 characters with spaces around them: the check looks past the spaces, and
  // the address is stored without them.
  section->walletSheet.address = "  TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYqeL ";
  ASSERT_TRUE(section->canVerifyWallet());
  // A 503 gives a fixed text, unlike the exchange's 401, whose body is shown.
  server = [](const FeedRequest&) { return FeedAnswer{503, "busy", {}, {}}; };
  section->verifyAndSave();
  work();
  EXPECT_EQ(section->walletSheet.error, "Network error");
  EXPECT_TRUE(settings.wallets().empty());
  // An empty list counts as a balance that could be read, so a new wallet with nothing in it can
  // be added. The address is still in the sheet from the failed try.
  server = [](const FeedRequest&) { return FeedAnswer{200, R"({"data":[],"success":true})", {}, {}}; };
  section->verifyAndSave();
  work();
  EXPECT_FALSE(section->walletSheet.open);
  // No label was typed, so the first 12 characters and an ellipsis become the label.
  EXPECT_EQ(settings.wallets(), (std::vector<PortfolioWallet>{{WalletKind::tron, "TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYqeL", "TNPeeaaFB7K9\u2026"}}));
  EXPECT_EQ(section->wallets().size(), 1u);
  draw();
  EXPECT_TRUE(tw_test::drew("TNPeeaaFB7K9")) << tw_test::drawn_text();
  EXPECT_TRUE(tw_test::drew("TRON"));
  section->removeWallet("TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYqeL");
  EXPECT_TRUE(settings.wallets().empty());
  EXPECT_TRUE(section->wallets().empty());
}

// A label wins over the address. Without one, an address of up to 16 characters is shown whole,
// and a longer one as its first 8 and last 6: the 17 characters here become "rAbcdefg", an
// ellipsis and "klmnop".
TEST(PortfolioSettingsRows, WalletNames) {
  EXPECT_EQ(walletRowName({WalletKind::xrp, "rAbcdefghijklmnop", "Savings"}), "Savings");
  EXPECT_EQ(walletRowName({WalletKind::xrp, "rAbcdefghijklmno", ""}), "rAbcdefghijklmno") << "16 characters: whole";
  EXPECT_EQ(walletRowName({WalletKind::xrp, "rAbcdefghijklmnop", ""}), "rAbcdefg\u2026klmnop");
  // The default label takes up to 12 characters and ends in an ellipsis even when nothing was cut,
  // as with these 6.
  EXPECT_EQ(defaultWalletLabel("a.near"), "a.near\u2026");
  EXPECT_EQ(defaultWalletLabel("0x52908400098527886E"), "0x5290840009\u2026");
}

TEST_F(PortfolioSettingsViewTest, TheBlockWithNothingSetUp) {
  // Drawn without work(), so no request is answered and `server` can stay unset.
  draw();
  for (const char* text : {"Portfolio", "Add exchange", "Add wallet", "read-only permission"})
    EXPECT_TRUE(tw_test::drew(text)) << text << "\n" << tw_test::drawn_text();
  // The button belongs to a row, and there are no rows yet.
  EXPECT_FALSE(tw_test::drew("Remove"));
}

}  // namespace
}  // namespace pemma
