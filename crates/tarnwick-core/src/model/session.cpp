// JSON form of the session record and of scheduled tasks.

#include <fmt/format.h>

#include <tarnwick_core/json.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::model {

namespace {

using json::Reader;
using json::StructSpec;
using json::Writer;

constexpr std::array<std::string_view, 26> SESSION_FIELDS = {
    "id",         "project_id",   "name",        "agent",        "agent_session_id",     "cwd",
    "worktree",   "tmux_name",    "auto_mode",   "auto_respond", "name_auto",            "pinned",
    "hidden",     "depends_on",   "forked_from_agent_id",        "agent_started_at",     "agent_ids",
    "remote",     "custom_agent", "model",       "effort",       "provider",             "control",
    "guide",      "created_at",   "updated_at"};
// id, project_id, name, agent, cwd, tmux_name, auto_mode, created_at, updated_at
constexpr std::uint64_t SESSION_REQUIRED =
    (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5) | (1u << 7) | (1u << 8) | (1u << 24) | (1u << 25);
constexpr StructSpec SESSION_SPEC{"Session", SESSION_FIELDS, SESSION_REQUIRED, 26};

constexpr std::array<std::string_view, 15> TASK_FIELDS = {
    "id",        "project_id", "name",   "agent",    "model", "prompt", "rule",      "auto_mode",
    "max_minutes", "enabled",  "next_due", "paused", "runs",  "created_at", "updated_at"};
// everything but model (4), max_minutes (8), next_due (10), paused (11)
constexpr std::uint64_t TASK_REQUIRED = ((1u << 15) - 1) & ~((1u << 4) | (1u << 8) | (1u << 10) | (1u << 11));
constexpr StructSpec TASK_SPEC{"ScheduledTask", TASK_FIELDS, TASK_REQUIRED, 15};

auto read_optional_string(Reader& r) -> std::optional<std::string> {
  if (r.take_null()) return std::nullopt;
  return r.read_string();
}

void write_optional_string(Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s); else w.null();
}

auto read_agent_ids(Reader& r) -> std::map<Agent, std::string> {
  std::map<Agent, std::string> out;
  if (!r.begin_object("a map")) return out;
  std::string key;
  while (r.next_key(key)) {
    auto agent = agent_from_name(key);
    if (!agent) {
      r.fail(json::unknown_variant(key, AGENT_NAMES));
      return out;
    }
    out[*agent] = r.read_string();  // a repeated kind keeps the later id
  }
  return out;
}

}  // namespace

void write_session(Writer& w, const Session& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("project_id");
  w.string(v.project_id);
  w.key("name");
  w.string(v.name);
  w.key("agent");
  write_agent(w, v.agent);
  w.key("agent_session_id");
  write_optional_string(w, v.agent_session_id);
  w.key("cwd");
  w.path(v.cwd);
  w.key("worktree");
  if (v.worktree) write_worktree(w, *v.worktree); else w.null();
  w.key("tmux_name");
  w.string(v.tmux_name);
  w.key("auto_mode");
  w.boolean(v.auto_mode);
  w.key("auto_respond");
  w.boolean(v.auto_respond);
  w.key("name_auto");
  w.boolean(v.name_auto);
  w.key("pinned");
  w.boolean(v.pinned);
  w.key("hidden");
  w.boolean(v.hidden);
  w.key("depends_on");
  write_optional_string(w, v.depends_on);
  w.key("forked_from_agent_id");
  write_optional_string(w, v.forked_from_agent_id);
  w.key("agent_started_at");
  write_optional_string(w, v.agent_started_at);
  w.key("agent_ids");
  w.begin_object();
  for (const auto& [agent, id] : v.agent_ids) {  // std::map orders by the kinds' declared order
    w.key(agent_name(agent));
    w.string(id);
  }
  w.end_object();
  w.key("remote");
  if (v.remote) write_remote(w, *v.remote); else w.null();
  w.key("custom_agent");
  write_optional_string(w, v.custom_agent);
  w.key("model");
  write_optional_string(w, v.model);
  w.key("effort");
  if (v.effort) write_effort(w, *v.effort); else w.null();
  w.key("provider");
  if (v.provider) provider::write_provider(w, *v.provider); else w.null();
  w.key("control");
  control::write_control_set(w, v.control);
  w.key("guide");
  if (v.guide) guide::write_guide_state(w, *v.guide); else w.null();
  w.key("created_at");
  w.string(v.created_at);
  w.key("updated_at");
  w.string(v.updated_at);
  w.end_object();
}

