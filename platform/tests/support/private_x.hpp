#pragma once
// A private X server (Xvfb) for tests that move the real pointer, so tests
// running beside them on the shared display are never disturbed, plus a
// pointer and keyboard driven through XTest and GLFW windows on that server.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <platform/process.hpp>

namespace tw_test {

class PrivateX {
 public:
  /// Starts Xvfb on a free display and points $DISPLAY at it; `ok()` tells
  /// whether it came up.
  explicit PrivateX(std::string screen = "1000x700x24") {
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    platform::process::Command command{
        .argv = {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}};
    auto child = platform::process::spawn_piped(command, false, true, false);
    if (!child) return;
    pid_ = child->pid;
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd fd{child->out, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char buffer[32];
      ssize_t n = ::read(child->out, buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, std::size_t(n));
    }
    ::close(child->out);
    if (number.find('\n') == std::string::npos) return;
    display_ = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", display_.c_str(), 1);
    input_ = XOpenDisplay(display_.c_str());
  }

  ~PrivateX() {
    if (input_ != nullptr) XCloseDisplay(input_);
    if (pid_ > 0) {
      // A clean end removes the server's lock file and socket.
      ::kill(pid_, SIGTERM);
      int status = 0;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= until) {
          platform::process::kill_group(pid_);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::usleep(2000);
      }
    }
    if (old_display_) ::setenv("DISPLAY", old_display_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  bool ok() const { return input_ != nullptr; }
  const std::string& display() const { return display_; }
  /// The test's own connection (for XTest and plain windows).
  Display* x() const { return input_; }

  void move(int x, int y) {
    XTestFakeMotionEvent(input_, -1, x, y, CurrentTime);
    XSync(input_, False);
  }
  void button(bool down) {
    XTestFakeButtonEvent(input_, 1, down ? True : False, CurrentTime);
    XSync(input_, False);
  }
  void escape(bool down) {
    XTestFakeKeyEvent(input_, XKeysymToKeycode(input_, XK_Escape), down ? True : False, CurrentTime);
    XSync(input_, False);
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> old_display_;
  Display* input_ = nullptr;
};

}  // namespace tw_test
