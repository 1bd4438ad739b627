// Bringing an agent's terminal forward: the window of a running terminal is
// asked for as the active window (the test plays the window manager that
// receives the request), else its desktop entry is launched.

// gtest before Xlib, whose None macro clashes with its names.
#include <gtest/gtest.h>

#include <Pemma/Island/HookIsland.hpp>
#include <platform/desktop/activate.hpp>

#include <X11/Xutil.h>
#include <platform/x11_names.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace activate = platform::desktop::activate;
using namespace std::chrono_literals;

/// Sets an environment variable for the test's lifetime.
struct ScopedEnv {
  std::string name;
  // Empty when the variable was not set at all, which the destructor must tell apart from a
  // variable set to an empty string.
  std::optional<std::string> old;
  ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
    // The value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer that getenv returned.
    if (const char* v = std::getenv(name.c_str())) old = v;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // The environment belongs to the whole process, so the earlier state has to come back even when
  // a test returns early; otherwise later tests would inherit a dead display or folder.
  ~ScopedEnv() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

// Each id is held against both halves of a window's WM_CLASS. Konsole matches though its window
// carries just the last part of the id, ghostty matches by class with an empty instance, and an
// empty id does not match even an empty class.
TEST(HostActivation, WindowClassesThatNameTheTerminal) {
  struct Case {
    const char* id;
    const char* instance;
    const char* windowClass;
    bool match;
  } cases[] = {
      {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true},
      {"kitty", "kitty", "kitty", true},
      {"org.gnome.Terminal", "gnome-terminal-server", "Gnome-terminal", false},
      {"org.kde.konsole", "konsole", "konsole", true},
      {"Alacritty", "Alacritty", "Alacritty", true},
      {"com.mitchellh.ghostty", "", "com.mitchellh.ghostty", true},
      {"kitty", "xterm", "XTerm", false},
      {"", "", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(activate::class_matches(c.id, c.instance, c.windowClass), c.match) << c.id << " " << c.windowClass;
}

TEST(HostActivation, TheRunningTerminalIsAskedForAsTheActiveWindow) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "no private X server";
  Display* display = x.x();
  const Window root = DefaultRootWindow(display);
  // Another program's window, then the terminal's.
  auto window = [&](const char* name) {
    Window w = XCreateSimpleWindow(display, root, 10, 10, 200, 100, 0, 0, 0);
    // Xlib's struct wants non-const pointers, but XSetClassHint just reads the strings, so casting
    // the const away is harmless here.
    XClassHint hint{const_cast<char*>(name), const_cast<char*>(name)};
    XSetClassHint(display, w, &hint);
    XMapWindow(display, w);
    return w;
  };
  window("xterm");
  const Window terminal = window("org.wezfurlong.wezterm");
  // Makes the server process both windows and their classes before another connection looks for
  // them.
  XSync(display, False);
  EXPECT_EQ(activate::find_window(display, "org.wezfurlong.wezterm"), terminal);
  EXPECT_EQ(activate::find_window(display, "kitty"), 0u);

  // The test is the window manager: it receives the request.
  Display* manager = XOpenDisplay(x.display().c_str());
  ASSERT_NE(manager, nullptr);
  // One client at a time may select SubstructureRedirectMask on a root window, so this needs a
  // server without a window manager. Requests for the active window are sent to the root window,
  // and this selection is what brings them to the test.
  XSelectInput(manager, root, SubstructureRedirectMask | SubstructureNotifyMask);
  // The selection must be in force before activateHost sends its message, since the server does
  // not keep events for clients that select them later.
  XSync(manager, False);
  // activateHost takes no display argument; the environment leads it to the private server.
  ScopedEnv env("DISPLAY", x.display());
  EXPECT_TRUE(pemma::activateHost(std::string("org.wezfurlong.wezterm")));
  const Atom active = XInternAtom(manager, "_NET_ACTIVE_WINDOW", False);
  bool asked = false;
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!asked && std::chrono::steady_clock::now() < until) {
    // Checking XPending first keeps XNextEvent from blocking, so a request that never comes ends
    // at the ten second deadline instead of hanging the test.
    while (XPending(manager) > 0) {
      XEvent event;
      XNextEvent(manager, &event);
      // The window is compared too: a request that named the xterm window would not count.
      if (event.type == ClientMessage && event.xclient.message_type == active && event.xclient.window == terminal) asked = true;
    }
    if (!asked) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(asked);

  XCloseDisplay(manager);
}

TEST(HostActivation, AClosedTerminalIsLaunchedFromItsDesktopEntry) {
  tw_test::TempHome home;
  const fs::path marker = home.path() / "launched";
  fs::create_directories(home.path() / "data" / "applications");
  // Running the entry's command creates the marker file, which shows that the entry was really
  // executed and not merely found.
  std::ofstream(home.path() / "data" / "applications" / "kitty.desktop")
      << "[Desktop Entry]\nType=Application\nName=kitty\nExec=/usr/bin/touch " << marker.string() << "\n";
  ScopedEnv data("XDG_DATA_HOME", (home.path() / "data").string());
  // This folder is never created, so entries installed on the machine cannot be found in place of
  // the test's own.
  ScopedEnv dirs("XDG_DATA_DIRS", (home.path() / "none").string());
  ScopedEnv noDisplay("DISPLAY", ":4242");  // no X server: no window to raise

  EXPECT_EQ(activate::desktop_entry("kitty"), (home.path() / "data" / "applications" / "kitty.desktop").string());
  EXPECT_EQ(activate::desktop_entry("../kitty"), std::nullopt);
  EXPECT_EQ(activate::desktop_entry("Alacritty"), std::nullopt);
  // The outcome reports the launch, not the end of the launched command, so the marker is waited
  // for below.
  EXPECT_EQ(activate::activate("kitty"), activate::Outcome::launched);
  auto until = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fs::exists(marker));
  // Not installed: nothing to do, yet a known terminal; an unknown id is refused.
  EXPECT_EQ(activate::activate("Alacritty"), activate::Outcome::none);
  EXPECT_TRUE(pemma::activateHost(std::string("Alacritty")));
  // Both a name outside the known terminals and a missing host give false, unlike the known
  // terminal above that has nothing to raise or launch.
  EXPECT_FALSE(pemma::activateHost(std::string("org.example.NotATerminal")));
  EXPECT_FALSE(pemma::activateHost(std::nullopt));
}

}  // namespace
