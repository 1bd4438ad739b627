/*
 * Draws a trajectory as a foldable list of tool steps, with the skills' sub-agents below. `lines`
 * flattens the step trees by the folds in ViewState, `built` turns those lines into rows of one
 * height, and `show` draws only the rows in sight. Lines, rows and laid-out texts are kept between
 * frames in the state's BuiltList, and each is renewed only when what it depends on changes.
 * Clicks alter the folds or the selection, which the next frame's list picks up.
 */
#include <tarnwick_app/trajectory/trajectory_view.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <ctime>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

namespace tarnwick::trajectory_view {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::trajectory::Status;
using tarnwick_core::trajectory::Step;

// The indent of one nesting level in pixels, and also the width of the fold button.
constexpr float INDENT = 14;
// The space between rows. The clipper's row height and the detail rows' fill both count on it.
constexpr float GAP = 2;

std::string text(std::string_view en, std::string_view es) { return std::string(tr(en, es)); }

// Flattens one step tree. `scope` is empty for the session's own steps and a skill's index
// otherwise, so equal paths in two trees still give different keys.
struct Level {
  std::optional<std::size_t> scope;
  const ViewState& state;
  Agent agent;

  // Walks depth first, so children follow their parent directly, and only when it is unfolded. A
  // key's path lists positions from the root: the third child of the first step has {0, 2}. The
  // lines point into `steps`, which must outlive them.
  void push(std::vector<Line>& out, const std::vector<Step>& steps, const std::vector<std::size_t>& prefix,
            std::size_t depth) const {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      RowKey key{scope, prefix};
      key.path.push_back(i);
      const Step& step = steps[i];
      const bool unfolded = !step.children.empty() && state.expanded.contains(key);
      // For these Codex tools the status is that of the script, which the note row and the status
      // detail say.
      const bool note = agent == Agent::Codex && (step.tool == "exec" || step.tool == "wait");
      out.push_back(StepLine{key, &step, depth, unfolded, note});
      if (unfolded) push(out, step.children, key.path, depth + 1);
    }
  }
};

theme::Rgba status_colour(Status s) {
  const theme::ThemeColors& c = theme::current();
  switch (s) {
    case Status::Ok: return c.success;
    case Status::Failed: return c.danger;
    case Status::Running: return c.warning;
    case Status::Unreadable: return c.text_faint;
  }
  return c.text;
}

std::string script_note() { return text("script status, not of its commands", "estado del script, no de sus comandos"); }

// The fold button: an arrow drawn as a shape (the fonts hold no triangle
// glyphs); a click flips the key in `expanded`.
void toggle(ViewState& state, const RowKey& key, bool unfolded, float height) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The key's address serves as the id. It lies in the built list and stays put while that list is
  // kept, so press and release meet the same button.
  ImGui::PushID(&key);
  if (ImGui::InvisibleButton("fold", ImVec2(INDENT, height))) {
    // `erase` returns 0 when the key was not there, meaning the row was folded, and it is then
    // inserted.
    if (!state.expanded.erase(key)) state.expanded.insert(key);
  }
  ImGui::PopID();
  const float size = ImGui::GetFontSize();
  ImGui::RenderArrow(ImGui::GetWindowDrawList(), ImVec2(at.x + (INDENT - size * 0.7f) / 2, at.y + (height - size) / 2),
                     theme::current().text_muted.u32(), unfolded ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
  ImGui::SameLine(0, 0);
}

float row_height() { return ImGui::GetTextLineHeight(); }

// A row's texts one after another from `x`, each in its colour.
void texts(ImVec2 at, std::initializer_list<std::pair<std::string_view, theme::Rgba>> parts, float right) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  float x = at.x;
  for (const auto& [t, colour] : parts) {
    // Once `x` reaches `right`, the remaining parts are left out altogether.
    if (t.empty() || x >= right) continue;
    const metrics_panel::Galley g = metrics_panel::truncated_galley(t, colour, right - x);
    metrics_panel::paint(draw, ImVec2(x, at.y), g);
    x += g.size.x + gap;
  }
}

