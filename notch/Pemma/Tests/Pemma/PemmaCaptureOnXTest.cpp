// The real `pemma` on a private X server, its screen-capture keys pressed
// through XTest as a user presses them: Super+Shift+S lets the user drag a
// zone (slop) over a test picture and opens the island's capture card, whose
// Copy puts that zone on the CLIPBOARD and whose Paste, under a window
// manager, raises the program the user was in and types Ctrl+V into it;
// whose Ask opens the prompt with the zone as its context; Super+Shift+2
// copies the whole screen. A capture's file leaves the private temporary
// folder once copied, and day-old ones go at the start.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <Pemma/Flow/DictationPaste.hpp>

#include "DesktopScale.hpp"
#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
using namespace std::chrono_literals;
namespace png_io = platform::window::png_io;

unsigned long rgb(Display* d, unsigned short r, unsigned short g, unsigned short b) {
  XColor c{};
  c.red = r, c.green = g, c.blue = b;
  c.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &c);
  return c.pixel;
}

/// The real program on a private X server with a picture to capture on it,
/// the capture keys pressed and a zone dragged as the user does, laid out
/// in points on a desktop of `scale`.
struct CaptureDesk : PemmaOnX {
  int scale = 1;  ///< the pixels a point takes
  CaptureDesk() = default;
  explicit CaptureDesk(const Desktop& desktop) : PemmaOnX(desktop.screen()), scale(desktop.startScale()) {}

  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), down, CurrentTime);
    XSync(x.x(), False);
  }
  /// Super+Shift+`sym`, pressed and let go.
  void chord(KeySym sym) {
    for (KeySym k : {KeySym(XK_Super_L), KeySym(XK_Shift_L), sym}) key(k, true);
    for (KeySym k : {sym, KeySym(XK_Shift_L), KeySym(XK_Super_L)}) key(k, false);
  }
  /// A window at (300, 400), 400 by 300 points: red on the left, blue on the right.
  Window picture() {
    Display* d = x.x();
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window w = XCreateWindow(d, DefaultRootWindow(d), 300 * scale, 400 * scale, unsigned(400 * scale),
                             unsigned(300 * scale), 0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                             &a);
    XMapRaised(d, w);
    XSync(d, False);
    paint(w);
    return w;
  }
  /// The picture is the window's background, so the server repaints what
  /// slop's frame uncovers.
  void paint(Window w) {
    Display* d = x.x();
    const unsigned half = unsigned(200 * scale), h = unsigned(300 * scale);
    Pixmap p = XCreatePixmap(d, w, 2 * half, h, unsigned(DefaultDepth(d, DefaultScreen(d))));
    GC gc = XCreateGC(d, p, 0, nullptr);
    XSetForeground(d, gc, rgb(d, 0xffff, 0, 0));
    XFillRectangle(d, p, gc, 0, 0, half, h);
    XSetForeground(d, gc, rgb(d, 0, 0, 0xffff));
    XFillRectangle(d, p, gc, int(half), 0, half, h);
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, w, p);
    XFreePixmap(d, p);
    XClearWindow(d, w);
    XSync(d, False);
  }
  bool pointerTaken() {
    Display* d = x.x();
    const int r = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                               None, CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(d, CurrentTime);
    XSync(d, False);
    return r == AlreadyGrabbed;
  }
  void drag(int x0, int y0, int x1, int y1) {
    x.move(x0, y0);
    std::this_thread::sleep_for(200ms);
    x.button(true);
    std::this_thread::sleep_for(200ms);
    for (int i = 1; i <= 10; ++i) {
      x.move(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    x.button(false);
  }
  /// The CLIPBOARD's picture as another program reads it.
  std::optional<png_io::Image> clipboardPicture() {
    auto read = platform::process::run({.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "image/png"},
                                        .env_set = {{"DISPLAY", x.display()}}, .timeout = 30s});
    if (!read || !read->ok()) return std::nullopt;
    auto image = png_io::decode(std::vector<std::uint8_t>(read->out.begin(), read->out.end()));
    if (!image) return std::nullopt;
    return std::move(*image);
  }
  /// The top-level window named `name` (WM_NAME), 0 when none.
  Window named(const char* name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(x.x(), DefaultRootWindow(x.x()), &root, &parent, &children, &n)) {
      for (unsigned i = 0; i < n && found == 0; ++i) {
        char* title = nullptr;
        if (XFetchName(x.x(), children[i], &title) && title) {
          if (std::string(title) == name) found = children[i];
          XFree(title);
        }
      }
      if (children) XFree(children);
    }
    return found;
  }
  /// The screen's colour at (px, py).
  std::array<int, 3> screenAt(int px, int py) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), px, py, 1, 1);
    if (image == nullptr) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255)};
  }
  /// The card's buttons sit right of the capture's 104-point thumbnail.
  static constexpr int BUTTONS = 104 + 14;
  /// Super+Shift+S and a drag over the picture `shown` from (400, 450) to
  /// (600, 600) points, 200 by 150 across its line: true once the island
  /// has opened on the capture's card.
  bool captureZone(Window shown) {
    chord(XK_s);
    if (!waitFor([&] { return pointerTaken(); }, 30s)) return false;
    paint(shown);
    drag(400 * scale, 450 * scale, 600 * scale, 600 * scale);
    if (!waitFor([&] { return shapeExtents(ShapeBounding).h > 24 * scale; }, 30s)) return false;
    std::this_thread::sleep_for(500ms);  // its opening settles
    return true;
  }
  /// Annotate (the card's third button) clicked: the annotation window once
  /// it shows, else 0.
  Window openAnnotation() {
    // The island hangs from the middle of the screen (800 points on 1600).
    click(DisplayWidth(x.x(), DefaultScreen(x.x())) / 2 + (740 + BUTTONS - 800) * scale, 121 * scale);
    Window annotate = 0;
    waitFor([&] {
      annotate = named("Annotate");
      XWindowAttributes attrs{};
      return annotate != 0 && XGetWindowAttributes(x.x(), annotate, &attrs) && attrs.map_state == IsViewable;
    }, 30s);
    return annotate;
  }
  static std::array<int, 3> at(const png_io::Image& image, unsigned px, unsigned py) {
    const std::uint8_t* p = &image.rgba[(std::size_t(py) * image.width + px) * 4];
    return {p[0], p[1], p[2]};
  }
};

