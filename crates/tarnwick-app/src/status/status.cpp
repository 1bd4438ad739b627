/*
 * Turns the store's sessions into a batch of status requests, and turns a batch into a report on
 * what each agent is doing. On one side BatchCache builds the request list and answers with a
 * repeat while nothing in it changed. On the other, check lists the tmux panes, works out states,
 * turn keys, branch changes and halts for the live sessions, and logs new failures. AgentReader
 * sits beneath that pass and keeps parsed files and captured panes between passes, keyed by file
 * stamps and output times. diff then reduces two reports to what separates them.
 */
#include <tarnwick_app/status/status.hpp>

#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include <platform/environment.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/supervision/claude_pane.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/metrics/git.hpp>
#include <tarnwick_core/metrics/state_files.hpp>
#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/supervision/trust_pane.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::status {

using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;
namespace agent_state = tarnwick_core::agent_state;
namespace metrics = tarnwick_core::metrics;
namespace tmux = tarnwick_core::tmux;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a state is added. A value outside the cases yields an empty view.
std::string_view agent_state_label(AgentState state) {
  using platform::lang::tr;
  switch (state) {
    case AgentState::Busy: return tr("Working", "Trabajando");
    case AgentState::Idle: return tr("Finished its turn", "Terminó su turno");
    case AgentState::Permission: return tr("Waiting for your permission", "Espera tu permiso");
    case AgentState::Question: return tr("Asked you a question", "Te hizo una pregunta");
    case AgentState::Error: return tr("The turn ended with an error", "El turno terminó con un error");
  }
  return {};
}

// The fields copied here are the ones BatchCache::matches compares, the default branch by way of
// the kept project list. A field added here needs a check there too, or a change in it alone would
// be answered with a repeat.
StatusRequest request_for(const Session& s, const tarnwick_core::model::Project& project) {
  return StatusRequest{s.id, s.tmux_name, s.agent, s.cwd.native(), s.agent_session_id, project.default_branch};
}

namespace {

// The entries of `after` that `before` lacks or holds otherwise go to
// `changed`, the keys of `before` that `after` lacks to `gone`: one walk
// over both maps in key order.
template <typename V>
void diff_map(const std::map<std::string, V>& before, const std::map<std::string, V>& after,
              std::map<std::string, V>& changed, std::set<std::string>& gone) {
  // For example {a:1, b:2, c:3} against {b:2, c:4, d:5}: a is gone, b is equal and skipped, c:4
  // and d:5 go to `changed`.
  auto b = before.begin();
  auto a = after.begin();
  while (b != before.end() || a != after.end()) {
    // The smaller key goes first, and an exhausted side counts as larger than any key. Keys
    // therefore come out in ascending order, which makes the end of each output the right
    // insertion hint.
    if (a == after.end() || (b != before.end() && b->first < a->first)) {
      gone.insert(gone.end(), b->first);
      ++b;
    } else if (b == before.end() || a->first < b->first) {
      changed.emplace_hint(changed.end(), *a);
      ++a;
    } else {
      if (!(a->second == b->second)) changed.emplace_hint(changed.end(), *a);
      ++a;
      ++b;
    }
  }
}

}  // namespace

StatusDelta diff(const StatusReport& before, const StatusReport& after) {
  StatusDelta d;
  // Both set differences need sorted input, which std::set gives. A name in both reports lands in
  // neither output.
  std::set_difference(after.alive.begin(), after.alive.end(), before.alive.begin(), before.alive.end(),
                      std::inserter(d.changed.alive, d.changed.alive.end()));
  std::set_difference(before.alive.begin(), before.alive.end(), after.alive.begin(), after.alive.end(),
                      std::inserter(d.gone_alive, d.gone_alive.end()));
  diff_map(before.states, after.states, d.changed.states, d.gone_states);
  diff_map(before.halts, after.halts, d.changed.halts, d.gone_halts);
  diff_map(before.changes, after.changes, d.changed.changes, d.gone_changes);
  diff_map(before.turn_keys, after.turn_keys, d.changed.turn_keys, d.gone_turn_keys);
  // Copied whole, so there is no set of gone entries for it: whoever applies the delta replaces
  // the old set.
  d.changed.wheel = after.wheel;
  return d;
}

