// The screen capture's desktop half on a private X server: a zone dragged
// through slop over a test picture, its pixels read back from the PNG, the
// picture served on the CLIPBOARD as another program reads it (xclip), and
// Ctrl+V typed into a real window.

#include <Pemma/Capture/CaptureDesktop.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include <future>
#include <thread>

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Flow/DictationPaste.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/window/png_io.hpp>

// Last: Xlib's macros would spoil the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include "private_x.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
namespace png_io = platform::window::png_io;

// Runs the zone selection, the screenshot and the clipboard against a private X server, with a
// simulated pointer and keyboard as the user and xclip as the other program. Selecting a zone
// blocks, so it runs on a second thread while the test waits for slop to take the pointer, drags
// or presses Escape, and collects the answer from the future. Waits on the server poll through
// this helper, which tests its condition before the clock and so looks at least once. The last
// test turns the main queue by hand, since giving the clipboard back is delayed work.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Channels are 16 bits wide, so 0xffff is full. The server chooses the pixel value for the
// screen's colormap, which is why it is asked and not computed.
unsigned long rgb(Display* d, unsigned short r, unsigned short g, unsigned short b) {
  XColor c{};
  c.red = r, c.green = g, c.blue = b;
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
  return c.pixel;
}

/// A window at (100, 100), 300 by 200: its left half red, its right half
/// blue, painted until the test ends.
struct Picture {
  Display* d;
  Window w;
  explicit Picture(Display* display) : d(display) {
    XSetWindowAttributes a{};
    // Keeps a window manager from moving or framing the window, so the coordinates the tests count
    // on hold.
    a.override_redirect = True;
    a.background_pixel = rgb(d, 0, 0, 0);
    w = XCreateWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &a);
    XMapRaised(d, w);
    paint();
  }
  ~Picture() {
    XDestroyWindow(d, w);
    XSync(d, False);
  }
  // Tests call this again before reading the screen, because the server need not keep what was
  // drawn once something has covered it. The final XSync returns only after the server has handled
  // the drawing.
  void paint() {
    GC gc = XCreateGC(d, w, 0, nullptr);
    XSetForeground(d, gc, rgb(d, 0xffff, 0, 0));
    XFillRectangle(d, w, gc, 0, 0, 150, 200);
    XSetForeground(d, gc, rgb(d, 0, 0, 0xffff));
    XFillRectangle(d, w, gc, 150, 0, 150, 200);
    XFreeGC(d, gc);
    XSync(d, False);
  }
};

/// True once someone else holds the pointer (slop, waiting for the drag).
bool pointerTaken(Display* d) {
  // X offers no plain question about who holds the pointer, so this tries to take it and looks at
  // the refusal.
  const int r = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                             CurrentTime);
  // Let go at once, or the probe itself would keep slop from getting the pointer.
  if (r == GrabSuccess) XUngrabPointer(d, CurrentTime);
  XSync(d, False);
  // Other refusals do not count as taken.
  return r == AlreadyGrabbed;
}

