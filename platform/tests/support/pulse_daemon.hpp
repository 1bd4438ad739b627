#pragma once
// How a test starts a PulseAudio server of its own, independent of the
// servers other tests start at the same time.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <platform/process.hpp>

namespace tw_test {

/// The command for a PulseAudio server living in `folder` (its home, its
/// runtime folder, its socket `folder/native` open to anyone), loading
/// `modules` (each one "-L" argument) and no default configuration.
///
/// The daemon claims the name "org.PulseAudio1" on its session bus and
/// quits when another server holds it. Every process under one X display
/// without a bus of its own shares the bus D-Bus starts for that display
/// (and the processes of one dbus-run-session share that bus), so a second
/// server beside the first would quit before it answered. Each server is
/// given a bus address that leads to no bus, and starts alone.
inline platform::process::Command pulse_daemon(const std::filesystem::path& folder,
                                               const std::vector<std::string>& modules) {
  platform::process::Command command{
      .argv = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no"},
      .env_set = {{"HOME", folder.string()},
                  {"XDG_RUNTIME_DIR", folder.string()},
                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus").string()}}};
  for (const std::string& m : modules) command.argv.insert(command.argv.end(), {"-L", m});
  command.argv.insert(command.argv.end(),
                      {"-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (folder / "native").string()});
  return command;
}

}  // namespace tw_test
