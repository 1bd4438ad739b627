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
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/supervision/turn_status.hpp>
#include <tarnwick_core/supervision/turn_status_run.hpp>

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

/// A turn that has ended, waiting for git figures read after it ended: the
/// session, the turn, and the count of git readings to wait for.
struct GitWait {
  std::string session;
  std::string turn_key;
  std::uint64_t generation = 0;
  bool operator==(const GitWait&) const = default;
};

/// The judge's state in the window: each session's current turn as its
/// transcript names it, the verdicts, the wait for fresh git figures and
/// the one run in flight.
struct Lane {
  std::map<std::string, std::string> keys;       ///< session id -> its current turn's key, from the status pass
  std::map<std::string, Entry> entries;          ///< session id -> the latest verdict
  std::optional<GitWait> wait;
  std::optional<Job> job;
  std::string pending;                           ///< the session of the run in flight
  std::string pending_key;                       ///< and its turn
  Judge judge;                                   ///< the judge runs use; the agent's own CLI when unset
};

/// Takes a finished run's verdict in (a run that ended without one counts as its failure).
void take_finished(Lane& lane);
/// Starts judging the request's turn on a worker; the failure to start the thread, if any.
std::optional<platform::window::task::SpawnError> start(Lane& lane, Request request);

/// The key of the session's current turn; none while its transcript names none.
std::optional<std::string> turn_key(const Lane& lane, const std::string& id);
/// True when the session's agent is at rest, its transcript names its
/// current turn, that turn has no verdict yet, and no run is in flight.
bool due(const Lane& lane, const std::string& id, std::optional<AgentState> state);

/// The git figures' side of a due turn: true once a git reading asked for
/// after the turn ended has been filed. The first look at a turn starts its
/// wait for the next reading (the one after that when a reading is already
/// under way); `generation` counts the session's git readings filed so far.
bool git_fresh(Lane& lane, const std::string& id, const std::string& key, std::uint64_t generation,
               bool git_in_flight);

/// The plan as the judge and the close check take it: not read yet
/// (absent), unreadable (empty inner), or the items of the session's own
/// plan (empty when it has none or the plan found is another session's).
std::optional<std::optional<std::vector<tarnwick_core::progress::ChecklistItem>>> plan_items(
    const panel_data::Readings& readings, std::string_view session_id);

/// The git figures as the judge and the close check take them: the unpushed
/// count is unknown when it was counted against the branch itself.
tarnwick_core::turn_status::GitCounts git_counts(const panel_data::GitReading& git);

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
