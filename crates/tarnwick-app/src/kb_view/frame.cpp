// The frame of the graph view: top bar, tool row, the content's states, the
// overview with its language bars, canvas beside the side panel, and the
// bottom strip of most used symbols and queries.

#include <tarnwick_app/kb_view/kb_view.hpp>

#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/kb_view_panel/kb_view_panel.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/views/central_view.hpp>

namespace tarnwick::kb_view {

using platform::lang::tr;
using tarnwick::metrics_panel::format_tokens;

namespace {

// ImGui takes null-terminated C strings, which a string_view doesn't promise, so this makes a
// copy. In `s(x).c_str()` as a call argument the temporary lives until the call returns; a pointer
// kept longer would dangle.
std::string s(std::string_view v) { return std::string(v); }

// While `enabled` is false ImGui draws the label dimmed and the result stays false, so callers
// need no second check. Each push and begin is undone in reverse order before returning, which
// keeps ImGui's stacks balanced.
bool button(std::string_view label, bool enabled = true) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  ImGui::BeginDisabled(!enabled);
  bool clicked = ImGui::Button(s(label).c_str());
  ImGui::EndDisabled();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return clicked;
}

// Must agree with what `button` draws: text plus the frame padding on both sides. Callers use it
// to right-align buttons before drawing them. The text is measured whole, so a label with a "##"
// suffix would come out too wide.
float button_width(std::string_view label) {
  return ImGui::CalcTextSize(s(label).c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Starts at the window's left edge, not at the cursor, so the line ignores any indent. Draw-list
// calls don't move the layout, hence the one-pixel Dummy that reserves the height.
void separator() {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float left = ImGui::GetWindowPos().x;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(left, at.y), ImVec2(left + ImGui::GetWindowWidth(), at.y),
                                      theme::current().border.u32());
  ImGui::Dummy(ImVec2(0, 1));
}

// A padded block: `left`/`top` inner margins around what `body` draws.
template <class F>
void padded(float x, float y, F&& body) {
  // ImGui adds ItemSpacing.y after each item, so the spacer is shortened by that amount: with y =
  // 8 and a spacing of 4, a 4 px Dummy plus 4 px gives 8. Only the left side is indented; a body
  // that aligns to the right subtracts its own margin.
  ImGui::Dummy(ImVec2(0, y - ImGui::GetStyle().ItemSpacing.y));
  ImGui::Indent(x);
  body();
  ImGui::Unindent(x);
  ImGui::Dummy(ImVec2(0, y - ImGui::GetStyle().ItemSpacing.y));
}

// A null status means nothing was built in this run and counts as not building.
bool building(const FrameInput& in) { return in.status && std::holds_alternative<kb_worker::Building>(*in.status); }

std::string_view lang_name(tarnwick_kb::model::Lang l) {
  using L = tarnwick_kb::model::Lang;
  switch (l) {
    case L::Rust: return "Rust";
    case L::Typescript: return "TypeScript";
    case L::Tsx: return "TSX";
    case L::Javascript: return "JavaScript";
    case L::Python: return "Python";
  }
  return "";
}

void overview(const kb_worker::ViewData& d, const FrameInput& in) {
  const theme::ThemeColors& c = theme::current();
  ImGui::TextColored(c.text_muted.vec4(), "%s", fmt::format(fmt::runtime(tr("Map built at {}", "Mapa construido el {}")), d.built_at).c_str());
  ImGui::TextColored(c.text.vec4(), "%s",
                     fmt::format(fmt::runtime(tr("{} files · {} symbols", "{} archivos · {} símbolos")),
                                 format_tokens(d.overview.files), format_tokens(d.overview.symbols))
                         .c_str());
  // Starts at 1 so the division for the bar width holds even when every count is zero. The largest
  // count fills the 160 px track: with 300 and 75, scale is 300 and the bars are 160 and 40 px
  // wide.
  std::uint32_t scale = 1;
  for (const auto& [l, n] : d.overview.langs) scale = std::max(scale, n);
  for (const auto& [l, n] : d.overview.langs) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::TextColored(c.text_muted.vec4(), "%s", s(lang_name(l)).c_str());
    ImGui::SameLine(ImGui::GetCursorPosX() + 0);
    // Places what follows by absolute position, 80 px from the row's start, so the bars line up
    // whatever the length of the language name.
    ImGui::SetCursorScreenPos(ImVec2(at.x + 80, at.y));
    // Centres the 8 px bar in the text line: a line height of 14 moves it down by 3.
    ImVec2 track(at.x + 80, at.y + (ImGui::GetTextLineHeight() - 8) / 2);
    draw->AddRectFilled(track, ImVec2(track.x + 160, track.y + 8), c.hover.u32(), 2);
    draw->AddRectFilled(track, ImVec2(track.x + 160.0f * float(n) / float(scale), track.y + 8), c.neutral.u32(), 2);
    ImGui::SetCursorScreenPos(ImVec2(at.x + 80 + 160 + 8, at.y));
    ImGui::TextColored(c.text_muted.vec4(), "%s", format_tokens(n).c_str());
  }
  ImGui::TextColored(c.text_faint.vec4(), "%s",
                     fmt::format(fmt::runtime(tr("Skipped: {} too large, {} unsupported, {} parse errors",
                                                 "Omitidos: {} demasiado grandes, {} no soportados, {} errores de análisis")),
                                 format_tokens(d.skipped.too_large), format_tokens(d.skipped.unsupported),
                                 format_tokens(d.skipped.parse_error))
                         .c_str());
  if (d.truncated)
    ImGui::TextColored(c.text.vec4(), "%s", s(tr("⚠ The file limit was reached: the map is incomplete.",
                                                 "⚠ Se alcanzó el límite de archivos: el mapa está incompleto.")).c_str());
  if (d.graph.nodes.size() < d.graph.total_nodes)
    ImGui::TextColored(c.text.vec4(), "%s",
                       fmt::format(fmt::runtime(tr("⚠ Showing {} of {}", "⚠ Mostrando {} de {}")),
                                   format_tokens(d.graph.nodes.size()), format_tokens(d.graph.total_nodes))
                           .c_str());
  // When older data is still there, `content_text` lets the map through despite a failed build, so
  // the failure has to be reported here, beside the map.
  if (in.status)
    if (const auto* f = std::get_if<kb_worker::BuildFailed>(in.status))
      ImGui::TextColored(c.text.vec4(), "%s",
                         fmt::format(fmt::runtime(tr("⚠ The last update failed: {}", "⚠ La última actualización falló: {}")), f->text).c_str());
}

void bottom(const kb_worker::ViewData& d, const FrameInput& in) {
  const theme::ThemeColors& c = theme::current();
  // EndTable may only be called when BeginTable returned true, so a table that isn't drawn leaves
  // at once.
  if (!ImGui::BeginTable("kb_bottom", 2)) return;
  ImGui::TableNextColumn();
  ImGui::TextColored(c.text.vec4(), "%s", s(tr("Most used symbols", "Símbolos más usados")).c_str());
  if (d.overview.top_symbols.empty()) ImGui::TextColored(c.text_faint.vec4(), "%s", s(tr("None.", "Ninguno.")).c_str());
  std::size_t n = 0;
  for (const auto& t : d.overview.top_symbols)
    ImGui::TextColored(c.text_muted.vec4(), "%s",
                       fmt::format(fmt::runtime(tr("{}. {}  {}:{}  · {} files", "{}. {}  {}:{}  · {} archivos")), ++n,
                                   t.name, t.path, t.line, format_tokens(t.used_by))
                           .c_str());
  ImGui::TableNextColumn();
  ImGui::TextColored(c.text.vec4(), "%s",
                     fmt::format(fmt::runtime(tr("Queries: {}", "Consultas: {}")), format_tokens(d.usage.total)).c_str());
  // A wrap position of 0 wraps at the right edge of the table column; without it the sentence
  // would run past the column.
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(c.text_faint.vec4(), "%s",
                     s(tr("Codex sessions are not counted: its sandbox blocks the usage log.",
                          "Las sesiones de Codex no se cuentan: su sandbox bloquea el registro de uso.")).c_str());
  ImGui::PopTextWrapPos();
  // Without a `session_name` callback the raw session id is shown; calling an empty std::function
  // would throw.
  for (const auto& [id, count] : usage_rows(d.usage.by_session))
    ImGui::TextColored(c.text_muted.vec4(), "%s",
                       fmt::format("{} · {}", in.session_name ? in.session_name(id) : id, format_tokens(count)).c_str());
  ImGui::EndTable();
}

}  // namespace

