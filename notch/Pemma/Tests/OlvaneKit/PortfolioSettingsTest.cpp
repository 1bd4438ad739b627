// The portfolio's stored forms: credentials through the keychain cache
// (then the secret store), the wallet list in defaults.json, which sources
// count as configured and in which order they are fetched, and a stored
// list that cannot be read being kept aside instead of overwritten.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

struct PortfolioSettingsTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  KeychainStore store;
  std::vector<std::pair<std::string, std::optional<std::string>>> persisted;
  std::vector<std::string> logs;
  PortfolioSettings settings{store, defaults,
                             [this](const std::string& a, std::optional<std::string> v) { persisted.emplace_back(a, v); },
                             [this](std::string_view line) { logs.emplace_back(line); }};

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& a : settings.configuredAccounts()) out.push_back(a.id());
    return out;
  }
};

TEST(PortfolioModel, KindsKeepTheirOrderNamesAndStoredForms) {
  std::vector<std::string> exchanges;
  for (ExchangeKind k : allExchangeKinds()) {
    exchanges.push_back(std::string(displayName(k)));
    EXPECT_EQ(exchangeKindFrom(rawValue(k)), k);
  }
  EXPECT_EQ(exchanges, (std::vector<std::string>{"Binance", "OKX", "Bybit", "Kraken", "Coinbase"}));
  ASSERT_EQ(allWalletKinds().size(), 16u);
  for (WalletKind k : allWalletKinds()) EXPECT_EQ(walletKindFrom(rawValue(k)), k);
  EXPECT_EQ(rawValue(WalletKind::bnbChain), "bnbChain");
  EXPECT_EQ(name(WalletKind::xrp), "XRP Ledger");
  EXPECT_EQ(placeholder(WalletKind::bitcoin), "bc1q\u2026 or 1\u2026 or 3\u2026");
  EXPECT_EQ(placeholder(WalletKind::near), "alice.near or 64-char hex");
  EXPECT_FALSE(walletKindFrom("Bitcoin"));
}

TEST(PortfolioModel, StoredWalletsReadBackOrNotAtAll) {
  const std::vector<PortfolioWallet> wallets{{WalletKind::ethereum, "0xabc", "Cold"}, {WalletKind::near, "a.near", ""}};
  const std::string stored = encodeWallets(wallets);
  EXPECT_EQ(stored, R"([{"kind":"ethereum","address":"0xabc","label":"Cold"},{"kind":"near","address":"a.near","label":""}])");
  EXPECT_EQ(decodeWallets(stored), wallets);
  EXPECT_EQ(decodeWallets(R"([{"label":"x","address":"1","kind":"xrp"}])"),
            (std::vector<PortfolioWallet>{{WalletKind::xrp, "1", "x"}}));
  const char* unreadable[] = {
      "", "{}", "[1]", R"([{"kind":"bitcoin","address":"1"}])", R"([{"kind":"doge","address":"1","label":""}])",
      R"([{"kind":"bitcoin","address":1,"label":""}])",
      R"([{"kind":"bitcoin","address":"1","label":""},{"kind":"bitcoin"}])",
  };
  for (const char* text : unreadable) EXPECT_FALSE(decodeWallets(text)) << text;
}

TEST_F(PortfolioSettingsTest, CredentialsGoToTheCacheFirstThenTheStore) {
  settings.save(ExchangeKind::binance, "k", "s", "ignored");
  EXPECT_EQ(settings.key(ExchangeKind::binance), "k");
  EXPECT_EQ(settings.secret(ExchangeKind::binance), "s");
  EXPECT_EQ(store.value("portfolio-binance-passphrase"), std::nullopt);
  settings.save(ExchangeKind::okx, "ok", "os", "");
  EXPECT_EQ(settings.passphrase(ExchangeKind::okx), "");
  using P = std::pair<std::string, std::optional<std::string>>;
  EXPECT_EQ(persisted, (std::vector<P>{{"portfolio-binance-key", "k"}, {"portfolio-binance-secret", "s"},
                                       {"portfolio-okx-key", "ok"}, {"portfolio-okx-secret", "os"},
                                       {"portfolio-okx-passphrase", ""}}));
  persisted.clear();
  settings.remove(ExchangeKind::kraken);
  EXPECT_EQ(persisted, (std::vector<P>{{"portfolio-kraken-key", std::nullopt}, {"portfolio-kraken-secret", std::nullopt},
                                       {"portfolio-kraken-passphrase", std::nullopt}}));
  settings.remove(ExchangeKind::binance);
  EXPECT_EQ(settings.key(ExchangeKind::binance), std::nullopt);
}

