#include <tarnwick_app/pemma/notch.hpp>

#include <tarnwick_app/workspace/dialogs.hpp>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include <tarnwick_app/app_log.hpp>
#include <tarnwick_app/workspace/sidebar/order.hpp>
#include <tarnwick_app/workspace/views/chat_send.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/project_color.hpp>
#include <tarnwick_core/tmux.hpp>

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

auto agent_label(const tarnwick_core::store::State& state, const Session& s) -> std::string {
  if (s.agent != Agent::Custom) {
    static constexpr std::array<std::pair<Agent, std::string_view>, 8> labels = {{
        {Agent::ClaudeCode, "Claude Code"}, {Agent::Codex, "Codex"}, {Agent::Shell, "terminal"},
        {Agent::Cursor, "Cursor"}, {Agent::Gemini, "Gemini"}, {Agent::OpenCode, "OpenCode"},
        {Agent::Grok, "Grok"}, {Agent::Antigravity, "Antigravity"}}};
    for (auto [agent, label] : labels)
      if (agent == s.agent) return std::string(label);
    return std::string(tarnwick_core::model::agent_name(s.agent));
  }
  for (const auto& custom : state.settings.custom_agents)
    if (s.custom_agent && custom.id == *s.custom_agent) return custom.name;
  return "personalizado";
}

auto mark_of(std::optional<app::Status> status, std::optional<AgentState> agent)
    -> std::pair<link::Mark, std::string> {
  using link::Mark;
  if (!status) return {Mark::Unknown, std::string(tr("Checking…", "Comprobando…"))};
  if (*status == app::Status::Stopped) return {Mark::Stopped, std::string(tr("Stopped", "Detenida"))};
  if (*status == app::Status::Resumable) return {Mark::Resumable, std::string(tr("Resumable", "Reanudable"))};
  if (!agent) return {Mark::Active, std::string(tr("Active", "Activa"))};
  switch (*agent) {
    case AgentState::Busy: return {Mark::Working, std::string(tr("Working", "Trabajando"))};
    case AgentState::Idle: return {Mark::Finished, std::string(tr("Finished", "Terminado"))};
    case AgentState::Permission: return {Mark::NeedsYou, std::string(tr("Needs permission", "Necesita permiso"))};
    case AgentState::Question: return {Mark::NeedsYou, std::string(tr("Has a question", "Tiene una pregunta"))};
    case AgentState::Error: return {Mark::Error, std::string(tr("Error", "Error"))};
  }
  return {Mark::Unknown, std::string(tr("Checking…", "Comprobando…"))};
}

template <class M>
auto lookup(const M& map, const std::string& key) -> std::optional<typename M::mapped_type> {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

auto session_look(std::string_view session_id) -> tarnwick_core::office::Look {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : session_id) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return {std::uint8_t(h % 4), std::uint8_t((h >> 8) % 5), std::uint8_t((h >> 24) % 3)};
}

auto feed_rows(const tarnwick_core::store::Store& store)
    -> std::vector<std::pair<const tarnwick_core::model::Project*, std::vector<const Session*>>> {
  std::vector<std::pair<const tarnwick_core::model::Project*, std::vector<const Session*>>> rows;
  for (const auto* project : sidebar::split_projects(store.state.projects).first)
    rows.emplace_back(project, sidebar::project_rows(store, *project));
  return rows;
}

auto build_feed(const tarnwick_core::store::Store& store, const std::map<std::string, app::Status>& statuses,
                const std::map<std::string, AgentState>& agent_states,
                const std::map<std::string, std::uint64_t>& alert_times, Lang lang) -> FeedUpdate {
  platform::lang::OverrideGuard guard(lang);
  const auto& state = store.state;
  FeedUpdate out;
  out.settings = link::feed_settings(state.settings.notch_settings, lang);
  auto colors = tarnwick_core::project_color::resolve_colors(state.projects);
  for (const auto& [project, sessions] : feed_rows(store)) {
    link::FeedProject fp{project->id, project->name, std::string(PALETTE[std::size_t(colors[project->id])]), {}};
    for (const Session* session : sessions) {
      const Session& s = *session;
      auto [mark, label] = mark_of(lookup(statuses, s.id), lookup(agent_states, s.id));
      auto look = session_look(s.id);
      for (const auto& custom : state.settings.custom_agents)
        if (s.agent == Agent::Custom && s.custom_agent && custom.id == *s.custom_agent)
          look = {std::uint8_t(custom.look.skin % 4), std::uint8_t(custom.look.hair % 5),
                  std::uint8_t(custom.look.style % 3)};
      fp.sessions.push_back({s.id, s.name, agent_label(state, s), mark, std::move(label),
                             link::face_path(s.id, look).value_or(""), lookup(alert_times, s.id), look});
    }
    out.sessions.projects.push_back(std::move(fp));
  }
  return out;
}

auto send_refusal(const Session& session, std::string_view text, std::optional<app::Status> status)
    -> std::optional<link::SendRefusal> {
  if (session.agent == Agent::Shell) return link::SendRefusal::Shell;
  if (link::unsafe_text(text)) return link::SendRefusal::Unsafe;
  if (!session.tmux_name.starts_with("tarnwick-")) return link::SendRefusal::NoTerminal;
  if (status && *status != app::Status::Active) return link::SendRefusal::Stopped;
  return std::nullopt;
}

