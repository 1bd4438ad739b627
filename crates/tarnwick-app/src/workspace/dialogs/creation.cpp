// The Settings dialog in the Workspace: opened over the stored settings,
// run once per frame (the notch's hooks report mirrored in, the form's theme
// shown), and its events carried out: the record stored, the notch asked to
// install or remove its hooks.

#include <tarnwick_app/workspace/dialogs/creation.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <utility>

#include <platform/lang.hpp>
#include <platform/window/replay.hpp>
#include <tarnwick_app/session/agent_jobs.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_app/voice/desk.hpp>
#include <tarnwick_app/voice/macos.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace st = tarnwick_core::settings;
using settings_dialog::SettingsEvent;

// The id of the last hooks request written; each new one is larger.
std::uint64_t last_hooks_id = 0;
std::uint64_t last_settings_id = 0;

// The edited hosts with the stored Fly.io records: a host keeps its stored
// machine; an edited Fly.io host without a stored twin goes; a stored
// Fly.io host missing from the edit comes back.
std::vector<st::CloudHost> keep_fly_records(const std::vector<st::CloudHost>& stored, std::vector<st::CloudHost> edited) {
  std::vector<st::CloudHost> hosts;
  for (auto& h : edited) {
    auto twin = std::find_if(stored.begin(), stored.end(), [&](const st::CloudHost& s) { return s.id == h.id; });
    if (twin == stored.end() && h.fly) continue;
    h.fly = twin == stored.end() ? std::nullopt : twin->fly;
    hosts.push_back(std::move(h));
  }
  for (const auto& s : stored) {
    const bool kept = std::any_of(hosts.begin(), hosts.end(), [&](const st::CloudHost& h) { return h.id == s.id; });
    if (s.fly && !kept) hosts.push_back(s);
  }
  return hosts;
}

// Signing in to Claude on a cloud machine: the login dialog takes the
// settings dialog along and gives it back when it closes.
void start_cloud_sign_in(Workspace& ws, SettingsDialog& d, const std::string& host_id) {
  const auto& hosts = ws.store.state.settings.cloud_hosts;
  if (std::none_of(hosts.begin(), hosts.end(), [&](const auto& h) { return h.id == host_id; })) return;
  auto settings = std::make_shared<SettingsDialog>(std::move(d));
  ws.dialog = CloudLoginDialog{host_id, std::nullopt, std::move(settings)};
}

void close_settings(Workspace& ws) {
  ws.dialog.reset();
  ws.set_theme(theme::UiTheme(static_cast<std::uint8_t>(ws.store.state.settings.theme())));
}

}  // namespace

// Nothing over another dialog or the prompt library: a shortcut or the
// notch's request reaches here while either is open, and two modal windows
// would take the keyboard from each other.
void ask_settings(Workspace& ws, settings_dialog::SettingsPage page) {
  if (ws.dialog || ws.any_window_open()) return;
  const auto& settings = ws.store.state.settings;
  ws.dialog = Dialog(settings_dialog::open(settings, ws.hosts_in_use(), page));
  std::get<SettingsDialog>(*ws.dialog).in_use_at = ws.store.generation();
  std::get<SettingsDialog>(*ws.dialog).voice_section = std::make_unique<voice::settings_section::VoiceSection>(
      voice::settings_section::make_section(voice::macos::available_locales(), voice::settings_section::Services::real()));
  ws.sync_plugin_trust(*std::get<SettingsDialog>(*ws.dialog).plugins_section);
}

