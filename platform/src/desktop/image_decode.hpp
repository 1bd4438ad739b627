#pragma once
// Picture files (PNG, ICO, SVG and the other kinds gdk-pixbuf's installed
// loaders read) decoded to RGBA, scaled down to fit a square. gdk-pixbuf is
// loaded the first time a picture is asked for rather than linked. The file
// may come from a folder an agent writes to, so its size, its kind and the
// picture's dimensions are bounded before anything is decoded in full.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::image_decode {

/// The library the functions are loaded from, by soname.
inline constexpr const char* PIXBUF_SONAME = "libgdk_pixbuf-2.0.so.0";
/// Files above this size are refused unread.
inline constexpr std::size_t MAX_FILE_BYTES = 4u << 20;
/// Pictures whose width or height is above this are refused undecoded.
inline constexpr int MAX_SOURCE_SIDE = 8192;

/// Straight-alpha RGBA pixels, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  ///< width × height × 4 bytes
  bool operator==(const RgbaImage&) const = default;
};

/// What a decode may take: the largest side to decode to, and the source
/// sides and area (width × height, 0: no limit) refused before decoding.
struct Limits {
  int max_side = 0;
  int max_source_side = MAX_SOURCE_SIDE;
  std::uint64_t max_source_pixels = 0;
};

/// A decoded picture with the size its file declares.
struct Decoded {
  RgbaImage image;
  int source_width = 0;
  int source_height = 0;
};

/// Why a decode failed: the text, and for a picture over the limits its
/// declared size.
struct DecodeFailure {
  std::string text;
  bool too_large = false;
  int width = 0;
  int height = 0;
};

/// The picture in `bytes` (its kind told by its content), scaled down
/// (linear filter) to fit `max_side` square; a drawing (SVG) is drawn to the
/// largest size that fits.
std::expected<Decoded, DecodeFailure> decode(std::string_view bytes, const Limits& limits);

/// A picture's size and kind ("png", "jpeg", "gif", ...) from its header
/// alone; no pixel is decoded. Fails with the library's text.
struct Dimensions {
  int width = 0;
  int height = 0;
  std::string format;
  bool operator==(const Dimensions&) const = default;
};
std::expected<Dimensions, std::string> dimensions(std::string_view bytes);

/// The picture in the file at `path`, scaled (keeping its proportions) to
/// fit `max_side` × `max_side` pixels: a bitmap only when it is larger, a
/// drawing (SVG) to the largest size that fits. Fails with a user
/// text: the file cannot be read, is not a regular file, is too large, is
/// of a kind no loader reads, or its picture is too large or broken.
std::expected<RgbaImage, std::string> decode_file(const std::filesystem::path& path, int max_side);

}  // namespace platform::desktop::image_decode
