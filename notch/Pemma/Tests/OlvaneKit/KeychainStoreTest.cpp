// The keychain store: every account read once on its own thread, then
// looked up without asking the reader again (the real Secret Service:
// Tests/Pemma/KeychainStoreKeyringTest.cpp).

#include <OlvaneKit/Shared/KeychainStore.hpp>

#include <atomic>
#include <set>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <functional>

#include <gtest/gtest.h>

namespace pemma {
namespace {

TEST(KeychainStore, EveryAccountIsReadOnceOnAWorker) {
  std::atomic<int> reads{0};
  std::atomic<bool> onMain{false};
  const auto main = std::this_thread::get_id();
  std::atomic<bool> done{false};
  KeychainStore store;
  store.startLoading(
      [&](const std::string& account) -> std::optional<std::string> {
        reads++;
        if (std::this_thread::get_id() == main) onMain = true;
        if (account == "anthropic-api-key") return "sk-ant";
        if (account == "resend-from") return "";
        return std::nullopt;
      },
      [&] { done = true; });
  store.startLoading([&](const std::string&) -> std::optional<std::string> {
    reads++;
    return "twice";
  });
  for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(done);
  EXPECT_TRUE(store.loaded());
  EXPECT_FALSE(onMain);
  EXPECT_EQ(reads.load(), static_cast<int>(KeychainStore::accounts().size()));
  EXPECT_EQ(store.value("anthropic-api-key"), "sk-ant");
  EXPECT_EQ(store.value("resend-from"), "");  // a stored empty text is a value
  EXPECT_EQ(store.value("openai-api-key"), std::nullopt);
  store.setValue("openai-api-key", "sk-new");
  EXPECT_EQ(store.value("openai-api-key"), "sk-new");
  EXPECT_EQ(reads.load(), static_cast<int>(KeychainStore::accounts().size()));
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int loadingThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    n += name == "pemma-keychain";
  }
  return n;
}

// The store's end while the Secret Service holds its load: the end waits for
// the account being read, reads no other and runs no `done`; no loading
// thread is left to touch the store after it has gone.
TEST(KeychainStore, ItsEndStopsTheLoadAtTheNextAccountAndJoinsItsThread) {
  const int before = loadingThreads();
  std::atomic<int> reads{0};
  std::atomic<bool> release{false}, done{false}, quitting{false}, ended{false};
  auto store = std::make_unique<KeychainStore>();
  store->startLoading(
      [&](const std::string&) -> std::optional<std::string> {
        if (reads++ == 0) waitUntil([&] { return release.load(); });
        return std::nullopt;
      },
      [&] { done = true; });
  ASSERT_TRUE(waitUntil([&] { return reads.load() == 1; }));
  std::thread quit([&] {
    quitting = true;
    store.reset();
    ended = true;
  });
  ASSERT_TRUE(waitUntil([&] { return quitting.load(); }));
  // The end cannot come while the account is being read.
  EXPECT_FALSE(waitUntil([&] { return ended.load(); }, std::chrono::seconds(1)));
  release = true;
  quit.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(loadingThreads(), before);
  const int read = reads.load();
  EXPECT_FALSE(done);
  EXPECT_LT(read, static_cast<int>(KeychainStore::accounts().size()));
}

TEST(KeychainStore, TheAccountsAreTheProgramsOwn) {
  const auto& a = KeychainStore::accounts();
  EXPECT_EQ(a.size(), 31u);
  EXPECT_EQ(std::set<std::string>(a.begin(), a.end()).size(), a.size());
  for (const char* account : {"anthropic-api-key", "google-api-key", "openai-api-key", "deepseek-api-key", "qwen-api-key",
                              "moonshot-api-key", "elevenlabs-api-key", "resend-api-key", "resend-from", "n8n-url"})
    EXPECT_NE(std::find(a.begin(), a.end(), account), a.end()) << account;
}

}  // namespace
}  // namespace pemma