class PemmaCapture : public ::testing::Test, public CaptureDesk {
 protected:
  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(platform::process::find_program("slop")) << "slop is in scripts/deps";
  }
};

TEST_F(PemmaCapture, TheKeysTakeAZoneIntoTheCardAndTheScreenOntoTheClipboard) {
  writeDefaults("{}");  // no what's-new card over the notice
  // The private temporary folder, with captures an earlier run left: the
  // day-old one goes at the start, the newer one and other files stay.
  const std::filesystem::path temp = home.path() / "tarnwick";
  std::filesystem::create_directory(temp);
  std::filesystem::permissions(temp, std::filesystem::perms::owner_all);
  const auto leave = [&](const char* name, std::chrono::hours age) {
    std::ofstream(temp / name) << "png";
    std::filesystem::last_write_time(temp / name, std::filesystem::file_time_type::clock::now() - age);
  };
  leave("capture-1-1.png", std::chrono::hours(25));
  leave("capture-1-2.png", std::chrono::hours(23));
  leave("notes.png", std::chrono::hours(48));
  // This run's captures in that folder.
  const auto captures = [&] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(temp)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("capture-") && !name.starts_with("capture-1-")) out.push_back(name);
    }
    return out;
  };
  ASSERT_TRUE(start());
  EXPECT_TRUE(waitFor([&] { return !std::filesystem::exists(temp / "capture-1-1.png"); }, 30s)) << "a day-old capture goes";
  EXPECT_TRUE(std::filesystem::exists(temp / "capture-1-2.png"));
  EXPECT_TRUE(std::filesystem::exists(temp / "notes.png"));
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 30s)) << "the greeting ends";
  const Window shown = picture();

  // Super+Shift+S: slop waits for the drag over the picture.
  chord(XK_s);
  ASSERT_TRUE(waitFor([&] { return pointerTaken(); }, 30s)) << log();
  paint(shown);
  drag(400, 450, 600, 600);  // 200 by 150, across the line at x = 500
  const std::string line = "[Capture] captureScreen ";
  ASSERT_TRUE(waitFor([&] { return log().find(line) != std::string::npos; }, 30s)) << log();
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(log().c_str() + log().find(line) + line.size(), "%dx%d", &w, &h), 2);
  EXPECT_NEAR(w, 200, 2);
  EXPECT_NEAR(h, 150, 2);
  ASSERT_TRUE(waitFor([&] { return shapeExtents(ShapeBounding).h > 24; }, 30s)) << "the island opens on the card";
  EXPECT_EQ(captures().size(), 1u) << "the card's capture is kept while it waits";
  std::this_thread::sleep_for(500ms);  // its opening settles before the picture
  EXPECT_TRUE(screenshot("pemma-capture-card.png"));
  // The thumbnail shows the zone: red left of the line, blue right of it.
  EXPECT_EQ(screenAt(600, 95), (std::array<int, 3>{255, 0, 0})) << "the thumbnail's left half";
  EXPECT_EQ(screenAt(680, 95), (std::array<int, 3>{0, 0, 255})) << "the thumbnail's right half";

  // Copy (the card's second button) puts the zone on the CLIPBOARD and folds the island.
  click(671 + BUTTONS, 121);
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 30s)) << "the island folds after Copy";
  auto zone = clipboardPicture();
  ASSERT_TRUE(zone) << "the zone is on the clipboard";
  EXPECT_EQ(zone->width, unsigned(w));
  EXPECT_EQ(zone->height, unsigned(h));
  EXPECT_EQ(at(*zone, 10, 10), (std::array<int, 3>{255, 0, 0})) << "red left of the line";
  EXPECT_EQ(at(*zone, zone->width - 10, 10), (std::array<int, 3>{0, 0, 255})) << "blue right of it";
  EXPECT_TRUE(waitFor([&] { return captures().empty(); }, 30s)) << "a copied capture's file goes";

  // Annotate (the third button) opens a window on the zone; a stroke drawn
  // across it and Copy put the zone, the stroke burnt in, on the CLIPBOARD.
  ASSERT_TRUE(captureZone(shown));
  const Window annotate = openAnnotation();
  ASSERT_NE(annotate, 0u) << "the annotation window shows";
  int ax = 0, ay = 0;
  Window child = 0;
  XTranslateCoordinates(x.x(), annotate, DefaultRootWindow(x.x()), 0, 0, &ax, &ay, &child);
  XWindowAttributes attrs{};
  XGetWindowAttributes(x.x(), annotate, &attrs);
  EXPECT_EQ(attrs.width, 420) << "a small capture gets the window's least width";
  // The picture is centred in the window; the stroke crosses it at mid-height.
  const int left = ax + (attrs.width - w) / 2;
  drag(left + 20, ay + h / 2, left + w - 20, ay + h / 2);
  // The stroke shows before Copy is pressed: a loaded machine draws it late.
  ASSERT_TRUE(waitFor([&] {
    XImage* image = quietImage(annotate, (attrs.width - w) / 2 + w / 2, h / 2, 1, 1);
    if (image == nullptr) return false;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return ((p >> 16) & 255) == 0xFF && ((p >> 8) & 255) == 0x3B && (p & 255) == 0x30;
  }, 30s)) << "the stroke shows in the window";
  EXPECT_TRUE(screenshot("pemma-annotation.png", ax, ay, attrs.width, attrs.height));
  // Copy, pressed again every 3 s until the clipboard holds the picture (a
  // press that came before the window took the pointer is lost).
  auto pressed = std::chrono::steady_clock::now() - 1h;
  ASSERT_TRUE(waitFor([&] {
    if (std::chrono::steady_clock::now() - pressed > 3s) {
      click(ax + 8 + 40, ay + h + 8 + 14);
      pressed = std::chrono::steady_clock::now();
    }
    auto annotated = clipboardPicture();
    return annotated && annotated->width == unsigned(w) &&
           at(*annotated, unsigned(w / 2), unsigned(h / 2)) == (std::array<int, 3>{0xFF, 0x3B, 0x30});
  }, 30s)) << "the stroke is in the copied picture";
  auto annotated = clipboardPicture();
  ASSERT_TRUE(annotated);
  EXPECT_EQ(at(*annotated, 10, 10), (std::array<int, 3>{255, 0, 0})) << "the picture under it stays";
  EXPECT_EQ(captures().size(), 1u) << "the annotated capture stays for its window";

  // Super+Shift+2: the whole screen, the picture in it.
  chord(XK_2);
  ASSERT_TRUE(waitFor([&] { return log().find("[Capture] Screenshot copied") != std::string::npos; }, 30s)) << log();
  // The island says so as its note, then folds by itself.
  ASSERT_TRUE(waitFor([&] { return shapeExtents(ShapeBounding).h > 24; }, 30s)) << "the island shows the notice";
  std::this_thread::sleep_for(500ms);  // its opening settles before the picture
  EXPECT_TRUE(screenshot("pemma-capture-notice.png"));
  EXPECT_TRUE(waitFor([&] { return islandIs(240, 24); }, 30s)) << "the notice folds the island again";
  auto screen = clipboardPicture();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->width, 1600u);
  EXPECT_EQ(screen->height, 1000u);
  EXPECT_EQ(at(*screen, 350, 650), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(at(*screen, 650, 650), (std::array<int, 3>{0, 0, 255}));
  XDestroyWindow(x.x(), shown);
}