// The map already yields ids in ascending order and the stable sort keeps that order among equal
// counts. Counts a:2, b:5, c:2 become b, a, c.
auto usage_rows(const std::map<std::string, std::uint64_t>& by_session) -> std::vector<std::pair<std::string, std::uint64_t>> {
  std::vector<std::pair<std::string, std::uint64_t>> rows(by_session.begin(), by_session.end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return rows;
}

// The order of the checks decides what the user sees. Existing data wins, even during a build or
// after a failed one; then come a running build, a failed build, the view's own error, and last
// "Loading…". `content` relies on none being returned only when the view pointer, the optional and
// the result all hold something.
auto content_text(const FrameInput& in) -> std::optional<std::string> {
  const bool has_view = in.view && *in.view;
  if (has_view && (*in.view)->has_value()) return std::nullopt;
  auto unavailable = [](const std::string& why) {
    return s(tr("The map cannot be shown. Press «Update» to build it.",
                "No se puede mostrar el mapa. Pulsa «Actualizar» para construirlo.")) +
           "\n" + why;
  };
  const auto* failed = in.status ? std::get_if<kb_worker::BuildFailed>(in.status) : nullptr;
  if (building(in)) return s(tr("Building the map…", "Construyendo el mapa…"));
  if (failed) return unavailable(failed->text);
  if (has_view) return unavailable((*in.view)->error());
  return s(tr("Loading…", "Cargando…"));
}

// Draws the bars and reports a click instead of acting on it. Clicks are gathered in three slots
// and returned at the end, because leaving early would drop the remaining widgets from this frame.
// The search field is the exception: Enter changes `state` directly through `focus`.
auto frame(const FrameInput& in, KbViewState& state) -> std::optional<KbViewAction> {
  const theme::ThemeColors& c = theme::current();
  std::optional<KbViewAction> top, tool_update, docs;
  const bool busy = building(in);
  if (!in.embedded) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    padded(14, 8, [&] {
      ImGui::TextColored(c.text.vec4(), "%s",
                         fmt::format(fmt::runtime(tr("Knowledge Base · {}", "Base de conocimiento · {}")), in.project_name).c_str());
      const std::string back = s(tr("Back to terminal", "Volver a la terminal")), update = s(tr("Update", "Actualizar"));
      // Both buttons are placed from the right edge, keeping the 14 px margin that `padded` gives
      // on the left. With a content edge at 1000, widths of 120 (back) and 70 (update) and a
      // spacing of 8, update starts at 788 and back at 866, ending at 986.
      const float right = ImGui::GetWindowContentRegionMax().x - 14;
      const float spacing = ImGui::GetStyle().ItemSpacing.x;
      ImGui::SameLine(right - button_width(back) - spacing - button_width(update));
      if (button(update, !busy)) top = Update{};
      ImGui::SameLine();
      if (button(back)) top = Close{};
    });
    (void)start;
    if (in.title_bar) in.title_bar();
    separator();
  }
  padded(14, 8, [&] {
    ImGui::SetNextItemWidth(260);
    // The Enter test below asks about the last item, so no widget may come between. A field also
    // loses focus through a click elsewhere, which is why the key is checked as well.
    ImGui::InputTextWithHint("##kb_query", s(tr("Search nodes…", "Buscar nodos…")).c_str(), &state.query);
    // Named keys are asked through the key map: this ImGui reads a bare
    // ImGuiKey_ value as a raw key number.
    const bool enter = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                                                      ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
    ImGui::SameLine();
    if (button(tr("Index documents", "Indexar documentos"), in.may_index && !in.other_indexing)) docs = Docs{DocsAction::IndexDocuments};
    ImGui::SameLine();
    // `!docs` stands after the call so that the button is drawn even when an earlier one was
    // clicked; the other way round it would vanish for that frame.
    if (button(tr("Notes", "Notas"), !in.notes_open) && !docs) docs = Docs{DocsAction::OpenNotes};
    ImGui::SameLine();
    std::string memory = s(tr("Memory", "Memoria"));
    if (in.pending_facts > 0) memory += fmt::format(" ({})", in.pending_facts);
    memory += "##kb_memory";
    if (button(memory, !in.memory_open) && !docs) docs = Docs{DocsAction::OpenMemory};
    if (in.other_indexing && in.may_index) {
      ImGui::SameLine();
      ImGui::TextColored(c.text_muted.vec4(), "%s",
                         s(tr("Another project indexes its documents. Wait or cancel it there.",
                              "Otro proyecto indexa sus documentos. Espera o cancélalo allí.")).c_str());
    }
    // An embedded view has no top bar, so Update moves to the tool row. `top` and `tool_update`
    // therefore can't both be set.
    if (in.embedded) {
      const std::string update = s(tr("Update", "Actualizar"));
      ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 14 - button_width(update));
      if (button(update, !busy)) tool_update = Update{};
    }
    // Enter jumps to the best match, the one that would head the result list. A blank query finds
    // nothing and leaves the view as it is. The checks must precede the dereference, since the
    // view may still be loading or hold an error.
    if (enter && in.view && *in.view && (*in.view)->has_value()) {
      const kb_worker::ViewData& data = ****in.view;
      auto first = kb_view_panel::search(data.graph.nodes, state.query, 1);
      if (!first.empty()) kb_view_panel::focus(state, data, first.front());
    }
  });
  separator();
  // At most one action leaves per frame, the bar's actions before those of the document buttons.
  if (top) return top;
  if (tool_update) return tool_update;
  return docs;
}

