#include <platform/worker.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::worker {

struct Worker::Tail {
  bool ended = false;  // under the ledger's lock
};

namespace {

// The threads handed over with `let_go`, until they are joined. Never
// destroyed: a thread's end marks it, and may come after the statics go.
struct Ledger {
  std::mutex lock;
  std::condition_variable ended;
  std::vector<std::pair<pthread_t, std::shared_ptr<Worker::Tail>>> threads;

  // Takes out the threads that have ended, to be joined outside the lock.
  std::vector<pthread_t> take_ended() {
    std::vector<pthread_t> out;
    std::erase_if(threads, [&](const auto& t) {
      if (!t.second->ended) return false;
      out.push_back(t.first);
      return true;
    });
    return out;
  }
};

Ledger& ledger() {
  static auto* const one = new Ledger;
  return *one;
}

// What the new thread takes over: its name, its body and its end's mark.
struct Start {
  std::string name;
  std::move_only_function<void()> body;
  std::shared_ptr<Worker::Tail> tail;
  int nice = 0;
};

// Lowers the calling thread's priority by `by` steps of nice (a thread's own
// on Linux). A refusal leaves it as it was: the work is the same, only sooner.
void lower_priority(int by) {
  if (by <= 0) return;
  const id_t self = id_t(::syscall(SYS_gettid));
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, self, std::min(now + by, 19));
}

void* run_start(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.c_str());
  lower_priority(start->nice);
  start->body();
  // The body's captures go before the thread counts as ended.
  std::shared_ptr<Worker::Tail> tail = std::move(start->tail);
  start.reset();
  Ledger& l = ledger();
  {
    std::lock_guard guard(l.lock);
    tail->ended = true;
  }
  l.ended.notify_all();
  return nullptr;
}

}  // namespace

std::string SpawnError::text() const { return std::strerror(code); }

std::string short_name(std::string name) {
  if (name.size() > 15) {
    size_t cut = 15;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name;
}

std::expected<Worker, SpawnError> Worker::start(std::string_view name, std::move_only_function<void()> body,
                                                WorkerOptions options) {
  auto tail = std::make_shared<Worker::Tail>();
  auto start = std::make_unique<Start>(Start{short_name(std::string(name)), std::move(body), tail, options.nice});
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return std::unexpected(SpawnError{e});
  if (options.stack_bytes != 0) {
    if (int e = pthread_attr_setstacksize(&attr, options.stack_bytes); e != 0) {
      pthread_attr_destroy(&attr);
      return std::unexpected(SpawnError{e});
    }
  }
  pthread_t thread;
  int e = pthread_create(&thread, &attr, run_start, start.get());
  pthread_attr_destroy(&attr);
  if (e != 0) return std::unexpected(SpawnError{e});
  (void)start.release();  // run_start owns it now
  return Worker(thread, std::move(tail));
}

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    tail_ = std::move(other.tail_);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void Worker::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(thread_, nullptr);
}

void Worker::let_go() {
  if (!joinable_) return;
  joinable_ = false;
  Ledger& l = ledger();
  std::vector<pthread_t> ended;
  {
    std::lock_guard guard(l.lock);
    ended = l.take_ended();
    l.threads.emplace_back(thread_, std::move(tail_));
  }
  for (pthread_t t : ended) pthread_join(t, nullptr);
}

void Worker::detach() {
  if (!joinable_) return;
  joinable_ = false;
  tail_.reset();
  pthread_detach(thread_);
}

std::expected<Owned, SpawnError> Owned::start(std::string_view name, Body body, std::move_only_function<void()> wake,
                                              WorkerOptions options) {
  Owned owned;
  owned.state_ = std::make_unique<State>();
  owned.state_->wake = std::move(wake);
  const std::atomic<bool>& stopping = owned.state_->stopping;
  auto started = Worker::start(name, [body = std::move(body), &stopping]() mutable { body(stopping); }, options);
  if (!started) return std::unexpected(started.error());
  owned.worker_.emplace(std::move(*started));
  return owned;
}

Owned& Owned::operator=(Owned&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    worker_ = std::move(other.worker_);
  }
  return *this;
}

void Owned::stop() {
  if (!state_) return;
  state_->stopping.store(true);
  if (state_->wake) state_->wake();
  if (worker_) worker_->join();
  worker_.reset();
}

std::size_t await_let_go(std::chrono::milliseconds limit) {
  Ledger& l = ledger();
  std::unique_lock held(l.lock);
  l.ended.wait_for(held, limit, [&] {
    return std::all_of(l.threads.begin(), l.threads.end(), [](const auto& t) { return t.second->ended; });
  });
  std::vector<pthread_t> ended = l.take_ended();
  const std::size_t left = l.threads.size();
  held.unlock();
  for (pthread_t t : ended) pthread_join(t, nullptr);
  return left;
}

struct WorkerGroup::Slot {
  std::move_only_function<void()> job;
  bool ended = false;  // under the group's lock
};

std::vector<WorkerGroup::Running> WorkerGroup::take_ended() {
  std::vector<Running> ended;
  std::erase_if(running_, [&](Running& r) {
    if (!r.slot->ended) return false;
    ended.push_back(std::move(r));
    return true;
  });
  return ended;
}

std::expected<void, NotStarted> WorkerGroup::run(std::string_view name, std::move_only_function<void()> job) {
  if (stop_.load()) return std::unexpected(NotStarted{SpawnError{ECANCELED}, std::move(job)});
  auto slot = std::make_shared<Slot>();
  slot->job = std::move(job);
  std::vector<Running> ended;
  std::unique_lock held(lock_);
  ended = take_ended();
  auto started = Worker::start(name, [this, slot] {
    slot->job();
    slot->job = nullptr;
    std::lock_guard g(lock_);
    slot->ended = true;
    ended_.notify_all();
  });
  if (!started) return std::unexpected(NotStarted{started.error(), std::move(slot->job)});
  running_.push_back({std::move(*started), std::move(slot)});
  held.unlock();
  ended.clear();  // joined outside the lock: they have ended
  return {};
}

void WorkerGroup::run_or_here(std::string_view name, std::move_only_function<void()> job) {
  auto started = run(name, std::move(job));
  if (!started && !stop_.load()) started.error().job();
}

void WorkerGroup::wait() {
  std::unique_lock held(lock_);
  ended_.wait(held, [&] {
    return std::all_of(running_.begin(), running_.end(), [](const Running& r) { return r.slot->ended; });
  });
  auto ended = take_ended();
  held.unlock();
}

bool WorkerGroup::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock held(lock_);
  const bool all = ended_.wait_for(held, limit, [&] {
    return std::all_of(running_.begin(), running_.end(), [](const Running& r) { return r.slot->ended; });
  });
  auto ended = take_ended();
  held.unlock();
  return all;
}

void WorkerGroup::stop_and_join() {
  stop_.store(true);
  std::vector<Running> all;
  {
    std::lock_guard g(lock_);
    all.swap(running_);
  }
  all.clear();  // joins each
}

std::size_t WorkerGroup::running() const {
  std::lock_guard g(lock_);
  return std::size_t(std::count_if(running_.begin(), running_.end(), [](const Running& r) { return !r.slot->ended; }));
}

}  // namespace platform::worker
