/*
 * Draws the mark of a session's agent: a pixel face, a tinted glyph or a square badge with a
 * letter. show_session tries the face of a custom agent and otherwise hands over to show, which
 * looks for a glyph first and a badge second. A glyph passes through white, which keeps prepared
 * SVG texts in a static map behind a lock, and then through draw_svg, a small reader that knows
 * only polygons, circles and rectangles.
 */
#include <tarnwick_app/agent_logo.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

#include <platform/window/fonts.hpp>
#include <tarnwick_app/theme.hpp>

namespace tarnwick::agent_logo {
namespace {

using tarnwick_core::model::Agent;

// Single-colour glyphs drawn for this program on a 24 × 24 box.
constexpr std::string_view CLAUDE_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><title>Claude</title>)"
    R"(<polygon points="12,1.5 13.4,9 19.4,4.6 15,10.6 22.5,12 15,13.4 19.4,19.4 13.4,15 12,22.5 10.6,15 4.6,19.4 9,13.4 1.5,12 9,10.6 4.6,4.6 10.6,9"/></svg>)";
constexpr std::string_view CURSOR_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><title>Cursor</title>)"
    R"(<polygon points="12,1.5 21.5,7 21.5,17 12,22.5 2.5,17 2.5,7"/></svg>)";
constexpr std::string_view GEMINI_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><title>Gemini</title>)"
    R"(<polygon points="12,1 13.6,8.4 16,10.4 23,12 16,13.6 13.6,15.6 12,23 10.4,15.6 8,13.6 1,12 8,10.4 10.4,8.4"/></svg>)";
constexpr std::string_view OPENCODE_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><title>OpenCode</title>)"
    R"(<rect x="3" y="3" width="18" height="18" rx="3"/></svg>)";

// The id is both the lookup key and the cache key in white, so each must be unique. show asks this
// table first, so an agent listed here never shows a badge.
constexpr std::array<std::pair<Agent, Glyph>, 4> GLYPHS = {{
    {Agent::ClaudeCode, {"bytes://agent/claude.svg", CLAUDE_SVG}},
    {Agent::Cursor, {"bytes://agent/cursor.svg", CURSOR_SVG}},
    {Agent::Gemini, {"bytes://agent/gemini.svg", GEMINI_SVG}},
    {Agent::OpenCode, {"bytes://agent/opencode.svg", OPENCODE_SVG}},
}};

// The flag makes show fill the square with the neutral theme colour instead of the muted text
// colour.
constexpr std::array<std::pair<Agent, Badge>, 5> BADGES = {{
    {Agent::Codex, {'X', false}},
    {Agent::Shell, {'T', false}},
    {Agent::Grok, {'K', true}},
    {Agent::Antigravity, {'A', false}},
    {Agent::Custom, {'T', false}},
}};

// The value of attribute `name` inside one element's text.
std::string_view attribute(std::string_view element, std::string_view name) {
  // The leading space stops a short name from matching the end of a longer one: "x" does not find
  // rx="3".
  std::string key = " " + std::string(name) + "=\"";
  std::size_t at = element.find(key);
  if (at == std::string_view::npos) return {};
  std::size_t start = at + key.size();
  std::size_t end = element.find('"', start);
  return end == std::string_view::npos ? std::string_view{} : element.substr(start, end - start);
}

// from_chars leaves the value alone when it fails, so the empty text of a missing attribute gives
// the fallback.
float number(std::string_view text, float fallback = 0) {
  float value = fallback;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::vector<ImVec2> points_of(std::string_view text) {
  std::vector<ImVec2> out;
  std::vector<float> values;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    while (p < end && (*p == ' ' || *p == ',')) ++p;
    float v = 0;
    auto [next, ec] = std::from_chars(p, end, v);
    // Ends at the first thing that is not a number, including the end of the text after trailing
    // separators, and keeps what was read so far.
    if (ec != std::errc()) break;
    values.push_back(v);
    p = next;
  }
  // Pairs the flat list and drops an odd value at the end: "12,1.5 13.4" gives the single point
  // (12, 1.5).
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) out.emplace_back(values[i], values[i + 1]);
  return out;
}

}  // namespace

std::optional<Glyph> glyph_of(Agent agent) {
  for (const auto& [kind, glyph] : GLYPHS) {
    if (kind == agent) return glyph;
  }
  return std::nullopt;
}

std::optional<Badge> badge_of(Agent agent) {
  for (const auto& [kind, badge] : BADGES) {
    if (kind == agent) return badge;
  }
  return std::nullopt;
}

// Entries of a std::map stay in place when others are added and nothing is erased here, so the
// returned reference outlives the lock. An unknown id gets an entry without any closing bracket,
// for which draw_svg draws nothing.
const std::string& white(std::string_view id) {
  static std::mutex lock;
  static std::map<std::string, std::string, std::less<>> built;
  std::lock_guard guard(lock);
  if (auto it = built.find(id); it != built.end()) return it->second;
  std::string svg;
  for (const auto& [kind, glyph] : GLYPHS) {
    if (glyph.id == id) svg = std::string(glyph.svg);
  }
  // The stored document goes on right after its opening tag name "<svg".
  std::string rest = svg.starts_with("<svg") ? svg.substr(4) : svg;
  return built.emplace(std::string(id), "<svg fill=\"#FFFFFF\"" + rest).first->second;
}

