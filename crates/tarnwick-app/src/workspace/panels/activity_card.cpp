/*
 * Turns the agent's reading into labelled rows of token totals, turns, tool calls and two times.
 * `rows` first answers for a failed or missing reading with a single row, and past that point it
 * can use the activity figures freely. A figure that the source lacks keeps its row but gets a
 * faint text instead of a value, through `placeholder`, so the set and order of rows stay the same
 * from one reading to the next.
 */
#include <tarnwick_app/workspace/panels/activity_card.hpp>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/card_text.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

namespace tarnwick::activity_card {
namespace {

using block_body::Row;
using panel_summary::Tone;
using platform::lang::tr;
using tarnwick_core::model::Agent;

std::string_view unread_reason(Agent agent) {
  if (agent == Agent::Shell || agent == Agent::Custom) {
    return tr("a terminal has no agent metrics", "una terminal no tiene métricas de agente");
  }
  return tr("tarnwick does not read metrics for this agent", "tarnwick no lee métricas de este agente");
}

Row value(std::string_view label, std::string text) { return {std::move(text), "", Tone::Strong, false, std::string(label)}; }

// A placeholder in the place of a value: drawn faint.
Row placeholder(std::string_view label, std::string_view text) {
  return {std::string(text), "", Tone::Faint, false, std::string(label)};
}

Row stamp(std::string_view label, const std::optional<std::string>& at) {
  if (!at) return placeholder(label, tr("no value in the file", "sin dato en el archivo"));
  return value(label, metrics_panel::short_timestamp(*at));
}

}  // namespace

std::vector<Row> rows(const panel_data::SummaryInput& in) {
  const panel_data::Readings& r = in.readings;
  // The failure goes first because a failed read leaves `metrics` empty as well, so testing
  // `metrics` first would show a failed read as still loading.
  if (r.agent_failed) return {block_body::absent_row("", *r.agent_failed)};
  if (!r.metrics) return {block_body::loading_row()};
  const panel_data::Activity& a = r.metrics->activity;
  using metrics_panel::format_tokens;
  std::vector<Row> out;
  out.push_back(value(tr("Input", "Entrada"), format_tokens(a.input_tokens)));
  const std::string_view written = tr("Cache written", "Caché escrita");
  // A cache-write count is shown for Claude Code alone. For Codex a zero would read as a measured
  // total, so the row gives the reason there is none.
  if (in.agent == Agent::ClaudeCode) out.push_back(value(written, format_tokens(a.cache_write_tokens)));
  else if (in.agent == Agent::Codex) out.push_back(placeholder(written, tr("Codex does not report it", "Codex no lo informa")));
  else out.push_back(placeholder(written, unread_reason(in.agent)));
  out.push_back(value(tr("Cache read", "Caché leída"), format_tokens(a.cache_read_tokens)));
  out.push_back(value(tr("Output", "Salida"), format_tokens(a.output_tokens)));
  out.push_back(value(tr("User turns", "Turnos del usuario"), std::to_string(a.user_turns)));
  out.push_back(value(tr("Tools", "Herramientas"), std::to_string(a.tool_calls)));
  out.push_back(stamp(tr("Started", "Inicio"), a.started));
  out.push_back(stamp(tr("Last activity", "Última actividad"), a.last_activity));
  return out;
}

}  // namespace tarnwick::activity_card
