#pragma once
// The desktops a scale test starts the real `pemma` on, each a private X
// server of 1600 by 1000 points: one at 96 dpi, one whose resources say
// "Xft.dpi: 192" (a desktop set to 200 %, 3200 by 2000 pixels), and one of
// those pixels that says so only once the window under test is open (the
// user changed the desktop's setting); and what such a test reads of a
// window there: its texts' ink and pixels on the screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "PemmaOnX.hpp"

namespace pemma_test {

struct Desktop {
  const char* resources;  ///< merged into the server's resources before the start
  int scale;              ///< the pixels a point takes there, once the window is open
  const char* name;       ///< in the screenshots' names
  /// Merged into the resources once the window under test is open: the
  /// desktop's scale becomes `scale` then (it starts at 1). None: it starts there.
  const char* whileOpen = "";
  bool changes() const { return *whileOpen != '\0'; }
  int startScale() const { return changes() ? 1 : scale; }
  /// The screen, for the `PemmaOnX` that runs there.
  std::string screen() const { return std::to_string(1600 * scale) + "x" + std::to_string(1000 * scale) + "x24"; }
};

inline constexpr const char* XFT_DPI_192 = "Xft.dpi: 192\n";
inline constexpr Desktop AT_96{"", 1, "96dpi"};
inline constexpr Desktop AT_192{XFT_DPI_192, 2, "192dpi"};
inline constexpr Desktop TO_192{"", 2, "96dpi_to_192dpi", XFT_DPI_192};

/// Puts `resources` in the resources of `on`'s X server, as a desktop's
/// settings do (nothing for none); false when xrdb could not.
inline bool mergeResources(PemmaOnX& on, const char* resources) {
  if (*resources == '\0') return true;
  auto merged = platform::process::run(
      {.argv = {"xrdb", "-nocpp", "-merge"}, .env_set = {{"DISPLAY", on.x.display()}}, .stdin_data = resources});
  return merged && merged->ok();
}
inline constexpr const char* NO_XRDB = "xrdb (scripts/deps installs x11-xserver-utils) did not merge";

/// On a desktop whose scale changes while the window is open: waits for
/// `isAt(1)` (the window at its points in pixels), merges the resources that
/// change the scale and waits for `isAt(scale)`. Empty, or what went wrong.
inline std::string changeWhileOpen(PemmaOnX& on, const Desktop& desktop, const std::function<bool(int)>& isAt) {
  if (!desktop.changes()) return "";
  if (!on.waitFor([&] { return isAt(1); }, 30s)) return "the window is not at its size before the change";
  if (!mergeResources(on, desktop.whileOpen)) return NO_XRDB;
  if (!on.waitFor([&] { return isAt(desktop.scale); }, 60s)) return "the window did not follow the new scale";
  return "";
}

/// The light ink (pixels of a grey level above 100, as text on a dark
/// ground) in the screen's `area`: the smallest box that holds it, in
/// pixels, and the grey level of each of its pixels, row by row. A text's,
/// wherever in `area` it stands.
struct Ink {
  int w = 0, h = 0;
  std::vector<int> greys;
  int ground = 255;  ///< the darkest grey level in the area
  bool operator==(const Ink&) const = default;
};
inline Ink inkIn(PemmaOnX& on, const Box& area) {
  Ink ink;
  XImage* image = on.quietImage(DefaultRootWindow(on.x.x()), area.x, area.y, area.w, area.h);
  if (image == nullptr) return ink;
  std::vector<int> grey(std::size_t(area.w) * std::size_t(area.h));
  int x0 = area.w, y0 = area.h, x1 = -1, y1 = -1;
  for (int yy = 0; yy < area.h; ++yy)
    for (int xx = 0; xx < area.w; ++xx) {
      const unsigned long p = XGetPixel(image, xx, yy);
      const int level = (int((p >> 16) & 255) * 3 + int((p >> 8) & 255) * 6 + int(p & 255)) / 10;
      grey[std::size_t(yy) * std::size_t(area.w) + std::size_t(xx)] = level;
      ink.ground = std::min(ink.ground, level);
      if (level <= 100) continue;
      x0 = std::min(x0, xx), y0 = std::min(y0, yy), x1 = std::max(x1, xx), y1 = std::max(y1, yy);
    }
  XDestroyImage(image);
  if (x1 < 0) return ink;
  ink.w = x1 - x0 + 1;
  ink.h = y1 - y0 + 1;
  for (int yy = y0; yy <= y1; ++yy)
    for (int xx = x0; xx <= x1; ++xx) ink.greys.push_back(grey[std::size_t(yy) * std::size_t(area.w) + std::size_t(xx)]);
  return ink;
}

/// The ink of the screen's `area` if it shows a text on a dark ground and
/// stands still (the same in two reads a moment apart): a window shows a
/// frame a moment after drawing it, and a resized one may show nothing
/// until its next.
inline std::optional<Ink> steadyNow(PemmaOnX& on, const Box& area) {
  const Ink before = inkIn(on, area);
  std::this_thread::sleep_for(200ms);
  Ink ink = inkIn(on, area);
  if (ink.h > 0 && ink.ground < 100 && ink == before) return ink;
  return std::nullopt;
}
/// `steadyNow` once it holds; none when it does not within the limit.
inline Ink steadyInk(PemmaOnX& on, const Box& area) {
  std::optional<Ink> ink;
  on.waitFor([&] { return (ink = steadyNow(on, area)).has_value(); }, 30s);
  return ink.value_or(Ink{});
}

/// Whether `doubled` is `plain`'s ink drawn twice as large: twice as wide,
/// and twice as tall give or take the faint rows a small text's
/// anti-aliasing leaves under the threshold.
inline ::testing::AssertionResult twiceTheInk(const Ink& plain, const Ink& doubled) {
  const double wide = double(doubled.w) / std::max(1, plain.w), tall = double(doubled.h) / std::max(1, plain.h);
  if (plain.h > 4 && std::abs(wide - 2) <= 0.15 && std::abs(tall - 2) <= 0.5) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the ink is " << plain.w << "x" << plain.h << " pixels at 96 dpi and "
                                       << doubled.w << "x" << doubled.h << " at 192";
}

/// Of the pixels two texts' ink pictures ink (30 grey levels over their
/// ground in either), the share within 24 grey levels of each other: a text
/// drawn from glyphs rasterised at its size is the same picture, one
/// rasterised smaller and stretched is not. 0 for pictures of other sizes.
inline double alike(const Ink& a, const Ink& b) {
  if (a.w != b.w || a.h != b.h || a.greys.empty()) return 0;
  const int ground = std::max(a.ground, b.ground);
  std::size_t inked = 0, same = 0;
  for (std::size_t i = 0; i < a.greys.size(); ++i) {
    if (std::max(a.greys[i], b.greys[i]) < ground + 30) continue;
    ++inked;
    same += std::abs(a.greys[i] - b.greys[i]) <= 24;
  }
  return inked == 0 ? 0 : double(same) / double(inked);
}

/// Where the text `t` (in a window's points) lies on the screen, the
/// window's top left at (`left`, `top`) on a desktop of `scale`.
inline Box onScreen(const PemmaOnX::ShownText& t, int left, int top, int scale) {
  return {left + scale * t.x, top + scale * t.y, scale * t.w, scale * t.h};
}

/// `t` a point larger on each side.
inline PemmaOnX::ShownText grown(PemmaOnX::ShownText t) {
  t.x -= 1;
  t.y -= 1;
  t.w += 2;
  t.h += 2;
  return t;
}

/// The text among `texts` that reads `text` (spaces aside), if one does.
inline std::optional<PemmaOnX::ShownText> textReading(const std::vector<PemmaOnX::ShownText>& texts,
                                                      std::string_view text) {
  for (const auto& t : texts)
    if (withoutSpaces(t.text) == withoutSpaces(text)) return t;
  return std::nullopt;
}

/// `texts`, one a line (for a failure's message).
inline std::string textList(const std::vector<PemmaOnX::ShownText>& texts) {
  std::string out;
  for (const auto& t : texts)
    out += "  \"" + t.text + "\" at " + std::to_string(t.x) + "," + std::to_string(t.y) + ", " + std::to_string(t.w) +
           "x" + std::to_string(t.h) + "\n";
  return out;
}

}  // namespace pemma_test
