#pragma once
// The note taker's background threads: each job (a recording's
// transcription, a live chunk, a question to Claude, the model's load) runs
// on its own named thread that this owner keeps. A finished thread is
// joined when the next job starts; `stopAndJoin` (the program's quit) raises
// the stop flag every job reads between its steps, then joins them all, so
// nothing runs on after its owner has gone.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <platform/worker.hpp>

namespace pemma {

class NoteWorkers {
 public:
  NoteWorkers() = default;
  ~NoteWorkers() { stopAndJoin(); }
  NoteWorkers(const NoteWorkers&) = delete;
  NoteWorkers& operator=(const NoteWorkers&) = delete;

  /// Runs `job` on a new thread named `name`. After `stopAndJoin` nothing
  /// runs; a thread the system refuses runs the job here, at once.
  void run(std::string_view name, std::function<void()> job);
  /// Raised by `stopAndJoin`: long jobs end at their next step.
  const std::atomic<bool>& stopping() const { return *stop_; }
  /// Raises the stop flag and waits for every running job.
  void stopAndJoin();
  /// The jobs still running (finished ones are counted until joined).
  std::size_t running() const;

 private:
  struct Running {
    platform::worker::Worker worker;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  mutable std::mutex lock_;
  std::vector<Running> running_;
};

}  // namespace pemma
