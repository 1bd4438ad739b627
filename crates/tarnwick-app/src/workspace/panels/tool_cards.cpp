/*
 * Turns a session's readings into rows of text for connectors, subagents and commands, without
 * drawing or reading anything itself. Each builder answers a wait or a failure with a notice row
 * where the data would be, and otherwise passes its entries through one shared text filter. An
 * entry may give several rows, and their order in the list is their meaning: the rows after a name
 * belong to it. The card's own wording is chosen by language, while values from the session keep
 * theirs.
 */
#include <tarnwick_app/workspace/panels/tool_cards.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/metrics/connector_badge.hpp>
#include <tarnwick_core/metrics/connectors.hpp>
#include <tarnwick_core/lang/pane_lines.hpp>

namespace tarnwick::tool_cards {
namespace {

using block_body::Row;
using panel_summary::Tone;
using platform::lang::tr;
using tarnwick_core::metrics::connectors::ConnectorState;
using tarnwick_core::model::Agent;

// The most lines of a command's output the card shows.
constexpr std::size_t OUTPUT_LINES = 3;

std::string text(std::string_view en, std::string_view es) { return std::string(tr(en, es)); }

Row muted(std::string line) { return {std::move(line), "", Tone::Muted}; }

// Gives a reference, since the callers make views of it: the shared empty string is static because
// a temporary would be gone before the view is read. The optional passed in must outlive that view
// too.
const std::string& or_empty(const std::optional<std::string>& value) {
  static const std::string none;
  return value ? *value : none;
}

bool keep(std::string_view filter, std::initializer_list<std::string_view> texts) {
  return panel_filter::matches(filter, std::vector<std::string_view>(texts));
}

// The first line that is not blank, trimmed.
std::optional<std::string> first_line(std::string_view text) {
  for (std::string_view line : tarnwick_core::pane_lines::split(text)) {
    line = tarnwick_core::agent_text::trim(line);
    if (!line.empty()) return std::string(line);
  }
  // A text of blank lines only gives none, and the callers then add no row for it.
  return std::nullopt;
}

// The last lines of an output that are not blank, in order.
std::vector<std::string> last_lines(std::string_view output, std::size_t count) {
  // Works back from the end, so a long output costs little more than its tail. Blank lines are
  // passed over without counting toward the limit.
  std::vector<std::string> out;
  std::size_t end = output.size();
  while (end > 0 && out.size() < count) {
    // `end` sits on a break already used, or at the end of the text, so the search starts one
    // before it. For "a\nb\n", end is 4 and the break at 3 leaves an empty line, skipped; end 3
    // finds the break at 1 and takes "b"; end 1 finds none and takes "a".
    const std::size_t nl = output.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = output.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only the end is trimmed, so the line keeps its indentation.
    if (!tarnwick_core::agent_text::trim(line).empty()) out.emplace_back(tarnwick_core::agent_text::trim_end(line));
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string skipped_line(std::uint64_t n) {
  return fmt::format("{}{}", n, tr(" skipped", " omitidos"));
}

// A heading of a card: a faint line.
Row heading(std::string line) { return {std::move(line), "", Tone::Faint}; }

// A session's line in the fleet list: how its terminal stands, then how
// many of its subagents work (or why they could not be read, the detail on
// hover, or that they are still being read).
Row fleet_line(const panel_data::SummaryInput& in, const std::string& id) {
  Row row;
  const auto state = in.liveness.find(id);
  // 255 marks a session absent from the map. It falls to the default like every code but 0, 1 and
  // 2, so an unfamiliar code reads as still being checked.
  const int code = state == in.liveness.end() ? 255 : state->second;
  switch (code) {
    case 0: row = {text("Active", "Activa"), "", Tone::Good}; break;
    case 1: row = {text("Resumable", "Reanudable"), "", Tone::Muted}; break;
    case 2: row = {text("Stopped", "Detenida"), "", Tone::Faint}; break;
    default: row = {text("Checking…", "Comprobando…"), "", Tone::Faint}; break;
  }
  // Set after the switch because each case replaces the whole row.
  row.detail_tone = Tone::Muted;
  const auto& reports = in.readings.subagents;
  const std::expected<std::vector<panel_data::Subagent>, panel_data::Absent>* listing = nullptr;
  if (reports) {
    if (auto entry = reports->find(id); entry != reports->end()) listing = &entry->second;
  }
  // No report at all and a report without this session both count as still loading.
  if (!listing) {
    row.detail = text("loading…", "cargando…");
  } else if (!*listing) {
    row.detail = listing->error().reason;
    if (listing->error().detail) row.hover = *listing->error().detail;
  } else {
    const auto working = std::size_t(std::count_if((*listing)->begin(), (*listing)->end(),
                                                    [](const panel_data::Subagent& s) { return s.working; }));
    // One has its own wording; zero takes the plural, "0 subagents working".
    row.detail = working == 1 ? text("1 subagent working", "1 subagente trabajando")
                              : fmt::format(fmt::runtime(tr("{} subagents working", "{} subagentes trabajando")), working);
  }
  return row;
}

// A connector's state at the right of its row, in its colour.
struct StateLabel {
  std::string text;
  Tone tone;
  bool detail;  ///< its detail is its tooltip
};
// The switch has no default, so a compiler can point out a state added later; until it has a case,
// such a state would get the Unknown label.
StateLabel state_label(ConnectorState state) {
  switch (state) {
    case ConnectorState::Connected: return {text("Connected", "Conectado"), Tone::Strong, false};
    case ConnectorState::NeedsAuth: return {text("⚠ Not authenticated", "⚠ Sin autenticar"), Tone::Strong, false};
    case ConnectorState::Warning: return {text("⚠ With warnings", "⚠ Con avisos"), Tone::Strong, true};
    case ConnectorState::Failed: return {text("Failed", "Falló"), Tone::Bad, true};
    case ConnectorState::Unknown: break;
  }
  return {text("Unknown", "Desconocido"), Tone::Muted, false};
}

}  // namespace

// Shows every match. Above eight matches the list still ends in the "Show less" row.
std::vector<Row> connector_rows(const panel_data::SummaryInput& in, std::string_view filter) {
  return connector_rows(in, filter, true);
}

// Rows come in a fixed order: failures, connectors, then the fold button. An agent without
// connector readings gets a single notice and nothing else. The filter applies before the fold, so
// the eight rows kept are the first eight matches, not matches among the first eight connectors.
std::vector<Row> connector_rows(const panel_data::SummaryInput& in, std::string_view filter, bool show_all) {
  constexpr std::size_t FOLDED_ROWS = 8;
  switch (in.agent) {
    case Agent::Shell:
    case Agent::Custom: return {muted(text("a terminal has no agent metrics", "una terminal no tiene métricas de agente"))};
    case Agent::Codex: return {muted(text("Connectors not available for Codex", "Conectores no disponibles para Codex"))};
    case Agent::ClaudeCode: break;
    default:
      return {muted(text("tarnwick does not read metrics for this agent", "tarnwick no lee métricas de este agente"))};
  }
  const auto& reading = in.readings.connectors;
  if (!reading) return {muted(text("Reading connectors…", "Leyendo conectores…"))};
  std::vector<Row> out;
  const bool configured_failed = !reading->configured.has_value();
  const bool live_failed = !reading->live.has_value();
  // Two readings that failed with the same error give one row, not the same line twice. Different
  // errors both show, and a single failure does not hide what the other reading found.
  if (configured_failed && live_failed && reading->configured.error() == reading->live.error()) {
    out.push_back(block_body::absent_row("", reading->configured.error()));
  } else {
    if (configured_failed) out.push_back(block_body::absent_row("", reading->configured.error()));
    if (live_failed) out.push_back(block_body::absent_row("", reading->live.error()));
  }
  // Empty lists take the place of whatever was not read, so the merge still runs on the rest.
  // Being static, they can be chosen by reference.
  static const std::vector<std::string> no_names;
  static const std::vector<panel_data::Connector> no_rows;
  static const std::vector<panel_data::McpUse> no_uses;
  const auto merged = tarnwick_core::metrics::connectors::merge(
      configured_failed ? no_names : *reading->configured, live_failed ? no_rows : *reading->live,
      in.readings.metrics ? in.readings.metrics->mcp : no_uses);
  std::size_t shown = 0;
  std::size_t matching = 0;
  // Counted before any row is built, because both the fold and the number on its button need the
  // total.
  for (const auto& c : merged) matching += keep(filter, {c.name});
  for (const auto& c : merged) {
    if (!keep(filter, {c.name})) continue;
    // Folded, nine matches give eight rows and "Show more (1)"; exactly eight give all eight and
    // no button.
    if (!show_all && matching > FOLDED_ROWS && shown == FOLDED_ROWS) break;
    ++shown;
    // The badge, the whole name, its uses, and its state at the right edge.
    Row row{c.name, "", Tone::Strong};
    row.badge = tarnwick_core::metrics::connectors::badge_letter(c.name);
    if (c.calls > 0) row.detail = fmt::format(fmt::runtime(tr("{} uses", "{} usos")), c.calls);
    const StateLabel state = state_label(c.state);
    row.right = state.text;
    row.right_tone = state.tone;
    // The message becomes a tooltip for the warning and failed states only, the two that
    // state_label marks.
    if (state.detail) row.right_hover = c.message;
    out.push_back(std::move(row));
  }
  // Said only when both readings succeeded: after a failure, an empty list does not show that
  // there are none.
  if (shown == 0 && !configured_failed && !live_failed) {
    out.push_back(muted(text("This session has no configured connectors.", "Esta sesión no tiene conectores configurados.")));
  }
  if (matching > FOLDED_ROWS) {
    Row button{show_all ? text("Show less", "Ver menos")
                        : fmt::format("{}{})", text("Show more (", "Ver más ("), matching - FOLDED_ROWS),
               "", Tone::Strong};
    button.link = true;
    button.toggle = true;
    button.hover = button.text;
    out.push_back(std::move(button));
  }
  return out;
}

// Gives the two largest units, cut and not rounded. 90061 seconds are 1 day and 25 whole hours in
// all, 25 % 24 = 1, so "1d 1h"; 3725 give "1h 2m". A negative span, possible when a clock is set
// back, reads "0s".
std::string duration_text(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds >= 86400) return fmt::format("{}d {}h", seconds / 86400, (seconds / 3600) % 24);
  if (seconds >= 3600) return fmt::format("{}h {}m", seconds / 3600, (seconds / 60) % 60);
  if (seconds >= 60) return fmt::format("{}m {}s", seconds / 60, seconds % 60);
  return fmt::format("{}s", seconds);
}

// Builds two sections: this session's subagents in detail, then one state line for each session of
// the fleet. The second follows whatever became of the first, so a failed or pending reading here
// does not hide the other sessions.
std::vector<Row> subagent_rows(const panel_data::SummaryInput& in, std::string_view filter,
                               std::chrono::system_clock::time_point now) {
  const auto& reports = in.readings.subagents;
  std::vector<Row> out{heading(text("This session", "Esta sesión"))};
  const std::expected<std::vector<panel_data::Subagent>, panel_data::Absent>* mine = nullptr;
  if (reports) {
    if (auto entry = reports->find(in.session_id); entry != reports->end()) mine = &entry->second;
  }
  // Tested before the reading, so a session without the id says so instead of showing a wait.
  if (!in.agent_id_known) {
    out.push_back(muted(text("No data yet: the session does not have the agent ID yet.",
                             "Sin datos todavía: la sesión aún no tiene el id del agente.")));
  } else if (!mine) {
    out.push_back(block_body::loading_row());
  } else if (!*mine) {
    out.push_back(block_body::absent_row("", mine->error()));
  } else {
    if ((*mine)->empty()) out.push_back(muted(text("This session launched no subagents.", "Esta sesión no lanzó subagentes.")));
    for (const panel_data::Subagent& s : **mine) {
      // The filter sees the values as read, not the wording shown for a missing one, so typing "no
      // type" does not match an entry for its empty kind.
      if (!keep(filter, {s.kind, or_empty(s.description), or_empty(s.detail), or_empty(s.model)})) continue;
      Row name{s.kind.empty() ? text("no type", "sin tipo") : s.kind, "", Tone::Strong};
      name.item = true;
      out.push_back(std::move(name));
      if (s.description) {
        if (auto line = first_line(*s.description)) {
          Row row = muted(*line);
          // The line is moved only after the row has copied it; the other way round the row would
          // be blank.
          row.hover = std::move(*line);
          out.push_back(std::move(row));
        }
      }
      if (s.detail) {
        if (auto line = first_line(*s.detail)) {
          Row row{text("Now: ", "Ahora: ") + *line, "", Tone::Strong};
          row.hover = std::move(*line);
          out.push_back(std::move(row));
        }
      }
      const std::string model_label = text("Model", "Modelo");
      if (s.model) out.push_back({*s.model, "", Tone::Strong, false, model_label});
      else out.push_back({text("no value in the file", "sin dato en el archivo"), "", Tone::Faint, false, model_label});
      // A working subagent is timed up to `now`, so its duration grows with each build; any other
      // stops at its last modification. Created at 10:00:00 and modified at 10:02:05, it shows "2m
      // 5s". With either time unknown there is no duration row.
      const std::optional<std::chrono::system_clock::time_point> end = s.working ? std::optional(now) : s.modified;
      if (s.created && end) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*end - *s.created).count();
        out.push_back({duration_text(seconds), "", Tone::Strong, false, text("Duration", "Duración")});
      }
      // How it stands: working, finished, or no sign of either.
      const std::string status_label = text("Status", "Estado");
      // Working is tested first, so it wins over a finished mark on the same subagent.
      if (s.working) out.push_back({text("working", "trabajando"), "", Tone::Good, false, status_label});
      else if (s.finished) out.push_back({text("finished", "terminado"), "", Tone::Muted, false, status_label});
      else out.push_back({text("no signal", "sin señal"), "", Tone::Faint, false, status_label});
    }
    if (auto skipped = in.readings.subagents_skipped.find(in.session_id);
        skipped != in.readings.subagents_skipped.end() && skipped->second > 0) {
      out.push_back(heading(skipped_line(skipped->second)));  // a faint line
    }
  }
  Row all = heading(text("All sessions", "Todas las sesiones"));
  all.separator = true;
  out.push_back(std::move(all));
  for (const auto& [id, name] : in.fleet) {
    // Only the session's name is matched here. Its name and state rows are added as a pair, so no
    // state line is left without its name.
    if (!keep(filter, {name})) continue;
    Row entry{name, "", Tone::Strong};
    entry.item = true;
    out.push_back(std::move(entry));
    out.push_back(fleet_line(in, id));
  }
  return out;
}