namespace {

// Two different ids share a digest with a chance of one in 2^64.
std::uint64_t project_digest(std::string_view id) { return XXH3_64bits(id.data(), id.size()); }

}  // namespace

// One walk over the store without building anything: the projects (ids in
// order, default branches) as kept, and each session where it was, with
// its project, its place in the batch and what its request carries.
bool BatchCache::matches(const tarnwick_core::store::Store& store) const {
  // Past this point `sent_` is set, which the lookup by position below depends on.
  if (!built_) return false;
  const auto& projects = store.state.projects;
  const auto& sessions = store.state.sessions;
  // The equal sizes also keep the indexed loops below within `projects_` and `slots_`.
  if (projects.size() != projects_.size() || sessions.size() != slots_.size()) return false;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (projects[i].id != projects_[i].first || projects[i].default_branch != projects_[i].second) return false;
  }
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const Session& s = sessions[i];
    const Slot& slot = slots_[i];
    // The digest ties a session to its project without a string compare. Together with the project
    // loop above it also covers the request's default branch, which is why that field is not
    // compared below.
    if (s.remote.has_value() != slot.remote || project_digest(s.project_id) != slot.project) return false;
    // A session left out of the batch has no request to compare; its remote flag and project were
    // all that mattered.
    if (!slot.position) continue;
    const StatusRequest& r = (*sent_)[*slot.position];
    if (r.id != s.id || r.tmux_name != s.tmux_name || r.agent != s.agent || r.cwd != s.cwd.native() ||
        r.agent_session_id != s.agent_session_id) {
      return false;
    }
  }
  return true;
}

StatusBatch BatchCache::next(const tarnwick_core::store::Store& store) {
  // The cheap answer: an unchanged generation skips even the walk in `matches`.
  if (built_ && checked_at_ == store.content_generation()) return StatusBatch{{}, true};
  if (matches(store)) {
    // The store changed, but nothing the requests carry did. Noting the generation lets the next
    // call stop at the check above instead of walking again.
    checked_at_ = store.content_generation();
    return StatusBatch{{}, true};
  }
  // A fresh list: the status thread may still hold the last one.
  auto made = std::make_shared<std::vector<StatusRequest>>();
  // Room for every session, an upper bound since remote ones are left out.
  made->reserve(store.state.sessions.size());
  // The keys are views into the texts of the old list, so both maps are emptied before `sent_`
  // lets go of it further down.
  by_id_.clear();
  by_tmux_.clear();
  const auto& sessions = store.state.sessions;
  slots_.assign(sessions.size(), Slot{});
  const auto by_project = store.sessions_by_project();
  for (std::size_t i = 0; i < by_project.size(); ++i) {
    for (const Session* s : by_project[i]) {
      if (s->remote) continue;
      // The pointer difference gives the session's index in the store, so the pointers must point
      // into this same vector. Slots follow store order, positions follow project order: with
      // session 0 in the second project and session 1 in the first, slot 0 gets position 1 and
      // slot 1 gets position 0.
      slots_[std::size_t(s - sessions.data())].position = made->size();
      made->push_back(request_for(*s, store.state.projects[i]));
    }
  }
  // A second loop over all sessions, because the one above passes over remote ones, and `matches`
  // must notice when one of those turns local or moves to another project.
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    slots_[i].project = project_digest(sessions[i].project_id);
    slots_[i].remote = sessions[i].remote.has_value();
  }
  projects_.clear();
  for (const auto& p : store.state.projects) projects_.emplace_back(p.id, p.default_branch);
  // The maps are filled only once the list is complete: their keys view strings inside its
  // elements, and those must not move afterwards. Handing the pointer to `sent_` leaves the
  // elements in place. On a duplicate id or tmux name the first position stays.
  for (std::size_t k = 0; k < made->size(); ++k) {
    by_id_.try_emplace((*made)[k].id, k);
    by_tmux_.try_emplace((*made)[k].tmux_name, k);
  }
  sent_ = std::move(made);
  built_ = true;
  checked_at_ = store.content_generation();
  return StatusBatch{sent_, false};
}

