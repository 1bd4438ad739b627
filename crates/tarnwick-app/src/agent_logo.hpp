#pragma once
// The agent logo of a session: a brand glyph (Claude Code, Cursor, Gemini,
// OpenCode) tinted in the muted text colour, a letter badge for the other
// kinds, or the pixel face of a custom agent.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings.hpp>

namespace tarnwick::agent_logo {

/// The glyph documents (SVG on a 24 × 24 view box), keyed by their image id.
struct Glyph {
  std::string_view id;   ///< "bytes://agent/claude.svg" …
  std::string_view svg;  ///< the document as shipped
};

/// The glyph of an agent kind, when it has one.
std::optional<Glyph> glyph_of(tarnwick_core::model::Agent agent);

/// The letter badge of an agent kind without a glyph: letter and whether it
/// is filled with `neutral` (else `text_muted`).
struct Badge {
  char letter = 'T';
  bool neutral = false;
  bool operator==(const Badge&) const = default;
};
std::optional<Badge> badge_of(tarnwick_core::model::Agent agent);

/// The white variant of a glyph document: `<svg fill="#FFFFFF"` put in front
/// of the text that follows the opening tag name. Built once per glyph.
const std::string& white(std::string_view id);

/// A grid of RGBA pixels (a custom agent's face).
struct Face {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint32_t> pixels;  ///< IM_COL32 values, row by row
};

/// Draws the logo of an agent kind in the square of side `size` around `centre`.
void show(ImDrawList* draw, tarnwick_core::model::Agent agent, ImVec2 centre, float size);

/// Draws a session's logo: the custom agent's face when the session runs a
/// custom agent that still exists (`face_of` gives its pixels), else `show`.
void show_session(ImDrawList* draw, tarnwick_core::model::Agent agent, std::optional<std::string_view> custom_id,
                  const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents,
                  Face (*face_of)(const tarnwick_core::office::Look&), ImVec2 centre, float size);

/// Draws a pixel face fitted and centred in the rectangle.
void paint_face(ImDrawList* draw, ImVec2 min, ImVec2 max, const Face& face);

/// Draws a glyph document (the subset of SVG our glyphs use: polygon,
/// circle and rect) into the square, tinted.
void draw_svg(ImDrawList* draw, std::string_view svg, ImVec2 min, float size, ImU32 tint);

}  // namespace tarnwick::agent_logo
