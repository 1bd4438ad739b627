// The office building: baked floor bands, the desks' live layers, room
// plaques with their resume and interrupt buttons, the framed pictures on
// the walls, name labels, the selection, the people, the furniture standing
// in front of them and the speech bubbles; culled against the view.

#include <tarnwick_app/office/office_view/screen.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/office/office_art.hpp>
#include <tarnwick_app/office/office_people.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/sun_mark.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_core/project/project_color.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::office_view {
namespace {

using platform::lang::tr;

// Rectangles that merely touch count as meeting, so an item exactly at the view's edge is still
// handled.
bool meets(const ImRect& a, const ImRect& b) {
  return a.Min.x <= b.Max.x && b.Min.x <= a.Max.x && a.Min.y <= b.Max.y && b.Min.y <= a.Max.y;
}

ImU32 scaled(theme::Rgba c, float k) {
  theme::Rgba s = c.times(k);
  return s.u32();
}

/// The frame's pointer state, shared by the desk and person targets.
struct Pointer {
  // These are references, so a `Pointer` must not outlive the call that made it.
  const OfficeView& view;
  const std::vector<Room>& rooms;
  ImVec2 origin;
  ImRect visible;
  // Indices of room and desk, not a session id; they hold only for the `rooms` of this frame.
  std::optional<std::pair<std::size_t, std::size_t>> hovered;
  std::optional<OfficeAction> action;

  // The bounds are plan pixels, shown at 2 points each: a left of 16 lands 32 points from the
  // origin.
  void interact(const char* salt, std::size_t room, std::size_t desk, int left, int top, int right, int bottom) {
    const ImRect r(ImVec2(origin.x + 2.0f * float(left), origin.y + 2.0f * float(top)),
                   ImVec2(origin.x + 2.0f * float(right), origin.y + 2.0f * float(bottom)));
    // A target outside the view creates no ImGui item, so it can be neither hovered nor clicked.
    if (!meets(r, visible)) return;
    const Desk& d = rooms.at(room).desks.at(desk);
    ImGui::SetCursorScreenPos(r.Min);
    // A session's desk and figure both use the label "target"; the salt keeps their ids apart.
    // Using the session id instead of an index keeps a press on its target when the lists change
    // order between frames.
    ImGui::PushID(salt);
    ImGui::PushID(d.session->id.c_str());
    // ImGui asserts on a button of zero size, hence the minimum of one point.
    const bool clicked = ImGui::InvisibleButton("target", ImVec2(std::max(r.GetWidth(), 1.0f), std::max(r.GetHeight(), 1.0f)));
    // Lets a target submitted later on the same spot take the hover, which the people in front of
    // desks need.
    ImGui::SetItemAllowOverlap();
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      // The last hovered target wins, so submission order decides between overlapping ones.
      hovered = std::pair(room, desk);
      ImGui::SetTooltip("%s", tooltip(view, d).c_str());
    }
    ImGui::PopID();
    ImGui::PopID();
    if (clicked) action = Open{d.session->id};
  }
};

/// The plaque row of a room (its top tile row), or none out of view.
struct Plaque {
  // One tile row, 32 points high; `text` is the same strip inset 16 points at both ends.
  ImRect row;
  ImRect text;
  std::string count;
};
std::optional<Plaque> plaque_row(ImVec2 origin, const ImRect& visible, std::uint64_t count, std::uint16_t column,
                                 std::uint16_t row, std::uint16_t width) {
  // A room at column 3 and 10 tiles wide runs from 96 to 416 points right of the origin.
  const ImRect r(ImVec2(origin.x + 32.0f * column, origin.y + 32.0f * row),
                 ImVec2(origin.x + 32.0f * float(column + width), origin.y + 32.0f * row + 32));
  if (!meets(r, visible)) return std::nullopt;
  return Plaque{r, ImRect(ImVec2(r.Min.x + 16, r.Min.y), ImVec2(r.Max.x - 16, r.Max.y)), fmt::format("{}", count)};
}

