#pragma once
// A private PulseAudio server for tests: a null sink as the default sink
// (its monitor is what was played), and a virtual microphone as the default
// source (the monitor of a second null sink, remapped), into which `speak`
// plays a WAV as if someone talked. Clients never start a server of their
// own. Servers of tests run side by side are independent (pulse_daemon).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>
#include "pulse_daemon.hpp"
#include "temp_home.hpp"

namespace tw_test {

class PulseServer {
 public:
  PulseServer() {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    for (const char* p : {"pulseaudio", "pactl", "paplay", "parec"})
      if (!platform::process::find_program(p)) return;
    std::ofstream(home_.path() / "client.conf") << "autospawn = no\n";
    auto child = platform::process::spawn_detached(
        pulse_daemon(home_.path(), {"module-null-sink sink_name=voice_out", "module-null-sink sink_name=voice_mic_feed",
                                    "module-remap-source master=voice_mic_feed.monitor source_name=voice_mic"}));
    if (!child) return;
    server_ = *child;
    ::setenv("PULSE_SERVER", server_address().c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (home_.path() / "client.conf").c_str(), 1);
    for (int i = 0; i < 400 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(25ms);
    for (int i = 0; i < 600 && !ready_; ++i) {
      ready_ = pactl({"info"});
      if (!ready_) std::this_thread::sleep_for(50ms);
    }
    ready_ = ready_ && pactl({"set-default-sink", "voice_out"}) && pactl({"set-default-source", "voice_mic"});
  }
  ~PulseServer() {
    stop_recording();
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_CLIENTCONFIG");
    if (server_ > 0) {
      platform::process::kill_group(server_);
      ::waitpid(server_, nullptr, 0);
    }
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  /// The server answers, with its sink and microphone the defaults.
  bool ready() const { return ready_; }
  /// The server's process (a test that makes it die mid-use kills it).
  pid_t pid() const { return server_; }
  std::filesystem::path socket() const { return home_.path() / "native"; }
  std::string server_address() const { return "unix:" + socket().string(); }
  const std::filesystem::path& folder() const { return home_.path(); }

  /// Plays `wav` into the virtual microphone, to its end.
  bool speak(const std::filesystem::path& wav) {
    auto r = platform::process::run({.argv = {"paplay", "-d", "voice_mic_feed", wav.string()},
                                     .timeout = std::chrono::seconds(60)});
    return r && r->ok();
  }

  /// Starts recording what the default sink plays (16-bit mono 16 kHz) into `take()`.
  bool record() {
    platform::process::Command rec{.argv = {"parec", "-d", "voice_out.monitor", "--format=s16le", "--rate=16000",
                                            "--channels=1", "--latency-msec=10", "--raw", take().string()}};
    auto child = platform::process::spawn_detached(rec);
    if (!child) return false;
    recorder_ = *child;
    for (int i = 0; i < 400 && !std::filesystem::exists(take()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return std::filesystem::exists(take());
  }
  void stop_recording() {
    if (recorder_ <= 0) return;
    platform::process::kill_group(recorder_);
    ::waitpid(recorder_, nullptr, 0);
    recorder_ = -1;
  }
  std::filesystem::path take() const { return home_.path() / "take.raw"; }
  /// The loudest sample recorded so far.
  int loudest() const {
    std::ifstream in(take(), std::ios::binary);
    int most = 0;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) most = std::max(most, std::abs(int(s)));
    return most;
  }
  /// The pitch of the first note of each sound recorded so far, in Hz
  /// between 150 and 1200 (0 for a sound too short to tell), in the order
  /// they sounded; sounds are parted by 50 ms of quiet. A note's first 40 ms
  /// (from 5 ms after it starts) are matched against themselves shifted: the
  /// first shift that matches well, taken to its best, is one period. Tells
  /// the interface sounds apart by their first notes.
  std::vector<int> pitches() const {
    std::ifstream in(take(), std::ios::binary);
    std::vector<double> samples;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s);
    constexpr int RATE = 16000, SHORTEST = RATE / 1200, LONGEST = RATE / 150, QUIET = RATE / 20;
    const auto pitchAt = [&](std::size_t onset) {
      const std::size_t from = onset + 80, length = 640;
      if (from + length + LONGEST + 1 > samples.size()) return 0;
      double energy = 0;
      for (std::size_t i = from; i < from + length; ++i) energy += samples[i] * samples[i];
      const auto match = [&](int lag) {
        double together = 0, shifted = 0;
        for (std::size_t i = from; i < from + length; ++i) {
          together += samples[i] * samples[i + lag];
          shifted += samples[i + lag] * samples[i + lag];
        }
        return shifted > 0 && energy > 0 ? together / std::sqrt(shifted * energy) : 0.0;
      };
      int lag = SHORTEST;
      while (lag <= LONGEST && match(lag) < 0.8) ++lag;
      if (lag > LONGEST) return 0;
      while (lag < LONGEST && match(lag + 1) > match(lag)) ++lag;
      return int(std::lround(double(RATE) / lag));
    };
    std::vector<int> out;
    int quiet = QUIET;  // samples since the last one above a whisper
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const bool heard = std::abs(samples[i]) >= 200;
      if (heard && quiet >= QUIET) out.push_back(pitchAt(i));
      quiet = heard ? 0 : quiet + 1;
    }
    return out;
  }
  /// The pitch of a voice recorded after byte `from`, in Hz between 60 and
  /// 400 (0 when nothing voiced was heard): the median over its voiced
  /// 40 ms frames, each frame's period the shortest shift that matches
  /// nearly as well as the best one (so a voice is not heard an octave low).
  int speakingPitch(std::uintmax_t from = 0) const {
    std::ifstream in(take(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::vector<double> samples;
    for (std::int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) samples.push_back(s);
    constexpr int RATE = 16000, SHORTEST = RATE / 400, LONGEST = RATE / 60, FRAME = RATE / 25;
    std::vector<int> heard;
    for (std::size_t at = 0; at + FRAME + LONGEST < samples.size(); at += FRAME / 2) {
      double energy = 0;
      for (std::size_t i = at; i < at + FRAME; ++i) energy += samples[i] * samples[i];
      if (energy / FRAME < 300.0 * 300.0) continue;  // quiet: between words
      std::vector<double> match(LONGEST + 2, 0.0);
      for (int lag = SHORTEST - 1; lag <= LONGEST + 1; ++lag) {
        double together = 0, shifted = 0;
        for (std::size_t i = at; i < at + FRAME; ++i) {
          together += samples[i] * samples[i + lag];
          shifted += samples[i + lag] * samples[i + lag];
        }
        match[lag] = shifted > 0 ? together / std::sqrt(shifted * energy) : 0.0;
      }
      const double best = *std::max_element(match.begin() + SHORTEST, match.begin() + LONGEST + 1);
      if (best < 0.6) continue;  // not voiced
      for (int lag = SHORTEST; lag <= LONGEST; ++lag)
        if (match[lag] >= 0.9 * best && match[lag] >= match[lag - 1] && match[lag] >= match[lag + 1]) {
          heard.push_back(int(std::lround(double(RATE) / lag)));
          break;
        }
    }
    if (heard.empty()) return 0;
    std::nth_element(heard.begin(), heard.begin() + long(heard.size() / 2), heard.end());
    return heard[heard.size() / 2];
  }
  /// A sound whose first note is `hz` (within 5 %) was recorded.
  bool heard(int hz) const {
    for (int p : pitches())
      if (std::abs(p - hz) * 20 <= hz) return true;
    return false;
  }

 private:
  bool pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"pactl", "-s", server_address()});
    auto r = platform::process::run({.argv = args, .timeout = std::chrono::seconds(5)});
    return r && r->ok();
  }
  TempHome home_;
  pid_t server_ = -1;
  pid_t recorder_ = -1;
  bool ready_ = false;
};

/// A child playing silence into `sink` until it goes, as a quiet room feeds
/// a microphone (a null sink's monitor delivers only while it is fed).
class PulseSilence {
 public:
  explicit PulseSilence(const std::string& sink) {
    auto child = platform::process::spawn_detached(
        {.argv = {"pacat", "--playback", "-d", sink, "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                  "--latency-msec=20", "/dev/zero"}});
    if (child) pid_ = *child;
  }
  ~PulseSilence() {
    if (pid_ <= 0) return;
    platform::process::kill_group(pid_);
    ::waitpid(pid_, nullptr, 0);
  }
  PulseSilence(const PulseSilence&) = delete;
  PulseSilence& operator=(const PulseSilence&) = delete;
  bool playing() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

/// A silent 8 kHz mono WAV of `seconds`: played into a sink, it keeps the
/// sink running without a sound.
inline void write_quiet_wav(const std::filesystem::path& path, std::uint32_t seconds) {
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t rate = 8000, samples = rate * seconds;
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4), u32(36 + samples * 2), out.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out.write("data", 4), u32(samples * 2);
  const std::string zeros(samples * 2, '\0');
  out.write(zeros.data(), std::streamsize(zeros.size()));
}

}  // namespace tw_test
