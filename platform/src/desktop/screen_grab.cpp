#include <platform/desktop/screen_grab.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <platform/x11_names.hpp>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::desktop::screen_grab {

using platform::window::png_io::Image;

namespace {
int quiet_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

void ignore_x_errors() { XSetErrorHandler(quiet_errors); }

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

namespace {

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

}  // namespace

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

}  // namespace platform::desktop::screen_grab
