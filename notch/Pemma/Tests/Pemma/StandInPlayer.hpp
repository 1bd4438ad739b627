#pragma once
// A stand-in media player for the bus tests: fixtures/spotify_player.py (the
// Spotify client's shapes, any bus name), started in the test's private bus,
// with the log of every call it got.

#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <platform/process.hpp>

namespace pemma_test {

namespace fs = std::filesystem;

/// The stand-in client, started in the child's bus; gone with the fixture.
struct StandInClient {
  fs::path log;
  pid_t pid = -1;
  StandInClient(fs::path logFile, const char* mode, const char* busName = "org.mpris.MediaPlayer2.spotify")
      : log(std::move(logFile)) {
    platform::process::Command c;
    c.argv = {"/usr/bin/python3", (fs::path(TW_SOURCE_DIR) / "notch/Pemma/Tests/Pemma/fixtures/spotify_player.py").string(),
              log.string(), mode, busName};
    if (auto started = platform::process::spawn_detached(c)) pid = *started;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool saw(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  int count(std::string_view prefix) const {
    int n = 0;
    for (const auto& l : lines()) n += l.starts_with(prefix);
    return n;
  }
  void quit() {
    if (pid > 0) {
      platform::process::kill_group(pid);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~StandInClient() { quit(); }
};

}  // namespace pemma_test
