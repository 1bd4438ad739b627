// The office screen: texture upkeep, the bars, plan upkeep, the world or
// building scene, the waiting card, and the repaints while something moves.

#include <tarnwick_app/office/office_view/screen.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/titlebar.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/office/office_card.hpp>
#include <tarnwick_app/office/office_debate_card.hpp>
#include <tarnwick_app/office/office_world.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/sidebar/session_row.hpp>
#include <tarnwick_app/workspace/views/central_view.hpp>
#include <tarnwick_app/workspace/views/notice_card.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/supervision/attention.hpp>

namespace tarnwick::office_view {
namespace {

using platform::lang::tr;

// Both callbacks start as null, so nothing is uploaded or released until set_texture_backend has
// stored a pair here.
TextureBackend& backend() {
  static TextureBackend b;
  return b;
}

// Rounds to the nearest millisecond but asks for at least 1: 0.25 s becomes 250 ms, and 0.0003 s,
// which rounds to 0, becomes 1.
void repaint_after(double seconds) {
  app::request_repaint_after(std::chrono::milliseconds(std::max<long>(1, std::lround(seconds * 1000))));
}

/// A button lettered in `text`, framed only while hovered or pressed.
bool quiet_button(const std::string& label) {
  const Palette p = palette();
  // One style variable and two colours are pushed, and the pops below must match them. The hovered
  // and active colours are left alone, which is why the frame shows up then.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  return clicked;
}

// Gives the width before the button exists, so the bars can place it by its right edge. The label
// must be the very text that is drawn afterwards.
float button_width(const std::string& label) {
  return ImGui::CalcTextSize(label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
}

// A draw-list line takes no room in the layout. The Dummy reserves its one point of height, so the
// next item starts below it.
void separator_line() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, at.y), ImVec2(at.x + w, at.y), palette().border.u32(), 1.0f);
  ImGui::Dummy(ImVec2(w, 1));
}

}  // namespace

Palette palette() {
  // The values are matched to Palette's fields by position alone: twelve colours, then the radius
  // and two flags. Reordering either side compiles silently and swaps colours.
  const theme::ThemeColors& t = theme::current();
  // The office's ground colour is opaque in every theme (the glass panels are
  // clear): the name pills and the wall badge's letter are painted in it.
  return {t.field,  t.surface, t.hover,   t.pressed, t.border,  t.text,   t.text_muted, t.text_faint,
          t.accent, t.success, t.danger,  t.warning, float(t.radius), t.glass,
          theme::current_theme() == theme::UiTheme::Mono};
}

// Has to run before the first painted frame: Frame::paint also caches the null result of an upload
// without a backend and doesn't try that layer again.
void set_texture_backend(TextureBackend b) { backend() = b; }

ImTextureID upload(const Sprite& s) {
  // Null means "no picture" throughout this code: Frame::paint skips it when drawing and release
  // ignores it.
  if (!backend().upload || s.width == 0 || s.height == 0) return nullptr;
  std::vector<unsigned char> rgba(s.pixels.size() * 4);
  for (std::size_t i = 0; i < s.pixels.size(); ++i) {
    const Colour c = s.pixels[i];
    const unsigned a = office_pixels::alpha(c);
    for (std::size_t k = 0; k < 3; ++k) {
      const unsigned v = (c >> (8 * k)) & 0xff;
      // Undoes the premultiplying, v * 255 / a, with both sides doubled so that adding a rounds to
      // nearest. For v = 64 and a = 128 that is (32640 + 128) / 256 = 128. Alpha 0 would divide by
      // zero and alpha 255 changes nothing, so both keep their value. The min holds a channel
      // larger than its alpha at 255.
      rgba[i * 4 + k] = a == 0 || a == 255 ? std::uint8_t(v) : std::uint8_t(std::min(255u, (v * 255u * 2 + a) / (2 * a)));
    }
    rgba[i * 4 + 3] = std::uint8_t(a);
  }
  return backend().upload(int(s.width), int(s.height), rgba.data());
}

void release(ImTextureID texture) {
  if (texture && backend().release) backend().release(texture);
}

