/*
 * Takes a finished agent turn through judging, from deciding that it is due to the lines shown for
 * its verdict. `due` and `git_fresh` are the gates, `start` hands a `Request` to a worker that
 * runs `read_status`, and `take_finished` files the resulting `Entry` in the `Lane`. The worker
 * owns its copies of the request and the judge and does not touch the `Lane`. The turn key ties it
 * together: it travels with the request into the entry, where `due` and `card_lines` compare it
 * with the session's current key.
 */
#include <tarnwick_app/supervision/turn_judge.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick::turn_judge {
namespace {

using platform::lang::tr;
using Tone = panel_data::StatusLine::Kind;
using tarnwick_core::turn_status_run::RunError;

// There is no default case, so a compiler can warn when a verdict is added. NeedsYou leaves the
// switch for the last return, which also covers values outside the enum.
std::string_view verdict_label(ts::Verdict verdict) {
  switch (verdict) {
    case ts::Verdict::Done: return tr("Finished", "Terminado");
    case ts::Verdict::InProgress: return tr("In progress", "En curso");
    case ts::Verdict::Blocked: return tr("Blocked", "Bloqueado");
    case ts::Verdict::NeedsYou: break;
  }
  return tr("Needs you", "Te necesita");
}

panel_data::StatusLine line(std::string_view text, Tone tone) { return {.kind = tone, .text = std::string(text)}; }

}  // namespace

bool judged_kind(Agent agent) { return agent == Agent::ClaudeCode || agent == Agent::Codex; }

// Exit code 2 gives "Failed (code Some(2))". The full text is not lost: `read_status` puts it in
// the entry, and the card shows it.
std::string log_text(const RunError& error) {
  switch (error.kind) {
    case RunError::Kind::Failed:
      return error.code ? fmt::format("Failed (code Some({}))", *error.code) : std::string("Failed (code None)");
    case RunError::Kind::AgentReported: return "AgentReported";
    case RunError::Kind::InvalidOutput: return "InvalidOutput";
    default: break;
  }
  return error.text();
}

ts::ExtractInput extract_input(const Request& request) {
  // Plan and git figures go in first, so each early return below still gives the judge something
  // to work with when the transcript is missing or unreadable.
  ts::ExtractInput input{.plan = request.plan, .git = request.git};
  status::AgentReader reader(status::sources_from_env(request.hook_dir));
  auto path = reader.transcript(request.session);
  if (!path || !*path) return input;
  auto text = tarnwick_core::metrics::read_text(**path);
  if (!text) return input;
  const tarnwick_core::metrics::AgentMetrics read = request.session.agent == Agent::Codex
                                                        ? tarnwick_core::metrics::codex::parse(*text)
                                                        : tarnwick_core::metrics::claude::parse(*text);
  input.user_message = read.last_user_text;
  input.agent_reply = read.last_agent_text;
  return input;
}

// Runs on the worker thread. Both outcomes carry the turn key, so a failed turn also counts as
// judged and `due` does not offer it again.
Entry read_status(const Request& request, const Judge& judge) {
  const std::string extract = ts::build_extract(extract_input(request));
  auto verdict = judge(request.session.agent, extract);
  if (verdict) return {request.turn_key, std::move(*verdict)};
  app_log::line(tarnwick_core::applog::Level::Error, "Turn status: " + log_text(verdict.error()));
  return {request.turn_key, std::unexpected(verdict.error().text())};
}

std::optional<std::string> turn_key(const Lane& lane, const std::string& id) {
  auto key = lane.keys.find(id);
  if (key == lane.keys.end()) return std::nullopt;
  return key->second;
}

// An unknown state differs from Idle and so is not due. If the current key is "t2" and the entry
// holds "t1", the turn is due; once an entry for "t2" is filed, even a failure, it is not.
bool due(const Lane& lane, const std::string& id, std::optional<AgentState> state) {
  if (lane.job || state != AgentState::Idle) return false;
  const auto key = turn_key(lane, id);
  if (!key) return false;
  auto entry = lane.entries.find(id);
  return entry == lane.entries.end() || entry->second.turn_key != *key;
}

bool git_fresh(Lane& lane, const std::string& id, const std::string& key, std::uint64_t generation,
               bool git_in_flight) {
  if (!lane.wait || lane.wait->session != id || lane.wait->turn_key != key) {
    // With 4 readings filed and none under way, the wait is for the 5th. With one under way it is
    // for the 6th, since the 5th began before this call and may show the repository as it was
    // before the turn ended. The lane has a single wait, so asking about another session or turn
    // replaces it and starts over.
    lane.wait = GitWait{.session = id, .turn_key = key, .generation = generation + (git_in_flight ? 2 : 1)};
    return false;
  }
  return generation >= lane.wait->generation;
}

std::optional<std::optional<std::vector<tarnwick_core::progress::ChecklistItem>>> plan_items(
    const panel_data::Readings& readings, std::string_view session_id) {
  using Items = std::vector<tarnwick_core::progress::ChecklistItem>;
  // The two levels of optional must stay apart: `nullopt` leaves the outer one empty (not read
  // yet), while `std::optional<Items>()` fills the outer and leaves the inner empty (unreadable).
  // `card_lines` shows "loading…" for the first and adds a NoPlanData blocker for the second.
  if (!readings.plan_file) return std::nullopt;
  if (!*readings.plan_file) return std::optional<Items>();
  const auto& file = **readings.plan_file;
  if (!file || !readings.plan || !tarnwick_core::progress::is_session_plan(*file, session_id)) return Items{};
  return std::optional<Items>(readings.plan->items);
}

