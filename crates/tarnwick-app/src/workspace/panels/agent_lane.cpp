/*
 * Reads the selected session's conversation file and files the summary among the panel's readings.
 * `request_for` decides whether there is anything to read and where, `Reader::read` finds the file
 * and parses it or reuses its last summary, and `apply` stores the reply if the session still
 * matches. One `Reader` lives as long as the lane's work function, so its two caches carry over
 * from request to request.
 */
#include <tarnwick_app/workspace/panels/agent_lane.hpp>

#include <system_error>
#include <utility>

#include <tarnwick_app/workspace/panels/lane_start.hpp>

#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>

namespace tarnwick::agent_lane {

namespace fs = std::filesystem;
namespace metrics = tarnwick_core::metrics;
using tarnwick_core::model::Agent;

std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::session::SessionEnv& env) {
  if (!s.agent_session_id || s.agent_session_id->empty()) return std::nullopt;
  const std::string& id = *s.agent_session_id;
  if (s.agent == Agent::ClaudeCode) {
    // Claude Code's request already names the transcript. The Codex one below carries the sessions
    // folder, which `Reader::read` must search for the rollout.
    return Request{s.id, s.agent, metrics::claude::transcript_path_in(env.claude_projects, s.cwd, id), id};
  }
  if (s.agent == Agent::Codex) return Request{s.id, s.agent, env.codex_sessions, id};
  return std::nullopt;
}

panel_data::AgentReading reading_of(const metrics::AgentMetrics& m, Agent agent) {
  panel_data::AgentReading r{.model = m.model,
                             .context_tokens = m.context_tokens,
                             .context_window = m.context_window,
                             .mcp = m.mcp,
                             .skills_known = true,
                             .skills_read = agent == Agent::Codex,
                             .activity = {.input_tokens = m.input_tokens,
                                          .cache_write_tokens = m.cache_write_tokens,
                                          .cache_read_tokens = m.cache_read_tokens,
                                          .output_tokens = m.output_tokens,
                                          .user_turns = m.user_turns,
                                          .tool_calls = m.tool_calls,
                                          .started = m.started_at,
                                          .last_activity = m.last_activity_at},
                             .breakdown = m.context,
                             .last_reply = m.last_agent_text,
                             .compaction_summary = m.compaction_summary,
                             .last_user_text = m.last_user_text,
                             .working = std::nullopt,
                             .turn_started = m.turn_started_at};
  // A state other than open or closed leaves `working` empty, meaning unknown, which is not the
  // same as false.
  if (m.turn_open == metrics::TurnOpen::Open) r.working = true;
  else if (m.turn_open == metrics::TurnOpen::Closed) r.working = false;
  r.skills = m.skills;
  return r;
}

Reply Reader::read(const Request& request) {
  // The empty failure is a filler: each return below first replaces it with a reading or a real
  // reason.
  Reply reply{request.session_id, std::unexpected(metrics_panel::Absent{})};
  fs::path file = request.file;
  if (request.agent == Agent::Codex) {
    auto known = rollouts_.find(request.conversation);
    std::error_code gone;
    // A remembered rollout is used only while it is still a regular file; once moved or deleted it
    // is searched for again and the new path replaces the old.
    if (known == rollouts_.end() || !fs::is_regular_file(known->second, gone)) {
      auto found = metrics::codex::find_rollout(request.file, request.conversation);
      if (!found) {
        reply.agent = std::unexpected(metrics_panel::absent_from(found.error()));
        return reply;
      }
      known = rollouts_.insert_or_assign(request.conversation, std::move(*found)).first;
    }
    file = known->second;
  }
  // A file whose time and size are those of the last read is not read again.
  std::error_code failed;
  // Time and size are taken before the text is read. If the agent appends in between, the stored
  // stamp is older than the text, so the next read sees a difference and parses again; taken
  // afterwards, the stamp could hide those lines.
  const auto modified = fs::last_write_time(file, failed);
  const auto size = failed ? 0 : fs::file_size(file, failed);
  if (!failed) {
    auto seen = seen_.find(file);
    if (seen != seen_.end() && seen->second.modified == modified && seen->second.size == size) {
      reply.agent = seen->second.reading;
      return reply;
    }
  }
  auto text = metrics::read_text(file);
  if (!text) {
    seen_.erase(file);
    reply.agent = std::unexpected(metrics_panel::absent_from(text.error()));
    return reply;
  }
  const metrics::AgentMetrics m = request.agent == Agent::Codex ? metrics::codex::parse(*text) : metrics::claude::parse(*text);
  panel_data::AgentReading reading = reading_of(m, request.agent);
  if (!failed) seen_.insert_or_assign(file, Seen{modified, size, reading});
  reply.agent = std::move(reading);
  return reply;
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  // A reply can arrive after the user has picked another session; filing it would show one
  // session's figures under another.
  if (reply.session_id != session_id) return false;
  if (reply.agent) {
    readings.metrics = std::move(*reply.agent);
    readings.agent_failed.reset();
  } else {
    // Exactly one of the two is set after a reply, so an old reading does not linger beside a new
    // failure.
    readings.metrics.reset();
    readings.agent_failed = std::move(reply.agent.error());
  }
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes,
                              [reader = std::make_shared<Reader>()](Request request) { return reader->read(request); });
}

}  // namespace tarnwick::agent_lane
