#include <term_view/pty.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace term_view::pty {

LoopQueue::LoopQueue() { wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

LoopQueue::~LoopQueue() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void LoopQueue::send(LoopMessage message) {
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    items_.push_back(std::move(message));
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

std::deque<LoopMessage> LoopQueue::take() {
  uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  std::lock_guard guard(lock_);
  return std::exchange(items_, {});
}

void LoopQueue::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  items_.clear();
}

namespace {

void set_winsize(int fd, uint16_t lines, uint16_t columns, uint16_t cw, uint16_t ch) {
  winsize ws{};
  ws.ws_row = lines;
  ws.ws_col = columns;
  ws.ws_xpixel = uint16_t(std::min<uint32_t>(uint32_t(columns) * cw, 65535));
  ws.ws_ypixel = uint16_t(std::min<uint32_t>(uint32_t(lines) * ch, 65535));
  ioctl(fd, TIOCSWINSZ, &ws);
}

// Starts the program on the terminal whose master is `master`, without
// copying this process: posix_spawn shares the address space until the exec
// (a fork of the window, some hundreds of megabytes over many threads, stalls
// every thread while its page tables are copied). The child leads a new
// session, and the terminal is the first one that session opens, so it
// becomes its controlling terminal; it is then the child's standard streams.
// Nothing else of ours reaches the program: a descriptor another thread
// opened without close-on-exec (a library's pipe to its own child) would stay
// open in the agent and keep that pipe from ending. Signals are unblocked and
// back to their defaults. A failed chdir or exec comes back as its errno.
std::expected<pid_t, int> spawn_on(int master, const ChildSpec& child, char* const* argv) {
  char slave_name[128];
  if (ptsname_r(master, slave_name, sizeof slave_name) != 0) return std::unexpected(errno);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0 && child.start_directory) rc = posix_spawn_file_actions_addchdir_np(&actions, child.start_directory->c_str());
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);  // glibc has reaped a child that failed
  return pid;
}

}  // namespace

std::expected<std::unique_ptr<IoLoop>, std::string> IoLoop::start(
    const ChildSpec& child, std::shared_ptr<SharedTerm> term, core::EventSink sink) {
  winsize ws{};
  ws.ws_row = child.lines;
  ws.ws_col = child.columns;
  ws.ws_xpixel = uint16_t(child.columns * child.cell_width);
  ws.ws_ypixel = uint16_t(child.lines * child.cell_height);
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    return std::unexpected(fmt::format("could not open a pseudo-terminal: {}", std::strerror(errno)));
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::vector<std::string> args;
  args.push_back(child.program);
  args.insert(args.end(), child.args.begin(), child.args.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The slave stays open here until the child has its own, so the terminal never hangs up between.
  auto spawned = spawn_on(master, child, argv.data());
  ::close(slave);
  if (!spawned) {
    ::close(master);
    return std::unexpected(fmt::format("could not start {}: {}", child.program, std::strerror(spawned.error())));
  }
  const pid_t pid = *spawned;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  std::unique_ptr<IoLoop> loop(new IoLoop());
  loop->master_ = master;
  loop->child_ = pid;
  loop->term_ = std::move(term);
  loop->sink_ = std::move(sink);
  loop->queue_ = std::make_shared<LoopQueue>();
  auto reader = platform::worker::Worker::start("PTY reader", [raw = loop.get()] { raw->run(); });
  if (!reader) {
    kill(pid, SIGHUP);
    waitpid(pid, nullptr, 0);
    ::close(master);
    loop->master_ = -1;
    return std::unexpected(fmt::format("could not start the terminal thread: {}", reader.error().text()));
  }
  loop->thread_ = std::move(*reader);
  return loop;
}

IoLoop::~IoLoop() {
  if (queue_) queue_->send(LoopMessage{LoopMessage::Kind::Shutdown, {}, 0, 0, 0, 0});
  thread_.reset();  // joins
  if (master_ >= 0) ::close(master_);
}

void IoLoop::run() {
  std::string pending;  // input not yet written
  std::vector<char> buffer(1 << 16);
  bool shutdown = false;
  bool child_gone = false;
  while (!shutdown && !child_gone) {
    pollfd fds[2] = {{master_, short(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
                     {queue_->wake_fd(), POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      for (LoopMessage& m : queue_->take()) {
        switch (m.kind) {
          case LoopMessage::Kind::Input: pending += m.bytes; break;
          case LoopMessage::Kind::Resize: set_winsize(master_, m.lines, m.columns, m.cell_width, m.cell_height); break;
          case LoopMessage::Kind::Shutdown: shutdown = true; break;
        }
      }
    }
    if (shutdown) break;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      // Read what is there (up to 1 MiB) and parse it in one lock hold.
      size_t total = 0;
      std::string chunk;
      while (total < (1u << 20)) {
        ssize_t n = ::read(master_, buffer.data(), buffer.size());
        if (n > 0) {
          chunk.append(buffer.data(), size_t(n));
          total += size_t(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (n < 0 && errno != EAGAIN)) child_gone = true;
        break;
      }
      if (!chunk.empty()) {
        {
          std::lock_guard guard(term_->lock);
          term_->core.feed(chunk);
        }
        sink_(core::TerminalEvent{core::EventKind::Wakeup, {}, 0});
      }
    }
    if (!pending.empty() && !child_gone) {
      ssize_t n = ::write(master_, pending.data(), pending.size());
      if (n > 0) pending.erase(0, size_t(n));
      else if (n < 0 && errno != EAGAIN && errno != EINTR) pending.clear();
    }
  }
  queue_->close();
  // Hang the child up and reap it; a child that ignores the hang-up is killed after a second.
  int status = 0;
  pid_t done = waitpid(child_, &status, WNOHANG);
  if (done == 0) {
    kill(child_, SIGHUP);
    ::close(master_);
    master_ = -1;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((done = waitpid(child_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
      usleep(5000);
    }
    if (done == 0) {
      kill(child_, SIGKILL);
      done = waitpid(child_, &status, 0);
    }
  }
  if (done == child_) {
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    sink_(core::TerminalEvent{core::EventKind::ChildExit, {}, code});
  }
  sink_(core::TerminalEvent{core::EventKind::Exit, {}, 0});
}

}  // namespace term_view::pty
