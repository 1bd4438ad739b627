/*
 * Gets a picture from the X server to a file or the CLIPBOARD. `selectZone` runs slop and parses
 * its answer, `shootZone` and `shootMainOutput` return PNG bytes, and `keep` writes them to a
 * private file after `sweep` has removed the old ones. `services` bundles the clipboard, window
 * and paste calls as closures, two of which share a record of what the CLIPBOARD held before a
 * paste. X connections are opened per call and not shared, so the functions can run on different
 * threads.
 */
#include "CaptureDesktop.hpp"

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Flow/DictationPaste.hpp>
#include <platform/desktop/activate.hpp>
#include <platform/desktop/active_window.hpp>
#include <platform/desktop/screen_grab.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/window/png_io.hpp>

namespace pemma::CaptureDesktop {

namespace grab = platform::desktop::screen_grab;

namespace {

/// The default display, closed when it goes.
struct Connection {
  // May be null when there is no display; each user checks `d` before using it.
  Display* d = XOpenDisplay(nullptr);
  ~Connection() {
    if (d) XCloseDisplay(d);
  }
};

std::expected<std::string, std::string> shoot(Display* d, const grab::Bounds& bounds) {
  if (bounds.width == 0 || bounds.height == 0) return std::unexpected(std::string("the screen is empty"));
  auto image = grab::grab(d, bounds);
  if (!image) return std::unexpected(image.error());
  auto png = platform::window::png_io::encode(*image, 6);
  if (!png) return std::unexpected(png.error());
  return std::string(png->begin(), png->end());
}

}  // namespace

std::expected<CaptureZone, SelectFailure> selectZone(std::chrono::milliseconds limit, const std::atomic<bool>* cancel) {
  int screenW = 0, screenH = 0;
  {
    // The block closes the connection before the wait for slop, which can last as long as `limit`.
    Connection c;
    if (!c.d) return std::unexpected(SelectFailure{false, "no X display"});
    screenW = DisplayWidth(c.d, DefaultScreen(c.d));
    screenH = DisplayHeight(c.d, DefaultScreen(c.d));
  }
  if (!platform::process::find_program("slop")) return std::unexpected(SelectFailure{false, "slop is not installed"});
  // With a process group of its own the child can be killed together with anything it started.
  auto child = platform::process::spawn_piped({.argv = {"slop", "-f", "%x %y %w %h"}, .own_group = true}, false, true,
                                              false);
  if (!child) return std::unexpected(SelectFailure{false, child.error().text()});
  // Its answer is read as it comes; the wait ends with the child, the
  // limit or the cancel, and a child still running then is killed.
  std::string answer;
  int status = 0;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ended) {
    // The cancel and the limit are looked at before each wait of at most 20 ms, so a shutdown is
    // noticed quickly.
    if ((cancel && cancel->load()) || std::chrono::steady_clock::now() >= until) break;
    pollfd p{child->out, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buffer[256];
      const ssize_t n = ::read(child->out, buffer, sizeof buffer);
      // Output past the cap is still read but dropped, so a talkative child does not block on a
      // full pipe. A read that starts at 4095 bytes may still add 256.
      if (n > 0 && answer.size() < 4096) answer.append(buffer, std::size_t(n));
    }
    ended = ::waitpid(child->pid, &status, WNOHANG) == child->pid;
  }
  if (!ended) {
    // The kill comes first so that the blocking wait after it can end; that wait reaps the child.
    // Timeout and cancel are both reported as cancelled, with no message.
    platform::process::kill_group(child->pid);
    ::waitpid(child->pid, &status, 0);
    ::close(child->out);
    return std::unexpected(SelectFailure{true, ""});
  }
  // The child may write and exit between the last read and `waitpid`. Those bytes are still in the
  // pipe and are read here up to its end.
  for (;;) {  // what it wrote before it ended
    char buffer[256];
    const ssize_t n = ::read(child->out, buffer, sizeof buffer);
    if (n <= 0 || answer.size() >= 4096) break;
    answer.append(buffer, std::size_t(n));
  }
  ::close(child->out);
  // A slop ended by a signal is treated like an Escape too, not as a failure with a reason.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(SelectFailure{true, ""});  // Escape: 1
  auto zone = parseCaptureZone(answer, screenW, screenH);
  if (!zone) return std::unexpected(SelectFailure{false, "slop's answer is not a zone on the screen"});
  return *zone;
}

std::expected<std::string, std::string> shootZone(const CaptureZone& zone) {
  Connection c;
  if (!c.d) return std::unexpected(std::string("no X display"));
  // Xlib's default handler ends the program on a protocol error, so this has to come before the
  // grab.
  grab::ignore_x_errors();
  return shoot(c.d, {zone.x, zone.y, unsigned(zone.w), unsigned(zone.h)});
}

std::expected<std::string, std::string> shootMainOutput() {
  Connection c;
  if (!c.d) return std::unexpected(std::string("no X display"));
  grab::ignore_x_errors();
  return shoot(c.d, grab::main_bounds(c.d));
}

