/*
 * Draws agent logos as tinted glyph textures, letter badges or pixel faces. A glyph texture is
 * cached by glyph id and pixel side: the first ask starts a worker, which sends its picture over a
 * channel, and a later ask on the frame thread uploads it. The cache belongs to the frame thread;
 * workers get copies of what they need. Installing a backend empties the cache and makes answers
 * still under way stale, so glyphs are then rasterised afresh when next shown.
 */
#include <tarnwick_app/shell/agent_logo.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include <tarnwick_app/shell/app_log.hpp>
#include <platform/channel.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/shell/theme.hpp>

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

// The id is both the cache key and the name by which white finds the document, so it must be
// unique. An agent listed here never reaches its badge, as show looks for a glyph first.
constexpr std::array<std::pair<Agent, Glyph>, 4> GLYPHS = {{
    {Agent::ClaudeCode, {"bytes://agent/claude.svg", CLAUDE_SVG}},
    {Agent::Cursor, {"bytes://agent/cursor.svg", CURSOR_SVG}},
    {Agent::Gemini, {"bytes://agent/gemini.svg", GEMINI_SVG}},
    {Agent::OpenCode, {"bytes://agent/opencode.svg", OPENCODE_SVG}},
}};

// The Custom letter shows only when show_session has no face to paint.
constexpr std::array<std::pair<Agent, Badge>, 5> BADGES = {{
    {Agent::Codex, {'X', false}},
    {Agent::Shell, {'T', false}},
    {Agent::Grok, {'K', true}},
    {Agent::Antigravity, {'A', false}},
    {Agent::Custom, {'T', false}},
}};

// One glyph at one pixel size.
struct Key {
  // A view is enough because the ids are literals: keys in the map and in workers stay valid.
  std::string_view id;  ///< a glyph id of GLYPHS (static text)
  int side = 0;         ///< pixels
  auto operator<=>(const Key&) const = default;
};

/// A glyph picture: asked for, drawn, or not to be had (no librsvg).
struct Picture {
  // Missing lasts until set_backend empties the cache; there is no retry before that.
  enum class Phase { Waiting, Ready, Missing };
  Phase phase = Phase::Waiting;
  ImTextureID texture = nullptr;
};

struct Rendered {
  Key key;
  unsigned backend = 0;  ///< the `Pictures::backend_number` it was asked under
  std::expected<platform::desktop::svg_raster::AlphaImage, std::string> image;
};

// The frame thread's pictures; the workers only send over `done`.
struct Pictures {
  Backend backend;
  unsigned backend_number = 0;  ///< counts `set_backend` calls; older answers are dropped
  std::map<Key, Picture> by_key;
  platform::channel::SharedChannel<Rendered> done = platform::channel::make_channel<Rendered>();
  // Not reset by set_backend, so a later backend's failure is not logged again.
  bool told = false;  ///< the missing library was logged
};

Pictures& pictures() {
  static Pictures p;
  return p;
}

void tell_missing(Pictures& p, std::string_view why) {
  if (std::exchange(p.told, true)) return;
  app_log::line(tarnwick_core::applog::Level::Warn, fmt::format("Agent logos are not drawn: {}", why));
}

// Takes the pictures that arrived and makes their textures.
void take_rendered(Pictures& p) {
  // Empties the channel without waiting for workers still drawing.
  while (auto rendered = p.done->try_recv()) {
    auto it = p.by_key.find(rendered->key);
    // The key alone is not enough: if a glyph is asked for under backend 1 and again under backend
    // 2, the late answer from 1 finds the new entry, and only the number tells them apart.
    if (it == p.by_key.end() || rendered->backend != p.backend_number) continue;  // released meanwhile
    Picture& picture = it->second;
    if (!rendered->image || !p.backend.upload) {
      picture.phase = Picture::Phase::Missing;
      if (!rendered->image) tell_missing(p, rendered->image.error());
      continue;
    }
    const platform::desktop::svg_raster::AlphaImage& image = *rendered->image;
    picture.texture = p.backend.upload(image.width, image.height, image.alpha.data());
    picture.phase = Picture::Phase::Ready;
  }
}

