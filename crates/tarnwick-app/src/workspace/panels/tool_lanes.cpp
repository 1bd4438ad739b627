/*
 * Answers three kinds of question about agent sessions: which connectors a folder has, which
 * commands an agent ran, and which subagents each session started. In each lane a request is built
 * from session data, the function given to metrics_lanes::start turns it into a reply, and apply
 * files that reply in the panel's readings. Read errors travel as values, converted to the panel's
 * Absent reasons, so a failure is shown like any other answer. Each reply carries the session id
 * of its request, and apply refuses it once another session is selected. The connectors lane also
 * has a per-folder cache, and the fleet lane keeps a reader whose state lasts between requests.
 */
#include <tarnwick_app/workspace/panels/tool_lanes.hpp>

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/lane_start.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/metrics/connectors.hpp>
#include <tarnwick_core/metrics/mcp_config.hpp>

namespace tarnwick {

namespace fs = std::filesystem;
namespace metrics = tarnwick_core::metrics;
using platform::lang::tr;
using tarnwick_core::model::Agent;

// The first test covers a missing and an empty id, so both returns below it can dereference the
// id. The shell and fleet lanes build their requests on this.
std::optional<AgentFiles> agent_files(const tarnwick_core::model::Session& s, const tarnwick_core::session::SessionEnv& env) {
  if (s.remote || !s.agent_session_id || s.agent_session_id->empty()) return std::nullopt;
  if (s.agent == Agent::ClaudeCode) return AgentFiles{s.agent, env.claude_projects, s.cwd, *s.agent_session_id};
  if (s.agent == Agent::Codex) return AgentFiles{s.agent, env.codex_sessions, s.cwd, *s.agent_session_id};
  return std::nullopt;
}

namespace mcp_lane {

// Unlike the other two lanes, this one does not need the agent's session id: the home and working
// folders are enough, so a session that has not saved its id yet can still be asked about.
std::optional<Request> request_for(const tarnwick_core::model::Session& s, const std::optional<fs::path>& home) {
  if (s.remote || s.agent != Agent::ClaudeCode || !home || home->empty()) return std::nullopt;
  return Request{s.id, *home, s.cwd};
}

Reply read(const Request& request) {
  // Both halves start as empty reasons because an expected needs a value or an error; every path
  // below overwrites them.
  Reply reply{request.session_id, std::unexpected(metrics_panel::Absent{}), std::unexpected(metrics_panel::Absent{})};
  if (auto names = metrics::mcp_config::configured_names(request.home, request.cwd)) reply.configured = std::move(*names);
  else reply.configured = std::unexpected(metrics_panel::absent_from(names.error()));
  // Must stay ahead of list_claude, which starts servers. The configured names are already in the
  // reply here, so an untrusted folder still shows them next to the reason why the live list is
  // absent.
  if (!metrics::mcp_config::trusted(request.home, request.cwd)) {
    reply.live = std::unexpected(metrics_panel::Absent{
        std::string(tr("folder not trusted", "carpeta sin confianza")),
        std::string(tr("Tarnwick runs claude mcp list only in folders that Claude Code trusts.",
                       "Tarnwick solo ejecuta claude mcp list en carpetas en las que Claude Code confía."))});
    return reply;
  }
  if (auto live = metrics::connectors::list_claude(request.cwd)) reply.live = std::move(*live);
  else reply.live = std::unexpected(metrics_panel::absent_from(live.error()));
  return reply;
}

// False means the reply belongs to another session and the readings were left untouched. Otherwise
// both halves are replaced together, so a failed live list also overwrites an earlier good one.
bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  if (reply.session_id != session_id) return false;
  readings.connectors = panel_data::ConnectorReading{std::move(reply.configured), std::move(reply.live)};
  return true;
}

// Copies out of the reply instead of moving, so the caller can still pass the same reply to apply.
// Failures are stored too, and count as fresh for as long as a good answer would.
void remember(Cache& cache, const Reply& reply) {
  if (!cache.pending) return;
  // Moving the pair out leaves the optional engaged with an emptied path. The reset below is what
  // marks the request as answered, so that a second reply is not filed under that path.
  auto [folder, asked] = std::move(*cache.pending);
  cache.pending.reset();
  cache.entries.insert_or_assign(std::move(folder), Cache::Entry{asked, panel_data::ConnectorReading{reply.configured, reply.live}});
}

// The pointer leads into the cache's own map: it stays valid while other folders are added, but a
// later answer for the same folder changes the entry behind it.
const Cache::Entry* fresh(const Cache& cache, const fs::path& cwd, std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::duration limit) {
  auto entry = cache.entries.find(cwd);
  if (entry == cache.entries.end()) return nullptr;
  // An instant later than `now` counts as age zero instead of negative. The age is then cut to
  // whole seconds: with a limit of 60 s, 59.9 s becomes 59 and is fresh, while 60.0 s is not. A
  // limit of 1.5 s would keep an entry until its age reaches 2 s.
  const auto age = now > entry->second.asked ? now - entry->second.asked : std::chrono::steady_clock::duration::zero();
  return std::chrono::floor<std::chrono::seconds>(age) < limit ? &entry->second : nullptr;
}

// Built without a read, since request_for yields no request when the home folder is unknown or
// empty. Both halves carry the same reason.
Reply no_home(std::string session_id) {
  const metrics_panel::Absent why{std::string(tr("no $HOME", "sin $HOME")),
                                  std::string(tr("The HOME variable is empty.", "La variable HOME está vacía."))};
  return Reply{std::move(session_id), std::unexpected(why), std::unexpected(why)};
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  return metrics_lanes::start(exchange, name, stack_bytes, [](Request request) { return read(request); });
}

}  // namespace mcp_lane

