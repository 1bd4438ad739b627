#pragma once
// Pemma's own settings window in the real `pemma` on a private X server:
// opened with Ctrl+Shift+, on the opened island, found by its title, its
// sidebar rows, buttons and colours found on the screen or its controls by
// the texts it shows (`keepWindowTexts`), clicks and wheel turns through XTest.

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <Pemma/Settings/SettingsSidebar.hpp>

#include "HookedPemma.hpp"

namespace pemma_test {

/// Where the sections' panes start, right of the sidebar and its symbols,
/// and below the section's title (the window's inset, the title and its gaps).
inline constexpr int CONTENT_LEFT = int(pemma::SIDEBAR_WIDTH) + 18;
inline constexpr int PANE_TOP = 8 + 20 + 17 + 12;

struct SettingsPemma : HookedPemma {
  using HookedPemma::HookedPemma;
  Window settings = 0;
  XWindowAttributes frame{};

  /// The mapped top-level window titled "Pemma Settings".
  Window findSettings() {
    const Window found = findMapped("Pemma Settings");
    if (found) XGetWindowAttributes(x.x(), found, &frame);
    return found;
  }


  /// Whether the window is still mapped, its size read again.
  bool current() {
    const Window now = findSettings();
    if (now != 0) settings = now;
    return now != 0;
  }

  /// The rows (window y) where ImGui's buttons are drawn, top first, each
  /// with the x of its first button pixel.
  std::vector<std::pair<int, int>> buttonRows() {
    std::vector<std::pair<int, int>> rows;
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return rows;
    int lastY = -100;
    for (int yy = 0; yy < frame.height; ++yy)
      for (int xx = CONTENT_LEFT; xx < frame.width; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (b > 120 && b > r + 60 && g > r + 15) {  // the dark style's blue button
          if (yy - lastY > 12) rows.push_back({yy + 6, xx + 10});
          lastY = yy;
          break;
        }
      }
    XDestroyImage(image);
    return rows;
  }

  /// A pixel of a button's face in the dark style: its blue at rest (over
  /// the pane), hovered or pressed; a field's darker blue is none.
  static bool buttonFace(unsigned long p) {
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    return b >= 95 && b > r + 55 && b > g + 25 && g > r + 20;
  }

  /// The left edges of the buttons on the button row around `y` (a row of
  /// `buttonRows`), left first: the columns of the band around it where the
  /// buttons' face shows above and below their labels.
  std::vector<int> buttonsOnRow(int y) {
    std::vector<int> starts;
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return starts;
    int last = -100;
    for (int xx = CONTENT_LEFT; xx < frame.width; ++xx) {
      int face = 0;
      for (int yy = std::max(0, y - 9); yy < std::min(frame.height, y + 9); ++yy) face += buttonFace(XGetPixel(image, xx, yy));
      if (face < 3) continue;
      if (xx - last > 4) starts.push_back(xx);
      last = xx;
    }
    XDestroyImage(image);
    return starts;
  }

  /// The first button's face under window row `fromY`: a point inside it
  /// near its top left, or none.
  std::optional<std::pair<int, int>> buttonBelow(int fromY) {
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> found;
    for (int yy = std::max(0, fromY); yy < frame.height && !found; ++yy) {
      int run = 0;
      for (int xx = CONTENT_LEFT; xx < frame.width && !found; ++xx) {
        run = buttonFace(XGetPixel(image, xx, yy)) ? run + 1 : 0;
        if (run == 20) found = std::make_pair(xx - 12, yy + 4);
      }
    }
    XDestroyImage(image);
    return found;
  }

  void clickIn(int px, int py) { click(frame.x + px, frame.y + py); }

  /// A click on sidebar row `index` (the window's content is inset 8 points).
  void clickRow(int index) {
    clickIn(60, int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(index) +
                    pemma::SIDEBAR_ROW_HEIGHT / 2));
  }

