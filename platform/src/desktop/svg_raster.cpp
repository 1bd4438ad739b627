/*
 * Turns SVG text into arrays of pixels, either in this process through librsvg or by running a
 * converter program and decoding the PNG it prints. `load` fills a table of function pointers,
 * `rsvg` keeps one such table for the process, and callers pass the table to the functions that
 * draw or measure here. The coverage and colour versions share `render`, which checks the size,
 * draws, and leaves the copying of pixels to a callback. Drawing and measuring here take turns on
 * one mutex, while the converter path needs neither table nor mutex. Failures come back as text.
 */
#include <platform/desktop/svg_raster.hpp>

#define RSVG_DISABLE_DEPRECATION_WARNINGS
#include <librsvg/rsvg.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include <platform/desktop/shared_lib.hpp>
#include <platform/process.hpp>
#include <platform/text.hpp>
#include <platform/window/png_io.hpp>

namespace platform::desktop::svg_raster {

// The field types come from the library headers through decltype, which does not evaluate its
// operand, so naming a function here creates no link dependency. A new field needs a matching
// `resolve` line in `load`, or it stays null.
struct Rsvg {
  decltype(&rsvg_handle_new_from_data) handle_new_from_data = nullptr;
  decltype(&rsvg_handle_render_document) handle_render_document = nullptr;
  decltype(&rsvg_handle_get_intrinsic_size_in_pixels) intrinsic_size_in_pixels = nullptr;
  decltype(&rsvg_handle_get_intrinsic_dimensions) intrinsic_dimensions = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&cairo_image_surface_create) image_surface_create = nullptr;
  decltype(&cairo_image_surface_get_data) image_surface_get_data = nullptr;
  decltype(&cairo_image_surface_get_stride) image_surface_get_stride = nullptr;
  decltype(&cairo_surface_status) surface_status = nullptr;
  decltype(&cairo_surface_flush) surface_flush = nullptr;
  decltype(&cairo_surface_destroy) surface_destroy = nullptr;
  decltype(&cairo_create) create = nullptr;
  decltype(&cairo_destroy) destroy = nullptr;
};

namespace {

// Larger than any logo or icon the window draws; bounds the memory a bad size asks for.
constexpr int MAX_SIDE = 4096;

// librsvg keeps no shared state that forbids parallel use, but GLib's type
// system warms up on the first handle: one picture at a time keeps that simple.
std::mutex one_at_a_time;

}  // namespace

std::expected<const Rsvg*, std::string> load(const char* soname) {
  shared_lib::Loader l;
  auto lib = std::make_unique<Rsvg>();
  // GLib and cairo come with librsvg; their functions are found through it.
  if (l.open(soname)) {
    // `resolve` does nothing once an error is kept, so the lookups need no checks between them and
    // the first missing name is the one reported.
    l.resolve("rsvg_handle_new_from_data", lib->handle_new_from_data);
    l.resolve("rsvg_handle_render_document", lib->handle_render_document);
    l.resolve("rsvg_handle_get_intrinsic_size_in_pixels", lib->intrinsic_size_in_pixels);
    l.resolve("rsvg_handle_get_intrinsic_dimensions", lib->intrinsic_dimensions);
    l.resolve("g_object_unref", lib->object_unref);
    l.resolve("g_error_free", lib->error_free);
    l.resolve("cairo_image_surface_create", lib->image_surface_create);
    l.resolve("cairo_image_surface_get_data", lib->image_surface_get_data);
    l.resolve("cairo_image_surface_get_stride", lib->image_surface_get_stride);
    l.resolve("cairo_surface_status", lib->surface_status);
    l.resolve("cairo_surface_flush", lib->surface_flush);
    l.resolve("cairo_surface_destroy", lib->surface_destroy);
    l.resolve("cairo_create", lib->create);
    l.resolve("cairo_destroy", lib->destroy);
  }
  // A failed load frees the partly filled table here through the unique_ptr, so callers get a
  // table only with all its fields set.
  if (!l.error.empty()) return std::unexpected(l.error);
  // The table lives as long as the library, which stays open.
  return lib.release();
}

