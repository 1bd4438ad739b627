#pragma once
// The turn judge seen from the window: which turn of the selected session is
// due for a verdict, the job that reads the session's last words, builds the
// extract and runs the judge on a worker, the log line of a failed run, and
// the Status card's lines from the verdict, the plan and the git figures.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/window/task.hpp>
#include <tarnwick_app/status.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/progress.hpp>
#include <tarnwick_core/turn_status.hpp>
#include <tarnwick_core/turn_status_run.hpp>

namespace tarnwick::turn_judge {

namespace ts = tarnwick_core::turn_status;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;

/// The judge's word on one turn: the verdict, or the text of its failure.
struct Entry {
  std::string turn_key;
  std::expected<ts::TurnStatus, std::string> result;
  bool operator==(const Entry&) const = default;
};

/// One judge run: the session as the transcript readers need it, the turn,
/// and what the panel knows of its plan and its repository.
struct Request {
  status::StatusRequest session;
  std::filesystem::path hook_dir;
  std::string turn_key;
  std::optional<std::vector<tarnwick_core::progress::ChecklistItem>> plan;
  std::optional<ts::GitCounts> git;
};

/// The judge itself: the agent kind and the extract to a verdict or an error.
using Judge = std::function<std::expected<ts::TurnStatus, tarnwick_core::turn_status_run::RunError>(Agent, std::string_view)>;

/// Only Claude Code and Codex judge turns.
bool judged_kind(Agent agent);

/// The log's form of a judge failure: the kind (and exit code) for the
/// failures that carry the agent's words, the whole text otherwise.
std::string log_text(const tarnwick_core::turn_status_run::RunError& error);

/// The extract's input: the session's last prompt and reply from its
/// transcript (none when it cannot be read), the plan and the git figures.
ts::ExtractInput extract_input(const Request& request);

/// Builds the extract, runs the judge and logs a failure ("Turn status: …").
Entry read_status(const Request& request, const Judge& judge);

using Job = platform::window::task::Task<Entry>;

/// The judge's state in the window: finished turns per session, the verdicts
/// and the one run in flight.
struct Lane {
  std::map<std::string, AgentState> seen;        ///< session id -> state at the last look
  std::map<std::string, std::uint64_t> turns;    ///< session id -> turns seen to end
  std::map<std::string, Entry> entries;          ///< session id -> the latest verdict
  std::optional<Job> job;
  std::string pending;                           ///< the session of the run in flight
  std::string pending_key;                       ///< and its turn
  Judge judge;                                   ///< the judge runs use; the agent's own CLI when unset
};

/// Takes a finished run's verdict in (a run that ended without one counts as its failure).
void take_finished(Lane& lane);
/// Starts judging the request's turn on a worker; the failure to start the thread, if any.
std::optional<platform::window::task::SpawnError> start(Lane& lane, Request request);

/// Takes the agent states in: a session whose agent comes to rest (Idle) has ended a turn.
void observe(Lane& lane, const std::map<std::string, AgentState>& states);
/// The key of the session's current turn.
std::string turn_key(const Lane& lane, const std::string& id);
/// True when the session's agent is at rest, its current turn has no verdict
/// yet, and no run is in flight.
bool due(const Lane& lane, const std::string& id, std::optional<AgentState> state);

/// What the Status card shows.
struct Card {
  bool analysis_on = true;
  Agent agent = Agent::ClaudeCode;
  bool in_flight = false;
  const Entry* entry = nullptr;
  std::optional<std::string> turn_key;  ///< the session's current turn
  std::optional<bool> working;          ///< absent while unknown
  /// The plan: not read yet (absent), no plan (empty inner), or its items.
  std::optional<std::optional<std::vector<tarnwick_core::progress::ChecklistItem>>> plan;
  /// The git figures: not read yet (absent), none (empty inner), or the counts.
  std::optional<std::optional<ts::GitCounts>> git;
};

/// The card's lines, top to bottom.
std::vector<panel_data::StatusLine> card_lines(const Card& card);

}  // namespace tarnwick::turn_judge