// A step row's four texts, each cut to what is left of `width` after the
// ones before it, laid out once and kept with their glyphs' quads (drawn
// once into a list of their own, from the row's origin).
const RowText& laid_out(BuiltList& list, std::size_t line, const Step& step, float width) {
  RowText& row = list.texts[line];
  // A row stays laid out until `built` or `show` replaces its entry with an empty one.
  if (row.laid) return row;
  const theme::ThemeColors& c = theme::current();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  const std::string status = status_text(step.status);
  const std::string duration = duration_text(step.duration_ms);
  const std::string_view parts[4] = {status, duration, step.tool, step.summary};
  const std::uint32_t colours[4] = {status_colour(step.status).u32(), c.text_muted.u32(), c.text.u32(), c.text_muted.u32()};
  // One list of its own serves every row laid out on this thread.
  thread_local ImDrawList scratch(nullptr);
  scratch._Data = ImGui::GetDrawListSharedData();
  // Drops the previous row's vertices, so that only this row's are copied below.
  scratch._ResetForNewFrame();
  // The emptied list has no clip rectangle or texture. AddText clips against the first and expects
  // the second to be the font's atlas.
  scratch.PushClipRectFullScreen();
  scratch.PushTextureID(ImGui::GetFont()->ContainerAtlas->TexID);
  float x = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (parts[i].empty() || x >= width) continue;
    // With a width of 100 and a gap of 8, a status 20 wide leaves the duration to start at 28 with
    // 72 left. The colour given here is a filler, as AddText below sets the real one.
    metrics_panel::Galley g = metrics_panel::truncated_galley(parts[i], theme::Rgba{}, width - x);
    if (!g.text.empty()) scratch.AddText(ImVec2(x, 0), colours[i], g.text.data(), g.text.data() + g.text.size());
    row.pieces[i] = Piece{std::move(g.text), x};
    x += g.size.x + gap;
  }
  row.quads.reserve(std::size_t(scratch.VtxBuffer.Size));
  // Only vertices are kept. Text is made of four-cornered quads, so `paint` can work out the
  // indices again.
  for (const ImDrawVert& v : scratch.VtxBuffer) row.quads.push_back(Vertex{v.pos.x, v.pos.y, v.uv.x, v.uv.y, v.col});
  row.laid = true;
  return row;
}

// The row's glyphs at `at`, as text drawn there would put them.
void paint(ImDrawList* draw, const RowText& row, ImVec2 at) {
  const int corners = int(row.quads.size());
  if (corners == 0) return;
  ImTextureID atlas = ImGui::GetFont()->ContainerAtlas->TexID;
  // The stored texture coordinates belong to the font atlas. It is pushed only when another
  // texture is bound, since a change of texture can split the draw command.
  const bool other_texture = draw->_CmdHeader.TextureId != atlas;
  if (other_texture) draw->PushTextureID(atlas);
  // Four corners need six indices, so 12 corners reserve 18. The loop must write exactly these
  // amounts.
  draw->PrimReserve(corners / 4 * 6, corners);
  // Whole pixels, as ImGui's own text drawing uses, keep the glyphs sharp.
  const float ox = std::floor(at.x), oy = std::floor(at.y);
  // The write pointers and the current index are read only after the reservation, which can move
  // the buffers or start a new vertex offset.
  ImDrawVert* out = draw->_VtxWritePtr;
  ImDrawIdx* idx = draw->_IdxWritePtr;
  auto base = ImDrawIdx(draw->_VtxCurrentIdx);
  for (int q = 0; q < corners; q += 4, base = ImDrawIdx(base + 4)) {
    for (int k = 0; k < 4; ++k) {
      const Vertex& v = row.quads[std::size_t(q + k)];
      out->pos = ImVec2(v.x + ox, v.y + oy);
      out->uv = ImVec2(v.u, v.v);
      out->col = v.colour;
      ++out;
    }
    // Two triangles, 0-1-2 and 0-2-3, cover the quad.
    idx[0] = base, idx[1] = ImDrawIdx(base + 1), idx[2] = ImDrawIdx(base + 2);
    idx[3] = base, idx[4] = ImDrawIdx(base + 2), idx[5] = ImDrawIdx(base + 3);
    idx += 6;
  }
  // The advanced cursors go back to the list; otherwise the next shape would overwrite these
  // glyphs.
  draw->_VtxWritePtr = out;
  draw->_IdxWritePtr = idx;
  draw->_VtxCurrentIdx += unsigned(corners);
  if (other_texture) draw->PopTextureID();
}

