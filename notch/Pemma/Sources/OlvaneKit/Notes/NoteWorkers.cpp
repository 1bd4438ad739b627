/*
 * Starts each job on its own thread, paired with a flag the thread sets last, so threads whose job
 * has ended can be joined without a long wait.
 */
#include "NoteWorkers.hpp"

#include <algorithm>

namespace pemma {

void NoteWorkers::run(std::string_view name, std::function<void()> job) {
  if (stop_->load()) return;
  std::vector<Running> finished;
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard g(lock_);
    auto ended = std::stable_partition(running_.begin(), running_.end(), [](const Running& r) { return !r.done->load(); });
    std::move(ended, running_.end(), std::back_inserter(finished));
    running_.erase(ended, running_.end());
    auto started = platform::worker::Worker::start(name, [job, done] {
      job();
      done->store(true);
    });
    if (started) {
      running_.push_back({std::move(*started), done});
      // Emptying our copy marks the job as handed over, since the thread holds its own; a job
      // still set below got no thread and runs on the caller's.
      job = nullptr;
    }
  }
  finished.clear();  // joined here, outside the lock (they have ended)
  if (job) job();
}

void NoteWorkers::stopAndJoin() {
  stop_->store(true);
  std::vector<Running> all;
  {
    std::lock_guard g(lock_);
    all.swap(running_);
  }
  all.clear();  // joins each
}

std::size_t NoteWorkers::running() const {
  std::lock_guard g(lock_);
  return std::size_t(std::count_if(running_.begin(), running_.end(), [](const Running& r) { return !r.done->load(); }));
}

}  // namespace pemma
