#include "stamp.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::window::stamp {

ImDrawList& scratch(const ImDrawList* like) {
  static ImDrawList list(nullptr);
  list._Data = like->_Data;
  list._ResetForNewFrame();
  list.Flags = like->Flags;
  list._FringeScale = like->_FringeScale;
  list.PushClipRect(ImVec2(-FLT_MAX, -FLT_MAX), ImVec2(FLT_MAX, FLT_MAX));
  list.PushTextureID(like->_CmdHeader.TextureId);
  return list;
}

Stamp taken(const ImDrawList& scratch) {
  Stamp stamp;
  stamp.vertices.assign(scratch.VtxBuffer.begin(), scratch.VtxBuffer.end());
  stamp.indices.assign(scratch.IdxBuffer.begin(), scratch.IdxBuffer.end());
  if (!stamp.vertices.empty()) {
    stamp.min = stamp.max = stamp.vertices.front().pos;
    for (const ImDrawVert& v : stamp.vertices) {
      stamp.min = ImVec2(std::min(stamp.min.x, v.pos.x), std::min(stamp.min.y, v.pos.y));
      stamp.max = ImVec2(std::max(stamp.max.x, v.pos.x), std::max(stamp.max.y, v.pos.y));
    }
  }
  return stamp;
}

namespace {

// Copies `count` vertices to `v` moved by `at` in `colour`; the end of what it wrote.
ImDrawVert* moved(ImDrawVert* v, const ImDrawVert* from, int count, ImVec2 at, ImU32 colour) {
  const ImDrawVert* const last = from + count;
#if defined(__SSE2__)
  // A vertex's position and texture place are four floats in a row: one add
  // moves the position and leaves the place as it is (0 added to it).
  static_assert(offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8 && offsetof(ImDrawVert, col) == 16);
  const __m128 move = _mm_setr_ps(at.x, at.y, 0.0f, 0.0f);
  // Four at a time: the loop's own steps are a third of a vertex's work.
  for (; last - from >= 4; from += 4, v += 4) {
    _mm_storeu_ps(&v[0].pos.x, _mm_add_ps(_mm_loadu_ps(&from[0].pos.x), move));
    _mm_storeu_ps(&v[1].pos.x, _mm_add_ps(_mm_loadu_ps(&from[1].pos.x), move));
    _mm_storeu_ps(&v[2].pos.x, _mm_add_ps(_mm_loadu_ps(&from[2].pos.x), move));
    _mm_storeu_ps(&v[3].pos.x, _mm_add_ps(_mm_loadu_ps(&from[3].pos.x), move));
    v[0].col = from[0].col & colour;
    v[1].col = from[1].col & colour;
    v[2].col = from[2].col & colour;
    v[3].col = from[3].col & colour;
  }
  for (; from < last; ++from, ++v) {
    _mm_storeu_ps(&v->pos.x, _mm_add_ps(_mm_loadu_ps(&from->pos.x), move));
    v->col = from->col & colour;
  }
#else
  for (; from < last; ++from, ++v) {
    v->pos = ImVec2(from->pos.x + at.x, from->pos.y + at.y);
    v->uv = from->uv;
    v->col = from->col & colour;
  }
#endif
  return v;
}

// Copies `count` indices to `i` counted from `base`; the end of what it wrote.
ImDrawIdx* counted(ImDrawIdx* i, const ImDrawIdx* from, int count, ImDrawIdx base) {
  const ImDrawIdx* const end = from + count;
#if defined(__SSE2__)
  // Most of a stamp is its indices: eight at a time.
  if constexpr (sizeof(ImDrawIdx) == 2) {
    const __m128i add = _mm_set1_epi16(short(base));
    for (; end - from >= 8; from += 8, i += 8) {
      const __m128i some = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(i), _mm_add_epi16(some, add));
    }
  }
#endif
  for (; from < end; ++from) *i++ = ImDrawIdx(base + *from);
  return i;
}

}  // namespace

namespace {

// Vertices as last put, by the kept geometry they came from, the place and
// the colours: UI that stays where it was is copied, not moved again. A
// placement is kept the second time it is seen (a list that scrolls meets
// each place once); everything goes when kept geometry is dropped or when
// the table or its vertices fill up.
struct Placement {
  const void* source = nullptr;
  float x = 0, y = 0;
  ImU32 first_colour = 0, second_colour = 0;
  std::uint32_t first_vertex = NOT_YET;  ///< in `Placed::vertices`
  std::uint32_t first_index = 0;         ///< in `Placed::indices`, counted from `base`
  std::uint32_t base = 0;
  static constexpr std::uint32_t NOT_YET = ~0u;
  bool same(const void* s, ImVec2 at, ImU32 c1, ImU32 c2) const {
    return source == s && x == at.x && y == at.y && first_colour == c1 && second_colour == c2;
  }
};

struct Placed {
  static constexpr std::size_t SLOTS = 4096;       // a power of two
  static constexpr std::size_t VERTICES = 65536;   // 1.3 MB at most
  std::vector<Placement> slots;  ///< SLOTS of them once anything is placed
  std::size_t used = 0;
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;

