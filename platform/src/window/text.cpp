#include <platform/window/text.hpp>

#include <imgui_internal.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "stamp.hpp"

namespace platform::window::text {
namespace {

struct KeyView {
  std::string_view text;
  float wrap = 0;
  const ImFont* font = nullptr;
  float size = 0;
};

struct Key {
  std::string text;
  float wrap = 0;
  const ImFont* font = nullptr;
  float size = 0;
  operator KeyView() const { return {text, wrap, font, size}; }
};

// Mixes a word into a hash (the text's own hash is the string's).
std::size_t mixed(std::size_t h, std::uint64_t word) {
  h ^= word + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// The float's bits, with -0 as 0 (they compare equal).
std::uint64_t bits(float f) { return std::bit_cast<std::uint32_t>(f + 0.0f); }

struct Hash {
  using is_transparent = void;
  std::size_t operator()(const KeyView& k) const {
    std::size_t h = std::hash<std::string_view>{}(k.text);
    h = mixed(h, bits(k.wrap) << 32 | bits(k.size));
    return mixed(h, reinterpret_cast<std::uintptr_t>(k.font));
  }
  std::size_t operator()(const Key& k) const { return (*this)(KeyView(k)); }
};

struct Equal {
  using is_transparent = void;
  static bool same(const KeyView& a, const KeyView& b) {
    return a.wrap == b.wrap && a.font == b.font && a.size == b.size && a.text == b.text;
  }
  bool operator()(const KeyView& a, const KeyView& b) const { return same(a, b); }
  bool operator()(const Key& a, const KeyView& b) const { return same(a, b); }
  bool operator()(const KeyView& a, const Key& b) const { return same(a, b); }
  bool operator()(const Key& a, const Key& b) const { return same(a, b); }
};

// Sizes by the fonts of one context: another context's fonts may sit at the
// same addresses with other glyphs.
std::unordered_map<Key, ImVec2, Hash, Equal>& sizes() {
  static std::unordered_map<Key, ImVec2, Hash, Equal> map;
  static std::uint64_t context = 0;
  if (const std::uint64_t now = stamp::context_count(); now != context) {
    map.clear();
    context = now;
  }
  return map;
}

// Glyphs of a text drawn at the origin, by the same key as its size.
struct Glyphs {
  stamp::Making making;
  std::unordered_map<Key, stamp::Stamp, Hash, Equal> map;
};

Glyphs& glyphs() {
  static Glyphs kept;
  return kept;
}

// A longer text is drawn by ImGui, which skips its lines out of view.
constexpr std::size_t LONGEST_KEPT = 2000;

// Puts the kept glyphs of `text` at `pos` when they lie wholly inside `clip`
// (ImGui would leave out or cut any glyph outside it); false otherwise.
bool put_kept(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
              float wrap_width, const ImVec4& clip) {
  if (text.size() > LONGEST_KEPT) return false;
  Glyphs& kept = glyphs();
  if (!stamp::same_making(draw, kept.making)) kept.map.clear();
  const KeyView key{text, wrap_width, font, size};
  auto found = kept.map.find(key);
  if (found == kept.map.end()) {
    ImDrawList& scratch = stamp::scratch(draw);
    scratch.AddText(font, size, ImVec2(0, 0), IM_COL32_WHITE, text.data(), text.data() + text.size(), wrap_width);
    if (kept.map.size() >= LIMIT) kept.map.clear();
    found = kept.map.emplace(Key{std::string(text), wrap_width, font, size}, stamp::taken(scratch)).first;
  }
  // ImGui puts text on whole pixels.
  const ImVec2 at(std::floor(pos.x), std::floor(pos.y));
  const stamp::Stamp& glyphs = found->second;
  if (at.x + glyphs.min.x < clip.x || at.y + glyphs.min.y < clip.y || at.x + glyphs.max.x > clip.z ||
      at.y + glyphs.max.y > clip.w) {
    return false;
  }
  stamp::put(draw, glyphs, at, colour);
  return true;
}

// Glyphs of a text cut at a clip rectangle, by text, font, size and the
// rectangle as seen from the text's place: a label cut the same way in its
// button each frame is cut once.
struct CutKeyView {
  KeyView text;
  ImVec4 clip;
};

struct CutKey {
  Key text;
  ImVec4 clip;
  operator CutKeyView() const { return {text, clip}; }
};

struct CutHash {
  using is_transparent = void;
  std::size_t operator()(const CutKeyView& k) const {
    const std::size_t h = mixed(Hash{}(k.text), bits(k.clip.x) << 32 | bits(k.clip.y));
    return mixed(h, bits(k.clip.z) << 32 | bits(k.clip.w));
  }
  std::size_t operator()(const CutKey& k) const { return (*this)(CutKeyView(k)); }
};

struct CutEqual {
  using is_transparent = void;
  static bool same(const CutKeyView& a, const CutKeyView& b) {
    return a.clip.x == b.clip.x && a.clip.y == b.clip.y && a.clip.z == b.clip.z && a.clip.w == b.clip.w &&
           Equal::same(a.text, b.text);
  }
  bool operator()(const CutKeyView& a, const CutKeyView& b) const { return same(a, b); }
  bool operator()(const CutKey& a, const CutKeyView& b) const { return same(a, b); }
  bool operator()(const CutKeyView& a, const CutKey& b) const { return same(a, b); }
  bool operator()(const CutKey& a, const CutKey& b) const { return same(a, b); }
};

struct Cuts {
  stamp::Making making;
  std::unordered_map<CutKey, stamp::Stamp, CutHash, CutEqual> map;
};

Cuts& cuts() {
  static Cuts kept;
  return kept;
}

// Puts the glyphs of `text` at `pos` cut at `clip` as ImGui cuts them
// (AddText with that fine clip), from a stamp kept by where the clip lies
// from the text's whole-pixel place.
bool put_cut(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
             const ImVec4& clip) {
  if (text.size() > LONGEST_KEPT) return false;
  Cuts& kept = cuts();
  if (!stamp::same_making(draw, kept.making)) kept.map.clear();
  const ImVec2 at(std::floor(pos.x), std::floor(pos.y));
  const ImVec4 seen(clip.x - at.x, clip.y - at.y, clip.z - at.x, clip.w - at.y);
  auto found = kept.map.find(CutKeyView{KeyView{text, 0.0f, font, size}, seen});
  if (found == kept.map.end()) {
    ImDrawList& scratch = stamp::scratch(draw);
    scratch.AddText(font, size, ImVec2(0, 0), IM_COL32_WHITE, text.data(), text.data() + text.size(), 0.0f, &seen);
    if (kept.map.size() >= LIMIT) kept.map.clear();
    found = kept.map.emplace(CutKey{Key{std::string(text), 0.0f, font, size}, seen}, stamp::taken(scratch)).first;
  }
  stamp::put(draw, found->second, at, colour);
  return true;
}

}  // namespace

void draw(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
          float wrap_width) {
  if ((colour & IM_COL32_A_MASK) == 0 || text.empty()) return;
  if (!font) font = draw->_Data->Font;
  if (size == 0.0f) size = draw->_Data->FontSize;
  if (!put_kept(draw, font, size, pos, colour, text, wrap_width, draw->_CmdHeader.ClipRect)) {
    draw->AddText(font, size, pos, colour, text.data(), text.data() + text.size(), wrap_width);
  }
}

void ellipsis(ImDrawList* draw, ImVec2 min, ImVec2 max, float clip_max_x, float ellipsis_max_x, std::string_view text,
              ImVec2 size) {
  const char* begin = text.data();
  const char* shown_end = ImGui::FindRenderedTextEnd(begin, begin + text.size());
  const std::string_view shown(begin, std::size_t(shown_end - begin));
  // A text that fits is drawn whole, cut only by (clip_max_x, max.y) and the
  // draw list's clip rectangle: from the kept glyphs when none is cut.
  if (!shown.empty() && size.x <= max.x - min.x) {
    const ImVec4& list_clip = draw->_CmdHeader.ClipRect;
    const ImVec4 clip(ImMax(min.x, list_clip.x), ImMax(min.y, list_clip.y), ImMin(clip_max_x, list_clip.z),
                      ImMin(max.y, list_clip.w));
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    if ((colour & IM_COL32_A_MASK) == 0) return;
    if (put_kept(draw, draw->_Data->Font, draw->_Data->FontSize, min, colour, shown, 0.0f, clip)) return;
  }
  ImGui::RenderTextEllipsis(draw, min, max, clip_max_x, ellipsis_max_x, begin, begin + text.size(), &size);
}

void clipped(ImVec2 min, ImVec2 max, std::string_view text, ImVec2 size, ImVec2 align, const ImRect* clip) {
  const char* begin = text.data();
  const char* shown_end = ImGui::FindRenderedTextEnd(begin, begin + text.size());
  if (shown_end == begin) return;
  const ImVec2 clip_min = clip ? clip->Min : min;
  const ImVec2 clip_max = clip ? clip->Max : max;
  bool clipping = min.x + size.x >= clip_max.x || min.y + size.y >= clip_max.y;
  if (clip) clipping |= min.x < clip_min.x || min.y < clip_min.y;
  ImVec2 pos = min;
  if (align.x > 0.0f) pos.x = ImMax(pos.x, pos.x + (max.x - pos.x - size.x) * align.x);
  if (align.y > 0.0f) pos.y = ImMax(pos.y, pos.y + (max.y - pos.y - size.y) * align.y);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
  const std::string_view shown(begin, std::size_t(shown_end - begin));
  if (clipping) {
    fine_clipped(list, pos, colour, shown, ImVec4(clip_min.x, clip_min.y, clip_max.x, clip_max.y));
    return;
  }
  draw(list, nullptr, 0.0f, pos, colour, shown);
}

void fine_clipped(ImDrawList* draw, ImVec2 pos, ImU32 colour, std::string_view text, const ImVec4& fine) {
  if ((colour & IM_COL32_A_MASK) == 0 || text.empty()) return;
  // ImGui cuts the glyphs that cross the fine clip (within the list's):
  // when none does, the kept glyphs are the same quads.
  const ImVec4& list_clip = draw->_CmdHeader.ClipRect;
  const ImVec4 both(ImMax(fine.x, list_clip.x), ImMax(fine.y, list_clip.y), ImMin(fine.z, list_clip.z),
                    ImMin(fine.w, list_clip.w));
  if (put_kept(draw, draw->_Data->Font, draw->_Data->FontSize, pos, colour, text, 0.0f, both)) return;
  if (put_cut(draw, draw->_Data->Font, draw->_Data->FontSize, pos, colour, text, both)) return;
  draw->AddText(nullptr, 0.0f, pos, colour, text.data(), text.data() + text.size(), 0.0f, &fine);
}

ImVec2 measured(std::string_view text, float wrap_width) {
  const KeyView key{text, wrap_width, ImGui::GetFont(), ImGui::GetFontSize()};
  auto& map = sizes();
  if (auto found = map.find(key); found != map.end()) return found->second;
  const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width);
  if (map.size() >= LIMIT) map.clear();
  map.emplace(Key{std::string(text), key.wrap, key.font, key.size}, size);
  return size;
}

// As ImGui's TextEx lays out a text of up to 2,000 bytes or a wrapped one;
// a longer unwrapped text goes to ImGui, which clips it line by line.
void unformatted(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const float wrap_pos_x = window->DC.TextWrapPos;
  const bool wrap_enabled = wrap_pos_x >= 0.0f;
  if (text.size() > 2000 && !wrap_enabled) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return;
  }
  if (text.empty()) text = "";
  const ImVec2 text_pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const float wrap_width = wrap_enabled ? ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos_x) : 0.0f;
  const ImVec2 size = measured(text, wrap_width);
  const ImRect bb(text_pos, ImVec2(text_pos.x + size.x, text_pos.y + size.y));
  ImGui::ItemSize(size, 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) return;
  draw(window->DrawList, ImGui::GetFont(), ImGui::GetFontSize(), bb.Min, ImGui::GetColorU32(ImGuiCol_Text), text,
       wrap_width);
}

std::size_t remembered() { return sizes().size(); }

std::size_t kept() { return glyphs().map.size(); }

}  // namespace platform::window::text
