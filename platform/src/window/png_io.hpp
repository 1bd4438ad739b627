#pragma once
// PNG pictures in memory and on disk, through libpng: 8-bit RGBA in, PNG
// bytes out, and back (the tests check what the rasterisers drew).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::window::png_io {

/// An 8-bit RGBA picture, rows top to bottom, straight alpha.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  ///< width × height × 4 bytes
  bool operator==(const Image&) const = default;
  /// The four bytes of pixel (x, y).
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

/// Encodes an image as PNG bytes.
std::vector<std::uint8_t> encode(const Image& image);

/// Encodes in one pass with zlib level `level` (0 to 9) and the Sub filter,
/// for pictures made often (screenshots); fails with libpng's message.
std::expected<std::vector<std::uint8_t>, std::string> encode(const Image& image, int level);

/// Decodes PNG bytes into 8-bit RGBA; fails with libpng's message.
std::expected<Image, std::string> decode(const std::vector<std::uint8_t>& bytes);

/// Writes PNG bytes of `image` to `path` (replacing it); fails with the system's text.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const Image& image);

}  // namespace platform::window::png_io
