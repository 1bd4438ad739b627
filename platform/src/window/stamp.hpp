#pragma once
// Geometry made once at the origin and put into a draw list at a place: the
// kept vertices behind `shape` and `text`.

#include <imgui.h>

#include <cstdint>
#include <vector>

namespace platform::window::stamp {

/// Vertices made in white: a white vertex takes the colour it is put in, a
/// white one with no alpha (an anti-aliasing fringe) that colour with no alpha.
struct Stamp {
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  ImVec2 min{0, 0}, max{0, 0};  ///< the vertices' bounds
};

/// A draw list emptied for making a stamp with `like`'s shared data, flags and
/// fringe, clipped to nothing smaller than the whole plane.
ImDrawList& scratch(const ImDrawList* like);

/// What `scratch` holds now.
Stamp taken(const ImDrawList& scratch);

/// Adds `stamp` to `draw`, moved by `at`, in `colour`.
void put(ImDrawList* draw, const Stamp& stamp, ImVec2 at, ImU32 colour);

/// The same for vertices and indices kept elsewhere (the indices count from
/// the first of the vertices).
void put(ImDrawList* draw, const ImDrawVert* vertices, int vertex_count, const ImDrawIdx* indices, int index_count,
         ImVec2 at, ImU32 colour);

/// The same in two colours: the first `first_part` vertices in
/// `first_colour`, the others in `second_colour` (a fill and its border).
void put(ImDrawList* draw, const ImDrawVert* vertices, int vertex_count, int first_part, const ImDrawIdx* indices,
         int index_count, ImVec2 at, ImU32 first_colour, ImU32 second_colour);

/// Copies `count` indices to `to` counted from `base` (each one plus
/// `base`, wrapping as the index type does); the end of what it wrote.
ImDrawIdx* counted(ImDrawIdx* to, const ImDrawIdx* from, int count, ImDrawIdx base);

/// Whether what `draw` makes depends on nothing `same_making` has not seen:
/// false (and the caller's stamps are to be dropped) when the ImGui context
/// (and with it the font atlas) is another one or was made anew, or when the
/// shared data, the atlas's white pixel, its line textures or the
/// tessellation changed since `seen` was last given.
struct Making {
  std::uint64_t context = 0;  ///< which context, counted as they are seen
  const ImDrawListSharedData* data = nullptr;
  ImVec2 white{};
  const ImVec4* lines = nullptr;
  float max_error = 0;
  int frame = -1;  ///< the context's frame it was last seen in: the atlas and tessellation hold for a frame
  unsigned fonts = 0;  ///< the atlas's build (`fonts::generation`): new characters or a new scale move its glyphs
};
bool same_making(const ImDrawList* draw, Making& seen);

/// ImGui::GetColorU32(idx) for the current style: the conversion is made
/// again only when the style's colour or alpha changed.
ImU32 style_colour(ImGuiCol idx);

/// The current ImGui context, counted as contexts are seen:
/// what depends on a context's fonts is dropped when this changes.
std::uint64_t context_count();

}  // namespace platform::window::stamp