  /// The window as it stands now, saved; waits while it is between frames
  /// (not mapped, moving) or the picture cannot be saved yet.
  bool shot(const std::string& name) {
    return waitFor([&] {
      if (!current()) {
        shotError = "the settings window is not mapped";
        return false;
      }
      return screenshot(name, frame.x, frame.y, frame.width, frame.height);
    }, 60s);
  }

  /// How many pixels of the pane (right of the sidebar) are within a few steps of `rgb`
  /// (anti-aliased text: of its hue, at any strength).
  int pixelsOf(unsigned rgb, bool text = false) {
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = 0; yy < frame.height; ++yy)
      for (int xx = CONTENT_LEFT; xx < frame.width; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        auto near = [](int a, int b) { return std::abs(a - b) < 12; };
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (text && g > r + 45 && g > b + 45) ++n;  // green text, not the teal of a dot
        else if (!text && near((p >> 16) & 255, (rgb >> 16) & 255) && near((p >> 8) & 255, (rgb >> 8) & 255) && near(p & 255, rgb & 255)) ++n;
      }
    XDestroyImage(image);
    return n;
  }

  bool openSettings() { return startListening() && openFromIsland(); }

  /// The small island clicked open, then Ctrl+Shift+,: true once the window
  /// shows. `scale`: the pixels a point takes on the desktop.
  bool openFromIsland(int scale = 1) {
    if (!waitFor([&] { return shapeExtents(ShapeBounding).w == 240 * scale; }, 60s)) return false;
    click(DisplayWidth(x.x(), DefaultScreen(x.x())) / 2, 12 * scale);
    if (!waitFor([&] { return shapeExtents(ShapeBounding).w == 640 * scale; }, 60s)) return false;
    chord({XK_Control_L, XK_Shift_L, XK_comma});
    return waitFor([&] { return (settings = findSettings()) != 0; }, 60s);
  }

  /// Clicks the sidebar's search field and types `words` (the characters
  /// reach the field in order with the click).
  bool typeSearch(const std::string& words) {
    const int fieldY = int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(std::size(pemma::SIDEBAR_ROWS)) + 14 + 10);
    clickIn(60, fieldY);
    return xdotool({"type", "--delay", "60", words});
  }

  /// Types `words` into the sidebar's search field and Return, as a user
  /// looking for a setting: true once the found group has glowed and the
  /// pane stands still with it at the top.
  bool revealBySearch(const std::string& words) {
    if (!typeSearch(words) || !xdotool({"key", "Return"})) return false;
    if (!waitFor([&] { return pixelsOf(0xFB923C) > 150; }, 60s)) return false;
    std::vector<std::pair<int, int>> rows;
    return waitFor([&] {
      const auto before = rows;
      rows = buttonRows();
      // (n8n's orange dot is near the glow's colour: a few pixels stay)
      return !rows.empty() && rows == before && pixelsOf(0xFB923C) < 100;
    }, 60s);
  }

  /// Pixels in the dark style's pressed-button blue on the row around `y`.
  int pressedBluePixels(int y) {
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = std::max(0, y - 8); yy < std::min(frame.height, y + 8); ++yy)
      for (int xx = CONTENT_LEFT; xx < frame.width; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        n += r < 40 && g > 110 && g < 160 && b > 230;
      }
    XDestroyImage(image);
    return n;
  }

  /// Pixels of the sidebar near `rgb`.
  int sidebarPixelsOf(unsigned rgb) {
    XImage* image = current() ? quietImage(settings, 0, 0, int(pemma::SIDEBAR_WIDTH), frame.height) : nullptr;
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = 0; yy < frame.height; ++yy)
      for (int xx = 0; xx < int(pemma::SIDEBAR_WIDTH); ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        auto near = [](int a, int b) { return std::abs(a - b) < 12; };
        n += near((p >> 16) & 255, (rgb >> 16) & 255) && near((p >> 8) & 255, (rgb >> 8) & 255) && near(p & 255, rgb & 255);
      }
    XDestroyImage(image);
    return n;
  }

  /// The window's mouse wheel turned `steps` notches down, with the pointer
  /// over the pane at window row `atY` (its lower part when negative).
  void scrollDown(int steps, int atY = -1) {
    // The wheel turns the scroll view under the pointer: the pane's.
    if (current())
      XTestFakeMotionEvent(x.x(), -1, frame.x + CONTENT_LEFT + 30, frame.y + (atY < 0 ? frame.height - 60 : atY),
                           CurrentTime);
    for (int i = 0; i < steps; ++i) {
      XTestFakeButtonEvent(x.x(), 5, True, CurrentTime);
      XTestFakeButtonEvent(x.x(), 5, False, CurrentTime);
      XSync(x.x(), False);
      std::this_thread::sleep_for(30ms);
    }
  }

  /// The first pane pixel near `rgb`, top to bottom, from window row `fromY`
  /// (in column `column` alone when it is not negative).
  std::optional<std::pair<int, int>> firstPixel(unsigned rgb, int fromY = 0, int column = -1) {
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> found;
    auto near = [](unsigned long p, unsigned want) {
      for (int shift : {16, 8, 0})
        if (std::abs(int((p >> shift) & 255) - int((want >> shift) & 255)) >= 8) return false;
      return true;
    };
    for (int yy = std::max(0, fromY); yy < frame.height && !found; ++yy)
      for (int xx = column >= 0 ? column : CONTENT_LEFT; xx < (column >= 0 ? column + 1 : frame.width); ++xx)
        if (near(XGetPixel(image, xx, yy), rgb)) {
          found = std::make_pair(xx, yy);
          break;
        }
    XDestroyImage(image);
    return found;
  }

  /// Whether this test's own client can grab `keysym` with `mods` (and
  /// then lets it go): false while Pemma holds it.
  bool canGrab(KeySym keysym, unsigned mods) {
    static bool refused = false;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) refused = true;
      return 0;
    });
    const KeyCode code = XKeysymToKeycode(x.x(), keysym);
    XGrabKey(x.x(), code, mods, DefaultRootWindow(x.x()), False, GrabModeAsync, GrabModeAsync);
    XSync(x.x(), False);
    const bool took = !refused;
    if (took) XUngrabKey(x.x(), code, mods, DefaultRootWindow(x.x()));
    XSync(x.x(), False);
    XSetErrorHandler(previous);
    return took;
  }

  /// The pane's framed fields (text fields, combo boxes, unticked switches):
  /// boxes filled in the dark style's frame colour, top first.
  std::vector<Box> fields() {
    std::vector<Box> boxes;
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return boxes;
    auto filled = [&](int xx, int yy) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      return b > 55 && b < 110 && b > r + 30 && g > r + 8 && b > g + 15;
    };
    for (int yy = 0; yy < frame.height; ++yy)
      for (int xx = CONTENT_LEFT; xx < frame.width; ++xx) {
        if (!filled(xx, yy)) continue;
        int end = xx;
        while (end < frame.width && filled(end, yy)) ++end;
        // A row through a field's text is cut into pieces within its box.
        if (end - xx >= 3) {
          auto same = std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) {
            return b.y + b.h >= yy - 1 && xx >= b.x - 3 && end <= b.x + b.w + 3;
          });
          if (same != boxes.end()) same->h = yy - same->y + 1;
          else if (end - xx >= 10) boxes.push_back({xx, yy, end - xx, 1});
        }
        xx = end;
      }
    XDestroyImage(image);
    std::erase_if(boxes, [](const Box& b) { return b.h < 8; });
    return boxes;
  }

  /// A field's box once the pane stands still; `pick` chooses it among the
  /// fields (none: not found within the limit).
  std::optional<Box> stillField(const std::function<std::optional<Box>(const std::vector<Box>&)>& pick) {
    std::optional<Box> found, before;
    const bool ok = waitFor([&] {
      before = found;
      found = pick(fields());
      return found && before && found->x == before->x && found->y == before->y;
    }, 60s);
    return ok ? found : std::nullopt;
  }

  /// Clicks the combo box `combo` and then its row `index` (0 first) among
  /// the rows of text its opened list shows; false when the list never shows
  /// that many rows.
  bool pickFromCombo(const Box& combo, std::size_t index) {
    auto grab = [&] {
      std::vector<unsigned long> pixels;
      XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
      if (image == nullptr) return pixels;
      for (int yy = 0; yy < frame.height; ++yy)
        for (int xx = 0; xx < frame.width; ++xx) pixels.push_back(XGetPixel(image, xx, yy) & 0xFFFFFF);
      XDestroyImage(image);
      return pixels;
    };
    const std::vector<unsigned long> closed = grab();
    const int width = frame.width;
    clickIn(combo.x + combo.w / 2, combo.y + combo.h / 2);
    std::vector<std::pair<int, int>> lines;
    const bool shown = waitFor([&] {
      const std::vector<unsigned long> open = grab();
      if (open.size() != closed.size() || open.empty()) return false;
      lines.clear();
      int top = -1;
      for (int yy = combo.y + combo.h; yy < frame.height; ++yy) {
        bool text = false;
        for (int xx = combo.x; xx < std::min(width, combo.x + combo.w) && !text; ++xx) {
          const unsigned long p = open[std::size_t(yy * width + xx)];
          text = p != closed[std::size_t(yy * width + xx)] && ((p >> 16) & 255) > 170 && ((p >> 8) & 255) > 170 &&
                 (p & 255) > 170;
        }
        if (text && top < 0) {
          // A glyph's parts (the dot of an "i" or a "?") belong to its line.
          if (!lines.empty() && yy - lines.back().second <= 3) {
            top = lines.back().first;
            lines.pop_back();
          } else {
            top = yy;
          }
        }
        if (!text && top >= 0) {
          lines.emplace_back(top, yy);
          top = -1;
        }
      }
      return lines.size() > index;
    }, 60s);
    if (!shown) return false;
    clickIn(combo.x + 40, (lines[index].first + lines[index].second) / 2);
    return true;
  }

  /// The pixels of `area` of the window, row by row.
  std::vector<unsigned long> pixelsIn(const Box& area) {
    std::vector<unsigned long> pixels;
    XImage* image = current() ? quietImage(settings, area.x, area.y, area.w, area.h) : nullptr;
    if (image == nullptr) return pixels;
    for (int yy = 0; yy < area.h; ++yy)
      for (int xx = 0; xx < area.w; ++xx) pixels.push_back(XGetPixel(image, xx, yy) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
  }

  /// Clicks into the text field `field` and types `text` (the characters
  /// reach the field in order with the click), then Return. A number field
  /// selects what it holds on the click, so the text replaces it.
  bool typeInField(const Box& field, const std::string& text) {
    clickIn(field.x + field.w / 2, field.y + field.h / 2);
    return xdotool({"type", "--delay", "60", text}) && xdotool({"key", "Return"});
  }

  /// Empties the text field `field`: a click and a character typed, then,
  /// once the field shows the character (it has the keyboard), Ctrl+A and
  /// Backspace. Keys that type nothing take another road into the window
  /// than the click and could reach it before the click's frame.
  bool clearField(const Box& field) {
    const std::vector<unsigned long> before = pixelsIn(field);
    clickIn(field.x + field.w / 2, field.y + field.h / 2);
    if (!xdotool({"type", "x"})) return false;
    if (!waitFor([&] { return pixelsIn(field) != before; }, 30s)) return false;
    return xdotool({"key", "ctrl+a"}) && xdotool({"key", "BackSpace"});
  }

  /// Whether defaults.json stores `section` as the section shown.
  bool sectionStored(const std::string& section) const {
    return defaultsText().find("\"settingsSection\": \"" + section + "\"") != std::string::npos;
  }

  /// The pills stored as switched on.
  std::string storedPills() const {
    auto j = nlohmann::json::parse(defaultsText(), nullptr, false);
    if (j.is_discarded() || !j.contains("activeIntegrations")) return "";
    return pemma::base64Decode(j["activeIntegrations"]["$data"].get<std::string>()).value_or("");
  }
  /// The dot of the pane's line in `colour` (window coordinates), scrolled
  /// to and standing still.
  std::optional<std::pair<int, int>> lineOf(unsigned colour) {
    std::optional<std::pair<int, int>> dot;
    waitFor([&] {
      const auto before = dot;
      scrollDown(10);
      std::this_thread::sleep_for(400ms);
      dot = firstPixel(colour);
      return dot && before == dot;
    }, 60s);
    return dot;
  }
  /// The right end of the switch on window row `y`: the rightmost pixel of
  /// the row in the bluish frame of the dark style's check box (a check
  /// mark's blue counts too).
  std::optional<int> switchOnRow(int y) {
    XImage* image = current() ? quietImage(settings, 0, 0, frame.width, frame.height) : nullptr;
    if (image == nullptr) return std::nullopt;
    std::optional<int> at;
    for (int xx = frame.width - 1; xx > CONTENT_LEFT && !at; --xx) {
      const unsigned long p = XGetPixel(image, xx, y);
      const int r = (p >> 16) & 255, b = p & 255;
      if (b > 55 && b - r > 25) at = xx;
    }
    XDestroyImage(image);
    return at;
  }

  /// Where the window writes the texts each drawn frame shows (with `keepWindowTexts`).
  fs::path textsFile() const { return windowTextsFolder() / "settings.json"; }

  /// The texts the window's last drawn frame showed whole (none cut at a
  /// view's edge or scrolled away), in window coordinates, in drawing order.
  std::vector<ShownText> windowTexts() const { return textsOf("settings"); }

  /// The shown texts, one a line (for a failure's message).
  std::string windowTextList() const {
    std::string out;
    for (const ShownText& t : windowTexts())
      out += "  \"" + t.text + "\" at " + std::to_string(t.x) + "," + std::to_string(t.y) + "\n";
    return out;
  }

  /// A control labelled `label` among `texts` (the highest at or below
  /// window row `below`), its box narrowed to the label. Texts are compared
  /// without spaces (the reader takes wide gaps between glyphs for spaces,
  /// and joins buttons in a row into one text); the label must end its text
  /// or be followed by the next control's capital, so "Write" is the
  /// button's and not the end of "…then press Write.".
  static std::optional<ShownText> labelIn(const std::vector<ShownText>& texts, std::string_view label, int below = -1) {
    const std::string want = withoutSpaces(label);
    std::optional<ShownText> best;
    for (const ShownText& t : texts) {
      if (t.y < below || (best && t.y >= best->y)) continue;
      const std::string all = withoutSpaces(t.text);
      for (auto at = all.find(want); at != std::string::npos; at = all.find(want, at + 1)) {
        const std::size_t end = at + want.size();
        if (end != all.size() && !std::isupper(static_cast<unsigned char>(all[end]))) continue;
        // The part's share of the width, by characters (UTF-8 lead bytes).
        auto chars = [](std::string_view s) {
          return int(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
        };
        const float per = float(t.w) / float(std::max(1, chars(all)));
        ShownText part = t;
        part.text = std::string(label);
        part.x = t.x + int(per * float(chars(std::string_view(all).substr(0, at))));
        part.w = std::max(1, int(per * float(chars(want))));
        best = part;
        break;
      }
    }
    return best;
  }

  /// The shown texts joined into lines (see `PemmaOnX::lines`).
  std::vector<std::string> windowLines() const {
    std::vector<std::string> out;
    for (ShownText& line : lines(windowTexts())) out.push_back(std::move(line.text));
    return out;
  }

  /// Whether a line the window showed holds `words` (compared without spaces).
  bool showsWords(std::string_view words) const {
    for (const std::string& line : windowLines())
      if (withoutSpaces(line).find(withoutSpaces(words)) != std::string::npos) return true;
    return false;
  }

  /// The control labelled `label` that follows the group titled `group`
  /// (the text that is the title alone) in the window's last frame.
  std::optional<ShownText> labelInGroup(std::string_view group, std::string_view label) const {
    const auto texts = windowTexts();
    for (const ShownText& t : texts)
      if (t.text == group) return labelIn(texts, label, t.y + t.h);
    return std::nullopt;
  }

  /// Waits until `find` gives the same box in two reads a quarter of a
  /// second apart (the pane and its boxes move in over several frames).
  std::optional<ShownText> stillText(const std::function<std::optional<ShownText>()>& find,
                                     std::chrono::milliseconds limit = 60s) {
    std::optional<ShownText> found;
    const bool seen = waitFor([&] {
      const auto first = find();
      std::this_thread::sleep_for(250ms);
      found = find();
      return first && found && first->x == found->x && first->y == found->y;
    }, limit);
    return seen ? found : std::nullopt;
  }

  /// Turns the wheel over the pane, a notch at a time, until `find` gives a
  /// control standing still (it may lie below the pane's end); none when it
  /// does not come into view within the limit. The pointer stays near the
  /// pane's top: a review box opened lower down scrolls its own text under
  /// the wheel.
  std::optional<ShownText> scrollTo(const std::function<std::optional<ShownText>()>& find) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      const auto first = find();
      std::this_thread::sleep_for(250ms);
      const auto found = find();
      if (first && found && first->x == found->x && first->y == found->y) return found;
      if (!found) scrollDown(1, PANE_TOP + 30);
    }
    return std::nullopt;
  }

  /// The title of the group `group` where the pane shows it whole (the
  /// search field's result rows, in the sidebar, are not the pane's).
  std::optional<ShownText> groupTitle(std::string_view group) const {
    for (const ShownText& t : windowTexts())
      if (t.text == group && t.x >= int(pemma::SIDEBAR_WIDTH)) return t;
    return std::nullopt;
  }

  /// Types `words` into the sidebar's search field and, once the field
  /// shows them, Return, as a user looking for a setting (needs
  /// `keepWindowTexts`): the title of the group `group` once the pane has
  /// brought it into view and stands still, none when it does not within
  /// the limit. Return is pressed again while the group stays away (a
  /// Return the loaded window took before the last characters).
  std::optional<ShownText> revealGroup(const std::string& words, std::string_view group) {
    if (!typeSearch(words)) return std::nullopt;
    if (!waitFor([&] { return showsWords(words); }, 60s)) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < until) {
      if (!xdotool({"key", "Return"})) return std::nullopt;
      if (auto title = stillText([&] { return groupTitle(group); }, 20s)) return title;
    }
    return std::nullopt;
  }

  /// A click on the control `t`, the pointer kept on it until the window's
  /// texts change (the window reads the pointer when it draws, so a pointer
  /// moved on before a loaded window drew the press and the release takes
  /// the click elsewhere); false when nothing changed within the limit.
  bool clickOn(const ShownText& t) {
    const std::string before = textsNow();
    clickIn(t.x + t.w / 2, t.y + t.h / 2);
    return waitFor([&] { return textsNow() != before; }, 30s);
  }

  /// The texts file as the window last wrote it.
  std::string textsNow() const {
    std::ifstream in(textsFile());
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  std::string defaultsText() const {
    std::ifstream in(home.path() / "config" / "Pemma" / "defaults.json");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

}  // namespace pemma_test