TEST_F(PortfolioSettingsTest, TheCanTradeMarkFollowsTheKey) {
  settings.setCanTrade(ExchangeKind::okx, true);
  settings.setCanTrade(ExchangeKind::coinbase, true);
  settings.setCanTrade(ExchangeKind::coinbase, false);
  EXPECT_TRUE(settings.canTrade(ExchangeKind::okx));
  EXPECT_FALSE(settings.canTrade(ExchangeKind::coinbase));
  EXPECT_EQ(defaults.dataValue(PortfolioSettings::TRADING_KEYS_KEY), R"(["okx"])");
  settings.remove(ExchangeKind::okx);
  EXPECT_FALSE(settings.canTrade(ExchangeKind::okx));
}

TEST_F(PortfolioSettingsTest, ConfiguredAccountsInTheirFixedOrder) {
  EXPECT_FALSE(settings.hasAnyAccount());
  settings.save(ExchangeKind::okx, "k", "s", "");  // no passphrase: not configured
  EXPECT_FALSE(settings.isConfigured(ExchangeKind::okx));
  EXPECT_FALSE(settings.hasAnyAccount());
  settings.save(ExchangeKind::kraken, "k", "s", "");
  settings.save(ExchangeKind::binance, "k", "", "");  // an empty secret is missing
  settings.addWallet({WalletKind::bitcoin, "1Aaa", "A"});
  settings.addWallet({WalletKind::solana, "So1", "B"});
  EXPECT_EQ(ids(), (std::vector<std::string>{"kraken", "1Aaa", "So1"}));
  settings.save(ExchangeKind::binance, "k", "s", "");
  settings.save(ExchangeKind::okx, "k", "s", "p");
  EXPECT_EQ(ids(), (std::vector<std::string>{"binance", "okx", "kraken", "1Aaa", "So1"}));
  for (const auto& a : settings.configuredAccounts()) {
    EXPECT_TRUE(a.holdings.empty());
    EXPECT_FALSE(a.fetchError);
  }
  for (ExchangeKind k : allExchangeKinds()) settings.remove(k);
  EXPECT_TRUE(settings.hasAnyAccount()) << "one wallet is enough";
}

TEST_F(PortfolioSettingsTest, WalletsAreReplacedByExactAddress) {
  settings.addWallet({WalletKind::ethereum, "0xAB", "first"});
  settings.addWallet({WalletKind::polygon, "0xab", "other case"});
  settings.addWallet({WalletKind::bitcoin, "1C", "third"});
  settings.addWallet({WalletKind::base, "0xAB", "again"});
  const std::vector<PortfolioWallet> expected{
      {WalletKind::polygon, "0xab", "other case"}, {WalletKind::bitcoin, "1C", "third"}, {WalletKind::base, "0xAB", "again"}};
  EXPECT_EQ(settings.wallets(), expected);
  EXPECT_EQ(decodeWallets(*defaults.dataValue("portfolioWallets")), expected) << "a data value in defaults.json";
  settings.removeWallet("0xab");
  settings.removeWallet("nothing");
  EXPECT_EQ(settings.wallets().size(), 2u);
  EXPECT_TRUE(logs.empty());
}

TEST_F(PortfolioSettingsTest, AnUnreadableListIsKeptAsideOnceAndNotOverwritten) {
  struct Case {
    const char* what;
    std::function<void(Defaults&)> store;
    std::string kept;
  };
  const Case cases[] = {
      {"a bad element", [](Defaults& d) { d.setData("portfolioWallets", R"([{"kind":"dogecoin"}])"); },
       R"([{"kind":"dogecoin"}])"},
      {"not data", [](Defaults& d) { d.setString("portfolioWallets", "[]"); }, R"("[]")"},
  };
  for (const Case& c : cases) {
    defaults.remove(PortfolioSettings::UNREADABLE_KEY);
    logs.clear();
    c.store(defaults);
    EXPECT_TRUE(settings.wallets().empty()) << c.what;
    settings.addWallet({WalletKind::tron, "T1", "t"});
    settings.addWallet({WalletKind::tron, "T2", "t"});
    EXPECT_EQ(settings.wallets().size(), 2u) << c.what;
    EXPECT_EQ(defaults.dataValue(PortfolioSettings::UNREADABLE_KEY), c.kept) << c.what;
    EXPECT_EQ(logs.size(), 1u) << c.what;
  }
}

}  // namespace
}  // namespace pemma