// One step row; true when it was clicked.
bool step_row(const StepLine& line, BuiltList& list, ViewState& state, std::size_t n, std::uint32_t hover) {
  const float h = row_height();
  // The indent is snapped to 1/32 of a pixel; a whole value, such as 28 at depth 2, stays as it
  // is.
  const float indent = std::round(float(line.depth) * INDENT * 32) / 32;
  if (!line.step->children.empty()) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    toggle(state, line.key, line.unfolded, h);
  } else {
    // A step without children skips the fold button's width, so its text lines up with that of its
    // siblings.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent + INDENT);
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // At least 1, because ImGui does not accept an invisible button of zero width.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushID(int(n));
  const bool clicked = ImGui::InvisibleButton("row", ImVec2(width, h));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The fill goes into the draw list before the texts, which puts it beneath them.
  if (hovered || state.selected == line.key) draw->AddRectFilled(at, ImVec2(at.x + width, at.y + h), hover, 3);
  paint(draw, laid_out(list, n, *line.step, width), at);
  return clicked;
}

void note_row(std::size_t depth) {
  // One level deeper than the step, which lands under its text and not under its fold arrow: 28 at
  // depth 1.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + float(depth + 1) * INDENT);
  session_view::muted_line(script_note());
}

// Draws one of the five detail rows, with `which` from 0 to 4; the summary is the default case.
void detail_row(const StepLine& line, std::size_t which) {
  const theme::ThemeColors& c = theme::current();
  const Step& s = *line.step;
  const float indent = float(line.depth + 1) * INDENT;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The height includes the gap, so the fills of neighbouring rows meet in one block.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f), h = row_height() + GAP;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The first row's fill reaches 2 pixels up and the last row's 2 pixels down, as a margin around
  // the block.
  draw->AddRectFilled(ImVec2(at.x, at.y - (which == 0 ? 2 : 0)), ImVec2(at.x + width, at.y + h + (which == 4 ? 2 : 0)),
                      c.field.u32());
  std::string label, value;
  switch (which) {
    case 0: label = text("Tool", "Herramienta"), value = s.tool; break;
    case 1: label = text("Start", "Inicio"), value = start_text(s.started); break;
    case 2: label = text("Duration", "Duración"), value = duration_text(s.duration_ms); break;
    case 3:
      label = text("Status", "Estado");
      value = line.script_note ? fmt::format("{} ({})", status_text(s.status), script_note()) : status_text(s.status);
      break;
    default: label = text("Summary", "Resumen"), value = s.summary; break;
  }
  texts(ImVec2(at.x + 6, at.y), {{label, c.text_muted}, {value, c.text}}, at.x + width - 6);
  // The fill and texts go straight to the draw list and move no cursor, so this takes up the row's
  // height.
  ImGui::Dummy(ImVec2(width, row_height()));
}