/// The sheet texture of a (look, shirt): the 30 poses side by side.
ImTextureID sheet_texture(Textures& textures, const snapshot::SheetKey& key) {
  // A sheet is built and uploaded only on the first request for its look and shirt. Whatever
  // `upload` returns is stored, so a null texture is not tried again while the key stays in the
  // cache.
  auto found = textures.sheets.find(key);
  if (found != textures.sheets.end()) return found->second;
  const office_people::Sheet poses = office_people::sheet(key.look, key.shirt);
  Sprite strip = Sprite::blank(office_people::POSE_WIDTH * office_people::POSES, office_people::POSE_HEIGHT);
  // Pose i starts at pixel column 16 * i of a 480-pixel strip; the people pass below relies on
  // this layout for its texture coordinates.
  for (std::size_t i = 0; i < poses.size(); ++i) office_pixels::blit(strip, poses[i], int(16 * i), 0);
  ++textures.uploads;
  return textures.sheets.emplace(key, upload(strip)).first->second;
}

std::uint8_t label_kind(const Desk& d) { return mark_kind(d, false); }

void fill_ellipse(ImDrawList* draw, ImVec2 c, float rx, float ry, ImU32 colour) {
  // 24 points, 15 degrees apart, form a convex outline, as the fill call requires.
  constexpr int N = 24;
  std::array<ImVec2, N> points;
  for (int i = 0; i < N; ++i) {
    const float a = float(i) / N * 2 * IM_PI;
    points[std::size_t(i)] = ImVec2(c.x + rx * std::cos(a), c.y + ry * std::sin(a));
  }
  draw->AddConvexPolyFilled(points.data(), N, colour);
}

}  // namespace

