#pragma once
// The desktops a scale test starts the real `pemma` on, each a private X
// server of 1600 by 1000 points: one at 96 dpi and one whose resources say
// "Xft.dpi: 192" (a desktop set to 200 %, 3200 by 2000 pixels); and what
// such a test reads of a window there: its texts' ink on the screen.

#include <algorithm>
#include <string>
#include <string_view>

#include "PemmaOnX.hpp"

namespace pemma_test {

struct Desktop {
  const char* resources;  ///< merged into the server's resources before the start
  int scale;              ///< the pixels a point takes there
  const char* name;       ///< in the screenshots' names
  /// The screen, for the `PemmaOnX` that runs there.
  std::string screen() const { return std::to_string(1600 * scale) + "x" + std::to_string(1000 * scale) + "x24"; }
};

inline constexpr const char* XFT_DPI_192 = "Xft.dpi: 192\n";
inline constexpr Desktop AT_96{"", 1, "96dpi"};
inline constexpr Desktop AT_192{XFT_DPI_192, 2, "192dpi"};

/// Puts `resources` in the resources of `on`'s X server, as a desktop's
/// settings do (nothing for none); false when xrdb could not.
inline bool mergeResources(PemmaOnX& on, const char* resources) {
  if (*resources == '\0') return true;
  auto merged = platform::process::run(
      {.argv = {"xrdb", "-nocpp", "-merge"}, .env_set = {{"DISPLAY", on.x.display()}}, .stdin_data = resources});
  return merged && merged->ok();
}
inline constexpr const char* NO_XRDB = "xrdb (scripts/deps installs x11-xserver-utils) did not merge";

/// The longest run of rows in the screen's `box`, each with a pixel of
/// light text on a dark ground.
inline int inkRows(PemmaOnX& on, const Box& box) {
  XImage* image = on.quietImage(DefaultRootWindow(on.x.x()), box.x, box.y, box.w, box.h);
  if (image == nullptr) return 0;
  int longest = 0, run = 0;
  for (int yy = 0; yy < box.h; ++yy) {
    bool ink = false;
    for (int xx = 0; xx < box.w && !ink; ++xx) {
      const unsigned long p = XGetPixel(image, xx, yy);
      ink = std::max({(p >> 16) & 255, (p >> 8) & 255, p & 255}) > 150;
    }
    run = ink ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  XDestroyImage(image);
  return longest;
}

/// Where the text `t` (in a window's points) lies on the screen, the
/// window's top left at (`left`, `top`) on a desktop of `scale`.
inline Box onScreen(const PemmaOnX::ShownText& t, int left, int top, int scale) {
  return {left + scale * t.x, top + scale * t.y, scale * t.w, scale * t.h};
}

/// `text` without its spaces (the reader of drawn texts puts a space where
/// glyphs stand apart, which other faces' glyphs often do).
inline std::string withoutSpaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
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
