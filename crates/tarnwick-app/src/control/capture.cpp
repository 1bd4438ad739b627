#include <tarnwick_app/control/capture.hpp>

#include <X11/Xlib.h>
#include <platform/x11_names.hpp>

#include <algorithm>
#include <cmath>

namespace tarnwick::control::capture {
namespace {

using platform::window::png_io::Image;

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
  screen_grab::ignore_x_errors();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::unexpected(logic::missing_text(logic::Permission::ScreenRecording));
  const Bounds b = screen_grab::main_bounds(d);
  std::expected<Image, std::string> image =
      b.width == 0 || b.height == 0 ? Image{b.width, b.height, {}} : screen_grab::grab(d, b);
  XCloseDisplay(d);
  if (!image) return std::unexpected("could not capture the main display: " + image.error());
  return shot_of(*image, b);
}

}  // namespace tarnwick::control::capture
