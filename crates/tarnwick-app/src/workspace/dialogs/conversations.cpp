// The cloud transfer dialogs as the dialog host runs them: the send and
// bring-back confirmations with the refusals tested before a job starts, the
// jobs themselves (each with its progress cell), the cloud login terminal and
// the login check it starts when it closes.

#include <tarnwick_app/workspace/dialogs/conversations.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/cloud.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/session/cloud_move.hpp>

namespace tarnwick::app {

namespace {

using platform::lang::tr;
using tarnwick_core::applog::Level;
namespace session = tarnwick_core::session;
namespace cloud_core = tarnwick_core::session::cloud;
using CloudTask = platform::window::task::Task<CloudOutcome>;

// The tmux name, used in the log lines; the id stands in when the store does not hold the session.
std::string session_label(const Workspace& ws, const std::string& id) {
  const auto* s = ws.store.session(id);
  return s ? s->tmux_name : id;
}

// The name the dialogs show, with the same fallback to the id.
std::string session_name(const Workspace& ws, const std::string& id) {
  const auto* s = ws.store.session(id);
  return s ? s->name : id;
}

// The Workspace's own environment when it has one, otherwise the system's. Looking that up can
// fail, so callers get the error as a value and decide where to show it.
std::expected<session::SessionEnv, session::SessionError> env_of(const Workspace& ws) {
  if (ws.env) return *ws.env;
  return session::SessionEnv::system();
}

// The pane of a host's sign-in terminal among the sessions' panes.
std::string login_key(const std::string& host_id) { return "login:" + host_id; }

// The sign-in terminal's size: the window less room for the dialog around it.
ImVec2 login_terminal_size() {
  const ImVec2 window = ImGui::GetMainViewport()->WorkSize;
  // The lower bounds keep a small window from giving a tiny or negative size. A 1000 by 600 work
  // area gives 720 by 370: 920 is capped at 720, and 370 is within its range. A width of 250 gives
  // 200, not 170.
  return ImVec2(std::clamp(window.x - 80, 200.0f, 720.0f), std::clamp(window.y - 230, 100.0f, 420.0f));
}

// Starts `claude auth login` on the host in its sign-in pane; the text to
// show instead of the terminal when that fails.
std::optional<std::string> start_login_terminal(const Workspace& ws, terminal::Terminals* terminals,
                                                const std::string& host_id) {
  const auto& hosts = ws.store.state.settings.cloud_hosts;
  auto host = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.id == host_id; });
  std::optional<std::string> message;
  auto env = env_of(ws);
  auto cannot_open = [](std::string_view why) {
    return fmt::format(fmt::runtime(tr("Could not open the terminal: {}", "No se pudo abrir la terminal: {}")), why);
  };
  // Each branch runs only when the earlier ones passed, so `host` and `env` are valid by the time
  // they are dereferenced. `command` is declared in a condition and stays in scope for the
  // branches after it, which is how `attach` can use it.
  if (host == hosts.end()) {
    message = fmt::format("unknown cloud host {}", host_id);
  } else if (!env) {
    message = env.error().text();
  } else if (auto command = cloud_core::cloud_login_command(*env, *host); !command) {
    message = command.error().text();
  } else if (!terminals) {
    message = cannot_open("the window is closing");
  } else if (auto attached = terminals->attach(login_key(host_id), command->first, command->second, false); !attached) {
    message = cannot_open(attached.error());
  }
  // The single place where the failures above are logged; no message means the pane is attached.
  if (message) app_log::line(Level::Error, fmt::format("Could not open the cloud login terminal: {}", *message));
  return message;
}

// Draws the host's sign-in pane, `size` large, with the keyboard; false
// once it has ended.
bool show_login_terminal(const Workspace& ws, terminal::Terminals* terminals, const std::string& host_id, ImVec2 size) {
  const std::string key = login_key(host_id);
  // No terminals or no backend under this key counts as ended, and the caller then draws a text in
  // place of the pane.
  if (!terminals || !terminals->backend(key)) return false;
  ImFont* mono = platform::window::fonts::current().mono;
  const float points = float(ws.store.state.settings.terminal_font_size.value_or(13));
  // A font can only be drawn from the atlas in use, so a mono font belonging to another atlas is
  // passed as null. The size is the stored one, or 13, times the zoom: 13 at a factor of 1.5 gives
  // 19.5.
  terminals->font = {mono && mono->ContainerAtlas == ImGui::GetIO().Fonts ? mono : nullptr, points * ws.zoom_factor()};
  ImGui::BeginChild("###cloud-login-terminal", size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  terminals->show(key, true, terminal::ShowFrame{.modal_open = true, .drawn_in_top_modal = true});
  ImGui::EndChild();
  return true;
}

// Makes the callback a cloud job reports its steps through. It holds a share of the cell, so the
// cell outlives whichever of the job and the dialog side lets go first.
cloud_core::Progress progress_to(std::shared_ptr<CloudProgress> cell) {
  return [cell](cloud_core::CloudStep step) {
    {
      std::lock_guard lock(cell->lock);
      cell->step = step;
    }
    // Requested after the step is stored and the lock released, so the frame it causes finds the
    // new step and does not wait for the lock.
    platform::window::wake::request();
  };
}

}  // namespace

