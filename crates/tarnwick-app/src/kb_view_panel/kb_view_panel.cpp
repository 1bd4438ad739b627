// The side panel of the graph view: results of the node search, the detail
// of the selected node with its four relation lists, and the communities.

#include <tarnwick_app/kb_view_panel/kb_view_panel.hpp>

#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <tarnwick_app/kb_view/kb_view.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::kb_view_panel {

namespace graph = tarnwick_kb::graph;
using platform::lang::tr;

namespace {

// A label cut to the width left, with an ellipsis; true when clicked.
bool clickable(const std::string& text, const theme::Rgba& colour, bool small) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // The scale is set before measuring, so the width test below sees the text at the size it is
  // drawn. It is put back to 1, not to an earlier value, so callers are expected to be at normal
  // scale.
  if (small) ImGui::SetWindowFontScale(0.85f);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  std::string shown = text;
  while (shown.size() > 1 && ImGui::CalcTextSize(shown.c_str()).x > width) {
    shown.pop_back();
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    // The ellipsis counts in the measurement and is added at the first length that fits with it. A
    // text that fits as it is never enters the loop and stays unchanged.
    if (ImGui::CalcTextSize((shown + "…").c_str()).x <= width) {
      shown += "…";
      break;
    }
  }
  ImGui::TextUnformatted(shown.c_str());
  // Refers to the text just submitted, so it must come directly after it. The click counts on
  // press, not on release, and only the drawn text reacts, not the rest of the row.
  bool hit = ImGui::IsItemHovered();
  if (hit) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  bool clicked = hit && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  if (small) ImGui::SetWindowFontScale(1.0f);
  ImGui::PopStyleColor();
  return clicked;
}

bool node_row(const std::string& name, const std::optional<std::string>& place_text) {
  const theme::ThemeColors& c = theme::current();
  bool clicked = clickable(name, c.text_muted, false);
  // `|=` draws the second line even when the first was clicked; `||` would skip it for that frame.
  // Either line selects the node.
  if (place_text) clicked |= clickable(*place_text, c.text_faint, true);
  return clicked;
}

// The circle is painted straight into the draw list, so the Dummy claims its 10 px and SameLine
// leaves the cursor ready for the caller's text. `bucket` maps 12 to itself, so passing `OTHERS`
// works as well as a real rank.
void dot(std::uint32_t community) {
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + ImGui::GetTextLineHeight() / 2), 5,
                                              kb_view::community_colour(kb_view::bucket(community)).u32());
  ImGui::Dummy(ImVec2(10, ImGui::GetTextLineHeight()));
  ImGui::SameLine();
}

bool button(std::string_view label) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text.vec4());
  bool clicked = ImGui::Button(std::string(label).c_str());
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  return clicked;
}

