#include <tarnwick_app/control/capture.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarnwick::control::capture {
namespace {

using platform::window::png_io::Image;

int quiet_errors(Display*, XErrorEvent*) { return 0; }

// RandR's primary output, else the first output with a CRTC, else the root.
Bounds main_bounds(Display* d) {
  const Window root = DefaultRootWindow(d);
  Bounds whole{0, 0, unsigned(DisplayWidth(d, DefaultScreen(d))), unsigned(DisplayHeight(d, DefaultScreen(d)))};
  int event = 0, error = 0;
  if (!XRRQueryExtension(d, &event, &error)) return whole;
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, root);
  if (res == nullptr) return whole;
  auto bounds_of = [&](RROutput output) -> std::optional<Bounds> {
    XRROutputInfo* info = XRRGetOutputInfo(d, res, output);
    if (info == nullptr) return std::nullopt;
    std::optional<Bounds> out;
    if (info->crtc != 0)
      if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, info->crtc)) {
        if (crtc->width > 0 && crtc->height > 0) out = Bounds{crtc->x, crtc->y, crtc->width, crtc->height};
        XRRFreeCrtcInfo(crtc);
      }
    XRRFreeOutputInfo(info);
    return out;
  };
  std::optional<Bounds> found;
  if (RROutput primary = XRRGetOutputPrimary(d, root); primary != 0) found = bounds_of(primary);
  for (int i = 0; !found && i < res->noutput; ++i) found = bounds_of(res->outputs[i]);
  XRRFreeScreenResources(res);
  if (!found) return whole;
  // An output partly off the root (a stale mode) is cut to it.
  const int right = std::min<int>(found->x + int(found->width), int(whole.width));
  const int bottom = std::min<int>(found->y + int(found->height), int(whole.height));
  found->x = std::max(found->x, 0);
  found->y = std::max(found->y, 0);
  found->width = unsigned(std::max(0, right - found->x));
  found->height = unsigned(std::max(0, bottom - found->y));
  return *found;
}

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  const unsigned long v = (pixel >> shift) & mask;
  return std::uint8_t(mask == 0xff ? v : v * 255 / mask);
}

Image to_rgba(XImage* xi) {
  Image out{unsigned(xi->width), unsigned(xi->height), std::vector<std::uint8_t>(std::size_t(xi->width) * xi->height * 4)};
  std::uint8_t* dst = out.rgba.data();
  const bool fast = xi->bits_per_pixel == 32 && xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 &&
                    xi->blue_mask == 0xff && xi->byte_order == LSBFirst;
  for (int y = 0; y < xi->height; ++y) {
    if (fast) {
      const auto* src = reinterpret_cast<const std::uint8_t*>(xi->data + std::size_t(y) * xi->bytes_per_line);
      for (int x = 0; x < xi->width; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
      }
      continue;
    }
    for (int x = 0; x < xi->width; ++x, dst += 4) {
      const unsigned long p = XGetPixel(xi, x, y);
      dst[0] = channel(p, xi->red_mask);
      dst[1] = channel(p, xi->green_mask);
      dst[2] = channel(p, xi->blue_mask);
      dst[3] = 255;
    }
  }
  return out;
}

// Shared memory when the server offers it (the pixels need no copy through
// the socket), else a plain GetImage.
std::expected<Image, std::string> grab(Display* d, const Bounds& b) {
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  const Window root = DefaultRootWindow(d);
  if (XShmQueryExtension(d)) {
    XShmSegmentInfo info{};
    XImage* xi = XShmCreateImage(d, visual, unsigned(depth), ZPixmap, nullptr, &info, b.width, b.height);
    if (xi != nullptr) {
      info.shmid = shmget(IPC_PRIVATE, std::size_t(xi->bytes_per_line) * xi->height, IPC_CREAT | 0600);
      if (info.shmid >= 0) {
        info.shmaddr = xi->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        shmctl(info.shmid, IPC_RMID, nullptr);  // gone once both sides detach
        info.readOnly = False;
        std::optional<Image> out;
        if (info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &info)) {
          if (XShmGetImage(d, root, xi, b.x, b.y, AllPlanes)) out = to_rgba(xi);
          XShmDetach(d, &info);
          XSync(d, False);
        }
        if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
        xi->data = nullptr;
        XDestroyImage(xi);
        if (out) return std::move(*out);
      } else {
        XDestroyImage(xi);
      }
    }
  }
  XImage* xi = XGetImage(d, root, b.x, b.y, b.width, b.height, AllPlanes, ZPixmap);
  if (xi == nullptr) return std::unexpected(std::string("the X server refused to read the screen"));
  Image out = to_rgba(xi);
  XDestroyImage(xi);
  return out;
}

