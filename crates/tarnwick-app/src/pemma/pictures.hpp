#pragma once
// The pictures of the feed folder: one 64 x 64 PNG per session mark
// ("marks/<mark>.png") and per face ("faces/<id>-<skin>-<hair>-<style>.png"),
// 8-bit RGBA with straight alpha.

#include <cstdint>
#include <vector>

#include <platform/window/png_io.hpp>
#include <tarnwick_core/notch_link/notch_link.hpp>

namespace tarnwick::pemma {

/// The side of every feed picture, in pixels.
inline constexpr std::uint32_t PICTURE_SIZE = 64;

/// A premultiplied picture enlarged onto a clear 64 x 64 square by the
/// largest whole factor that fits, centred (left and top rounded down),
/// nearest neighbour, its colours made straight: a pixel neither clear nor
/// opaque gets c * 255 / alpha + 0.5, at most 255.
auto enlarged(const platform::window::png_io::Image& premultiplied) -> platform::window::png_io::Image;

/// PNG bytes of a session's face (the office face of its look, enlarged).
auto face_png(tarnwick_core::office::Look look) -> std::vector<std::uint8_t>;

/// PNG bytes of a mark: its sun mark in the resting frame and the current
/// theme's colours on a clear square (a cut-out is the island's black).
auto mark_png(tarnwick_core::notch_link::Mark mark) -> std::vector<std::uint8_t>;

}  // namespace tarnwick::pemma