// The texture of the glyph at `side` pixels once it is there; the first ask
// starts its rasterising on a worker.
std::optional<ImTextureID> texture_of(const Glyph& glyph, int side) {
  Pictures& p = pictures();
  // Leaves before an entry is made, so the glyph can still be asked for once a full backend is
  // installed.
  if (!p.backend.upload || !p.backend.raster) return std::nullopt;
  // Comes before the lookup, so a picture that has just arrived is drawn in this same frame.
  take_rendered(p);
  Key key{glyph.id, side};
  // A new entry starts as Waiting, which keeps the following frames from starting a second worker
  // for the same key.
  auto [it, asked] = p.by_key.try_emplace(key);
  if (!asked) {
    if (it->second.phase != Picture::Phase::Ready) return std::nullopt;
    return it->second.texture;
  }
  // The worker never touches the cache: it holds its own share of the channel and copies of the
  // rest. The svg view stays valid because white never removes a document.
  auto body = [done = p.done, raster = p.backend.raster, number = p.backend_number, key,
               svg = std::string_view(white(glyph.id))] {
    // Sent before the wake-up, so the frame it causes finds the picture in the channel.
    done->send(Rendered{key, number, raster(svg, key.side)});
    platform::window::wake::request();
  };
  if (auto started = platform::window::task::Worker::start(platform::window::task::thread_name("logos"), std::move(body));
      started) {
    started->let_go();
  } else {
    it->second.phase = Picture::Phase::Missing;
    tell_missing(p, started.error().text());
  }
  return std::nullopt;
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

const std::string& white(std::string_view id) {
  // Guards the map for callers on different threads. The returned reference outlives the lock
  // because map nodes do not move and none is erased.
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

std::expected<platform::desktop::svg_raster::AlphaImage, std::string> rasterise(std::string_view svg, int side) {
  return platform::desktop::svg_raster::convert_alpha(svg, side, side);
}

void set_backend(Backend backend) {
  Pictures& p = pictures();
  // The textures go back through the release function of the backend that made them, so this must
  // precede the assignment below. Entries that are not Ready own no texture.
  for (auto& [key, picture] : p.by_key)
    if (picture.phase == Picture::Phase::Ready && p.backend.release) p.backend.release(picture.texture);
  p.by_key.clear();
  p.backend = backend;
  // Makes the answers of workers still running stale; take_rendered drops them by this number.
  ++p.backend_number;
}

void show(ImDrawList* draw, Agent agent, ImVec2 centre, float size) {
  const theme::ThemeColors& c = theme::current();
  if (auto glyph = glyph_of(agent)) {
    // Drawn at whole pixels of the current density, one texel a pixel.
    const float scale = std::max(ImGui::GetIO().DisplayFramebufferScale.x, 1e-3f);
    // A size of 16 at scale 1.5 gives 24 pixels. Each side has its own cache entry, so a change of
    // density rasterises the glyph again.
    const int side = std::max(1, int(std::lround(size * scale)));
    // Snaps the corner to the pixel grid: centre 20.3, size 16 and scale 1.5 give 18.45, rounded
    // to 18, which is 12 points. The far corner is then 12 + 24 / 1.5 = 28.
    ImVec2 min(std::round((centre.x - size / 2) * scale) / scale, std::round((centre.y - size / 2) * scale) / scale);
    ImVec2 max(min.x + float(side) / scale, min.y + float(side) / scale);
    // The colour comes from the tint, so a theme change needs no new picture. Until the texture is
    // there the square stays empty; no badge stands in.
    if (auto texture = texture_of(*glyph, side)) draw->AddImage(*texture, min, max, ImVec2(0, 0), ImVec2(1, 1), c.text_muted.u32());
    return;
  }
  ImVec2 min(std::round(centre.x - size / 2), std::round(centre.y - size / 2));
  // A kind in neither table gets the default badge, a T on the muted colour.
  Badge badge = badge_of(agent).value_or(Badge{});
  ImVec2 max(min.x + size, min.y + size);
  platform::window::shape::rect_filled(draw, min, max, (badge.neutral ? c.neutral : c.text_muted).u32(), 4);
  ImFont* font = platform::window::fonts::current().body ? platform::window::fonts::current().body : ImGui::GetFont();
  float font_size = 0.625f * size;
  char text[2] = {badge.letter, 0};
  // The huge width limit keeps the letter from wrapping; its measured extent then centres it.
  ImVec2 extent = font->CalcTextSizeA(font_size, 1e9f, 0, text);
  draw->AddText(font, font_size, ImVec2(min.x + (size - extent.x) / 2, min.y + (size - extent.y) / 2), c.field.u32(),
                text);
}

void paint_face(ImDrawList* draw, ImVec2 min, ImVec2 max, const Face& face) {
  // An empty grid would divide by zero below, and a short pixel list would be read past its end.
  // The product is taken in size_t so that large dimensions do not wrap at 32 bits.
  if (face.columns == 0 || face.rows == 0 || face.pixels.size() < std::size_t(face.columns) * face.rows) return;
  // The smaller ratio keeps the cells square and the face inside: 8 columns by 10 rows in a 32 by
  // 32 square give min(4, 3.2) = 3.2, so the face is 25.6 wide with 3.2 free on either side.
  float s = std::min((max.x - min.x) / float(face.columns), (max.y - min.y) / float(face.rows));
  ImVec2 origin(min.x + ((max.x - min.x) - s * float(face.columns)) / 2,
                min.y + ((max.y - min.y) - s * float(face.rows)) / 2);
  for (std::uint32_t y = 0; y < face.rows; ++y) {
    for (std::uint32_t x = 0; x < face.columns; ++x) {
      ImU32 pixel = face.pixels[std::size_t(y) * face.columns + x];
      // Fully transparent cells are skipped, leaving what lies under the face visible.
      if ((pixel & IM_COL32_A_MASK) == 0) continue;
      ImVec2 a(origin.x + float(x) * s, origin.y + float(y) * s);
      platform::window::shape::rect_filled(draw, a, ImVec2(a.x + s, a.y + s), pixel);
    }
  }
}

void show_session(ImDrawList* draw, Agent agent, std::optional<std::string_view> custom_id,
                  const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents,
                  Face (*face_of)(const tarnwick_core::office::Look&), ImVec2 centre, float size) {
  if (agent == Agent::Custom && custom_id && face_of) {
    for (const auto& custom : custom_agents) {
      if (custom.id != *custom_id) continue;
      // The remainders keep the look in range whatever the settings hold: a skin of 6 becomes 2.
      tarnwick_core::office::Look look{std::uint8_t(custom.look.skin % 4), std::uint8_t(custom.look.hair % 5),
                                      std::uint8_t(custom.look.style % 3)};
      paint_face(draw, ImVec2(centre.x - size / 2, centre.y - size / 2),
                 ImVec2(centre.x + size / 2, centre.y + size / 2), face_of(look));
      return;
    }
  }
  // Also reached when the custom agent is no longer in the list.
  show(draw, agent, centre, size);
}

}  // namespace tarnwick::agent_logo
