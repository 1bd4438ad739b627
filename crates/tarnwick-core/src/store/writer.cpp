#include <tarnwick_core/store/writer.hpp>

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::store {

StateWriter::StateWriter(fs::path path, std::function<void()> wake) : path_(std::move(path)), wake_(std::move(wake)) {
  auto started = platform::worker::Worker::start("tarnwick-state-writer", [this] { run(); });
  if (started) {
    thread_.emplace(std::move(*started));
    return;
  }
  const std::string line = fmt::format("Could not start the state writer: {}; the state is written at once",
                                       started.error().text());
  if (auto logged = applog::log(applog::Level::Error, line); !logged)
    std::fprintf(stderr, "tarnwick: could not write the log: %s\n", logged.error().text().c_str());
}

StateWriter::~StateWriter() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.reset();  // joins after the last snapshot is written
}

void StateWriter::save(State state, bool backup, SaveKinds kinds) {
  Snapshot next{std::move(state), backup, kinds, take_write_ticket()};
  if (!thread_) {
    write(next);
    return;
  }
  std::optional<Snapshot> replaced;
  {
    std::lock_guard guard(lock_);
    if (waiting_) {
      next.backup = next.backup || waiting_->backup;
      next.kinds |= waiting_->kinds;
    }
    replaced = std::exchange(waiting_, std::move(next));
  }
  changed_.notify_all();
}

std::vector<SaveFailure> StateWriter::take_failures() {
  std::lock_guard guard(lock_);
  return std::exchange(failures_, {});
}

bool StateWriter::idle() const {
  std::lock_guard guard(lock_);
  return !waiting_ && !writing_;
}

bool StateWriter::writing() const {
  std::lock_guard guard(lock_);
  return writing_;
}

void StateWriter::flush() {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return !waiting_ && !writing_; });
}

// Shape: wait for a snapshot (or the end), take it, write it without the
// lock, note a failure, and tell whoever waits for the queue to drain.
void StateWriter::run() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return waiting_ || stopping_; });
    if (!waiting_) return;
    Snapshot snapshot = std::move(*waiting_);
    waiting_.reset();
    writing_ = true;
    guard.unlock();
    write(snapshot);
    snapshot = {};  // a large state is freed here, not under the lock
    guard.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

void StateWriter::write(Snapshot& snapshot) {
  auto written = write_snapshot(path_, snapshot.state, snapshot.backup, snapshot.ticket);
  if (written) return;
  {
    std::lock_guard guard(lock_);
    failures_.push_back({snapshot.kinds, written.error()});
  }
  if (wake_) wake_();
}

}  // namespace tarnwick_core::store
