#pragma once
// A PulseAudio server of its own whose microphone is a pipe fed speech in
// real time (for the dictation tests and benchmarks).

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include "pulse_daemon.hpp"

namespace pemma_test {

/// A PulseAudio server of its own: a null sink as the default sink and a
/// pipe source as the microphone, fed 22.05 kHz speech (or silence) in real
/// time. A muted sink's monitor would be silent, so the microphone is no
/// monitor.
class PipeMicrophone {
 public:
  explicit PipeMicrophone(const std::filesystem::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / "client.conf") << "autospawn = no\n";
    const std::filesystem::path pipe = folder_ / "mic.pipe";
    auto child = platform::process::spawn_detached(tw_test::pulse_daemon(
        folder_, {"module-null-sink sink_name=speakers",
                  "module-pipe-source source_name=mic file=" + pipe.string() + " format=s16le rate=22050 channels=1"}));
    if (!child) return;
    server_ = *child;
    ::setenv("PULSE_SERVER", ("unix:" + (folder_ / "native").string()).c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (folder_ / "client.conf").c_str(), 1);
    for (int i = 0; i < 400 && !ready_; ++i) {
      ready_ = run({"pactl", "info"}) != "(failed)";
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ready_ = ready_ && run({"pactl", "set-default-sink", "speakers"}) != "(failed)" &&
             run({"pactl", "set-default-source", "mic"}) != "(failed)";
    // Never blocking: a source nobody records from stops reading.
    fd_ = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ready_ = ready_ && fd_ >= 0;
    if (ready_) feeder_ = std::thread([this] { feed(); });
  }
  ~PipeMicrophone() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) ::close(fd_);
    if (server_ > 0) {
      platform::process::kill_group(server_);
      ::waitpid(server_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  bool muted() const { return run({"pactl", "get-sink-mute", "speakers"}).find("yes") != std::string::npos; }

  /// espeak-ng says `text` into the microphone; the seconds it lasts.
  double say(const std::string& text) {
    const std::filesystem::path wav = folder_ / "said.wav";
    run({"espeak-ng", "-v", "en-us", "-s", "140", "-g", "6", "-w", wav.string(), text});
    const std::string bytes = slurp(wav);
    const auto data = bytes.find("data");
    if (data == std::string::npos) return 0;
    said_.clear();
    for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2)
      said_.push_back(std::int16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
    std::lock_guard lock(lock_);
    speech_.insert(speech_.end(), said_.begin(), said_.end());
    return double(speech_.size()) / 22050;
  }
  /// Whether the server has read everything said so far from the pipe.
  bool heard() {
    {
      std::lock_guard lock(lock_);
      if (!speech_.empty()) return false;
    }
    // At most the last two chunks, which the server takes as they come.
    int waiting = 0;
    return ::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting <= int(2 * CHUNK * sizeof(std::int16_t));
  }
  /// The samples of the last `say` (22.05 kHz).
  const std::vector<std::int16_t>& said() const { return said_; }

 private:
  static std::string run(std::vector<std::string> argv) {
    auto r = platform::process::run({.argv = std::move(argv), .timeout = std::chrono::seconds(10)});
    return r && r->ok() ? r->out : std::string("(failed)");
  }
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static constexpr std::size_t CHUNK = 1024;
  void feed() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      std::int16_t chunk[CHUNK] = {};
      std::size_t speech = 0;
      {
        std::lock_guard lock(lock_);
        speech = std::min(CHUNK, speech_.size());
        std::copy_n(speech_.begin(), speech, chunk);
      }
      // A chunk (under the pipe's atomic size) goes whole or not at all. Speech
      // the server has not taken yet, a full pipe on a loaded machine, waits for
      // the next turn; only silence may be dropped.
      if (::write(fd_, chunk, sizeof chunk) == ssize_t(sizeof chunk)) {
        std::lock_guard lock(lock_);
        speech_.erase(speech_.begin(), speech_.begin() + std::ptrdiff_t(speech));
      }
      next += std::chrono::microseconds(CHUNK * 1'000'000 / 22050);
      std::this_thread::sleep_until(next);
    }
  }
  std::filesystem::path folder_;
  int fd_ = -1;
  pid_t server_ = -1;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::deque<std::int16_t> speech_;
  std::vector<std::int16_t> said_;
  std::thread feeder_;
};

}  // namespace pemma_test
