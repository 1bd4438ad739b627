// The `tarnwick` executable: agent-facing modes run here and exit; anything
// else hands the process over to the window program beside this one.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <tarnwick_modes/modes.hpp>

namespace {

std::string window_program() {
  if (const char* over = std::getenv("TARNWICK_WINDOW_EXE"); over && *over) return over;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "tarnwick-window";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + "tarnwick-window";
}

}  // namespace

int main(int argc, char** argv) {
  if (auto status = tarnwick::modes::dispatch(argc, argv)) return *status;
  std::string program = window_program();
  argv[0] = program.data();
  execv(program.c_str(), argv);
  std::fprintf(stderr, "tarnwick: could not start the window program %s: %s\n", program.c_str(),
               std::strerror(errno));
  return 1;
}
