#pragma once
// The agent logo of a session: a brand glyph (Claude Code, Cursor, Gemini,
// OpenCode) tinted in the muted text colour, a letter badge for the other
// kinds, or the pixel face of a custom agent. The glyphs are rasterised by
// librsvg's converter at the pixel size they are drawn at, off the frame
// thread and in a child process (the window does not map librsvg for four
// small pictures), and drawn as textures once they arrive; without the
// converter their square stays empty (logged once).

#include <imgui.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>
#include <platform/desktop/svg_raster.hpp>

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

/// Draws the logo of an agent kind in the square of side `size` around
/// `centre`. A glyph is drawn from the frame its picture arrived in (the
/// first ask starts its rasterising; the worker wakes the frame loop).
void show(ImDrawList* draw, tarnwick_core::model::Agent agent, ImVec2 centre, float size);

/// Draws a session's logo: the custom agent's face when the session runs a
/// custom agent that still exists (`face_of` gives its pixels), else `show`.
void show_session(ImDrawList* draw, tarnwick_core::model::Agent agent, std::optional<std::string_view> custom_id,
                  const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents,
                  Face (*face_of)(const tarnwick_core::office::Look&), ImVec2 centre, float size);

/// Draws a pixel face fitted and centred in the rectangle.
void paint_face(ImDrawList* draw, ImVec2 min, ImVec2 max, const Face& face);

/// How glyph pictures are made: `raster` turns a document into a side × side
/// coverage picture (on a worker thread); `upload` and `release` make and
/// free the textures (on the frame thread). Without `upload` no glyph is drawn.
struct Backend {
  ImTextureID (*upload)(int width, int height, const unsigned char* alpha) = nullptr;
  void (*release)(ImTextureID texture) = nullptr;
  std::expected<platform::desktop::svg_raster::AlphaImage, std::string> (*raster)(std::string_view svg, int side) = nullptr;
};

/// The document through librsvg's converter (a child process) at side × side
/// pixels; fails with its text, or "rsvg-convert was not found".
std::expected<platform::desktop::svg_raster::AlphaImage, std::string> rasterise(std::string_view svg, int side);

/// Installs the backend (the window: the GL renderer's textures and
/// `rasterise`). The textures made with the previous one are freed first, so
/// the window installs an empty backend before its GL context goes away.
void set_backend(Backend backend);

}  // namespace tarnwick::agent_logo