// Needs a selection within `nodes`; `content` drops those past the end beforehand. Returns the
// related node that was clicked and leaves moving there to `panel`; the one change it makes to
// `state` is clearing the selection on Close.
std::optional<std::size_t> detail(const graph::Graph& g, kb_view::KbViewState& state) {
  const theme::ThemeColors& c = theme::current();
  const auto& node = g.nodes[*state.selected];
  std::optional<std::size_t> chosen;
  const std::string close = std::string(tr("Close", "Cerrar"));
  const float close_w = ImGui::CalcTextSize(close.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  const float row_w = ImGui::GetContentRegionAvail().x;
  const float name_w = std::max(row_w - close_w - ImGui::GetStyle().ItemSpacing.x, 1.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Clips a long name before it reaches the Close button. With a row of 222, a button of 50 and a
  // spacing of 8, the name gets 164 px.
  ImGui::PushClipRect(at, ImVec2(at.x + name_w, at.y + ImGui::GetFrameHeight()), true);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(c.text.vec4(), "%s", node.label.c_str());
  ImGui::PopClipRect();
  ImGui::SameLine(ImGui::GetCursorPosX() + 0);
  // Pins the button to the right edge, independent of how far the clipped name would have run.
  ImGui::SetCursorScreenPos(ImVec2(at.x + row_w - close_w, at.y));
  if (button(close)) {
    state.selected.reset();
    // Must leave here: the code below reads `*state.selected` again, which is now empty. No ImGui
    // scope is open at this point, so nothing needs closing.
    return std::nullopt;
  }
  ImGui::TextColored(c.text_muted.vec4(), "%s", std::string(kind_name(node.kind)).c_str());
  if (node.kind.tag == graph::NodeKind::Tag::Concept && !node.verified)
    ImGui::TextColored(c.text_muted.vec4(), "%s", std::string(tr("Unverified", "Sin verificar")).c_str());
  // Used only for shortening the text to the width; the click result is dropped on purpose of
  // layout alone, and pressing the place does nothing.
  clickable(place(node), c.text_faint, false);
  dot(node.community);
  // A community number beyond the list has no label of its own and is shown as "other".
  std::string community = node.community < g.communities.size() ? g.communities[node.community].label
                                                                 : std::string(tr("other", "otras"));
  ImGui::TextColored(c.text_muted.vec4(), "%s", community.c_str());
  // Built anew each frame by a pass over all edges. `lists` below points into `rel`, which
  // therefore has to stay alive until the loop ends.
  Relations rel = relations(g, *state.selected);
  ImGui::BeginChild("kb_relations", ImVec2(0, 0), false);
  struct List {
    std::string_view title;
    const std::vector<std::size_t>* items;
  };
  const List lists[4] = {{tr("Defined in", "Definido en"), &rel.defined_in}, {tr("Defines", "Define"), &rel.defines},
                         {tr("Uses", "Usa"), &rel.uses}, {tr("Used by", "Usado por"), &rel.used_by}};
  for (const auto& l : lists) {
    if (l.items->empty()) continue;
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextColored(c.text.vec4(), "%s (%zu)", std::string(l.title).c_str(), l.items->size());
    // Row numbers restart at 0 in each list; the title as an outer scope keeps their ids apart.
    ImGui::PushID(l.title.data());
    // Draws at most 50 rows per list, while the heading gives the full count: 73 entries show as
    // (73), 50 rows and "23 more".
    for (std::size_t k = 0; k < std::min<std::size_t>(l.items->size(), 50); ++k) {
      ImGui::PushID(int(k));
      if (node_row(g.nodes[(*l.items)[k]].label, std::nullopt)) chosen = (*l.items)[k];
      ImGui::PopID();
    }
    ImGui::PopID();
    if (l.items->size() > 50)
      ImGui::TextColored(c.text_faint.vec4(), "%s",
                         fmt::format(fmt::runtime(tr("{} more", "{} más")), l.items->size() - 50).c_str());
  }
  ImGui::EndChild();
  return chosen;
}

}  // namespace

// Matches node labels without regard to case, ignoring blanks around the query; a blank query
// yields nothing, not everything. Labels starting with the query come before those merely
// containing it, then higher degree wins. For "par", with Parser (3), compare (40) and parse (9),
// the order is parse, Parser, compare.
auto search(const std::vector<graph::Node>& nodes, std::string_view query, std::size_t limit) -> std::vector<std::size_t> {
  std::string q = platform::text::lower(platform::text::trim(query));
  if (q.empty() || limit == 0) return {};
  std::vector<std::pair<int, std::size_t>> found;  // 0 prefix, 1 substring
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    std::string name = platform::text::lower(nodes[i].label);
    if (name.starts_with(q)) found.push_back({0, i});
    else if (name.find(q) != std::string::npos) found.push_back({1, i});
  }
  // The index as last criterion makes the order total, so equal nodes don't swap places between
  // frames although std::sort isn't stable.
  std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    if (nodes[a.second].degree != nodes[b.second].degree) return nodes[a.second].degree > nodes[b.second].degree;
    return a.second < b.second;
  });
  std::vector<std::size_t> out;
  // The limit applies after sorting, so a limit of 1 gives the best match and not the first one
  // found.
  for (std::size_t k = 0; k < found.size() && out.size() < limit; ++k) out.push_back(found[k].second);
  return out;
}

// Same tie rule as in `search`: equal degrees fall back to the smaller index, which keeps the
// relation lists steady from frame to frame.
void by_degree(const std::vector<graph::Node>& nodes, std::vector<std::size_t>& indices) {
  std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
    if (nodes[a].degree != nodes[b].degree) return nodes[a].degree > nodes[b].degree;
    return a < b;
  });
}

auto place(const graph::Node& node) -> std::string {
  return node.line ? fmt::format("{}:{}", node.path, node.line) : node.path;
}

auto kind_name(const graph::NodeKind& kind) -> std::string_view {
  using Tag = graph::NodeKind::Tag;
  using K = tarnwick_kb::model::SymbolKind;
  // `symbol` is consulted only when the tag is Symbol; the other tags return before the second
  // switch.
  switch (kind.tag) {
    case Tag::File: return tr("File", "Archivo");
    case Tag::Doc: return tr("Document", "Documento");
    case Tag::Concept: return tr("Concept", "Concepto");
    case Tag::Symbol: break;
  }
  switch (kind.symbol) {
    case K::Function: return tr("Function", "Función");
    case K::Method: return tr("Method", "Método");
    case K::Struct: return "Struct";
    case K::Enum: return "Enum";
    case K::Union: return tr("Union", "Unión");
    case K::Trait: return "Trait";
    case K::TypeAlias: return tr("Type alias", "Alias de tipo");
    case K::Class: return tr("Class", "Clase");
    case K::Interface: return tr("Interface", "Interfaz");
    case K::Module: return tr("Module", "Módulo");
    case K::Macro: return "Macro";
    case K::Constant: return tr("Constant", "Constante");
  }
  return "";
}

