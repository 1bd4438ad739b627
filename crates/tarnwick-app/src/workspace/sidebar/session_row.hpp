#pragma once
// The pieces of a session's row in the sidebar that do not draw: its state
// mark, its hover text, the short time stamp in it and the one-line cut of
// a label. The row itself (`Workspace::draw_session_row`) lays them out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick::sidebar {

/// The state mark of a row: the mark's kind (0 working, 1 needs you,
/// 2 finished, 3 error, 4 alive without a known agent state, 5 resumable,
/// 6 stopped, 7 not yet known), its opacity and whether it moves.
struct RowMark {
  std::uint8_t kind = 7;
  float alpha = 1.0f;
  bool animated = false;
  bool operator==(const RowMark&) const = default;
};

/// The kind of mark for a session's life and its agent's state (either unknown).
std::uint8_t mark_kind(std::optional<app::Status> status, std::optional<tarnwick_core::agent_state::AgentState> state);

/// The mark of session `id` at `time` seconds of the interface clock: a
/// session that needs the user blinks (full, then 0.35, in half seconds).
RowMark row_mark(const std::map<std::string, app::Status>& statuses,
                 const std::map<std::string, tarnwick_core::agent_state::AgentState>& states, const std::string& id,
                 double time);

/// How long an animated mark waits for its next frame, in milliseconds (0: not animated).
int mark_repaint_ms(const RowMark& mark);

/// "2025-03-01 09:30 UTC" for "2025-03-01T09:30:12Z"; any other text as it is.
std::string short_date(std::string_view text);

/// What the hover text of a row says besides the session itself.
struct TooltipFacts {
  std::optional<app::Status> status;
  std::optional<tarnwick_core::agent_state::AgentState> state;
  std::optional<std::uint8_t> review;         ///< 0 finished without changes, 1 changes wait for review
  const std::string* lookup_error = nullptr;  ///< the last look-up of the agent's own id failed so
  std::optional<std::string> cloud_label;     ///< the machine of a session in the cloud
  const std::string* cloud_note = nullptr;    ///< what the cloud last said of it
};

/// The row's hover text, one fact a line: agent, branch, update time, then
/// what is known of its state, its id and its cloud machine.
std::string session_tooltip(const tarnwick_core::model::Session& session, const TooltipFacts& facts,
                            const std::vector<tarnwick_core::settings::CustomAgent>& custom_agents);

/// The label of a session's cloud machine: the host's name, else its id.
std::string cloud_label(const std::vector<tarnwick_core::settings::CloudHost>& hosts, const std::string& host_id);

/// `text` on one line of at most `max_width` points as `width_of` measures
/// it: whole when it fits, else cut at a character boundary and ended with
/// "…" (just "…", or nothing, when even that does not fit).
std::string truncated(std::string_view text, float max_width, float (*width_of)(std::string_view));

}  // namespace tarnwick::sidebar