const std::expected<const Rsvg*, std::string>& rsvg() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait for it. The returned reference stays valid afterwards.
  static const std::expected<const Rsvg*, std::string> loaded = load(RSVG_SONAME);
  return loaded;
}

namespace {

// Draws the document into a cairo surface of the given format and size and
// hands its pixels to `copy_out` (rows `stride` bytes apart). `size_error` is
// the caller's text for a size cairo cannot make.
template <class Image, class CopyOut>
std::expected<Image, std::string> render(const Rsvg& lib, std::string_view svg, int width, int height,
                                         cairo_format_t format, const std::string& size_error, CopyOut copy_out) {
  // Tested before anything is allocated. At the limit an ARGB32 surface takes 4096 × 4096 × 4
  // bytes, which is 64 MiB.
  if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE) return std::unexpected(size_error);
  // Held until return, so also while `copy_out` runs. The mutex is not recursive: a callback that
  // drew or measured another document here would deadlock.
  std::lock_guard guard(one_at_a_time);
  GError* error = nullptr;
  RsvgHandle* handle = lib.handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  // Copies the message before freeing the GError that owns it, and falls back to `what` when there
  // is none. Call it at most once, because `error` is left dangling.
  auto failure = [&](std::string_view what) {
    std::string text = error && error->message ? error->message : std::string(what);
    if (error) lib.error_free(error);
    return std::unexpected(text);
  };
  if (handle == nullptr) return failure("librsvg could not read the document");
  cairo_surface_t* surface = lib.image_surface_create(format, width, height);
  cairo_t* cr = lib.create(surface);
  // The document is fitted to this rectangle, so the requested size decides the scale rather than
  // the size the document declares.
  RsvgRectangle viewport{0, 0, double(width), double(height)};
  bool drawn = lib.handle_render_document(handle, cr, &viewport, &error) != 0;
  // The context and the handle are finished with on success and failure alike, so they are
  // released before the result is examined. The surface has to stay, since it owns the pixels.
  lib.destroy(cr);
  lib.object_unref(handle);
  std::expected<Image, std::string> out;
  if (!drawn) {
    out = failure("librsvg could not draw the document");
  } else if (lib.surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    out = std::unexpected(size_error);
  } else {
    // cairo requires a flush before its pixel memory is read directly, so that pending drawing has
    // reached it.
    lib.surface_flush(surface);
    out = copy_out(lib.image_surface_get_data(surface), lib.image_surface_get_stride(surface));
  }
  // The data pointer given to `copy_out` dies here, so the image must hold its own copy.
  lib.surface_destroy(surface);
  return out;
}

}  // namespace

std::expected<AlphaImage, std::string> rasterise_alpha(const Rsvg& lib, std::string_view svg, int width, int height) {
  // An A8 surface keeps only coverage, which is all a tinted picture needs.
  return render<AlphaImage>(lib, svg, width, height, CAIRO_FORMAT_A8, fmt::format("no picture of {} × {}", width, height),
                            [&](const unsigned char* data, int stride) {
                              AlphaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height))};
                              // Rows are copied singly because cairo may pad them. With width 5
                              // and stride 8, row 2 is read from byte 16 and written at byte 10.
                              for (int y = 0; y < height; ++y)
                                std::memcpy(&image.alpha[std::size_t(y) * std::size_t(width)],
                                            data + std::ptrdiff_t(y) * stride, std::size_t(width));
                              return image;
                            });
}