std::optional<std::string> Workspace::cloud_refusal(const std::string& session_id) const {
  // `cloud.job` is a single slot, so a running transfer refuses a move of any session, not just
  // its own. Both cases give the same text.
  if (opening(session_id) || cloud.job)
    return opening_refusal();
  return store_job_refusal();
}

// With a host this sends the session there; without one it brings it back, and only then does
// `delete_remote` reach the transfer. Returns the text of a refusal or a failed start, or none
// once the job runs. Later failures arrive as the job's outcome.
std::optional<std::string> Workspace::start_cloud(const std::string& session_id,
                                                  const std::optional<std::string>& host_id, bool delete_remote) {
  if (auto refused = cloud_refusal(session_id)) return refused;
  auto progress = cloud::progress_cell(host_id.has_value(), delete_remote);
  // Resolved here but not checked here: a failed lookup travels into the job and comes back as its
  // outcome.
  auto env_copy = env_of(*this);
  const std::string thread = host_id ? "cloud-send" : "cloud-back";
  // A placeholder error, replaced in both branches below.
  std::expected<CloudTask, platform::window::task::SpawnError> task = std::unexpected(platform::window::task::SpawnError{});
  if (host_id) {
    // The job captures copies of the store, the environment and the ids, so its thread does not
    // work on the Workspace's live store while frames go on changing it.
    task = CloudTask::spawn(thread, [store = store, env = env_copy, id = session_id, host = *host_id, progress,
                                     read_key = key_reader]() mutable -> CloudOutcome {
      if (!env) return CloudSent{std::unexpected(env.error())};
      std::optional<std::string> secret;
      const auto* s = store.session(id);
      // Only OpenRouter sessions need a key. It is read inside the job, so a slow read does not
      // hold up a frame, and a failed read ends the job before anything is sent. Other sessions go
      // with no secret.
      if (s && s->provider == tarnwick_core::provider::Provider::OpenRouter) {
        auto key = (*read_key)();
        if (!key) return CloudSent{std::unexpected(session::SessionError::with_text(session::SessionErrorKind::KeyStore, key.error()))};
        secret = *key;
      }
      return CloudSent{cloud_core::send_to_cloud(store, *env, id, host, secret, progress_to(progress))};
    });
  } else {
    task = CloudTask::spawn(thread, [store = store, env = env_copy, id = session_id, delete_remote,
                                     progress]() mutable -> CloudOutcome {
      if (!env) return CloudBack{std::unexpected(env.error())};
      return CloudBack{cloud_core::bring_back(store, *env, id, delete_remote, progress_to(progress))};
    });
  }
  // Returns before the lines below, so a move that did not start leaves the session's pane and its
  // open error as they were.
  if (!task) {
    app_log::line(Level::Error, fmt::format("Error: could not start tarnwick-{}: {}", thread, task.error().text()));
    return fmt::format(fmt::runtime(tr("Error: could not start the move: {}", "Error: no se pudo iniciar el traslado: {}")),
                       task.error().text());
  }
  detach(session_id);
  open_errors.erase(session_id);
  // Filling the slot is what makes `cloud_refusal` turn down further moves. The job entry and the
  // callback share the same progress cell.
  cloud.job = CloudJob{session_id, cloud::progress_line(progress), std::move(*task), progress, host_id};
  return std::nullopt;
}

// Checks the login on a thread and records the check under the host's id. A host no longer in the
// settings is skipped.
void Workspace::start_login_check(const std::string& host_id) {
  const auto& hosts = store.state.settings.cloud_hosts;
  auto host = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.id == host_id; });
  if (host == hosts.end()) return;
  // The host record is captured by value because the settings list can change while the check
  // runs.
  auto task = platform::window::task::Task<HostCheckResult>::spawn(
      "cloud-login", [env = env_of(*this), record = *host]() -> HostCheckResult {
        if (!env) return std::unexpected(env.error().text());
        auto status = cloud_core::cloud_login_status(*env, record);
        if (!status) return std::unexpected(status.error().text());
        // Being logged out is a successful answer, not an error; the error side is kept for checks
        // that could not be made.
        const bool in = *status == tarnwick_core::cloud_agent::AuthStatus::LoggedIn;
        return AuthStatus{in, std::string(in ? "loggedIn" : "loggedOut")};
      });
  if (!task) {
    // The machine's login line shows the failure like any finished check.
    app_log::line(Level::Error, fmt::format("Could not check the cloud login: {}", task.error().text()));
    // Stored as a finished check, with the failure as its result and a finish time from `clock`
    // when one is set.
    cloud.host_checks.insert_or_assign(host_id, HostCheck{HostCheckResult(std::unexpected(task.error().text())),
                                                    clock ? clock() : std::chrono::steady_clock::now()});
    return;
  }
  // A running check holds its task in place of a result and replaces the host's earlier entry.
  cloud.host_checks.insert_or_assign(host_id, HostCheck{std::move(*task), {}});
}

