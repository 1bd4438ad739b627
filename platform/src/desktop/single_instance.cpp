#include <platform/desktop/single_instance.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include <platform/log.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>

namespace platform::desktop::single_instance {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view REQUEST = "activate\n";
constexpr std::string_view YIELD = "yield\n";
constexpr std::string_view ANSWER = "ok\n";
constexpr std::string_view REFUSAL = "no\n";

std::error_code last_error() { return {errno, std::generic_category()}; }

struct Held {
  std::mutex lock;
  std::optional<fs::path> path;
  LockFile file;
};
Held& held() {
  static Held h;
  return h;
}

struct Activation {
  std::atomic<bool> pending{false};
  std::atomic<bool> yielding{false};
};
Activation& activation() {
  static Activation a;
  return a;
}

// Checks only the shape of each sequence: a lead byte (C2..F4, and F5..F7
// taken as a three-byte lead) followed by enough continuation bytes. Unlike
// platform::utf8::valid it lets overlong forms, surrogates and code points
// above U+10FFFF through; a busy lock file has always been read this way and
// only its digits matter, so the looser rule stays here.
bool lock_text_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || (n > 1 && c >= 0xF8) || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The pid is written over the old one and the file then cut to its length.
// Cutting first would free the old block and wait on the file system's
// journal at every start, which held up the window by several milliseconds.
std::expected<void, std::error_code> write_pid(int fd, pid_t pid) {
  std::string text = std::to_string(pid);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += static_cast<size_t>(n);
  }
  while (ftruncate(fd, static_cast<off_t>(text.size())) != 0)
    if (errno != EINTR) return std::unexpected(last_error());
  return {};
}