// Moving the maps hands the texture handles over, so the source's destructor finds none left to
// release.
Textures::Textures(Textures&&) noexcept = default;
Textures& Textures::operator=(Textures&& o) noexcept {
  // Destroying first releases the textures held so far, then the move constructor rebuilds the
  // object in place. The self check is vital: without it an object assigned to itself would be
  // destroyed and then read.
  if (this != &o) {
    this->~Textures();
    new (this) Textures(std::move(o));
  }
  return *this;
}
Textures::~Textures() {
  for (auto& [k, t] : layers) release(t);
  for (auto& [k, t] : sheets) release(t);
  layers.clear();
  sheets.clear();
}

OfficeScene::OfficeScene(OfficeScene&&) noexcept = default;
OfficeScene& OfficeScene::operator=(OfficeScene&& o) noexcept {
  if (this != &o) {
    // The old bands are released before the list is replaced, as nothing else holds their handles.
    drop_bands();
    plan_key = std::move(o.plan_key);
    columns = o.columns;
    plan = std::move(o.plan);
    // The exchange leaves the source with an empty list, so each band texture has a single owner
    // and is released once.
    bands = std::exchange(o.bands, {});
    bakes = o.bakes;
    walkers = std::move(o.walkers);
    textures = std::move(o.textures);
  }
  return *this;
}
OfficeScene::~OfficeScene() { drop_bands(); }
// Clears the list after releasing, so a later call, such as the destructor's, has nothing to
// release again.
void OfficeScene::drop_bands() {
  for (auto& b : bands) release(b.texture);
  bands.clear();
}

void Frame::paint(Textures& textures, const Layer& layer) const {
  // The key is the sprite's address, not its pixels. A sprite must therefore stay in place and
  // unchanged while its texture is cached, or the old picture goes on being drawn. Plain and
  // dimmed forms are kept as separate entries.
  const auto key = std::pair(layer.sprite, layer.dim);
  auto found = textures.layers.find(key);
  if (found == textures.layers.end()) {
    // The dimmed copy is made only on a cache miss. It is a temporary, which is enough because
    // upload hands the pixels on before it returns.
    found = textures.layers.emplace(key, upload(layer.dim ? office_pixels::dimmed(*layer.sprite) : *layer.sprite)).first;
    ++textures.uploads;
  }
  // Two points per plan pixel: a layer at x = 10 with a width of 16 covers origin.x + 20 to
  // origin.x + 52.
  const ImVec2 a(origin.x + 2.0f * float(layer.x), origin.y + 2.0f * float(layer.y));
  const ImVec2 b(origin.x + 2.0f * float(layer.x + int(layer.sprite->width)),
                 origin.y + 2.0f * float(layer.y + int(layer.sprite->height)));
  if (found->second) draw->AddImage(found->second, a, b);
}

// Goes only as far as both the rooms and the plan reach, so a plan made for other room sizes
// leaves desks out instead of reading past its end. The result runs room by room, then desk by
// desk.
std::vector<Slot> slots(const std::vector<Room>& rooms, const FloorPlan& plan) {
  std::vector<Slot> out;
  for (std::size_t r = 0; r < rooms.size() && r < plan.rooms.size(); ++r)
    for (std::size_t d = 0; d < rooms[r].desks.size() && d < plan.rooms[r].desks.size(); ++d)
      out.push_back({r, d, plan.rooms[r].desks[d]});
  return out;
}

std::string tooltip(const OfficeView& view, const Desk& desk) {
  sidebar::TooltipFacts facts;
  // The numbers are checked against the range before the cast. A missing or larger value leaves
  // the fact unset rather than making an invalid enumerator.
  if (desk.liveness && *desk.liveness <= 2) facts.status = app::Status(*desk.liveness);
  if (desk.state && *desk.state <= 4) facts.state = tarnwick_core::agent_state::AgentState(*desk.state);
  facts.review = desk.changes;
  auto detail = view.details.find(desk.session->id);
  // This points into view.details and isn't a copy, which is fine as the facts are used up within
  // this call.
  if (detail != view.details.end()) facts.lookup_error = &detail->second;
  return sidebar::session_tooltip(*desk.session, facts, view.store.state.settings.custom_agents);
}

