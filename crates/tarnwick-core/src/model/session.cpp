// JSON form of the session record and of scheduled tasks.

#include <tarnwick_core/json/json_record.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::json {

using model::ScheduledTask;
using model::Session;

// One table serves both directions, so its key strings are the stored format. A C++ member can be
// renamed freely, while a changed string no longer finds the value in a state.json written before.
// A new member is lost on saving until it has an entry here.
template <>
struct record<Session> {
  static constexpr std::string_view name = "Session";
  // Need::Optional is used just for std::optional and Boxed members, which can hold nothing.
  // Need::Defaulted marks flags, the id map and the control set, whose default-constructed values
  // are usable. In via the reader stands first and the writer second; the pairs for worktree and
  // remote handle the plain value, although the members are boxed.
  static constexpr auto fields = std::tuple{
      field{"id", member<&Session::id>, Need::Required},
      field{"project_id", member<&Session::project_id>, Need::Required},
      field{"name", member<&Session::name>, Need::Required},
      field{"agent", member<&Session::agent>, Need::Required, via<model::read_agent, model::write_agent>},
      field{"agent_session_id", member<&Session::agent_session_id>, Need::Optional},
      field{"cwd", member<&Session::cwd>, Need::Required},
      field{"worktree", member<&Session::worktree>, Need::Optional, via<model::read_worktree, model::write_worktree>},
      field{"tmux_name", member<&Session::tmux_name>, Need::Required},
      field{"auto_mode", member<&Session::auto_mode>, Need::Required},
      field{"auto_respond", member<&Session::auto_respond>, Need::Defaulted},
      field{"name_auto", member<&Session::name_auto>, Need::Defaulted},
      field{"pinned", member<&Session::pinned>, Need::Defaulted},
      field{"hidden", member<&Session::hidden>, Need::Defaulted},
      field{"depends_on", member<&Session::depends_on>, Need::Optional},
      field{"forked_from_agent_id", member<&Session::forked_from_agent_id>, Need::Optional},
      field{"agent_started_at", member<&Session::agent_started_at>, Need::Optional},
      // std::map orders the kinds by their declared order; a repeated kind keeps the later id
      field{"agent_ids", member<&Session::agent_ids>, Need::Defaulted,
            Keyed{Enum<model::Agent>{model::AGENT_NAMES, "enum Agent"}}},
      field{"remote", member<&Session::remote>, Need::Optional, via<model::read_remote, model::write_remote>},
      field{"custom_agent", member<&Session::custom_agent>, Need::Optional},
      field{"model", member<&Session::model>, Need::Optional},
      field{"effort", member<&Session::effort>, Need::Optional, via<model::read_effort, model::write_effort>},
      field{"provider", member<&Session::provider>, Need::Optional,
            via<provider::read_provider, provider::write_provider>},
      field{"control", member<&Session::control>, Need::Defaulted,
            via<control::read_control_set, control::write_control_set>},
      field{"guide", member<&Session::guide>, Need::Optional, via<guide::read_guide_state, guide::write_guide_state>},
      field{"created_at", member<&Session::created_at>, Need::Required},
      field{"updated_at", member<&Session::updated_at>, Need::Required},
  };
};

// The times are stored in two ways. next_due is parsed into an instant and comes back in UTC, so a
// stored 10:00+02:00 is written again as 08:00Z, while created_at and updated_at are strings that
// pass through unchanged.
template <>
struct record<ScheduledTask> {
  static constexpr std::string_view name = "ScheduledTask";
  // The pair given for runs handles one TaskRun and is applied to the vector's elements. enabled
  // is required, so its in-class default of true does not stand in for a missing key; model,
  // max_minutes, next_due and paused are the entries that may be absent.
  static constexpr auto fields = std::tuple{
      field{"id", member<&ScheduledTask::id>, Need::Required},
      field{"project_id", member<&ScheduledTask::project_id>, Need::Required},
      field{"name", member<&ScheduledTask::name>, Need::Required},
      field{"agent", member<&ScheduledTask::agent>, Need::Required, via<model::read_agent, model::write_agent>},
      field{"model", member<&ScheduledTask::model>, Need::Optional},
      field{"prompt", member<&ScheduledTask::prompt>, Need::Required},
      field{"rule", member<&ScheduledTask::rule>, Need::Required, via<schedule::read_rule, schedule::write_rule>},
      field{"auto_mode", member<&ScheduledTask::auto_mode>, Need::Required},
      field{"max_minutes", member<&ScheduledTask::max_minutes>, Need::Optional},
      field{"enabled", member<&ScheduledTask::enabled>, Need::Required},
      field{"next_due", member<&ScheduledTask::next_due>, Need::Optional,
            via<model::read_instant, model::write_instant>},
      field{"paused", member<&ScheduledTask::paused>, Need::Optional},
      field{"runs", member<&ScheduledTask::runs>, Need::Required, via<model::read_task_run, model::write_task_run>},
      field{"created_at", member<&ScheduledTask::created_at>, Need::Required},
      field{"updated_at", member<&ScheduledTask::updated_at>, Need::Required},
  };
};

}  // namespace tarnwick_core::json

namespace tarnwick_core::model {

// The record specializations have to stay above these wrappers, because a specialization must be
// declared before the first use that would instantiate the template for its type.
void write_session(json::Writer& w, const Session& v) { json::write_record(w, v); }
auto read_session(json::Reader& r) -> Session { return json::read_record<Session>(r); }
void write_scheduled_task(json::Writer& w, const ScheduledTask& v) { json::write_record(w, v); }
auto read_scheduled_task(json::Reader& r) -> ScheduledTask { return json::read_record<ScheduledTask>(r); }
void write_scheduled(json::Writer& w, const std::vector<ScheduledTask>& tasks) { json::write_value(w, tasks); }
// The list starts empty and read_value fills it in place. Nothing here checks the outcome, so the
// result means something only once the caller has seen that r.ok() holds.
auto read_scheduled(json::Reader& r) -> std::vector<ScheduledTask> {
  std::vector<ScheduledTask> tasks;
  json::read_value(r, tasks);
  return tasks;
}

}  // namespace tarnwick_core::model