std::expected<AlphaImage, std::string> convert_alpha(std::string_view svg, int width, int height, const char* program) {
  // Repeated here because this path does not pass through `render`.
  if (width <= 0 || height <= 0 || width > MAX_SIDE || height > MAX_SIDE)
    return std::unexpected(fmt::format("no picture of {} × {}", width, height));
  platform::process::Command command;
  command.argv = {program, "--width", std::to_string(width), "--height", std::to_string(height), "--format", "png"};
  command.stdin_data = std::string(svg);
  command.timeout = std::chrono::seconds(10);
  command.max_output = 16u << 20;
  auto ran = platform::process::run(command);
  if (!ran) return std::unexpected(ran.error().text());
  if (!ran->ok()) {
    // The program's own error output is preferred; only when it is blank is the text made from the
    // signal or, failing that, the exit status.
    std::string said(platform::text::trim(ran->err));
    if (said.empty()) said = ran->signal ? fmt::format("{} was stopped by signal {}", program, ran->signal)
                                         : fmt::format("{} ended with status {}", program, ran->exit_code);
    return std::unexpected(said);
  }
  auto picture = platform::window::png_io::decode(std::vector<std::uint8_t>(ran->out.begin(), ran->out.end()));
  if (!picture) return std::unexpected(picture.error());
  // The copy below indexes by the requested size, so a picture of other dimensions would give
  // shifted rows or reads past its end.
  if (int(picture->width) != width || int(picture->height) != height)
    return std::unexpected(fmt::format("{} drew {} × {} for {} × {}", program, picture->width, picture->height, width, height));
  // The document is drawn in white, so the alpha of each pixel is its coverage.
  AlphaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height))};
  // Alpha is the fourth byte of each RGBA pixel: pixels 0 and 1 come from bytes 3 and 7.
  for (std::size_t i = 0; i < image.alpha.size(); ++i) image.alpha[i] = picture->rgba[i * 4 + 3];
  return image;
}

std::expected<std::pair<double, double>, std::string> intrinsic_size(const Rsvg& lib, std::string_view svg) {
  std::lock_guard guard(one_at_a_time);
  GError* error = nullptr;
  RsvgHandle* handle = lib.handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (handle == nullptr) {
    std::string text = error && error->message ? error->message : std::string("librsvg could not read the document");
    if (error) lib.error_free(error);
    return std::unexpected(text);
  }
  double width = 0, height = 0;
  bool known = lib.intrinsic_size_in_pixels(handle, &width, &height) != 0;
  // Without a size in pixels, the view box stands in: one of 24 by 12 units gives 24 × 12.
  if (!known) {
    gboolean has_width = false, has_height = false, has_box = false;
    RsvgLength w{}, h{};
    RsvgRectangle box{};
    lib.intrinsic_dimensions(handle, &has_width, &w, &has_height, &h, &has_box, &box);
    if (has_box && box.width > 0 && box.height > 0) {
      width = box.width;
      height = box.height;
      known = true;
    }
  }
  lib.object_unref(handle);
  // Written as `!(width > 0)` so that a NaN is refused along with zero and negative sizes.
  if (!known || !(width > 0) || !(height > 0)) return std::unexpected(std::string("the SVG has no size"));
  return std::pair{width, height};
}

std::expected<RgbaImage, std::string> rasterise_rgba(const Rsvg& lib, std::string_view svg, int width, int height) {
  return render<RgbaImage>(
      lib, svg, width, height, CAIRO_FORMAT_ARGB32, fmt::format("{}×{}", width, height),
      [&](const unsigned char* data, int stride) {
        RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)};
        // cairo keeps premultiplied 0xAARRGGBB words; the window draws straight alpha.
        for (int y = 0; y < height; ++y) {
          const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
          for (int x = 0; x < width; ++x) {
            // Read as a whole word, so the shifts hold in either byte order. For example
            // 0x80402000 has alpha 128, red 64, green 32 and blue 0, and is stored as 128, 64, 0,
            // 128.
            const std::uint32_t p = row[x];
            const unsigned a = p >> 24;
            std::uint8_t* to = &image.rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
            // Undoes the premultiplication, with `a / 2` added to round to nearest: c = 64 at a =
            // 128 gives (16320 + 64) / 128 = 128. Zero alpha would divide by zero, so it gives 0,
            // and the cap stops a channel larger than its alpha from wrapping in the byte.
            auto straight = [a](unsigned c) { return std::uint8_t(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a)); };
            to[0] = straight((p >> 16) & 0xFF);
            to[1] = straight((p >> 8) & 0xFF);
            to[2] = straight(p & 0xFF);
            to[3] = std::uint8_t(a);
          }
        }
        return image;
      });
}

}  // namespace platform::desktop::svg_raster
