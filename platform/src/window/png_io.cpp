/*
 * Converts between RGBA pictures and PNG bytes. The plain `encode` and `decode` use libpng's
 * simplified API, while the `encode` with a level drives the row-by-row API to choose filter and
 * compression strategy, collecting output and errors in a Sink. `write_file` builds on the plain
 * `encode` and takes an empty result as failure.
 */
#include <platform/window/png_io.hpp>

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::window::png_io {

namespace {

// Whether the pixels fill the picture: libpng reads width × height × 4 bytes.
bool filled(const Image& image) { return image.rgba.size() == std::size_t(image.width) * image.height * 4; }

}  // namespace

std::vector<std::uint8_t> encode(const Image& image) {
  if (!filled(image)) return {};
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only measures the PNG, and the second call writes it. The row stride
  // of 0 tells libpng that rows are packed without padding.
  png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  if (size == 0 || !png_image_write_to_memory(&info, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&info);
    return {};
  }
  out.resize(size);
  return out;
}

namespace {

// Reached by the callbacks through libpng's io and error pointers; `out` is borrowed and must
// outlive the write.
struct Sink {
  std::vector<std::uint8_t>* out;
  std::string error;
};

void append_bytes(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + n);
}
void no_flush(png_structp) {}
// libpng requires that an error handler does not return. The message is stored first, then the
// jump lands at the `setjmp` in `encode`.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  static_cast<Sink*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode(const Image& image, int level) {
  if (!filled(image)) return std::unexpected(std::string("the picture's pixels do not fill it"));
  std::vector<std::uint8_t> out;
  Sink sink{&out, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) return std::unexpected(std::string("libpng could not start"));
  png_infop info = png_create_info_struct(png);
  // A libpng error in any call below comes back here with a nonzero `setjmp`, so this one branch
  // frees the structs for all of them. `info` is tested first because without it there is nothing
  // to write.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::unexpected(sink.error.empty() ? std::string("libpng could not start") : sink.error);
  }
  // Reserves a quarter of the raw size, for example 2,073,600 bytes for 1920 × 1080, to spare
  // regrowth as chunks arrive; larger output still fits by growing.
  out.reserve(std::size_t(image.width) * image.height);
  png_set_write_fn(png, &sink, append_bytes, no_flush);
  png_set_compression_level(png, level);
  // Huffman coding alone: most of the size gain of deflate on screen pictures at a fraction of its time.
  png_set_compression_strategy(png, Z_HUFFMAN_ONLY);
  // Sub stores each byte as its difference from the same channel of the pixel to the left, so flat
  // areas become zeros, which Huffman codes shorten well without any string matching.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed top to bottom, so row y starts at y * width * 4, computed in `size_t` so that
  // large pictures do not wrap at 32 bits.
  for (std::uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&image.rgba[std::size_t(y) * image.width * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::expected<Image, std::string> decode(const std::vector<std::uint8_t>& bytes) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) {
    std::string message = info.message;
    png_image_free(&info);
    return std::unexpected(message);
  }
  // Set between the two calls: the first fills in the file's own format, and replacing it makes
  // libpng convert to RGBA. `PNG_IMAGE_SIZE` depends on it too, so it must come before the buffer
  // is sized.
  info.format = PNG_FORMAT_RGBA;
  Image image{info.width, info.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(info))};
  if (!png_image_finish_read(&info, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string message = info.message;
    png_image_free(&info);
    return std::unexpected(message);
  }
  return image;
}

// Encodes before opening, because opening with "w" empties an existing file; a picture that cannot
// be encoded leaves the old file alone.
std::expected<void, std::string> write_file(const std::filesystem::path& path, const Image& image) {
  std::vector<std::uint8_t> bytes = encode(image);
  if (bytes.empty()) return std::unexpected(std::string("the picture could not be encoded"));
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wbe"), std::fclose);
  if (!file) return std::unexpected(std::string(std::strerror(errno)));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  return {};
}

}  // namespace platform::window::png_io
