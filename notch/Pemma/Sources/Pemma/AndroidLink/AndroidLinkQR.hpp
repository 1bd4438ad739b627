#pragma once
// The pairing link as a QR picture: error correction M, whole pixels per
// module (as many as fit the side asked for, at least one) and a white
// border of 12 around the code.

#include <optional>
#include <string_view>
#include <vector>

namespace pemma {

struct AndroidLinkQRPicture {
  int modules = 0;  ///< the symbol's width in modules
  int scale = 1;    ///< pixels per module
  int side = 0;     ///< modules × scale + 24
  std::vector<unsigned char> rgba;  ///< side × side, rows top to bottom
};

inline constexpr int ANDROID_LINK_QR_BORDER = 12;

/// Nothing when the text cannot be encoded.
std::optional<AndroidLinkQRPicture> androidLinkQR(std::string_view text, int side = 180);

}  // namespace pemma