  void clear() {
    if (used == 0) return;
    std::fill(slots.begin(), slots.end(), Placement{});
    used = 0;
    vertices.clear();
    indices.clear();
  }
};

Placed placed_store;  // the frame thread's, as ImGui's context is

Placed& placed() { return placed_store; }

std::uint64_t bits(float f) { return std::uint32_t(std::bit_cast<std::uint32_t>(f + 0.0f)); }

// The placement's slot: the one holding it, or the free one it would take.
Placement& placement_for(Placed& p, const void* source, ImVec2 at, ImU32 c1, ImU32 c2) {
  std::uint64_t h = reinterpret_cast<std::uintptr_t>(source) * 0x9e3779b97f4a7c15ULL;
  h ^= (bits(at.x) << 32 | bits(at.y)) * 0xc2b2ae3d27d4eb4fULL;
  h ^= (std::uint64_t(c1) << 32 | c2) * 0x165667b19e3779f9ULL;
  h ^= h >> 29;
  if (p.slots.empty()) p.slots.resize(Placed::SLOTS);
  const std::size_t mask = Placed::SLOTS - 1;
  std::size_t i = std::size_t(h) & mask;
  while (p.slots[i].source && !p.slots[i].same(source, at, c1, c2)) i = (i + 1) & mask;
  return p.slots[i];
}

}  // namespace

void dropped() { placed().clear(); }

void put(ImDrawList* draw, const ImDrawVert* vertices, int vertex_count, const ImDrawIdx* indices, int index_count,
         ImVec2 at, ImU32 colour, const void* source) {
  put(draw, vertices, vertex_count, vertex_count, indices, index_count, at, colour, colour, source);
}

void put(ImDrawList* draw, const ImDrawVert* vertices, int vertex_count, int first_part, const ImDrawIdx* indices,
         int index_count, ImVec2 at, ImU32 first_colour, ImU32 second_colour, const void* source) {
  if (vertex_count == 0) return;
  draw->PrimReserve(index_count, vertex_count);
  ImDrawVert* const begin = draw->_VtxWritePtr;
  ImDrawIdx* const index_begin = draw->_IdxWritePtr;
  const auto base = std::uint32_t(draw->_VtxCurrentIdx);
  Placement* record = nullptr;
  bool copied = false, indices_copied = false;
  if (source) {
    Placed& p = placed();
    Placement* found = &placement_for(p, source, at, first_colour, second_colour);
    if (found->source && found->first_vertex != Placement::NOT_YET) {
      std::memcpy(begin, p.vertices.data() + found->first_vertex, std::size_t(vertex_count) * sizeof(ImDrawVert));
      copied = true;
      if (found->base == base) {  // where it was in the list too
        std::memcpy(index_begin, p.indices.data() + found->first_index, std::size_t(index_count) * sizeof(ImDrawIdx));
        indices_copied = true;
      }
    } else {
      if (!found->source && p.used + 1 > Placed::SLOTS / 2) {
        p.clear();  // half full: start again rather than probe long chains
        found = &placement_for(p, source, at, first_colour, second_colour);
      }
      record = found;
    }
  }
  if (!copied) {
    ImDrawVert* v = moved(begin, vertices, first_part, at, first_colour);
    if (first_part < vertex_count) v = moved(v, vertices + first_part, vertex_count - first_part, at, second_colour);
  }
  if (!indices_copied) counted(index_begin, indices, index_count, ImDrawIdx(base));
  if (record) {
    Placed& p = placed();
    if (!record->source) {  // first seen here
      *record = Placement{source, at.x, at.y, first_colour, second_colour};
      ++p.used;
    } else if (p.vertices.size() + std::size_t(vertex_count) <= Placed::VERTICES) {  // seen again: kept
      record->first_vertex = std::uint32_t(p.vertices.size());
      p.vertices.insert(p.vertices.end(), begin, begin + vertex_count);
      record->first_index = std::uint32_t(p.indices.size());
      record->base = base;
      p.indices.insert(p.indices.end(), index_begin, index_begin + index_count);
    }
  }
  draw->_VtxWritePtr = begin + vertex_count;
  draw->_IdxWritePtr = index_begin + index_count;
  draw->_VtxCurrentIdx += unsigned(vertex_count);
}

void put(ImDrawList* draw, const Stamp& stamp, ImVec2 at, ImU32 colour, const void* source) {
  put(draw, stamp.vertices.data(), int(stamp.vertices.size()), stamp.indices.data(), int(stamp.indices.size()), at,
      colour, source);
}

namespace {

// The context stamps are being made for, and how many have been seen. A
// context that shuts down is forgotten, so one made later at the same
// address (with another atlas) counts as new. Kept geometry belongs to the
// thread that draws the frames, as ImGui's context does.
ImGuiContext* watched = nullptr;
std::uint64_t contexts_seen = 0;

void forget_context(ImGuiContext* context, ImGuiContextHook*) {
  if (context == watched) watched = nullptr;
}

}  // namespace

std::uint64_t context_count() {
  if (GImGui != watched) {
    watched = GImGui;
    ++contexts_seen;
    if (watched) {
      ImGuiContextHook hook;
      hook.Type = ImGuiContextHookType_Shutdown;
      hook.Callback = forget_context;
      ImGui::AddContextHook(watched, &hook);
    }
  }
  return contexts_seen;
}

bool same_making(const ImDrawList* draw, Making& seen) {
  const ImDrawListSharedData* data = draw->_Data;
  const Making now{context_count(), data, data->TexUvWhitePixel, data->TexUvLines, data->CircleSegmentMaxError};
  const bool same = now.context == seen.context && now.data == seen.data && now.white.x == seen.white.x &&
                    now.white.y == seen.white.y && now.lines == seen.lines && now.max_error == seen.max_error;
  seen = now;
  return same;
}

}  // namespace platform::window::stamp
