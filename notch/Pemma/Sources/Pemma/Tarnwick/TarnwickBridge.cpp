/*
 * Carries both directions of the link between Pemma and the Tarnwick that started it, under one
 * shared key. The key is read from a descriptor and then stored process-wide without a lock, so it
 * has to be set before other threads use it; until then the environment-based write fails.
 * Requests go out as signed files while a ParentHandle reports the parent running, and ParentWatch
 * waits on such a handle to quit once the parent ends. Feed files come in through a tag check
 * before their JSON is parsed.
 */
#include "TarnwickBridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <platform/desktop/activate.hpp>
#include <platform/desktop/active_window.hpp>
#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <OlvaneKit/Shared/Uuid.hpp>

namespace pemma {

namespace fs = std::filesystem;

namespace {

std::mutex counterLock;
std::uint64_t counter = 0;

auto nowMs() -> std::uint64_t {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
  return ms.count() < 0 ? 0 : std::uint64_t(ms.count());
}

auto parentPid() -> std::optional<pid_t> {
  const char* text = std::getenv("TARNWICK_PID");
  if (!text) return std::nullopt;
  std::string_view s(text);
  long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be a number, so "12x" is refused. Values of 1 and below are refused too:
  // kill() takes 0 and negative numbers as process groups or every process, not as one parent.
  if (ec != std::errc() || end != s.data() + s.size() || value <= 1) return std::nullopt;
  return pid_t(value);
}

std::optional<link::LinkKey> processKey;

}  // namespace

std::optional<link::LinkKey> takeLinkKey(int fd) {
  link::LinkKey key{};
  std::size_t got = 0;
  // The 5 s cover the whole key: bytes that arrive in pieces share one deadline, and an
  // interrupted poll goes on with the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got < key.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, int(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  // Nothing this process starts may read what is left of the pipe.
  if (int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, fd);
    ::close(null);
  }
  if (got < key.size()) return std::nullopt;
  return key;
}

const std::optional<link::LinkKey>& linkKey() { return processKey; }

void setLinkKey(std::optional<link::LinkKey> key) { processKey = key; }

ParentHandle ParentHandle::fromEnvironment() {
  if (auto pid = parentPid()) return ParentHandle(*pid);
  return ParentHandle();
}

ParentHandle::ParentHandle(pid_t pid) : pid_(pid), named_(true) {
  fd_ = int(::syscall(SYS_pidfd_open, pid, 0));
  // The errno decides what follows: ESRCH means that the parent is gone, while another error, such
  // as ENOSYS from an older kernel, makes byPid() true and the pid is followed instead.
  if (fd_ < 0) openError_ = errno;
}

ParentHandle::~ParentHandle() {
  if (fd_ >= 0) ::close(fd_);
}

ParentHandle::ParentHandle(ParentHandle&& other) noexcept
    : fd_(other.fd_), pid_(other.pid_), openError_(other.openError_), named_(other.named_) {
  // The descriptor has one owner; without this reset both destructors would close it, and the
  // second close could hit an unrelated file that got the same number.
  other.fd_ = -1;
}

// Signal 0 delivers nothing and only tests the pid. EPERM counts as existing, because the process
// is there but belongs to someone else.
bool ParentHandle::pidExists() const { return pid_ > 1 && (::kill(pid_, 0) == 0 || errno != ESRCH); }

