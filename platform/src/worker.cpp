#include <platform/worker.hpp>

#include <cstring>
#include <memory>

namespace platform::worker {

namespace {

// What the new thread takes over: its name and its body.
struct Start {
  std::string name;
  std::move_only_function<void()> body;
};

void* run_start(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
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
  auto start = std::make_unique<Start>(Start{short_name(std::string(name)), std::move(body)});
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
  return Worker(thread);
}

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void Worker::join() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_join(thread_, nullptr);
}

void Worker::detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(thread_);
}

}  // namespace platform::worker