// Shape: the stored values merged in, the state written (or everything put
// back), then what takes effect at once: the agent detection, the zoom and
// the tmux status bars. The terminal font follows the stored size each frame.
std::optional<std::string> Workspace::save_settings(st::Settings edited) {
  const st::Settings old = store.state.settings;
  edited.cloud_hosts = keep_fly_records(old.cloud_hosts, std::move(edited.cloud_hosts));
  edited.fly_pending = old.fly_pending;
  edited.onboarding = old.onboarding;
  edited.app_mode = old.app_mode;
  edited.kb_opencode_model = old.kb_opencode_model;
  edited.plugins_trust = old.plugins_trust;
  auto saved = store.apply(
      [&edited](tarnwick_core::store::State& state) -> std::expected<void, tarnwick_core::store::StoreError> {
        state.settings = edited;
        return {};
      },
      true);
  if (!saved) {
    return fmt::format(fmt::runtime(tr("Could not save the settings: {}", "No se pudieron guardar los ajustes: {}")),
                       saved.error().text());
  }
  const st::Settings& now = store.state.settings;
  if (now.custom_agents != old.custom_agents) request_detection();
  apply_zoom(now.zoom_percent);  // the interface text too, not only the Workspace's sizes
  if (now.show_tmux_status != old.show_tmux_status) apply_tmux_status();
  return std::nullopt;
}

void Workspace::apply_tmux_status() {
  std::vector<std::string> names;
  for (const auto& s : store.state.sessions) names.push_back(s.tmux_name);
  auto job = agent_jobs::apply_tmux_status(std::move(names), store.state.settings.show_tmux_status);
  if (job) side_jobs_.push_back(std::move(*job));
  else report(fmt::format(fmt::runtime(tr("Could not apply the tmux bar: {}", "No se pudo aplicar la barra de tmux: {}")),
                         job.error().text()));
}

// The feed folder and the running notch's key: the notch takes only a
// request signed with the key of its own start. The message names `file`
// when the notch is not running.
std::expected<std::pair<std::filesystem::path, tarnwick_core::notch_link::LinkKey>, std::string> notch_feed(
    const Workspace& ws, std::string_view file) {
  const auto state_dir = ws.store.path.has_parent_path() ? ws.store.path.parent_path() : std::filesystem::path(".");
  const auto feed = pemma::link_folders(state_dir).feed;
  auto* notch = dynamic_cast<const pemma::PemmaNotch*>(ws.notch.get());
  auto key = notch ? notch->key() : std::nullopt;
  if (!key) return std::unexpected(fmt::format("could not write {}: the notch is not running", (feed / file).string()));
  return std::pair{feed, *key};
}

std::optional<std::string> request_notch_hooks(const Workspace& ws, tarnwick_core::notch_link::HooksAction action) {
  auto feed = notch_feed(ws, "hooks.json");
  if (!feed) return feed.error();
  auto id = pemma::request_hooks(feed->first, feed->second, action, last_hooks_id);
  if (!id) return id.error();
  last_hooks_id = *id;
  return std::nullopt;
}

// Pemma raises its own settings window on `section`; Tarnwick's window stays as it is.
std::optional<std::string> request_pemma_settings(const Workspace& ws, const std::string& section) {
  auto feed = notch_feed(ws, "show_settings.json");
  if (!feed) return feed.error();
  auto id = pemma::request_show_settings(feed->first, feed->second, section, last_settings_id);
  if (!id) return id.error();
  last_settings_id = *id;
  return std::nullopt;
}

