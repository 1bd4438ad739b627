/*
 * Finds the mode named by the first argument in a fixed table and runs its function; without a
 * match the caller gets nothing and carries on. The help modes return a status, while hook and kb
 * end the process inside their call. The help text is built from the usage strings of the control
 * and kb modes.
 */
#include <tarnwick_modes/modes.hpp>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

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
int run_help(int, char**) {
  const std::string text = help_text();
  // Flushing here turns a failed write into status 1; buffered text could otherwise fail unnoticed
  // at exit.
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

constexpr Mode MODES[] = {
    {"hook", run_hook},
    {"danger-hook", run_danger_hook},
    {"kb", run_kb},
    {"control", run_control},
    {"help", run_help},
    {"--help", run_help},
    {"-h", run_help},
};

}  // namespace

std::string beside_self(std::string_view name) {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the path is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string(name);
  std::string path(self, static_cast<size_t>(n));
  // Keeps the slash: /opt/bin/tarnwick gives /opt/bin/ and then the name.
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

std::string help_text() {
  std::string out =
      "usage: tarnwick                 opens the window (the one window of the state folder)\n"
      "       tarnwick help            prints this text (also --help, -h)\n"
      "\n"
      "Modes run by the agents' hooks and tools:\n"
      "  tarnwick hook pre-tool [<calls file>] < <hook input JSON>\n"
      "      the safety floor: exits 0 to allow a tool call, 2 to block it\n"
      "  tarnwick danger-hook <worktree> < <hook input JSON>\n"
      "      asks the user before a dangerous command runs\n"
      "  ";
  // Cuts seven characters without looking, so control_cli::USAGE must begin with "usage: ".
  out += std::string(control_cli::USAGE).substr(std::string_view("usage: ").size());
  out += "\n      the computer-control server (MCP over standard input and output)\n  ";
  // The knowledge base's usage, indented under this list.
  std::string_view kb = kb_cli::USAGE;
  if (kb.starts_with("usage: ")) kb.remove_prefix(std::string_view("usage: ").size());
  // The last newline leaves two spaces behind, which the loop after this one removes.
  for (char c : kb) {
    out += c;
    if (c == '\n') out += "  ";
  }
  while (out.ends_with(' ')) out.pop_back();
  if (!out.ends_with('\n')) out += '\n';
  out += "      the project's knowledge base\n"
         "\n"
         "Environment:\n"
         "  TARNWICK_HOME   the state folder (default ~/.local/share/tarnwick)\n";
  return out;
}

std::optional<int> dispatch(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  for (const Mode& mode : MODES) {
    if (std::strcmp(argv[1], mode.name) == 0) return mode.run(argc, argv);
  }
  return std::nullopt;
}

}  // namespace tarnwick::modes
