/*
 * Turns picture bytes into tightly packed RGBA by driving a gdk-pixbuf loader through function
 * pointers found at run time. Both decode and dimensions feed the whole input to a fresh loader,
 * whose size callback records the declared size and picks a target size or stops the load before
 * the result is looked at. decode then checks the layout the library produced and copies it out,
 * while dimensions keeps just the size and the format name. decode_file puts a bounded file read
 * in front of decode. The function table is shared by all callers, and loader work is serialised
 * by one mutex.
 */
#include <platform/desktop/image_decode.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include <platform/desktop/shared_lib.hpp>

namespace platform::desktop::image_decode {
namespace {

// Each pointer takes its type from the library's header through decltype, which does not evaluate
// its operand, so no link-time reference to the symbol arises.
struct Pixbuf {
  decltype(&gdk_pixbuf_loader_new) loader_new = nullptr;
  decltype(&gdk_pixbuf_loader_write) loader_write = nullptr;
  decltype(&gdk_pixbuf_loader_close) loader_close = nullptr;
  decltype(&gdk_pixbuf_loader_get_pixbuf) loader_get_pixbuf = nullptr;
  decltype(&gdk_pixbuf_loader_set_size) loader_set_size = nullptr;
  decltype(&gdk_pixbuf_loader_get_format) loader_get_format = nullptr;
  decltype(&gdk_pixbuf_format_is_scalable) format_is_scalable = nullptr;
  decltype(&gdk_pixbuf_format_get_name) format_get_name = nullptr;
  decltype(&g_free) free = nullptr;
  decltype(&gdk_pixbuf_get_width) get_width = nullptr;
  decltype(&gdk_pixbuf_get_height) get_height = nullptr;
  decltype(&gdk_pixbuf_get_rowstride) get_rowstride = nullptr;
  decltype(&gdk_pixbuf_get_n_channels) get_n_channels = nullptr;
  decltype(&gdk_pixbuf_get_has_alpha) get_has_alpha = nullptr;
  decltype(&gdk_pixbuf_get_bits_per_sample) get_bits_per_sample = nullptr;
  decltype(&gdk_pixbuf_read_pixels) read_pixels = nullptr;
  decltype(&g_signal_connect_data) signal_connect_data = nullptr;
  decltype(&g_object_unref) object_unref = nullptr;
  decltype(&g_error_free) error_free = nullptr;
};

std::expected<const Pixbuf*, std::string> load() {
  shared_lib::Loader l;
  auto lib = std::make_unique<Pixbuf>();
  // GLib and GObject come with gdk-pixbuf; their functions are found through it.
  if (l.open(PIXBUF_SONAME)) {
    l.resolve("gdk_pixbuf_loader_new", lib->loader_new);
    l.resolve("gdk_pixbuf_loader_write", lib->loader_write);
    l.resolve("gdk_pixbuf_loader_close", lib->loader_close);
    l.resolve("gdk_pixbuf_loader_get_pixbuf", lib->loader_get_pixbuf);
    l.resolve("gdk_pixbuf_loader_set_size", lib->loader_set_size);
    l.resolve("gdk_pixbuf_loader_get_format", lib->loader_get_format);
    l.resolve("gdk_pixbuf_format_is_scalable", lib->format_is_scalable);
    l.resolve("gdk_pixbuf_format_get_name", lib->format_get_name);
    l.resolve("g_free", lib->free);
    l.resolve("gdk_pixbuf_get_width", lib->get_width);
    l.resolve("gdk_pixbuf_get_height", lib->get_height);
    l.resolve("gdk_pixbuf_get_rowstride", lib->get_rowstride);
    l.resolve("gdk_pixbuf_get_n_channels", lib->get_n_channels);
    l.resolve("gdk_pixbuf_get_has_alpha", lib->get_has_alpha);
    l.resolve("gdk_pixbuf_get_bits_per_sample", lib->get_bits_per_sample);
    l.resolve("gdk_pixbuf_read_pixels", lib->read_pixels);
    l.resolve("g_signal_connect_data", lib->signal_connect_data);
    l.resolve("g_object_unref", lib->object_unref);
    l.resolve("g_error_free", lib->error_free);
  }
  // The outcome rests on the loader's error text alone, which stands for the open and every
  // resolve above. On failure the unique_ptr frees the partly filled table.
  if (!l.error.empty()) return std::unexpected(l.error);
  // The table lives as long as the library, which stays open.
  return lib.release();
}

// The function-local static makes the first call load the library, even when several threads
// arrive together. A failure is kept too, so later calls return the same error without trying
// again.
const std::expected<const Pixbuf*, std::string>& pixbuf() {
  static const std::expected<const Pixbuf*, std::string> loaded = load();
  return loaded;
}

// The loaders share GLib's type system and module list: one picture at a time.
std::mutex one_at_a_time;

// The file's bytes: a regular file of at most MAX_FILE_BYTES, read without
// waiting on a pipe or a device.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  // O_NONBLOCK matters at the open itself: a FIFO with no writer would otherwise block here,
  // before fstat can tell that it is not a regular file. O_NOCTTY keeps a terminal from becoming
  // the process's controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (std::size_t(st.st_size) > MAX_FILE_BYTES) {
    return std::unexpected(fmt::format("the file is larger than {} MiB", MAX_FILE_BYTES >> 20));
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read before any data came is no failure, so the read is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (got == 0) break;
    bytes.append(buffer, std::size_t(got));
    // The size is checked again while reading because the file may grow after fstat. The string
    // passes the limit by at most one buffer, 16384 bytes, before the read is given up.
    if (bytes.size() > MAX_FILE_BYTES) {
      return std::unexpected(fmt::format("the file is larger than {} MiB", MAX_FILE_BYTES >> 20));
    }
  }
  return bytes;
}