void content(const FrameInput& in, KbViewState& state) {
  if (auto text = content_text(in)) {
    central_view::centered_text(*text, theme::current().text_muted);
    return;
  }
  const kb_worker::ViewData& d = ****in.view;
  // The selection is an index and can outlive the map it was made on. One past the end of the
  // current nodes is dropped before the canvas and the panel use it.
  if (state.selected && *state.selected >= d.graph.nodes.size()) state.selected.reset();
  padded(14, 10, [&] { overview(d, in); });
  const float avail = ImGui::GetContentRegionAvail().y;
  // Leaves 190 px for the bottom strip but keeps the map at least 160 high: 600 available gives
  // 410, while 300 gives 160 and not 110.
  const float height = std::max(avail - 190, 160.0f);
  // The canvas gets every hit, so the search runs without a limit; the side panel is handed just
  // the first 30 further down.
  auto hits = kb_view_panel::search(d.graph.nodes, state.query, SIZE_MAX);
  const float width = ImGui::GetContentRegionAvail().x;
  const float canvas_w = std::max(width - 230, 120.0f);
  // The two flags belong together: NoScrollWithMouse alone would pass the wheel on to the parent
  // window, which would then scroll.
  ImGui::BeginChild("kb_canvas_area", ImVec2(canvas_w, height), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  canvas_ui(d, state, hits);
  // EndChild must follow every BeginChild, whatever that returned, unlike the table in `bottom`.
  ImGui::EndChild();
  ImGui::SameLine(0, 0);
  ImGui::BeginChild("kb_side", ImVec2(0, height), false);
  ImGui::Indent(8);
  std::vector<std::size_t> first(hits.begin(), hits.begin() + std::ptrdiff_t(std::min<std::size_t>(hits.size(), 30)));
  // Runs after the canvas, so a node chosen here shows on the canvas from the next frame on.
  kb_view_panel::panel(d, state, first);
  ImGui::Unindent(8);
  ImGui::EndChild();
  ImGui::BeginChild("kb_bottom_area", ImVec2(0, 0), false);
  padded(14, 10, [&] { bottom(d, in); });
  ImGui::EndChild();
}

}  // namespace tarnwick::kb_view
