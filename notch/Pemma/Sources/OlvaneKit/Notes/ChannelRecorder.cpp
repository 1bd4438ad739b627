/*
 * Splits each captured block two ways: append() copies it into the live buffer under one lock and
 * queues it for the file under another, never holding both. Impl::run() on the writer thread
 * drains that queue in batches. A close is a job in the same queue, so it takes effect after the
 * blocks queued before it. The destructor lets the writer finish the queue and joins it before
 * touching the file itself.
 */
#include "ChannelRecorder.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sndfile.h>
#include <time.h>
#include <unistd.h>

namespace pemma {

std::uint64_t uptimeNanoseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return std::uint64_t(t.tv_sec) * 1'000'000'000ull + std::uint64_t(t.tv_nsec);
}

namespace {
struct Close {
  std::function<void()> done;
};
using Job = std::variant<std::vector<float>, Close>;
}  // namespace

// `liveLock` guards `live` and `started`, `queueLock` the fields from `jobs` to `quit`. With two
// locks, cutting a live chunk doesn't hold up the writer. `file` and `writeFailed` need none, as
// one thread uses them at a time.
struct ChannelRecorder::Impl {
  std::uint64_t origin = 0;
  std::function<std::uint64_t()> clock;
  std::function<void(const std::string&)> log;
  std::function<void(const std::string&)> failed;
  std::string label;

  mutable std::mutex liveLock;
  NoteLive::LiveBuffer live;
  bool started = false;

  std::mutex queueLock;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::size_t queued = 0;  ///< samples waiting for the writer
  bool droppedLogged = false;
  bool paused = false;
  bool quit = false;

  SNDFILE* file = nullptr;  ///< the writer thread's only
  bool writeFailed = false;  ///< the writer thread's only: nothing more goes to the file
  std::thread writer;

  void run() {
    // Linux refuses thread names longer than 15 bytes plus the terminator, so a longer label is
    // cut.
    const std::string name = label.substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    std::vector<float> batch;
    while (true) {
      std::optional<Close> close;
      batch.clear();
      {
        // Every block waiting is taken at once, up to a close.
        std::unique_lock g(queueLock);
        // A pause holds back queued jobs, but quitting overrides it.
        wake.wait(g, [&] { return quit || (!paused && !jobs.empty()); });
        // Quitting ends the loop only once the queue is empty, so blocks and closes still waiting
        // are handled first.
        if (jobs.empty() && quit) return;
        if (paused && !quit) continue;
        while (!jobs.empty() && !close) {
          if (auto* block = std::get_if<std::vector<float>>(&jobs.front())) {
            queued -= block->size();
            batch.insert(batch.end(), block->begin(), block->end());
          } else {
            // Taking a close ends the batch, so the samples before it are written first and later
            // jobs wait for the next round.
            close = std::move(std::get<Close>(jobs.front()));
          }
          jobs.pop_front();
        }
      }
      // One write for the batch. A refused write ends the file at what it
      // holds (its header still gets the length at the close) and is reported.
      if (file && !writeFailed && !batch.empty()) {
        // Cleared so that a non-zero value after the write belongs to it; when it stays 0, the
        // library's own message is used.
        errno = 0;
        if (sf_writef_float(file, batch.data(), sf_count_t(batch.size())) != sf_count_t(batch.size())) {
          const int e = errno;
          writeFailed = true;
          const std::string why = e ? std::strerror(e) : sf_strerror(file);
          if (log) log("[Notetaker] " + label + ": the recording could not be written: " + why);
          if (failed) failed(why);
        }
      }
      if (close) {
        if (file) sf_close(file);
        // Null marks the file as closed: later blocks are still taken off the queue but not
        // written, and the destructor doesn't close it twice.
        file = nullptr;
        if (close->done) close->done();
      }
    }
  }

