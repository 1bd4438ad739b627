/*
 * Sorts the qualifying pixels into 512 colour buckets while summing their channels, then averages
 * the fullest bucket in a second pass.
 */
#include <tarnwick_core/project/logo_color.hpp>

#include <algorithm>
#include <array>

namespace tarnwick_core::logo_color {

namespace {

struct Bucket {
  std::uint32_t count = 0;
  // 64-bit sums: a large single-colour picture would overflow 32 bits.
  std::uint64_t r = 0;
  std::uint64_t g = 0;
  std::uint64_t b = 0;
};

}  // namespace

std::optional<Rgb> dominant_color(std::span<const std::uint8_t> rgba) {
  std::array<Bucket, 512> buckets{};
  for (size_t i = 0; i + 4 <= rgba.size(); i += 4) {
    std::uint8_t r = rgba[i], g = rgba[i + 1], b = rgba[i + 2], a = rgba[i + 3];
    if (a < MIN_ALPHA) continue;
    auto [lo, hi] = std::minmax({r, g, b});
    if (hi - lo < MIN_CHROMA) continue;
    // Each channel's top three bits form one octal digit of the index: (200, 40, 30) gives 6 * 64
    // + 1 * 8 + 0 = 392.
    Bucket& k = buckets[(r / 32) * 64 + (g / 32) * 8 + (b / 32)];
    ++k.count;
    k.r += r;
    k.g += g;
    k.b += b;
  }
  const Bucket* best = &buckets[0];
  for (const Bucket& k : buckets)
    if (k.count >= best->count) best = &k;
  // With no qualifying pixel every count is zero, and the averages below would divide by zero.
  if (best->count == 0) return std::nullopt;
  return Rgb{static_cast<std::uint8_t>(best->r / best->count), static_cast<std::uint8_t>(best->g / best->count),
             static_cast<std::uint8_t>(best->b / best->count)};
}

}  // namespace tarnwick_core::logo_color