std::vector<RoomButton> room_buttons(const std::vector<Desk>& desks, ImVec2 anchor) {
  const std::uint64_t n = resume_targets(desks).size(), m = interrupt_targets(desks).size();
  std::vector<RoomButton> out;
  // Each button is 14 points square and centred on the anchor's height; right_gap is the distance
  // from its right edge to the anchor.
  auto at = [&](float right_gap, std::uint64_t count, bool resume) {
    return RoomButton{count, resume, ImVec2(anchor.x - right_gap - 14, anchor.y - 7), ImVec2(anchor.x - right_gap, anchor.y + 7)};
  };
  // With the anchor at x = 200, interrupt covers 164 to 178 and resume 182 to 196. A button that
  // stands alone takes the place next to the anchor.
  if (n > 0 && m > 0) {
    out.push_back(at(22, m, false));
    out.push_back(at(4, n, true));
  } else if (n > 0) {
    out.push_back(at(4, n, true));
  } else if (m > 0) {
    out.push_back(at(4, m, false));
  }
  return out;
}

std::string truncated(const std::string& text, ImFont* font, float width) {
  // The measuring lambda captures nothing, so the font reaches it through this static, which is
  // set anew on every call. That ties the function to one thread at a time. A null font means the
  // current one.
  static ImFont* measured = nullptr;
  measured = font ? font : ImGui::GetFont();
  return sidebar::truncated(text, width, [](std::string_view t) {
    return measured->CalcTextSizeA(measured->FontSize, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
  });
}

std::optional<OfficeAction> top_bar(World world, GLFWwindow* window) {
  const Palette p = palette();
  std::optional<OfficeAction> action;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 8));
  // The 16 is the window padding of 8 above and below the row of widgets.
  const float height = ImGui::GetFrameHeight() + 16;
  ImGui::BeginChild("office-top-bar", ImVec2(0, height), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  // The bar's background moves and zooms the window; its buttons lie over it.
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(0, 0));
  // Covers the whole bar, padding included, and is submitted before the visible widgets.
  // SetItemAllowOverlap refers to this last item, and without it the area would keep the hover
  // from the picker and the back button.
  ImGui::InvisibleButton("office-title-drag", ImVec2(std::max(ImGui::GetWindowWidth(), 1.0f), height));
  platform::window::titlebar::handle(window);
  ImGui::SetItemAllowOverlap();
  ImGui::SetCursorPos(start);
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
  ImGui::TextUnformatted(std::string(tr("Office", "Oficina")).c_str());
  ImGui::PopStyleColor();
  const std::string back(tr("Back to terminal", "Volver a la terminal"));
  const float right = ImGui::GetContentRegionMax().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float combo_width = 120;
  // Offsets count from the window's left edge. With right = 800, a button 130 wide and a spacing
  // of 8, the button starts at 670 and the picker at 670 - 8 - 120 = 542.
  ImGui::SameLine(right - button_width(back));
  if (quiet_button(back)) action = Back{};
  ImGui::SameLine(right - button_width(back) - spacing - combo_width);
  ImGui::SetNextItemWidth(combo_width);
  if (platform::window::widgets::begin_combo("##office-world", world_label(world).c_str())) {
    // Selectable stands first in the condition so that every row is drawn. Picking the world
    // already shown closes the list without an action.
    for (World w : {World::Office, World::Orbital, World::City, World::Battle})
      if (ImGui::Selectable(world_label(w).c_str(), w == world) && w != world) action = SetWorld{w};
    ImGui::EndCombo();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  return action;
}