namespace shell_lane {

namespace cmds = metrics::commands;

// The home folder is required for Codex too, although read uses it just for Claude Code.
std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::session::SessionEnv& env,
                                   const std::optional<fs::path>& home) {
  auto files = agent_files(s, env);
  if (!files || !home || home->empty()) return std::nullopt;
  return Request{s.id, *home, std::move(*files)};
}

Reply read(const Request& request, std::chrono::system_clock::time_point now) {
  Reply reply{request.session_id, std::unexpected(metrics_panel::Absent{})};
  const AgentFiles& f = request.files;
  // A placeholder error, replaced by whichever branch runs; the stat failure returns before it is
  // looked at.
  std::expected<cmds::CommandListing, metrics::MetricsError> listing = std::unexpected(metrics::MetricsError{});
  if (f.agent == Agent::Codex) {
    listing = cmds::list_codex(f.root, f.conversation);
  } else {
    struct stat st{};
    // The owner's uid selects the tasks root. stat follows symbolic links, so a linked home gives
    // the owner of its target. On failure the whole listing is reported absent, as the uid is
    // needed to look for background tasks.
    if (::stat(request.home.c_str(), &st) != 0) {
      reply.listing = std::unexpected(
          metrics_panel::absent_from(metrics::MetricsError{metrics::MetricsErrorKind::Io, request.home, std::strerror(errno)}));
      return reply;
    }
    listing = cmds::list_claude(f.root, cmds::tasks_root(st.st_uid), f.cwd, f.conversation, now);
  }
  if (listing) reply.listing = std::move(*listing);
  else reply.listing = std::unexpected(metrics_panel::absent_from(listing.error()));
  return reply;
}

