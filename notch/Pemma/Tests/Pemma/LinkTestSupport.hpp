#pragma once
// What the tests of Pemma's link to Tarnwick share: the golden link files
// both programs' tests read, a file's bytes, and a stand-in for Tarnwick.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace link_test {

// TW_TEST_DATA is "<source>/notch/Pemma/tests/data": four levels up is the source tree.
inline const std::filesystem::path GOLDEN =
    std::filesystem::path(TW_TEST_DATA).parent_path().parent_path().parent_path().parent_path() /
    "crates/tarnwick-core/tests/data/notch_link";

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A stand-in for Tarnwick: a child that sleeps until killed.
struct StandInParent {
  pid_t pid = ::fork();
  StandInParent() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  void kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~StandInParent() {
    if (pid > 0) kill();
  }
};

}  // namespace link_test
