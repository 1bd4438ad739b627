#pragma once
// The office's people as far as other parts need them: the 12 x 14 face of
// a look, the avatar of a session (the faces written into the notch feed).

#include <platform/window/png_io.hpp>
#include <tarnwick_core/office/office_look.hpp>

namespace tarnwick::office_people {

inline constexpr std::uint32_t FACE_WIDTH = 12;
inline constexpr std::uint32_t FACE_HEIGHT = 14;

/// The front head of the look's hair style in its skin and hair colours,
/// 12 x 14 pixels, premultiplied RGBA (every pixel is opaque or clear). The
/// look's numbers count modulo 4 (skin), 5 (hair) and 3 (style).
auto face(tarnwick_core::office::Look look) -> platform::window::png_io::Image;

}  // namespace tarnwick::office_people