struct CaptureDesktopTest : ::testing::Test {
  tw_test::PrivateX x;
  void SetUp() override {
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(platform::process::find_program("slop")) << "slop is in scripts/deps";
  }
  /// Drags from one point to another as a hand does, in steps.
  void drag(int x0, int y0, int x1, int y1) {
    x.move(x0, y0);
    std::this_thread::sleep_for(200ms);
    x.button(true);
    std::this_thread::sleep_for(200ms);  // slop looks at the button now and then
    // Multiplying before dividing makes the tenth step land exactly on the end: from 200 to 300 it
    // goes 210, 220 and so on to 300.
    for (int i = 1; i <= 10; ++i) {
      x.move(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);  // a hand rests before it lets go
    x.button(false);
  }
};

TEST_F(CaptureDesktopTest, ADraggedZoneIsReadFromTheScreen) {
  Picture picture(x.x());
  // The future's destructor waits for the thread, so if an assertion leaves the test early, the
  // time limit is what ends the wait.
  auto answer = std::async(std::launch::async, [] { return CaptureDesktop::selectZone(60s); });
  // A drag begun before slop holds the pointer would not be seen by it.
  ASSERT_TRUE(within(60s, [&] { return pointerTaken(x.x()); })) << "slop is waiting for the drag";
  picture.paint();
  drag(200, 150, 300, 230);  // across the line between red and blue
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  auto zone = answer.get();
  ASSERT_TRUE(zone) << zone.error().message;
  // A few pixels of slack for the drag; the later checks use the zone as answered, not the one
  // intended.
  EXPECT_NEAR(zone->x, 200, 2);
  EXPECT_NEAR(zone->y, 150, 2);
  EXPECT_NEAR(zone->w, 100, 3);
  EXPECT_NEAR(zone->h, 80, 3);
  picture.paint();
  auto png = CaptureDesktop::shootZone(*zone);
  ASSERT_TRUE(png) << png.error();
  auto image = png_io::decode(std::vector<std::uint8_t>(png->begin(), png->end()));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, unsigned(zone->w));
  ASSERT_EQ(image->height, unsigned(zone->h));
  const auto pixel = [&](unsigned px, unsigned py) {
    // Four bytes a pixel, row after row; alpha is left out of the comparison.
    const std::uint8_t* p = &image->rgba[(std::size_t(py) * image->width + px) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The picture's line between its halves is at x = 250 on the screen.
  const unsigned line = unsigned(250 - zone->x);
  // With the zone at x = 200 the line falls on column 50, so columns 45 and 55 are read. Five
  // pixels each way keep clear of the border.
  EXPECT_EQ(pixel(line - 5, 10), (std::array<int, 3>{255, 0, 0})) << "red left of the line";
  EXPECT_EQ(pixel(line + 5, 10), (std::array<int, 3>{0, 0, 255})) << "blue right of it";
}

TEST_F(CaptureDesktopTest, EscapeEndsTheSelectionWithNoZone) {
  auto answer = std::async(std::launch::async, [] { return CaptureDesktop::selectZone(60s); });
  ASSERT_TRUE(within(60s, [&] { return pointerTaken(x.x()); }));
  // Held as a finger holds it: slop looks at the keys now and then.
  x.escape(true);
  std::this_thread::sleep_for(300ms);
  x.escape(false);
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  auto zone = answer.get();
  ASSERT_FALSE(zone);
  // Cancelling arrives as an error with its own flag, so a caller can tell it from a selection
  // that failed.
  EXPECT_TRUE(zone.error().cancelled);
}

TEST_F(CaptureDesktopTest, TheMainOutputIsTheWholeScreenHere) {
  Picture picture(x.x());
  auto png = CaptureDesktop::shootMainOutput();
  ASSERT_TRUE(png) << png.error();
  auto image = png_io::decode(std::vector<std::uint8_t>(png->begin(), png->end()));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1000u);
  EXPECT_EQ(image->height, 700u);
  // The point (120, 150) lies 20 right of and 50 below the window's corner, inside the red half.
  const std::uint8_t* p = &image->rgba[(std::size_t(150) * image->width + 120) * 4];
  EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{255, 0, 0}));
}

