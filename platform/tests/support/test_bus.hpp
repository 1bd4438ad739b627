#pragma once
// Runs one test of this program again inside `dbus-run-session`, so that it
// gets a private session bus of its own (the bus connection of a process is
// made once and kept). The child test reads TW_BUS_CHILD to know its role and
// prints "RESULT <line>" lines that the parent checks.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <platform/process.hpp>

namespace tw_test {

/// The role given to the child, or empty in the normal run.
inline std::string bus_child_role() {
  const char* role = std::getenv("TW_BUS_CHILD");
  return role ? role : "";
}

/// Prints one "RESULT <line>" line for the parent, at once: the child may be
/// killed at its limit, and what it said before must reach the parent.
inline void result(const std::string& line) {
  std::printf("RESULT %s\n", line.c_str());
  std::fflush(stdout);
}

/// Runs `test` (a full gtest name) of this program in a private bus with
/// HOME and the XDG folders in `home`; returns the "RESULT " lines in order.
/// `limit` bounds the whole child run (its own waits are shorter).
inline std::vector<std::string> run_in_private_bus(const std::string& test, const std::string& role,
                                                   const std::filesystem::path& home,
                                                   std::chrono::seconds limit = std::chrono::seconds(90)) {
  namespace fs = std::filesystem;
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all);
  // A bus that starts no services by itself: only what the child starts runs.
  fs::path config = home / "bus.conf";
  if (FILE* f = std::fopen(config.c_str(), "w")) {
    std::fputs(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
        f);
    std::fclose(f);
  }
  platform::process::Command c;
  c.argv = {"dbus-run-session", "--config-file=" + config.string(), "--", fs::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=" + test};
  c.env_set = {{"TW_BUS_CHILD", role},
               {"HOME", home.string()},
               {"XDG_DATA_HOME", (home / "data").string()},
               {"XDG_CONFIG_HOME", (home / "config").string()},
               {"XDG_CACHE_HOME", (home / "cache").string()},
               {"XDG_STATE_HOME", (home / "state").string()},
               {"XDG_RUNTIME_DIR", (home / "runtime").string()}};
  c.timeout = limit;
  std::vector<std::string> results;
  auto out = platform::process::run(c);
  if (!out) return {"ERROR " + out.error().text()};
  size_t start = 0;
  while (start < out->out.size()) {
    size_t end = out->out.find('\n', start);
    if (end == std::string::npos) end = out->out.size();
    std::string line = out->out.substr(start, end - start);
    if (line.rfind("RESULT ", 0) == 0) results.push_back(line.substr(7));
    start = end + 1;
  }
  if (!out->ok()) results.push_back("EXIT " + std::to_string(out->exit_code) + " " + out->out + out->err);
  return results;
}

}  // namespace tw_test
