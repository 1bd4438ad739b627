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
  return tarnwick::modes::beside_self("tarnwick-window");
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