void sweep(std::chrono::system_clock::duration age) {
  const auto folder = platform::paths::private_temp();
  if (!folder) return;
  // The file clock is used because `last_write_time` answers in it; its epoch need not be the
  // system clock's.
  const auto before = std::filesystem::file_time_type::clock::now() - age;
  std::error_code error;
  for (std::filesystem::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("capture-") || !name.ends_with(".png")) continue;
    // Each entry has an error code of its own, so a file that vanishes meanwhile is skipped and
    // the walk goes on; `error` belongs to the walk itself.
    std::error_code unreadable;
    if (!it->is_regular_file(unreadable) || unreadable) continue;
    const auto written = it->last_write_time(unreadable);
    if (!unreadable && written < before) std::filesystem::remove(it->path(), unreadable);
  }
}

std::expected<std::filesystem::path, std::string> keep(const std::string& png) {
  sweep();
  auto folder = platform::paths::private_temp();
  if (!folder) return std::unexpected(folder.error());
  // Shared by all calls in the process, so two of them do not try the same name. Process 4711
  // starts with "capture-4711-1.png".
  static std::atomic<unsigned> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = *folder / ("capture-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".png");
    // O_EXCL refuses an existing name instead of overwriting it, and the mode is given at
    // creation, so there is no moment at which others could open the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      // An earlier process with the same id may have left this name behind; the next number is
      // tried, up to 100 times.
      if (errno == EEXIST) continue;
      return std::unexpected(std::string("could not keep the capture: ") + std::strerror(errno));
    }
    std::size_t written = 0;
    // `write` may take fewer bytes than it was given, so the rest is offered again from where it
    // stopped.
    while (written < png.size()) {
      const ssize_t n = ::write(fd, png.data() + written, png.size() - written);
      // An interrupted write is repeated. Any other failure removes the file, so no half-written
      // picture stays behind.
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(std::string("could not keep the capture: ") + std::strerror(errno));
      }
      written += std::size_t(n);
    }
    ::close(fd);
    return path;
  }
  return std::unexpected(std::string("could not keep the capture: no free name"));
}

std::vector<ClipboardItem> pngClipboard(const std::string& png, bool transient) {
  std::vector<ClipboardItem> items{{"image/png", "image/png", png}};
  if (transient) items.push_back({"x-kde-passwordManagerHint", "STRING", "secret"});
  return items;
}

ScreenCapture::Services services(DictationClipboard& clipboard, MainQueue& queue) {
  // A paste borrows the CLIPBOARD: what it held is kept when the picture
  // goes on, and given back after the paste unless someone copied since.
  struct Borrowed {
    std::optional<ClipboardSnapshot> before;
    unsigned long takenBefore = 0;
  };
  // The closures are copied and outlive this call, so the record they share is held by a shared
  // pointer.
  auto borrowed = std::make_shared<Borrowed>();
  ScreenCapture::Services s;
  s.putOnClipboard = [&clipboard, borrowed](const std::string& png, bool transient) {
    // Forgets what an earlier put kept if its paste never happened, so old contents cannot come
    // back after a later one.
    borrowed->before.reset();
    // The snapshot has to precede `serve`, which replaces what the CLIPBOARD offers.
    if (transient) borrowed->before = clipboard.snapshot({.item = RESTORE_LIMIT, .total = RESTORE_LIMIT});
    const bool put = clipboard.serve(pngClipboard(png, transient));
    // Read after our own put, so that a later difference means someone took the CLIPBOARD since.
    borrowed->takenBefore = clipboard.takenAway();
    return put;
  };
  s.activate = [](const RunningApp& target) {
    Connection c;
    if (c.d && target.window != 0) platform::desktop::activate::raise(c.d, Window(target.window));
  };
  s.isActive = [](const RunningApp& target) {
    Connection c;
    if (!c.d) return false;
    const auto active = platform::desktop::active_window::active(c.d);
    // A target whose window is 0 has no known window and does not count as active.
    return active && target.window != 0 && active->id == target.window;
  };
  s.sendPaste = [&clipboard, &queue, borrowed] {
    // When the keystroke cannot be sent nothing is given back: the picture stays on the CLIPBOARD
    // for a paste by hand.
    if (!clipboard.typePaste(false)) return false;
    // The exchange empties the record, so a second paste without a new put does not schedule a
    // second restore.
    if (auto before = std::exchange(borrowed->before, std::nullopt)) {
      const unsigned long taken = borrowed->takenBefore;
      // The target fetches the CLIPBOARD some time after the keystroke, and an immediate restore
      // would hand it the old contents. The items sit behind a shared pointer so that copying the
      // callback does not copy up to 32 MiB.
      queue.after(std::chrono::duration<double>(RESTORE_AFTER).count(),
                  [&clipboard, taken, items = std::make_shared<std::vector<ClipboardItem>>(std::move(before->items))] {
                    // If the count was 5 after the put and is 6 now, another program has copied
                    // something, and its contents stay.
                    if (clipboard.takenAway() == taken) clipboard.serve(std::move(*items));
                  });
    }
    return true;
  };
  s.after = [&queue](double seconds, std::function<void()> fn) { queue.after(seconds, std::move(fn)); };
  return s;
}

}  // namespace pemma::CaptureDesktop