// Scales from a fixed 24-unit box and does not read the viewBox: at size 48 the point (12, 1.5)
// lands 24 right of and 3 below min. The colour comes from tint alone; a fill attribute is
// ignored.
void draw_svg(ImDrawList* draw, std::string_view svg, ImVec2 min, float size, ImU32 tint) {
  float scale = size / 24;
  auto at = [&](float x, float y) { return ImVec2(min.x + x * scale, min.y + y * scale); };
  std::size_t pos = 0;
  while ((pos = svg.find('<', pos)) != std::string_view::npos) {
    std::size_t close = svg.find('>', pos);
    if (close == std::string_view::npos) break;
    std::string_view element = svg.substr(pos, close - pos + 1);
    // Moves on before the shapes are handled, because the `continue` for a polygon with too few
    // points would otherwise find the same element forever.
    pos = close;
    if (element.starts_with("<polygon")) {
      std::vector<ImVec2> pts = points_of(attribute(element, "points"));
      if (pts.size() < 3) continue;
      // Our glyphs are star-shaped around their centre: fill as a fan.
      ImVec2 centre(0, 0);
      for (ImVec2 p : pts) centre = ImVec2(centre.x + p.x / float(pts.size()), centre.y + p.y / float(pts.size()));
      for (std::size_t i = 0; i < pts.size(); ++i) {
        // The remainder joins the last point back to the first and so closes the outline.
        ImVec2 a = pts[i], b = pts[(i + 1) % pts.size()];
        draw->AddTriangleFilled(at(centre.x, centre.y), at(a.x, a.y), at(b.x, b.y), tint);
      }
    } else if (element.starts_with("<circle")) {
      draw->AddCircleFilled(at(number(attribute(element, "cx")), number(attribute(element, "cy"))),
                            number(attribute(element, "r")) * scale, tint, 32);
    } else if (element.starts_with("<rect")) {
      float x = number(attribute(element, "x")), y = number(attribute(element, "y"));
      float w = number(attribute(element, "width")), h = number(attribute(element, "height"));
      draw->AddRectFilled(at(x, y), at(x + w, y + h), tint, number(attribute(element, "rx")) * scale);
    }
  }
}

void show(ImDrawList* draw, Agent agent, ImVec2 centre, float size) {
  const theme::ThemeColors& c = theme::current();
  // Starts the mark on a whole pixel, so a centre between pixels does not blur its left and top
  // edges.
  ImVec2 min(std::round(centre.x - size / 2), std::round(centre.y - size / 2));
  if (auto glyph = glyph_of(agent)) {
    draw_svg(draw, white(glyph->id), min, size, c.text_muted.u32());
    return;
  }
  // An agent in neither table gets the default Badge.
  Badge badge = badge_of(agent).value_or(Badge{});
  ImVec2 max(min.x + size, min.y + size);
  draw->AddRectFilled(min, max, (badge.neutral ? c.neutral : c.text_muted).u32(), 4);
  ImFont* font = platform::window::fonts::current().body ? platform::window::fonts::current().body : ImGui::GetFont();
  float font_size = 0.625f * size;
  char text[2] = {badge.letter, 0};
  // The huge width limit and the wrap width of 0 measure the letter as one unbroken line; half of
  // the space left over on each axis then centres it.
  ImVec2 extent = font->CalcTextSizeA(font_size, 1e9f, 0, text);
  draw->AddText(font, font_size, ImVec2(min.x + (size - extent.x) / 2, min.y + (size - extent.y) / 2), c.field.u32(),
                text);
}

void paint_face(ImDrawList* draw, ImVec2 min, ImVec2 max, const Face& face) {
  // A pixel list shorter than the grid would be read past its end below, so such a face is not
  // drawn at all.
  if (face.columns == 0 || face.rows == 0 || face.pixels.size() < std::size_t(face.columns) * face.rows) return;
  // The smaller ratio keeps the pixels square and the whole face inside: 16 columns by 20 rows in
  // a 40 by 40 box gives s = 2, a width of 32 and a start 4 from the left.
  float s = std::min((max.x - min.x) / float(face.columns), (max.y - min.y) / float(face.rows));
  ImVec2 origin(min.x + ((max.x - min.x) - s * float(face.columns)) / 2,
                min.y + ((max.y - min.y) - s * float(face.rows)) / 2);
  for (std::uint32_t y = 0; y < face.rows; ++y) {
    for (std::uint32_t x = 0; x < face.columns; ++x) {
      ImU32 pixel = face.pixels[std::size_t(y) * face.columns + x];
      // Fully transparent pixels add no rectangle, so what lies beneath shows through.
      if ((pixel & IM_COL32_A_MASK) == 0) continue;
      ImVec2 a(origin.x + float(x) * s, origin.y + float(y) * s);
      draw->AddRectFilled(a, ImVec2(a.x + s, a.y + s), pixel);
    }
  }
}

void show_session(ImDrawList* draw, Agent agent, std::optional<std::string_view> custom_id,
                  const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents,
                  Face (*face_of)(const tarnwick_core::office::Look&), ImVec2 centre, float size) {
  if (agent == Agent::Custom && custom_id && face_of) {
    for (const auto& custom : custom_agents) {
      if (custom.id != *custom_id) continue;
      // The remainders bring stored numbers into the ranges 0 to 3, 0 to 4 and 0 to 2, so a skin
      // of 6 becomes 2.
      tarnwick_core::office::Look look{std::uint8_t(custom.look.skin % 4), std::uint8_t(custom.look.hair % 5),
                                      std::uint8_t(custom.look.style % 3)};
      paint_face(draw, ImVec2(centre.x - size / 2, centre.y - size / 2),
                 ImVec2(centre.x + size / 2, centre.y + size / 2), face_of(look));
      return;
    }
  }
  // Also reached by a custom agent without an id, with an id that is not in the list, or without a
  // face function; it then shows its letter badge.
  show(draw, agent, centre, size);
}

}  // namespace tarnwick::agent_logo
