#pragma once
// The real `pemma` on a private X server with its own temporary home: found
// by its process id, its island measured through its X shape, the pointer
// and keys driven through XTest, the top of the screen saved as a picture.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <tarnwick_core/store/version.hpp>
#include <platform/window/png_io.hpp>

#include "private_x.hpp"
#include "temp_home.hpp"

namespace pemma_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

/// `text` without its spaces (the reader of drawn texts puts a space where
/// glyphs stand apart, which other faces' glyphs often do).
inline std::string withoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

class PemmaOnX {
 public:
  tw_test::PrivateX x{"1600x1000x24"};
  tw_test::TempHome home;
  pid_t pid = -1;
  Window island = 0;

  PemmaOnX() {
    if (x.ok()) paintRootGrey();
  }
  /// On a screen of `screen` ("WIDTHxHEIGHTxDEPTH", as Xvfb takes it).
  explicit PemmaOnX(std::string screen) : x(std::move(screen)) {
    if (x.ok()) paintRootGrey();
  }
  ~PemmaOnX() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // The manager is killed outright if it has not ended on SIGTERM within
    // 10 s: a blocking wait here once held a test up to ctest's limit.
    if (manager > 0) {
      ::kill(manager, SIGTERM);
      if (!waitFor([&] { return ::waitpid(manager, nullptr, WNOHANG) == manager; }, std::chrono::seconds(10))) {
        ::kill(manager, SIGKILL);
        ::waitpid(manager, nullptr, 0);
      }
    }
  }

  /// The window manager (openbox), when `startOpenbox` started it.
  pid_t manager = -1;
  /// Starts openbox on the server; true once it names its check window.
  bool startOpenbox() {
    auto path = platform::process::find_program("openbox");
    if (!path) return false;
    platform::process::Command command{.argv = {path->string(), "--sm-disable"}, .env_set = env()};
    auto child = platform::process::spawn_piped(command, false, false, false);
    if (!child) return false;
    manager = child->pid;
    // The manager is up once it names its check window on the root.
    return waitFor([&] { return !property(DefaultRootWindow(x.x()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty(); },
                   10s);
  }
  PemmaOnX(const PemmaOnX&) = delete;
  PemmaOnX& operator=(const PemmaOnX&) = delete;

  /// More variables for the program (a test's servers).
  std::vector<std::pair<std::string, std::string>> extraEnv;
  /// The program writes each drawn frame's texts for `shownTexts` (set before the start).
  bool readTexts = false;

  std::vector<std::pair<std::string, std::string>> env() const {
    std::vector<std::pair<std::string, std::string>> vars{{"DISPLAY", x.display()},
                                                          {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                                          {"XDG_DATA_HOME", (home.path() / "data").string()},
                                                          {"XDG_STATE_HOME", (home.path() / "state").string()},
                                                          {"XDG_RUNTIME_DIR", home.path().string()},
                                                          {"HOME", home.path().string()}};
    if (readTexts) vars.emplace_back("PEMMA_TEST_DRAWN_TEXTS", (home.path() / "drawn-texts.json").string());
    vars.insert(vars.end(), extraEnv.begin(), extraEnv.end());
    return vars;
  }

  /// A text the island's last drawn frame showed, in screen coordinates.
  struct ShownText {
    int x = 0, y = 0, w = 0, h = 0;
    int alpha = 0;
    std::string color, text;
    std::pair<int, int> middle() const { return {x + w / 2, y + h / 2}; }
  };
  /// An ImGui window of the island's last drawn frame (the island's own, a
  /// child view, a popup, a menu, a tooltip: its "kind"), in screen
  /// coordinates, with the texts shown whole in it.
  struct ShownWindow {
    std::string name, kind;
    Box box;
    std::vector<ShownText> texts;
  };
  /// The record of the island's last drawn frame (with `readTexts` on); an
  /// empty object while there is none.
  nlohmann::json drawnRecord() {
    std::ifstream in(home.path() / "drawn-texts.json");
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    return record.is_object() ? record : nlohmann::json::object();
  }
  /// Where the island's window lies on the screen.
  std::pair<int, int> islandOrigin() {
    int ox = 0, oy = 0;
    Window child = 0;
    XTranslateCoordinates(x.x(), island, DefaultRootWindow(x.x()), 0, 0, &ox, &oy, &child);
    return {ox, oy};
  }
  /// The texts of `list` (the island record's), in screen coordinates;
  /// those drawn see-through (below `minAlpha`) left out.
  std::vector<ShownText> islandTextsIn(const nlohmann::json& list, int minAlpha = 128) {
    std::vector<ShownText> out;
    if (!list.is_array() || island == 0) return out;
    const auto [ox, oy] = islandOrigin();
    for (const auto& t : list) {
      if (!t.is_object() || t.value("alpha", 0) < minAlpha) continue;
      out.push_back({ox + int(t.value("x", 0.0)), oy + int(t.value("y", 0.0)), int(t.value("w", 0.0)),
                     int(t.value("size", 0.0)), t.value("alpha", 0), t.value("color", ""), t.value("text", "")});
    }
    return out;
  }
  /// A box of the record, in screen coordinates.
  Box boxOf(const nlohmann::json& b) {
    const auto [ox, oy] = islandOrigin();
    return {ox + int(std::lround(b.value("x", 0.0))), oy + int(std::lround(b.value("y", 0.0))),
            int(std::lround(b.value("w", 0.0))), int(std::lround(b.value("h", 0.0)))};
  }
  /// The texts the island's last drawn frame drew (with `readTexts` on), in
  /// drawing order; those drawn see-through (below `minAlpha`) left out.
  std::vector<ShownText> shownTexts(int minAlpha = 128) {
    const nlohmann::json record = drawnRecord();
    return islandTextsIn(record.value("texts", nlohmann::json::array()), minAlpha);
  }
  /// The cards the island's last drawn frame drew, in drawing order.
  std::vector<Box> shownCards() {
    std::vector<Box> out;
    if (island == 0) return out;
    for (const auto& c : drawnRecord().value("cards", nlohmann::json::array())) out.push_back(boxOf(c));
    return out;
  }
  /// The ImGui windows of the island's last drawn frame, in drawing order.
  std::vector<ShownWindow> shownWindows() {
    std::vector<ShownWindow> out;
    if (island == 0) return out;
    for (const auto& w : drawnRecord().value("windows", nlohmann::json::array()))
      if (w.is_object())
        out.push_back({w.value("name", ""), w.value("kind", ""), boxOf(w),
                       islandTextsIn(w.value("texts", nlohmann::json::array()), 0)});
    return out;
  }
  /// The first shown text that holds `words`.
  std::optional<ShownText> shown(std::string_view words) {
    for (ShownText& t : shownTexts())
      if (t.text.find(words) != std::string::npos) return std::move(t);
    return std::nullopt;
  }
  /// The same once it stands still, at one place in two frames read 300 ms
  /// apart: a card still scrolling into sight under its answer carries its
  /// buttons away from where they were read.
  std::optional<ShownText> shownStill(std::string_view words, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<ShownText> now, before;
    waitFor([&] {
      before = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      now = shown(words);
      return now && before && now->x == before->x && now->y == before->y;
    }, limit);
    return now;
  }
  /// A point on the pill labelled `label` in the open overview's grid
  /// (right of the card): its label, inside the pill's capsule.
  std::optional<std::pair<int, int>> pillIn(std::string_view label) {
    const Box b = shapeExtents(ShapeBounding);
    for (const ShownText& t : shownTexts())
      if (t.text == label && t.x > b.x + b.w / 2 - 20) return t.middle();
    return std::nullopt;
  }
  /// The next start's windows of their own (settings, the caption, the
  /// annotation window...) write the texts each drawn frame shows (see `textsOf`).
  void keepWindowTexts() {
    fs::create_directories(windowTextsFolder());
    extraEnv.emplace_back("PEMMA_TEST_WINDOW_TEXTS", windowTextsFolder().string());
  }
  fs::path windowTextsFolder() const { return home.path() / "window-texts"; }
  /// The texts the last drawn frame of the window `name` ("settings",
  /// "caption", "annotation", "recap", "pill") showed whole (none cut at a
  /// view's edge or scrolled away), in the window's points, in drawing order.
  std::vector<ShownText> textsOf(std::string_view name) const {
    std::vector<ShownText> out;
    std::ifstream in(windowTextsFolder() / (std::string(name) + ".json"));
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    if (!record.is_object() || !record.contains("texts") || !record["texts"].is_array()) return out;
    const nlohmann::json& texts = record["texts"];
    for (const auto& t : texts)
      if (t.is_object())
        out.push_back({int(t.value("x", 0.0)), int(t.value("y", 0.0)), int(t.value("w", 0.0)),
                       int(t.value("size", 0.0)), t.value("alpha", 0), t.value("color", ""), t.value("text", "")});
    return out;
  }

  /// `texts` joined into lines, left to right, with a space between two:
  /// the reader ends a text at a glyph that sits higher or lower than the
  /// one before (a "-", an apostrophe), so one line of a window can be
  /// several texts. A line's box holds its texts'.
  static std::vector<ShownText> lines(std::vector<ShownText> texts) {
    std::stable_sort(texts.begin(), texts.end(), [](const ShownText& a, const ShownText& b) { return a.x < b.x; });
    std::vector<ShownText> out;
    std::vector<int> firstY;  // each line's first text's top, which the others are near
    for (const ShownText& t : texts) {
      const auto near = std::find_if(firstY.begin(), firstY.end(), [&](int y) { return std::abs(y - t.y) <= 4; });
      if (near == firstY.end()) {
        out.push_back(t);
        firstY.push_back(t.y);
        continue;
      }
      ShownText& line = out[std::size_t(near - firstY.begin())];
      const int right = std::max(line.x + line.w, t.x + t.w), bottom = std::max(line.y + line.h, t.y + t.h);
      line.x = std::min(line.x, t.x);
      line.y = std::min(line.y, t.y);
      line.w = right - line.x;
      line.h = bottom - line.y;
      line.text += " " + t.text;
    }
    return out;
  }

  /// Every shown text, one a line (for a failure's message).
  std::string shownList() {
    std::string out;
    for (const ShownText& t : shownTexts()) out += "  \"" + t.text + "\" at " + std::to_string(t.x) + "," + std::to_string(t.y) + "\n";
    return out;
  }

  /// The settings of the next start. The running version goes in as the
  /// last start's too (unless given), so a setting that tells of earlier use
  /// brings no what's-new card over what the test looks at. The mascot
  /// wears no outfit unless one is given: the automatic one follows the
  /// calendar, and a test's colours and shapes must not change with the day.
  void writeDefaults(const std::string& json) {
    fs::create_directories(home.path() / "config" / "Pemma");
    nlohmann::json settings = nlohmann::json::parse(json);
    if (!settings.contains("whatsNewLastVersion")) settings["whatsNewLastVersion"] = tarnwick_core::version::VERSION;
    if (!settings.contains("tuffetOutfit")) settings["tuffetOutfit"] = "none";
    std::ofstream(home.path() / "config" / "Pemma" / "defaults.json") << settings.dump();
  }

  // The root painted grey, so the island's black shows against it.
  void paintRootGrey() {
    Window root = DefaultRootWindow(x.x());
    XSetWindowBackground(x.x(), root, 0x707880);
    XClearWindow(x.x(), root);
    XSync(x.x(), False);
  }

  /// Starts `pemma` (the built one, or the copy at `program`) and waits for
  /// its mapped window; false when it never shows.
  bool start(const std::string& program = PEMMA_EXE) {
    platform::process::Command command{.argv = {program}, .env_set = env()};
    auto child = platform::process::spawn_piped(command, false, false, false);
    if (!child) return false;
    pid = child->pid;
    return waitForIsland(60s);
  }

  /// Waits for the process's window to be found and mapped (after a start,
  /// or after it started itself again).
  bool waitForIsland(std::chrono::milliseconds limit) {
    if (!waitFor([&] { return (island = findByPid(pid)) != 0; }, limit)) return false;
    // The window exists a moment before its dock hints are set and it is mapped.
    return waitFor([&] {
      XWindowAttributes attrs{};
      return XGetWindowAttributes(x.x(), island, &attrs) && attrs.map_state == IsViewable;
    }, limit);
  }

  /// Waits for the process to end; its exit status, or -1.
  int waitExit(std::chrono::milliseconds limit) {
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string log() const {
    std::ifstream in(home.path() / "state" / "Lumkin" / "lk.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // Waits until `done` holds. The limit says how soon it is expected; on a
  // loaded machine (the sanitizer build beside others) it may take longer,
  // so no wait gives up before 20 s: these tests check what happens, the
  // benchmarks how fast.
  bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + std::max<std::chrono::milliseconds>(limit, 20s);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  std::vector<long> property(Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(x.x(), w, XInternAtom(x.x(), name, False), 0, 64, False, type, &actual, &format, &count,
                           &after, &data) == Success && data != nullptr) {
      auto* values = reinterpret_cast<long*>(data);
      out.assign(values, values + count);
      XFree(data);
    }
    return out;
  }

  /// The first mapped top-level window named `name`; 0 when none is.
  Window findMapped(std::string_view name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x.x(), DefaultRootWindow(x.x()), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      char* title = nullptr;
      XWindowAttributes attrs{};
      if (XFetchName(x.x(), children[i], &title) && title != nullptr) {
        if (title == name && XGetWindowAttributes(x.x(), children[i], &attrs) && attrs.map_state == IsViewable)
          found = children[i];
        XFree(title);
      }
    }
    if (children) XFree(children);
    return found;
  }

  Window findByPid(pid_t want) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(x.x(), DefaultRootWindow(x.x()), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && found == 0; ++i) {
      auto pids = property(children[i], "_NET_WM_PID", XA_CARDINAL);
      if (!pids.empty() && pids[0] == want) found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  /// The extents of one shape kind of the island (or of `window`), in
  /// screen coordinates.
  Box shapeExtents(int kind, Window window = 0) {
    if (window == 0) window = island;
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(x.x(), window, kind, &count, &ordering);
    XWindowAttributes attrs{};
    XGetWindowAttributes(x.x(), window, &attrs);
    Box box;
    if (count > 0) {
      int x0 = rects[0].x, y0 = rects[0].y, x1 = x0 + rects[0].width, y1 = y0 + rects[0].height;
      for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, int(rects[i].x));
        y0 = std::min(y0, int(rects[i].y));
        x1 = std::max(x1, rects[i].x + rects[i].width);
        y1 = std::max(y1, rects[i].y + rects[i].height);
      }
      box = {attrs.x + x0, attrs.y + y0, x1 - x0, y1 - y0};
    }
    if (rects) XFree(rects);
    return box;
  }

  bool islandIs(int w, int h) {
    Box b = shapeExtents(ShapeBounding);
    return b.w == w && b.h == h;
  }

  /// A point inside the island's first button filled in light grey (a
  /// card's primary button), found on the screen; none while the island is
  /// closed or shows no such button.
  std::optional<std::pair<int, int>> primaryButton() {
    const Box card = shapeExtents(ShapeBounding);
    if (card.h <= 60) return std::nullopt;
    XImage* image = quietImage(DefaultRootWindow(x.x()), card.x, card.y, card.w, card.h);
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> at;
    for (int yy = 0; yy < card.h && !at; ++yy) {
      int run = 0;
      for (int xx = 0; xx < card.w && !at; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        run = ((p >> 16) & 255) >= 235 && ((p >> 8) & 255) >= 235 && (p & 255) >= 235 ? run + 1 : 0;
        if (run == 40) at = std::pair{card.x + xx - 20, card.y + yy + 6};
      }
    }
    XDestroyImage(image);
    return at;
  }

  /// A copy of the built program laid out as an install: `prefix`/bin/pemma
  /// (without its debug sections, as a release ships it) beside
  /// `prefix`/share/pemma; the error, or "".
  static std::string installCopy(const fs::path& prefix) {
    std::error_code ec;
    fs::create_directories(prefix / "bin", ec);
    fs::create_directories(prefix / "share" / "pemma", ec);
    const fs::path resources = fs::path(TW_SOURCE_DIR) / "notch/Pemma/Resources";
    fs::copy_file(resources / "whats-new.json", prefix / "share/pemma/whats-new.json", fs::copy_options::overwrite_existing, ec);
    for (const char* folder : {"en.lproj", "fr.lproj"})
      fs::copy(resources / folder, prefix / "share/pemma" / folder, fs::copy_options::recursive, ec);
    if (ec) return "copying the resources: " + ec.message();
    auto strip = platform::process::find_program("strip");
    if (!strip) return "no strip";
    platform::process::Command c{.argv = {strip->string(), "-o", (prefix / "bin/pemma").string(), PEMMA_EXE}};
    c.timeout = std::chrono::seconds(120);
    auto done = platform::process::run(c);
    return done && done->ok() ? "" : "strip: " + (done ? done->err : done.error().text());
  }

  /// Presses the keys together, in order, and lets them go in reverse.
  void chord(std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), k), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
      XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), *it), False, CurrentTime);
    XSync(x.x(), False);
  }

  /// The wheel turned `notches` down (up when negative) with the pointer at (`px`, `py`).
  void wheel(int px, int py, int notches) {
    x.move(px, py);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < std::abs(notches); ++i) {
      XTestFakeButtonEvent(x.x(), notches > 0 ? 5 : 4, True, CurrentTime);
      XTestFakeButtonEvent(x.x(), notches > 0 ? 5 : 4, False, CurrentTime);
      XSync(x.x(), False);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  void click(int px, int py) {
    x.move(px, py);
    std::this_thread::sleep_for(300ms);  // at least two pointer-poll ticks
    x.button(true);
    x.button(false);
  }

  /// Why the last `screenshot` or `quietImage` gave nothing.
  std::string shotError;

  /// The pixels of `w`×`h` at (`left`, `top`) in `window`; null (with
  /// `shotError`) when the X server refuses, as it does for a window that is
  /// being unmapped or has just shrunk: an answer, not the end of the test.
  XImage* quietImage(Window window, int left, int top, int w, int h) {
    static int lastError = 0;
    lastError = 0;
    XSync(x.x(), False);
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) { return lastError = e->error_code, 0; });
    XImage* image = XGetImage(x.x(), window, left, top, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    XSync(x.x(), False);
    XSetErrorHandler(previous);
    if (image == nullptr) shotError = "the X server gave no picture (error " + std::to_string(lastError) + ")";
    return image;
  }

  // Saves the screen's area of `w`×`h` at (`left`, `top`) as screenshots/`name`,
  // cut to the screen; false with `shotError` when nothing could be saved.
  bool screenshot(const std::string& name, int left = 0, int top = 0, int w = 1600, int h = 240) {
    const int screenW = DisplayWidth(x.x(), DefaultScreen(x.x())), screenH = DisplayHeight(x.x(), DefaultScreen(x.x()));
    if (left < 0) w += left, left = 0;
    if (top < 0) h += top, top = 0;
    w = std::min(w, screenW - left);
    h = std::min(h, screenH - top);
    if (w <= 0 || h <= 0) {
      shotError = "the area is off the screen";
      return false;
    }
    XImage* image = quietImage(DefaultRootWindow(x.x()), left, top, w, h);
    if (image == nullptr) return false;
    platform::window::png_io::Image png{std::uint32_t(w), std::uint32_t(h), std::vector<std::uint8_t>(std::size_t(w * h) * 4)};
    for (int yy = 0; yy < h; ++yy)
      for (int xx = 0; xx < w; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        auto* out = &png.rgba[(std::size_t(yy) * std::size_t(w) + std::size_t(xx)) * 4];
        out[0] = (p >> 16) & 255;
        out[1] = (p >> 8) & 255;
        out[2] = p & 255;
        out[3] = 255;
      }
    XDestroyImage(image);
    std::error_code ec;
    fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots", ec);
    auto written = platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / name, png);
    if (!written) shotError = "writing " + name + ": " + written.error();
    return written.has_value();
  }
};

}  // namespace pemma_test
