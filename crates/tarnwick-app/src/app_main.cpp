#include "app_main.hpp"

#include <cstdio>

namespace tarnwick::app_main {

int run(int, char**) {
  std::fprintf(stderr, "tarnwick: the window is not built yet\n");
  return 1;
}

}  // namespace tarnwick::app_main