struct Taps {
  std::size_t left = 0;
  std::vector<float> weights;
};

// The filter taps of each output position along one axis.
std::vector<Taps> taps(std::uint32_t in, std::uint32_t out) {
  const float ratio = float(in) / float(out);
  const float scale = std::max(ratio, 1.0f);
  const float support = 1.0f * scale;
  std::vector<Taps> all(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    float center = (float(o) + 0.5f) * ratio;
    const long left = std::clamp<long>(long(std::floor(center - support)), 0, long(in) - 1);
    const long right = std::clamp<long>(long(std::ceil(center + support)), left + 1, long(in));
    center -= 0.5f;
    Taps& t = all[o];
    t.left = std::size_t(left);
    float sum = 0;
    for (long i = left; i < right; ++i) {
      const float w = std::max(0.0f, 1.0f - std::abs((float(i) - center) / scale));
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0)
      for (float& w : t.weights) w /= sum;
  }
  return all;
}

// std::round, clamped to 0..255, without the library call: for 0.5 <= v < 2^23
// the sum v + 0.5f is exact or rounds within its own integer, so cutting it
// is rounding half away from zero; only just below 0.5 could the sum round
// up to 1, and those give 0.
std::uint8_t to_byte(float v) {
  if (!(v >= 0.5f)) return 0;
  return v >= 255.0f ? 255 : std::uint8_t(int(v + 0.5f));
}

// row[i] += w * src[i] over a row. The pointers do not overlap (a byte pointer
// might, for the compiler, which then would not use vector instructions).
// Eight at a time, which the compiler turns into vector instructions.
void add_row(float* __restrict row, const std::uint8_t* __restrict src, float w, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (std::size_t j = 0; j < 8; ++j) row[i + j] += w * float(src[i + j]);
  for (; i < n; ++i) row[i] += w * float(src[i]);
}

}  // namespace

Image resize(const Image& in, std::uint32_t width, std::uint32_t height) {
  if (width == in.width && height == in.height) return in;
  // Vertical pass: in.width x height, in floating point.
  const auto vt = taps(in.height, height);
  std::vector<float> mid(std::size_t(in.width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    float* row = &mid[std::size_t(y) * in.width * 4];
    const Taps& t = vt[y];
    for (std::size_t k = 0; k < t.weights.size(); ++k)
      add_row(row, &in.rgba[(t.left + k) * in.width * 4], t.weights[k], std::size_t(in.width) * 4);
  }
  // Horizontal pass into the picture.
  const auto ht = taps(in.width, width);
  Image out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* row = &mid[std::size_t(y) * in.width * 4];
    std::uint8_t* dst = &out.rgba[std::size_t(y) * width * 4];
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& t = ht[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float* p = &row[(t.left + k) * 4];
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = to_byte(acc[c]);
    }
  }
  return out;
}

std::expected<Shot, std::string> shot_of(const Image& captured, const Bounds& bounds) {
  if (captured.width == 0 || captured.height == 0)
    return std::unexpected("the display capture is empty (" + std::to_string(captured.width) + "x" +
                           std::to_string(captured.height) + ")");
  const logic::Size size = logic::scaled_size(captured.width, captured.height);
  const Image picture = resize(captured, size.width, size.height);
  auto png = platform::window::png_io::encode(picture, PNG_LEVEL);
  if (!png) return std::unexpected("could not encode the screenshot as PNG: " + png.error());
  return Shot{std::move(*png), logic::geometry_of(bounds.x, bounds.y, bounds.width, bounds.height, captured.width,
                                                  size.width, size.height)};
}

std::expected<Shot, std::string> capture_main() {
  XSetErrorHandler(quiet_errors);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::unexpected(logic::missing_text(logic::Permission::ScreenRecording));
  const Bounds b = main_bounds(d);
  std::expected<Image, std::string> image =
      b.width == 0 || b.height == 0 ? Image{b.width, b.height, {}} : grab(d, b);
  XCloseDisplay(d);
  if (!image) return std::unexpected("could not capture the main display: " + image.error());
  return shot_of(*image, b);
}

}  // namespace tarnwick::control::capture