panel_data::Command command_of(const cmds::AgentCommand& c) {
  panel_data::Command out{.command = c.command,
                          .description = c.description,
                          .subagent = c.subagent,
                          .output = c.output,
                          .running = c.status.kind == cmds::StatusKind::Running,
                          .id = c.id,
                          .truncated = c.truncated,
                          .background = c.background};
  using K = panel_data::Command::Kind;
  // Two switches over one status: this one sets the typed kind, the next the translated text and
  // the failed mark. Neither has a default, so a new StatusKind needs a case in both. Exit code 2
  // gives Exited, code 2, "exit 2" and failed; code 0 gives "exit 0", not failed. An interrupted
  // command is not marked as failed.
  switch (c.status.kind) {
    case cmds::StatusKind::Running: out.kind = K::Running; break;
    case cmds::StatusKind::Exited: out.kind = K::Exited, out.code = c.status.code; break;
    case cmds::StatusKind::Done: out.kind = K::Done; break;
    case cmds::StatusKind::Interrupted: out.kind = K::Interrupted; break;
    case cmds::StatusKind::Failed: out.kind = K::Failed; break;
    case cmds::StatusKind::NoOutput: out.kind = K::NoOutput; break;
  }
  switch (c.status.kind) {
    case cmds::StatusKind::Running: out.state = tr("running", "corriendo"); break;
    case cmds::StatusKind::Exited:
      // The pattern depends on the language chosen at run time, so fmt cannot check it at compile
      // time and needs fmt::runtime. Each translation must keep its single {}.
      out.state = fmt::format(fmt::runtime(tr("exit {}", "salida {}")), c.status.code);
      out.failed = c.status.code != 0;
      break;
    case cmds::StatusKind::Done: out.state = tr("done", "hecho"); break;
    case cmds::StatusKind::Interrupted: out.state = tr("interrupted", "interrumpido"); break;
    case cmds::StatusKind::Failed:
      out.state = tr("failed", "falló");
      out.failed = true;
      break;
    case cmds::StatusKind::NoOutput:
      out.state = tr("output file gone", "sin archivo de salida");
      out.failed = true;
      break;
  }
  return out;
}

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  if (reply.session_id != session_id) return false;
  if (!reply.listing) {
    readings.commands = std::unexpected(std::move(reply.listing.error()));
    // Without this, the skipped count of an earlier listing would stand beside the new error.
    readings.commands_skipped = 0;
    return true;
  }
  std::vector<panel_data::Command> rows;
  rows.reserve(reply.listing->commands.size());
  for (const cmds::AgentCommand& c : reply.listing->commands) rows.push_back(command_of(c));
  readings.commands = std::move(rows);
  readings.commands_skipped = reply.listing->skipped;
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  // The clock is read inside the lambda, so each request is judged by the time of its own read and
  // not by the time the lane started.
  return metrics_lanes::start(exchange, name, stack_bytes,
                              [](Request request) { return read(request, std::chrono::system_clock::now()); });
}

}  // namespace shell_lane