// One frame of the send dialog. The form is rebuilt each time from the dialog and the settings, so
// the selection is copied back before anything returns. True means an event was handled, not that
// the dialog closed.
bool run_cloud_send(Workspace& ws, CloudSendDialog& d, bool close) {
  cloud::SendForm form{session_name(ws, d.session_id), {}, d.selected, d.error};
  for (const auto& h : ws.store.state.settings.cloud_hosts) form.hosts.emplace_back(h.id, h.name);
  auto event = cloud::show_send(form, close);
  d.selected = form.selected;
  if (!event) return false;
  if (*event == cloud::SendEvent::Cancel) {
    ws.dialog.reset();
    return true;
  }
  // Holds for an empty host list (0 >= 0) and for a selection left past the end when the list got
  // shorter. The dialog stays open and nothing starts.
  if (d.selected >= form.hosts.size()) return true;
  const std::string host_id = form.hosts[d.selected].first;
  const std::string host_name = form.hosts[d.selected].second;
  const std::string log = fmt::format("Sending {} to the cloud host {}", session_label(ws, d.session_id), host_name);
  // A refusal stays in the dialog as its error, so the user can read it and try again.
  if (auto failed = ws.start_cloud(d.session_id, host_id, false)) {
    d.error = *failed;
    return true;
  }
  app_log::line(Level::Info, log);
  ws.dialog.reset();
  return true;
}

bool run_bring_back(Workspace& ws, BringBackDialog& d, bool close) {
  cloud::BringBackForm form{session_name(ws, d.session_id), d.delete_remote, d.error};
  auto event = cloud::show_bring_back(form, close);
  // Copied back before the early return; otherwise the tick would be lost with this frame's form.
  d.delete_remote = form.delete_copy;
  if (!event) return false;
  if (*event == cloud::BringBackEvent::Cancel) {
    ws.dialog.reset();
    return true;
  }
  const std::string log = fmt::format("Bringing {} back to the Mac (delete the remote copy: {})",
                                      session_label(ws, d.session_id), d.delete_remote);
  // The missing host id is what selects the bring-back path in `start_cloud`.
  if (auto failed = ws.start_cloud(d.session_id, std::nullopt, d.delete_remote)) {
    d.error = *failed;
    return true;
  }
  app_log::line(Level::Info, log);
  ws.dialog.reset();
  return true;
}

// One frame of the sign-in dialog; it returns true only in the frame its button is pressed.
bool run_cloud_login(Workspace& ws, CloudLoginDialog& d, terminal::Terminals* terminals) {
  if (!d.started) {
    // Set before the attempt, so a failed start is not repeated every frame.
    d.started = true;
    if (!d.message) d.message = start_login_terminal(ws, terminals, d.host_id);
  }
  const auto& hosts = ws.store.state.settings.cloud_hosts;
  // The host may have left the settings; the heading then shows its id.
  auto host = std::find_if(hosts.begin(), hosts.end(), [&](const auto& h) { return h.id == d.host_id; });
  const std::string name = host != hosts.end() ? host->name : d.host_id;
  const ImVec2 size = login_terminal_size();
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + size.x);
  look::heading(fmt::format(fmt::runtime(tr("Sign in to Claude on {}", "Iniciar sesión en Claude en {}")), name));
  look::small_muted(std::string(tr("Follow the steps of `claude auth login`. Close when it ends: Tarnwick checks the login.",
                                   "Sigue los pasos de `claude auth login`. Cierra al terminar: Tarnwick comprueba el login.")));
  ImGui::Dummy(ImVec2(0, 8));
  if (d.message) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
    ImGui::TextUnformatted(d.message->c_str());
    ImGui::PopStyleColor();
  } else if (!show_login_terminal(ws, terminals, d.host_id, size)) {
    control_ui::muted(tr("The connection ended.", "La conexión terminó."));
  }
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PushStyleColor(ImGuiCol_Button, theme::current().accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().on_accent.vec4());
  // ImGui takes the id from the part after ###, so the button stays the same widget when the
  // language changes.
  const bool done =
      platform::window::widgets::button(fmt::format("{}###cloud-login-close", tr("Close and check login", "Cerrar y comprobar login")).c_str());
  ImGui::PopStyleColor(2);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  if (!done) return false;
  // `d` lives inside `ws.dialog`, which is replaced below. The id is copied and the settings moved
  // out first, because `d` must not be used after that.
  const std::string host_id = d.host_id;
  if (terminals) terminals->detach(login_key(host_id));
  auto settings = std::move(d.settings);
  // Puts back the settings dialog this one was opened over, with its unsaved edits; without one
  // the dialog just closes.
  if (settings) ws.dialog = std::move(*settings);
  else ws.dialog.reset();
  ws.start_login_check(host_id);
  return true;
}

}  // namespace tarnwick::app
