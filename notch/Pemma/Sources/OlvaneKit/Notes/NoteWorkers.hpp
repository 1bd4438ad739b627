#pragma once
// The note taker's background threads: each job (a recording's
// transcription, a live chunk, a question to Claude, the model's load) runs
// on its own named thread that this owner keeps. A finished thread is
// joined when the next job starts; `stopAndJoin` (the program's quit) raises
// the stop flag every job reads between its steps, then joins them all, so
// nothing runs on after its owner has gone.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

#include <platform/worker.hpp>

namespace pemma {

class NoteWorkers {
 public:
  /// Runs `job` on a new thread named `name`. After `stopAndJoin` nothing
  /// runs; a thread the system refuses runs the job here, at once.
  void run(std::string_view name, std::function<void()> job) { group_.run_or_here(name, std::move(job)); }
  /// Raised by `stopAndJoin`: long jobs end at their next step.
  const std::atomic<bool>& stopping() const { return group_.stopping(); }
  /// Raises the stop flag and waits for every running job.
  void stopAndJoin() { group_.stop_and_join(); }
  /// The jobs still running.
  std::size_t running() const { return group_.running(); }

 private:
  platform::worker::WorkerGroup group_;
};

}  // namespace pemma