namespace fleet_lane {

namespace sub = metrics::subagents;

// Each session gets an entry, and the order of the tests decides which reason it shows. A remote
// terminal says "on another computer", and a local terminal without an id says that terminals have
// no metrics instead of blaming the missing id. The last branch is left with agents that have an
// id but no reader here.
Request request_for(const std::string& selected, const std::vector<tarnwick_core::model::Session>& sessions,
                    const tarnwick_core::session::SessionEnv& env) {
  Request request{selected, {}};
  for (const tarnwick_core::model::Session& s : sessions) {
    using metrics_panel::Absent;
    if (auto files = agent_files(s, env)) {
      request.sessions.emplace_back(s.id, std::move(*files));
    } else if (s.remote) {
      request.sessions.emplace_back(s.id, std::unexpected(Absent{std::string(tr("on another computer", "en otro equipo")), {}}));
    } else if (s.agent == Agent::Shell || s.agent == Agent::Custom) {
      request.sessions.emplace_back(
          s.id, std::unexpected(Absent{std::string(tr("a terminal has no agent metrics", "una terminal no tiene métricas de agente")), {}}));
    } else if (!s.agent_session_id || s.agent_session_id->empty()) {
      request.sessions.emplace_back(
          s.id, std::unexpected(Absent{std::string(tr("no agent session ID", "sin id de sesión del agente")),
                                       std::string(tr("The session has not saved the ID that the agent assigns yet.",
                                                      "La sesión aún no guardó el id que asigna el agente."))}));
    } else {
      request.sessions.emplace_back(
          s.id, std::unexpected(Absent{std::string(tr("tarnwick does not read metrics for this agent", "tarnwick no lee métricas de este agente")), {}}));
    }
  }
  return request;
}

// An empty description becomes nullopt, so the panel can tell "none" from text. Working and
// finished are set separately: a state that is neither leaves both false.
panel_data::Subagent subagent_of(const sub::Subagent& s) {
  return panel_data::Subagent{.name = s.kind,
                              .kind = s.kind,
                              .description = s.description.empty() ? std::nullopt : std::optional(s.description),
                              .detail = s.last_tool,
                              .working = s.state == sub::SubagentState::Working,
                              .model = s.model,
                              .created = s.created,
                              .modified = s.modified,
                              .finished = s.state == sub::SubagentState::Finished};
}

// A session that fails gets its reason in the listings and the loop goes on, so one failure does
// not hide the others. If an id occurs twice, the later entry wins. The method changes rollouts_
// without a lock, so one reader must not be used from two threads at once.
Reply Reader::read(const Request& request, std::chrono::system_clock::time_point now) {
  Reply reply{request.session_id, {}};
  for (const auto& [id, files] : request.sessions) {
    if (!files) {
      reply.listings.insert_or_assign(id, std::unexpected(files.error()));
      continue;
    }
    std::expected<sub::SubagentListing, metrics::MetricsError> listing = std::unexpected(metrics::MetricsError{});
    if (files->agent == Agent::Codex) {
      const auto key = std::make_pair(files->root, files->conversation);
      std::optional<fs::path> rollout;
      std::error_code gone;
      // A remembered path is used while it is still a regular file, which saves a search on each
      // read. The error_code overload makes a vanished file a plain false instead of an exception,
      // and the search then replaces the old path. A failed search is not remembered, so the next
      // read tries again.
      if (auto known = rollouts_.find(key); known != rollouts_.end() && fs::is_regular_file(known->second, gone)) {
        rollout = known->second;
      } else if (auto found = metrics::codex::find_rollout(files->root, files->conversation)) {
        rollout = rollouts_.insert_or_assign(key, std::move(*found)).first->second;
      }
      // The rollout may still be empty here; the listing call is made regardless, and its result
      // decides what the session shows.
      listing = sub::list_codex_report(files->root, files->conversation, rollout, now);
    } else {
      listing = sub::list_claude_report(files->root, files->cwd, files->conversation, now);
    }
    if (listing) reply.listings.insert_or_assign(id, std::move(*listing));
    else reply.listings.insert_or_assign(id, std::unexpected(metrics_panel::absent_from(listing.error())));
  }
  return reply;
}

// Reports are built aside and then replace the old map whole, so sessions missing from this reply
// disappear from the readings.
bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply) {
  if (reply.session_id != session_id) return false;
  panel_data::SubagentReports reports;
  // Cleared first because just counts above zero are stored below: a session without an entry had
  // nothing skipped.
  readings.subagents_skipped.clear();
  for (auto& [id, listing] : reply.listings) {
    if (!listing) {
      reports.emplace(id, std::unexpected(std::move(listing.error())));
      continue;
    }
    std::vector<panel_data::Subagent> rows;
    rows.reserve(listing->subagents.size());
    for (const sub::Subagent& s : listing->subagents) rows.push_back(subagent_of(s));
    reports.emplace(id, std::move(rows));
    if (listing->skipped > 0) readings.subagents_skipped.emplace(id, listing->skipped);
  }
  readings.subagents = std::move(reports);
  return true;
}

std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes) {
  // The reader is created once and shared by the lambda and its copies, so the rollout paths found
  // for one request serve the next. Holding it by pointer also lets the lambda, whose captures are
  // const, call the non-const read.
  return metrics_lanes::start(exchange, name, stack_bytes, [reader = std::make_shared<Reader>()](Request request) {
    return reader->read(request, std::chrono::system_clock::now());
  });
}

}  // namespace fleet_lane

}  // namespace tarnwick
