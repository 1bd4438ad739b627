// The Plugins page: the search's groups and their rows, the support matrix
// of a plug-in's pieces, the review panel, and the choices recorded for the
// Workspace.

#include <tarnwick_app/settings/plugins_section.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <array>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::plugins_section {
namespace {

using platform::lang::tr;
using tarnwick_core::plugin::Piece;
namespace plugin = tarnwick_core::plugin;

std::string str(std::string_view s) { return std::string(s); }

// approvals_for hands out a reference, so a project without recorded approvals needs an empty map
// that outlives the call; a local one would dangle.
const Approvals NO_APPROVALS;

// Lexically at or below `base`, by path components.
bool at_or_below(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.lexically_normal();
  auto b = base.lexically_normal();
  auto pi = p.begin();
  // Walks both paths component by component; the answer is yes once the base runs out first.
  // Against the base a/plugins, a/plugins/x is below, while a/plugins-old is not, which a plain
  // text prefix test would get wrong.
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    // A base such as a/b/ iterates as "a", "b" and a last empty component. Without this stop,
    // a/b/c would be refused because "c" differs from the empty one.
    if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing separator
    // The end test has to come first: a path shorter than its base has no component left to
    // dereference, and it is not below the base.
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

// Names the row of a folder that failed to load, where no plug-in name is at hand.
std::string row_name(const std::filesystem::path& folder) {
  const auto last = folder.filename();
  const std::string text = last.string();
  // A path ending in a separator has an empty filename, and "." or ".." would say nothing to the
  // user, so the whole path stands in for the name.
  if (text.empty() || text == "." || text == "..") return folder.string();
  return text;
}

struct SupportRow {
  Piece piece;
  std::array<bool, 6> yes;  ///< Claude Code, Codex, Gemini, Cursor, OpenCode, Grok
};
// matrix_view picks a row by the piece's numeric value and does not consult the `piece` field, so
// the rows must stand in the order of the enumerators. A new piece needs its row at the matching
// position.
constexpr std::array<SupportRow, 5> SUPPORT = {{
    {Piece::McpServers, {true, true, false, true, false, false}},
    {Piece::Skills, {true, false, false, true, false, false}},
    {Piece::Commands, {true, false, false, false, false, false}},
    {Piece::Agents, {true, false, false, true, false, false}},
    {Piece::Hooks, {true, false, false, true, false, false}},
}};
// The order must match the flags in SupportRow::yes, because headings and answers are laid out by
// position alone.
constexpr std::array<const char*, 6> AGENT_COLUMNS = {"Claude Code", "Codex", "Gemini", "Cursor", "OpenCode", "Grok"};

std::string piece_name(Piece p) {
  switch (p) {
    case Piece::McpServers: return str(tr("MCP servers", "Servidores MCP"));
    case Piece::Skills: return "Skills";
    case Piece::Commands: return str(tr("Commands", "Comandos"));
    case Piece::Agents: return str(tr("Agents", "Agentes"));
    case Piece::Hooks: return "Hooks";
  }
  // Reached only by a value outside the enumerators above; it yields an empty label.
  return {};
}

void wrapped(const theme::Rgba& colour, const std::string& text, ImFont* font = nullptr) {
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  // Zero means wrapping at the right edge of the window or of the current table column.
  ImGui::PushTextWrapPos(0);
  // The text is drawn as it is, so a percent sign in a folder or a command is not taken for a
  // format.
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

void strong(const std::string& text) {
  ImGui::PushFont(platform::window::fonts::current().heading);
  wrapped(theme::current().text, text);
  ImGui::PopFont();
}

ImFont* mono() { return platform::window::fonts::current().mono; }
ImFont* small() { return platform::window::fonts::current().small; }

// Draws one line per piece the plug-in contains and one column per agent; a plug-in without pieces
// takes no space. `identity` goes into the ImGui ids, so that the same folder drawn by a row and
// by the review panel gets separate ones.
void matrix_view(const Plugin& p, const std::string& identity) {
  const auto pieces = p.pieces();
  if (pieces.empty()) return;
  const theme::ThemeColors& c = theme::current();
  const std::string area = "plugin-matrix" + identity + p.folder.string();
  const std::string grid = "plugin-matrix-grid" + identity + p.folder.string();
  // One line per piece, one for the column headings and one spare: three pieces reserve five
  // lines. The line height is read before the small font is pushed, so it is that of the
  // surrounding font.
  const float height = ImGui::GetTextLineHeightWithSpacing() * float(pieces.size() + 2);
  // A table wider than the page scrolls inside its own child window. EndChild must run whatever
  // BeginChild returns, unlike EndTable below, which is called only when BeginTable said yes.
  ImGui::BeginChild(area.c_str(), ImVec2(0, height), false, ImGuiWindowFlags_HorizontalScrollbar);
  ImGui::PushFont(small());
  // Seven columns: the piece's name and the six agents. The first heading cell is stepped over,
  // which keeps each agent's name above its answers.
  if (ImGui::BeginTable(grid.c_str(), 7, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    for (const char* name : AGENT_COLUMNS) {
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(name);
    }
    for (Piece piece : pieces) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(piece_name(piece).c_str());
      for (bool yes : SUPPORT[std::size_t(piece)].yes) {
        ImGui::TableNextColumn();
        ImGui::PushStyleColor(ImGuiCol_Text, (yes ? c.text : c.text_faint).vec4());
        ImGui::TextUnformatted(yes ? tr("yes", "sí").data() : tr("not available", "no disponible").data());
        ImGui::PopStyleColor();
      }
    }
    ImGui::EndTable();
  }
  ImGui::PopFont();
  ImGui::EndChild();
}

// An empty list still gets its title and "None.", so the person reviewing sees that the plug-in
// brings nothing of that sort.
void names(const std::string& title, const std::vector<std::string>& items) {
  strong(title);
  if (items.empty()) {
    wrapped(theme::current().text_muted, str(tr("None.", "Ninguno.")));
  } else {
    std::string joined;
    for (const auto& i : items) joined += (joined.empty() ? "" : ", ") + i;
    wrapped(theme::current().text, joined);
  }
  ImGui::Dummy(ImVec2(0, 6));
}

std::string status_text(const Row& r) {
  switch (r.status) {
    case RowStatus::Approved: return str(tr("approved", "aprobado"));
    case RowStatus::NotApproved: return str(tr("not approved", "sin aprobar"));
    case RowStatus::Changed: return str(tr("changed since its approval: it does not load", "cambiado desde su aprobación: no se carga"));
    // The pattern depends on the interface language and is known only at run time, hence
    // fmt::runtime; each translation must keep exactly one placeholder for the problem.
    case RowStatus::Failed: return fmt::format(fmt::runtime(tr("does not load: {}", "no se carga: {}")), r.problem);
  }
  return {};
}

// The reference points into the current theme, so callers use it at once and do not store it.
// Changed and Failed share the danger colour, being the two states described as not loading.
const theme::Rgba& status_colour(RowStatus s) {
  const theme::ThemeColors& c = theme::current();
  switch (s) {
    case RowStatus::Approved: return c.success;
    case RowStatus::NotApproved: return c.text_muted;
    default: return c.danger;
  }
}

// What the user pressed in a row. `plugin` indexes the group's plug-ins and is meaningful only
// together with the group the row was made from.
struct RowAction {
  enum class Kind { Review, Revoke } kind;
  std::size_t plugin = 0;
  std::string name;
};

// One row in its framed box: the name and status, the folder, the matrix and the buttons.
std::optional<RowAction> group_view(const Group& g, const Row& r) {
  const theme::ThemeColors& c = theme::current();
  std::optional<RowAction> asked;
  // Button labels repeat from row to row; the folder and name on the id stack keep ImGui from
  // treating them as the same button.
  ImGui::PushID((r.folder.string() + r.name).c_str());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The box's height is known only after its contents are laid out, yet its fill must lie behind
  // them. The contents therefore go into channel 1 first, the frame into channel 0 later, and the
  // merge puts channel 0 underneath.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const float pad = 8;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + pad, start.y + pad));
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - pad);
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted(r.name.c_str());
  ImGui::PopFont();
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, status_colour(r.status).vec4());
  ImGui::TextUnformatted(status_text(r).c_str());
  ImGui::PopStyleColor();
  wrapped(c.text_faint, r.folder.string(), mono());
  // A row made from a load error has no plug-in index, so it shows neither matrix nor buttons.
  if (r.plugin) {
    matrix_view(g.plugins[*r.plugin], r.name);
    if (r.status != RowStatus::Approved && platform::window::widgets::button(tr("Review and approve", "Revisar y aprobar").data()))
      asked = RowAction{RowAction::Kind::Review, *r.plugin, r.name};
    // A changed plug-in still has a recorded approval, so it offers both buttons; an approved one
    // offers only Revoke, and one never approved only the review. SameLine is needed just when the
    // review button was drawn before this one.
    if (r.approved_before) {
      if (r.status != RowStatus::Approved) ImGui::SameLine();
      if (platform::window::widgets::button(tr("Revoke", "Revocar").data()))
        asked = RowAction{RowAction::Kind::Revoke, *r.plugin, r.name};
    }
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // GetItemRectMax describes the last item, which here is the group just closed; an item submitted
  // in between would give the box the wrong height.
  const ImVec2 end(start.x + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y + pad);
  dl->ChannelsSetCurrent(0);
  const float radius = c.glass ? 10.0f : 6.0f;
  const ImU32 fill = c.glass ? IM_COL32(0, 0, 0, 0x38) : ImGui::ColorConvertFloat4ToU32(c.panel.vec4());
  dl->AddRectFilled(start, end, fill, radius);
  dl->AddRect(start, end, ImGui::ColorConvertFloat4ToU32(c.border.vec4()), radius, 0, 1.0f);
  dl->ChannelsMerge();
  // Shapes added to the draw list do not move the layout cursor, so it is set below the frame by
  // hand before the next row.
  ImGui::SetCursorScreenPos(ImVec2(start.x, end.y));
  ImGui::Dummy(ImVec2(0, 3));
  ImGui::PopID();
  return asked;
}

// Needs `s.pending` to be set, which show() checks before calling. `p` refers into that optional
// and must not be used once a button has cleared it.
void review_view(PluginsSection& s) {
  const theme::ThemeColors& c = theme::current();
  Pending& p = *s.pending;
  control_ui::section_title(fmt::format(fmt::runtime(tr("Review \u00ab{}\u00bb", "Revisión de \u00ab{}\u00bb")), p.plugin.name));
  wrapped(c.text_faint, p.plugin.folder.string(), mono());
  // This is the hash that the approve button records, so the approval is tied to the value on
  // display.
  wrapped(c.text_faint, fmt::format("SHA-256: {}", p.plugin.hash), mono());
  ImGui::Dummy(ImVec2(0, 6));
  strong(str(tr("MCP servers", "Servidores MCP")));
  if (p.review.servers.empty()) wrapped(c.text_muted, str(tr("None.", "Ninguno.")));
  for (const auto& [name, line] : p.review.servers) {
    wrapped(c.text_muted, name);
    wrapped(c.text, line, mono());
  }
  ImGui::Dummy(ImVec2(0, 6));
  strong("Hooks");
  if (p.review.hooks.empty()) wrapped(c.text_muted, str(tr("None.", "Ninguno.")));
  for (const auto& h : p.review.hooks) {
    wrapped(c.text_muted, h.matcher ? h.event + " \u00b7 " + *h.matcher + " \u00b7 " + h.kind : h.event + " \u00b7 " + h.kind);
    wrapped(c.text, h.command, mono());
  }
  ImGui::Dummy(ImVec2(0, 6));
  names("Skills", p.review.skills);
  names(str(tr("Commands", "Comandos")), p.review.commands);
  names(str(tr("Agents", "Agentes")), p.review.agents);
  matrix_view(p.plugin, "review");
  ImGui::Dummy(ImVec2(0, 6));
  wrapped(c.text, "\u26a0 " + str(tr("Approve lets these commands run in the sessions of the agents that load this plugin. A later change of the folder needs a new review. The hash covers only this folder: the commands run in the project folder and can read the project, its git repository and the network, and nothing hashes what they read there.",
                                     "Aprobar deja correr estos comandos en las sesiones de los agentes que cargan este plugin. Un cambio posterior de la carpeta necesita una nueva revisión. El hash cubre solo esta carpeta: los comandos corren en la carpeta del proyecto y pueden leer el proyecto, su repositorio git y la red, y nada guarda el hash de lo que leen ahí.")));
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.panel.vec4());
  // Both buttons are drawn before either answer is acted on, which leaves the panel complete in
  // the frame of the click and its data alive until drawing is done.
  const bool approve = platform::window::widgets::button(tr("Approve what I reviewed", "Aprobar lo revisado").data());
  ImGui::PopStyleColor(3);
  ImGui::SameLine();
  const bool cancel = platform::window::widgets::button(tr("Cancel", "Cancelar").data());
  if (approve) {
    // The review is moved out before the reset, because the action still needs its name, hash and
    // project. Clearing `pending` brings the groups back on the next frame.
    Pending taken = std::move(*s.pending);
    s.pending.reset();
    s.action = Approve{taken.plugin.name, taken.plugin.hash, taken.project};
  } else if (cancel) {
    s.pending.reset();
  }
}

}  // namespace