auto read_session(Reader& r) -> Session {
  Session v;
  json::read_struct(r, SESSION_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: v.id = r.read_string(); break;
      case 1: v.project_id = r.read_string(); break;
      case 2: v.name = r.read_string(); break;
      case 3: v.agent = read_agent(r); break;
      case 4: v.agent_session_id = read_optional_string(r); break;
      case 5: v.cwd = r.read_path(); break;
      case 6:
        if (r.take_null()) v.worktree.reset();
        else v.worktree = read_worktree(r);
        break;
      case 7: v.tmux_name = r.read_string(); break;
      case 8: v.auto_mode = r.read_bool(); break;
      case 9: v.auto_respond = r.read_bool(); break;
      case 10: v.name_auto = r.read_bool(); break;
      case 11: v.pinned = r.read_bool(); break;
      case 12: v.hidden = r.read_bool(); break;
      case 13: v.depends_on = read_optional_string(r); break;
      case 14: v.forked_from_agent_id = read_optional_string(r); break;
      case 15: v.agent_started_at = read_optional_string(r); break;
      case 16: v.agent_ids = read_agent_ids(r); break;
      case 17:
        if (r.take_null()) v.remote.reset();
        else v.remote = read_remote(r);
        break;
      case 18: v.custom_agent = read_optional_string(r); break;
      case 19: v.model = read_optional_string(r); break;
      case 20:
        if (r.take_null()) v.effort.reset();
        else v.effort = read_effort(r);
        break;
      case 21:
        if (r.take_null()) v.provider.reset();
        else v.provider = provider::read_provider(r);
        break;
      case 22: v.control = control::read_control_set(r); break;
      case 23:
        if (r.take_null()) v.guide.reset();
        else v.guide = guide::read_guide_state(r);
        break;
      case 24: v.created_at = r.read_string(); break;
      default: v.updated_at = r.read_string(); break;
    }
  });
  return v;
}

void write_scheduled_task(Writer& w, const ScheduledTask& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("project_id");
  w.string(v.project_id);
  w.key("name");
  w.string(v.name);
  w.key("agent");
  write_agent(w, v.agent);
  w.key("model");
  write_optional_string(w, v.model);
  w.key("prompt");
  w.string(v.prompt);
  w.key("rule");
  schedule::write_rule(w, v.rule);
  w.key("auto_mode");
  w.boolean(v.auto_mode);
  w.key("max_minutes");
  if (v.max_minutes) w.u64(*v.max_minutes); else w.null();
  w.key("enabled");
  w.boolean(v.enabled);
  w.key("next_due");
  if (v.next_due) write_instant(w, *v.next_due); else w.null();
  w.key("paused");
  write_optional_string(w, v.paused);
  w.key("runs");
  w.begin_array();
  for (const auto& run : v.runs) write_task_run(w, run);
  w.end_array();
  w.key("created_at");
  w.string(v.created_at);
  w.key("updated_at");
  w.string(v.updated_at);
  w.end_object();
}

auto read_scheduled_task(Reader& r) -> ScheduledTask {
  ScheduledTask v;
  json::read_struct(r, TASK_SPEC, [&](std::size_t i) {
    switch (i) {
      case 0: v.id = r.read_string(); break;
      case 1: v.project_id = r.read_string(); break;
      case 2: v.name = r.read_string(); break;
      case 3: v.agent = read_agent(r); break;
      case 4: v.model = read_optional_string(r); break;
      case 5: v.prompt = r.read_string(); break;
      case 6: v.rule = schedule::read_rule(r); break;
      case 7: v.auto_mode = r.read_bool(); break;
      case 8:
        if (r.take_null()) v.max_minutes.reset();
        else v.max_minutes = r.read_u32();
        break;
      case 9: v.enabled = r.read_bool(); break;
      case 10:
        if (r.take_null()) v.next_due.reset();
        else v.next_due = read_instant(r);
        break;
      case 11: v.paused = read_optional_string(r); break;
      case 12: v.runs = json::read_list(r, read_task_run); break;
      case 13: v.created_at = r.read_string(); break;
      default: v.updated_at = r.read_string(); break;
    }
  });
  return v;
}

void write_scheduled(Writer& w, const std::vector<ScheduledTask>& tasks) {
  w.begin_array();
  for (const auto& t : tasks) write_scheduled_task(w, t);
  w.end_array();
}

auto read_scheduled(Reader& r) -> std::vector<ScheduledTask> { return json::read_list(r, read_scheduled_task); }

}  // namespace tarnwick_core::model
