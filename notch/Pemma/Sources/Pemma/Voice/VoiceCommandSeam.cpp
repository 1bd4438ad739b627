// The FIFO reader of the test seam, on its own thread.
#include "VoiceCommandSeam.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

namespace pemma {

// fromEnvironment fills `path`, `bus` and `queue` before the thread starts, so the reader uses
// them without a lock. Afterwards `stop` alone carries a signal between threads.
struct VoiceCommandSeam::State {
  std::string path;
  Bus* bus = nullptr;
  MainQueue* queue = nullptr;
  std::atomic<bool> stop{false};
  std::thread reader;
};

namespace {

constexpr std::size_t MAX_LINE = 4096;

// Runs on the reader thread and hands over to the main queue. The task captures the bus pointer
// and the text, not `s`, so it may run after the State is gone, but the bus must still exist then.
void post(VoiceCommandSeam::State& s, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return;
  Bus* bus = s.bus;
  s.queue->post([bus, line = std::move(line)] {
    bus->post(lumkin::voiceWoke, std::string("direct"));
    bus->post(lumkin::voiceFinished, line);
  });
}

void readLoop(VoiceCommandSeam::State& s) {
  pthread_setname_np(pthread_self(), "tarnwick-voiceseam");
  while (!s.stop) {
    // Non-blocking open, so that stopping never waits on a writer.
    const int fd = ::open(s.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      ::usleep(200000);
      continue;
    }
    std::string line;
    bool tooLong = false;
    bool wroteOnce = false;
    while (!s.stop) {
      pollfd p{fd, POLLIN, 0};
      // The 200 ms limit bounds how long a quiet FIFO can keep `stop` from being seen.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[1024];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) break;
      if (n == 0) {
        // The line lives only as long as this open: text still without its newline when the writer
        // closes is dropped.
        if (wroteOnce || (p.revents & POLLHUP)) break;  // the writer closed: open again
        continue;
      }
      wroteOnce = true;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') {
          if (!tooLong) post(s, std::move(line));
          line.clear();
          // A line of exactly 4096 bytes is posted; byte 4097 sets `tooLong`, which holds until
          // the next newline.
          tooLong = false;
        } else if (line.size() < MAX_LINE) {
          line += buf[i];
        } else {
          tooLong = true;  // a line past 4 KiB is dropped whole
        }
      }
    }
    ::close(fd);
  }
}

}  // namespace

std::unique_ptr<VoiceCommandSeam> VoiceCommandSeam::fromEnvironment(Bus& bus, MainQueue& queue) {
  const char* path = std::getenv("PEMMA_TEST_VOICE_COMMANDS");
  if (path == nullptr || *path == '\0') return nullptr;
  auto state = std::make_shared<State>();
  state->path = path;
  state->bus = &bus;
  state->queue = &queue;
  state->reader = std::thread([raw = state.get()] { readLoop(*raw); });
  return std::unique_ptr<VoiceCommandSeam>(new VoiceCommandSeam(std::move(state)));
}

VoiceCommandSeam::VoiceCommandSeam(std::shared_ptr<State> state) : state_(std::move(state)) {}

VoiceCommandSeam::~VoiceCommandSeam() {
  // Set before the join, or the reader would never leave its loop; the join also keeps the raw
  // State pointer valid for the thread's whole life.
  state_->stop = true;
  if (state_->reader.joinable()) state_->reader.join();
}

}  // namespace pemma
