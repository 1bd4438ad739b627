/*
 * Keeps three constant colour records and one atomic byte that says which is current; everything
 * drawn here looks the record up through current(). set() stores the byte first and then copies a
 * style freshly built by visuals() into the live ImGui context. Colours are stored premultiplied
 * and pass through a small per-thread cache that converts them to the straight alpha ImGui
 * expects. glass_pane() both paints an edge and queues a request in pending_glass(), which has to
 * be emptied regularly or it keeps growing.
 */
#include <tarnwick_app/shell/theme.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>
#include <platform/window/shape.hpp>
#include <platform/window/wake.hpp>
#include <platform/window/widgets.hpp>


namespace tarnwick::theme {
namespace {

// Takes bytes that are already premultiplied, so no channel should exceed the alpha. Four equal
// values, such as 46, mean white at 46/255 opacity.
constexpr Rgba pm(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) { return {r, g, b, a}; }

const ThemeColors MONO{
    .terminal_background = "#FFFFFF",
    .terminal_foreground = "#0A0A0A",
    .panel = rgb(0xFFFFFF),
    .field = rgb(0xFFFFFF),
    .surface = rgb(0xF6F6F6),
    .hover = rgb(0xECECEC),
    .pressed = rgb(0xE2E2E2),
    .border = rgb(0xD6D6D6),
    .text = rgb(0x0A0A0A),
    .text_muted = rgb(0x525252),
    .text_faint = rgb(0x7A7A7A),
    .accent = rgb(0x0A0A0A),
    .on_accent = rgb(0xFFFFFF),
    .success = rgb(0x3D3D3D),
    .neutral = rgb(0x8A8A8A),
    .danger = rgb(0x000000),
    .warning = rgb(0x0A0A0A),
    .radius = 10,
    .light = true,
    .glass = false,
};

// The panel is fully transparent and the surface, hover, pressed and border colours are white
// veils of rising alpha (8, 30, 42, 46), so whatever is painted behind them shows through.
const ThemeColors GLASS{
    .terminal_background = "#0B1022A6",
    .terminal_foreground = "#F2F4FA",
    .panel = pm(0, 0, 0, 0),
    .field = rgb(0x0B1022),
    .surface = pm(8, 8, 8, 8),
    .hover = pm(30, 30, 30, 30),
    .pressed = pm(42, 42, 42, 42),
    .border = pm(46, 46, 46, 46),
    .text = rgb(0xFFFFFF),
    .text_muted = rgb(0xC8CEDE),
    .text_faint = rgb(0x8E97B0),
    .accent = rgb(0x0A84FF),
    .on_accent = rgb(0xFFFFFF),
    .success = rgb(0x30D158),
    .neutral = rgb(0x8E97B0),
    .danger = rgb(0xFF453A),
    .warning = rgb(0xFF9F0A),
    .radius = 16,
    .light = false,
    .glass = true,
};

const ThemeColors SOLAR{
    .terminal_background = "#0A0A0B",
    .terminal_foreground = "#FAFAFA",
    .panel = rgb(0x0A0A0B),
    .field = rgb(0x0A0A0B),
    .surface = rgb(0x131316),
    .hover = rgb(0x1C1C20),
    .pressed = rgb(0x232328),
    .border = rgb(0x27272A),
    .text = rgb(0xFAFAFA),
    .text_muted = rgb(0xA1A1AA),
    .text_faint = rgb(0x71717A),
    .accent = rgb(0x2563EB),
    .on_accent = rgb(0xFAFAFA),
    .success = rgb(0x16A34A),
    .neutral = rgb(0x71717A),
    .danger = rgb(0xDC2626),
    .warning = rgb(0xD97706),
    .radius = 10,
    .light = false,
    .glass = false,
};

// The entries for white and bright white are dark greys here, which keeps such text readable on a
// light background.
constexpr std::array<std::string_view, 16> LIGHT_ANSI = {
    "#000000", "#B91C1C", "#15803D", "#92400E", "#1D4ED8", "#7E22CE", "#0E7490", "#525252",
    "#404040", "#991B1B", "#166534", "#78350F", "#1E40AF", "#6B21A8", "#155E75", "#262626"};

// 0 = Solar, 1 = Mono, 2 = Glass; written only on the interface thread.
std::atomic<std::uint8_t> current_byte_{0};

std::uint8_t clamp_byte(float v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

namespace {

// Undoes the premultiplication: {46, 46, 46, 46} becomes white at about 0.18 alpha. Zero alpha
// returns early to avoid a division by zero, and the limit of 1 catches channels larger than their
// alpha.
ImVec4 straight(const Rgba& c) {
  if (c.a == 0) return {0, 0, 0, 0};
  float inv = 255.0f / float(c.a);
  return {std::min(1.0f, c.r * inv / 255.0f), std::min(1.0f, c.g * inv / 255.0f),
          std::min(1.0f, c.b * inv / 255.0f), c.a / 255.0f};
}

// A frame asks for the same few colours many times: the last conversions
// are kept per thread, by the colour's four bytes.
struct Conversion {
  std::uint32_t bytes = 0;
  // Tells an unused slot from a cached transparent black, whose key is also 0.
  bool made = false;
  ImVec4 vec4;
  ImU32 u32 = 0;
};

// The returned reference is only good until the thread's next conversion, which may overwrite the
// slot; vec4() and u32() copy their member out at once.
const Conversion& conversion(const Rgba& c) {
  thread_local std::array<Conversion, 64> made{};
  const std::uint32_t bytes = std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
  // The multiplication scatters similar colours and the top six bits pick one of the 64 slots, so
  // the shift and the array size must change together. Two colours that share a slot simply
  // replace each other.
  Conversion& slot = made[(bytes * 2654435761u) >> 26];
  if (!slot.made || slot.bytes != bytes) {
    const ImVec4 v = straight(c);
    slot = {bytes, true, v, ImGui::ColorConvertFloat4ToU32(v)};
  }
  return slot;
}

}  // namespace

ImVec4 Rgba::vec4() const { return conversion(*this).vec4; }

ImU32 Rgba::u32() const { return conversion(*this).u32; }

Rgba Rgba::times(float opacity) const {
  // All four channels are scaled because the colour is premultiplied: {200, 100, 0, 255} times 0.5
  // gives {100, 50, 0, 128}.
  return {clamp_byte(r * opacity), clamp_byte(g * opacity), clamp_byte(b * opacity), clamp_byte(a * opacity)};
}

Rgba unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Adding 127 before dividing rounds to the nearest byte. The arithmetic is done in int, so it
  // cannot overflow: 16 at alpha 235 is 3760, plus 127, divided by 255, which gives 15.
  auto mul = [a](std::uint8_t c) { return std::uint8_t((c * a + 127) / 255); };
  return {mul(r), mul(g), mul(b), a};
}

const ThemeColors& colors_of(UiTheme theme) {
  switch (theme) {
    case UiTheme::Mono: return MONO;
    case UiTheme::Glass: return GLASS;
    // Solar also serves any value outside the enum. The records are never modified, so a reference
    // taken before a theme change stays valid but keeps showing the old theme.
    default: return SOLAR;
  }
}

std::uint8_t current_byte() { return current_byte_.load(std::memory_order_relaxed); }

UiTheme current_theme() {
  // The stored byte uses a different order from UiTheme: its zero value is Solar, which makes
  // Solar the theme before any call to set().
  constexpr std::array<UiTheme, 3> BY_BYTE = {UiTheme::Solar, UiTheme::Mono, UiTheme::Glass};
  std::uint8_t byte = current_byte();
  return byte < BY_BYTE.size() ? BY_BYTE[byte] : UiTheme::Solar;
}

const ThemeColors& current() { return colors_of(current_theme()); }

void set(UiTheme theme) {
  // Packs the mapping into one constant, a byte per theme: Mono (0) reads 0x01, Glass (1) reads
  // 0x02 and Solar (2) reads 0x00. It must remain the inverse of BY_BYTE in current_theme(), and
  // it must be stored before visuals() runs below, since that reads the current theme.
  current_byte_.store(std::uint8_t((0x201u >> (8 * unsigned(theme))) & 0xFF), std::memory_order_relaxed);
  if (ImGui::GetCurrentContext() != nullptr) {
    ImGuiStyle& style = ImGui::GetStyle();
    ImGuiStyle fresh = visuals();
    // Only the visuals change; spacing, sizes and the text scale stay.
    std::copy(std::begin(fresh.Colors), std::end(fresh.Colors), std::begin(style.Colors));
    // Every rounding and border size that visuals() sets is copied by name. One added there but
    // not here would not reach the live style on a theme change.
    style.WindowRounding = fresh.WindowRounding;
    style.PopupRounding = fresh.PopupRounding;
    style.FrameRounding = fresh.FrameRounding;
    style.GrabRounding = fresh.GrabRounding;
    style.TabRounding = fresh.TabRounding;
    style.ChildRounding = fresh.ChildRounding;
    style.WindowBorderSize = fresh.WindowBorderSize;
    style.FrameBorderSize = fresh.FrameBorderSize;
    style.PopupBorderSize = fresh.PopupBorderSize;
  }
  platform::window::wake::request();
}

ImGuiStyle visuals() {
  const ThemeColors& c = current();
  ImGuiStyle style;
  if (c.light) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  ImVec4* col = style.Colors;
  // Widget states: outlines in `border`, text in `text`, fills by state.
  col[ImGuiCol_Text] = c.text.vec4();
  col[ImGuiCol_TextDisabled] = c.text_faint.vec4();
  col[ImGuiCol_Border] = c.border.vec4();
  col[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  for (auto [rest, hovered, active] : {std::array{ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive},
                                       std::array{ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive},
                                       std::array{ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive},
                                       std::array{ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive}}) {
    col[rest] = c.surface.vec4();
    col[hovered] = c.hover.vec4();
    col[active] = c.pressed.vec4();
  }
  col[ImGuiCol_TabUnfocused] = c.surface.vec4();
  col[ImGuiCol_TabUnfocusedActive] = c.pressed.vec4();
  col[ImGuiCol_SliderGrab] = c.text_muted.vec4();
  col[ImGuiCol_SliderGrabActive] = c.text.vec4();
  col[ImGuiCol_CheckMark] = c.text.vec4();
  col[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_ScrollbarGrab] = c.hover.vec4();
  col[ImGuiCol_ScrollbarGrabHovered] = c.pressed.vec4();
  col[ImGuiCol_ScrollbarGrabActive] = c.border.vec4();
  col[ImGuiCol_Separator] = c.border.vec4();
  col[ImGuiCol_SeparatorHovered] = c.accent.vec4();
  col[ImGuiCol_SeparatorActive] = c.accent.vec4();
  // Windows, panels and text fields.
  Rgba window = c.glass ? unmultiplied(16, 21, 42, 235) : c.surface;
  // Glass cannot use its surface colour here, as alpha 8 would leave windows and popups almost
  // invisible; it gets a dark blue at 235/255 instead.
  col[ImGuiCol_WindowBg] = window.vec4();
  col[ImGuiCol_PopupBg] = window.vec4();
  // Child areas stay clear so that a translucent window fill is not laid down twice.
  col[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_MenuBarBg] = c.surface.vec4();
  col[ImGuiCol_TitleBg] = c.surface.vec4();
  col[ImGuiCol_TitleBgActive] = c.surface.vec4();
  col[ImGuiCol_TitleBgCollapsed] = c.surface.vec4();
  Rgba extreme = c.glass ? Rgba{0, 0, 0, 56} : c.field;
  // Replaces the resting fill that the loop above gave to frames, so it has to come after it; the
  // hovered and active fills from the loop remain.
  col[ImGuiCol_FrameBg] = extreme.vec4();
  // Selection and links.
  col[ImGuiCol_TextSelectedBg] = c.accent.vec4();
  col[ImGuiCol_NavHighlight] = c.accent.vec4();
  col[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  col[ImGuiCol_ResizeGripHovered] = c.border.vec4();
  col[ImGuiCol_ResizeGripActive] = c.accent.vec4();
  // Shapes.
  style.FrameRounding = 6;
  style.GrabRounding = 6;
  style.TabRounding = 6;
  style.ChildRounding = 6;
  style.WindowRounding = c.radius;
  style.PopupRounding = c.glass ? 12 : 6;
  style.WindowBorderSize = 1;
  style.FrameBorderSize = 1;
  style.PopupBorderSize = 1;
  return style;
}

TerminalColors terminal_palette() {
  const ThemeColors& c = current();
  // The views point at string literals in the theme records, so the result may outlive a theme
  // change. Dark themes leave the ANSI colours and dim foreground unset.
  TerminalColors out{.foreground = c.terminal_foreground, .background = c.terminal_background};
  if (c.light) {
    out.ansi = LIGHT_ANSI;
    out.dim_foreground = "#525252";
  }
  return out;
}

void logo(ImDrawList* draw, ImVec2 top_left, float size) {
  const ThemeColors& c = current();
  // Uses the same 96-unit proportions as the state mark. At size 48, u is 0.5, so the rays run
  // from 12 to 17 from the centre, 3.5 wide, around a disc of radius 7.5.
  float u = size / 96.0f;
  ImVec2 centre(top_left.x + 48 * u, top_left.y + 48 * u);
  ImU32 ray = c.text.u32();
  for (int k = 0; k < 8; ++k) {
    float angle = float(k) * std::numbers::pi_v<float> / 4;
    ImVec2 dir(std::cos(angle), std::sin(angle));
    ImVec2 a(centre.x + dir.x * 24 * u, centre.y + dir.y * 24 * u);
    ImVec2 b(centre.x + dir.x * 34 * u, centre.y + dir.y * 34 * u);
    draw->AddLine(a, b, ray, 7 * u);
    draw->AddCircleFilled(a, 3.5f * u, ray, 12);
    draw->AddCircleFilled(b, 3.5f * u, ray, 12);
  }
  draw->AddCircleFilled(centre, 15 * u, c.warning.u32(), 32);
}

std::vector<GlassPaneRequest>& pending_glass() {
  // Each thread has its own list, so requests must be queued and cleared on the same thread.
  static thread_local std::vector<GlassPaneRequest> pending;
  return pending;
}

void glass_pane(ImDrawList* draw, std::string_view name, ImVec2 min, ImVec2 max) {
  const ThemeColors& c = current();
  if (!c.glass) return;
  float r = c.radius;
  // The name is kept as a view, so its characters must live until the list is cleared.
  pending_glass().push_back({name, min, max, r});
  ImVec2 imin(min.x + 1.5f, min.y + 1.5f), imax(max.x - 1.5f, max.y - 1.5f);
  float ir = std::max(0.0f, r - 1);
  // Inside outlines: ImGui strokes on the path, so move the path in by half the width.
  auto outline = [draw](ImVec2 a, ImVec2 b, float radius, ImU32 colour) {
    platform::window::shape::rect(draw, ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f), colour, radius, 0, 1.0f);
  };
  // A cyan outline shifted up and left and a pink one shifted down and right give the edge a
  // colour fringe; the neutral outline goes over both.
  outline(ImVec2(imin.x - 0.8f, imin.y - 0.8f), ImVec2(imax.x - 0.8f, imax.y - 0.8f), ir,
          IM_COL32(80, 220, 255, 70));
  outline(ImVec2(imin.x + 0.8f, imin.y + 0.8f), ImVec2(imax.x + 0.8f, imax.y + 0.8f), ir,
          IM_COL32(255, 90, 200, 60));
  outline(min, max, r, Rgba{46, 46, 46, 46}.u32());
  // The light streak along the top edge.
  float xa = min.x + r, xb = max.x - r;
  // A pane no wider than two corner radii has no straight top edge to light, for example 32 at
  // radius 16. It has still been registered and outlined.
  if (xa >= xb) return;
  float w = xb - xa, y = min.y + 0.75f;
  const std::array<float, 4> xs = {xa, xa + 0.2f * w, xa + 0.55f * w, xb};
  const std::array<ImU32, 4> cols = {IM_COL32(255, 255, 255, 0), IM_COL32(255, 255, 255, 150),
                                     IM_COL32(255, 255, 255, 105), IM_COL32(255, 255, 255, 0)};
  ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // The counts must match what is written below: four columns of two vertices make 8, and six
  // triangles make 18 indices.
  draw->PrimReserve(18, 8);
  // Read after the reservation, which may restart vertex numbering, and before the writes, which
  // advance it.
  ImDrawIdx base = ImDrawIdx(draw->_VtxCurrentIdx);
  for (std::size_t i = 0; i < 4; ++i) {
    draw->PrimWriteVtx(ImVec2(xs[i], y - 0.6f), uv, cols[i]);
    draw->PrimWriteVtx(ImVec2(xs[i], y + 0.6f), uv, cols[i]);
  }
  // Walks the vertices as a strip: triangle t joins t, t + 1 and t + 2, so the last one uses 5, 6
  // and 7.
  for (ImDrawIdx t = 0; t < 6; ++t) {
    draw->PrimWriteIdx(ImDrawIdx(base + t));
    draw->PrimWriteIdx(ImDrawIdx(base + t + 1));
    draw->PrimWriteIdx(ImDrawIdx(base + t + 2));
  }
}

bool accent_button(const std::string& label, bool enabled) {
  const ThemeColors& c = current();
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleColor(ImGuiCol_Button, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.on_accent.vec4());
  const bool clicked = platform::window::widgets::button(label.c_str());
  // Must equal the number of colours pushed above, or ImGui's style stack is left unbalanced.
  ImGui::PopStyleColor(4);
  ImGui::EndDisabled();
  return clicked && enabled;
}

}  // namespace tarnwick::theme
