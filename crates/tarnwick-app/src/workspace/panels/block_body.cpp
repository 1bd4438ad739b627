/*
 * Builds the text rows of a panel block from the latest readings, draws them and passes clicks
 * back as actions. `body` is the way in for drawing: some blocks go to a card of their own, the
 * rest become a list through `rows`, are drawn by `show`, and the index that `show` returns is
 * looked up in that same list. Where a reading has a failure field of its own, that is tested
 * before the missing value, because a failed read may hold no value either and would pass for one
 * still loading.
 */
#include <tarnwick_app/workspace/panels/block_body.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <variant>

#include <platform/lang.hpp>
#include <platform/window/shape.hpp>
#include <tarnwick_app/shell/agent_logo.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/activity_card.hpp>
#include <tarnwick_app/workspace/panels/card_text.hpp>
#include <tarnwick_app/workspace/panels/changes_card.hpp>
#include <tarnwick_app/workspace/panels/command_cards.hpp>
#include <tarnwick_app/workspace/panels/context_card.hpp>
#include <tarnwick_app/workspace/panels/kb_card.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_actions.hpp>
#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_app/workspace/panels/progress_card.hpp>
#include <tarnwick_app/workspace/panels/tool_cards.hpp>

namespace tarnwick::block_body {
namespace {

using panel_blocks::Block;
using panel_summary::Tone;
using platform::lang::tr;
using tarnwick_core::model::Agent;

// The pattern is picked by language at run time, so fmt cannot check it while compiling. Both
// texts must take the same arguments in the same order; a placeholder too many throws
// `fmt::format_error` in that language only.
std::string format(std::string_view en, std::string_view es, auto&&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
}

// Keeps the rows whose texts the filter selects.
struct Keep {
  std::string_view filter;
  bool operator()(std::initializer_list<std::string_view> texts) const {
    return panel_filter::matches(filter, std::vector<std::string_view>(texts));
  }
};

// A label that wraps at the width, with `hover` as its tooltip when given.
Row wrapped(std::string text, Tone tone, std::string hover = {}) {
  Row row{std::move(text), "", tone};
  row.wrap = true;
  row.hover = std::move(hover);
  return row;
}

Row labelled(std::string_view label, std::string value) {
  return {std::move(value), "", Tone::Strong, false, std::string(label)};
}

// A fixed text in the place of a value, drawn as an absence's reason.
Row placeholder(std::string_view label, std::string_view text) {
  return {std::string(text), "", Tone::Faint, false, std::string(label)};
}

Row time_row(const std::optional<std::string>& at) {
  const std::string_view label = tr("Time", "Hora");
  if (!at) return placeholder(label, tr("no value in the file", "sin dato en el archivo"));
  return labelled(label, metrics_panel::short_timestamp(*at));
}

Row item_name(std::string name) {
  Row row{std::move(name), "", Tone::Strong};
  row.item = true;
  return row;
}

// The agent's reading, or the one row that stands for it: loading, or why
// it could not be read.
const panel_data::AgentReading* agent_reading(const panel_data::SummaryInput& in, std::vector<Row>& out) {
  if (in.readings.agent_failed) out.push_back(absent_row("", *in.readings.agent_failed));
  else if (!in.readings.metrics) out.push_back(loading_row());
  // The pointer aims into `in`, so it is good only while `in` is. Null means the row that stands
  // for the reading is already in `out` and the caller should return it as it is.
  return in.readings.agent_failed ? nullptr : in.readings.metrics ? &*in.readings.metrics : nullptr;
}

// Each MCP server the agent called, with its calls, errors, latest tool and time.
std::vector<Row> mcp_servers(const panel_data::SummaryInput& in, const Keep& keep) {
  std::vector<Row> out;
  const panel_data::AgentReading* m = agent_reading(in, out);
  if (!m) return out;
  if (m->mcp.empty()) {
    out.push_back({std::string(tr("This session made no MCP calls.", "Esta sesión no hizo llamadas MCP.")), "", Tone::Muted});
    return out;
  }
  for (const auto& use : m->mcp) {
    // The filter is given the server and its latest tool together and decides for the whole group
    // of rows, so figures are not parted from their server's name.
    if (!keep({use.server, use.tool})) continue;
    out.push_back(item_name(use.server));
    out.push_back(labelled(tr("Calls", "Llamadas"), std::to_string(use.calls)));
    out.push_back(labelled(tr("Errors", "Errores"), std::to_string(use.errors)));
    const std::string_view tool = tr("Last tool", "Última herramienta");
    if (use.tool.empty()) out.push_back(placeholder(tool, tr("no value in the file", "sin dato en el archivo")));
    else out.push_back(labelled(tool, use.tool));
    out.push_back(time_row(use.last_time));
  }
  return out;
}

// The skills the agent used (or whose SKILL.md it read), with their counts and times.
std::vector<Row> skills(const panel_data::SummaryInput& in, const Keep& keep) {
  std::vector<Row> out;
  const panel_data::AgentReading* m = agent_reading(in, out);
  if (!m) return out;
  // For Codex the counts are of SKILL.md files read, not of skills used, as
  // `agent_lane::reading_of` sets it. The flag picks the wording all the way down, so a count of 1
  // gives "1 read" there and "1 use" otherwise.
  const bool reads = m->skills_read;
  out.push_back({std::string(reads ? tr("Skill reads", "Lecturas de skill") : tr("Skills used", "Skills usadas")), "", Tone::Faint});
  if (!m->skills_known) {
    out.push_back({std::string(tr("Codex does not record skill use in its session file.",
                                  "Codex no registra el uso de skills en su archivo de sesión.")),
                   "", Tone::Muted});
    return out;
  }
  if (m->skills.empty()) {
    out.push_back({std::string(reads ? tr("This session read no SKILL.md.", "Esta sesión no leyó ningún SKILL.md.")
                                     : tr("This session used no skills.", "Esta sesión no usó skills.")),
                   "", Tone::Muted});
    return out;
  }
  for (const auto& skill : m->skills) {
    if (!keep({skill.name})) continue;
    out.push_back(item_name(skill.name));
    const std::string_view unit = reads ? (skill.count == 1 ? tr("read", "lectura") : tr("reads", "lecturas"))
                                        : (skill.count == 1 ? tr("use", "uso") : tr("uses", "usos"));
    out.push_back(labelled(reads ? tr("Reads", "Lecturas") : tr("Uses", "Usos"), fmt::format("{} {}", skill.count, unit)));
    out.push_back(time_row(skill.last_time));
  }
  return out;
}

std::vector<Row> git(const panel_data::SummaryInput& in) {
  const auto& g = in.readings.git;
  if (in.readings.git_failed) return {absent_row("", *in.readings.git_failed)};
  if (!g) return {loading_row()};
  const std::string against = g->against ? format("against {}", "contra {}", *g->against)
                                         : std::string(tr("against upstream", "contra upstream"));
  return {
      {g->branch, "", Tone::Strong, !g->branch.empty(), std::string(tr("Branch", "Rama"))},
      {fmt::format("{} {}", g->unpushed, against), "", g->unpushed ? Tone::Strong : Tone::Muted, false,
       std::string(tr("Unpushed", "Sin push"))},
      {fmt::format("+{} −{}", g->insertions, g->deletions), "", Tone::Strong, false,
       std::string(tr("Changes", "Cambios"))},
      {fmt::format("{}", g->branch_files), "", Tone::Strong, false, std::string(tr("Files", "Archivos"))},
  };
}

// The computer, the folder, the branch, the agent and its model.
std::vector<Row> environment(const panel_data::SummaryInput& in) {
  const panel_data::Readings& r = in.readings;
  const std::string loading(tr("loading…", "cargando…"));
  std::vector<Row> out;
  if (in.computer.empty()) {
    out.push_back(absent_row(std::string(tr("This computer", "Este equipo")),
                             {std::string(tr("no computer name", "sin nombre del equipo")), std::nullopt}));
  } else {
    out.push_back(wrapped(std::string(tr("This computer · ", "Este equipo · ")) + in.computer, Tone::Strong));
  }
  // The row shows the short form, such as "~/src/app", but copies the full path. It is the block's
  // only link row, which is why `body` can take a click in this block as a request to reveal the
  // folder.
  out.push_back({shown_folder(in.folder, in.home), "", Tone::Strong, true, std::string(tr("Folder", "Carpeta")),
                 in.folder.string(), true,
                 in.folder.string() + std::string(tr(" · open in the file manager", " · abrir en el gestor de archivos"))});
  if (in.facts.reveal_error) out.push_back(wrapped(*in.facts.reveal_error, Tone::Bad));
  const std::string branch_label(tr("Branch", "Rama"));
  if (r.git_failed) out.push_back(absent_row(branch_label, *r.git_failed));
  else if (!r.git) out.push_back({loading, "", Tone::Muted, false, branch_label});
  else out.push_back({r.git->branch, "", Tone::Strong, !r.git->branch.empty(), branch_label});
  Row agent{in.agent_name, "", Tone::Strong, false, std::string(tr("Agent", "Agente"))};
  agent.hover = in.agent_name;
  agent.logo = in.agent;
  out.push_back(std::move(agent));
  const std::string model_label(tr("Model", "Modelo"));
  // The kind of agent is settled before the readings are looked at. `agent_lane::request_for`
  // makes no request for these agents, so no reading comes from that lane and a test of `metrics`
  // first would leave the row at "loading…".
  if (in.agent == Agent::Shell || in.agent == Agent::Custom) {
    out.push_back({std::string(tr("a terminal has no agent metrics", "una terminal no tiene métricas de agente")), "",
                   Tone::Muted, false, model_label});
  } else if (in.agent != Agent::ClaudeCode && in.agent != Agent::Codex) {
    out.push_back({std::string(tr("tarnwick does not read metrics for this agent", "tarnwick no lee métricas de este agente")),
                   "", Tone::Muted, false, model_label});
  } else if (r.agent_failed) {
    out.push_back(absent_row(model_label, {r.agent_failed->reason, std::nullopt}));  // its detail shows in the other cards
  } else if (!r.metrics) {
    out.push_back({loading, "", Tone::Muted, false, model_label});
  } else if (r.metrics->model) {
    out.push_back({*r.metrics->model, "", Tone::Strong, true, model_label});
  } else {
    out.push_back(placeholder(model_label, tr("no value in the file", "sin dato en el archivo")));
  }
  return out;
}

// The pull request of the branch with its checks, then gh's account.
std::vector<Row> github(const panel_data::SummaryInput& in) {
  const panel_data::Readings& r = in.readings;
  // `pr` is an optional around a variant: no value means not read yet, while a read that found no
  // pull request is a result of its own and shows "no PR".
  if (!r.pr) return {loading_row()};
  std::vector<Row> out;
  if (const auto* failed = std::get_if<metrics_panel::Absent>(&*r.pr)) {
    out.push_back(absent_row("PR", *failed));
  } else if (std::holds_alternative<panel_data::NoPullRequest>(*r.pr)) {
    out.push_back({std::string(tr("no PR", "sin PR")), "", Tone::Muted, false, "PR"});
  } else {
    const auto& pr = std::get<panel_data::PullRequest>(*r.pr);
    out.push_back({fmt::format("#{}", pr.number), "", Tone::Strong, !pr.url.empty(), "PR", pr.url, true,
                   pr.url + std::string(tr(" · open in the browser", " · abrir en el navegador"))});
    if (!pr.title.empty()) out.push_back(wrapped(pr.title, Tone::Strong, pr.url));
    out.push_back({pr.state + (pr.draft ? std::string(tr(" · draft", " · borrador")) : std::string()), "", Tone::Strong, false,
                   std::string(tr("Status", "Estado"))});
    out.push_back({format("{} ok · {} failing · {} pending", "{} ok · {} fallan · {} pendientes", pr.passing, pr.failing,
                          pr.pending),
                   "", pr.failing ? Tone::Bad : Tone::Strong, false, "CI"});
  }
  if (in.facts.open_error) out.push_back(wrapped(*in.facts.open_error, Tone::Bad));
  if (r.gh_account) {
    const std::string label(tr("Account", "Cuenta"));
    if (*r.gh_account) out.push_back({**r.gh_account, "", Tone::Strong, false, label});
    else out.push_back(absent_row(label, r.gh_account->error()));
  }
  return out;
}

std::vector<Row> progress(const panel_data::SummaryInput& in) {
  const auto& plan = in.readings.plan;
  if (!plan || plan->items.empty()) return {};
  std::vector<Row> out{{progress_view::progress_label(plan->items), "", Tone::Muted}};
  for (const auto& item : plan->items) {
    using tarnwick_core::progress::ItemState;
    const char* mark = item.state == ItemState::Done ? "✓ " : item.state == ItemState::InProgress ? "→ " : "○ ";
    out.push_back({mark + item.text, "", item.state == ItemState::Done ? Tone::Good : Tone::Strong});
  }
  return out;
}

// How full the context window is: the share used, or the tokens alone when
// the window is unknown.
std::vector<Row> context(const panel_data::SummaryInput& in) {
  const auto& m = in.readings.metrics;
  if (in.readings.agent_failed) return {absent_row("", *in.readings.agent_failed)};
  if (!m) return {};
  const std::string none(tr("no value in the file", "sin dato en el archivo"));
  auto window = panel_summary::context_window(in);
  // A window of 0 is treated as unknown. The branch below dereferences the percentage worked out
  // from the window, and a share of nothing has no meaning; the tokens are then shown alone.
  if (window == 0u) window.reset();
  std::vector<Row> out;
  if (m->context_tokens && window) {
    out.push_back({format("{} used · {} / {}", "{} usado · {} / {}", *metrics_panel::context_percent(*m->context_tokens, window),
                          metrics_panel::format_tokens(*m->context_tokens), metrics_panel::format_tokens(*window)),
                   "", Tone::Strong});
  } else if (m->context_tokens) {
    out.push_back({metrics_panel::format_tokens(*m->context_tokens), "", Tone::Strong, false, "Tokens"});
    out.push_back({std::string(tr("unknown window", "ventana desconocida")), "", Tone::Muted, false,
                   std::string(tr("Window", "Ventana"))});
  } else {
    out.push_back({none, "", Tone::Muted, false, "Tokens"});
  }
  if (in.agent == Agent::Codex) {
    out.push_back({std::string(tr("Breakdown not available for Codex", "Desglose no disponible para Codex")), "", Tone::Muted});
  }
  return out;
}

}  // namespace

Row absent_row(std::string label, const metrics_panel::Absent& absent) {
  Row row{absent.reason, "", Tone::Faint, false, std::move(label)};
  if (absent.detail) row.paragraph = *absent.detail;
  return row;
}

std::string shown_folder(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home) {
  if (!home || home->empty()) return folder.string();
  // Both paths are compared as text, without touching the disk, so symbolic links are not
  // followed. A folder reached through a link outside the home is therefore shown in full.
  std::filesystem::path base = home->lexically_normal();
  if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "/home/u/" is "/home/u"
  const std::filesystem::path rest = folder.lexically_normal().lexically_relative(base);
  // An empty result means that the paths cannot be compared, such as one absolute and one
  // relative, and must be ruled out before `begin` is read. With home "/home/u", "/home/u/src/app"
  // gives "src/app" and is shown as "~/src/app", while "/home/v" gives "../v" and stays in full.
  if (rest.empty() || *rest.begin() == "..") return folder.string();
  if (rest == ".") return "~";
  return "~/" + rest.string();
}

std::vector<Row> rows(Block block, const panel_data::SummaryInput& in, std::string_view filter) {
  const panel_data::Readings& r = in.readings;
  const Keep keep{filter};
  std::vector<Row> out;
  switch (block) {
    case Block::Environment: return environment(in);
    case Block::Context: return context(in);
    case Block::Connectors: return tool_cards::connector_rows(in, filter);
    case Block::Changes:
      if (r.changes_failed) return {absent_row("", *r.changes_failed)};
      for (std::size_t i = 0; i < r.changed_files.size(); ++i) {
        const std::string& path = r.changed_files[i];
        if (!keep({path})) continue;
        // `i` counts the unfiltered files, so the figures stay with their own paths when the
        // filter drops some. Files past the end of `changed_stats` get an empty detail.
        Row row{path, i < r.changed_stats.size() ? r.changed_stats[i] : "", Tone::Strong, true};
        row.link = true;
        row.hover = std::string(tr("Open in the diff view", "Abrir en la vista de cambios"));
        out.push_back(std::move(row));
      }
      return out;
    case Block::KnowledgeBase:
      if (auto summary = panel_summary::block_summary(block, in)) out.push_back({summary->text, "", summary->tone});
      return out;
    case Block::Progress: return progress(in);
    case Block::Git: return git(in);
    case Block::GitHub: return github(in);
    case Block::Subagents: return tool_cards::subagent_rows(in, filter, std::chrono::system_clock::now());
    case Block::McpServers: return mcp_servers(in, keep);
    case Block::Skills: return skills(in, keep);
    case Block::Commands: return tool_cards::command_rows(in, filter);
    case Block::Status:
      for (const panel_data::StatusLine& line : r.status) {
        using Kind = panel_data::StatusLine::Kind;
        const Tone tone = line.kind == Kind::Note ? Tone::Muted
                          : line.kind == Kind::Good ? Tone::Good
                          : line.kind == Kind::Bad  ? Tone::Bad
                                                    : Tone::Strong;
        out.push_back({line.text, "", tone});
      }
      return out;
    case Block::Activity: return activity_card::rows(in);
  }
  return out;
}

Row loading_row() {
  // The flag makes `show` draw the shared loading line and skip the rest of the row, so the text
  // set here does not reach the screen through it.
  Row row{std::string(tr("loading…", "cargando…")), "", Tone::Faint};
  row.loading = true;
  return row;
}

// Draws the rows from top to bottom and returns the index of the link row clicked in this frame,
// or none. The index counts within `rows`, so the caller must look it up in the very list it
// passed. Ordinary rows are painted at positions worked out by hand, and the layout moves on by an
// item that reserves their height. Needs a current ImGui window.
std::optional<std::size_t> show(Block block, const std::vector<Row>& rows) {
  // The strip at the right edge of a row that holds its copy button.
  constexpr float COPY_STRIP = 18;
  std::optional<std::size_t> clicked;
  const theme::ThemeColors& c = theme::current();
  // Rows push only their index, so the block's own id is what keeps the "link" button of row 0 in
  // one block apart from row 0 in another.
  ImGui::PushID(int(block) + 1000);
  if (rows.empty()) session_view::muted_line(tr("Nothing read yet.", "Aún no se ha leído nada."));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float line = ImGui::GetTextLineHeight();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    ImGui::PushID(int(i));
    if (row.separator) {
      // A line across the rows' width (the toolkit's separator would run to the window's edge).
      const ImVec2 from = ImGui::GetCursorScreenPos();
      const float across = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
      // The draw list does not move the cursor, so this item reserves the line's height; the line
      // is then painted over it from the position saved before.
      ImGui::Dummy(ImVec2(across, 1));
      draw->AddLine(ImVec2(from.x, from.y), ImVec2(from.x + across, from.y), c.border.u32(), 1.0f);
    }
    if (row.item) ImGui::Dummy(ImVec2(0, 6));
    if (row.loading) {
      metrics_panel::loading_line();
      // Each early `continue` has to pop the row's id itself, or the ID stack would be left
      // unbalanced.
      ImGui::PopID();
      continue;
    }
    // A wrapped row has a height unknown in advance, so it goes through ImGui's own layout. Label,
    // badge, right text, detail and copy button are not drawn for it.
    if (row.wrap) {
      ImGui::PushStyleColor(ImGuiCol_Text, panel_summary::colour(row.tone).vec4());
      ImGui::TextWrapped("%s", row.text.c_str());
      ImGui::PopStyleColor();
      if (!row.hover.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.hover.c_str());
      ImGui::PopID();
      continue;
    }
    // From here on the row's main line is painted through the draw list. The offsets `start`,
    // `end` and `text_x` are counted from `at.x`, so `at` must be taken before anything moves the
    // cursor.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float full = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float width = row.copyable ? std::max(full - COPY_STRIP, 0.0f) : full;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    float start = 0;  // where the text begins, after the label
    float end = width;  // where the text and its detail end, before the right label
    if (!row.badge.empty()) {
      constexpr float BADGE = 18;
      const ImVec2 box(at.x, at.y + (line - BADGE) / 2);
      platform::window::shape::rect_filled(draw, box, ImVec2(box.x + BADGE, box.y + BADGE), c.field.u32(), 4);
      ImFont* font = ImGui::GetFont();
      const ImVec2 size = font->CalcTextSizeA(11, 1e9f, 0, row.badge.c_str());
      draw->AddText(font, 11, ImVec2(box.x + (BADGE - size.x) / 2, box.y + (BADGE - size.y) / 2), c.text_muted.u32(),
                    row.badge.c_str());
      start = BADGE + gap;
    }
    if (!row.right.empty()) {
      const metrics_panel::Galley right =
          metrics_panel::truncated_galley(row.right, panel_summary::colour(row.right_tone), width / 2);
      const ImVec2 right_at(at.x + width - right.size.x, at.y);
      metrics_panel::paint(draw, right_at, right);
      // The text is painted and is not an ImGui item, so hovering is tested by its rectangle. That
      // test ignores other windows, hence the second one, which stops a tooltip showing through a
      // window lying on top.
      if (!row.right_hover.empty() && ImGui::IsMouseHoveringRect(right_at, ImVec2(right_at.x + right.size.x, at.y + line)) &&
          ImGui::IsWindowHovered()) {
        ImGui::SetTooltip("%s", row.right_hover.c_str());
      }
      end = width - right.size.x - gap;
    }
    if (!row.label.empty()) {
      const metrics_panel::Galley label = metrics_panel::truncated_galley(row.label, c.text_faint, width / 2);
      metrics_panel::paint(draw, at, label);
      start = label.size.x + gap;
    }
    // A labelled value sits at the row's right edge (before its copy strip);
    // an unlabelled line starts at the left.
    const bool at_right = !row.label.empty() && row.badge.empty();
    const float logo = row.logo && at_right ? line + gap : 0;  // a square as high as the text, before it
    const metrics_panel::Galley text = metrics_panel::truncated_galley(row.text, panel_summary::colour(row.tone),
                                                                       std::max(end - start - logo, 0.0f));
    // Take a width of 282, a label of 60, a gap of 8 and no right text: `start` is 68. A value 100
    // wide then begins at 282 - 100 = 182. With a logo on a 14-point line, 22 points are held back
    // before the value, and the logo's centre lands at 182 - 8 - 7 = 167. The maximum keeps a wide
    // value clear of the label and the logo.
    const float text_x = at_right ? std::max(end - text.size.x, start + logo) : start;
    metrics_panel::paint(draw, ImVec2(at.x + text_x, at.y), text);
    if (logo > 0) agent_logo::show(draw, *row.logo, ImVec2(at.x + text_x - gap - line / 2, at.y + line / 2), line);
    if (row.link) {
      // The button lies over text that is already painted. The cursor is put back afterwards so
      // that the item reserving the row starts at the left edge again and the next row lands in
      // its place.
      const ImVec2 keep = ImGui::GetCursorScreenPos();
      ImGui::SetCursorScreenPos(ImVec2(at.x + text_x, at.y));
      // ImGui asserts on an invisible button with a zero side, so an empty text still gets one
      // point of width.
      if (ImGui::InvisibleButton("link", ImVec2(std::max(text.size.x, 1.0f), line))) clicked = i;
      if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", row.hover.c_str());
      }
      ImGui::SetCursorScreenPos(keep);
    }
    if (!row.detail.empty()) {
      const theme::Rgba colour = row.detail_tone ? panel_summary::colour(*row.detail_tone) : c.text_faint;
      if (at_right) {
        // Before the value, in what the label left.
        const float room = text_x - gap - start;
        // With `text_x` at 182, `gap` 8 and `start` 68 the detail gets 106 points; with none left
        // it is dropped and the value keeps its place.
        if (room > 0) {
          const metrics_panel::Galley detail = metrics_panel::truncated_galley(row.detail, colour, room);
          metrics_panel::paint(draw, ImVec2(at.x + text_x - gap - detail.size.x, at.y), detail);
        }
      } else if (const float used = start + text.size.x + gap; used < end) {
        metrics_panel::paint(draw, ImVec2(at.x + used, at.y), metrics_panel::truncated_galley(row.detail, colour, end - used));
      }
    }
    // This reserves the row's line in the layout across the full width, copy strip included, and
    // becomes the item that the hover test below asks about.
    ImGui::Dummy(ImVec2(full, line));
    // A link has already set its own tooltip. Otherwise the paragraph wins, then the hover text,
    // and the row's own text is shown only when it was cut to fit.
    if (!row.link && ImGui::IsItemHovered()) {
      if (!row.paragraph.empty()) ImGui::SetTooltip("%s", row.paragraph.c_str());
      else if (!row.hover.empty()) ImGui::SetTooltip("%s", row.hover.c_str());
      else if (text.cut) ImGui::SetTooltip("%s", row.text.c_str());
    }
    if (row.copyable) {
      const ImRect whole(at, ImVec2(at.x + full, at.y + line));
      // What is copied can differ from what is shown: the full path behind a "~", or a pull
      // request's address behind "#12".
      panel_actions::copy_button(whole, ImRect(ImVec2(whole.Max.x - COPY_STRIP, at.y), whole.Max),
                                 row.copy_text.empty() ? row.text : row.copy_text);
    }
    if (!row.paragraph.empty()) metrics_panel::faint_paragraph(row.paragraph);
    ImGui::PopID();
  }
  ImGui::PopID();
  return clicked;
}

