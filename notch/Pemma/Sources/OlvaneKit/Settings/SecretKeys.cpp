#include "SecretKeys.hpp"

#include <platform/worker.hpp>

#include "../Shared/AppLog.hpp"
#include "../Shared/KeychainStore.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

std::string keySaveFailure(std::string_view reason) {
  return "\u274C Could not save the key: " + std::string(reason);
}

KeyKeeper::KeyKeeper(KeychainStore& cache, SecretStore store, MainQueue& queue)
    : cache_(cache), store_(std::move(store)), queue_(queue) {}

KeyKeeper::~KeyKeeper() { drain(); }

void KeyKeeper::saveKey(const std::string& account, const std::string& value, Done done) {
  Job job{account, value, value.empty(), std::move(done)};
  if (job.remove && !cache_.value(account)) {
    // Nothing held for the account: nothing to remove.
    if (job.done) queue_.post([done = std::move(job.done)] { done({}); });
    return;
  }
  bool start = false;
  {
    std::lock_guard guard(lock_);
    jobs_.push_back(std::move(job));
    start = !std::exchange(running_, true);
  }
  if (!start) return;
  auto worker = worker_.run("pemma-keys", [this] { run(); });
  if (worker) return;
  // No thread: every waiting save is refused with the reason.
  std::deque<Job> refused;
  {
    std::lock_guard guard(lock_);
    refused.swap(jobs_);
    running_ = false;
    answered_.notify_all();
  }
  for (Job& j : refused)
    if (j.done) queue_.post([done = std::move(j.done), text = keySaveFailure(worker.error().error.text())] {
      done(std::unexpected(text));
    });
}

void KeyKeeper::run() {
  for (;;) {
    Job job;
    {
      std::lock_guard guard(lock_);
      if (jobs_.empty()) {
        // The last touch of the keeper: a drain (or the end of the keeper)
        // waits for it, under the lock.
        running_ = false;
        answered_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    std::expected<void, std::string> result =
        job.remove ? store_.remove(job.account) : store_.store(job.account, job.value);
    if (result) {
      cache_.setValue(job.account, job.remove ? std::nullopt : std::optional(job.value));
    } else {
      // The reason may come from the store; the value never goes to the log.
      appendAppLog("lk.log", "Keychain: " + job.account + " was not saved: " + result.error());
      result = std::unexpected(keySaveFailure(result.error()));
    }
    if (job.done) queue_.post([done = std::move(job.done), result] { done(result); });
  }
}

void KeyKeeper::drain() {
  std::unique_lock guard(lock_);
  answered_.wait(guard, [this] { return !running_; });
}

}  // namespace pemma
