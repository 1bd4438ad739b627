#pragma once
// What the hook tests share: a main queue the test drains by hand, a server
// in a temporary folder with the relay files written beside its socket, a
// plain client, and running the relay as an agent does.

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/HookSocketServer.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/HookServer/HookWire.hpp>
#include <OlvaneKit/HookServer/SocketWatcher.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <optional>
#include <platform/channel.hpp>
#include <platform/process.hpp>
#include <string>
#include <thread>
#include <cstring>
#include <vector>

#include <temp_home.hpp>

namespace pemma::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// The main queue of a test: closures wait until the test runs them.
struct TestQueue {
  platform::channel::SharedChannel<std::function<void()>> jobs = platform::channel::make_channel<std::function<void()>>();
  PostToMain poster() {
    auto channel = jobs;
    return [channel](std::function<void()> job) { channel->send(std::move(job)); };
  }
  /// Runs the next posted closure, waiting up to `limit`; false when none came.
  bool runOne(std::chrono::milliseconds limit = 10s) {
    auto job = jobs->recv_for(limit);
    if (!job) return false;
    (*job)();
    return true;
  }
  /// Runs what has arrived, without waiting.
  int drain() {
    int n = 0;
    while (auto job = jobs->try_recv()) {
      (*job)();
      ++n;
    }
    return n;
  }
};

/// Deadlines on a clock the test moves.
struct FakeTimer : MainTimer {
  Instant clock = instantFromUnix(1'800'000'000);
  std::vector<std::pair<Instant, std::function<void()>>> due;
  Instant now() const override { return clock; }
  void after(double seconds, std::function<void()> work) override { due.emplace_back(clock + secondsOf(seconds), std::move(work)); }
  void advance(double seconds) {
    clock += secondsOf(seconds);
    for (std::size_t i = 0; i < due.size();) {
      if (due[i].first <= clock) {
        auto work = std::move(due[i].second);
        due.erase(due.begin() + static_cast<std::ptrdiff_t>(i));
        work();
      } else {
        ++i;
      }
    }
  }
};

/// Pemma's central state over a private defaults file, with a bus, a main
/// queue the test drains and a clock it moves: what the hook server works on.
struct StateRig {
  tw_test::TempHome home;
  MainQueue mainQueue;
  Defaults defaults{home.path() / "defaults.json", mainQueue};
  AppState state{defaults};
  Bus bus;
  TestQueue queue;
  FakeTimer timer;
};

/// The whole content of a file (empty when it cannot be read).
inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Writes a file, making its folder.
inline void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

/// Backups ("<name>.bak-…") beside a file.
inline int backupsOf(const fs::path& file) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().rfind(file.filename().string() + ".bak-", 0) == 0) ++n;
  return n;
}

/// A connection to a Unix socket at `path`; -1 when it cannot connect.
inline int connectTo(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string p = path.string();
  std::memcpy(address.sun_path, p.data(), std::min(p.size(), sizeof address.sun_path - 1));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Everything the server writes until it closes (or 10 s pass).
inline std::string readAll(int fd, std::chrono::milliseconds limit = 10s) {
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

/// Sends one request, ends the sending side, and gives the whole answer up
/// to the close.
inline std::string exchange(const fs::path& path, std::string_view bytes) {
  int fd = connectTo(path);
  if (fd < 0) return "<no connection>";
  sendAll(fd, bytes);
  ::shutdown(fd, SHUT_WR);
  std::string out = readAll(fd);
  ::close(fd);
  return out;
}

/// Open descriptors of this process.
inline int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

/// This process's open sockets, by descriptor, each with its inode
/// ("socket:[123]"): a number that comes free and is taken again names
/// another socket.
inline std::map<int, std::string> openSockets() {
  std::map<int, std::string> sockets;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:", 0) == 0) sockets[std::stoi(entry.path().filename().string())] = target;
  }
  return sockets;
}

/// The sockets open now that were not open at `before`: what the test's
/// connections left behind on either side, whatever other threads do with
/// their own files.
inline std::map<int, std::string> socketsOpenedSince(const std::map<int, std::string>& before) {
  std::map<int, std::string> opened;
  for (const auto& [fd, target] : openSockets()) {
    auto it = before.find(fd);
    if (it == before.end() || it->second != target) opened[fd] = target;
  }
  return opened;
}

/// Waits up to 60 s for every socket opened since `before` to be closed;
/// gives those still open.
inline std::map<int, std::string> socketsLeftOpenSince(const std::map<int, std::string>& before) {
  auto left = socketsOpenedSince(before);
  for (auto until = std::chrono::steady_clock::now() + 60s; !left.empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
    left = socketsOpenedSince(before);
  }
  return left;
}

/// A relay folder with the relay files, and a server on its socket whose
/// requests land on a test queue.
struct RelayRig {
  tw_test::TempHome home;
  fs::path folder = home.path() / "Pemma";
  TestQueue queue;
  std::unique_ptr<HookSocketServer> server;

  RelayRig() { HookWire::installHookScript(folder); }
  fs::path socket() const { return folder / "lk.sock"; }
  fs::path relay() const { return folder / "lk-hook"; }

  void startServer(HookHandlers handlers, HookServerLimits limits = {}) {
    server = std::make_unique<HookSocketServer>(socket(), std::move(handlers), queue.poster(), limits);
    auto started = server->start();
    if (!started) throw std::runtime_error(started.error());
  }
  void stopServer() {
    server.reset();
    fs::remove(socket());
  }

  /// Serves the queue until `done` holds or 15 s pass. An event is never
  /// answered, so the relay may be gone before the server has read it.
  template <typename Pred>
  void serveUntil(Pred done) {
    for (auto until = std::chrono::steady_clock::now() + 15s; !done() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(5ms);
      queue.drain();
    }
  }

  /// Runs the relay as an agent does: `shell` (dash or bash) with lk-hook,
  /// the arguments, the JSON on standard input.
  platform::process::Output runRelay(const std::vector<std::string>& args, const std::string& input,
                                     const std::string& shell = "dash",
                                     std::vector<std::pair<std::string, std::string>> env = {}) const {
    platform::process::Command command;
    command.argv = {shell, relay().string()};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.stdin_data = input;
    command.timeout = 60s;
    command.cwd = home.path();
    command.env_set = std::move(env);
    command.env_unset = {"OLVANE_SOCKET", "TERM_PROGRAM", "ITERM_SESSION_ID", "TERM_SESSION_ID",
                         "__CFBundleIdentifier", "CLAUDE_CODE_ENTRYPOINT", "GEMINI_SESSION_ID", "CODEX_HOME",
                         // the terminal the tests run in, read when no bundle id is set
                         "GNOME_TERMINAL_SCREEN", "GNOME_TERMINAL_SERVICE", "PTYXIS_VERSION", "KONSOLE_VERSION", "TILIX_ID",
                         "ALACRITTY_WINDOW_ID", "ALACRITTY_SOCKET", "KITTY_WINDOW_ID", "WEZTERM_PANE", "GHOSTTY_RESOURCES_DIR"};
    auto out = platform::process::run(command);
    if (!out) return platform::process::Output{-1, 0, "", out.error().text()};
    return *out;
  }

  /// The relay started on a thread of its own, for requests it waits on.
  std::future<platform::process::Output> startRelay(std::vector<std::string> args, std::string input,
                                                    std::string shell = "dash",
                                                    std::vector<std::pair<std::string, std::string>> env = {}) const {
    return std::async(std::launch::async, [this, args, input, shell, env] { return runRelay(args, input, shell, env); });
  }
};

}  // namespace pemma::test
