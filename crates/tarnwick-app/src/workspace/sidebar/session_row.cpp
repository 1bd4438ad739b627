/*
 * Turns what is known of a session into a small mark and into text, without drawing or keeping any
 * state between calls. row_mark looks the session up in two maps and lets mark_kind rank the
 * findings, and mark_repaint_ms then reads the finished mark to pace the animation.
 * session_tooltip builds its text from the session and the facts passed in, with state_text and
 * short_date supplying parts of it. Cuts through text go by bytes, so short_date and truncated ask
 * boundary before splitting.
 */
#include <tarnwick_app/workspace/sidebar/session_row.hpp>

#include <fmt/format.h>

#include <cmath>

#include <platform/lang.hpp>
#include <tarnwick_core/agent/agent_cli.hpp>

namespace tarnwick::sidebar {
namespace {

using platform::lang::tr;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;

// True when byte `at` of `text` starts a character (or is its end).
bool boundary(std::string_view text, std::size_t at) {
  // UTF-8 continuation bytes have the form 10xxxxxx: in "é" (C3 A9), C3 masks to C0 and starts a
  // character, while A9 masks to 80 and does not.
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

std::string_view state_text(AgentState state, std::optional<std::uint8_t> review) {
  switch (state) {
    case AgentState::Busy: return tr("Working", "Trabajando");
    case AgentState::Idle:
      // An empty `review` equals neither number, so an unknown result falls through to the neutral
      // text.
      if (review == 1) return tr("Waits for your review", "Espera tu revisión");
      if (review == 0) return tr("Finished without changes", "Terminado sin cambios");
      return tr("Finished its turn", "Terminó su turno");
    case AgentState::Permission: return tr("Waiting for your permission", "Espera tu permiso");
    case AgentState::Question: return tr("Asked you a question", "Te hizo una pregunta");
    case AgentState::Error: return tr("The turn ended with an error", "El turno terminó con un error");
  }
  return {};
}

}  // namespace

std::uint8_t mark_kind(std::optional<app::Status> status, std::optional<AgentState> state) {
  // The session's life outranks its agent's state: a state left in the map for a stopped or
  // resumable session does not change its mark.
  if (!status) return 7;
  switch (*status) {
    case app::Status::Resumable: return 5;
    case app::Status::Stopped: return 6;
    case app::Status::Active: break;
  }
  if (!state) return 4;
  switch (*state) {
    case AgentState::Busy: return 0;
    case AgentState::Permission:
    case AgentState::Question: return 1;
    case AgentState::Idle: return 2;
    case AgentState::Error: return 3;
  }
  return 4;
}

RowMark row_mark(const std::map<std::string, app::Status>& statuses, const std::map<std::string, AgentState>& states,
                 const std::string& id, double time) {
  const auto status = statuses.find(id);
  const auto state = states.find(id);
  RowMark mark;
  mark.kind = mark_kind(status == statuses.end() ? std::nullopt : std::optional(status->second),
                        state == states.end() ? std::nullopt : std::optional(state->second));
  mark.animated = mark.kind <= 1;
  // Each half second has its own number: at 3.2 s floor(6.4) = 6 is even and the mark is full, at
  // 3.7 s floor(7.4) = 7 is odd and it dims.
  if (mark.kind == 1 && static_cast<long long>(std::floor(2 * time)) % 2 != 0) mark.alpha = 0.35f;
  return mark;
}

int mark_repaint_ms(const RowMark& mark) {
  if (!mark.animated) return 0;
  // 250 ms is half of a blink phase, so the next frame comes soon enough to show each change of
  // opacity.
  return mark.kind == 0 ? 150 : 250;
}

std::string short_date(std::string_view text) {
  // The length test must come first, as it makes text[10] and back() valid. Digits are not
  // checked, only the shape.
  if (text.size() >= 16 && text[10] == 'T' && text.back() == 'Z' && boundary(text, 10) && boundary(text, 16)) {
    return fmt::format("{} {} UTC", text.substr(0, 10), text.substr(11, 5));
  }
  return std::string(text);
}

std::string cloud_label(const std::vector<tarnwick_core::settings::CloudHost>& hosts, const std::string& host_id) {
  for (const auto& host : hosts) {
    if (host.id == host_id) return host.name;
  }
  return host_id;
}

std::string session_tooltip(const tarnwick_core::model::Session& session, const TooltipFacts& facts,
                            const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents) {
  const std::string agent = tarnwick_core::agent_cli::session_label(session.agent, session.custom_agent, custom_agents);
  std::string text = agent;
  auto line = [&text](std::string_view more) {
    text += '\n';
    text += more;
  };
  const std::string branch =
      session.worktree ? session.worktree->branch : std::string(tr("project root", "raíz del proyecto"));
  // tr picks the pattern at run time, hence fmt::runtime; both languages need the same
  // placeholders in the same order.
  line(fmt::format(fmt::runtime(tr("Branch: {}", "Rama: {}")), branch));
  line(fmt::format(fmt::runtime(tr("Updated: {}", "Actualizada: {}")), short_date(session.updated_at)));
  if (!facts.status) line(tr("Checking status…", "Comprobando estado…"));
  if (facts.state) line(state_text(*facts.state, facts.review));
  // The status must be known before it is read below; a resumable session gets no line here.
  if (session.agent == Agent::Codex && !session.agent_session_id && facts.status) {
    if (*facts.status == app::Status::Active) {
      line(tr("No Codex ID yet. It appears after the first message.",
              "Sin ID de Codex todavía. Aparece tras el primer mensaje."));
    } else if (*facts.status == app::Status::Stopped) {
      line(tr("No Codex ID. It cannot be resumed.", "Sin ID de Codex. No se podrá reanudar."));
    }
  }
  if (facts.lookup_error) {
    line(fmt::format(fmt::runtime(tr("Error looking for the {} ID: {}", "Error al buscar el ID de {}: {}")), agent,
                     *facts.lookup_error));
  }
  if (session.remote && facts.cloud_label) {
    line(fmt::format(fmt::runtime(tr("In the cloud: {}", "En la nube: {}")), *facts.cloud_label));
    if (facts.cloud_note) line(*facts.cloud_note);
  }
  return text;
}

std::string truncated(std::string_view text, float max_width, float (*width_of)(std::string_view)) {
  if (width_of(text) <= max_width) return std::string(text);
  static constexpr std::string_view ELLIPSIS = "…";
  // From here on the empty prefix with its ellipsis is known to fit, which is what lets the search
  // start at low = 0.
  if (width_of(ELLIPSIS) > max_width) return {};
  // The longest prefix that still fits with the ellipsis, found by halving
  // over the character boundaries (cuts[0] is the empty prefix).
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (boundary(text, at)) cuts.push_back(at);
  }
  std::size_t low = 0, high = cuts.size() - 1;
  std::string probe;
  while (low < high) {
    // Rounds up so that low = mid always advances; rounding down would loop forever at low = 0,
    // high = 1. With five cuts and room for two characters: mid 2 fits, mid 3 does not, and low =
    // high = 2.
    const std::size_t mid = (low + high + 1) / 2;
    probe.assign(text.substr(0, cuts[mid]));
    probe += ELLIPSIS;
    if (width_of(probe) <= max_width) low = mid;
    else high = mid - 1;
  }
  return fmt::format("{}{}", text.substr(0, cuts[low]), ELLIPSIS);
}

}  // namespace tarnwick::sidebar