// Collects all four lists in one pass. A Defines edge runs from the definer to the defined, a Uses
// edge from the user to the used; other kinds are passed over. The checks are separate ifs, so an
// edge from a node to itself lands in both lists of its kind.
auto relations(const graph::Graph& g, std::size_t node) -> Relations {
  Relations r;
  for (const auto& e : g.edges) {
    if (e.kind == graph::EdgeKind::Defines) {
      if (e.to == node) r.defined_in.push_back(e.from);
      if (e.from == node) r.defines.push_back(e.to);
    } else if (e.kind == graph::EdgeKind::Uses) {
      if (e.from == node) r.uses.push_back(e.to);
      if (e.to == node) r.used_by.push_back(e.from);
    }
  }
  for (auto* list : {&r.defined_in, &r.defines, &r.uses, &r.used_by}) by_degree(g.nodes, *list);
  return r;
}

// Selects a node and centres the canvas on it. `node` must be a valid index into both `nodes` and
// `positions`, which run in parallel.
void focus(kb_view::KbViewState& state, const kb_worker::ViewData& data, std::size_t node) {
  state.selected = node;
  // Shows the node's whole bucket again, since a node in a hidden community couldn't be seen after
  // the jump.
  state.hidden.erase(kb_view::bucket(data.graph.nodes[node].community));
  // Zooms in to at least three times the fit and keeps a closer zoom, up to `MAX_ZOOM`. With a fit
  // of 0.2, a zoom of 0.5 becomes 0.6, while 2.0 stays.
  state.zoom = std::min(std::max(state.zoom, 3 * state.fit_zoom), kb_view::MAX_ZOOM);
  const auto& [x, y] = data.positions[node];
  // Needs the new zoom, so it comes after it. The pan cancels the scaled position: at zoom 0.6 a
  // node at (100, -50) gives (-60, 30).
  state.pan = ImVec2(-x * state.zoom, -y * state.zoom);
}

// Shows one of three contents: a selection goes before a search, and a search before the
// communities. So the results appear again once the detail is closed, as long as the query is
// still there.
void panel(const kb_worker::ViewData& data, kb_view::KbViewState& state, const std::vector<std::size_t>& hits) {
  const graph::Graph& g = data.graph;
  const theme::ThemeColors& c = theme::current();
  std::optional<std::size_t> chosen;
  if (state.selected) {
    chosen = detail(g, state);
  } else if (platform::text::trim(state.query).empty()) {
    ImGui::TextColored(c.text.vec4(), "%s", std::string(tr("Communities", "Comunidades")).c_str());
    if (button(tr("Select all", "Seleccionar todo"))) state.hidden.clear();
    ImGui::BeginChild("kb_communities", ImVec2(0, 0), false);
    std::uint64_t others = 0;
    for (std::size_t k = 12; k < g.communities.size(); ++k) others += g.communities[k].size;
    std::size_t rows = std::min<std::size_t>(g.communities.size(), 12);
    // Runs one step past the named communities; the step k == rows is the collective "other" row.
    // It is left out when there are 12 communities or fewer, or when the rest are empty. With 15
    // communities whose last three have sizes 7, 4 and 2, there are 13 rows and the last counts
    // 13.
    for (std::size_t k = 0; k <= rows; ++k) {
      if (k == rows && (g.communities.size() <= 12 || others == 0)) break;
      std::uint32_t number = k == rows ? kb_view::OTHERS : std::uint32_t(k);
      std::string name = k == rows ? std::string(tr("other", "otras")) : g.communities[k].label;
      std::uint64_t count = k == rows ? others : g.communities[k].size;
      ImGui::PushID(int(k));
      bool shown = !state.hidden.contains(number);
      // The state stores what is hidden, the box shows the opposite. The checkbox flips the local
      // copy, and the set is changed only on a click; the row for "other" switches all ranks from
      // 12 up together.
      if (ImGui::Checkbox("##shown", &shown)) {
        if (shown) state.hidden.erase(number);
        else state.hidden.insert(number);
      }
      ImGui::SameLine();
      dot(number);
      ImGui::TextColored(c.text_muted.vec4(), "%s", name.c_str());
      ImGui::SameLine();
      ImGui::TextColored(c.text_faint.vec4(), "%llu", static_cast<unsigned long long>(count));
      ImGui::PopID();
    }
    ImGui::EndChild();
  } else {
    ImGui::TextColored(c.text.vec4(), "%s", std::string(tr("Results", "Resultados")).c_str());
    if (hits.empty()) ImGui::TextColored(c.text_faint.vec4(), "%s", std::string(tr("No node matches.", "Ningún nodo coincide.")).c_str());
    ImGui::BeginChild("kb_results", ImVec2(0, 0), false);
    for (std::size_t k = 0; k < hits.size() && k < 30; ++k) {
      ImGui::PushID(int(k));
      if (node_row(g.nodes[hits[k]].label, place(g.nodes[hits[k]]))) chosen = hits[k];
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  // Applied after all drawing, so selection, zoom and hidden set don't change while the lists are
  // still being drawn from them.
  if (chosen) focus(state, data, *chosen);
}

}  // namespace tarnwick::kb_view_panel