  // Wakes the writer at once and ignores WRITER_LIMIT, so a close gets in even when the queue is
  // full of audio.
  void push(Job job) {
    {
      std::lock_guard g(queueLock);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }
};

std::expected<std::unique_ptr<ChannelRecorder>, std::string> ChannelRecorder::create(
    const std::filesystem::path& path, const std::string& label, std::uint64_t origin,
    std::function<std::uint64_t()> clock, std::function<void(const std::string&)> log,
    std::function<void(const std::string&)> failed) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, and O_TRUNC
  // empties a file already there.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // SF_TRUE hands the descriptor over, so sf_close() also closes it.
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (!file) {
    std::string why = sf_strerror(nullptr);
    ::close(fd);
    return std::unexpected(why);
  }
  std::unique_ptr<ChannelRecorder> r(new ChannelRecorder());
  r->impl_ = std::make_unique<Impl>();
  Impl& i = *r->impl_;
  i.origin = origin;
  i.clock = std::move(clock);
  i.log = std::move(log);
  i.failed = std::move(failed);
  i.label = label;
  i.file = file;
  // The thread keeps a reference to the Impl, which lives on the heap and so stays put when the
  // recorder's pointer is moved. It starts last, once the fields it reads are set.
  i.writer = std::thread([&i] { i.run(); });
  return r;
}

ChannelRecorder::~ChannelRecorder() {
  if (!impl_) return;
  {
    std::lock_guard g(impl_->queueLock);
    impl_->quit = true;
    impl_->paused = false;
  }
  impl_->wake.notify_one();
  if (impl_->writer.joinable()) impl_->writer.join();
  if (impl_->file) sf_close(impl_->file);
}

void ChannelRecorder::append(std::span<const float> samples) {
  if (samples.empty()) return;
  Impl& i = *impl_;
  std::optional<double> lag;
  {
    std::lock_guard g(i.liveLock);
    if (!i.started) {
      i.started = true;
      // A block arrives after its last sample was captured, so its own length is taken off. A
      // first block of 8000 samples (0.5 s) arriving 2.5 s after the origin began 2 s late and
      // gets 32000 zeros in front.
      const double late = double(i.clock() - i.origin) / 1e9 - double(samples.size()) / 16000;
      if (late > 0.01) lag = std::min(late, LONGEST_LEAD);
    }
  }
  std::vector<float> block;
  const std::size_t lead = lag ? std::size_t(*lag * 16000) : 0;
  block.reserve(lead + samples.size());
  block.assign(lead, 0.0f);
  block.insert(block.end(), samples.begin(), samples.end());
  {
    std::lock_guard g(i.liveLock);
    i.live.append(block);
  }
  bool drop = false, first = false, due = false;
  {
    std::lock_guard g(i.queueLock);
    // Counts the leading silence too. A block that doesn't fit is dropped whole, never in part.
    if (i.queued + block.size() > WRITER_LIMIT) {
      drop = true;
      first = !i.droppedLogged;
      i.droppedLogged = true;
    } else {
      i.queued += block.size();
      i.jobs.push_back(std::move(block));
      due = i.queued >= WRITER_BATCH;
    }
  }
  if (drop) {
    if (first && i.log) i.log("[Notetaker] " + i.label + ": the disk is behind, audio left out of the file");
    return;
  }
  // The writer is woken once half a second waits, not for every block.
  if (due) i.wake.notify_one();
}

std::optional<NoteLive::Chunk> ChannelRecorder::cutLive() {
  std::lock_guard g(impl_->liveLock);
  return impl_->live.cut();
}

std::int64_t ChannelRecorder::total() const {
  std::lock_guard g(impl_->liveLock);
  return impl_->live.total;
}

void ChannelRecorder::close(std::function<void()> done) { impl_->push(Close{std::move(done)}); }

void ChannelRecorder::closeNow() {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  close([&] {
    // The lock is held across the notify, so closeNow() can't return and destroy `m` and `cv`
    // while this callback still uses them. Calling closeNow() from the writer thread would wait
    // for itself.
    std::lock_guard g(m);
    finished = true;
    cv.notify_one();
  });
  std::unique_lock g(m);
  cv.wait(g, [&] { return finished; });
}

void ChannelRecorder::pauseWriterForTest(bool paused) {
  {
    std::lock_guard g(impl_->queueLock);
    impl_->paused = paused;
  }
  impl_->wake.notify_one();
}

}  // namespace pemma
