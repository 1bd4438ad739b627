#include "AndroidLinkQR.hpp"

#include <qrencode.h>

#include <algorithm>
#include <string>

namespace pemma {

std::optional<AndroidLinkQRPicture> androidLinkQR(std::string_view text, int side) {
  const std::string bytes(text);
  QRcode* code = QRcode_encodeString8bit(bytes.c_str(), 0, QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  AndroidLinkQRPicture p;
  p.modules = code->width;
  p.scale = std::max(1, side / code->width);
  p.side = p.modules * p.scale + 2 * ANDROID_LINK_QR_BORDER;
  p.rgba.assign(static_cast<std::size_t>(p.side) * p.side * 4, 255);
  for (int my = 0; my < p.modules; ++my)
    for (int mx = 0; mx < p.modules; ++mx) {
      if (!(code->data[my * p.modules + mx] & 1)) continue;  // bit 0: a dark module
      for (int y = 0; y < p.scale; ++y)
        for (int x = 0; x < p.scale; ++x) {
          const int px = ANDROID_LINK_QR_BORDER + mx * p.scale + x;
          const int py = ANDROID_LINK_QR_BORDER + my * p.scale + y;
          unsigned char* pixel = &p.rgba[(static_cast<std::size_t>(py) * p.side + px) * 4];
          pixel[0] = pixel[1] = pixel[2] = 0;
        }
    }
  QRcode_free(code);
  return p;
}

}  // namespace pemma
