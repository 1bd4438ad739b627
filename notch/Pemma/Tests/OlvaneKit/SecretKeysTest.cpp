// The settings' key keeper over a store that answers when the test lets it:
// the cache follows only after the store said yes, a refusal keeps the old
// key and gives the status line's text, an empty field removes the item
// (only of an account the cache holds), saves are answered in the order
// asked, and the store is never called on the asking thread.

#include <OlvaneKit/Settings/SecretKeys.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {
namespace {

struct Store {
  std::mutex lock;
  std::map<std::string, std::string> items;
  std::vector<std::string> calls;  ///< "store <account> <value>" / "remove <account>"
  std::optional<std::string> refuse;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> onCaller{false};
  /// Held by the test to keep the store from answering.
  std::mutex gate;

  SecretStore secretStore() {
    return {.store = [this](const std::string& a, const std::string& v) -> std::expected<void, std::string> {
              std::lock_guard wait(gate);
              std::lock_guard guard(lock);
              if (std::this_thread::get_id() == caller) onCaller = true;
              calls.push_back("store " + a + " " + v);
              if (refuse) return std::unexpected(*refuse);
              items[a] = v;
              return {};
            },
            .remove = [this](const std::string& a) -> std::expected<void, std::string> {
              std::lock_guard wait(gate);
              std::lock_guard guard(lock);
              if (std::this_thread::get_id() == caller) onCaller = true;
              calls.push_back("remove " + a);
              if (refuse) return std::unexpected(*refuse);
              items.erase(a);
              return {};
            }};
  }
};

struct SecretKeysTest : ::testing::Test {
  MainQueue queue;
  KeychainStore cache;
  Store store;
  KeyKeeper keeper{cache, store.secretStore(), queue};
  std::vector<std::string> answers;  ///< "ok" or the failure text, in answer order

  KeyKeeper::Done note() {
    return [this](std::expected<void, std::string> r) { answers.push_back(r ? "ok" : r.error()); };
  }
  void settle() {
    keeper.drain();
    queue.runReady();
  }
};

TEST_F(SecretKeysTest, TheCacheFollowsOnlyOnceTheStoreSaidYes) {
  cache.setValue("github-token", "old");
  std::unique_lock held(store.gate);
  keeper.saveKey("github-token", "ghp_new", note());
  EXPECT_EQ(cache.value("github-token"), "old") << "nothing changes before the store answered";
  held.unlock();
  settle();
  EXPECT_EQ(cache.value("github-token"), "ghp_new");
  EXPECT_EQ(store.items["github-token"], "ghp_new");
  EXPECT_EQ(answers, std::vector<std::string>{"ok"});
  EXPECT_EQ(store.calls, std::vector<std::string>{"store github-token ghp_new"}) << "a replacement is one store call";
  EXPECT_FALSE(store.onCaller) << "the store blocks: never on the asking thread";
}

TEST_F(SecretKeysTest, ARefusalKeepsTheOldKeyAndSaysWhy) {
  cache.setValue("vercel-token", "kept");
  store.items["vercel-token"] = "kept";
  store.refuse = "the keyring is locked";
  keeper.saveKey("vercel-token", "new", note());
  keeper.saveKey("vercel-token", "", note());
  settle();
  EXPECT_EQ(cache.value("vercel-token"), "kept");
  EXPECT_EQ(store.items["vercel-token"], "kept");
  EXPECT_EQ(answers, (std::vector<std::string>{"\u274C Could not save the key: the keyring is locked",
                                               "\u274C Could not save the key: the keyring is locked"}));
}

TEST_F(SecretKeysTest, AnEmptyFieldRemovesOnlyAnAccountTheCacheHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> cached;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"held", "sk-1", {"remove notion-api-key"}},
      {"held empty text", "", {"remove notion-api-key"}},
      {"never cached", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    store.calls.clear();
    answers.clear();
    cache.setValue("notion-api-key", c.cached);
    keeper.saveKey("notion-api-key", "", note());
    settle();
    EXPECT_EQ(store.calls, c.calls) << c.name;
    EXPECT_EQ(cache.value("notion-api-key"), std::nullopt) << c.name;
    EXPECT_EQ(answers, std::vector<std::string>{"ok"}) << c.name;
  }
}

TEST_F(SecretKeysTest, SavesAreAnsweredInTheOrderAsked) {
  std::unique_lock held(store.gate);
  for (const char* v : {"a", "b", "c"}) keeper.saveKey("n8n-api-key", v, note());
  keeper.saveKey("n8n-url", "https://n8n.example", note());
  held.unlock();
  settle();
  EXPECT_EQ(store.calls, (std::vector<std::string>{"store n8n-api-key a", "store n8n-api-key b", "store n8n-api-key c",
                                                   "store n8n-url https://n8n.example"}));
  EXPECT_EQ(cache.value("n8n-api-key"), "c") << "the last one asked wins";
  EXPECT_EQ(answers.size(), 4u);
  // A value is stored exactly as typed: white space included.
  keeper.saveKey("resend-from", " Me <me@example.org> ", note());
  settle();
  EXPECT_EQ(cache.value("resend-from"), " Me <me@example.org> ");
}

}  // namespace
}  // namespace pemma