// The rows the list draws, one fixed height each: a step, its note line,
// the five rows of its details.
// Builds the list's lines and rows again when what they show changed.
BuiltList& built(const Loaded& loaded, ViewState& state) {
  BuiltList& b = state.built;
  // The trajectory is compared by pointer, which is cheap and enough because the loader hands back
  // the same one while the files are unchanged.
  if (b.of == loaded.trajectory && b.agent == loaded.agent && b.expanded == state.expanded && b.selected == state.selected) {
    return b;
  }
  b.lines = lines(*loaded.trajectory, loaded.agent, state);
  b.rows.clear();
  b.rows.reserve(b.lines.size() + 8);
  b.texts.assign(b.lines.size(), RowText{});
  for (std::size_t i = 0; i < b.lines.size(); ++i) {
    b.rows.push_back({i, -1});
    const auto* step = std::get_if<StepLine>(&b.lines[i]);
    if (!step) continue;
    if (step->script_note) b.rows.push_back({i, 5});
    if (state.selected == step->key)
      for (int d = 0; d < 5; ++d) b.rows.push_back({i, d});
  }
  // Holding the shared pointer keeps alive the steps and names that the lines point into.
  b.of = loaded.trajectory;
  b.agent = loaded.agent;
  b.expanded = state.expanded;
  b.selected = state.selected;
  return b;
}

}  // namespace

std::vector<Line> lines(const tarnwick_core::trajectory::Trajectory& t, Agent agent, const ViewState& state) {
  std::vector<Line> out;
  Level{std::nullopt, state, agent}.push(out, t.steps, {}, 0);
  if (t.skills.empty()) return out;
  out.push_back(HeaderLine{});
  for (std::size_t j = 0; j < t.skills.size(); ++j) {
    // An empty path stands for the sub-agent itself. Its steps have at least one position in
    // theirs, so the keys cannot clash.
    RowKey key{j, {}};
    const bool unfolded = state.expanded.contains(key);
    out.push_back(AgentLine{key, &t.skills[j].name, t.skills[j].steps.size(), unfolded});
    // Depth 1 sets the steps below the sub-agent's row, which has no indent.
    if (unfolded) Level{j, state, agent}.push(out, t.skills[j].steps, {}, 1);
  }
  return out;
}

// Switches unit by size: 850 gives "850 ms", 1500 gives "1.5 s" and 125000 gives "2 min 5 s". In
// the last form, leftover milliseconds are cut off.
std::string duration_text(std::optional<std::uint64_t> ms) {
  if (!ms) return "—";
  if (*ms < 1000) return fmt::format("{} ms", *ms);
  if (*ms < 60000) return fmt::format("{:.1f} s", double(*ms) / 1000.0);
  return fmt::format("{} min {} s", *ms / 60000, (*ms % 60000) / 1000);
}

std::string status_text(Status s) {
  switch (s) {
    case Status::Ok: return "ok";
    case Status::Failed: return text("failed", "falló");
    case Status::Running: return text("running", "en curso");
    case Status::Unreadable: return text("unreadable", "ilegible");
  }
  return {};
}

// Shown in the machine's local time zone; a missing or unconvertible time becomes a dash.
std::string start_text(const std::optional<tarnwick_core::model::Instant>& started) {
  if (!started) return "—";
  const std::time_t t = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(*started));
  std::tm local{};
  if (!::localtime_r(&t, &local)) return "—";
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
}

std::string failed_line(const Failed& failed) {
  // Rounds up to whole seconds, so 1 ms still reads as 1 and 2001 ms as 3. A negative wait counts
  // as 0.
  const auto seconds = (std::max<std::int64_t>(failed.next_try.count(), 0) + 999) / 1000;
  return fmt::format(fmt::runtime(tr("{}. Next try in {} s.", "{}. Próximo intento en {} s.")), failed.text, seconds);
}

// Keys are mere positions, so folds and a selection kept from one session would land on unrelated
// steps of another. The built list goes with them.
void follow(ViewState& state, const std::optional<std::string>& session) {
  if (state.session != session) state = ViewState{std::nullopt, session, {}, {}};
}

