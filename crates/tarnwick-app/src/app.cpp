/*
 * Writes one line to stderr and returns exit status 1.
 */
#include "app.hpp"

#include <cstdio>

namespace tarnwick::app {

int run(Launch) {
  std::fprintf(stderr, "tarnwick: the window is not built yet\n");
  return 1;
}

}  // namespace tarnwick::app