std::vector<Group> scan(const std::filesystem::path& user_folder, const std::vector<ProjectRef>& projects) {
  std::vector<Group> groups;
  auto user = plugin::discover_user(user_folder);
  // The user's group comes first and carries no project id, which is what later sends it to the
  // user approvals.
  groups.push_back(Group{"", std::move(user.plugins), std::move(user.errors), std::nullopt});
  for (const ProjectRef& p : projects) {
    auto found = plugin::discover(user_folder, p.path);
    // A project gets its group even when nothing is found in it, and show() then prints "No
    // plugins." there. The discovery also reports the user's plug-ins, so only those marked as the
    // project's are kept; otherwise they would be repeated in every group.
    Group g{p.name, {}, {}, p.id};
    for (auto& plug : found.plugins)
      if (plug.from_project) g.plugins.push_back(std::move(plug));
    // Errors are assigned by their folder: those outside the project's plug-in folder are left out
    // here.
    const auto base = p.path / ".tarnwick" / "plugins";
    for (auto& e : found.errors)
      if (at_or_below(e.folder, base)) g.errors.push_back(std::move(e));
    groups.push_back(std::move(g));
  }
  return groups;
}

const Approvals& approvals_for(const PluginsSection& s, const Group& g) {
  if (!g.project) return s.user_approvals;
  // Looked up with find because the section is const and a missing project must not gain an entry.
  auto it = s.project_approvals.find(*g.project);
  return it == s.project_approvals.end() ? NO_APPROVALS : it->second;
}

