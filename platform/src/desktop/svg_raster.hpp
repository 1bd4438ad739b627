#pragma once
// SVG documents rasterised through librsvg. The library (with cairo and GLib
// under it) is loaded the first time a picture is asked for rather than
// linked: the window does not pay for it at start, and a machine without it
// still runs, its pictures reported missing.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::desktop::svg_raster {

/// The library the functions are loaded from, by soname.
inline constexpr const char* RSVG_SONAME = "librsvg-2.so.2";

/// A picture's coverage: one alpha byte a pixel, rows top to bottom.
struct AlphaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> alpha;  ///< width × height bytes
  bool operator==(const AlphaImage&) const = default;
  /// The coverage of pixel (x, y), 0 … 255.
  std::uint8_t at(int x, int y) const { return alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

struct Rsvg;  // the loaded functions

/// Loads librsvg from `soname` and looks its functions up. Fails with the
/// loader's text ("<soname>: cannot open shared object file: ...") or
/// "<soname> has no <function>". The table, like the library, stays for the
/// life of the process.
std::expected<const Rsvg*, std::string> load(const char* soname);

/// `load(RSVG_SONAME)`, done once per process (on the first caller's thread);
/// a failure is kept and given to every later caller.
const std::expected<const Rsvg*, std::string>& rsvg();

/// The document's coverage in a `width` × `height` picture, its view box
/// scaled to fill it. Fails with librsvg's text for a document it cannot
/// read, or "no picture of <w> × <h>" for an empty or oversized size. Safe
/// from any thread.
std::expected<AlphaImage, std::string> rasterise_alpha(const Rsvg& lib, std::string_view svg, int width, int height);

/// The program that draws a document apart from this process: librsvg's own
/// converter, looked up on PATH.
inline constexpr const char* CONVERTER = "rsvg-convert";

/// `rasterise_alpha` through the converter, in a child process: the caller
/// does not map librsvg, cairo and GLib (some 9 MB a process) for a few small
/// pictures. Fails with "rsvg-convert was not found", the converter's own
/// text, or "no picture of <w> × <h>". Safe from any thread; waits for the
/// child, at most 10 s.
std::expected<AlphaImage, std::string> convert_alpha(std::string_view svg, int width, int height,
                                                     const char* program = CONVERTER);

/// Straight-alpha RGBA pixels of a drawn document, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  ///< width × height × 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

/// The size in pixels the document declares (its width and height, else its
/// view box). Fails with librsvg's text, or "the SVG has no size".
std::expected<std::pair<double, double>, std::string> intrinsic_size(const Rsvg& lib, std::string_view svg);

/// The document drawn in colour into a `width` × `height` picture. The
/// document is given as data with no file of its own, so its references to
/// files or web addresses load nothing; data URLs are drawn.
std::expected<RgbaImage, std::string> rasterise_rgba(const Rsvg& lib, std::string_view svg, int width, int height);

}  // namespace platform::desktop::svg_raster
