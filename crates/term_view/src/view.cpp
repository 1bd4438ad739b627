/*
 * Draws a terminal as an ImGui widget and passes the frame's input to its backend.
 * TerminalView::ui runs once per frame: it claims a rectangle, sizes the backend to it, handles
 * input while focused, then takes a snapshot and paints it, so the snapshot comes after that
 * frame's resize and input. State that must outlive the frame sits in ImGui's storage under the
 * widget id, while the caller keeps the GlyphCache. The cache has to be prepared before paint,
 * which reads its font and glyphs. paint first collects quads in three lists, because their order
 * of drawing decides what covers what.
 */
#include <term_view/view.hpp>

#include <GLFW/glfw3.h>  // key codes only: ImGui's GLFW back end reports keys by them
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/raw_input.hpp>
#include <term_view/box_drawing.hpp>

namespace term_view::view {

namespace gf = grid::flags;
using bindings::Key;

namespace {

// Pairs a GLFW key code with the key the bindings know; two codes may share one key, as both Enter
// keys do.
struct KeyCode {
  int glfw;
  Key key;
};

constexpr KeyCode KEY_CODES[] = {
    {GLFW_KEY_ENTER, Key::Enter}, {GLFW_KEY_KP_ENTER, Key::Enter}, {GLFW_KEY_BACKSPACE, Key::Backspace},
    {GLFW_KEY_ESCAPE, Key::Escape}, {GLFW_KEY_TAB, Key::Tab}, {GLFW_KEY_INSERT, Key::Insert},
    {GLFW_KEY_DELETE, Key::Delete}, {GLFW_KEY_HOME, Key::Home}, {GLFW_KEY_END, Key::End},
    {GLFW_KEY_PAGE_UP, Key::PageUp}, {GLFW_KEY_PAGE_DOWN, Key::PageDown}, {GLFW_KEY_UP, Key::Up},
    {GLFW_KEY_DOWN, Key::Down}, {GLFW_KEY_LEFT, Key::Left}, {GLFW_KEY_RIGHT, Key::Right},
    {GLFW_KEY_LEFT_BRACKET, Key::LeftBracket}, {GLFW_KEY_RIGHT_BRACKET, Key::RightBracket},
    {GLFW_KEY_BACKSLASH, Key::Backslash}, {GLFW_KEY_MINUS, Key::Minus}, {GLFW_KEY_SPACE, Key::Space},
};

// Letters, digits and function keys are mapped by their distance from the first of the range, so
// Key must list them without gaps in GLFW's order: GLFW_KEY_C becomes Key::A + 2. Other keys are
// searched in the table, and a key found nowhere gives nothing.
std::optional<Key> key_of(int code) {
  if (code >= GLFW_KEY_A && code <= GLFW_KEY_Z) return Key(uint16_t(Key::A) + (code - GLFW_KEY_A));
  if (code >= GLFW_KEY_0 && code <= GLFW_KEY_9) return Key(uint16_t(Key::Num0) + (code - GLFW_KEY_0));
  if (code >= GLFW_KEY_F1 && code <= GLFW_KEY_F20) return Key(uint16_t(Key::F1) + (code - GLFW_KEY_F1));
  for (const KeyCode& k : KEY_CODES) {
    if (k.glfw == code) return k.key;
  }
  return std::nullopt;
}

// State storage keys: the widget id plus a field number.
enum Field : uint32_t { MouseLine = 1, MouseColumn, ScrollPixels, Flags, ClickCount };

input::TerminalViewState load_state(ImGuiStorage* st, uint32_t id) {
  input::TerminalViewState s;
  s.mouse_point.line = st->GetInt(id + MouseLine, 0);
  s.mouse_point.column = uint32_t(st->GetInt(id + MouseColumn, 0));
  s.scroll_pixels = st->GetFloat(id + ScrollPixels, 0.0f);
  int flags = st->GetInt(id + Flags, 0);
  // Bit 0 is the selection and bit 1 the reported button; store_state packs them the same way, so
  // change both together.
  s.is_selecting = flags & 1;
  s.mouse_reported_down = flags & 2;
  return s;
}

void store_state(ImGuiStorage* st, uint32_t id, const input::TerminalViewState& s) {
  st->SetInt(id + MouseLine, s.mouse_point.line);
  st->SetInt(id + MouseColumn, int(s.mouse_point.column));
  st->SetFloat(id + ScrollPixels, s.scroll_pixels);
  st->SetInt(id + Flags, (s.is_selecting ? 1 : 0) | (s.mouse_reported_down ? 2 : 0));
}

bool in_selection(const core::SelectionRange& r, int32_t line, uint32_t column) {
  if (line < r.start.line || line > r.end.line) return false;
  if ((line == r.start.line || r.is_block) && column < r.start.column) return false;
  if ((line == r.end.line || r.is_block) && column > r.end.column) return false;
  return true;
}

// One rectangle to draw. Solid ones point both texture corners at the atlas's white pixel, so they
// can share a batch with glyphs.
struct Quad {
  float x0, y0, x1, y1;
  ImVec2 uv0, uv1;
  uint32_t color;
};

// Bold and dim text: 70 % of the colour in linear light with its alpha;
// drawn with ImGui's straight-alpha blending that is the colour at alpha 0.7.
theme::Rgba dimmed(theme::Rgba c) {
  c.a = uint8_t(std::lround(float(c.a) * 0.7f));
  return c;
}

}  // namespace

// The cached glyph pointers belong to the font's atlas, so the map is emptied when the font, size,
// texture, pixel scale or font generation differs from the last call. With nothing changed this
// returns early and the glyphs stay. A null font is accepted; paint then draws no characters.
void GlyphCache::prepare(ImFont* f, float s, float ppp) {
  void* texture = f && f->ContainerAtlas ? f->ContainerAtlas->TexID : nullptr;
  const unsigned generation = platform::window::fonts::generation();
  if (font == f && size == s && atlas_texture == texture && pixels_per_point == ppp && font_generation == generation) return;
  font_generation = generation;
  glyphs.clear();
  font = f;
  size = s;
  atlas_texture = texture;
  pixels_per_point = ppp;
}

// Needs a font, which paint checks before calling. A missing glyph is cached as null too, so it is
// requested through want once and not on each frame, until the map is next emptied. A full map is
// cleared whole; pointers already returned stay usable because they point to the font's glyphs and
// not into the map.
const ImFontGlyph* GlyphCache::glyph(uint32_t ch) {
  auto it = glyphs.find(ch);
  if (it != glyphs.end()) return it->second;
  if (glyphs.size() >= MAX_GLYPHS) glyphs.clear();
  const ImFontGlyph* g = font->FindGlyphNoFallback(ImWchar(ch));
  if (!g) platform::window::fonts::want(char32_t(ch));
  glyphs.emplace(ch, g);
  return g;
}

const bindings::BindingsLayout& default_bindings() {
  static const bindings::BindingsLayout layout = bindings::BindingsLayout::make_default();
  return layout;
}

// Has to be called inside an ImGui window: the id depends on the window's id stack and the size is
// the space left there. The view keeps only a pointer to the backend, which must outlive it.
TerminalView TerminalView::make(backend::TerminalBackend& backend) {
  TerminalView v;
  v.backend = &backend;
  v.widget_id = ImGui::GetID(fmt::format("##term_view_instance_{}", backend.id()).c_str());
  ImVec2 avail = ImGui::GetContentRegionAvail();
  v.width = avail.x;
  v.height = avail.y;
  v.theme = theme::TerminalTheme::from_palette(theme::ColorPalette::default_palette());
  v.bindings = &default_bindings();
  return v;
}

// Draws one snapshot and returns the number of quads. Each cell may add a background, an
// underline, and either box-drawing pieces or a glyph; the lists are sent to ImGui only after the
// whole grid has been walked.
size_t paint(ImDrawList* list, const input::Rect& rect, const backend::RenderableContent& content,
             const theme::TerminalTheme& theme, GlyphCache& cache, const font::TerminalFont& font,
             grid::Point mouse_point) {
  // Kept between calls so that their memory is reused; they must be cleared at each start.
  thread_local std::vector<Quad> backs, glyphs, lines;
  thread_local std::vector<box_drawing::Piece> pieces;
  backs.clear();
  glyphs.clear();
  lines.clear();
  const ImVec2 white = list->_Data->TexUvWhitePixel;
  const auto& g = content.grid;
  const float cw = float(content.geometry.cell_width), ch = float(content.geometry.cell_height);
  const theme::Rgba background = theme.get_color(grid::TermColor::named(grid::NamedColor::Background));
  // Fills the whole rectangle first, so cells in the default background need no quad of their own.
  backs.push_back({rect.x0, rect.y0, rect.x1, rect.y1, white, white, background.packed()});
  const bool link_shown = content.hovered_link && content.hovered_link->contains(mouse_point);
  // Glyph metrics are in the atlas font's own size; this brings them to the size wanted here.
  const float scale = cache.font ? font.size / cache.font->FontSize : 1.0f;
  const bool show_cursor = content.modes.has(Mode::ShowCursor);
  const int32_t offset = int32_t(g.display_offset);
  std::optional<Quad> cursor;

  for (int row = 0; row < g.screen_lines; ++row) {
    // Grid lines count from the unscrolled screen: with a display offset of 3, row 0 is line -3.
    // Selection, link and cursor are compared by line, not by row.
    const int32_t line = row - offset;
    const float y = float(row) * ch + rect.y0;
    for (int col = 0; col < g.columns; ++col) {
      const grid::Cell& cell = g.at(row, col);
      if (cell.has(gf::SPACER)) continue;
      const float x = float(col) * cw + rect.x0;
      const float w = cell.has(gf::WIDE) ? cw * 2 : cw;
      const bool selected = content.selection_range && in_selection(*content.selection_range, line, uint32_t(col));
      // A selected cell that is already inverse is swapped once, not back again.
      const bool inverse = cell.has(gf::INVERSE) || selected;
      theme::Rgba fg = theme.get_color(cell.fg);
      const theme::Rgba bg = theme.get_color(cell.bg);
      if (cell.has(gf::DIM) || cell.has(gf::BOLD)) fg = dimmed(fg);
      const theme::Rgba cell_bg = inverse ? fg : bg;
      // The extra pixel to the right and below covers seams where cell edges fall between pixels.
      if (!(cell_bg == background)) backs.push_back({x, y, x + w + 1, y + ch + 1, white, white, cell_bg.packed()});
      theme::Rgba text = inverse ? bg : fg;
      if (link_shown && content.hovered_link->contains(grid::Point{line, uint32_t(col)})) {
        float thick = 0.15f * ch;
        lines.push_back({x, y + ch - thick * 0.5f, x + w, y + ch + thick * 0.5f, white, white, text.packed()});
      }
      const bool at_cursor = show_cursor && line == g.cursor.line && uint32_t(col) == g.cursor.column;
      if (at_cursor) {
        // Held back until the grid is done and then added as the last background, so it covers all
        // cell backgrounds but lies under the characters.
        cursor = Quad{x, y, x + w, y + ch, white, white, theme.get_color(content.cursor.fg).packed()};
        if (content.modes.has(Mode::AppCursor)) text = cell_bg;
      }
      uint32_t c = cell.ch();
      // Concealed text shows only its background.
      if (c == 0 || c == U' ' || c == U'\t' || !cache.font || cell.has(gf::HIDDEN)) continue;
      // Characters that box_drawing handles become plain rectangles fitted to the cell and never
      // reach the font. The scratch list is cleared for each cell, or the last cell's pieces would
      // be drawn again.
      pieces.clear();
      if (box_drawing::pieces(c, x, y, w, ch, pieces)) {
        for (const box_drawing::Piece& p : pieces) {
          theme::Rgba shade = text;
          // Scales the alpha the text already has, so a dim cell keeps its dimming in shaded
          // pieces.
          shade.a = uint8_t(std::lround(float(shade.a) * p.alpha));
          lines.push_back({p.x0, p.y0, p.x1, p.y1, white, white, shade.packed()});
        }
        continue;
      }
      const ImFontGlyph* glyph = cache.glyph(c);
      if (!glyph || !glyph->Visible) continue;
      // Centres the glyph by its advance: in a cell 16 wide, an advance of 10 starts 8 - 5 = 3
      // from the left. A wide cell centres over both columns.
      float gx = x + w * 0.5f - glyph->AdvanceX * scale * 0.5f;
      glyphs.push_back({gx + glyph->X0 * scale, y + glyph->Y0 * scale, gx + glyph->X1 * scale, y + glyph->Y1 * scale,
                        ImVec2(glyph->U0, glyph->V0), ImVec2(glyph->U1, glyph->V1), text.packed()});
    }
  }
  if (cursor) backs.push_back(*cursor);

  // One batch: reserve in chunks that 16-bit indices can address.
  size_t total = backs.size() + glyphs.size() + lines.size();
  size_t left_in_chunk = 0;
  size_t remaining = total;
  auto emit = [&](const Quad& q) {
    if (left_in_chunk == 0) {
      // 8192 quads are 32768 vertices, within the 65536 that a 16-bit index reaches. 20000 quads
      // go out as 8192, 8192 and 3616. The last chunk is cut to what remains because all reserved
      // space has to be filled.
      left_in_chunk = std::min<size_t>(remaining, 8192);
      list->PrimReserve(int(left_in_chunk * 6), int(left_in_chunk * 4));
    }
    list->PrimRectUV(ImVec2(q.x0, q.y0), ImVec2(q.x1, q.y1), q.uv0, q.uv1, q.color);
    --left_in_chunk;
    --remaining;
  };
  // Later quads cover earlier ones: backgrounds, then glyphs, then lines.
  for (const Quad& q : backs) emit(q);
  for (const Quad& q : glyphs) emit(q);
  for (const Quad& q : lines) emit(q);
  return total;
}

namespace {
// Names the event type outright, so the variant never has to pick an alternative by conversion.
template <typename T>
void push(std::vector<input::Event>& events, T event) {
  events.emplace_back(std::in_place_type<T>, std::move(event));
}
}  // namespace

// Turns ImGui's state for this frame into a list of events in a fixed order: Alt text, typed text,
// keys, pointer movement, buttons, wheel. It only gathers; the modes matter here just for finding
// copy and paste bindings.
input::FrameInput gather_input(const ImGuiIO& io, const bindings::BindingsLayout& layout, TerminalModes modes,
                               const input::Rect& rect, bool clicked, int release_click_count) {
  input::FrameInput f;
  f.modifiers = bindings::Modifiers{io.KeyAlt, io.KeyCtrl, io.KeyShift, false, io.KeyCtrl};
  f.pointer_inside = rect.contains(io.MousePos.x, io.MousePos.y);
  f.clicked = clicked;
  f.release_click_count = release_click_count;
  // Typed text first: it was typed before any key of the same frame that has a binding.
  std::string text;
  for (ImWchar c : io.InputQueueCharacters) {
    // Control characters are dropped here; Enter, Tab, Backspace and Escape come through the key
    // loop below.
    if (c >= 0x20 && c != 0x7f) platform::utf8::append(text, c);
  }
  // A key typed with Alt sends ESC and what it types without Alt, as a
  // Linux terminal does (shells' Alt+b, Alt+f, Alt+.).
  for (unsigned c : platform::window::raw_input::meta_characters()) {
    if (c < 0x20 || c == 0x7f) continue;
    std::string meta = "\x1b";
    platform::utf8::append(meta, char32_t(c));
    push(f.events, input::event::Text{std::move(meta)});
  }
  if (!text.empty()) {
    // One event per character, so the key-name rule looks at each.
    size_t i = 0;
    while (i < text.size()) {
      size_t n = 1;
      // The lead byte gives the length of the UTF-8 sequence: "é" is C3 A9, and C3 means two
      // bytes. The text was built by utf8::append above, so i is at a lead byte on each pass.
      unsigned char lead = static_cast<unsigned char>(text[i]);
      if (lead >= 0xf0) n = 4;
      else if (lead >= 0xe0) n = 3;
      else if (lead >= 0xc0) n = 2;
      push(f.events, input::event::Text{text.substr(i, n)});
      i += n;
    }
  }
  for (int code = 0; code < int(IM_ARRAYSIZE(io.KeysDown)); ++code) {
    if (!io.KeysDown[code]) continue;
    // The true lets a held key count again at ImGui's repeat rate.
    if (!ImGui::IsKeyPressed(code, true)) continue;
    auto key = key_of(code);
    if (!key) continue;
    push(f.events, input::event::Key{*key, true, f.modifiers});
    // The key event is sent in any case; a copy or paste binding adds its own event after it. An
    // empty clipboard adds no paste.
    auto a = layout.action_for(bindings::InputKind::key(*key), f.modifiers, modes);
    if (a && a->kind == bindings::BindingAction::Kind::CopySelection) push(f.events, input::event::Copy{});
    if (a && a->kind == bindings::BindingAction::Kind::PasteClipboard) {
      const char* clip = ImGui::GetClipboardText();
      if (clip && *clip) push(f.events, input::event::Paste{clip});
    }
  }
  // ImGui marks an absent mouse with an invalid position, which must not be reported as a
  // movement.
  const bool pointer_valid = ImGui::IsMousePosValid(&io.MousePos);
  if (pointer_valid && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
    push(f.events, input::event::PointerMoved{io.MousePos.x, io.MousePos.y});
  }
  // Follows ImGui's button numbers: 0 left, 1 right, 2 middle.
  const bindings::MouseButton buttons[3] = {bindings::MouseButton::Primary, bindings::MouseButton::Secondary,
                                            bindings::MouseButton::Middle};
  for (int b = 0; b < 3; ++b) {
    // The press goes before the release, so a click that starts and ends within one frame keeps
    // its order.
    if (io.MouseClicked[b]) push(f.events, input::event::PointerButton{buttons[b], true, io.MousePos.x, io.MousePos.y, f.modifiers});
    if (io.MouseReleased[b]) push(f.events, input::event::PointerButton{buttons[b], false, io.MousePos.x, io.MousePos.y, f.modifiers});
  }
  if (io.MouseWheel != 0) push(f.events, input::event::Wheel{input::WheelUnit::Lines, io.MouseWheel, f.modifiers});
  return f;
}

// Runs the widget for one frame inside the current ImGui window. A given `frame` replaces the
// input gathered from ImGui, but it too is ignored without focus.
Response TerminalView::ui(GlyphCache& cache, const input::FrameInput* frame) {
  // 1. The rectangle, as a button so it takes clicks.
  Response response;
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // ImGui does not accept an invisible button of zero size, so each side is at least 1.
  ImVec2 size(std::max(width, 1.0f), std::max(height, 1.0f));
  response.clicked = ImGui::InvisibleButton(fmt::format("##term_view_instance_{}", backend->id()).c_str(), size);
  response.hovered = ImGui::IsItemHovered();
  response.rect = input::Rect{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), true);

