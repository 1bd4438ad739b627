#pragma once
// A named pipe put where a reader expects a regular file: the reader must
// never block on it. `finishes` runs the reading on a thread of its own and
// waits for it; a reader still blocked in the pipe's open after a generous
// limit is let go by opening the pipe's other end, so a test that finds the
// hang fails instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

namespace tw_test {

/// Makes a named pipe at `path`; false when it could not be made.
inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

/// Runs `work`; true when it returned within the limit without help.
template <typename F>
bool finishes(const std::filesystem::path& fifo, F&& work, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = std::async(std::launch::async, std::forward<F>(work));
  if (done.wait_for(limit) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
  }
  return false;
}

}  // namespace tw_test