std::expected<std::string, std::error_code> read_all(int fd) {
  std::string text;
  char buf[512];
  for (off_t at = 0;;) {
    ssize_t n = pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
}

// A socket address that reaches `name` in `dir` whatever the folder's path
// length: through the descriptor of the open folder.
struct SocketAddress {
  LockFile dir;
  sockaddr_un addr{};
};

std::expected<SocketAddress, std::string> address_of(const fs::path& socket) {
  SocketAddress a;
  a.dir = LockFile(::open(socket.parent_path().empty() ? "." : socket.parent_path().c_str(),
                          O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (a.dir.fd() < 0) return std::unexpected(fmt::format("{}: {}", socket.parent_path().string(), std::strerror(errno)));
  std::string path = fmt::format("/proc/self/fd/{}/{}", a.dir.fd(), socket.filename().string());
  if (path.size() >= sizeof a.addr.sun_path) return std::unexpected("the socket name is too long");
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
  return a;
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<ucred> peer_of(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

std::string read_line(int fd) {
  std::string text;
  char c;
  while (text.size() < 64) {
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.push_back(c);
    if (c == '\n') break;
  }
  return text;
}

void answer(int client, bool yields) {
  // Only this user's processes may raise our window, or end us.
  auto peer = peer_of(client);
  if (!peer || peer->uid != getuid()) return;
  set_timeouts(client, 1);
  const std::string line = read_line(client);
  Activation& a = activation();
  if (line == REQUEST) {
    a.pending.store(true);
  } else if (line == YIELD && yields) {
    a.yielding.store(true);
  } else {
    if (line == YIELD) (void)!::write(client, REFUSAL.data(), REFUSAL.size());
    return;
  }
  window::wake::request();
  (void)!::write(client, ANSWER.data(), ANSWER.size());
}

void serve(int server, bool yields) {
  for (;;) {
    int client = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    answer(client, yields);
    ::close(client);
  }
}

// The sockets `listen` bound, open for the life of the process (a second
// call leaves the first socket open for its thread), and those `serve` has
// not yet given a thread.
struct Unserved {
  int fd;
  bool yields;
  std::string name;
};
struct Listening {
  std::mutex lock;
  std::vector<LockFile> keep;
  std::vector<Unserved> unserved;
};
Listening& listening() {
  static Listening l;
  return l;
}

/// Sends `request` to the holder (process `pid`) over its socket; true when
/// that very process answered that it did it.
bool ask(const fs::path& lock_path, std::optional<int32_t> pid, std::string_view request) {
  if (!pid) return false;
  auto address = address_of(socket_path(lock_path));
  if (!address) return false;
  LockFile client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd() < 0) return false;
  set_timeouts(client.fd(), 2);
  if (connect(client.fd(), reinterpret_cast<const sockaddr*>(&address->addr), sizeof address->addr) != 0) return false;
  // The answer counts only from the very process the lock file names.
  auto peer = peer_of(client.fd());
  if (!peer || peer->uid != getuid() || peer->pid != *pid) return false;
  if (::write(client.fd(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  return read_line(client.fd()) == ANSWER;
}

}  // namespace

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<int32_t> parse_pid(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::expected<Outcome, std::error_code> acquire(const fs::path& path, pid_t pid) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  LockFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (file.fd() < 0) return std::unexpected(last_error());
  int locked;
  do locked = flock(file.fd(), LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    if (auto written = write_pid(file.fd(), pid); !written) return std::unexpected(written.error());
    return Outcome{Acquired{std::move(file)}};
  }
  if (errno != EWOULDBLOCK) return std::unexpected(last_error());
  auto text = read_all(file.fd());
  if (!text) return std::unexpected(text.error());
  if (!lock_text_utf8(*text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return Outcome{Busy{parse_pid(*text)}};
}

void hold(fs::path path, LockFile file) {
  Held& h = held();
  std::lock_guard guard(h.lock);
  h.file = LockFile();  // the old entry goes first
  h.path = std::move(path);
  h.file = std::move(file);
}

std::optional<fs::path> release() {
  Held& h = held();
  std::lock_guard guard(h.lock);
  if (!h.path) return std::nullopt;
  h.file = LockFile();
  return std::exchange(h.path, std::nullopt);
}

fs::path socket_path(const fs::path& lock_path) { return lock_path.parent_path() / "instance.sock"; }

std::expected<void, std::string> listen(const fs::path& lock_path, bool yields) {
  fs::path socket = socket_path(lock_path);
  auto address = address_of(socket);
  if (!address) return std::unexpected(address.error());
  LockFile server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (server.fd() < 0) return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
  // We hold the lock, so a socket file left there belongs to a copy that ended.
  ::unlink(address->addr.sun_path);
  mode_t old_mask = umask(0077);
  int bound = bind(server.fd(), reinterpret_cast<const sockaddr*>(&address->addr), sizeof address->addr);
  int bind_errno = errno;
  umask(old_mask);
  if (bound != 0) return std::unexpected(fmt::format("{}: {}", socket.string(), std::strerror(bind_errno)));
  if (::listen(server.fd(), 8) != 0) return std::unexpected(fmt::format("{}: {}", socket.string(), std::strerror(errno)));
  Listening& l = listening();
  std::lock_guard guard(l.lock);
  l.unserved.push_back({server.fd(), yields, socket.string()});
  l.keep.push_back(std::move(server));
  return {};
}

void serve() {
  Listening& l = listening();
  std::lock_guard guard(l.lock);
  for (const Unserved& u : l.unserved) {
    auto worker = window::task::Worker::start("tarnwick-instance", [fd = u.fd, yields = u.yields] { serve(fd, yields); });
    if (!worker) {
      platform::log::error(fmt::format("Later copies cannot bring this window forward: {}: {}", u.name, worker.error().text()));
      continue;
    }
    worker->detach();
  }
  l.unserved.clear();
}

bool take_activation() { return activation().pending.exchange(false); }

bool take_yield() { return activation().yielding.exchange(false); }

bool bring_to_front(const fs::path& lock_path, std::optional<int32_t> pid) { return ask(lock_path, pid, REQUEST); }

bool ask_to_yield(const fs::path& lock_path, std::optional<int32_t> pid) { return ask(lock_path, pid, YIELD); }

}  // namespace platform::desktop::single_instance