void PemmaNotch::start(app::Workspace& ws, Lang lang) {
  tried_ = true;
  lang_ = lang;
  auto app = app_ ? app_ : find_app(std::getenv("TARNWICK_PEMMA_APP"), own_dir());
  if (!app) {
    app_log::info("Pemma: no pemma next to tarnwick; the notch is off");
    return;
  }
  pemma_.start(*app, ws.store.state_dir(), lang);
}

void PemmaNotch::stop() {
  pemma_.stop();
  typing_.clear();
}

// One frame: start, stop or restart; the feed when it changed; finished
// typing jobs reported; then one request carried out.
void PemmaNotch::sync(app::Workspace& ws, bool closing) {
  Lang lang = platform::lang::OVERRIDE.value_or(platform::lang::spanish() ? Lang::Es : Lang::En);
  bool on = ws.store.state.settings.notch.value_or(true);
  if (!closing) {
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
  std::optional<FeedUpdate> update;
  if (pemma_.started()) update = build_feed(ws.store, ws.statuses, ws.agent_states, ws.alert_times, lang);
  // The desktop notifications leave to a running notch the sessions it shows.
  std::set<std::string> shown;
  if (update && pemma_.child())
    for (const auto& project : update->sessions.projects)
      for (const auto& s : project.sessions) shown.insert(s.id);
  *shown_ = std::move(shown);
  ws.alerts.notch_feed = [shown = shown_] { return *shown; };
  if (!update) return;
  pemma_.feed(std::move(*update));
  collect_sends();
  if (auto request = pemma_.take_request()) carry_out(ws, std::move(*request));
}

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
    pemma_.report({refused->id, false, refused->reason});
  } else if (auto* fresh = std::get_if<link::NewSession>(&request)) {
    if (project_exists(fresh->project)) ws.ask_new_session(fresh->project);
  } else if (auto* project = std::get_if<link::OpenProject>(&request)) {
    if (project_exists(project->project))
      for (const auto& s : state.sessions)
        if (s.project_id == project->project && !s.hidden) {
          ws.select_session(s.id);
          break;
        }
  } else if (auto* hooks = std::get_if<link::HooksStatus>(&request)) {
    hooks_status_ = *hooks;
  } else if (std::holds_alternative<link::OpenSettings>(request)) {
    app::ask_settings(ws, settings_dialog::SettingsPage::Notch);
  }
}

void PemmaNotch::send(app::Workspace& ws, const link::Send& request) {
  auto refuse = [&](link::SendRefusal reason, std::string_view why) {
    app_log::info(why);
    if (request.id) pemma_.report({*request.id, false, reason});
  };
  const Session* session = link::matching_session(ws.store.state.sessions, request.session, "");
  if (!session) return refuse(link::SendRefusal::NoSession, "Pemma: a notch send names no session of tarnwick");
  if (auto reason = send_refusal(*session, request.text, lookup(ws.statuses, session->id))) {
    static constexpr std::array<std::string_view, 11> why = {
        "", "", "Pemma: the notch text was not written: the terminal is not open", "", "", "", "", "",
        "Pemma: the notch text was not sent: the session is stopped",
        "Pemma: the notch text was not sent: the session is a shell terminal",
        "Pemma: the notch text was not sent: it is a command or holds control characters"};
    return refuse(*reason, why[std::size_t(*reason)]);
  }
  std::optional<fs::path> hook_dir;
  if (session->guide && !session->auto_mode)
    hook_dir = tarnwick_core::agent_state::hook_dir(ws.store.state_dir());
  Lang lang = platform::lang::spanish() ? Lang::Es : Lang::En;
  auto job = [hook_dir, id = session->id, tmux = session->tmux_name, text = request.text,
              lang]() -> std::optional<link::SendRefusal> {
    if (hook_dir)
      if (auto refused = chat_view::check_send(*hook_dir, id, lang)) {
        app_log::info(fmt::format("Pemma: the notch text was not sent: {}", *refused));
        return link::SendRefusal::Permission;
      }
    if (auto pasted = tarnwick_core::tmux::paste_text_then_enter(tmux, text); !pasted) {
      app_log::error(fmt::format("Could not send the notch text: {}", pasted.error().text()));
      return link::SendRefusal::PasteFailed;
    }
    return std::nullopt;
  };
  auto task = platform::window::task::Task<std::optional<link::SendRefusal>>::spawn("pemma-send", std::move(job));
  if (!task) {
    app_log::error(fmt::format("Pemma: could not start the send: {}", task.error().text()));
    if (request.id) pemma_.report({*request.id, false, link::SendRefusal::NoThread});
    return;
  }
  typing_.push_back({request.id, std::move(*task)});
}

void PemmaNotch::collect_sends() {
  for (auto it = typing_.begin(); it != typing_.end();) {
    auto polled = it->task.poll();
    if (!polled) {
      ++it;
      continue;
    }
    std::optional<link::SendRefusal> reason =
        *polled ? **polled : std::optional<link::SendRefusal>(link::SendRefusal::NoThread);
    if (it->id) pemma_.report({*it->id, !reason, reason});
    it = typing_.erase(it);
  }
}

}  // namespace tarnwick::pemma