// Blocks with a card of their own are drawn there. The others go through `rows` and `show`, and a
// clicked row becomes an action according to the block. Opening a folder or an address is not done
// here: the caller receives what to do, or none when there is nothing to act on.
std::optional<card_action::CardAction> body(Block block, const panel_data::SummaryInput& in, std::string_view filter) {
  if (block == Block::Context) return context_card::show(in);
  if (block == Block::KnowledgeBase) return kb_card::show(in);
  if (block == Block::Progress) return progress_card::show(in);
  if (block == Block::Commands) {
    command_cards::show_all(in, filter);
    return std::nullopt;
  }
  if (block == Block::Changes) return changes_card::show(in, filter);
  if (block == Block::Connectors) {
    // The show-all switch is the panel's, whichever session it shows.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    // The key depends on the window's ID stack, so it has to be made at the same depth each time,
    // before `show` pushes its own ids. The switch is kept in the window's storage and starts as
    // off.
    const ImGuiID key = ImGui::GetID("show_all_connectors");
    const bool all = memory->GetBool(key, false);
    const std::vector<Row> listed = tool_cards::connector_rows(in, filter, all);
    // Only a toggle row flips the switch; a click on another link row is ignored. `listed` was
    // built with the old value, so the change is seen when the block is next drawn.
    if (const auto clicked = show(block, listed); clicked && listed[*clicked].toggle) memory->SetBool(key, !all);
    return std::nullopt;
  }
  const std::vector<Row> shown = rows(block, in, filter);
  const auto clicked = show(block, shown);
  if (!clicked) return std::nullopt;
  if (block == Block::Environment) return card_action::RevealFolder{};
  // The pull request row is the block's one link, and its copy text is the address to open.
  if (block == Block::GitHub) return card_action::OpenUrl{shown[*clicked].copy_text};
  if (block == Block::Changes) return card_action::OpenDiff{shown[*clicked].text};
  return std::nullopt;
}

}  // namespace tarnwick::block_body
