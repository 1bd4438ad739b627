// The keychain store over a real Secret Service: gnome-keyring-daemon in a
// private session bus holds the provider keys as the settings store them
// (service "dev.tarnwick.Tarnwick"), the store reads them on its worker, and
// a key saved in the settings' chat pane reaches the keyring.

#include <OlvaneKit/KeychainStore.hpp>
#include <Pemma/ChatPane.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include <platform/desktop/keychain.hpp>

#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

TEST(KeychainStoreChild, Run) {
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  ASSERT_TRUE(keyring.ready());
  namespace keychain = platform::desktop::keychain;
  result(keychain::set("anthropic-api-key", "Anthropic API key", "sk-ant-real") ? "stored" : "store failed");
  result(keychain::set("resend-from", "Resend sender", "") ? "stored" : "store failed");
  pemma::KeychainStore store;
  std::atomic<bool> done{false};
  store.startLoading(
      [](const std::string& account) -> std::optional<std::string> {
        auto v = keychain::get(account);
        return v ? *v : std::nullopt;
      },
      [&] { done = true; });
  for (int i = 0; i < 6000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  result(done ? "loaded" : "not loaded");
  result("anthropic " + store.value("anthropic-api-key").value_or("none"));
  result("resend-from " + std::string(store.value("resend-from") ? "present" : "none"));
  result("openai " + store.value("openai-api-key").value_or("none"));
  // A key saved in the settings' chat pane reaches the keyring, replacing the old one.
  const auto save = pemma::programChatPaneServices().saveKey;
  save("anthropic-api-key", "sk-ant-new");
  save("openai-api-key", "sk-open");
  std::optional<std::string> anthropic, openai;
  for (int i = 0; i < 6000; ++i) {
    auto a = keychain::get("anthropic-api-key");
    auto o = keychain::get("openai-api-key");
    anthropic = a ? *a : std::nullopt;
    openai = o ? *o : std::nullopt;
    if (anthropic == "sk-ant-new" && openai == "sk-open") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  result("saved " + anthropic.value_or("none") + " " + openai.value_or("none"));
  result("cached " + pemma::KeychainStore::shared().value("openai-api-key").value_or("none"));
}

TEST(KeychainStoreKeyring, TheStoreReadsTheDesktopKeyring) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("KeychainStoreChild.Run", "run", home.path());
  EXPECT_EQ(results, (std::vector<std::string>{"stored", "stored", "loaded", "anthropic sk-ant-real", "resend-from present",
                                               "openai none", "saved sk-ant-new sk-open", "cached sk-open"}));
}
