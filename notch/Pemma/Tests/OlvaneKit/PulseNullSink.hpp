#pragma once
// A private PulseAudio server with one null sink for a test of real sound,
// its monitor recorded with parec: what the sound tests of the engine and
// of the views that play through it hear.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>

#include "pulse_daemon.hpp"
#include "temp_home.hpp"

namespace pemma {

/// A private PulseAudio server with one null sink, and recordings of its
/// monitor taken with parec.
class PulseNullSink : public ::testing::Test {
 protected:
  tw_test::TempHome home;
  pid_t server = -1;
  std::filesystem::path socket = home.path() / "native";

  void SetUp() override {
    if (!platform::process::find_program("pulseaudio") || !platform::process::find_program("parec"))
      FAIL() << "pulseaudio or parec is missing (scripts/deps installs pulseaudio and pulseaudio-utils)";
    auto child = platform::process::spawn_detached(
        tw_test::pulse_daemon(home.path(), {"module-null-sink sink_name=pemma_null", "module-always-sink"}));
    ASSERT_TRUE(child.has_value());
    server = *child;
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
    for (int i = 0; i < 400 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(std::filesystem::exists(socket)) << "the server did not start";
    // The socket is there before the server takes clients: wait until it answers.
    bool answers = false;
    for (int i = 0; i < 600 && !answers; ++i) {
      platform::process::Command info{.argv = {"pactl", "-s", "unix:" + socket.string(), "info"},
                                      .timeout = std::chrono::seconds(5)};
      auto r = platform::process::run(info);
      answers = r && r->ok();
      if (!answers) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(answers) << "the server does not answer";
  }

  void TearDown() override {
    stopRecording();
    ::unsetenv("PULSE_SERVER");
    if (server > 0) {
      platform::process::kill_group(server);
      ::waitpid(server, nullptr, 0);
    }
  }

  std::filesystem::path take = home.path() / "take.raw";
  pid_t recorder = -1;

  /// Starts recording the monitor into `take` (once per test).
  void record() {
    platform::process::Command rec{.argv = {"parec", "-d", "pemma_null.monitor", "--format=s16le", "--rate=44100",
                                            "--channels=1", "--latency-msec=10", "--raw", take.string()},
                                   .env_set = {{"PULSE_SERVER", "unix:" + socket.string()}}};
    auto child = platform::process::spawn_detached(rec);
    ASSERT_TRUE(child.has_value());
    recorder = *child;
    for (int i = 0; i < 400 && !std::filesystem::exists(take); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  void stopRecording() {
    if (recorder <= 0) return;
    platform::process::kill_group(recorder);
    ::waitpid(recorder, nullptr, 0);
    recorder = -1;
  }

  /// Plays with `play` and waits until the recording, past what it held
  /// before, has a sample louder than `floor` and then 0.3 s more (or 10 s
  /// pass); gives the loudest sample of that part.
  int loudestWhile(const std::function<void()>& play, int floor = 200) {
    std::error_code ec;
    // What sounded before has ended: the last 0.2 s recorded are quiet.
    for (int i = 0; i < 400; ++i) {
      const auto size = std::filesystem::file_size(take, ec);
      if (!ec && size > 17640 && peak(take, size - 17640) < 50) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const auto from = std::filesystem::file_size(take, ec);
    play();
    int loudest = 0;
    for (int i = 0; i < 400; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      loudest = peak(take, from);
      if (loudest > floor) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return peak(take, from);
      }
    }
    return loudest;
  }

  /// The recording's samples from byte `from` on.
  static std::vector<std::int16_t> samples(const std::filesystem::path& file, std::uintmax_t from) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(std::streamoff(from & ~std::uintmax_t(1)));
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
      out.push_back(std::int16_t(std::uint16_t(std::uint8_t(bytes[i])) | std::uint16_t(std::uint8_t(bytes[i + 1])) << 8));
    return out;
  }

  static int peak(const std::filesystem::path& file, std::uintmax_t from) {
    int loudest = 0;
    for (std::int16_t v : samples(file, from)) loudest = std::max(loudest, std::abs(int(v)));
    return loudest;
  }
};

}  // namespace pemma
