#pragma once
// The checkpoint worker: one long-lived thread, "checkpoints", that takes a
// checkpoint of a session's folder in its shadow repository for every job
// the Workspace sends when an agent ends a turn, one job at a time.
// Nothing comes back; failures go to the log.

#include <expected>
#include <filesystem>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <platform/channel.hpp>
#include <platform/worker.hpp>

namespace tarnwick_core::checkpoints {

/// One folder to record for one session.
struct Job {
  std::string session_id;
  std::filesystem::path folder;  ///< the session's worktree, else its working folder
  bool operator==(const Job&) const = default;
};

/// The worker's job channel; the worker ends once the sender is its only other holder gone.
struct Jobs {
  platform::channel::Channel<Job> channel;
  std::atomic<bool> alive{true};
};

/// Starts the worker over the state folder `base` (the shadow repositories
/// live in <base>/checkpoints); its job channel, or the thread's error.
std::expected<std::shared_ptr<Jobs>, platform::worker::SpawnError> spawn_worker(std::filesystem::path base);

/// Takes one job's checkpoint; the failure text when it failed.
std::optional<std::string> run_job(const std::filesystem::path& base, const Job& job);

/// The Workspace's end: the jobs of ended turns go to one worker, started
/// at the first job and again when it has gone.
struct Checkpoints {
  std::shared_ptr<Jobs> jobs;
  std::filesystem::path base;

  /// Sends the job, starting a worker first when none runs; a worker that
  /// cannot start is logged and the job dropped.
  void send(Job job);
};

}  // namespace tarnwick_core::checkpoints