TEST_F(CaptureDesktopTest, AKeptCaptureIsPrivate) {
  auto kept = CaptureDesktop::keep("\x89PNG picture");
  ASSERT_TRUE(kept) << kept.error();
  struct stat st {};
  // lstat does not follow a link, so the mode is that of the entry itself.
  ASSERT_EQ(::lstat(kept->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(kept->parent_path(), *platform::paths::private_temp());
  // The first file still exists here, so the second has to find another name.
  auto again = CaptureDesktop::keep("other");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *kept) << "a new capture never overwrites one";
  std::filesystem::remove(*kept);
  std::filesystem::remove(*again);
}

TEST_F(CaptureDesktopTest, TheClipboardServesThePictureAsOtherProgramsReadIt) {
  DictationClipboard clipboard;
  ASSERT_TRUE(clipboard.available());
  // Bigger than one plain X request, as a real capture is.
  std::string png(600 * 1024, '\0');
  // The pattern repeats every 251 bytes and includes zeros, so a piece lost or shifted in
  // transfer, or a stop at the first zero byte, would show.
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = char(i * 7 % 251);
  struct Case {
    bool transient;
    std::vector<std::string> targets;
  } cases[] = {{false, {"TARGETS", "image/png"}}, {true, {"TARGETS", "image/png", "x-kde-passwordManagerHint"}}};
  for (const Case& c : cases) {
    // The same object serves twice, so the second round also checks that a new entry replaces the
    // old one and its targets.
    ASSERT_TRUE(clipboard.serve(CaptureDesktop::pngClipboard(png, c.transient)));
    auto targets = platform::process::run(
        {.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(targets && targets->ok());
    std::vector<std::string> listed;
    std::size_t at = 0;
    while (at < targets->out.size()) {
      // On a last line without a newline find gives npos, and substr then takes all that remains.
      const std::size_t end = targets->out.find('\n', at);
      listed.push_back(targets->out.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_EQ(listed, c.targets) << c.transient;
    auto read = platform::process::run(
        {.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(read && read->ok());
    EXPECT_EQ(read->out.size(), png.size());
    // Compared as a condition so that a failure does not print 600 KB of bytes.
    EXPECT_TRUE(read->out == png) << "the same bytes";
  }
}

TEST_F(CaptureDesktopTest, PasteTypesControlVIntoTheFocusedWindow) {
  Display* d = x.x();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  // Chosen before mapping, or the MapNotify waited for below could be missed.
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapRaised(d, w);
  XEvent e;
  ASSERT_TRUE(within(30s, [&] { return XCheckTypedWindowEvent(d, w, MapNotify, &e); }));
  // X refuses focus to a window that is not viewable yet, hence the wait above.
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  DictationClipboard clipboard;
  ASSERT_TRUE(clipboard.typePaste(false));
  bool pasted = false;
  ASSERT_TRUE(within(30s, [&] {
    // Control arrives as a key press of its own, so the loop goes through what is queued until V
    // comes with Control held and Shift not.
    while (XCheckTypedWindowEvent(d, w, KeyPress, &e))
      if (XLookupKeysym(&e.xkey, 0) == XK_v && (e.xkey.state & ControlMask) && !(e.xkey.state & ShiftMask)) pasted = true;
    return pasted;
  })) << "Ctrl+V reached the window";
  XDestroyWindow(d, w);
}

TEST_F(CaptureDesktopTest, APasteBorrowsTheClipboardAndGivesItBack) {
  Display* d = x.x();
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
  XMapRaised(d, w);
  XEvent e;
  ASSERT_TRUE(within(30s, [&] { return XCheckTypedWindowEvent(d, w, MapNotify, &e); }));
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  const auto clipboardText = [] {
    auto r = platform::process::run({.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"},
                                     .timeout = std::chrono::seconds(30)});
    // A failed read gives a text that matches neither expected answer.
    return r && r->ok() ? r->out : std::string("(nothing)");
  };
  struct Case {
    const char* what;
    bool copiedMeanwhile;
    const char* after;
  } cases[] = {{"given back", false, "earlier words"}, {"a copy made meanwhile stays", true, "a new copy"}};
  for (const Case& c : cases) {
    // Another program owns the CLIPBOARD with some words.
    DictationClipboard earlier, mine, other;
    ASSERT_TRUE(earlier.serve({{"UTF8_STRING", "UTF8_STRING", "earlier words"}}));
    MainQueue queue;
    // The services put the restoring work on this queue, where it stays until runReady() below.
    ScreenCapture::Services services = CaptureDesktop::services(mine, queue);
    ASSERT_TRUE(services.putOnClipboard("\x89PNG the capture", true)) << c.what;
    ASSERT_TRUE(services.sendPaste()) << c.what;
    // Read before the queue has run, so the picture must still be there.
    auto png = platform::process::run(
        {.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(png && png->ok());
    EXPECT_EQ(png->out, "\x89PNG the capture") << c.what << ": the paste reads the picture";
    if (c.copiedMeanwhile) {
      ASSERT_TRUE(other.serve({{"UTF8_STRING", "UTF8_STRING", "a new copy"}}));
    }
    // The queue runs past the 0.7 s the paste is given.
    const auto until = std::chrono::steady_clock::now() + RESTORE_AFTER + 1s;
    while (std::chrono::steady_clock::now() < until) {
      queue.runReady();
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(clipboardText(), c.after) << c.what;
  }
  XDestroyWindow(d, w);
}

}  // namespace
}  // namespace pemma
