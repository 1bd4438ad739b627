#include <platform/window/shape.hpp>

#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stamp.hpp"

namespace platform::window::shape {
namespace {

enum class Kind : std::int32_t { Rect, Line, Circle };

struct Key {
  Kind kind = Kind::Rect;
  float width = 0, height = 0, rounding = 0;
  float thickness = 0;  // of a rectangle, 0: a fill; below 0: a fill and its border of -thickness
  ImDrawFlags corners = 0;
  ImDrawListFlags list_flags = 0;
  float fringe = 1;
  bool operator==(const Key& o) const { return std::memcmp(this, &o, sizeof(Key)) == 0; }
};
static_assert(sizeof(Key) == 8 * 4, "Key is compared and hashed as bytes");

std::uint32_t hash(const Key& key) {
  std::uint32_t words[8];
  std::memcpy(words, &key, sizeof(words));
  std::uint32_t h = 2166136261u;
  for (const std::uint32_t w : words) h = (h ^ w) * 16777619u;
  return h ^ (h >> 15);
}

// Where a shape's vertices and indices lie in the store's two arrays.
struct Slot {
  Key key;
  std::uint32_t first_vertex = 0, vertex_count = 0, first_index = 0, index_count = 0;
  std::uint32_t fill_vertices = 0;  ///< of a fill and its border, the fill's
  bool used = false;
};

// Shapes in a table of twice `LIMIT` slots (found by hash, then the next
// free one), their geometry one after another in two arrays: a frame's
// lookups touch little memory.
struct Store {
  stamp::Making making;
  std::vector<Slot> slots = std::vector<Slot>(2 * LIMIT);
  std::size_t count = 0;
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;

  void clear() {
    for (Slot& slot : slots) slot.used = false;
    count = 0;
    vertices.clear();
    indices.clear();
  }
};

Store& store() {
  static Store s;
  return s;
}

// The shape at the origin, tessellated by ImGui the first time it is asked
// for: a rectangle from `min` to `max`, a level line from `min` to `max.x`, or
// a filled circle of radius `max.x - min.x` around `min`.
const Slot& slot_for(ImDrawList* draw, ImVec2 min, ImVec2 max, float rounding, ImDrawFlags flags, float thickness,
                     Kind kind = Kind::Rect) {
  Key key;
  key.kind = kind;
  key.width = max.x - min.x;
  key.height = max.y - min.y;
  key.rounding = rounding;
  key.thickness = thickness;
  key.corners = flags;
  key.list_flags = draw->Flags;
  key.fringe = draw->_FringeScale;
  Store& s = store();
  if (!stamp::same_making(draw, s.making)) s.clear();
  const std::size_t mask = s.slots.size() - 1;
  std::size_t at = hash(key) & mask;
  for (; s.slots[at].used; at = (at + 1) & mask) {
    if (s.slots[at].key == key) return s.slots[at];
  }
  if (s.count >= LIMIT) {
    s.clear();
    at = hash(key) & mask;
  }
  ImDrawList& scratch = stamp::scratch(draw);
  const ImVec2 size(key.width, key.height);
  if (kind == Kind::Line) scratch.AddLine(ImVec2(0, 0), ImVec2(size.x, 0), IM_COL32_WHITE, thickness);
  if (kind == Kind::Circle) scratch.AddCircleFilled(ImVec2(0, 0), size.x, IM_COL32_WHITE);
  if (kind == Kind::Rect && thickness <= 0) scratch.AddRectFilled(ImVec2(0, 0), size, IM_COL32_WHITE, rounding, flags);
  const std::uint32_t fill_vertices = std::uint32_t(scratch.VtxBuffer.Size);
  if (kind == Kind::Rect && thickness != 0) {
    scratch.AddRect(ImVec2(0, 0), size, IM_COL32_WHITE, rounding, flags, std::abs(thickness));
  }
  Slot& slot = s.slots[at];
  slot.fill_vertices = fill_vertices;
  slot.key = key;
  slot.used = true;
  slot.first_vertex = std::uint32_t(s.vertices.size());
  slot.vertex_count = std::uint32_t(scratch.VtxBuffer.Size);
  slot.first_index = std::uint32_t(s.indices.size());
  slot.index_count = std::uint32_t(scratch.IdxBuffer.Size);
  s.vertices.insert(s.vertices.end(), scratch.VtxBuffer.begin(), scratch.VtxBuffer.end());
  s.indices.insert(s.indices.end(), scratch.IdxBuffer.begin(), scratch.IdxBuffer.end());
  ++s.count;
  return slot;
}

void put(ImDrawList* draw, const Slot& slot, ImVec2 at, ImU32 colour, ImU32 border_colour = 0) {
  const Store& s = store();
  stamp::put(draw, s.vertices.data() + slot.first_vertex, int(slot.vertex_count), int(slot.fill_vertices),
             s.indices.data() + slot.first_index, int(slot.index_count), at, colour, border_colour);
}

bool rounded(float rounding, ImDrawFlags flags) {
  return rounding > 0.0f && (flags & ImDrawFlags_RoundCornersMask_) != ImDrawFlags_RoundCornersNone;
}

}  // namespace

void rect_filled(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, ImDrawFlags flags) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  // A square-cornered rectangle is four vertices: nothing to keep.
  if (!rounded(rounding, flags)) {
    draw->AddRectFilled(min, max, colour, rounding, flags);
    return;
  }
  put(draw, slot_for(draw, min, max, rounding, flags, 0), min, colour);
}

