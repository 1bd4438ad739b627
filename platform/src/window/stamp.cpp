#include "stamp.hpp"

#include <imgui_internal.h>

#include <platform/window/fonts.hpp>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstring>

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
  static_assert(sizeof(ImDrawVert) == 20 && offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8 &&
                offsetof(ImDrawVert, col) == 16);
  if (last - from >= 4) {
    // Four vertices are twenty floats in a row, five registers. Positions get
    // `at` added; texture places and colours get -0 added, which leaves them
    // as they are (a kept colour is white with some alpha: as a float, a
    // normal number or a quiet NaN); then the colours are masked with `colour`.
    const float x = at.x, y = at.y, z = -0.0f;
    const __m128 add0 = _mm_setr_ps(x, y, z, z);
    const __m128 add1 = _mm_setr_ps(z, x, y, z);
    const __m128 add2 = _mm_setr_ps(z, z, x, y);
    const __m128 add3 = _mm_setr_ps(z, z, z, x);
    const __m128 add4 = _mm_setr_ps(y, z, z, z);
    const int c = int(colour), all = -1;
    const __m128 mask1 = _mm_castsi128_ps(_mm_setr_epi32(c, all, all, all));
    const __m128 mask2 = _mm_castsi128_ps(_mm_setr_epi32(all, c, all, all));
    const __m128 mask3 = _mm_castsi128_ps(_mm_setr_epi32(all, all, c, all));
    const __m128 mask4 = _mm_castsi128_ps(_mm_setr_epi32(all, all, all, c));
    for (; last - from >= 4; from += 4, v += 4) {
      const float* in = &from->pos.x;
      float* out = &v->pos.x;
      _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(in), add0));
      _mm_storeu_ps(out + 4, _mm_and_ps(_mm_add_ps(_mm_loadu_ps(in + 4), add1), mask1));
      _mm_storeu_ps(out + 8, _mm_and_ps(_mm_add_ps(_mm_loadu_ps(in + 8), add2), mask2));
      _mm_storeu_ps(out + 12, _mm_and_ps(_mm_add_ps(_mm_loadu_ps(in + 12), add3), mask3));
      _mm_storeu_ps(out + 16, _mm_and_ps(_mm_add_ps(_mm_loadu_ps(in + 16), add4), mask4));
    }
  }
  // The last few one at a time: the position and texture place as four floats.
  const __m128 move = _mm_setr_ps(at.x, at.y, 0.0f, 0.0f);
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

}  // namespace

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

namespace {

// ImDrawList::PrimReserve without the call while both buffers have room and
// the indices still fit their type; otherwise ImGui's own.
void reserve(ImDrawList* draw, int index_count, int vertex_count) {
  ImVector<ImDrawVert>& vertices = draw->VtxBuffer;
  ImVector<ImDrawIdx>& indices = draw->IdxBuffer;
  if (vertices.Size + vertex_count > vertices.Capacity || indices.Size + index_count > indices.Capacity ||
      (sizeof(ImDrawIdx) == 2 && draw->_VtxCurrentIdx + unsigned(vertex_count) >= (1u << 16))) {
    draw->PrimReserve(index_count, vertex_count);
    return;
  }
  draw->CmdBuffer.Data[draw->CmdBuffer.Size - 1].ElemCount += unsigned(index_count);
  draw->_VtxWritePtr = vertices.Data + vertices.Size;
  vertices.Size += vertex_count;
  draw->_IdxWritePtr = indices.Data + indices.Size;
  indices.Size += index_count;
}

}  // namespace

void put(ImDrawList* draw, const ImDrawVert* vertices, int vertex_count, const ImDrawIdx* indices, int index_count,
         ImVec2 at, ImU32 colour) {
  put(draw, vertices, vertex_count, vertex_count, indices, index_count, at, colour, colour);
}

void put(ImDrawList* draw, const ImDrawVert* vertices, int vertex_count, int first_part, const ImDrawIdx* indices,
         int index_count, ImVec2 at, ImU32 first_colour, ImU32 second_colour) {
  if (vertex_count == 0) return;
  reserve(draw, index_count, vertex_count);
  ImDrawVert* v = moved(draw->_VtxWritePtr, vertices, first_part, at, first_colour);
  if (first_part < vertex_count) v = moved(v, vertices + first_part, vertex_count - first_part, at, second_colour);
  draw->_VtxWritePtr = v;
  draw->_IdxWritePtr = counted(draw->_IdxWritePtr, indices, index_count, ImDrawIdx(draw->_VtxCurrentIdx));
  draw->_VtxCurrentIdx += unsigned(vertex_count);
}

void put(ImDrawList* draw, const Stamp& stamp, ImVec2 at, ImU32 colour) {
  put(draw, stamp.vertices.data(), int(stamp.vertices.size()), stamp.indices.data(), int(stamp.indices.size()), at,
      colour);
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
  const std::uint64_t context = context_count();
  // Within a frame the atlas and the style's tessellation stay as they are.
  const int frame = GImGui ? GImGui->FrameCount : -1;
  if (frame == seen.frame && context == seen.context && data == seen.data) return true;
  const Making now{context, data, data->TexUvWhitePixel, data->TexUvLines, data->CircleSegmentMaxError, frame,
                   fonts::generation()};
  const bool same = now.context == seen.context && now.data == seen.data && now.white.x == seen.white.x &&
                    now.white.y == seen.white.y && now.lines == seen.lines && now.max_error == seen.max_error &&
                    now.fonts == seen.fonts;
  seen = now;
  return same;
}

ImU32 style_colour(ImGuiCol idx) {
  struct Converted {
    ImVec4 colour{-1, -1, -1, -1};
    float alpha = -1;
    ImU32 value = 0;
  };
  static Converted seen[ImGuiCol_COUNT];
  const ImGuiStyle& style = GImGui->Style;
  Converted& c = seen[idx];
  if (std::memcmp(&c.colour, &style.Colors[idx], sizeof(ImVec4)) != 0 ||
      std::memcmp(&c.alpha, &style.Alpha, sizeof(float)) != 0) {
    c.colour = style.Colors[idx];
    c.alpha = style.Alpha;
    c.value = ImGui::GetColorU32(idx);
  }
  return c.value;
}

}  // namespace platform::window::stamp
