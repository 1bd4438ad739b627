/*
 * Runs a lane's jobs on one thread that shares a locked queue with its handle. Pushing wakes the
 * thread, which takes the front job, runs it unlocked and waits again. Closing only marks the
 * queue, so the loop drains what is left before returning.
 */
#include <platform/window/task.hpp>

#include <cstdio>
#include <exception>

#include <platform/lang.hpp>

namespace platform::window::task {

std::string no_result_text() {
  return std::string(platform::lang::tr("The background job ended without a result.",
                                        "El trabajo en segundo plano terminó sin resultado."));
}

// The prefix takes 9 of the 15 bytes, so labels alike in their first 6 give the same name.
std::string thread_name(std::string_view label) { return worker::short_name("tarnwick-" + std::string(label)); }

namespace detail {

void report_abort(std::string_view label) {
  std::string what = "unknown error";
  try {
    // Rethrows the exception being handled, so call this only from a catch block; elsewhere it
    // terminates the program.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "tarnwick: the background job %.*s was aborted: %s\n", static_cast<int>(label.size()),
               label.data(), what.c_str());
}

}  // namespace detail

std::expected<Lane, SpawnError> Lane::start(std::string_view name) {
  auto queue = std::make_shared<Queue>();
  auto started = Worker::start(worker::short_name(std::string(name)), [queue] {
    std::unique_lock guard(queue->lock);
    for (;;) {
      queue->more.wait(guard, [&] { return !queue->jobs.empty() || !queue->open; });
      if (queue->jobs.empty()) return;  // closed, and every job given is done
      auto job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
      // Set under the same lock as the pop, so `pending` never misses a job between the two.
      queue->running = true;
      guard.unlock();
      job();  // a job's own body catches what it throws and sends its answer
      // Destroys the job's captures while unlocked and still counted as running.
      job = nullptr;
      guard.lock();
      queue->running = false;
    }
  });
  if (!started) return std::unexpected(started.error());
  started->let_go();
  return Lane(std::move(queue), std::string(name));
}

void Lane::push(std::move_only_function<void()> job) {
  {
    std::lock_guard guard(queue_->lock);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->more.notify_one();
}

void Lane::close() {
  // A moved-from lane has no queue.
  if (!queue_) return;
  {
    std::lock_guard guard(queue_->lock);
    queue_->open = false;
  }
  queue_->more.notify_one();
  queue_.reset();
}

std::size_t Lane::pending() const {
  if (!queue_) return 0;
  std::lock_guard guard(queue_->lock);
  return queue_->jobs.size() + (queue_->running ? 1 : 0);
}

}  // namespace platform::window::task