const std::vector<StatusRequest>& BatchCache::requests() const {
  // Before the first batch there is no list to refer to, so the reference goes to a lasting empty
  // one.
  static const std::vector<StatusRequest> NONE;
  return sent_ ? *sent_ : NONE;
}

std::optional<std::size_t> BatchCache::position(const std::string& id) const {
  auto found = by_id_.find(id);
  return found == by_id_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::size_t> BatchCache::position_of_tmux(const std::string& tmux_name) const {
  auto found = by_tmux_.find(tmux_name);
  return found == by_tmux_.end() ? std::nullopt : std::optional(found->second);
}

// The pointers lead into `sessions` and hold only while that vector is neither changed nor
// destroyed.
std::vector<const Session*> local_sessions(const std::vector<Session>& sessions) {
  std::vector<const Session*> local;
  for (const Session& s : sessions) {
    if (!s.remote) local.push_back(&s);
  }
  return local;
}

std::vector<std::string> ids_to_refresh(const std::vector<Session>& sessions, const StatusReport& report, Agent kind) {
  std::vector<std::string> ids;
  for (const Session* s : local_sessions(sessions)) {
    // The report names live sessions by tmux name, while the result carries session ids.
    if (s->agent == kind && !s->agent_session_id && report.alive.contains(s->tmux_name)) ids.push_back(s->id);
  }
  return ids;
}

std::vector<std::string> codex_ids_to_refresh(const std::vector<Session>& sessions, const StatusReport& report) {
  return ids_to_refresh(sessions, report, Agent::Codex);
}

std::vector<const Session*> ended_turns(const std::vector<Session>& sessions, const std::map<std::string, AgentState>& now,
                                       const std::map<std::string, AgentState>& before) {
  std::vector<const Session*> ended;
  for (const Session* s : local_sessions(sessions)) {
    auto state = now.find(s->id);
    auto earlier = before.find(s->id);
    // Busy then Idle counts as ended, and so does Busy then Permission. Permission then Idle does
    // not, since the earlier state was already not busy. A session without a state now is skipped,
    // whatever it had before.
    if (state != now.end() && state->second != AgentState::Busy &&
        (earlier == before.end() || earlier->second == AgentState::Busy))
      ended.push_back(s);
  }
  return ended;
}

AgentSources sources_from_env(fs::path hook_dir) {
  AgentSources sources{std::move(hook_dir), std::nullopt};
  if (auto home = platform::environment::non_empty("HOME")) sources.home = fs::path(*home);
  if (auto data = platform::environment::non_empty("XDG_DATA_HOME")) sources.data_home = fs::path(*data);
  return sources;
}

std::expected<std::optional<FileStamp>, std::string> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is not a folder, so the file cannot exist either. Other
    // errors, such as denied access, are reported rather than taken for a missing file.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::unexpected(fmt::format("could not read {}: {}", path.string(), std::strerror(errno)));
  }
  return FileStamp{std::uint64_t(st.st_size), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

namespace {

// Puts a file's modification time on the clock of the hooks' state tokens, so that state_of can
// compare the two.
agent_state::Clock::time_point time_of(const FileStamp& stamp) {
  auto since = std::chrono::seconds(stamp.sec) + std::chrono::nanoseconds(stamp.nsec);
  return agent_state::Clock::time_point{std::chrono::duration_cast<agent_state::Clock::duration>(since)};
}

}  // namespace

// Runs before any read of the pass; the readers add to both sets as they go, and end_pass judges
// the caches by them.
void AgentReader::begin_pass() {
  seen_.clear();
  keys_seen_.clear();
}

// Must come after the reads that mark entries as seen. Called earlier, it would drop live entries
// and the next pass would parse their files again.
void AgentReader::end_pass() {
  std::erase_if(activity_, [&](const auto& entry) { return !seen_.contains(entry.first); });
  std::erase_if(states_, [&](const auto& entry) { return !keys_seen_.contains(entry.first); });
  // Grok's known paths are keyed by conversation id alone, so the ids are taken out of the seen
  // keys first.
  std::set<std::string> ids;
  for (const StateKey& key : keys_seen_) ids.insert(key.second);
  std::erase_if(grok_events_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

// Must run before the pass's first call to `pane`, which judges its kept texts by these times.
void AgentReader::set_listing(std::map<std::string, std::int64_t> activity) {
  listing_ = std::move(activity);
  std::erase_if(panes_, [&](const auto& entry) { return !listing_.contains(entry.first); });
}

std::expected<std::string, tmux::TmuxError> AgentReader::pane(const std::string& tmux_name) {
  auto listed = listing_.find(tmux_name);
  auto kept = panes_.find(tmux_name);
  // Output in the second of the capture may have come after it: only an
  // earlier second proves the kept text is still the pane's.
  if (listed != listing_.end() && kept != panes_.end() && listed->second > 0 && listed->second < kept->second.captured)
    return kept->second.text;
  // Taken before the capture, so output that arrives while it runs carries this second or a later
  // one and forces a new capture next time.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto text = tmux::capture_pane(tmux_name);
  ++captures_;
  if (!text) {
    // Without this, a later call could hand out the text from before the failure.
    panes_.erase(tmux_name);
    return text;
  }
  panes_.insert_or_assign(tmux_name, KeptPane{*text, now});
  return text;
}

std::expected<std::optional<fs::path>, std::string> AgentReader::transcript(const StatusRequest& r) {
  if (!sources_.home || !r.agent_session_id) return std::nullopt;
  if (r.agent == Agent::Codex) {
    const std::string& id = *r.agent_session_id;
    // Finding a rollout means a search of the sessions folder, so the path is remembered by id. It
    // is used only while the file still exists; otherwise the search runs again.
    if (auto known = rollouts_.find(id); known != rollouts_.end()) {
      std::error_code ec;
      if (fs::exists(known->second, ec)) return known->second;
    }
    auto found = metrics::codex::find_rollout(sources_.codex_sessions(), id);
    if (!found) {
      // Not remembered, so a rollout that appears later is found by a later call.
      if (found.error().kind == metrics::MetricsErrorKind::NotFound) return std::nullopt;
      return std::unexpected(found.error().text());
    }
    rollouts_[id] = *found;
    return *found;
  }
  if (r.agent != Agent::ClaudeCode) return std::nullopt;
  auto hooked = agent_state::read_agent_session_id(sources_.hook_dir, r.id);
  if (!hooked) return std::unexpected("could not read " + hooked.error().message);
  // The id the hooks recorded wins over the one in the request, which serves only when the hooks
  // left none.
  const std::string& conversation = hooked->value_or(*r.agent_session_id);
  return metrics::claude::transcript_path_in(sources_.claude_projects(), r.cwd, conversation);
}

std::expected<std::optional<Activity>, std::string> AgentReader::activity(Agent agent, const fs::path& path) {
  // Marked before anything can fail, so a passing read error does not cost the cached entry at the
  // end of the pass.
  seen_.insert(path);
  auto stamp = file_stamp(path);
  if (!stamp) return std::unexpected(stamp.error());
  if (!*stamp) {
    activity_.erase(path);
    return std::nullopt;
  }
  auto cached = activity_.find(path);
  // The stamp was taken before the text is read. If the file grows in between, the entry keeps the
  // older stamp, the next call sees a different one, and the file is parsed again.
  if (cached == activity_.end() || !(cached->second.stamp == **stamp)) {
    auto text = metrics::read_text(path);
    if (!text) {
      if (text.error().kind == metrics::MetricsErrorKind::NotFound) {
        activity_.erase(path);
        return std::nullopt;
      }
      // The old entry stays with its old stamp, so the next call tries the read again.
      return std::unexpected(text.error().text());
    }
    ++reads_;
    metrics::AgentMetrics m = agent == Agent::Codex ? metrics::codex::parse(*text) : metrics::claude::parse(*text);
    CachedActivity entry{**stamp, m.turn_open, std::nullopt, m.turn_error, m.turn_key};
    // A prompt is pending only while no answer follows it; state_of looks for this text in the
    // pane to detect a rewind.
    if (m.user_spoke_last) entry.pending_prompt = m.last_user_text;
    cached = activity_.insert_or_assign(path, std::move(entry)).first;
  }
  const CachedActivity& a = cached->second;
  // The entry stays cached although the caller gets nothing, so halt_error and turn_key can still
  // answer for this path.
  if (a.turn_open == metrics::TurnOpen::Undetermined) return std::nullopt;
  return Activity{time_of(a.stamp), a.turn_open == metrics::TurnOpen::Open, a.pending_prompt};
}

// Reads no file: `activity` must have run for this path first, or the answer is none or dates from
// an earlier read.
std::optional<std::string> AgentReader::halt_error(const fs::path& path) const {
  auto cached = activity_.find(path);
  return cached == activity_.end() ? std::nullopt : cached->second.turn_error;
}

std::optional<std::string> AgentReader::turn_key(const fs::path& path) const {
  auto cached = activity_.find(path);
  return cached == activity_.end() ? std::nullopt : cached->second.turn_key;
}

// Needs `home` to be set, which state_of_files checks first. That holds for OpenCode even with a
// data folder set, because the fallback built from `home` is evaluated either way.
std::expected<std::optional<fs::path>, std::string> AgentReader::state_file(const StatusRequest& r, const std::string& id) {
  switch (r.agent) {
    case Agent::OpenCode: return sources_.opencode_database();
    case Agent::Antigravity: return metrics::antigravity::transcript_path(sources_.antigravity_root(), id);
    case Agent::Grok: {
      // The remembered path is used only while it is still a regular file; otherwise the folder is
      // searched again and the entry replaced or erased.
      if (auto known = grok_events_.find(id); known != grok_events_.end()) {
        std::error_code ec;
        if (fs::is_regular_file(known->second, ec)) return known->second;
      }
      auto found = metrics::grok::events_path(sources_.grok_sessions(), id);
      if (!found) return std::unexpected(fmt::format("could not list {}: {}", found.error().path.string(), found.error().message));
      if (*found) grok_events_.insert_or_assign(id, **found);
      else grok_events_.erase(id);
      return *found;
    }
    default: return std::nullopt;
  }
}

std::expected<std::optional<AgentState>, std::string> AgentReader::state_of_files(const StatusRequest& r) {
  if (!sources_.home || !r.agent_session_id) return std::nullopt;
  const std::string& id = *r.agent_session_id;
  // Every agent but OpenCode goes through the Antigravity check, Grok included. It comes before
  // the id is used to find or query a file.
  auto valid = r.agent == Agent::OpenCode ? tarnwick_core::agent::valid_opencode_id(id)
                                          : tarnwick_core::agent::valid_antigravity_id(id);
  if (!valid) return std::unexpected(valid.error().text());
  auto file = state_file(r, id);
  if (!file) return std::unexpected(file.error());
  if (!*file) return std::nullopt;
  const fs::path& path = **file;
  // OpenCode keeps its conversations in one database, so the path alone would mix up the states of
  // different sessions.
  StateKey key{path, id};
  keys_seen_.insert(key);
  auto stamp = file_stamp(path);
  if (!stamp) return std::unexpected(stamp.error());
  // SQLite in write-ahead mode puts commits in this side file and may leave the database itself
  // untouched, so its stamp counts too. Where no such file exists, both sides compare as absent.
  auto wal = file_stamp(fs::path(path.native() + "-wal"));
  if (!wal) return std::unexpected(wal.error());
  // An empty log holds nothing beyond the database; our own read-only open
  // leaves one behind where there was none, which must not count as a change.
  if (*wal && (*wal)->size == 0) *wal = std::nullopt;
  if (!*stamp) {
    states_.erase(key);
    return std::nullopt;
  }
  // Both stamps must match: a new commit can show in the log alone, a checkpoint in the database.
  if (auto cached = states_.find(key);
      cached != states_.end() && cached->second.stamp == **stamp && cached->second.wal == *wal)
    return cached->second.state;
  ++reads_;
  metrics::StateReading read = r.agent == Agent::OpenCode ? metrics::opencode::read(path, id)
                               : r.agent == Agent::Grok   ? metrics::grok::read(path)
                                                          : metrics::antigravity::read(path);
  if (!read) {
    // Not stored, so this answer does not come from the cache on the next pass.
    if (read.error().kind == metrics::MetricsErrorKind::NotFound) return std::nullopt;
    return std::unexpected(read.error().text());
  }
  // The stamps are from before the read, so a write that landed during it shows as a change next
  // time.
  states_.insert_or_assign(key, CachedState{**stamp, *wal, *read});
  return *read;
}

namespace {

using Failures = std::vector<std::pair<std::string, std::string>>;

// The live sessions of the batch with their current panes, one listing per
// server; a server that cannot be listed counts as having none. Legacy names
// found absent are forgotten.
std::map<std::string, tmux::PaneModes> living(const std::vector<StatusRequest>& batch) {
  std::map<std::string, tmux::PaneModes> alive;
  // Unset means not listed yet. A failed listing sets an empty map, so each server is asked at
  // most once per pass, and only when the batch names a session on it.
  std::optional<std::map<std::string, tmux::PaneModes>> own;
  std::optional<std::map<std::string, tmux::PaneModes>> legacy;
  auto panes_on = [](tmux::TmuxServer server) {
    std::map<std::string, tmux::PaneModes> panes;
    auto listed = tmux::list_pane_modes(server);
    if (listed) {
      for (tmux::PaneModes& p : *listed) {
        // Copied out first, because `p`, which holds the name, is moved in the same call. When a
        // session is listed more than once, the last entry wins.
        std::string name = p.session;
        panes.insert_or_assign(std::move(name), std::move(p));
      }
    }
    return panes;
  };
  for (const StatusRequest& r : batch) {
    const tmux::TmuxServer server = tmux::server_for(r.tmux_name);
    auto& panes = server == tmux::TmuxServer::Legacy ? legacy : own;
    if (!panes) panes = panes_on(server);
    if (auto found = panes->find(r.tmux_name); found != panes->end()) alive.insert_or_assign(r.tmux_name, found->second);
    else if (server == tmux::TmuxServer::Legacy) tmux::forget_legacy(r.tmux_name);
  }
  return alive;
}

// The agent state of one alive session, by the rules of its agent.
std::expected<std::optional<AgentState>, std::string> state_of(AgentReader& reader, const StatusRequest& r) {
  // The token pairs a state with the time it was written; none means the hooks have recorded
  // nothing for this session.
  auto token = agent_state::read_state(reader.sources().hook_dir, r.id);
  if (!token) return std::unexpected("could not read " + token.error().message);
  std::optional<AgentState> state = *token ? std::optional((*token)->first) : std::nullopt;
  // These end the question at once, with no transcript, state file or pane read. The other states
  // may be out of date and are checked below.
  if (state == AgentState::Idle || state == AgentState::Error) return state;
  switch (r.agent) {
    case Agent::OpenCode:
    case Agent::Grok:
    case Agent::Antigravity: {
      auto files = reader.state_of_files(r);
      if (!files) return std::unexpected(files.error());
      // What the files say outranks the token, which is used only when they say nothing.
      return *files ? *files : state;
    }
    case Agent::ClaudeCode:
    case Agent::Codex: break;
    // For the remaining agents the token is the only source, so without one the state is unknown.
    default: return state;
  }
  auto path = reader.transcript(r);
  if (!path) return std::unexpected(path.error());
  std::optional<Activity> a;
  if (*path) {
    auto read = reader.activity(r.agent, **path);
    if (!read) return std::unexpected(read.error());
    a = std::move(*read);
  }
  if (*token) {
    const auto token_time = (*token)->second;
    // A finished turn overrides the token only if the transcript was written later. With a token
    // of 12:00:05, a closed turn written at 12:00:09 gives Idle, while one written at 12:00:03
    // leaves the token's state.
    if (a && !a->turn_open && a->modified > token_time) state = AgentState::Idle;
  } else if (a) {
    // Without a token the transcript decides alone; with neither, the state stays unknown.
    state = a->turn_open ? AgentState::Busy : AgentState::Idle;
  }
  // A busy Claude Code whose prompt is back in its input box was rewound.
  if (r.agent == Agent::ClaudeCode && *token && (*token)->first == AgentState::Busy && state == AgentState::Busy && a &&
      a->pending_prompt) {
    const auto now = agent_state::Clock::now();
    const auto written = (*token)->second;
    // A token less than a second old, or dated ahead of the clock, stays Busy without a pane read:
    // written at 10.4 s and checked at 11.2 s, it is only 0.8 s old.
    if (written <= now && now - written >= std::chrono::seconds(1)) {
      auto pane = reader.pane(r.tmux_name);
      if (!pane) return std::unexpected(fmt::format("could not read the pane of {}: {}", r.tmux_name, pane.error().text()));
      if (tarnwick_core::claude_pane::rewound(*pane, *a->pending_prompt) == tarnwick_core::claude_pane::Rewound::Yes)
        state = AgentState::Idle;
    }
  }
  return state;
}

// Needs the states already in the report, since only idle sessions with a default branch are
// compared.
void branch_changes(const std::vector<const StatusRequest*>& alive, StatusReport& report, ChangeWatch& watch,
                    Failures& failures) {
  std::map<std::string, const StatusRequest*> eligible;
  for (const StatusRequest* r : alive) {
    auto state = report.states.find(r->id);
    if (r->default_branch && state != report.states.end() && state->second == AgentState::Idle) eligible[r->id] = r;
  }
  // A session that leaves Idle loses its entry, so when it is idle again the comparison runs at
  // once instead of waiting out the interval, and shows what the new turn changed.
  std::erase_if(watch, [&](const auto& entry) { return !eligible.contains(entry.first); });
  const auto now = std::chrono::steady_clock::now();
  for (const StatusRequest* r : alive) {
    if (!eligible.contains(r->id)) continue;
    auto entry = watch.find(r->id);
    // A comparison made at 100 s is reused at 129 s and run again at 130 s. The age counts from
    // the start of the pass that ran it.
    if (entry != watch.end() && now >= entry->second.checked_at && now - entry->second.checked_at < std::chrono::seconds(30))
      continue;
    auto changed = tarnwick_core::metrics::git::branch_has_changes(r->cwd, *r->default_branch);
    // A failure is kept like a result, so a broken repository is also tried only once per
    // interval.
    ChangeEntry fresh{now, changed ? std::expected<bool, std::string>(*changed)
                                   : std::unexpected(fmt::format("diff of {}: {}", r->cwd, changed.error().text()))};
    watch.insert_or_assign(r->id, std::move(fresh));
  }
  // Goes over the whole watch, not just the fresh entries, so kept results appear in each report.
  // A kept failure is repeated with the same text, which log_failures then leaves unlogged.
  for (const auto& [id, entry] : watch) {
    if (entry.outcome) report.changes[id] = *entry.outcome;
    else failures.emplace_back(id + ":changes", entry.outcome.error());
  }
}

// The current turn's key of each Claude Code and Codex session, from its
// transcript (read again only when it changed).
void turn_keys(AgentReader& reader, const std::vector<const StatusRequest*>& alive, StatusReport& report,
               Failures& failures) {
  for (const StatusRequest* r : alive) {
    if (r->agent != Agent::ClaudeCode && r->agent != Agent::Codex) continue;
    auto path = reader.transcript(*r);
    if (!path) {
      // The suffix keeps this failure apart from others of the same session, which would otherwise
      // replace each other in the logged map.
      failures.emplace_back(r->id + ":turn", path.error());
      continue;
    }
    if (!*path) continue;
    // `activity` fills the cache that turn_key reads, so it goes first; an unchanged file costs
    // only a stat. For a session whose token ended state_of early, this call is what marks the
    // transcript as seen, so turn_keys must run before end_pass.
    if (auto a = reader.activity(r->agent, **path); !a) failures.emplace_back(r->id + ":turn", a.error());
    else if (auto key = reader.turn_key(**path)) report.turn_keys[r->id] = std::move(*key);
  }
}

void wheel(const std::vector<const StatusRequest*>& alive, const std::map<std::string, tmux::PaneModes>& panes,
           StatusReport& report) {
  for (const StatusRequest* r : alive) {
    if (r->agent != Agent::Codex) continue;
    auto listed = panes.find(r->tmux_name);
    if (listed == panes.end()) continue;
    const tmux::MouseProbe& p = listed->second.probe;
    // All three must hold: a Codex session on the alternate screen whose pane currently runs
    // another program, such as less, is left out.
    if (p.alternate_on && !p.mouse_any_flag && p.pane_current_command == "codex") report.wheel.insert(r->id);
  }
}

// Cursor, Gemini and Antigravity are judged by a trust prompt in their pane, Codex by the error in
// its transcript. Other agents get no halt here.
void halts(AgentReader& reader, const std::vector<const StatusRequest*>& alive, StatusReport& report,
           Failures& failures) {
  for (const StatusRequest* r : alive) {
    if (r->agent == Agent::Cursor || r->agent == Agent::Gemini || r->agent == Agent::Antigravity) {
      auto pane = reader.pane(r->tmux_name);
      if (!pane) {
        failures.emplace_back(r->id + ":halt",
                              fmt::format("could not read the pane of {}: {}", r->tmux_name, pane.error().text()));
      } else if (tarnwick_core::trust_pane::trust_prompt(r->agent, *pane)) {
        report.halts[r->id] = Halt{Halt::Kind::Trust, {}};
      }
    } else if (r->agent == Agent::Codex) {
      auto path = reader.transcript(*r);
      if (!path) {
        failures.emplace_back(r->id + ":halt", path.error());
        continue;
      }
      if (!*path) continue;
      // Refreshes the entry before halt_error reads it. turn_keys has already been through the
      // same transcript, so an unchanged file is not parsed again.
      if (auto a = reader.activity(r->agent, **path); !a) {
        failures.emplace_back(r->id + ":halt", a.error());
      } else if (auto text = reader.halt_error(**path)) {
        report.halts[r->id] = Halt{Halt::Kind::Error, *text};
      }
    }
  }
}

// Logs each failure that is new or whose text changed since the last pass.
void log_failures(const Failures& failures, LoggedFailures& logged) {
  // Only this pass's failures go back into `logged`. The same error in passes 1 and 2 is logged
  // once; if pass 3 succeeds and pass 4 fails again, it is logged anew.
  LoggedFailures previous = std::move(logged);
  logged.clear();
  for (const auto& [key, text] : failures) {
    auto before = previous.find(key);
    if (before == previous.end() || before->second != text) app_log::error("Agent state: " + text);
    logged.insert_or_assign(key, text);
  }
}

}  // namespace

// The order of the steps matters: the listing comes before any pane read, the states before the
// branch changes, and the transcript reads between begin_pass and end_pass.
StatusReport check(AgentReader& reader, ChangeWatch& changes, LoggedFailures& logged, const std::vector<StatusRequest>& batch) {
  StatusReport report;
  const std::map<std::string, tmux::PaneModes> panes = living(batch);
  std::map<std::string, std::int64_t> activity;
  for (const auto& [name, pane] : panes) {
    report.alive.insert(name);
    activity.emplace(name, pane.activity);
  }
  reader.set_listing(std::move(activity));
  // Points into `batch`, which stays unchanged for the length of the pass.
  std::vector<const StatusRequest*> alive;
  for (const StatusRequest& r : batch) {
    // Dead sessions are listed too, so a reader of the report can tell a session that was not
    // alive from one that was not asked about.
    report.polled.push_back(r.tmux_name);
    if (report.alive.contains(r.tmux_name)) alive.push_back(&r);
  }
  Failures failures;
  reader.begin_pass();
  for (const StatusRequest* r : alive) {
    auto state = state_of(reader, *r);
    // A failed read and an unknown state both leave the session out of `states`; only the failure
    // is logged.
    if (!state) failures.emplace_back(r->id, fmt::format("{}: {}", r->tmux_name, state.error()));
    else if (*state) report.states[r->id] = **state;
  }
  turn_keys(reader, alive, report, failures);
  reader.end_pass();
  branch_changes(alive, report, changes, failures);
  wheel(alive, panes, report);
  halts(reader, alive, report, failures);
  log_failures(failures, logged);
  return report;
}

}  // namespace tarnwick::status