  // 2. State kept between frames.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  input::TerminalViewState state = load_state(storage, widget_id);

  // 3. Focus: the owner decides; the widget has it while its window has it.
  response.has_focus = has_focus && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);

  // 4. Size the terminal to the rectangle.
  auto [cell_w, cell_h] = font.font_measure();
  backend->process_command(backend::command::Resize{size.x, size.y, cell_w, cell_h});

  // 5. Input.
  if (response.has_focus) {
    const ImGuiIO& io = ImGui::GetIO();
    // The count is known at the press, while the release usually falls in a later frame, so it is
    // stored in between. It has its own field, which load_state and store_state leave alone.
    if (io.MouseClicked[0]) storage->SetInt(widget_id + ClickCount, io.MouseClickedCount[0]);
    int release_count = io.MouseReleased[0] ? storage->GetInt(widget_id + ClickCount, 0) : 0;
    // Declared outside the branch because `frame` may point to it until handle_input returns.
    input::FrameInput gathered;
    if (!frame) {
      // The modes come from the previous snapshot, since sync runs only after the input.
      gathered = gather_input(io, *bindings, backend->last_content().modes, response.rect, response.clicked, release_count);
      frame = &gathered;
    }
    input::BackendTarget target(*backend);
    input::handle_input(target, *bindings, font.size, response.rect, *frame, state,
                        [](std::string text) { ImGui::SetClipboardText(text.c_str()); });
  }

  // 6-11. Snapshot and paint.
  const backend::RenderableContent& content = backend->sync();
  cache.prepare(font.resolved(), font.size, ImGui::GetIO().DisplayFramebufferScale.x);
  paint(list, response.rect, content, theme, cache, font, state.mouse_point);
  list->PopClipRect();

  // 12. Keep the state.
  store_state(storage, widget_id, state);
  return response;
}

}  // namespace term_view::view
