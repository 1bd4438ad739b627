#include <tarnwick_modes/modes.hpp>

#include <cstdio>
#include <cstring>

#include <tarnwick_modes/danger_hook.hpp>
#include <tarnwick_modes/hook.hpp>
#include <tarnwick_modes/kb_cli.hpp>

namespace tarnwick::modes {

namespace {

struct Mode {
  const char* name;
  int (*run)(int argc, char** argv);
};

int not_available(const char* name) {
  std::fprintf(stderr, "tarnwick: the %s mode is not available in this build yet\n", name);
  return 2;
}

int run_hook(int argc, char** argv) { tarnwick::run_hook_and_exit(argc, argv); }
int run_danger_hook(int argc, char** argv) { danger_hook::run_and_exit(argc, argv); }
int run_kb(int argc, char** argv) { tarnwick::run_kb_and_exit(argc, argv); }
int run_control(int, char**) { return not_available("control"); }

constexpr Mode MODES[] = {
    {"hook", run_hook},
    {"danger-hook", run_danger_hook},
    {"kb", run_kb},
    {"control", run_control},
};

}  // namespace

std::optional<int> dispatch(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  for (const Mode& mode : MODES) {
    if (std::strcmp(argv[1], mode.name) == 0) return mode.run(argc, argv);
  }
  return std::nullopt;
}

}  // namespace tarnwick::modes