// What the loader's "size-prepared" signal decides: the size to decode at,
// or (a picture too large, not scalable) a stop before any pixel is made.
struct Sizing {
  const Pixbuf* lib = nullptr;
  Limits limits;
  bool header_only = false;  // stop once the size is known
  bool too_large = false;
  int width = 0, height = 0;
};

// Runs inside loader_write or loader_close, once the header has given a size and before pixels are
// made. It cannot return an error, so it leaves its verdict in the Sizing that the caller reads
// afterwards.
void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  auto* sizing = static_cast<Sizing*>(data);
  sizing->width = width;
  sizing->height = height;
  if (sizing->header_only) {
    sizing->lib->loader_set_size(loader, 0, 0);
    return;
  }
  GdkPixbufFormat* format = sizing->lib->loader_get_format(loader);
  // An unknown format counts as a bitmap, so the source limits apply to it.
  const bool scalable = format && sizing->lib->format_is_scalable(format);
  const Limits& l = sizing->limits;
  // The area is computed in 64 bits because two int sides can overflow: 65536 × 65536 is already
  // 2^32.
  const bool over = width > l.max_source_side || height > l.max_source_side ||
                    (l.max_source_pixels > 0 && std::uint64_t(width) * std::uint64_t(height) > l.max_source_pixels);
  if (width <= 0 || height <= 0 || (!scalable && over)) {
    // A size of zero or less also stops the load, but is not reported as too large; the caller
    // then falls back to the library's message or its own.
    sizing->too_large = width > 0 && height > 0;
    sizing->lib->loader_set_size(loader, 0, 0);  // the loaders stop at a size of zero
    return;
  }
  // A drawing is drawn at the size asked; a bitmap is only ever made smaller.
  const double fit = std::min(double(l.max_side) / width, double(l.max_side) / height);
  // With max_side 256, a 1024 × 512 bitmap gives min(0.25, 0.5) = 0.25 and becomes 256 × 128. A 16
  // × 16 bitmap has a fit of 16 but stays at 1.0, while a drawing of that size becomes 256 × 256.
  const double scale = scalable ? fit : std::min(1.0, fit);
  if (scale != 1.0) {
    // The floor of 1 keeps thin pictures alive: 8000 × 2 at a max_side of 256 scales by 0.032, so
    // the height rounds to 0, which would stop the loader.
    sizing->lib->loader_set_size(loader, std::max(1, int(std::lround(width * scale))),
                                 std::max(1, int(std::lround(height * scale))));
  }
}

}  // namespace