TEST_F(PemmaCapture, PasteRaisesTheProgramThatWasInFrontAndTypesControlV) {
  if (!startOpenbox()) FAIL() << "openbox did not start (scripts/deps installs openbox)";
  std::this_thread::sleep_for(1s);  // openbox's start-up ends unannounced after its check window
  // The program the user works in, below the island and the picture.
  Display* d = x.x();
  Window target = XCreateSimpleWindow(d, DefaultRootWindow(d), 900, 300, 500, 400, 0, 0, 0xFFFFFF);
  XStoreName(d, target, "target");
  XClassHint klass{const_cast<char*>("target"), const_cast<char*>("Target")};
  XSetClassHint(d, target, &klass);
  XSizeHints hints{};  // placed where the user put it: the manager leaves it there
  hints.flags = USPosition | USSize;
  hints.x = 900, hints.y = 300, hints.width = 500, hints.height = 400;
  XSetWMNormalHints(d, target, &hints);
  XSelectInput(d, target, KeyPressMask);
  XMapWindow(d, target);
  XSync(d, False);
  ASSERT_TRUE(waitFor([&] {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(d, target, &attrs) && attrs.map_state == IsViewable;
  }, 30s));
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 30s));
  click(1100, 500);  // the user works in it
  ASSERT_TRUE(waitFor([&] {
    auto active = property(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return !active.empty() && Window(active[0]) == target;
  }, 30s)) << "the manager made it the active window";
  // Another program holds the CLIPBOARD with some words.
  pemma::DictationClipboard earlier;
  ASSERT_TRUE(earlier.serve({{"UTF8_STRING", "UTF8_STRING", "earlier words"}}));
  const Window shown = picture();
  chord(XK_s);
  ASSERT_TRUE(waitFor([&] { return pointerTaken(); }, 30s)) << log();
  paint(shown);
  drag(400, 450, 600, 600);
  ASSERT_TRUE(waitFor([&] { return shapeExtents(ShapeBounding).h > 24; }, 30s)) << log();
  std::this_thread::sleep_for(500ms);
  click(612 + BUTTONS, 121);  // Paste
  bool pasted = false;
  ASSERT_TRUE(waitFor([&] {
    XEvent e;
    while (XCheckTypedWindowEvent(d, target, KeyPress, &e))
      if (XLookupKeysym(&e.xkey, 0) == XK_v && (e.xkey.state & ControlMask)) pasted = true;
    return pasted;
  }, 30s)) << "Ctrl+V reached the program that was in front\n" << log();
  // The picture was put on the CLIPBOARD for the paste (what it reads is
  // checked where the wait is the test's own: CaptureDesktopTest), and what
  // the CLIPBOARD held before comes back after it.
  EXPECT_GE(earlier.takenAway(), 1u) << "the capture borrowed the CLIPBOARD";
  ASSERT_TRUE(waitFor([&] {
    auto text = platform::process::run({.argv = {"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"},
                                        .env_set = {{"DISPLAY", x.display()}}, .timeout = 30s});
    return text && text->ok() && text->out == "earlier words";
  }, 30s)) << "the earlier words are back";
  XDestroyWindow(d, shown);
  XDestroyWindow(d, target);
}

