// The Claude desktop chat watch reads a real program's windows over AT-SPI:
// on a private X server and a private session bus where at-spi2-core's bus
// runs, a GTK window whose button reads "Stop response" is writing; once
// the button reads "Send" it is not, and no other program is.

#include <Pemma/Agents/ClaudeDesktopAx.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <platform/desktop/control_grants.hpp>
#include <platform/process.hpp>

#include "private_x.hpp"
#include "test_bus.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The script talks to the test in lines: "ready" half a second into the main loop, then "changed"
// in reply to "done". Each print is flushed, as Python would otherwise buffer output to a pipe.
// The timeout runs once because print returns None, while the input watch returns True to stay
// installed.
constexpr const char* WINDOW = R"(import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
win = Gtk.Window(title="Claude")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
box.add(Gtk.Label(label="An answer being written"))
button = Gtk.Button(label="Stop response")
box.add(button)
win.add(box)
win.show_all()
def command(source, condition):
    line = sys.stdin.readline().strip()
    if line == "done":
        button.set_label("Send")
        print("changed", flush=True)
    return True
GLib.io_add_watch(sys.stdin, GLib.IO_IN, command)
GLib.timeout_add(500, lambda: print("ready", flush=True) and False)
Gtk.main()
)";

// Collects output until the needle appears, the stream ends or 30 seconds pass. Text stays in got
// between calls, so a later call needs a needle that cannot have been printed earlier.
bool waitForLine(int fd, const std::string& needle, std::string& got) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (got.find(needle) == std::string::npos && Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // The 100 ms limit on each poll lets the loop look at the deadline even when the program
    // prints nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  return got.find(needle) != std::string::npos;
}

using tw_test::result;

// Ends a spawned program on every way out of the scope. The negative pid signals a whole process
// group, so the program has to lead its own; waitpid then reaps it.
struct Group {
  pid_t pid = -1;
  ~Group() {
    if (pid > 0) {
      ::kill(-pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// Inside the private bus.
void child() {
  const fs::path script = fs::path(std::getenv("HOME")) / "window.py";
  // The temporary stream closes at the end of this statement, so the script is fully on disk
  // before Python starts.
  std::ofstream(script) << WINDOW;
  auto launcher = platform::process::spawn_piped({.argv = {"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}},
                                                 false, false, false);
  if (!launcher) return result("error launcher");
  Group bus{launcher->pid};
  const auto until = Clock::now() + std::chrono::seconds(20);
  // The accessibility bus must answer before the GTK program starts, because GTK 3 connects to it
  // while initialising.
  while (!platform::desktop::control_grants::atspi_bus() && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!platform::desktop::control_grants::atspi_bus()) return result("error bus");
  auto gtk = platform::process::spawn_piped({.argv = {"/usr/bin/python3", script.string()}}, true, true, false);
  if (!gtk) return result("error window");
  // Declared after the bus guard and so destroyed before it: the window goes first, its bus last.
  Group window{gtk->pid};
  std::string said;
  if (!waitForLine(gtk->out, "ready", said)) return result("error not shown");
  result(std::string("writing ") + (ClaudeDesktopAx::isWriting(gtk->pid) ? "yes" : "no"));
  // Asked while the GTK window still shows its stop button, so a "no" proves that the answer
  // belongs to one process.
  result(std::string("other ") + (ClaudeDesktopAx::isWriting(::getpid()) ? "yes" : "no"));
  platform::process::write_without_sigpipe(gtk->in, "done\n", 5);
  if (!waitForLine(gtk->out, "changed", said)) return result("error no change");
  // The script prints "changed" only after setting the label, so this reading cannot precede the
  // new text.
  result(std::string("after ") + (ClaudeDesktopAx::isWriting(gtk->pid) ? "yes" : "no"));
}

// The test runs in two roles: the outer run prepares the display and bus and starts this same test
// by name as "ax", and that inner run reports through result lines.
TEST(ClaudeDesktopAx, AStopResponseButtonMeansAReplyIsBeingWritten) {
  if (tw_test::bus_child_role() == "ax") {
    child();
    return;
  }
  if (!tw_test::bus_child_role().empty()) GTEST_SKIP();
  for (const char* needed : {"/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
    if (!fs::exists(needed)) FAIL() << needed << " is missing (scripts/deps installs at-spi2-core and python3-gi)";
  tw_test::PrivateX x("1280x800x24");
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  const fs::path home = fs::temp_directory_path() / ("pemma-ax-" + std::to_string(::getpid()));
  fs::remove_all(home);
  const auto lines = tw_test::run_in_private_bus("ClaudeDesktopAx.AStopResponseButtonMeansAReplyIsBeingWritten", "ax", home);
  fs::remove_all(home);
  // The whole list is compared, so an "error" line, a missing line or another order fails too.
  EXPECT_EQ(lines, (std::vector<std::string>{"writing yes", "other no", "after no"}));
}

}  // namespace
}  // namespace pemma