// The time left is worked out anew on each pass, so interrupted polls do not stretch the limit.
// When following a pid, the check runs every 50 ms and may overrun by one step: a limit of 120 ms
// gives up at about 150. A limit of 0 still looks once.
bool ParentHandle::endsWithin(int limitMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (fd_ >= 0) {
      pollfd p{fd_, POLLIN, 0};
      const int polled = ::poll(&p, 1, int(std::max<std::int64_t>(left.count(), 0)));
      if (polled > 0) return true;  // a pidfd turns readable when its process ends
      if (polled == 0 || errno != EINTR) return false;
      continue;
    }
    if (!pidExists()) return true;
    if (left.count() <= 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool ParentHandle::alive() const {
  // Without a pidfd a write needs a parent that can be signalled.
  if (fd_ < 0) return byPid() && ::kill(pid_, 0) == 0;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;  // a pidfd turns readable when its process ends
}

bool TarnwickBridge::writeTo(const fs::path& inbox, const ParentHandle& parent, const link::LinkKey& key,
                             const link::PemmaRequest& request) {
  if (!parent.alive()) return false;
  std::string bytes = link::write_request(request);
  if (bytes.empty()) return false;
  std::uint64_t n;
  {
    // The lock covers just the increment, so two threads writing within the same millisecond still
    // get different numbers, such as 1 and 2, in their file names.
    std::lock_guard guard(counterLock);
    n = ++counter;
  }
  std::string name = link::request_file_name(nowMs(), n, link::request_name_kind(request), Uuid::random().text());
  if (auto made = link::make_private_folder(inbox); !made) return false;
  // write_atomic's temporary name ends in ".tmp", which the poller never lists.
  return link::write_signed(key, inbox, name, bytes).has_value();
}

bool TarnwickBridge::write(const link::PemmaRequest& request) {
  const char* inbox = std::getenv("TARNWICK_PEMMA_INBOX");
  if (!inbox || !*inbox) return false;
  if (!linkKey()) return false;
  // Opened by the first call that finds an inbox and a key, then kept until the process ends.
  // Later calls therefore test the same process, even if TARNWICK_PID has changed or its pid has
  // been reused.
  static ParentHandle parent = ParentHandle::fromEnvironment();
  return writeTo(inbox, parent, *linkKey(), request);
}

bool TarnwickBridge::write(std::string_view kind, std::string_view section) {
  if (kind != "open_settings") return false;
  return write(link::OpenSettings{std::string(section)});
}

std::optional<std::filesystem::path> TarnwickBridge::program() {
  std::error_code ec;
  // When the link cannot be read, the search falls through to PATH instead of failing.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto beside = self.parent_path() / "tarnwick";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return platform::process::find_program("tarnwick");
}

std::expected<void, std::string> TarnwickBridge::start() {
  const bool es = platform::lang::spanish();
  const auto found = program();
  if (!found)
    return std::unexpected(es ? "La sesión no puede abrirse en Tarnwick: no hay ningún programa tarnwick junto a pemma ni en el PATH."
                              : "The session cannot open in Tarnwick: there is no tarnwick program beside pemma or on PATH.");
  const platform::process::Command command{.argv = {found->string()}, .new_session = true};
  if (auto started = platform::process::spawn_detached(command); !started)
    return std::unexpected((es ? "Tarnwick no pudo arrancar: " : "Tarnwick could not start: ") + started.error().text());
  return {};
}

bool TarnwickBridge::activateParent() {
  auto pid = parentPid();
  if (!pid) return false;
  Display* display = ::XOpenDisplay(nullptr);
  if (!display) return false;
  bool raised = false;
  Atom clients = ::XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (::XGetWindowProperty(display, DefaultRootWindow(display), clients, 0, 4096, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands out format 32 data as an array of unsigned long, even where a long has 64 bits,
    // so the cast must not be to a 32-bit type.
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && !raised; ++i) {
      auto window = platform::desktop::active_window::describe(display, windows[i]);
      if (window && window->pid == int(*pid)) {
        platform::desktop::activate::raise(display, windows[i]);
        raised = true;
      }
    }
  }
  if (data) ::XFree(data);
  ::XCloseDisplay(display);
  return raised;
}

// A handle that names no parent starts no thread, and `quit` is never called. Otherwise `quit`
// runs on the watch thread, so it must not destroy this object there: the destructor joins that
// very thread. A parent already gone when its handle was opened matches neither branch below and
// leads straight to `quit`.
ParentWatch::ParentWatch(ParentHandle parent, std::function<void()> quit)
    : parent_(std::move(parent)), wake_(::eventfd(0, EFD_CLOEXEC)) {
  if (!parent_.named()) return;
  thread_ = std::thread([this, quit = std::move(quit)] {
    if (parent_.fd() >= 0) {
      pollfd fds[2] = {{parent_.fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      // If the parent's end and the destructor's wake-up come together, the parent's end wins and
      // `quit` still runs.
      if (!(fds[0].revents & POLLIN)) return;  // woken by the destructor
    } else if (parent_.byPid()) {
      for (;;) {
        pollfd wake{wake_, POLLIN, 0};
        const int woken = ::poll(&wake, 1, PID_POLL_MS);
        if (woken > 0) return;  // the destructor
        if (woken == 0 && !parent_.pidExists()) break;
      }
    }
    appendAppLog("lk.log", "Pemma: tarnwick is gone; quitting");
    quit();
    // The orderly end has 3 s; then the process ends regardless.
    pollfd wake{wake_, POLLIN, 0};
    // Only a timeout forces the exit. The destructor's write makes the poll return 1, and the
    // thread then ends normally.
    if (::poll(&wake, 1, 3000) == 0) std::_Exit(0);
  });
}

ParentWatch::~ParentWatch() {
  std::uint64_t one = 1;
  // The value is never read back, so the eventfd stays readable and wakes whichever poll the
  // thread reaches next. It is closed only after the join, since the thread may still be polling
  // it.
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
}

auto feedStamp(const fs::path& path) -> std::optional<FeedStamp> {
  struct stat st {};
  // lstat does not follow links, so a symbolic link gives no stamp even when it points to a
  // regular file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FeedStamp{std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, std::uint64_t(st.st_ino)};
}

auto readSignedFeedFile(const fs::path& file, const link::LinkKey& key, std::uint64_t limit)
    -> std::expected<std::string, std::string> {
  auto read = link::read_regular_file(file, limit);
  if (!read) return std::unexpected(read.error().message());
  auto json = link::verified(key, file.filename().string(), read->bytes);
  // The file's name goes into the check along with its bytes. Only a failed check deletes the
  // file; a failed read above leaves it in place.
  if (!json) {
    link::remove_read_file(file, *read);
    return std::unexpected("not written by tarnwick (no valid tag line); deleted unread");
  }
  return std::string(*json);
}

auto readFeedSessions(const fs::path& folder, const link::LinkKey& key) -> std::expected<link::FeedSessions, std::string> {
  auto bytes = readSignedFeedFile(folder / "sessions.json", key, 16u << 20);
  if (!bytes) return std::unexpected(bytes.error());
  auto sessions = link::read_sessions(*bytes);
  if (!sessions) return sessions;
  for (const auto& project : sessions->projects)
    for (const auto& s : project.sessions) {
      // Normalising moves any ".." that climbs out to the front, so testing the first part is
      // enough: "a/../x.png" becomes "x.png" and passes, while "a/../../x.png" becomes "../x.png"
      // and rejects the whole file. An empty face is rejected as well.
      fs::path face = fs::path(s.face).lexically_normal();
      if (face.is_absolute() || face.empty() || *face.begin() == "..")
        return std::unexpected("face outside the feed folder: " + s.face);
    }
  return sessions;
}

}  // namespace pemma