TEST_F(PemmaCapture, AskPutsTheZoneOnThePromptAsItsContext) {
  writeDefaults("{}");
  ASSERT_TRUE(start());
  ASSERT_TRUE(waitFor([&] { return islandIs(240, 24); }, 30s)) << "the greeting ends";
  const Window shown = picture();
  chord(XK_s);
  ASSERT_TRUE(waitFor([&] { return pointerTaken(); }, 30s)) << log();
  paint(shown);
  drag(400, 450, 600, 600);
  ASSERT_TRUE(waitFor([&] { return shapeExtents(ShapeBounding).h > 24; }, 30s)) << log();
  ASSERT_TRUE(waitFor([&] { return screenAt(600, 95) == (std::array<int, 3>{255, 0, 0}); }, 30s)) << "the card's thumbnail";
  // The island stands still at its card's size first.
  Box island;
  ASSERT_TRUE(waitFor([&] {
    const Box before = shapeExtents(ShapeBounding);
    std::this_thread::sleep_for(300ms);
    island = shapeExtents(ShapeBounding);
    return island.w == before.w && island.h == before.h && island.h > 24;
  }, 30s));
  // Ask is the row's last button: the rightmost run of its lighter grey
  // on the button line (the card's edge is a line, not a run).
  int askRight = 0;
  ASSERT_TRUE(waitFor([&] {
    XImage* row = quietImage(DefaultRootWindow(x.x()), island.x, 121, island.w, 1);
    if (row == nullptr) return false;
    for (int xx = island.w - 1, run = 0; xx > 0 && askRight == 0; --xx) {
      const unsigned long p = XGetPixel(row, xx, 0);
      const int sum = int(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255));
      run = sum > 90 && sum < 200 ? run + 1 : 0;  // not the card's black, not the desktop's grey
      if (run == 10) askRight = island.x + xx + 9;
    }
    XDestroyImage(row);
    return askRight > 671 + BUTTONS;
  }, 30s)) << "the card's buttons";
  // The prompt takes the capture as its context: the card's thumbnail goes,
  // the context chip's coloured dot shows, and the island stays open. (A
  // click that comes before the island takes the pointer is tried again.)
  const auto chipDot = [&] {
    XImage* image = quietImage(DefaultRootWindow(x.x()), island.x, island.y, island.w, island.h);
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = 0; yy < island.h; ++yy)
      for (int xx = 0; xx < island.w; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        n += std::abs(int((p >> 16) & 255) - 0x2D) < 24 && std::abs(int((p >> 8) & 255) - 0xD4) < 24 &&
             std::abs(int(p & 255) - 0xA7) < 24;
      }
    XDestroyImage(image);
    return n;
  };
  const auto onPrompt = [&] { return chipDot() > 2 && screenAt(600, 95) != (std::array<int, 3>{255, 0, 0}); };
  EXPECT_TRUE(waitFor([&] {
    if (screenAt(600, 95) == (std::array<int, 3>{255, 0, 0})) click(askRight - 12, 121);
    std::this_thread::sleep_for(700ms);
    return onPrompt();
  }, 30s)) << "the prompt with the capture's chip (Ask's right end at " << askRight << ")" << log();
  EXPECT_GT(shapeExtents(ShapeBounding).h, 24) << "the island stays open on the prompt";
  EXPECT_TRUE(screenshot("pemma-capture-ask.png"));
  XDestroyWindow(x.x(), shown);
}

}  // namespace