std::expected<Decoded, DecodeFailure> decode(std::string_view bytes, const Limits& limits) {
  const int max_side = limits.max_side;
  if (max_side <= 0 || max_side > MAX_SOURCE_SIDE)
    return std::unexpected(DecodeFailure{fmt::format("no picture of side {}", max_side)});
  const auto& loaded = pixbuf();
  if (!loaded) return std::unexpected(DecodeFailure{loaded.error()});
  const Pixbuf& lib = **loaded;
  // Taken before the loader exists and declared before its Unref, so the loader is also released
  // while the lock is held. The mutex is not recursive: a caller holding it must not call decode
  // or dimensions.
  std::lock_guard guard(one_at_a_time);
  GdkPixbufLoader* loader = lib.loader_new();
  if (!loader) return std::unexpected(DecodeFailure{"gdk-pixbuf made no loader"});
  struct Unref {
    const Pixbuf& lib;
    GdkPixbufLoader* loader;
    ~Unref() { lib.object_unref(loader); }
  } unref{lib, loader};
  Sizing sizing{.lib = &lib, .limits = limits};
  // The loader keeps a bare pointer to sizing, so sizing must stay in place until the loader is
  // closed. Connecting has to come before the first write, or the size could pass unseen.
  lib.signal_connect_data(loader, "size-prepared", G_CALLBACK(on_size_prepared), &sizing, nullptr, GConnectFlags(0));
  GError* error = nullptr;
  // Picks the message in order: the size refusal first, since stopping the load may itself raise a
  // less useful library error, then the library's text, then the fallback. It frees error without
  // resetting it, so it may be called only once, as the last step.
  auto failure = [&](std::string fallback) -> std::unexpected<DecodeFailure> {
    DecodeFailure f;
    if (sizing.too_large) {
      fallback = fmt::format("the picture of {} × {} pixels is too large", sizing.width, sizing.height);
      f = {.too_large = true, .width = sizing.width, .height = sizing.height};
    } else if (error && error->message) {
      fallback = error->message;
    }
    if (error) lib.error_free(error);
    f.text = std::move(fallback);
    return std::unexpected(std::move(f));
  };
  const bool written = lib.loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  if (!written) {
    GError* ignored = nullptr;
    lib.loader_close(loader, &ignored);  // a loader is closed before it goes away
    if (ignored) lib.error_free(ignored);
    return failure("the picture could not be read");
  }
  if (!lib.loader_close(loader, &error)) return failure("the picture could not be read");
  // The picture is borrowed from the loader and goes away with it, so it is not unreferenced here
  // and its pixels must be copied before returning.
  GdkPixbuf* picture = lib.loader_get_pixbuf(loader);
  if (!picture || sizing.too_large) return failure("the file holds no picture");
  const int width = lib.get_width(picture), height = lib.get_height(picture);
  const int channels = lib.get_n_channels(picture), stride = lib.get_rowstride(picture);
  // The copy below relies on these checks: 8-bit samples, three or four channels and rows at least
  // as long as their pixels. The size is compared with max_side again because a loader might not
  // honour the size it was asked for.
  if (width <= 0 || height <= 0 || width > max_side || height > max_side || lib.get_bits_per_sample(picture) != 8 ||
      (channels != 3 && channels != 4) || stride < width * channels) {
    return failure(fmt::format("unexpected picture layout ({} × {}, {} channels)", width, height, channels));
  }
  const guint8* pixels = lib.read_pixels(picture);
  Decoded out{{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)},
              sizing.width,
              sizing.height};
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so the source advances by stride: 5 pixels of 3 channels take 15 bytes
    // but may sit in a row of 16. The output has no padding.
    const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* to = &out.image.rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
      const guint8* from = row + std::size_t(x) * std::size_t(channels);
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      // A picture without an alpha channel becomes fully opaque.
      to[3] = channels == 4 ? from[3] : 255;
    }
  }
  return out;
}

std::expected<Dimensions, std::string> dimensions(std::string_view bytes) {
  const auto& loaded = pixbuf();
  if (!loaded) return std::unexpected(loaded.error());
  const Pixbuf& lib = **loaded;
  std::lock_guard guard(one_at_a_time);
  GdkPixbufLoader* loader = lib.loader_new();
  if (!loader) return std::unexpected(std::string("gdk-pixbuf made no loader"));
  struct Unref {
    const Pixbuf& lib;
    GdkPixbufLoader* loader;
    ~Unref() { lib.object_unref(loader); }
  } unref{lib, loader};
  // The limits stay at their defaults, with max_side 0, because a header-only run returns from the
  // callback before using them.
  Sizing sizing{.lib = &lib, .header_only = true};
  lib.signal_connect_data(loader, "size-prepared", G_CALLBACK(on_size_prepared), &sizing, nullptr, GConnectFlags(0));
  // The write's result is ignored because stopping at the header may make it fail. Success is
  // judged below by whether a size and a format were found.
  GError* error = nullptr;
  (void)lib.loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  GError* ignored = nullptr;
  lib.loader_close(loader, &ignored);
  if (ignored) lib.error_free(ignored);
  // The text is copied before error is freed, and is used only if no size or format turned up.
  std::string why = error && error->message ? error->message : "the picture could not be read";
  if (error) lib.error_free(error);
  GdkPixbufFormat* format = lib.loader_get_format(loader);
  if (sizing.width <= 0 || sizing.height <= 0 || !format) return std::unexpected(why);
  gchar* name = lib.format_get_name(format);
  // The library allocates the name for the caller, so it is copied into the string and then
  // released with g_free.
  Dimensions d{sizing.width, sizing.height, name ? name : ""};
  if (name) lib.free(name);
  return d;
}

// Takes no lock itself, since decode does. The side and the library are checked before the file is
// touched, so a missing library is reported ahead of an unreadable file.
std::expected<RgbaImage, std::string> decode_file(const std::filesystem::path& path, int max_side) {
  if (max_side <= 0 || max_side > MAX_SOURCE_SIDE) return std::unexpected(fmt::format("no picture of side {}", max_side));
  const auto& loaded = pixbuf();
  if (!loaded) return std::unexpected(loaded.error());
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  // Only max_side is given, so the source side limit stays at 8192 and the area has no limit of
  // its own.
  auto decoded = decode(*bytes, {.max_side = max_side});
  if (!decoded) return std::unexpected(std::move(decoded.error().text));
  return std::move(decoded->image);
}

}  // namespace platform::desktop::image_decode