std::vector<Row> command_rows(const panel_data::SummaryInput& in, std::string_view filter) {
  std::vector<Row> out;
  // Added before the reading is looked at, so for Codex the note also stands above a wait or an
  // error.
  if (in.agent == Agent::Codex) {
    out.push_back(muted(text("Codex shows each command when it finishes.", "Codex muestra cada comando cuando termina.")));
  }
  const auto& list = in.readings.commands;
  if (!list) {
    out.push_back(block_body::loading_row());
    return out;
  }
  if (!*list) {
    out.push_back(block_body::absent_row("", list->error()));
    return out;
  }
  if ((*list)->empty()) out.push_back(muted(text("This session ran no commands.", "Esta sesión no ejecutó comandos.")));
  for (const panel_data::Command& c : **list) {
    if (!keep(filter, {c.command, or_empty(c.description), or_empty(c.subagent)})) continue;
    std::string detail = c.state;
    if (c.background) detail += text(" · background", " · en segundo plano");
    if (c.subagent) detail += " · " + *c.subagent;
    // Failed is tested before running, so a command marked both ways takes the failure colour.
    out.push_back({c.command, std::move(detail), c.failed ? Tone::Bad : c.running ? Tone::Strong : Tone::Muted, true});
    if (c.description) {
      if (auto line = first_line(*c.description)) out.push_back(muted(std::move(*line)));
    }
    const std::vector<std::string> tail = last_lines(c.output, OUTPUT_LINES);
    // Follows the reading's own mark, not the cut made by last_lines: ten lines of unmarked output
    // show their last three without an ellipsis. With no line to show, the ellipsis is left out
    // too.
    if (c.truncated && !tail.empty()) out.push_back(muted("…"));
    for (const std::string& line : tail) out.push_back({line, "", Tone::Muted, false, "  "});
  }
  // Reached only when the list was read; a wait or a failure returned earlier without this count.
  if (in.readings.commands_skipped > 0) out.push_back(heading(skipped_line(in.readings.commands_skipped)));  // a faint line
  return out;
}

}  // namespace tarnwick::tool_cards