tarnwick_core::turn_status::GitCounts git_counts(const panel_data::GitReading& git) {
  tarnwick_core::turn_status::GitCounts counts{.changed_files = std::uint32_t(git.uncommitted)};
  // On branch "work" compared with "work" the count stays unset; compared with "main", 3 unpushed
  // commits are passed on as 3.
  if (!(git.against && *git.against == git.branch)) counts.unpushed = std::uint32_t(git.unpushed);
  return counts;
}

void take_finished(Lane& lane) {
  if (!lane.job) return;
  auto polled = lane.job->poll();
  if (!polled) return;
  // The result is already in `polled`, so the job can go; until it does, `due` refuses every
  // session.
  lane.job.reset();
  // A run that ended without an entry cannot say which turn it was for, so `pending` and
  // `pending_key` supply that. They are cleared only after this use.
  if (*polled) lane.entries[lane.pending] = std::move(**polled);
  else lane.entries[lane.pending] = Entry{lane.pending_key, std::unexpected(polled->error().text())};
  lane.pending.clear();
  lane.pending_key.clear();
}

std::optional<platform::window::task::SpawnError> start(Lane& lane, Request request) {
  Judge judge = lane.judge;
  if (!judge) judge = [](Agent agent, std::string_view extract) { return tarnwick_core::turn_status_run::run(agent, extract); };
  // Copied before the request is moved into the job below.
  std::string id = request.session.id;
  std::string key = request.turn_key;
  auto job = Job::spawn("metrics-status", [request = std::move(request), judge = std::move(judge)] { return read_status(request, judge); });
  // The lane is still untouched here, so after a failed spawn no run is pending and the turn stays
  // due.
  if (!job) return job.error();
  lane.job = std::move(*job);
  lane.pending = std::move(id);
  lane.pending_key = std::move(key);
  return std::nullopt;
}

std::vector<panel_data::StatusLine> card_lines(const Card& card) {
  std::vector<panel_data::StatusLine> out;
  if (!card.analysis_on) {
    out.push_back(line(tr("The turn analysis is off. Turn it on in Settings → General.",
                          "El análisis del turno está apagado. Enciéndelo en Ajustes → General."),
                       Tone::Note));
    // With an earlier verdict on hand, the card goes on and shows it below the note.
    if (!card.entry) return out;
  }
  if (card.agent == Agent::Shell || card.agent == Agent::Custom) {
    // Returns a new list, so the note about the analysis being off is dropped for terminals.
    return {line(tr("a terminal has no agent metrics", "una terminal no tiene métricas de agente"), Tone::Note)};
  }
  if (card.in_flight) out.push_back(line(tr("Analyzing the turn…", "Analizando el turno…"), Tone::Note));
  if (!card.entry) {
    if (!card.in_flight) out.push_back(line(tr("No analysis yet.", "Sin análisis todavía."), Tone::Note));
    return out;
  }
  if (!card.entry->result) {
    out.push_back(line(card.entry->result.error(), Tone::Bad));
    return out;
  }
  const ts::TurnStatus& status = *card.entry->result;
  const bool current = card.turn_key && *card.turn_key == card.entry->turn_key;
  // `working` has three states. While it is unknown, neither this test nor a match with false
  // holds, so this note is left out and the close check below is skipped.
  if (card.working == true) {
    out.push_back(line(tr("The agent is still working. This analysis is from the previous turn.",
                          "El agente sigue trabajando. Este análisis es del turno anterior."),
                       Tone::Note));
  } else if (!card.in_flight && !current) {
    out.push_back(line(tr("This analysis is from a previous turn.", "Este análisis es de un turno anterior."), Tone::Note));
  }
  out.push_back(line(verdict_label(status.verdict), Tone::Text));
  out.push_back(line(status.summary, Tone::Text));
  if (!status.missing.empty()) {
    out.push_back(line(tr("Missing:", "Falta:"), Tone::Text));
    for (const std::string& missing : status.missing) out.push_back(line("· " + missing, Tone::Text));
  }
  // Advice on closing is given only for a verdict on the current turn of an agent known to be at
  // rest.
  if (!current || card.working != false) return out;
  if (!card.plan || !card.git) {
    out.push_back(line(tr("loading…", "cargando…"), Tone::Note));
    return out;
  }
  std::optional<std::vector<tarnwick_core::progress::ChecklistItem>> items;
  // An empty list and an unreadable plan both leave `items` unset; only the unreadable one gets
  // the extra blocker after the call.
  if (*card.plan && !(*card.plan)->empty()) items = **card.plan;
  std::vector<ts::CloseBlocker> blockers = ts::close_blockers(status, items, *card.git);
  if (!*card.plan) blockers.push_back({.kind = ts::CloseBlocker::Kind::NoPlanData});
  if (blockers.empty()) {
    out.push_back(line(tr("Can be closed", "Se puede cerrar"), Tone::Good));
    return out;
  }
  out.push_back(line(tr("⚠ Do not close yet:", "⚠ Aún no cerrar:"), Tone::Text));
  for (const ts::CloseBlocker& blocker : blockers) out.push_back(line("· " + blocker.text(), Tone::Text));
  return out;
}

}  // namespace tarnwick::turn_judge
