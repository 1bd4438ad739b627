#include <platform/window/text.hpp>

#include <imgui_internal.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stamp.hpp"

namespace platform::window::text {
namespace {

// The float's bits, with -0 as 0 (they compare equal).
std::uint64_t bits(float f) { return std::bit_cast<std::uint32_t>(f + 0.0f); }

std::uint64_t mixed(std::uint64_t h, std::uint64_t word) {
  h ^= word + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// What a text is kept by: its bytes, font, size and wrap width, and for
// glyphs cut at a clip rectangle, that rectangle as seen from the text's
// whole-pixel place (a label cut the same way in its button each frame is
// cut once).
struct Key {
  std::string_view text;
  const ImFont* font = nullptr;
  float size = 0, wrap = 0;
  const ImVec4* cut = nullptr;

  std::uint64_t hash() const {
    std::uint64_t h = std::hash<std::string_view>{}(text);
    h = mixed(h, bits(wrap) << 32 | bits(size));
    h = mixed(h, reinterpret_cast<std::uintptr_t>(font));
    if (cut) h = mixed(mixed(h, bits(cut->x) << 32 | bits(cut->y)), bits(cut->z) << 32 | bits(cut->w));
    return h;
  }
};

// One kept text: its key, its size once measured, its glyphs once laid out
// at the origin (their vertices and indices in the store's arrays).
struct Entry {
  std::uint64_t hash = 0;
  std::uint32_t text_at = 0, text_size = 0;  ///< in Store::chars
  const ImFont* font = nullptr;
  float size = 0, wrap = 0;
  bool used = false, is_cut = false, measured = false, laid_out = false;
  bool one_paragraph = false;  ///< no line break in the text
  ImVec4 cut{};
  ImVec2 extent{};
  std::uint32_t first_vertex = 0, vertex_count = 0, first_index = 0, index_count = 0;
  ImVec2 min{}, max{};  ///< the glyphs' bounds
};

// Kept texts in a table of twice `LIMIT` slots (found by hash, then the next
// free one) with their bytes, vertices and indices one after another: a
// frame's lookups touch little memory. Everything goes when the context,
// its atlas or the tessellation changes, and when the table fills.
struct Store {
  stamp::Making making;
  std::uint64_t context = 0;
  std::vector<Entry> slots;
  std::size_t count = 0;
  std::string chars;
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;
  /// The slot last looked up: a widget measures its label and then draws it.
  std::size_t last = 0;

  void clear() {
    slots.assign(2 * LIMIT, Entry{});
    count = 0;
    last = 0;
    chars.clear();
    vertices.clear();
    indices.clear();
  }
  std::string_view text_of(const Entry& e) const { return std::string_view(chars).substr(e.text_at, e.text_size); }
  bool matches(const Entry& e, const Key& k) const {
    if (e.font != k.font || e.size != k.size || e.wrap != k.wrap || e.is_cut != (k.cut != nullptr)) return false;
    if (k.cut && (e.cut.x != k.cut->x || e.cut.y != k.cut->y || e.cut.z != k.cut->z || e.cut.w != k.cut->w)) {
      return false;
    }
    return text_of(e) == k.text;
  }
};

// Vertices kept at most: a few frames' worth of text.
constexpr std::size_t MOST_VERTICES = std::size_t(1) << 20;

Store kept_store;  // the frame thread's, as ImGui's context is

// The store for the current context's fonts: another context's fonts may sit
// at the same addresses with other glyphs.
Store& store() {
  if (const std::uint64_t now = stamp::context_count(); now != kept_store.context || kept_store.slots.empty()) {
    kept_store.clear();
    kept_store.context = now;
  }
  return kept_store;
}

// The entry for `key`, made (unmeasured, not laid out) when there is none.
Entry& entry_for(Store& s, const Key& key) {
  if (Entry& last = s.slots[s.last]; last.used && s.matches(last, key)) return last;
  const std::uint64_t h = key.hash();
  const std::size_t mask = s.slots.size() - 1;
  std::size_t at = std::size_t(h) & mask;
  for (; s.slots[at].used; at = (at + 1) & mask) {
    if (s.slots[at].hash == h && s.matches(s.slots[at], key)) {
      s.last = at;
      return s.slots[at];
    }
  }
  if (s.count >= LIMIT || s.vertices.size() > MOST_VERTICES) {
    s.clear();
    at = std::size_t(h) & mask;
  }
  Entry& e = s.slots[at];
  e = Entry{};
  e.hash = h;
  e.used = true;
  e.text_at = std::uint32_t(s.chars.size());
  e.text_size = std::uint32_t(key.text.size());
  s.chars.append(key.text);
  e.font = key.font;
  e.size = key.size;
  e.wrap = key.wrap;
  e.one_paragraph = key.text.find('\n') == std::string_view::npos;
  if (key.cut) {
    e.is_cut = true;
    e.cut = *key.cut;
  }
  ++s.count;
  s.last = at;
  return e;
}

// The entry's size in the current font (the key's), measured by ImGui the first time.
ImVec2 extent(Entry& e, const Key& key) {
  if (!e.measured) {
    e.extent = ImGui::CalcTextSize(key.text.data(), key.text.data() + key.text.size(), false, key.wrap);
    e.measured = true;
  }
  return e.extent;
}

// The entry's glyphs, laid out by ImGui at the origin the first time.
const Entry& laid_out(ImDrawList* draw, Store& s, Entry& e, const Key& key) {
  if (e.laid_out) return e;
  ImDrawList& scratch = stamp::scratch(draw);
  scratch.AddText(key.font, key.size, ImVec2(0, 0), IM_COL32_WHITE, key.text.data(), key.text.data() + key.text.size(),
                  key.wrap, key.cut);
  const stamp::Stamp made = stamp::taken(scratch);
  e.first_vertex = std::uint32_t(s.vertices.size());
  e.vertex_count = std::uint32_t(made.vertices.size());
  e.first_index = std::uint32_t(s.indices.size());
  e.index_count = std::uint32_t(made.indices.size());
  e.min = made.min;
  e.max = made.max;
  s.vertices.insert(s.vertices.end(), made.vertices.begin(), made.vertices.end());
  s.indices.insert(s.indices.end(), made.indices.begin(), made.indices.end());
  e.laid_out = true;
  return e;
}

// The store for drawing into `draw`: emptied when what the list makes changed.
Store& store_for(ImDrawList* draw) {
  Store& s = store();
  if (!stamp::same_making(draw, s.making)) s.clear();
  return s;
}

void put(ImDrawList* draw, const Store& s, const Entry& e, ImVec2 at, ImU32 colour) {
  stamp::put(draw, s.vertices.data() + e.first_vertex, int(e.vertex_count), s.indices.data() + e.first_index,
             int(e.index_count), at, colour);
}

// How a clip rectangle acts on a text: `Fine` cuts the glyphs that cross it
// (ImGui's fine clip); `Coarse` only leaves out what ImGui's text drawing
// skips, the rest is cut on screen.
enum class Clip { Fine, Coarse };

// Puts the entry's glyphs at `pos` as ImGui would draw them clipped by `clip`,
// when that is all of them or none; false otherwise (some would be left out or cut).
bool put_inside(ImDrawList* draw, const Store& s, const Entry& e, ImVec2 pos, ImU32 colour, const ImVec4& clip,
                Clip how) {
  // ImGui puts text on whole pixels.
  const ImVec2 at(std::floor(pos.x), std::floor(pos.y));
  if (at.x + e.min.x < clip.x || at.x + e.max.x > clip.z) return false;
  if (at.y + e.min.y < clip.y || at.y + e.max.y > clip.w) {
    // Past the top or the bottom: ImGui draws a paragraph without line breaks
    // whole unless it starts below the rectangle, or is one unwrapped line
    // above it (then nothing). A text with line breaks or cut finely is ImGui's.
    if (how == Clip::Fine || !e.one_paragraph) return false;
    const float line_height = e.font->FontSize * (e.size / e.font->FontSize);
    if (at.y > clip.w || (e.wrap <= 0.0f && at.y + line_height < clip.y)) return true;
  }
  put(draw, s, e, at, colour);
  return true;
}

// A longer text is drawn by ImGui, which skips its lines out of view.
constexpr std::size_t LONGEST_KEPT = 2000;
// A text of a few bytes costs ImGui less to draw than a lookup.
constexpr std::size_t SHORTEST_KEPT = 4;

// Puts the kept glyphs of `text` at `pos` when they lie wholly inside `clip`
// (ImGui would leave out or cut any glyph outside it); false otherwise.
bool put_kept(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
              float wrap_width, const ImVec4& clip, Clip how) {
  if (text.size() > LONGEST_KEPT) return false;
  Store& s = store_for(draw);
  const Key key{text, font, size, wrap_width, nullptr};
  return put_inside(draw, s, laid_out(draw, s, entry_for(s, key), key), pos, colour, clip, how);
}

// Puts the glyphs of `text` at `pos` cut at `clip` as ImGui cuts them
// (AddText with that fine clip).
bool put_cut(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
             const ImVec4& clip) {
  if (text.size() > LONGEST_KEPT) return false;
  Store& s = store_for(draw);
  const ImVec2 at(std::floor(pos.x), std::floor(pos.y));
  const ImVec4 seen(clip.x - at.x, clip.y - at.y, clip.z - at.x, clip.w - at.y);
  const Key key{text, font, size, 0.0f, &seen};
  put(draw, s, laid_out(draw, s, entry_for(s, key), key), at, colour);
  return true;
}

}  // namespace

void draw(ImDrawList* draw, const ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text,
          float wrap_width) {
  if ((colour & IM_COL32_A_MASK) == 0 || text.empty()) return;
  if (!font) font = draw->_Data->Font;
  if (size == 0.0f) size = draw->_Data->FontSize;
  if (text.size() < SHORTEST_KEPT ||
      !put_kept(draw, font, size, pos, colour, text, wrap_width, draw->_CmdHeader.ClipRect, Clip::Coarse)) {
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
    const ImU32 colour = stamp::style_colour(ImGuiCol_Text);
    if ((colour & IM_COL32_A_MASK) == 0) return;
    if (put_kept(draw, draw->_Data->Font, draw->_Data->FontSize, min, colour, shown, 0.0f, clip, Clip::Fine)) return;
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
  const ImU32 colour = stamp::style_colour(ImGuiCol_Text);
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
  if (text.size() < SHORTEST_KEPT) {
    draw->AddText(nullptr, 0.0f, pos, colour, text.data(), text.data() + text.size(), 0.0f, &fine);
    return;
  }
  const ImVec4& list_clip = draw->_CmdHeader.ClipRect;
  const ImVec4 both(ImMax(fine.x, list_clip.x), ImMax(fine.y, list_clip.y), ImMin(fine.z, list_clip.z),
                    ImMin(fine.w, list_clip.w));
  if (put_kept(draw, draw->_Data->Font, draw->_Data->FontSize, pos, colour, text, 0.0f, both, Clip::Fine)) return;
  if (put_cut(draw, draw->_Data->Font, draw->_Data->FontSize, pos, colour, text, both)) return;
  draw->AddText(nullptr, 0.0f, pos, colour, text.data(), text.data() + text.size(), 0.0f, &fine);
}

ImVec2 measured(std::string_view text, float wrap_width) {
  const Key key{text, ImGui::GetFont(), ImGui::GetFontSize(), wrap_width, nullptr};
  return extent(entry_for(store(), key), key);
}

// As ImGui's TextEx lays out a text of up to 2,000 bytes or a wrapped one;
// a longer unwrapped text goes to ImGui, which clips it line by line.
void unformatted(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return;
  const float wrap_pos_x = window->DC.TextWrapPos;
  const bool wrap_enabled = wrap_pos_x >= 0.0f;
  if (text.size() > LONGEST_KEPT && !wrap_enabled) {
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    return;
  }
  if (text.empty()) text = "";
  const ImVec2 text_pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
  const float wrap_width = wrap_enabled ? ImGui::CalcWrapWidthForPos(window->DC.CursorPos, wrap_pos_x) : 0.0f;
  // One entry holds the text's size and its glyphs (a longer text, only its size).
  ImDrawList* list = window->DrawList;
  Store& s = store_for(list);
  const Key key{text, ImGui::GetFont(), ImGui::GetFontSize(), wrap_width, nullptr};
  Entry& e = entry_for(s, key);
  const ImVec2 size = extent(e, key);
  const ImRect bb(text_pos, ImVec2(text_pos.x + size.x, text_pos.y + size.y));
  ImGui::ItemSize(size, 0.0f);
  if (!ImGui::ItemAdd(bb, 0)) return;
  const ImU32 colour = stamp::style_colour(ImGuiCol_Text);
  if ((colour & IM_COL32_A_MASK) == 0 || text.empty()) return;
  if (text.size() > LONGEST_KEPT ||
      !put_inside(list, s, laid_out(list, s, e, key), bb.Min, colour, list->_CmdHeader.ClipRect, Clip::Coarse)) {
    list->AddText(key.font, key.size, bb.Min, colour, text.data(), text.data() + text.size(), wrap_width);
  }
}

std::size_t remembered() {
  std::size_t n = 0;
  for (const Entry& e : store().slots) n += e.used && e.measured;
  return n;
}

std::size_t kept() {
  std::size_t n = 0;
  for (const Entry& e : store().slots) n += e.used && e.laid_out;
  return n;
}

}  // namespace platform::window::text