namespace {

using namespace pemma_test;

// The annotation window on a 96-dpi desktop and on a 192-dpi one: the same
// zone in points (twice the pixels there) opens a window of the same points,
// 420 wide and the zone's height and the bar's 44 high, which is twice the
// pixels; its Copy label stands at the same points inside it and is inked
// twice as tall. Opened at 96 dpi on a desktop whose setting then says 192,
// the open window grows to twice its pixels and draws Copy from glyphs
// rasterised again: the picture the window opened at 192 dpi shows.
// Screenshots: pemma-annotation-96dpi.png, -192dpi.png, -96dpi_to_192dpi.png.
TEST(PemmaCaptureScale, TheAnnotationWindowIsLaidOutInPointsAtTheDesktopsScale) {
  ASSERT_TRUE(platform::process::find_program("slop")) << "slop is in scripts/deps";
  struct Seen {
    PemmaOnX::ShownText copy;
    double bar = 0;  ///< the bar's top: the capture's height in points
    Ink ink;         ///< Copy's on the screen
  };
  std::vector<Seen> seen;
  for (const Desktop& desktop : {AT_96, AT_192, TO_192}) {
    SCOPED_TRACE(desktop.name);
    const int s = desktop.scale, first = desktop.startScale();
    CaptureDesk desk(desktop);
    ASSERT_TRUE(desk.x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(mergeResources(desk, desktop.resources)) << NO_XRDB;
    desk.keepWindowTexts();
    desk.writeDefaults("{}");
    ASSERT_TRUE(desk.start()) << desk.log();
    ASSERT_TRUE(desk.waitFor([&] { return desk.islandIs(240 * first, 24 * first); }, 60s)) << "the greeting ends";
    const Window shown = desk.picture();
    ASSERT_TRUE(desk.captureZone(shown)) << desk.log();
    // The capture in pixels, as slop took it, and in points.
    const std::string line = "[Capture] captureScreen ", log = desk.log();
    int w = 0, h = 0;
    ASSERT_NE(log.find(line), std::string::npos) << log;
    ASSERT_EQ(std::sscanf(log.c_str() + log.find(line) + line.size(), "%dx%d", &w, &h), 2);
    EXPECT_NEAR(w, 200 * first, 2);
    const double bar = double(h) / first;
    const Window annotate = desk.openAnnotation();
    ASSERT_NE(annotate, 0u) << "the annotation window shows";
    XWindowAttributes attrs{};
    const auto isAt = [&](int scale) {
      return XGetWindowAttributes(desk.x.x(), annotate, &attrs) && attrs.width == 420 * scale &&
             attrs.height == int(std::lround((bar + 44) * scale));
    };
    const std::string changed = changeWhileOpen(desk, desktop, isAt);
    ASSERT_EQ(changed, "") << "the window is " << attrs.width << "x" << attrs.height;
    EXPECT_TRUE(desk.waitFor([&] { return isAt(s); }, 30s))
        << "the window is " << attrs.width << "x" << attrs.height << " for a capture of " << w << "x" << h;
    std::optional<PemmaOnX::ShownText> copy;
    ASSERT_TRUE(desk.waitFor([&] { return (copy = textReading(desk.textsOf("annotation"), "Copy")).has_value(); }, 30s))
        << "Copy is drawn, in its own glyphs:\n" << textList(desk.textsOf("annotation"));
    EXPECT_TRUE(copy->x >= 0 && copy->y >= 0 && copy->x + copy->w <= 420 && (copy->y + copy->h) * s <= attrs.height)
        << "Copy at " << copy->x << "," << copy->y << " (" << copy->w << "x" << copy->h << " points) is outside the window";
    int ax = 0, ay = 0;
    Window child = 0;
    XTranslateCoordinates(desk.x.x(), annotate, DefaultRootWindow(desk.x.x()), 0, 0, &ax, &ay, &child);
    seen.push_back({*copy, bar, steadyInk(desk, onScreen(grown(*copy), ax, ay, s))});
    EXPECT_GT(seen.back().ink.h, 0) << "Copy is not on the screen";
    EXPECT_TRUE(desk.screenshot(std::string("pemma-annotation-") + desktop.name + ".png", ax, ay, attrs.width, attrs.height))
        << desk.shotError;
    XDestroyWindow(desk.x.x(), shown);
    // It ends as asked, the scale's change behind it.
    ::kill(desk.pid, SIGTERM);
    EXPECT_EQ(desk.waitExit(30s), 0) << desk.log();
  }
  ASSERT_EQ(seen.size(), 3u);
  const Seen &plain = seen[0], &doubled = seen[1], &changed = seen[2];
  // The same points (slop's zone may be a pixel larger; the glyphs' boxes
  // are cut to whole points); twice the ink.
  for (const Seen* other : {&doubled, &changed}) {
    EXPECT_NEAR(other->copy.x, plain.copy.x, 1);
    EXPECT_NEAR(other->copy.y - other->bar, plain.copy.y - plain.bar, 1.5);
    EXPECT_NEAR(other->copy.h, plain.copy.h, 1);
  }
  EXPECT_TRUE(twiceTheInk(plain.ink, doubled.ink));
  EXPECT_GE(alike(changed.ink, doubled.ink), 0.9) << "Copy after the change is not the one drawn at 192 dpi";
}

}  // namespace
