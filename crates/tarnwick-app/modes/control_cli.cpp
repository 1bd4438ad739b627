/*
 * Takes a control command line from its arguments to a running server, either serving in this
 * process through `run_and_exit` or replacing it through `hand_over`. Both parse first, then check
 * the stop file of a known folder. Each error goes to `fail`, which does not return, so the lines
 * after a check may dereference its result.
 */
#include <tarnwick_modes/control_cli.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <tarnwick_core/json/quoted.hpp>
#include <tarnwick_modes/kb_args.hpp>
#include <platform/files.hpp>

namespace tarnwick::control_cli {

namespace fs = std::filesystem;

std::expected<std::optional<fs::path>, std::string> parse(const std::vector<std::string>& args) {
  // Success with an empty optional: callers test the outer value for bad arguments, then the inner
  // one for a folder.
  if (args.size() == 1 && args[0] == "mcp") return std::optional<fs::path>{};
  if (args.size() == 3 && args[0] == "mcp" && args[1] == "--state-dir" && !args[2].empty())
    return std::optional<fs::path>{fs::path(args[2])};
  return std::unexpected("unknown arguments " + tarnwick_core::quoted::debug_list(args));
}

std::expected<bool, std::string> stopped(const fs::path& state_dir) {
  const fs::path file = state_dir / "control" / "stop";
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) return true;
  // Only a missing entry counts as not stopped. Another error, such as EACCES, becomes a text that
  // `refuse_when_stopped` passes on, so a stop file that cannot be checked also prevents serving.
  if (errno == ENOENT) return false;
  return std::unexpected("could not check the stop file " + file.string() + ": " + std::strerror(errno));
}

std::optional<std::string> refuse_when_stopped(const fs::path& state_dir) {
  auto is = stopped(state_dir);
  if (!is) return is.error();
  if (*is) return std::string(STOPPED);
  return std::nullopt;
}

void fail(const std::string& text) {
  const std::string out = "tarnwick control: " + text + "\n" + USAGE + "\n\n";
  (void)platform::files::write_all(2, out);
  std::_Exit(1);
}

void run_and_exit(const std::expected<std::vector<std::string>, std::string>& args,
                  const std::function<std::expected<fs::path, std::string>()>& default_state, const Serve& serve) {
  if (!args) fail(args.error());
  auto given = parse(*args);
  if (!given) fail(given.error());
  fs::path state;
  if (*given) {
    state = **given;
  } else {
    auto found = default_state();
    if (!found) fail(found.error());
    state = *found;
  }
  if (auto refused = refuse_when_stopped(state)) fail(*refused);
  if (auto served = serve(state); !served) fail(served.error());
  std::exit(0);
}

void hand_over(int argc, char** argv, const fs::path& server) {
  auto args = kb_args(argc, argv);
  if (!args) fail(args.error());
  auto given = parse(*args);
  if (!given) fail(given.error());
  // Without a folder the default one needs the store's rules: the server
  // program finds it and checks its stop file itself.
  if (*given)
    if (auto refused = refuse_when_stopped(**given)) fail(*refused);
  std::string program = server.string();
  // `program` must outlive the `execv` call, since argv[0] points into its buffer.
  argv[0] = program.data();
  ::execv(program.c_str(), argv);
  fail("could not start the control server " + program + ": " + std::strerror(errno));
}

}  // namespace tarnwick::control_cli