// Plug-ins come first, with their position as index, then the load errors without one. The indexes
// hold only while the group's plug-in list stays unchanged.
std::vector<Row> rows(const Group& g, const Approvals& approvals) {
  std::vector<Row> out;
  for (std::size_t i = 0; i < g.plugins.size(); ++i) {
    const Plugin& p = g.plugins[i];
    Row r{i, p.name, p.folder, RowStatus::NotApproved, {}, false};
    if (auto it = approvals.find(p.name); it != approvals.end()) {
      r.approved_before = true;
      // Approvals are kept by name and compared by hash: a name approved with hash A whose folder
      // now has hash B becomes Changed, and it keeps `approved_before` so that it can still be
      // revoked.
      r.status = it->second == p.hash ? RowStatus::Approved : RowStatus::Changed;
    }
    out.push_back(std::move(r));
  }
  for (const auto& e : g.errors) out.push_back(Row{std::nullopt, row_name(e.folder), e.folder, RowStatus::Failed, e.problem.text(), false});
  return out;
}

// Shape: heading, introduction, the Codex notice, the notice; then the
// review panel alone, or the groups by the search's state and "Search again".
void show(PluginsSection& s) {
  const theme::ThemeColors& c = theme::current();
  control_ui::section_title("Plugins");
  wrapped(c.text_faint, str(tr("Plugins in the Claude Code format, from the Tarnwick folder and from .tarnwick/plugins/ of each project. A plugin loads in a session only after you review and approve it.",
                               "Plugins con el formato de Claude Code, de la carpeta de Tarnwick y de .tarnwick/plugins/ de cada proyecto. Un plugin se carga en una sesión solo después de revisarlo y aprobarlo.")),
          small());
  wrapped(c.text, "\u26a0 " + str(tr("Codex: each MCP server of a plugin goes in as <plugin>_<server>. A server with that same name in your own Codex config is replaced in that session.",
                                     "Codex: cada servidor MCP de un plugin entra como <plugin>_<servidor>. Un servidor con ese mismo nombre en tu propia config de Codex queda reemplazado en esa sesión.")),
          small());
  if (s.notice) wrapped(c.danger, *s.notice);
  ImGui::Dummy(ImVec2(0, 6));
  // While a review is open it replaces the groups and the search button, so no other row can be
  // chosen and the search cannot be restarted from here.
  if (s.pending) {
    review_view(s);
    return;
  }
  // Choices are gathered here and stored after everything is drawn, so the section's pending
  // review and action stay the same throughout the loop.
  std::optional<Pending> next_pending;
  std::optional<PluginAction> next_action;
  if (auto* ready = std::get_if<Ready>(&s.scan_state)) {
    for (const Group& g : ready->groups) {
      strong(g.project ? fmt::format(fmt::runtime(tr("Project \u00ab{}\u00bb", "Proyecto \u00ab{}\u00bb")), g.title)
                       : str(tr("User", "Usuario")));
      const auto rs = rows(g, approvals_for(s, g));
      if (rs.empty()) wrapped(c.text_muted, str(tr("No plugins.", "Sin plugins.")));
      std::optional<RowAction> asked;
      // Every row is drawn even after one reported a press; leaving early would make the remaining
      // rows vanish for a frame.
      for (const Row& r : rs)
        if (auto a = group_view(g, r)) asked = std::move(a);
      ImGui::Dummy(ImVec2(0, 6));
      if (!asked) continue;
      if (asked->kind == RowAction::Kind::Review) {
        const Plugin& p = g.plugins[asked->plugin];
        // The plug-in is copied, so the review does not depend on groups that a new search throws
        // away. Its contents are gathered once, on the press, and not on every frame.
        next_pending = Pending{p, plugin::review(p), g.project};
      } else {
        next_action = Revoke{asked->name, g.project};
      }
    }
  } else if (auto* failed = std::get_if<Failed>(&s.scan_state)) {
    wrapped(c.danger, failed->text);
  } else {
    // Covers Idle as well as Scanning, so the page reads as searching from the moment "Search
    // again" is pressed.
    ImGui::TextUnformatted(tr("Searching plugins\u2026", "Buscando plugins\u2026").data());
  }
  const bool scanning = std::holds_alternative<Scanning>(s.scan_state);
  ImGui::BeginDisabled(scanning);
  // Assigning Idle destroys the groups that `ready` points to, so this must stay after the loop. A
  // running scan is left alone, since replacing that state would discard its task.
  if (platform::window::widgets::button(tr("Search again", "Buscar de nuevo").data()) && !scanning) s.scan_state = Idle{};
  ImGui::EndDisabled();
  if (next_pending) s.pending = std::move(next_pending);
  if (next_action) s.action = std::move(next_action);
}

}  // namespace tarnwick::plugins_section
