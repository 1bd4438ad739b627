#include <tarnwick_modes/modes.hpp>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include <tarnwick_modes/control_cli.hpp>
#include <tarnwick_modes/danger_hook.hpp>
#include <tarnwick_modes/hook.hpp>
#include <tarnwick_modes/kb_cli.hpp>

namespace tarnwick::modes {

namespace {

struct Mode {
  const char* name;
  int (*run)(int argc, char** argv);
};

int run_hook(int argc, char** argv) { tarnwick::run_hook_and_exit(argc, argv); }
int run_danger_hook(int argc, char** argv) { danger_hook::run_and_exit(argc, argv); }
int run_kb(int argc, char** argv) { tarnwick::run_kb_and_exit(argc, argv); }
int run_control(int argc, char** argv) { control_cli::hand_over(argc, argv, beside_self("tarnwick-control")); }

constexpr Mode MODES[] = {
    {"hook", run_hook},
    {"danger-hook", run_danger_hook},
    {"kb", run_kb},
    {"control", run_control},
};

}  // namespace

std::string beside_self(std::string_view name) {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string(name);
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

std::optional<int> dispatch(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  for (const Mode& mode : MODES) {
    if (std::strcmp(argv[1], mode.name) == 0) return mode.run(argc, argv);
  }
  return std::nullopt;
}

}  // namespace tarnwick::modes
