#pragma once
// The real `pemma` taking spoken commands through its test FIFO, as the
// recogniser would hand them over: started with the FIFO named, and one line
// written into it at a time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "PemmaOnX.hpp"

namespace pemma_test {

/// One line into the program's command FIFO once it reads it.
inline bool sayIntoFifo(const fs::path& fifo, PemmaOnX& p, const std::string& line) {
  int fd = -1;
  p.waitFor([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }, 30s);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

/// The real program with its command FIFO (made here unless it is there)
/// and more variables (the servers' addresses); an empty answer once its
/// island is up, else what went wrong.
inline std::string startWithFifo(PemmaOnX& p, const fs::path& fifo,
                                 const std::vector<std::pair<std::string, std::string>>& vars = {}) {
  if (!fs::exists(fifo) && ::mkfifo(fifo.c_str(), 0600) != 0) return "no fifo";
  auto all = p.env();
  all.emplace_back("PEMMA_TEST_VOICE_COMMANDS", fifo.string());
  all.insert(all.end(), vars.begin(), vars.end());
  platform::process::Command command{.argv = {PEMMA_EXE}, .env_set = all};
  auto child = platform::process::spawn_piped(command, false, false, false);
  if (!child) return "pemma did not start";
  p.pid = child->pid;
  if (!p.waitFor([&] { return (p.island = p.findByPid(p.pid)) != 0; }, 60s)) return "no island";
  return {};
}

/// The voice turns the program has logged so far.
inline std::size_t voiceTurnsLogged(const PemmaOnX& p) {
  const std::string text = p.log();
  std::size_t n = 0;
  for (auto at = text.find("[Voice] turn: parse="); at != std::string::npos; at = text.find("[Voice] turn: parse=", at + 1)) ++n;
  return n;
}

}  // namespace pemma_test