// Shape: size, walkers, shirts, figures, origin; pointer targets (desks,
// people, room buttons) before painting; then floor, desks, plaques and
// pictures, labels, highlight, people, overdraw, bubbles; cache upkeep.
std::pair<std::optional<OfficeAction>, std::optional<double>> building(const OfficeView& view,
                                                                       const std::vector<Room>& rooms,
                                                                       OfficeScene& scene, double time) {
  // Without a plan nothing is laid out, and the caller gets neither an action nor a repaint delay.
  if (!scene.plan) return {std::nullopt, std::nullopt};
  const FloorPlan& plan = *scene.plan;
  const Palette p = palette();
  // A tile is 16 plan pixels at 2 points each, hence 32 points.
  const float plan_w = 32.0f * plan.width, plan_h = 32.0f * plan.height;
  const ImVec2 top_left = ImGui::GetCursorScreenPos();
  const float avail = ImGui::GetContentRegionAvail().x;
  // At least as wide as the free space, so that a narrow plan can be centred; a wider plan keeps
  // its full width. The dummy item reserves this area before the targets move the cursor around.
  const ImRect rect(top_left, ImVec2(top_left.x + std::max(avail, plan_w), top_left.y + plan_h));
  ImGui::Dummy(rect.GetSize());
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImRect visible(draw->GetClipRectMin(), draw->GetClipRectMax());

  const std::vector<Actor> people = actors(rooms);
  // The walkers must advance before `figures` reads them, or people would be placed by the
  // previous frame's state.
  const std::optional<double> walk_delay = scene.walkers.step(plan, people, time);
  // Shirts: the dominant colour of the project's icon once it has loaded,
  // else the project's palette colour.
  auto colours = project_colours(view.store, p.grey_projects);
  for (const Room& room : rooms) {
    const auto icon = view.icons.find(room.project->id);
    // A project with no icon entry or an empty path keeps the palette colour already in `colours`,
    // as does one whose texture or dominant colour is not available yet.
    if (icon == view.icons.end() || !icon->second) continue;
    if (auto texture = sidebar::icon_texture_at(*icon->second, 28); texture && texture->dominant)
      colours[room.project->id] = office_pixels::rgba(texture->dominant->r, texture->dominant->g, texture->dominant->b, 255);
  }
  const std::vector<Figure> figs = figures(rooms, colours, people, scene.walkers, time);
  // Rounding to whole points keeps the pixel art on an even grid. With 1000 points free and a
  // 640-point plan the left offset is 180; a plan wider than the space starts at the left edge.
  const ImVec2 origin(std::round(rect.Min.x + std::max(0.0f, (rect.GetWidth() - plan_w) / 2)), std::round(rect.Min.y));
  const Frame frame{draw, origin};
  const std::vector<Slot> all_slots = slots(rooms, plan);
  auto pts = [&](int x, int y) { return ImVec2(origin.x + 2.0f * float(x), origin.y + 2.0f * float(y)); };
  auto area_rect = [&](const DeskPlace& d) {
    return ImRect(pts(16 * d.area.x, 16 * d.area.y), pts(16 * (d.area.x + d.area.w), 16 * (d.area.y + d.area.h)));
  };

  // Pointer targets: desks, then people (a person in front of a desk wins).
  Pointer pointer{view, rooms, origin, visible, std::nullopt, std::nullopt};
  // All targets come before any painting because the highlight and button colours further down
  // need this frame's hover state.
  for (const Slot& s : all_slots)
    pointer.interact("office-desk", s.room, s.desk, 16 * s.place.area.x, 16 * s.place.area.y,
                     16 * (s.place.area.x + s.place.area.w), 16 * (s.place.area.y + s.place.area.h));
  for (const Figure& f : figs) pointer.interact("office-figure", f.room, f.desk, f.x, f.y, f.x + 16, f.y + 24);
  // Rooms and plan rooms are paired by index; taking the smaller count keeps both lookups in range
  // when the lists differ in length.
  const std::size_t shared_rooms = std::min(rooms.size(), plan.rooms.size());
  struct Buttons {
    std::optional<Plaque> plaque;
    std::vector<RoomButton> buttons;
    std::vector<bool> hovered;
  };
  // Layout and hover are kept here so that the plaque pass paints the buttons exactly where they
  // were tested.
  std::vector<Buttons> room_ui(shared_rooms);
  ImFont* small = platform::window::fonts::current().small;
  if (!small) small = ImGui::GetFont();
  for (std::size_t r = 0; r < shared_rooms; ++r) {
    const auto& rp = plan.rooms[r];
    room_ui[r].plaque = plaque_row(origin, visible, rooms[r].desks.size(), rp.rect.x, rp.rect.y, rp.rect.w);
    // A plaque out of view leaves the button list empty, so its buttons take no input either.
    if (!room_ui[r].plaque) continue;
    const Plaque& pl = *room_ui[r].plaque;
    const float count_w = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, pl.count.c_str()).x;
    // The buttons are laid out from the left edge of the desk count, at the middle of the row.
    room_ui[r].buttons = room_buttons(rooms[r].desks, ImVec2(pl.text.Max.x - count_w, (pl.row.Min.y + pl.row.Max.y) / 2));
    for (const RoomButton& b : room_ui[r].buttons) {
      ImGui::SetCursorScreenPos(b.min);
      // The project id keeps buttons of different rooms apart; the label separates the two kinds
      // within a room.
      ImGui::PushID(rooms[r].project->id.c_str());
      const bool clicked = ImGui::InvisibleButton(b.resume ? "resume" : "interrupt", ImVec2(14, 14));
      ImGui::SetItemAllowOverlap();
      const bool hover = ImGui::IsItemHovered();
      ImGui::PopID();
      // One entry per button in the same order, since the paint loop reads both lists with one
      // index.
      room_ui[r].hovered.push_back(hover);
      if (hover) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The format text depends on the language chosen at run time, so fmt cannot check it at
        // compile time and needs `fmt::runtime`.
        const std::string tip = b.resume
                                    ? fmt::format(fmt::runtime(tr("Resume {} sessions", "Reanudar {} sesiones")), b.count)
                                    : fmt::format(fmt::runtime(tr("Interrupt {} agents", "Interrumpir {} agentes")), b.count);
        ImGui::SetTooltip("%s", tip.c_str());
      }
      // Room buttons are handled last, so a click here replaces an action set by a desk or a
      // person.
      if (clicked) {
        if (b.resume) pointer.action = ResumeRoom{rooms[r].project->id};
        else pointer.action = InterruptRoom{rooms[r].project->id};
      }
    }
  }

  // Floor.
  for (const BandTexture& band : scene.bands)
    if (band.texture)
      draw->AddImage(band.texture, ImVec2(origin.x, origin.y + 32.0f * band.first_row),
                     ImVec2(origin.x + plan_w, origin.y + 32.0f * float(band.first_row + band.rows)));
  // Desks.
  bool animating = false;
  // The floor already holds a still picture of the furniture; the layers that depend on desk state
  // and time go over it.
  for (const Slot& s : all_slots) {
    if (!meets(area_rect(s.place), visible)) continue;
    const Desk& d = rooms[s.room].desks[s.desk];
    // Placed after the visibility test, so a busy desk scrolled out of view does not speed up
    // repainting.
    if (d.activity == WORKING || d.needs_you) animating = true;
    for (const Layer& layer : desk_layers(s.place, d, time)) frame.paint(scene.textures, layer);
  }
  // Plaques and wall pictures.
  const auto palette_colours = tarnwick_core::project_color::resolve_colors(view.store.state.projects);
  ImFont* semibold = platform::window::fonts::current().heading;
  for (std::size_t r = 0; r < shared_rooms; ++r) {
    const auto& project = *rooms[r].project;
    // Folds a missing entry and an entry without a path into one empty result, so the code below
    // has a single case to test.
    const auto icon_path = [&]() -> std::optional<std::filesystem::path> {
      auto it = view.icons.find(project.id);
      return it == view.icons.end() ? std::nullopt : it->second;
    }();
    // A project without a resolved colour falls back to blue.
    const auto pc = palette_colours.count(project.id) ? palette_colours.at(project.id)
                                                       : tarnwick_core::project_color::ProjectColor::Blue;
    const theme::Rgba colour = sidebar::display_color(pc, p.grey_projects);
    if (const auto& pl = room_ui[r].plaque) {
      const float mid = (pl->row.Min.y + pl->row.Max.y) / 2;
      const ImRect square(ImVec2(pl->text.Min.x, mid - 5), ImVec2(pl->text.Min.x + 10, mid + 5));
      // The small plaque asks for the icon at 28 and the wall picture at 128. Until a texture is
      // available, the coloured square stands in.
      std::optional<sidebar::IconTexture> icon = icon_path ? sidebar::icon_texture_at(*icon_path, 28) : std::nullopt;
      if (icon) {
        const ImVec2 fit = sidebar::fitted(ImVec2(float(icon->width), float(icon->height)), ImVec2(10, 10));
        const ImVec2 c = square.GetCenter();
        draw->AddImage(icon->id, ImVec2(c.x - fit.x / 2, c.y - fit.y / 2), ImVec2(c.x + fit.x / 2, c.y + fit.y / 2));
      } else {
        draw->AddRectFilled(square.Min, square.Max, colour.u32(), 2);
      }
      const ImVec2 count_size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, pl->count.c_str());
      draw->AddText(small, small->FontSize, ImVec2(pl->text.Max.x - count_size.x, mid - count_size.y / 2), p.text3.u32(),
                    pl->count.c_str());
      float name_right = pl->text.Max.x - count_size.x;
      for (std::size_t b = 0; b < room_ui[r].buttons.size(); ++b) {
        const RoomButton& button = room_ui[r].buttons[b];
        const bool hover = room_ui[r].hovered[b];
        // The name must end before the leftmost button: with the count at 400 and buttons at 380
        // and 362, the limit is 362. A further 8 points stay free, and a negative width becomes 0.
        name_right = std::min(name_right, button.min.x);
        draw->AddRectFilled(button.min, button.max, (hover ? p.surface3 : p.surface2).u32(), 3);
        const ImVec2 c((button.min.x + button.max.x) / 2, (button.min.y + button.max.y) / 2);
        const ImU32 glyph = (hover ? p.text : p.text2).u32();
        if (button.resume) draw->AddTriangleFilled(ImVec2(c.x - 2.5f, c.y - 3.5f), ImVec2(c.x + 3.5f, c.y), ImVec2(c.x - 2.5f, c.y + 3.5f), glyph);
        else draw->AddRectFilled(ImVec2(c.x - 3, c.y - 3), ImVec2(c.x + 3, c.y + 3), glyph, 1);
      }
      ImFont* name_font = semibold ? semibold : ImGui::GetFont();
      const float name_size = platform::window::fonts::current().body ? platform::window::fonts::current().body->FontSize
                                                                      : ImGui::GetFontSize();
      const float name_x = square.Max.x + 6;
      const std::string name =
          truncated(project.name, name_font, std::max(0.0f, name_right - 8 - name_x));
      draw->AddText(name_font, name_size, ImVec2(name_x, mid - name_size / 2), p.text.u32(), name.c_str());
    }
    // The wall picture has its own visibility test and is drawn even when the plaque is out of
    // view. The `continue` is possible because nothing else is painted for the room after it.
    const auto& badge = plan.rooms[r].badge;
    const ImRect b(pts(16 * badge.x, 16 * badge.y), pts(16 * (badge.x + badge.w), 16 * (badge.y + badge.h)));
    if (!meets(b, visible)) continue;
    // The fills are nested from outside in, leaving borders of 2, 4 and 4 points around the
    // picture, which starts 12 points in.
    auto inset = [&](float k) { return ImRect(ImVec2(b.Min.x + k, b.Min.y + k), ImVec2(b.Max.x - k, b.Max.y - k)); };
    draw->AddRectFilled(inset(2).Min, inset(2).Max, IM_COL32(58, 39, 22, 255));
    draw->AddRectFilled(inset(4).Min, inset(4).Max, IM_COL32(200, 162, 107, 255));
    draw->AddRectFilled(inset(8).Min, inset(8).Max, IM_COL32(244, 238, 226, 255));
    const ImRect in = inset(12);
    std::optional<sidebar::IconTexture> big = icon_path ? sidebar::icon_texture_at(*icon_path, 128) : std::nullopt;
    if (big) {
      const ImVec2 fit = sidebar::fitted(ImVec2(float(big->width), float(big->height)), in.GetSize());
      const ImVec2 c = in.GetCenter();
      draw->AddImage(big->id, ImVec2(c.x - fit.x / 2, c.y - fit.y / 2), ImVec2(c.x + fit.x / 2, c.y + fit.y / 2));
    } else {
      const sidebar::InitialBadge initial = sidebar::initial_badge(project.name, pc, p.grey_projects);
      draw->AddRectFilled(in.Min, in.Max, initial.colour.u32(), 4);
      ImFont* f = semibold ? semibold : ImGui::GetFont();
      // For a frame two tiles high the inner height is 64 - 24 = 40 points, so the initials are 24
      // points tall.
      const float size = 0.6f * in.GetHeight();
      const ImVec2 ts = f->CalcTextSizeA(size, FLT_MAX, 0, initial.text.c_str());
      draw->AddText(f, size, ImVec2(in.GetCenter().x - ts.x / 2, in.GetCenter().y - ts.y / 2), p.bg2.u32(),
                    initial.text.c_str());
    }
  }
  // Name labels.
  const std::string stuck_note = fmt::format("⚠ {}", tr("stuck?", "¿atascado?"));
  for (const Slot& s : all_slots) {
    const auto& a = s.place.area;
    // The label sits in the fourth tile row of the desk's area and is culled by that band alone,
    // not by the whole area.
    const ImRect band(pts(16 * a.x, 16 * (a.y + 3)), pts(16 * (a.x + a.w), 16 * (a.y + 4)));
    if (!meets(band, visible)) continue;
    const Desk& d = rooms[s.room].desks[s.desk];
    const std::string name = truncated(titles::display_name(*d.session, view.titles), small, 98);
    const ImVec2 name_size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, name.c_str());
    const bool stuck = view.stuck.contains(d.session->id);
    const float note_w = stuck ? small->CalcTextSizeA(small->FontSize, FLT_MAX, 0, stuck_note.c_str()).x : 0;
    // The 30 extra points are 25 before the name, where the mark sits, and 5 after the text. A
    // name of 60 with a note of 40 gives 60 + 44 + 30 = 134. The height is at least 18.
    const float w = name_size.x + (stuck ? note_w + 4 : 0) + 30, h = std::max(name_size.y, 16.0f) + 2;
    const ImVec2 c = band.GetCenter();
    const ImVec2 pill_min(c.x - w / 2, c.y - h / 2), pill_max(c.x + w / 2, c.y + h / 2);
    draw->AddRectFilled(pill_min, pill_max, p.bg2.u32(), std::min(255.0f, std::round(h / 2)));
    const std::uint8_t kind = label_kind(d);
    sun_mark::paint(draw, kind, p.bg2, ImVec2(pill_min.x + 13, c.y), time, 1.0f);
    // This mark asks for its own repaint, separately from the delay returned at the end.
    if (kind == 0) app::request_repaint_after(std::chrono::milliseconds(150));
    draw->AddText(small, small->FontSize, ImVec2(pill_min.x + 25, c.y - name_size.y / 2), p.text.u32(), name.c_str());
    if (stuck)
      draw->AddText(small, small->FontSize, ImVec2(pill_min.x + 25 + name_size.x + 4, c.y - name_size.y / 2), p.text.u32(),
                    stuck_note.c_str());
  }
  // Highlight of the selected or hovered desk.
  for (const Slot& s : all_slots) {
    const Desk& d = rooms[s.room].desks[s.desk];
    std::optional<theme::Rgba> colour;
    // Selection is tested first, so a desk that is both selected and hovered shows the accent
    // colour.
    if (view.selected && *view.selected == d.session->id) colour = p.accent;
    else if (pointer.hovered == std::pair(s.room, s.desk)) colour = p.text2;
    if (!colour) continue;
    const ImRect r = area_rect(s.place);
    draw->AddRect(r.Min, r.Max, colour->u32(), 4, 0, 1);
    for (const Figure& f : figs)
      if (f.room == s.room && f.desk == s.desk) {
        // Painted before the people so that the ellipse lies under the feet: its centre is the
        // middle of the 16-pixel figure, one pixel above the bottom. Only the first figure found
        // for the desk gets one.
        fill_ellipse(draw, pts(f.x + 8, f.y + 23), 12, 5, scaled(*colour, 0.55f));
        break;
      }
  }
  // People.
  std::vector<Figure> shown;
  std::set<snapshot::SheetKey> used;
  for (const Figure& f : figs) {
    // Recorded before the visibility test, so a person scrolled out of view keeps their sheet and
    // it need not be built again.
    used.insert({f.look, f.colour});
    const ImRect box(pts(f.x, f.y), pts(f.x + 16, f.y + 24));
    if (!meets(box, visible)) continue;
    shown.push_back(f);
    // Requested only for visible people, so a look not yet seen costs no upload. Frame 12 then
    // covers 12/30 to 13/30 of the strip's width.
    const ImTextureID tex = sheet_texture(scene.textures, {f.look, f.colour});
    if (tex)
      draw->AddImage(tex, box.Min, box.Max, ImVec2(float(f.frame) / 30.0f, 0), ImVec2(float(f.frame + 1) / 30.0f, 1));
  }
  // Furniture in front of the people.
  auto overdraw = [&](const tarnwick_core::office_plan::Decor& item) {
    // This furniture is already part of the baked floor, which lies under the people. Items that
    // should hide someone are painted a second time on top.
    if (!repaints_decor(item, shown, figs)) return;
    const auto prop = office_pixels::decor_prop(item);
    frame.paint(scene.textures, Layer{prop.sprite, prop.x, prop.y, false});
  };
  for (const auto& item : plan.decor) overdraw(item);
  for (const auto& room : plan.rooms)
    for (const auto& item : room.decor) overdraw(item);
  if (!shown.empty())
    for (const Slot& s : all_slots) {
      const Desk& d = rooms[s.room].desks[s.desk];
      // Uses the same `time` as the desk pass, so the repainted monitor shows the same moment.
      const auto layers = monitor_layers(s.place.area.x, s.place.area.y, d.stopped & 1, d.screen, time);
      // The first layer decides for the whole monitor, so its layers are repainted together or not
      // at all.
      if (!monitor_in_front(layers[0], shown)) continue;
      for (const Layer& layer : layers) frame.paint(scene.textures, layer);
    }
  // Bubbles.
  const bool blink_off = std::int64_t(std::floor(2 * time)) % 2 != 0;
  for (const Slot& s : all_slots) {
    const Desk& d = rooms[s.room].desks[s.desk];
    if (!d.bubble || (d.needs_you && blink_off)) continue;
    // For a seat at tile (5, 4) the bubble's top-left is plan pixel (89, 40). Bubbles come last
    // and so cover people and furniture.
    frame.paint(scene.textures, Layer{&office_art::ART_SPRITES->bubbles[std::size_t(*d.bubble)], 16 * s.place.seat.x + 9,
                                      16 * s.place.seat.y - 24, false});
  }
  // Sheets no figure wears any more.
  for (auto it = scene.textures.sheets.begin(); it != scene.textures.sheets.end();) {
    if (used.contains(it->first)) {
      ++it;
      continue;
    }
    // Only keys in `used` were drawn this frame, so the draw list holds no reference to a texture
    // released here.
    release(it->second);
    it = scene.textures.sheets.erase(it);
  }
  std::optional<double> delay = walk_delay;
  // Visible busy desks cap the wait at a quarter second: a walk delay of 0.1 stays 0.1, and none
  // becomes 0.25. Otherwise the walkers' delay is returned as it is, possibly empty.
  if (animating) delay = std::min(0.25, walk_delay.value_or(0.25));
  return {pointer.action, delay};
}

}  // namespace tarnwick::office_view
