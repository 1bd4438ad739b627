/*
 * Turns the store and the window's status tables into the feed the notch program shows, and
 * carries out what that program asks for. Once per frame `sync` starts, stops or restarts the
 * child, lets `FeedBuilder::update` refresh the feed, hands it on if it changed, reports finished
 * sends and takes one request. `carry_out` acts on that request; a send is checked in `send` and
 * typed by a task kept in `typing_`, whose result `collect_sends` reports in a later frame. The
 * builder keeps rows, colours and positions between frames, and `start` resets it.
 */
#include <tarnwick_app/pemma/notch.hpp>

#include <tarnwick_app/workspace/dialogs.hpp>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/status/status.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/views/chat_send.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/office/office.hpp>
#include <tarnwick_core/project/project_color.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick::pemma {

namespace fs = std::filesystem;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::lang::Lang;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;
using platform::lang::tr;

namespace {

/// The palette's RGB text by `ProjectColor`.
constexpr std::array<std::string_view, 8> PALETTE = {"#60A5FA", "#34D399", "#FBBF24", "#F87171",
                                                     "#A78BFA", "#F472B6", "#22D3EE", "#A3E635"};

// The returned view may point into the custom agents of `state`, so it is good only until those
// change; `update_session` copies it at once through `set`.
auto agent_label(const tarnwick_core::store::State& state, const Session& s) -> std::string_view {
  if (s.agent != Agent::Custom) {
    static constexpr std::array<std::pair<Agent, std::string_view>, 8> labels = {{
        {Agent::ClaudeCode, "Claude Code"}, {Agent::Codex, "Codex"}, {Agent::Shell, "terminal"},
        {Agent::Cursor, "Cursor"}, {Agent::Gemini, "Gemini"}, {Agent::OpenCode, "OpenCode"},
        {Agent::Grok, "Grok"}, {Agent::Antigravity, "Antigravity"}}};
    for (auto [agent, label] : labels)
      if (agent == s.agent) return label;
    // An agent that the table lacks falls back to the model's own name for it.
    return tarnwick_core::model::agent_name(s.agent);
  }
  for (const auto& custom : state.settings.custom_agents)
    if (s.custom_agent && custom.id == *s.custom_agent) return custom.name;
  // Reached when the session carries no custom agent id, or one that the settings do not list.
  return "personalizado";
}

// The mark and label of a session: its run state first, then its agent's
// state, with the label the rest of the window gives that state; an idle
// agent says whether its branch waits for a review.
auto mark_of(std::optional<app::Status> status, std::optional<AgentState> agent, std::optional<bool> changes)
    -> std::pair<link::Mark, std::string_view> {
  using link::Mark;
  // The run state decides before the agent's state, so a stale agent entry cannot hide a stop:
  // Stopped together with Busy still gives the mark Stopped.
  if (!status) return {Mark::Unknown, tr("Checking…", "Comprobando…")};
  if (*status == app::Status::Stopped) return {Mark::Stopped, tr("Stopped", "Detenida")};
  if (*status == app::Status::Resumable) return {Mark::Resumable, tr("Resumable", "Reanudable")};
  if (!agent) return {Mark::Active, tr("Active", "Activa")};
  switch (*agent) {
    case AgentState::Busy: return {Mark::Working, status::agent_state_label(*agent)};
    case AgentState::Idle:
      // With no entry for the branch the plain idle label stays, since nothing is known about
      // changes. An active, idle session with `changes` true gives Finished and "Waits for your
      // review".
      if (!changes) return {Mark::Finished, status::agent_state_label(*agent)};
      return {Mark::Finished, *changes ? tr("Waits for your review", "Espera tu revisión")
                                       : tr("Finished without changes", "Terminado sin cambios")};
    case AgentState::Permission:
    case AgentState::Question: return {Mark::NeedsYou, status::agent_state_label(*agent)};
    case AgentState::Error: return {Mark::Error, status::agent_state_label(*agent)};
  }
  // Reached only by a value outside the cases above. The switch has no `default`, so a compiler
  // can warn when a new state lacks its case.
  return {Mark::Unknown, tr("Checking…", "Comprobando…")};
}

// Copies the value out, so a key without an entry stays distinct from one holding a false or zero
// value: `mark_of` tells "no changes" from "not known" by it.
template <class M>
auto lookup(const M& map, const std::string& key) -> std::optional<typename M::mapped_type> {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// The rows hold pointers, not copies, so they must be made again once the records move;
// `order_key` mixes in the vectors' addresses for that reason.
auto feed_rows(const tarnwick_core::store::Store& store)
    -> std::vector<std::pair<const tarnwick_core::model::Project*, std::vector<const Session*>>> {
  std::vector<std::pair<const tarnwick_core::model::Project*, std::vector<const Session*>>> rows;
  for (const auto* project : sidebar::split_projects(store.state.projects).first)
    rows.emplace_back(project, sidebar::project_rows(store, *project));
  return rows;
}

namespace {

/// FNV-1a over what the sidebar's order and the project colours depend on,
/// and where the records lie: equal keys give the same rows.
class OrderKey {
 public:
  void add(std::string_view text) {
    for (unsigned char c : text) mix(c);
    // Ends each text with a byte that valid UTF-8 never contains, so "ab" then "c" hashes
    // differently from "a" then "bc".
    mix(0xff);
  }
  // Mixes eight bytes, lowest first. The fixed width needs no end byte.
  void add(std::uint64_t n) {
    for (int i = 0; i < 8; ++i) mix(std::uint8_t(n >> (8 * i)));
  }
  std::uint64_t value() const { return h_; }

 private:
  void mix(std::uint8_t c) {
    h_ ^= c;
    // The product wraps modulo 2^64, which is well defined for unsigned numbers and part of the
    // hash.
    h_ *= 0x100000001b3ull;
  }
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// Any further field that starts to influence the sidebar's order or the colours must be mixed in
// here too, or `update` keeps the old rows after that field changes.
auto order_key(const tarnwick_core::store::State& state) -> std::uint64_t {
  OrderKey k;
  k.add(std::uint64_t(reinterpret_cast<std::uintptr_t>(state.projects.data())));
  k.add(std::uint64_t(reinterpret_cast<std::uintptr_t>(state.sessions.data())));
  k.add(std::uint64_t(state.projects.size()));
  k.add(std::uint64_t(state.sessions.size()));
  for (const auto& p : state.projects) {
    k.add(p.id);
    // Bit 0 is the hidden flag and the colour sits above it, shifted up by one so that 0 means no
    // colour: a hidden project with colour value 2 gives 1 | 3 << 1 = 7.
    k.add(std::uint64_t(p.hidden) | std::uint64_t(p.color ? 1 + int(*p.color) : 0) << 1);
    // The count goes before the ids, so the end of one project's order cannot be taken for the
    // start of what follows.
    k.add(std::uint64_t(p.session_order.size()));
    for (const auto& id : p.session_order) k.add(id);
  }
  for (const auto& s : state.sessions) {
    k.add(s.id);
    k.add(s.project_id);
    k.add(s.updated_at);
    // Hidden takes bit 0, pinned bit 1 and the agent the bits from 2 up, so the three cannot
    // overlap.
    k.add(std::uint64_t(s.hidden) | std::uint64_t(s.pinned) << 1 | std::uint64_t(s.agent) << 2);
    k.add(s.worktree ? std::string_view(s.worktree->path.native()) : std::string_view("\0"));
  }
  return k.value();
}

/// Sets `field` to `value` when they differ, noting the change.
template <class T, class V>
void set(T& field, const V& value, bool& changed) {
  if (field == value) return;
  field = value;
  changed = true;
}

// Serves text given as a view: equal text costs one comparison, and `assign` can reuse the field's
// buffer when the text differs.
void set(std::string& field, std::string_view value, bool& changed) {
  if (field == value) return;
  field.assign(value);
  changed = true;
}

}  // namespace

// Returns whether the feed differs from the one the last call left. It tries the cheapest way
// first: equal generations end at once, a moved table redoes only the sessions its journal names,
// and otherwise every entry is compared field by field. Without a table generation `seen` is
// empty, so neither shortcut applies and the full comparison runs.
bool FeedBuilder::update(const tarnwick_core::store::Store& store, const FeedTables& tables, Lang lang) {
  const auto& state = store.state;
  // Nothing the feed reads changed: nothing to look at.
  const std::optional<Seen> seen = tables.generation ? std::optional(Seen{&store, store.generation(), state.projects.data(),
                                                                          state.sessions.data(), *tables.generation, lang})
                                                     : std::nullopt;
  if (built_ && seen && seen_ && *seen == *seen_) return false;
  // Only the tables moved: the rows and colours still stand.
  const bool same_store = seen && seen_ && seen->store == seen_->store &&
                          seen->store_generation == seen_->store_generation && seen->projects == seen_->projects &&
                          seen->sessions == seen_->sessions;
  // Kept before `seen_` is overwritten, because the journal is asked below for what happened since
  // the previous generation. `same_store` implies that it holds a value.
  const std::optional<Seen> before = seen_;
  seen_ = seen;
  platform::lang::OverrideGuard guard(lang);
  // The first call reports a change even for an empty feed, so a new child is handed one.
  bool changed = !built_;
  built_ = true;
  set(feed_.settings, link::feed_settings(state.settings.notch_settings, lang), changed);
  // The sidebar's order and the colours are worked out again only when what they depend on changed.
  const std::optional<std::uint64_t> key = same_store && rows_key_ ? rows_key_ : std::optional(order_key(state));
  // Set when the rows are rebuilt: positions may then have moved even if the number of projects is
  // the same, so the journal's shortcut must not be used.
  bool regrouped = false;
  if (!rows_key_ || rows_key_ != key) {
    rows_key_ = key;
    rows_ = feed_rows(store);
    auto colors = tarnwick_core::project_color::resolve_colors(state.projects);
    colors_.clear();
    // Colours are stored in row order, so `colors_[p]` belongs to `rows_[p]`; both must be rebuilt
    // together.
    for (const auto& row : rows_) colors_.push_back(PALETTE[std::size_t(colors[row.first->id])]);
    where_.clear();
    // Remembers for each session id its project index and its index within that project, which the
    // journal path uses to reach the row and the feed entry alike.
    for (std::size_t p = 0; p < rows_.size(); ++p) {
      for (std::size_t i = 0; i < rows_[p].second.size(); ++i) where_.emplace(rows_[p].second[i]->id, std::pair(p, i));
    }
    regrouped = true;
  }
  auto& projects = feed_.sessions.projects;
  // One session's entry, from the store and the tables.
  auto update_session = [&](const Session& s, link::FeedSession& fs) {
    // A missing table entry arrives as an empty optional. The face check below compares with the
    // id of the previous session in this slot, so it must come before `fs.id` is overwritten.
    auto [mark, label] =
        mark_of(lookup(tables.statuses, s.id), lookup(tables.agent_states, s.id), lookup(tables.branch_changes, s.id));
    // The person the office draws for the session.
    const auto look = tarnwick_core::office::session_look(s, state.settings.custom_agents);
    // The face's path follows from the id and the look: made again only when one of them changed.
    if (fs.id != s.id || !(fs.look == look)) {
      set(fs.face, std::string_view(link::face_path(s.id, look).value_or("")), changed);
      set(fs.look, look, changed);
    }
    set(fs.id, std::string_view(s.id), changed);
    set(fs.name, titles::display_name_view(s, tables.titles), changed);
    set(fs.agent, agent_label(state, s), changed);
    set(fs.mark, mark, changed);
    set(fs.label, label, changed);
    set(fs.alert_ms, lookup(tables.alert_times, s.id), changed);
  };
  // Only the tables moved, and the journal says for which sessions: their
  // entries alone are made again.
  if (same_store && !regrouped && !changed && before->lang == lang && tables.journal && projects.size() == rows_.size()) {
    // An empty answer means the journal cannot tell what moved, and control falls through to the
    // full pass.
    if (auto touched = status::touched_since(*tables.journal, before->tables, *tables.generation)) {
      for (const std::string_view id : *touched) {
        // An id without a row gives an empty range and is passed over.
        const auto [first, last] = where_.equal_range(id);
        for (auto at = first; at != last; ++at) {
          const auto [p, i] = at->second;
          update_session(*rows_[p].second[i], projects[p].sessions[i]);
        }
      }
      return changed;
    }
  }
  // Resizing keeps the entries already there, so the loop below compares against their old values.
  // A count that shrinks is noted here, as no remaining entry need differ.
  if (projects.size() != rows_.size()) {
    projects.resize(rows_.size());
    changed = true;
  }
  for (std::size_t p = 0; p < rows_.size(); ++p) {
    const auto& [project, sessions] = rows_[p];
    link::FeedProject& fp = projects[p];
    set(fp.id, std::string_view(project->id), changed);
    set(fp.name, std::string_view(project->name), changed);
    set(fp.color, colors_[p], changed);
    if (fp.sessions.size() != sessions.size()) {
      fp.sessions.resize(sessions.size());
      changed = true;
    }
    for (std::size_t i = 0; i < sessions.size(); ++i) update_session(*sessions[i], fp.sessions[i]);
  }
  return changed;
}

// The journal is passed as a pointer into `ws`, so the result must not outlive the workspace.
auto feed_tables(const app::Workspace& ws) -> FeedTables {
  return {ws.statuses, ws.agent_states, ws.branch_changes, ws.alert_times, ws.titles, ws.table_changes, &ws.table_journal};
}

// A fresh builder has nothing remembered, so this works out the whole feed; `sync` keeps its own
// builder to avoid that cost.
auto build_feed(const tarnwick_core::store::Store& store, const FeedTables& tables, Lang lang) -> FeedUpdate {
  FeedBuilder builder;
  builder.update(store, tables, lang);
  return builder.feed();
}

// The first failing check names the reason, so a stopped shell session is refused as Shell. A
// session without a status passes, and the pane check in the job of `send` decides for it.
auto send_refusal(const Session& session, std::string_view text, std::optional<app::Status> status)
    -> std::optional<link::SendRefusal> {
  if (session.agent == Agent::Shell) return link::SendRefusal::Shell;
  if (link::unsafe_text(text)) return link::SendRefusal::Unsafe;
  if (!session.tmux_name.starts_with("tarnwick-")) return link::SendRefusal::NoTerminal;
  if (status && *status != app::Status::Active) return link::SendRefusal::Stopped;
  return std::nullopt;
}

// True when the pane's foreground command is not a shell, with the user's login shell taken into
// account. A failed probe is an error rather than false, so `send` can report PasteFailed instead
// of Stopped.
auto agent_in_pane(std::string_view tmux_name) -> std::expected<bool, std::string> {
  auto probe = tarnwick_core::tmux::mouse_probe(tmux_name);
  if (!probe) return std::unexpected(probe.error().text());
  const char* login = std::getenv("SHELL");
  return !link::shell_in_pane(probe->pane_current_command, login ? login : "");
}

void PemmaNotch::start(app::Workspace& ws, Lang lang) {
  // Set before the search, so a program that is not found is not looked for again on every frame.
  // Another search comes when the setting goes off and on, or the language changes.
  tried_ = true;
  lang_ = lang;
  feed_ = FeedBuilder();  // a new child is handed the whole feed
  auto app = app_ ? app_ : find_app(std::getenv("TARNWICK_PEMMA_APP"), own_dir());
  if (!app) {
    app_log::info("Pemma: no pemma next to tarnwick; the notch is off");
    return;
  }
  pemma_.start(*app, ws.store.state_dir(), lang);
}

// What the stopped child reported goes with it: the hooks are "unknown"
// until a new one reports.
void PemmaNotch::stop() {
  // Sends still being typed are forgotten along with the child, so their results are not reported
  // to the next one.
  pemma_.stop();
  typing_.clear();
  hooks_status_.reset();
}

// One frame: start, stop or restart; the feed when it changed; finished
// typing jobs reported; then one request carried out.
void PemmaNotch::sync(app::Workspace& ws, bool closing) {
  Lang lang = platform::lang::OVERRIDE.value_or(platform::lang::spanish() ? Lang::Es : Lang::En);
  bool on = ws.store.state.settings.notch.value_or(true);
  if (!closing) {
    // Tests `tried_` rather than `started()`, so switching off also resets a start that found no
    // program.
    if (!on && tried_) {
      stop();
      tried_ = false;
      lang_.reset();
    } else if (on && !tried_) {
      start(ws, lang);
    } else if (on && lang_ && *lang_ != lang) {
      app_log::info("Pemma: the language changed; restarting the notch");
      stop();
      start(ws, lang);
    }
  }
  const bool started = pemma_.started();
  // Skipped while idle, which is harmless to the feed because `start` gives a new builder whose
  // first update reports a change.
  const bool changed = started && feed_.update(ws.store, feed_tables(ws), lang);
  // The desktop notifications leave to a running notch the sessions it shows.
  const bool running = started && pemma_.child();
  // The set also follows the child's running state: when the child ends it becomes empty, although
  // the feed itself has not changed.
  if (changed || running != shown_running_) {
    shown_running_ = running;
    std::set<std::string> shown;
    if (running)
      for (const auto& project : feed_.feed().sessions.projects)
        for (const auto& s : project.sessions) shown.insert(s.id);
    *shown_ = std::move(shown);
  }
  // The closure holds the pointer and not the set, so it sees each later replacement of `*shown_`.
  ws.alerts.notch_feed = [shown = shown_] { return *shown; };
  ws.send_office_to_pemma(pemma_);
  if (!started) return;
  if (changed) pemma_.feed(feed_.feed());
  collect_sends();
  if (auto request = pemma_.take_request()) carry_out(ws, std::move(*request));
}

// Ids come from what the notch last showed and may name records that are gone by now, so a session
// or project that cannot be found is logged and the request dropped.
void PemmaNotch::carry_out(app::Workspace& ws, link::PemmaRequest request) {
  const auto& state = ws.store.state;
  auto project_exists = [&](const std::string& id) {
    for (const auto& p : state.projects)
      if (p.id == id) return true;
    app_log::info("Pemma: a notch request names no project of tarnwick");
    return false;
  };
  if (auto* open = std::get_if<link::Open>(&request)) {
    if (auto* s = link::matching_session(state.sessions, open->session, open->cwd)) ws.select_session(s->id);
    else app_log::info("Pemma: a notch click names no session of tarnwick");
  } else if (auto* send_request = std::get_if<link::Send>(&request)) {
    send(ws, *send_request);
  } else if (auto* refused = std::get_if<link::RefusedSend>(&request)) {
    app_log::info(fmt::format("Pemma: the notch text was not sent: {}", link::refusal_log_name(refused->reason)));
    // A send already refused when its request was parsed still gets an answer, under its id.
    pemma_.report({refused->id, false, refused->reason});
  } else if (auto* fresh = std::get_if<link::NewSession>(&request)) {
    if (project_exists(fresh->project)) ws.ask_new_session(fresh->project);
  } else if (auto* project = std::get_if<link::OpenProject>(&request)) {
    if (project_exists(project->project))
      for (const auto& s : state.sessions)
        if (s.project_id == project->project && !s.hidden) {
          // Takes the first visible session in the store's order, not the sidebar's; a project
          // with none leaves the selection alone.
          ws.select_session(s.id);
          break;
        }
  } else if (auto* hooks = std::get_if<link::HooksStatus>(&request)) {
    hooks_status_ = *hooks;
  } else if (std::holds_alternative<link::OpenSettings>(request)) {
    app::ask_settings(ws, settings_dialog::SettingsPage::Notch);
  }
}

// Runs the quick checks on the frame and leaves the hook check, the pane probe and the typing to a
// task. A request without an id is treated the same, but its outcome is only logged.
void PemmaNotch::send(app::Workspace& ws, const link::Send& request) {
  auto refuse = [&](link::SendRefusal reason, std::string_view why) {
    app_log::info(why);
    if (request.id) pemma_.report({*request.id, false, reason});
  };
  const Session* session = link::matching_session(ws.store.state.sessions, request.session, "");
  if (!session) return refuse(link::SendRefusal::NoSession, "Pemma: a notch send names no session of tarnwick");
  if (auto reason = send_refusal(*session, request.text, lookup(ws.statuses, session->id))) {
    // Indexed by the number of the SendRefusal, with text only for the reasons `send_refusal`
    // returns. A new reason there, or a reordered enum, needs this table changed to match.
    static constexpr std::array<std::string_view, 11> why = {
        "", "", "Pemma: the notch text was not written: the terminal is not open", "", "", "", "", "",
        "Pemma: the notch text was not sent: the session is stopped",
        "Pemma: the notch text was not sent: the session is a shell terminal",
        "Pemma: the notch text was not sent: it is a command or holds control characters"};
    return refuse(*reason, why[std::size_t(*reason)]);
  }
  // Stays empty for a session without `guide` or with `auto_mode`, and the job then skips
  // `check_send`.
  std::optional<fs::path> hook_dir;
  if (session->guide && !session->auto_mode)
    hook_dir = tarnwick_core::agent_state::hook_dir(ws.store.state_dir());
  Lang lang = platform::lang::spanish() ? Lang::Es : Lang::En;
  // Captures copies only: the store may change or move its sessions while the job runs, so
  // `session` must not be used inside.
  auto job = [hook_dir, id = session->id, tmux = session->tmux_name, text = request.text,
              lang]() -> std::optional<link::SendRefusal> {
    if (hook_dir)
      if (auto refused = chat_view::check_send(*hook_dir, id, lang)) {
        app_log::info(fmt::format("Pemma: the notch text was not sent: {}", *refused));
        return link::SendRefusal::Permission;
      }
    // Typed only into the agent: once it has ended, its pane is a shell.
    auto agent = agent_in_pane(tmux);
    if (!agent) {
      app_log::error(fmt::format("Could not send the notch text: {}", agent.error()));
      return link::SendRefusal::PasteFailed;
    }
    if (!*agent) {
      app_log::info("Pemma: the notch text was not sent: the agent is not running in its pane");
      return link::SendRefusal::Stopped;
    }
    if (auto pasted = tarnwick_core::tmux::paste_text_then_enter(tmux, text); !pasted) {
      app_log::error(fmt::format("Could not send the notch text: {}", pasted.error().text()));
      return link::SendRefusal::PasteFailed;
    }
    // No reason means success; `collect_sends` turns it into a positive report.
    return std::nullopt;
  };
  auto task = platform::window::task::Task<std::optional<link::SendRefusal>>::spawn("pemma-send", std::move(job));
  if (!task) {
    app_log::error(fmt::format("Pemma: could not start the send: {}", task.error().text()));
    if (request.id) pemma_.report({*request.id, false, link::SendRefusal::NoThread});
    return;
  }
  // Kept even without an id, as the task still has to be polled until it ends.
  typing_.push_back({request.id, std::move(*task)});
}

// Polls without waiting, so a job that is still typing simply stays for the next frame.
void PemmaNotch::collect_sends() {
  for (auto it = typing_.begin(); it != typing_.end();) {
    auto polled = it->task.poll();
    if (!polled) {
      ++it;
      continue;
    }
    // The outer layer says the task ended, the next whether it gave a result, the inner one why it
    // refused. A job that returned Stopped is reported as false with Stopped; one that ended
    // without a result counts as NoThread.
    std::optional<link::SendRefusal> reason =
        *polled ? **polled : std::optional<link::SendRefusal>(link::SendRefusal::NoThread);
    if (it->id) pemma_.report({*it->id, !reason, reason});
    // Erasing invalidates `it`, so the loop goes on from the iterator that `erase` returns.
    it = typing_.erase(it);
  }
}

}  // namespace tarnwick::pemma