void show(const TrajectoryTab& tab, ViewState& state) {
  follow(state, tab.session);
  const theme::ThemeColors& c = theme::current();
  if (std::holds_alternative<NoSession>(tab.feed)) {
    session_view::muted_line(text("Select a session to see its trajectory.", "Selecciona una sesión para ver su trayectoria."));
    return;
  }
  if (std::holds_alternative<Reading>(tab.feed)) {
    session_view::muted_line(text("Reading the trajectory…", "Leyendo la trayectoria…"));
    return;
  }
  if (std::holds_alternative<Unsupported>(tab.feed)) {
    session_view::muted_line(text("The trajectory exists for Claude Code and Codex.", "La trayectoria existe para Claude Code y Codex."));
    return;
  }
  if (const auto* failed = std::get_if<Failed>(&tab.feed)) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::TextWrapped("%s", failed_line(*failed).c_str());
    ImGui::PopStyleColor();
    return;
  }
  const Loaded& loaded = std::get<Loaded>(tab.feed);
  if (!loaded.trajectory || (loaded.trajectory->steps.empty() && loaded.trajectory->skills.empty())) {
    session_view::muted_line(text("No tool steps yet.", "Todavía no hay pasos de herramientas."));
    return;
  }
  // A fold or a row clicked below changes `expanded` or the selection, not
  // this frame's list: the next frame builds it again.
  BuiltList& list = built(loaded, state);
  const std::vector<Line>& all = list.lines;
  const std::vector<ListRow>& rows = list.rows;
  ImGui::BeginChild("trajectory-list", ImVec2(0, 0), false, ImGuiWindowFlags_NoBackground);
  // Everything the laid-out texts depend on: the width they are cut to, the font, the language and
  // the colours stored in their vertices.
  const Layout layout{ImGui::GetContentRegionAvail().x, ImGui::GetFontSize(), ImGui::GetFont(), platform::lang::spanish(),
                      {c.text.u32(), c.text_muted.u32(), c.text_faint.u32(), c.success.u32(), c.danger.u32(), c.warning.u32()}};
  const std::uint32_t hover = c.hover.u32();
  if (list.layout != layout) {
    // Only the texts are dropped; the lines and rows hold nothing that depends on the layout.
    list.texts.assign(list.lines.size(), RowText{});
    list.layout = layout;
  }
  const float saved_spacing = ImGui::GetStyle().ItemSpacing.y;
  // Written straight into the style, so it must be put back after the loop or later widgets would
  // inherit the tight spacing.
  ImGui::GetStyle().ItemSpacing.y = GAP;
  std::optional<RowKey> clicked;
  ImGuiListClipper clip;
  // The clipper finds the visible range from this one height. A row type that takes up any other
  // height would shift the rows after it.
  clip.Begin(int(rows.size()), row_height() + GAP);
  while (clip.Step()) {
    for (int r = clip.DisplayStart; r < clip.DisplayEnd; ++r) {
      const ListRow& row = rows[std::size_t(r)];
      const Line& line = all[row.line];
      if (std::holds_alternative<HeaderLine>(line)) {
        ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
        ImGui::TextUnformatted(text("Skill subagents", "Subagentes de skills").c_str());
        ImGui::PopStyleColor();
      } else if (const auto* agent = std::get_if<AgentLine>(&line)) {
        toggle(state, agent->key, agent->unfolded, row_height());
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const std::string count = fmt::format(fmt::runtime(tr("{} steps", "{} pasos")), agent->steps);
        texts(at, {{*agent->name, c.text}, {count, c.text_muted}}, at.x + ImGui::GetContentRegionAvail().x);
        ImGui::Dummy(ImVec2(1, row_height()));
      } else {
        const StepLine& step = std::get<StepLine>(line);
        if (row.part == -1) {
          if (step_row(step, list, state, row.line, hover)) clicked = step.key;
        } else if (row.part == 5) {
          note_row(step.depth);
        } else {
          detail_row(step, std::size_t(row.part));
        }
      }
    }
  }
  ImGui::GetStyle().ItemSpacing.y = saved_spacing;
  ImGui::EndChild();
  // Applied after the loop, since this frame's detail rows still follow the old selection.
  // Clicking the selected step again clears it.
  if (clicked) {
    if (state.selected == clicked) state.selected.reset();
    else state.selected = clicked;
  }
}

}  // namespace tarnwick::trajectory_view
