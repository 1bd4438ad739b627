#include <platform/window/shape.hpp>

#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "stamp.hpp"

namespace platform::window::shape {
namespace {

struct Key {
  float width = 0, height = 0, rounding = 0, thickness = 0;  // thickness 0: a fill
  ImDrawFlags corners = 0;
  ImDrawListFlags list_flags = 0;
  float fringe = 1;
  bool operator==(const Key& o) const { return std::memcmp(this, &o, sizeof(Key)) == 0; }
};
static_assert(sizeof(Key) == 7 * 4, "Key is compared and hashed as bytes");

struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&k), sizeof(Key)));
  }
};

struct Store {
  stamp::Making making;
  std::unordered_map<Key, stamp::Stamp, KeyHash> stamps;
};

Store& store() {
  static thread_local Store s;
  return s;
}

// The shape at the origin, tessellated by ImGui the first time it is asked for.
const stamp::Stamp& stamp_for(ImDrawList* draw, ImVec2 min, ImVec2 max, float rounding, ImDrawFlags flags,
                              float thickness) {
  Key key;
  key.width = max.x - min.x;
  key.height = max.y - min.y;
  key.rounding = rounding;
  key.thickness = thickness;
  key.corners = flags;
  key.list_flags = draw->Flags;
  key.fringe = draw->_FringeScale;
  Store& s = store();
  if (!stamp::same_making(draw, s.making)) s.stamps.clear();
  if (auto found = s.stamps.find(key); found != s.stamps.end()) return found->second;
  if (s.stamps.size() >= LIMIT) s.stamps.clear();
  ImDrawList& scratch = stamp::scratch(draw);
  const ImVec2 size(key.width, key.height);
  if (thickness > 0) scratch.AddRect(ImVec2(0, 0), size, IM_COL32_WHITE, rounding, flags, thickness);
  else scratch.AddRectFilled(ImVec2(0, 0), size, IM_COL32_WHITE, rounding, flags);
  return s.stamps.emplace(key, stamp::taken(scratch)).first->second;
}

}  // namespace

void rect_filled(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, ImDrawFlags flags) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  // A square-cornered rectangle is four vertices: nothing to keep.
  if (rounding <= 0.0f || (flags & ImDrawFlags_RoundCornersMask_) == ImDrawFlags_RoundCornersNone) {
    draw->AddRectFilled(min, max, colour, rounding, flags);
    return;
  }
  stamp::put(draw, stamp_for(draw, min, max, rounding, flags, 0), min, colour);
}

void rect(ImDrawList* draw, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, ImDrawFlags flags,
          float thickness) {
  if ((colour & IM_COL32_A_MASK) == 0) return;
  if (thickness <= 0) {
    draw->AddRect(min, max, colour, rounding, flags, thickness);
    return;
  }
  stamp::put(draw, stamp_for(draw, min, max, rounding, flags, thickness), min, colour);
}

void frame(ImVec2 min, ImVec2 max, ImU32 fill, bool border, float rounding) {
  ImGuiContext& g = *GImGui;
  ImDrawList* draw = g.CurrentWindow->DrawList;
  rect_filled(draw, min, max, fill, rounding);
  const float border_size = g.Style.FrameBorderSize;
  if (border && border_size > 0.0f) {
    rect(draw, ImVec2(min.x + 1, min.y + 1), ImVec2(max.x + 1, max.y + 1), ImGui::GetColorU32(ImGuiCol_BorderShadow),
         rounding, 0, border_size);
    rect(draw, min, max, ImGui::GetColorU32(ImGuiCol_Border), rounding, 0, border_size);
  }
}

std::size_t remembered() { return store().stamps.size(); }

}  // namespace platform::window::shape
