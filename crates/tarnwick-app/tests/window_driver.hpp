#pragma once
// Drives the real window program from outside, as a user would (under
// xvfb-run): starts tarnwick-window on the test's folders, finds its X
// window, types keys and resizes it with xdotool, takes screenshots of it
// with ImageMagick's import, and counts the writes of state.json with inotify.

#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <platform/process.hpp>

namespace tw_test::window_driver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// Runs a helper program to its end (10 s at most); its standard output, or
/// nothing when it failed.
inline std::optional<std::string> tool(std::vector<std::string> argv) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.env_unset = {"TMUX"};
  c.timeout = 10s;
  auto out = platform::process::run(c);
  if (!out || !out->ok()) return std::nullopt;
  return out->out;
}

/// Asks `done` every 50 ms until it holds or `limit` has passed.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

/// The window program while it runs: its process and its X window.
class Window {
 public:
  Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    print_sanitizer_reports(false);
  }

  /// Starts the program with the test's environment and waits for its window.
  std::expected<void, std::string> start(const fs::path& program) {
    platform::process::Command c;
    c.argv = {program.string()};
    c.env_unset = {"TMUX"};
    c.env_set = {{"TARNWICK_UPDATE_HOST", "127.0.0.1:9"}, {"SHELL", "/bin/sh"}};
    // Under the sanitizers, the program's reports go to a file the test
    // prints when the program ends badly (its own output is discarded).
    // Its leak check leaves thread storage out: the loader's list of the
    // libraries opened at run time (the GL driver among them) holds a stale
    // entry at exit that crashed the checker's tracer. Leaving out roots
    // can only report more, never hide a leak.
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
      sanitizer_log_ = fs::temp_directory_path() / ("tw-window-sanitizer-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
      c.env_set.emplace_back("ASAN_OPTIONS", std::string(asan) + ":log_path=" + sanitizer_log_.string());
      const char* lsan = std::getenv("LSAN_OPTIONS");
      c.env_set.emplace_back("LSAN_OPTIONS", std::string(lsan ? lsan : "") + (lsan && *lsan ? ":" : "") + "use_tls=0");
    }
    auto pid = platform::process::spawn_detached(c);
    if (!pid) return std::unexpected("could not start " + program.string());
    pid_ = *pid;
    if (!wait_until([&] {
          auto found = tool({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid_)});
          if (!found || found->empty()) return false;
          id_ = found->substr(0, found->find('\n'));
          return true;
        })) {
      return std::unexpected("no window appeared");
    }
    tool({"xdotool", "windowfocus", "--sync", id_});
    return {};
  }

  /// Types a key chord ("ctrl+shift+b") into the focused window.
  bool key(const std::string& chord) {
    tool({"xdotool", "windowfocus", "--sync", id_});
    return tool({"xdotool", "key", "--delay", "60", chord}).has_value();
  }

  /// Sets the window's inner size.
  bool resize(int width, int height) {
    return tool({"xdotool", "windowsize", id_, std::to_string(width), std::to_string(height)}).has_value();
  }

  /// Saves what the window shows as a PNG.
  bool screenshot(const fs::path& png) {
    fs::create_directories(png.parent_path());
    return tool({"import", "-window", id_, png.string()}).has_value();
  }

  /// Waits for the program to end; its exit status, or nothing when it
  /// did not end in time or was killed by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 15s) {
    int status = 0;
    bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return std::nullopt;
    pid_ = -1;
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    print_sanitizer_reports(!clean);
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }

  bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }

  /// Prints the program's sanitizer reports (when `show`) and removes them.
  void print_sanitizer_reports(bool show) {
    if (sanitizer_log_.empty()) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sanitizer_log_.parent_path(), ec)) {
      if (!entry.path().filename().string().starts_with(sanitizer_log_.filename().string())) continue;
      if (show) {
        std::ifstream in(entry.path());
        std::cerr << "--- the window program's sanitizer report ---\n" << in.rdbuf() << "\n";
      }
      fs::remove(entry.path(), ec);
    }
  }
  const std::string& id() const { return id_; }

 private:
  pid_t pid_ = -1;
  std::string id_;
  fs::path sanitizer_log_;  ///< the prefix of the program's sanitizer reports, under the sanitizers
};

/// Counts the completed writes of one file from the moment it is made: the
/// store writes a temporary file and renames it over the old one, so each
/// write is one rename onto the name. (The temporary file's descriptor is
/// closed after the rename and reports under the new name: not counted.)
class WriteCounter {
 public:
  explicit WriteCounter(const fs::path& file) : name_(file.filename().string()) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO);
  }
  ~WriteCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriteCounter(const WriteCounter&) = delete;
  WriteCounter& operator=(const WriteCounter&) = delete;

  /// The writes seen so far.
  int count() {
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        if (event->len > 0 && name_ == event->name) ++writes_;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return writes_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int writes_ = 0;
};

}  // namespace tw_test::window_driver
