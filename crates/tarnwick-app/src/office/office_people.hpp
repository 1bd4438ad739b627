#pragma once
// The office's people: the 30-pose sheet of a look in a shirt colour, built
// from body parts, and the 12 x 14 face of a look, which also serves as a
// session's avatar (the faces written into the notch feed).

#include <array>

#include <platform/window/png_io.hpp>
#include <tarnwick_app/office/office_pixels.hpp>
#include <tarnwick_core/office/office_look.hpp>

namespace tarnwick::office_people {

inline constexpr std::uint32_t FACE_WIDTH = 12;
inline constexpr std::uint32_t FACE_HEIGHT = 14;
inline constexpr std::size_t POSES = 30;
inline constexpr std::size_t POSE_WIDTH = 16;
inline constexpr std::size_t POSE_HEIGHT = 24;

using Sheet = std::array<office_pixels::Sprite, POSES>;

/// The shirt's shade: each colour channel x 0.75, rounded half away from zero.
office_pixels::Colour shirt_shade(office_pixels::Colour shirt);

/// The 30 poses (16 x 24 each) of a look (its numbers modulo 4, 5, 3) in
/// a shirt colour.
Sheet sheet(tarnwick_core::office::Look look, office_pixels::Colour shirt);

/// The front head of the look's style, cropped at column 2: 12 x 14.
office_pixels::Sprite face_sprite(tarnwick_core::office::Look look);

/// `face_sprite` as a premultiplied RGBA picture (every pixel opaque or clear).
auto face(tarnwick_core::office::Look look) -> platform::window::png_io::Image;

}  // namespace tarnwick::office_people