void rect(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, ImDrawFlags flags,
          float thickness) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  if (thickness <= 0) {
    draw->AddRect(min, max, colour, rounding, flags, thickness);
    return;
  }
  put(draw, slot_for(draw, min, max, rounding, flags, thickness), min, colour, colour);
}

void frame(ImVec2 min, ImVec2 max, ImU32 fill, bool border, float rounding) {
  ImGuiContext& g = *GImGui;
  ImDrawList* draw = g.CurrentWindow->DrawList;
  const float border_size = g.Style.FrameBorderSize;
  const bool bordered = border && border_size > 0.0f;
  const ImU32 border_colour = bordered ? stamp::style_colour(ImGuiCol_Border) : 0;
  // The usual frame, a rounded fill and its border with no shadow: one kept shape.
  if (bordered && g.Style.Colors[ImGuiCol_BorderShadow].w <= 0.0f && rounded(rounding, 0) &&
      (fill & IM_COL32_A_MASK) != 0 && (border_colour & IM_COL32_A_MASK) != 0) {
    put(draw, slot_for(draw, min, max, rounding, 0, -border_size), min, fill, border_colour);
    return;
  }
  rect_filled(draw, min, max, fill, rounding);
  if (bordered) frame_border(min, max, rounding);
}

void circle_filled(ImDrawList* draw, ImVec2 centre, float radius, ImU32 colour) {
  if ((colour & IM_COL32_A_MASK) == 0 || radius < 0.5f) return;
  put(draw, slot_for(draw, centre, ImVec2(centre.x + radius, centre.y), 0, 0, 0, Kind::Circle), centre, colour, colour);
}

void level_line(ImDrawList* draw, ImVec2 from, float length, ImU32 colour, float thickness) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  put(draw, slot_for(draw, from, ImVec2(from.x + length, from.y), 0, 0, thickness, Kind::Line), from, colour, colour);
}

void frame_border(ImVec2 min, ImVec2 max, float rounding) {
  ImGuiContext& g = *GImGui;
  const float border_size = g.Style.FrameBorderSize;
  if (border_size <= 0.0f) return;
  ImDrawList* draw = g.CurrentWindow->DrawList;
  if (g.Style.Colors[ImGuiCol_BorderShadow].w > 0.0f) {
    rect(draw, ImVec2(min.x + 1, min.y + 1), ImVec2(max.x + 1, max.y + 1), stamp::style_colour(ImGuiCol_BorderShadow),
         rounding, 0, border_size);
  }
  rect(draw, min, max, stamp::style_colour(ImGuiCol_Border), rounding, 0, border_size);
}

std::size_t remembered() { return store().count; }

}  // namespace platform::window::shape
