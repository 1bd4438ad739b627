/*
 * Runs checkpoint jobs on a separate thread so that the sender doesn't wait for git.
 * Checkpoints::send puts a Job in the channel, work takes it out, and run_job turns it into a
 * Shadow::snapshot call. Both sides share one Jobs object, and its reference count doubles as the
 * stop signal.
 */
#include <tarnwick_core/checkpoint/checkpoint_worker.hpp>

#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/checkpoint/checkpoint.hpp>

namespace tarnwick_core::checkpoints {

namespace fs = std::filesystem;

namespace {

void log_error(const std::string& text) {
  if (auto written = applog::log(applog::Level::Error, text); !written)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", written.error().text().c_str());
}

// Takes jobs until nothing but the worker holds the channel.
void work(std::shared_ptr<Jobs> jobs, fs::path base) {
  while (jobs.use_count() > 1) {
    // Dropping the other reference doesn't wake the channel, so the wait is limited and the count
    // is looked at again.
    auto job = jobs->channel.recv_for(std::chrono::milliseconds(200));
    if (!job) continue;
    if (auto failure = run_job(base, *job))
      log_error(fmt::format("Checkpoint of session {} in {} failed: {}", job->session_id, job->folder.string(), *failure));
  }
  jobs->alive.store(false, std::memory_order_release);
}

}  // namespace

std::optional<std::string> run_job(const fs::path& base, const Job& job) {
  std::error_code ec;
  // Tested first so that a vanished folder doesn't get a shadow repository.
  if (!fs::is_directory(job.folder, ec)) return "the folder of the session does not exist";
  auto dir = checkpoint::shadow_dir(base, job.session_id);
  if (!dir) return dir.error().text();
  checkpoint::Shadow shadow{*dir, job.folder};
  if (auto taken = shadow.snapshot(); !taken) return taken.error().text();
  return std::nullopt;
}

std::expected<std::shared_ptr<Jobs>, platform::worker::SpawnError> spawn_worker(fs::path base) {
  auto jobs = std::make_shared<Jobs>();
  // held must be moved on into work: a copy left in the lambda would keep the count above 1 and
  // the loop would not end.
  auto started = platform::worker::Worker::start(
      "checkpoints", [held = jobs, base = std::move(base)]() mutable { work(std::move(held), std::move(base)); });
  if (!started) return std::unexpected(started.error());
  started->let_go();
  return jobs;
}

void Checkpoints::send(Job job) {
  if (jobs && jobs->alive.load(std::memory_order_acquire)) {
    jobs->channel.send(std::move(job));
    return;
  }
  auto fresh = spawn_worker(base);
  if (!fresh) {
    log_error(fmt::format("Checkpoint of session {}: could not start the worker: {}", job.session_id, fresh.error().text()));
    return;
  }
  jobs = std::move(*fresh);
  jobs->channel.send(std::move(job));
}

}  // namespace tarnwick_core::checkpoints
