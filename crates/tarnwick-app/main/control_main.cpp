// `tarnwick-control`: the computer-control server that `tarnwick control mcp`
// hands its process to. It checks the arguments and the stop file again (the
// default state folder is found here) and serves MCP on standard input and
// output. Standard output carries nothing but the MCP stream: what a library
// prints there goes to standard error instead.

#include <fcntl.h>
#include <unistd.h>

#include <tarnwick_app/control/server.hpp>
#include <tarnwick_modes/control_cli.hpp>
#include <tarnwick_modes/kb_args.hpp>

int main(int argc, char** argv) {
  tarnwick::control_cli::run_and_exit(
      tarnwick::kb_args(argc, argv), [] { return tarnwick::kb_state_dir(); },
      [](const std::filesystem::path& state) -> std::expected<void, std::string> {
        const int stream = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (stream < 0) return std::unexpected(std::string("could not start the runtime: standard output is closed"));
        ::dup2(2, 1);
        return tarnwick::control::server::serve(state, 0, stream);
      });
}
