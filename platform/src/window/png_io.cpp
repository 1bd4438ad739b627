#include <platform/window/png_io.hpp>

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::window::png_io {

std::vector<std::uint8_t> encode(const Image& image) {
  png_image info{};
  info.version = PNG_IMAGE_VERSION;
  info.width = image.width;
  info.height = image.height;
  info.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_to_memory(&info, nullptr, &size, 0, image.rgba.data(), 0, nullptr);
  std::vector<std::uint8_t> out(size);
  if (size == 0 || !png_image_write_to_memory(&info, out.data(), &size, 0, image.rgba.data(), 0, nullptr)) {
    png_image_free(&info);
    return {};
  }
  out.resize(size);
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
  info.format = PNG_FORMAT_RGBA;
  Image image{info.width, info.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(info))};
  if (!png_image_finish_read(&info, nullptr, image.rgba.data(), 0, nullptr)) {
    std::string message = info.message;
    png_image_free(&info);
    return std::unexpected(message);
  }
  return image;
}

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
