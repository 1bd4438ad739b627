// The portfolio's credentials in a real Secret Service: gnome-keyring in a
// private session bus; what the settings save and remove reaches the
// keyring (read back with secret-tool, as a user would), in order, with
// the cache changed first; and the keys are read back at the next start.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <Pemma/Portfolio/ProgramPortfolio.hpp>
#include <Pemma/Settings/SecretService.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include <platform/process.hpp>

#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using tw_test::result;

std::string lookup(const std::string& account) { return tw_test::secret_lookup("dev.tarnwick.Pemma", account); }

// Waits until secret-tool sees `value` (or "none") for the account.
std::string waitFor(const std::string& account, const std::string& value) {
  std::string seen;
  for (int i = 0; i < 300; ++i) {
    seen = lookup(account);
    if (seen == value || seen == "error") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return seen;
}

}  // namespace

TEST(PortfolioKeyringChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  ASSERT_TRUE(keyring.ready());
  tw_test::TempHome home;
  pemma::MainQueue queue;
  pemma::Defaults defaults(home.path() / "defaults.json", queue);
  pemma::KeychainStore store;
  pemma::PortfolioSettings settings(store, defaults, pemma::portfolioSecretWriter());
  settings.save(pemma::ExchangeKind::okx, "okx-key", "okx secret\twith tab", "pass phrase");
  result("cache " + settings.key(pemma::ExchangeKind::okx).value_or("none"));
  result("key " + waitFor("portfolio-okx-key", "okx-key"));
  result("secret " + waitFor("portfolio-okx-secret", "okx secret\twith tab"));
  result("passphrase " + waitFor("portfolio-okx-passphrase", "pass phrase"));
  settings.save(pemma::ExchangeKind::okx, "okx-key-2", "s2", "p2");
  settings.remove(pemma::ExchangeKind::okx);
  result("removed " + waitFor("portfolio-okx-passphrase", "none") + " " + waitFor("portfolio-okx-key", "none"));
  settings.save(pemma::ExchangeKind::kraken, "kr", "a2V5", "");
  result("kraken " + waitFor("portfolio-kraken-secret", "a2V5"));
  // The next start reads them back.
  pemma::KeychainStore next;
  next.load(pemma::readPemmaSecret);
  result("reread " + next.value("portfolio-kraken-key").value_or("none") + " " +
         next.value("portfolio-okx-key").value_or("none"));
}

TEST(PortfolioKeyring, SavedAndRemovedKeysReachTheKeyring) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("PortfolioKeyringChild.Run", "run", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"cache okx-key", "key okx-key", "secret okx secret\twith tab",
                                               "passphrase pass phrase", "removed none none", "kraken a2V5",
                                               "reread kr none"}));
}