// Shape: the notch's report and the sign-in checks mirrored in; the body
// drawn, or put back as last drawn; the message cleared when the form
// changed; the form's theme shown; the event carried out.
bool run_settings(Workspace& ws, SettingsDialog& d, bool close) {
  bool news = false;  // something from outside that the dialog shows changed
  if (auto* notch = dynamic_cast<pemma::PemmaNotch*>(ws.notch.get())) {
    const auto& status = notch->hooks_status();
    settings_dialog::HooksStatus shown = status ? std::optional(std::pair(status->installed, status->error)) : std::nullopt;
    news |= shown != d.hooks_status;
    d.hooks_status = std::move(shown);
  }
  // A session that reached a machine, or left one, while the dialog is open
  // changes which machines the Cloud page lets go.
  if (d.in_use_at != ws.store.generation()) {
    d.in_use_at = ws.store.generation();
    news |= settings_dialog::set_in_use(d, ws.hosts_in_use());
  }
  // The sign-in checks run on the Workspace, which the sidebar reads too;
  // the Cloud page shows each one's state.
  for (const auto& [host, check] : ws.host_checks) {
    settings_dialog::LoginCheck shown;
    if (const auto* done = std::get_if<HostCheckResult>(&check.state)) {
      if (*done) shown.result = (*done)->logged_in;
      else shown.result = done->error();
    } else {
      shown.checking = true;
    }
    const auto known = d.login_checks.find(host);
    if (known != d.login_checks.end() && known->second == shown) continue;
    d.login_checks.insert_or_assign(host, std::move(shown));
    news = true;
  }
  // The Plugins page's search and approval changes; a change shows at once.
  if (d.plugins_section) {
    const bool was_scanning = std::holds_alternative<plugins_section::Scanning>(d.plugins_section->scan_state);
    const bool had_action = d.plugins_section->action.has_value();
    ws.plugins_step(*d.plugins_section, d.page == settings_dialog::SettingsPage::Plugins);
    news |= had_action || (was_scanning && !std::holds_alternative<plugins_section::Scanning>(d.plugins_section->scan_state));
  }
  // The key's job answers in a frame the dialog draws.
  news |= d.provider_section && d.provider_section->pending.has_value();
  // So do the Voice page's keyring and list jobs.
  news |= d.voice_section && (d.voice_section->key_task || d.voice_section->lists_task || d.voice_section->mac_task);
  // The Fly.io jobs' state, copied before the page draws; its own jobs answer in a frame it draws.
  if (d.fly_section) {
    fly_section::FlyStatus status = fly_jobs::status_of(ws.fly);
    const fly_section::FlySection& f = *d.fly_section;
    const bool waiting = !f.token_read || f.test_after_read || f.token_job || f.test_job || f.regions_job || f.connecting ||
                         !f.abandoned.empty();
    news |= status != f.status || (waiting && d.page == settings_dialog::SettingsPage::Cloud);
    d.fly_section->status = std::move(status);
  }
  // A frame with no input and no news cannot change the form or what it
  // shows: the dialog is put back as last drawn (drawn anew every few
  // frames all the same, for what changes elsewhere: a session's name).
  std::optional<SettingsEvent> event;
  const bool still = platform::window::replay::quiet() && !close && !news;
  ws.draw_or_put_back(d.drawn, still, [&] { event = settings_dialog::show(d, close, ws.store.state.sessions); });
  // An edit since the last frame (the last conversion's form) or in this
  // one clears the message. `show` converts first, so its conversion holds
  // the form as it was before this frame's edits.
  if (d.message && (d.edited || (d.converted && d.converted->form != d.form))) d.message.reset();
  ws.set_theme(theme::UiTheme(static_cast<std::uint8_t>(d.form.ui_theme.value_or(st::UiTheme::Solar))));
  if (!event) return false;
  switch (event->kind) {
    case SettingsEvent::Kind::Cancel:
      ws.voice_desk().control.settings_applied();
      close_settings(ws);
      break;
    case SettingsEvent::Kind::Save:
      ws.voice_desk().control.settings_applied();
      if (auto failed = ws.save_settings(*event->settings)) {
        app_log::error(*failed);
        d.message = std::move(failed);
      } else {
        close_settings(ws);
      }
      break;
    case SettingsEvent::Kind::SignIn: start_cloud_sign_in(ws, d, event->host_id); break;
    case SettingsEvent::Kind::CheckLogin: ws.start_login_check(event->host_id); break;
    case SettingsEvent::Kind::Fly:
      if (event->fly) {
        fly_jobs::start_fly(ws, *event->fly);
        fly_jobs::sync_fly(d, ws.store.state.settings);
      }
      break;
    case SettingsEvent::Kind::Hooks:
      // Only a failure speaks: a request that was sent leaves the line as it was.
      if (auto failed = request_notch_hooks(ws, event->hooks)) d.message = std::move(failed);
      break;
    case SettingsEvent::Kind::PemmaSettings:
      if (auto failed = request_pemma_settings(ws, event->section)) d.message = std::move(failed);
      break;
  }
  return true;
}

}  // namespace tarnwick::app
