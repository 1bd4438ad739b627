#pragma once
// Syntax colours for the editor: the text split into coloured sections by a
// small keyword lexer chosen by the file's extension, and the two palettes
// the sections are painted with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::highlight {

/// Largest text that is coloured; longer texts are shown plain.
inline constexpr std::size_t COLOUR_LIMIT = 262'144;

/// What a section of text is.
enum class Role : std::uint8_t { Plain, Keyword, String, Comment, Number, Type, Function, Constant, Property };
inline constexpr std::size_t ROLE_COUNT = 9;

/// Bytes [start, end) of the text, in one role; sections do not overlap and
/// come in text order. Plain text between them has no section.
struct Section {
  std::size_t start = 0, end = 0;
  Role role = Role::Plain;
  bool operator==(const Section&) const = default;
};

/// The sections of `text` for a file with extension `ext` (without the
/// dot, any case). Unknown extensions get strings, numbers and the common
/// comment forms.
std::vector<Section> sections(std::string_view text, std::string_view ext);

/// A palette: 0xRRGGBB per role, in Role order.
struct Palette {
  std::string_view name;
  std::uint32_t colours[ROLE_COUNT];
};
/// "base16-mocha.dark" and "Solarized (light)".
const Palette& dark_palette();
const Palette& light_palette();

}  // namespace tarnwick_core::highlight