std::optional<OfficeAction> strip(bool office_only, const std::array<std::uint64_t, 8>& counts) {
  const Palette p = palette();
  std::optional<OfficeAction> action;
  constexpr float PAD_X = 14, PAD_Y = 10, SPACING = 18;
  const std::string toggle = office_only ? std::string(tr("Show panels", "Mostrar paneles"))
                                         : std::string(tr("Office only", "Solo oficina"));
  // The counts, Working first, laid out from the toggle leftwards and onto
  // a new line below when the width runs out: the strip grows to hold them.
  struct Entry {
    std::uint8_t kind;
    std::string number, label;
    float number_w, label_w, x;
    int line;
  };
  ImFont* heading = platform::window::fonts::current().heading;
  ImFont* nf = heading ? heading : ImGui::GetFont();
  const float content = std::max(ImGui::GetContentRegionAvail().x - 2 * PAD_X, 0.0f);
  // Positions from here on are relative to the padded content, and the padding comes back through
  // `left` when drawing.
  const float toggle_x = content - button_width(toggle);
  const float area_right = toggle_x - SPACING;
  std::vector<Entry> entries;
  int lines = 1;
  float x = area_right;
  for (std::uint8_t kind = 0; kind < 8; ++kind) {
    // Kind 7 appears only when it has something to count. It is the last kind, so leaving the loop
    // drops nothing else.
    if (kind == 7 && counts[7] == 0) break;
    Entry e{kind, fmt::format("{}", counts[kind]), mark_label(kind), 0, 0, 0, lines - 1};
    e.number_w = nf->CalcTextSizeA(nf->FontSize, FLT_MAX, 0, e.number.c_str()).x;
    e.label_w = ImGui::CalcTextSize(e.label.c_str()).x;
    // Label, gap of 6, number, gap of 6, and 16 for the mark, whose centre is later put 8 into
    // that space.
    const float width = e.label_w + 6 + e.number_w + 6 + 16;
    const bool first_on_line = x == area_right;
    // With area_right = 300 and entries 100 wide, the first starts at 200 and the second at 82.
    // The third would start at -36, so it opens a new line at 200. The first entry on a line never
    // wraps, since one that is too wide would only leave an empty line behind.
    if (!first_on_line && x - SPACING - width < 0) {
      ++lines;
      x = area_right;
    }
    if (x != area_right) x -= SPACING;
    x -= width;
    e.x = x;
    e.line = lines - 1;
    entries.push_back(std::move(e));
  }
  const float row = ImGui::GetFrameHeight(), gap = ImGui::GetStyle().ItemSpacing.y;
  // The height must be known before the child opens, which is why the entries are measured first.
  // Two lines of 20 with a gap of 4 give 44 + 20 = 64.
  const float height = float(lines) * row + float(lines - 1) * gap + 2 * PAD_Y;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PAD_X, PAD_Y));
  ImGui::BeginChild("office-strip", ImVec2(0, height), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  const float top = ImGui::GetCursorPosY();
  const float left = ImGui::GetCursorPosX();
  ImGui::SetCursorPos(ImVec2(left + toggle_x, top));
  if (quiet_button(toggle)) action = TogglePanels{};
  const double time = ImGui::GetTime();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 base = ImGui::GetWindowPos();
  for (const Entry& e : entries) {
    // Cursor positions are local to the window and the draw list wants screen points, so the
    // scroll is taken off here and the window position added below.
    const float mid = top + float(e.line) * (row + gap) + row / 2 - ImGui::GetScrollY();
    const float lx = base.x + left + e.x;
    draw->AddText(ImVec2(lx, base.y + mid - ImGui::GetTextLineHeight() / 2), p.text2.u32(), e.label.c_str());
    draw->AddText(nf, nf->FontSize, ImVec2(lx + e.label_w + 6, base.y + mid - nf->FontSize / 2), p.text.u32(), e.number.c_str());
    // A mark whose count is zero is painted at time 0 in every frame, so it stands still.
    sun_mark::paint(draw, e.kind, p.bg2, ImVec2(lx + e.label_w + 6 + e.number_w + 6 + 8, base.y + mid),
                    counts[e.kind] > 0 ? time : 0.0, 1.0f);
    if (e.kind == 0 && counts[0] > 0) app::request_repaint_after(std::chrono::milliseconds(150));
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  return action;
}

void sync_plan(OfficeScene& scene, const std::vector<Room>& rooms, std::uint16_t columns) {
  std::vector<std::uint64_t> key;
  // Only the number of desks in each room matters to the plan; a change of title or state doesn't
  // plan again.
  for (const Room& r : rooms) key.push_back(r.desks.size());
  if (scene.plan_key == key && scene.columns == columns && scene.plan) return;
  FloorPlan next = tarnwick_core::office_plan::plan(key, columns);
  // Another column count can still yield an equal plan, for instance while the window is being
  // resized. The textures are then kept and only the key is renewed, which spares a bake and an
  // upload.
  const bool same = scene.plan && *scene.plan == next && !scene.bands.empty();
  if (!same) {
    scene.drop_bands();
    for (auto& band : office_pixels::bake(next)) scene.bands.push_back({band.first_row, band.rows, upload(band.sprite)});
    ++scene.bakes;
  }
  // The key is moved away last because the planning above still reads it.
  scene.plan_key = std::move(key);
  scene.columns = columns;
  scene.plan = std::move(next);
}

namespace {

/// The sessions waiting for the user, in attention order: (entries shown, hidden count).
std::pair<std::vector<office_card::Waiting>, std::size_t> waiting(const OfficeView& view, const std::vector<Room>& rooms) {
  using tarnwick_core::attention::Waiting;
  using tarnwick_core::model::Agent;
  // Holds pointers into `rooms`, and the returned entries carry them on, so the rooms must outlive
  // the card that shows them.
  std::map<std::string, const Desk*> by_id;
  std::vector<Waiting> entries;
  const auto now = std::chrono::steady_clock::now();
  for (const Room& r : rooms)
    for (const Desk& d : r.desks) {
      by_id[d.session->id] = &d;
      // Only living agent sessions with a known state can wait for the user; shells and custom
      // agents are passed over.
      if (d.liveness != ALIVE || d.session->agent == Agent::Shell || d.session->agent == Agent::Custom || !d.state) continue;
      std::optional<Waiting::Kind> kind;
      if (*d.state == 2) kind = Waiting::Kind::Permission;
      else if (*d.state == 3) kind = Waiting::Kind::Question;
      else if (*d.state == 4) kind = Waiting::Kind::Error;
      else if (*d.state == 1 && d.changes == 1) kind = Waiting::Kind::Review;
      if (!kind) continue;
      // Stays zero when the start is unknown or not yet past, so a wait is never negative.
      std::chrono::steady_clock::duration waited{};
      if (auto since = view.clocks.since(d.session->id); since && *since < now) waited = now - *since;
      entries.push_back({waited, d.session->id, *kind});
    }
  // Sorting comes before the cut to ROWS, so the entries left out are the last in attention order.
  entries = tarnwick_core::attention::queue(std::move(entries));
  std::vector<office_card::Waiting> shown;
  for (std::size_t i = 0; i < entries.size() && i < office_card::ROWS; ++i)
    shown.push_back({entries[i].waited, by_id.at(entries[i].session_id), std::uint8_t(entries[i].kind)});
  // The comparison guards an unsigned subtraction that would wrap when fewer than ROWS are
  // waiting.
  return {shown, entries.size() > office_card::ROWS ? entries.size() - office_card::ROWS : 0};
}

/// Opens a card floating over the scene: a child area that takes the clicks
/// on it, framed as the theme frames its panels (with the glass theme's
/// shadow, which falls outside the area).
void begin_card(const char* id, ImVec2 at, ImVec2 size) {
  ImGui::SetCursorScreenPos(at);
  // Stays pushed until end_card, so the two calls must come in pairs.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::BeginChild(id, size, false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 end(at.x + size.x, at.y + size.y);
  // `false` replaces the child's clip rectangle instead of intersecting with it, so the frame can
  // paint up to 40 points outside, and 50 below.
  draw->PushClipRect(ImVec2(at.x - 40, at.y - 40), ImVec2(end.x + 40, end.y + 50), false);
  notice_card::frame(draw, at, end, palette().surface);
  draw->PopClipRect();
}

void end_card() {
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

std::optional<OfficeAction> world_scene(const OfficeView& view, const std::vector<Room>& rooms, ImRect area, double time,
                                        std::optional<double>& delay) {
  std::vector<office_world::WorldSlot> world_slots = office_world::slots(view.store, rooms);
  const auto cells = tarnwick_core::office::iso_grid(world_slots.size());
  // The grid is asked for as many cells as there are people and handed out in slot order.
  for (std::size_t i = 0; i < world_slots.size() && i < cells.size(); ++i) world_slots[i].cell = cells[i];
  ImGui::Dummy(area.GetSize());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Intersected with the current clip, so figures near the edge don't paint over the bars.
  draw->PushClipRect(area.Min, area.Max, true);
  const auto hits = office_world::paint(view.world, draw, area, world_slots, time);
  draw->PopClipRect();
  const Palette p = palette();
  std::optional<OfficeAction> action;
  bool moving = false;
  for (const auto& hit : hits) {
    const Desk& desk = *world_slots[hit.slot].desk;
    const std::uint8_t kind = mark_kind(desk, false);
    sun_mark::paint(draw, kind, p.bg2, ImVec2((hit.rect.Min.x + hit.rect.Max.x) / 2, hit.rect.Min.y - 10), time, 1.0f);
    if (kind == 0) app::request_repaint_after(std::chrono::milliseconds(150));
    ImGui::SetCursorScreenPos(hit.rect.Min);
    // Every button here is called "person"; the session id in the ID stack keeps them apart.
    ImGui::PushID(("office-world" + desk.session->id).c_str());
    // ImGui asserts on an invisible button of zero size, hence the minimum of 1.
    const bool clicked = ImGui::InvisibleButton("person", ImVec2(std::max(hit.rect.GetWidth(), 1.0f), std::max(hit.rect.GetHeight(), 1.0f)));
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      // The text goes through "%s" so that a percent sign in it isn't read as a format.
      ImGui::SetTooltip("%s", tooltip(view, desk).c_str());
    }
    ImGui::PopID();
    if (clicked) action = Open{desk.session->id};
  }
  for (const auto& s : world_slots)
    if (s.desk->activity == WORKING || s.desk->needs_you) moving = true;
  // Four frames a second while someone works or needs the user; otherwise the delay stays unset
  // and the scene asks for no timed repaint of its own.
  if (moving) delay = 0.25;
  return action;
}

}  // namespace

// Shape: rooms; bars (strip over top bar); empty office; scene (world or
// building); waiting card; repaint; the last action wins.
std::optional<OfficeAction> show(const OfficeView& view, OfficeScene& scene, GLFWwindow* window) {
  const Palette p = palette();
  const std::vector<Room> all = rooms(view);
  std::optional<OfficeAction> action = top_bar(view.world, window);
  separator_line();
  if (auto s = strip(view.office_only, counts(all))) action = s;
  separator_line();
  // Returns before any scene work, so an empty office asks for no scene repaint, and a click in
  // the bars still gets through.
  if (all.empty()) {
    central_view::centered_text(std::string(tr("No sessions yet", "Aún no hay sesiones")), p.text2);
    return action;
  }
  const double time = ImGui::GetTime();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Taken before the scene is drawn, because drawing moves the cursor and both cards are placed
  // against this rectangle.
  const ImRect area(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + ImGui::GetContentRegionAvail().y));
  std::optional<double> delay;
  if (view.world != World::Office) {
    if (auto a = world_scene(view, all, area, time, delay)) action = a;
  } else {
    // A column is 16 plan pixels at 2 points each, so a width of 1000 gives 31. Clamping comes
    // before the cast, as converting an out-of-range float is undefined.
    const auto columns = std::uint16_t(std::clamp<float>(std::floor(area.GetWidth() / 32), 0, 65535));
    // Must precede building, which draws from the scene's plan and bands.
    sync_plan(scene, all, columns);
    ImGui::BeginChild("office-scene", area.GetSize(), false, ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
    auto [a, d] = building(view, all, scene, time);
    ImGui::EndChild();
    if (a) action = a;
    delay = d;
  }
  auto [entries, hidden] = waiting(view, all);
  if (!entries.empty()) {
    // Waits are worked out anew in each frame, so this keeps them advancing on an otherwise idle
    // screen.
    app::request_repaint_after(std::chrono::seconds(30));
    const float width = std::clamp(area.GetWidth() - 24, 0.0f, 360.0f);
    // Three entries with none hidden need 84 + 28 + 16 = 128 points, and a hidden count adds 20.
    // The 16 is the card's own padding, and the area's height caps the result.
    const float rows = float(entries.size()) * 28 + 28 + (hidden ? 20 : 0) + 16;
    begin_card("office-waiting-card", ImVec2(area.Min.x + (area.GetWidth() - width) / 2, area.Min.y + 12),
               ImVec2(width, std::min(rows, area.GetHeight())));
    if (auto c = office_card::show(view, entries, hidden)) action = c;
    end_card();
  }
  if (view.debate && office_debate_card::shown(*view.debate)) {
    const office_debate_card::DebateCard card = office_debate_card::card(*view.debate);
    const float h = office_debate_card::height(card);
    const float width = std::clamp(area.GetWidth() - 24, 0.0f, 320.0f);
    // Sits 12 points above the bottom edge; a card too tall for the area starts 12 below its top
    // instead and overflows downwards.
    begin_card("office-debate-card", ImVec2(area.Min.x + 12, std::max(area.Max.y - 12 - h, area.Min.y + 12)),
               ImVec2(width, h));
    if (auto c = office_debate_card::show(card)) action = c;
    end_card();
  }
  if (delay) repaint_after(*delay);
  return action;
}

}  // namespace tarnwick::office_view
