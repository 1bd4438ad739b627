// The window program that `tarnwick` execs when it has no mode to run.

#include <tarnwick_app/shell/app_main.hpp>
#include <tarnwick_modes/modes.hpp>

// An agent's files written by an earlier build name this program for the
// agent-facing modes: they run here exactly as in `tarnwick`, before any
// window or instance-lock code.
int main(int argc, char** argv) {
  if (auto status = tarnwick::modes::dispatch(argc, argv)) return *status;
  return tarnwick::app_main::run(argc, argv);
}
