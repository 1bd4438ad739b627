// The keychain store over a real Secret Service: gnome-keyring-daemon in a
// private session bus holds the provider keys as the settings store them
// (service "dev.tarnwick.Pemma"), the store reads them on its worker, and
// a key saved in the settings' chat pane reaches the keyring.

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Settings/ChatPane.hpp>
#include <Pemma/Settings/SecretService.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include <platform/desktop/keychain.hpp>

#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using tw_test::result;

}  // namespace

TEST(KeychainStoreChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  ASSERT_TRUE(keyring.ready());
  namespace keychain = platform::desktop::keychain;
  result(keychain::set("anthropic-api-key", "Anthropic API key", "sk-ant-real", keychain::PEMMA_SERVICE) ? "stored"
                                                                                                  : "store failed");
  result(keychain::set("resend-from", "Resend sender", "", keychain::PEMMA_SERVICE) ? "stored" : "store failed");
  // Tarnwick's own item of the same name is never Pemma's.
  result(keychain::set("openai-api-key", "Tarnwick's", "sk-tarnwick") ? "stored" : "store failed");
  pemma::KeychainStore store;
  std::atomic<bool> done{false};
  store.startLoading(pemma::readPemmaSecret, [&] { done = true; });
  for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  result(done ? "loaded" : "not loaded");
  result("anthropic " + store.value("anthropic-api-key").value_or("none"));
  result("resend-from " + std::string(store.value("resend-from") ? "present" : "none"));
  result("openai " + store.value("openai-api-key").value_or("none"));
  // A key saved in the settings' chat pane reaches the keyring, replacing
  // the old one; the store's copy follows once the keyring answered; an
  // empty field removes the item.
  const auto save = pemma::programChatPaneServices().saveKey;
  std::atomic<int> answers{0};
  auto counted = [&](std::expected<void, std::string> saved) {
    if (!saved) result("refused " + saved.error());
    ++answers;
  };
  pemma::KeychainStore::shared().setValue("google-api-key", "sk-google");
  save("anthropic-api-key", "sk-ant-new", counted);
  save("openai-api-key", "sk-open", counted);
  save("google-api-key", "", counted);
  pemma::programKeyKeeper().drain();
  for (int i = 0; i < 6000 && answers < 3; ++i) {
    pemma::MainQueue::main().runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto read = [&](const std::string& account, const char* service) {
    auto v = keychain::get(account, service);
    return v ? v->value_or("none") : "error " + v.error();
  };
  result("saved " + read("anthropic-api-key", keychain::PEMMA_SERVICE) + " " +
         read("openai-api-key", keychain::PEMMA_SERVICE) + " " + read("google-api-key", keychain::PEMMA_SERVICE));
  result("tarnwick's " + read("openai-api-key", keychain::SERVICE));
  result("cached " + pemma::KeychainStore::shared().value("openai-api-key").value_or("none") + " " +
         pemma::KeychainStore::shared().value("google-api-key").value_or("none"));
}

TEST(KeychainStoreKeyring, TheStoreReadsTheDesktopKeyring) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("KeychainStoreChild.Run", "run", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"stored", "stored", "stored", "loaded", "anthropic sk-ant-real",
                                               "resend-from present", "openai none", "saved sk-ant-new sk-open none",
                                               "tarnwick's sk-tarnwick", "cached sk-open none"}));
}
