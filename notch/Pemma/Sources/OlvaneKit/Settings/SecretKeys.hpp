#pragma once
// The one owner of the secrets the settings save: a typed key goes to the
// desktop's secret store on a worker thread (never on the frame thread),
// and the keychain store's copy follows only once the store said yes, so
// the program never uses a key the store refused. A replacement is one
// store call; an empty field removes the account's item. Saves run one at
// a time, in the order they were asked for.

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <platform/worker.hpp>

namespace pemma {

class KeychainStore;
class MainQueue;

/// Where the secrets are kept: each call blocks and gives the store's
/// reason when it refuses.
struct SecretStore {
  std::function<std::expected<void, std::string>(const std::string& account, const std::string& value)> store;
  std::function<std::expected<void, std::string>(const std::string& account)> remove;
};

/// The status line of a save the store refused: "❌ Could not save the key: <reason>".
std::string keySaveFailure(std::string_view reason);

class KeyKeeper {
 public:
  /// The answer of one save, on the main queue: nothing, or the status-line text.
  using Done = std::function<void(std::expected<void, std::string>)>;

  KeyKeeper(KeychainStore& cache, SecretStore store, MainQueue& queue);
  /// Waits for the saves asked for, then joins the worker: it never
  /// outlives the keeper.
  ~KeyKeeper();
  KeyKeeper(const KeyKeeper&) = delete;
  KeyKeeper& operator=(const KeyKeeper&) = delete;

  /// Stores `value` exactly as typed for `account`; an empty value removes
  /// the item when the cache holds the account (an account never cached is
  /// left alone). `done` runs on the main queue once the store answered; on
  /// a refusal the cache keeps the old value.
  void saveKey(const std::string& account, const std::string& value, Done done = {});

  /// Blocks until every save asked for so far has been answered and the
  /// worker is done with the keeper (tests, the end of the program).
  void drain();

 private:
  struct Job {
    std::string account;
    std::string value;
    bool remove = false;
    Done done;
  };
  void run();

  KeychainStore& cache_;
  SecretStore store_;
  MainQueue& queue_;
  std::mutex lock_;
  std::condition_variable answered_;
  std::deque<Job> jobs_;
  bool running_ = false;
  platform::worker::WorkerGroup worker_;  ///< last: joined before the rest goes
};

}  // namespace pemma
