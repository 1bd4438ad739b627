/*
 * Runs the creation, start, stop and deletion of Fly.io machines as background jobs, one at a time
 * per workspace. start_fly checks whether the action is allowed and spawns a task that works on
 * copies; receive_fly must be called repeatedly to collect the result and change the settings,
 * errors and notices. While a job runs, the current step is shared with the window under a lock.
 * An entry in fly_pending is written before a creation and stays until the machine exists or is
 * known to be gone. status_of and sync_fly carry the state to the settings dialog.
 */
#include <tarnwick_app/fly/fly_jobs.hpp>

#include <algorithm>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

#ifndef TW_FLY_IMAGE
// A build can define its own image. At run time a non-empty ws.fly.image takes precedence over
// both.
#define TW_FLY_IMAGE "ghcr.io/tarnwick/tarnwick-cloud:1"
#endif

namespace tarnwick::fly_jobs {
namespace {

using platform::lang::tr;
using Outcome = std::expected<void, std::string>;

std::string wait_refusal() { return std::string(tr("Wait for the Fly.io job to end.", "Espera a que termine el trabajo de Fly.io.")); }

std::string no_machine(const std::string& app) {
  return fmt::format(fmt::runtime(tr("tarnwick has no Fly.io machine \u00ab{}\u00bb.", "tarnwick no tiene la m\u00e1quina de Fly.io \u00ab{}\u00bb.")),
                     app);
}

std::string in_use(const std::string& name) {
  return fmt::format(fmt::runtime(tr("The session \u00ab{}\u00bb uses this machine. Bring it back to this computer first.",
                                     "La sesi\u00f3n \u00ab{}\u00bb usa esta m\u00e1quina. Primero tr\u00e1ela a este ordenador.")),
                     name);
}

std::string save_failed(const std::string& why) {
  return fmt::format(fmt::runtime(tr("Could not save the settings: {}", "No se pudieron guardar los ajustes: {}")), why);
}

// The pointer leads into the settings' own vector, so it is valid only until the list changes. The
// jobs copy what they need from it before they are spawned. Hosts without a Fly part are skipped,
// so a result always has one.
const st::CloudHost* host_of(const st::Settings& settings, const std::string& app) {
  for (const auto& h : settings.cloud_hosts)
    if (h.fly && h.fly->app == app) return &h;
  return nullptr;
}

std::optional<std::string> user_of(app::Workspace& ws, const st::CloudHost& host) {
  for (const auto& [id, name] : ws.hosts_in_use())
    if (id == host.id) return name;
  return std::nullopt;
}

// Writes the settings as changed; a failed write keeps the change in memory
// and tells the user on the status line.
void write_settings(app::Workspace& ws, const st::Settings& changed) {
  // The whole settings object is replaced, not merged, so callers start from a fresh copy of the
  // current settings just before they call this. A copy kept from before a job would wipe out
  // changes made in the meantime.
  auto saved = ws.store.apply(
      [&](tarnwick_core::store::State& state) -> std::expected<void, tarnwick_core::store::StoreError> {
        state.settings = changed;
        return {};
      },
      true);
  if (!saved) {
    ws.store.state.settings = changed;
    const std::string text = save_failed(saved.error().text());
    app_log::error(text);
    ws.notice = text;
  }
}

// Clears both lists because a deletion may concern a finished machine or an incomplete one. Hosts
// that are not Fly machines stay.
void drop_app(st::Settings& settings, const std::string& app) {
  std::erase_if(settings.cloud_hosts, [&](const st::CloudHost& h) { return h.fly && h.fly->app == app; });
  std::erase_if(settings.fly_pending, [&](const st::FlyPending& p) { return p.app == app; });
}

Outcome spawn_fly(app::Workspace& ws, JobKind kind, const std::string& app,
                  std::function<FlyOutcome(std::shared_ptr<SharedStep>)> work) {
  // Both the job and the window hold the step through a shared pointer, so it lives as long as
  // either of them needs it.
  auto step = std::make_shared<SharedStep>();
  auto task = platform::window::task::Task<FlyOutcome>::spawn("fly", [work = std::move(work), step] { return work(step); });
  if (!task) {
    app_log::error(fmt::format("Error: could not start the Fly.io job: {}", task.error().text()));
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not start the Fly.io job: {}", "No se pudo iniciar el trabajo de Fly.io: {}")),
                                       task.error().text()));
  }
  app_log::info(fmt::format("Fly.io job {} started for {}", fly_section::kind_name(kind), app));
  ws.fly.job = FlyJob{std::move(*task), app, std::move(step), kind};
  return {};
}

// The token a power or delete job works with.
std::expected<std::string, std::string> job_token(const Services& services) {
  // The result has two layers: the store can fail, and it can work but hold no token. Both become
  // an error text here, so the jobs have one case to handle.
  auto token = services.load_token();
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(fly_create::no_token_text());
  return std::move(**token);
}

Outcome start_create(app::Workspace& ws, const std::string& region, const std::string& org) {
  if (ws.fly.job) return std::unexpected(wait_refusal());
  if (auto refused = ws.store_job_refusal()) return std::unexpected(*refused);
  // One incomplete machine at a time: as long as an entry is left, it has to be deleted before
  // another creation may start.
  if (!ws.store.state.settings.fly_pending.empty())
    return std::unexpected(std::string(tr("First delete the incomplete machine.", "Primero elimina la m\u00e1quina incompleta.")));
  // Without an environment there is no cloud folder. An empty path always fails in for_cloud_dir,
  // so the call serves to get its error text, and error() has a value to return.
  if (!ws.env) return std::unexpected(fly_create::Paths::for_cloud_dir({}).error());
  auto paths = fly_create::Paths::for_cloud_dir(ws.env->cloud_dir);
  if (!paths) return std::unexpected(paths.error());
  const auto uuid = tarnwick_core::agent_text::new_uuid_v4();
  // The name is made from three random bytes of the UUID, which gives at most 256 x 256 x 256 =
  // 16,777,216 different inputs.
  const std::string app = tarnwick_core::fly::app_name(uuid[0], uuid[1], uuid[2]);
  // Cut to whole seconds first, because fmt prints a fraction for a finer time point and the text
  // should end in plain seconds and "Z".
  const std::string started_at =
      fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  const st::FlyPending pending{app, region, started_at};
  st::Settings with = ws.store.state.settings;
  with.fly_pending.push_back(pending);
  // The entry is put into the window's settings before the job starts. With it the machine can be
  // listed and deleted even if the job never reports back.
  write_settings(ws, with);
  fly_create::CreateInputs inputs{*paths, org, app, region, started_at, ws.fly.image.empty() ? image_reference() : ws.fly.image};
  // A copy, whose shared pointers keep the services alive for the job even if the workspace
  // replaces its own. The job captures no reference to ws, which belongs to the window's thread.
  Services services = ws.fly.services;
  auto started = spawn_fly(ws, JobKind::Create, app, [inputs = std::move(inputs), services, pending,
                                                      state_file = ws.store.path](std::shared_ptr<SharedStep> step) {
    auto on_step = [step](fly_create::FlyStep s) {
      {
        std::lock_guard hold(step->lock);
        step->step = s;
      }
      // Called after the lock is released, so that the window does not wake up only to wait for it
      // in status_of.
      platform::window::wake::request();
    };
    fly_create::CreateOutcome outcome;
    // The incomplete machine is on disk before anything is made, so that it
    // can be found and deleted whatever happens next; the window writes off
    // its frame, so the job writes it here, into the file as it stands.
    auto stored = tarnwick_core::store::apply_to_file(
        state_file,
        [&](tarnwick_core::store::State& state) -> std::expected<void, tarnwick_core::store::StoreError> {
          auto& list = state.settings.fly_pending;
          // The window's write above may have reached the file already. The check keeps the app
          // from being listed twice.
          if (std::find(list.begin(), list.end(), pending) == list.end()) list.push_back(pending);
          return {};
        },
        true);
    // A failed write of the incomplete machine takes precedence over token problems and stops the
    // creation. All three early failures report undone as true because nothing was made, so
    // apply_created drops the pending entry again.
    auto token = services.load_token();
    if (!stored) outcome = fly_create::Failed{save_failed(stored.error().text()), true, fly_create::FlyStep::Check};
    else if (!token) outcome = fly_create::Failed{token.error(), true, fly_create::FlyStep::Check};
    else if (!*token) outcome = fly_create::Failed{fly_create::no_token_text(), true, fly_create::FlyStep::Check};
    else outcome = fly_create::create_with(*services.http, *services.local, inputs, std::move(**token), on_step);
    return FlyOutcome(Created{pending, std::make_shared<fly_create::CreateOutcome>(std::move(outcome))});
  });
  // The thread did not start, so no machine can exist. The entry must go, or it would block every
  // later creation. It is removed from a new copy of the settings, since the earlier write has
  // changed them.
  if (!started) {
    st::Settings back = ws.store.state.settings;
    std::erase_if(back.fly_pending, [&](const st::FlyPending& p) { return p.app == app; });
    write_settings(ws, back);
    return started;
  }
  return {};
}

Outcome start_power(app::Workspace& ws, const std::string& app, bool start) {
  if (ws.fly.job) return std::unexpected(wait_refusal());
  if (auto refused = ws.store_job_refusal()) return std::unexpected(*refused);
  const st::CloudHost* host = host_of(ws.store.state.settings, app);
  if (!host) return std::unexpected(no_machine(app));
  // Only a stop is refused while a session uses the machine, because it would cut that session
  // off. A start does it no harm.
  if (!start) {
    if (auto user = user_of(ws, *host)) return std::unexpected(in_use(*user));
  }
  // Copied because host points into the settings, which can change while the job runs.
  const st::FlyMachine machine = *host->fly;
  Services services = ws.fly.services;
  return spawn_fly(ws, start ? JobKind::Start : JobKind::Stop, app, [machine, start, services](std::shared_ptr<SharedStep>) {
    auto token = job_token(services);
    if (!token) return FlyOutcome(Power{token.error()});
    fly_create::Http& http = *services.http;
    if (start) {
      auto sent = fly_create::send(http, *token, tarnwick_core::fly::start_machine_request(*token, machine.app, machine.machine_id));
      if (!sent) return FlyOutcome(Power{sent.error()});
      // A start counts as done only when the machine reports that it has started, which can take
      // three waits of 60 s. A stop, further down, ends as soon as Fly has accepted the request.
      auto waited = fly_create::wait_started(http, *token, machine.app, machine.machine_id);
      if (!waited) return FlyOutcome(Power{waited.error()});
      return FlyOutcome(Power{});
    }
    auto sent = fly_create::send(http, *token, tarnwick_core::fly::stop_machine_request(*token, machine.app, machine.machine_id));
    if (!sent) return FlyOutcome(Power{sent.error()});
    return FlyOutcome(Power{});
  });
}

Outcome start_delete(app::Workspace& ws, const std::string& app) {
  if (ws.fly.job) return std::unexpected(wait_refusal());
  if (auto refused = ws.store_job_refusal()) return std::unexpected(*refused);
  const auto& settings = ws.store.state.settings;
  const st::CloudHost* host = host_of(settings, app);
  // An app can be listed as incomplete without being a host yet, and either is enough for a
  // deletion. The check for a session applies to hosts alone, as an incomplete machine has no host
  // id to look up.
  const bool pending = std::any_of(settings.fly_pending.begin(), settings.fly_pending.end(),
                                   [&](const st::FlyPending& p) { return p.app == app; });
  if (!host && !pending) return std::unexpected(no_machine(app));
  if (host) {
    if (auto user = user_of(ws, *host)) return std::unexpected(in_use(*user));
  }
  if (!ws.env) return std::unexpected(fly_create::Paths::for_cloud_dir({}).error());
  auto paths = fly_create::Paths::for_cloud_dir(ws.env->cloud_dir);
  if (!paths) return std::unexpected(paths.error());
  std::optional<st::CloudHost> known;
  // Only a plain IPv4 address is used for ssh and for the search in known_hosts. With any other
  // text in the host field the app and its key files are still deleted, and those two steps are
  // left out.
  if (host && is_ipv4(host->ssh_host)) known = *host;
  Services services = ws.fly.services;
  return spawn_fly(ws, JobKind::Delete, app, [paths = *paths, app, known, services](std::shared_ptr<SharedStep>) {
    auto token = job_token(services);
    if (!token) return FlyOutcome(Deleted{token.error()});
    auto request = tarnwick_core::fly::delete_app_request(*token, app);
    if (!request) return FlyOutcome(Deleted{request.error().text()});
    auto reply = services.http->send(*request);
    if (!reply) return FlyOutcome(Deleted{fly_create::scrub(reply.error(), *token)});
    // A 404 is accepted so that a deletion can be repeated. If the app was deleted but a key file
    // could not be removed, the job fails and the entry stays in the settings; the next try gets a
    // 404 and goes on to the files.
    if (reply->status != 404 && (reply->status < 200 || reply->status > 299))
      return FlyOutcome(Deleted{tarnwick_core::fly::parse_error(reply->status, reply->body, *token).user_text()});
    // The app is gone: nothing is left to reach over the kept connection.
    if (known) fly_create::end_shared_connection(*known, paths.ssh);
    if (auto removed = fly_create::remove_key_files(paths.key_for(app)); !removed) return FlyOutcome(Deleted{removed.error()});
    if (known) {
      if (auto removed = fly_create::remove_known_host(paths.known_hosts(), known->ssh_host); !removed)
        return FlyOutcome(Deleted{removed.error()});
    }
    return FlyOutcome(Deleted{});
  });
}

// Brings an open settings dialog up to date, also one that the cloud login dialog keeps while it
// is shown in its place. Other dialogs are left alone.
void sync_open_dialog(app::Workspace& ws) {
  if (!ws.dialog) return;
  if (auto* settings = std::get_if<settings_dialog::SettingsDialog>(&*ws.dialog)) sync_fly(*settings, ws.store.state.settings);
  else if (auto* login = std::get_if<app::CloudLoginDialog>(&*ws.dialog); login && login->settings)
    sync_fly(*login->settings, ws.store.state.settings);
}

// Handles the three endings of a creation. With a host, it is added and the pending entry removed
// in the same write. After a failure that was undone, only the pending entry goes. After one that
// was not, the entry stays so that the user can delete the remains.
void apply_created(app::Workspace& ws, const Created& created) {
  const std::string& app = created.pending.app;
  st::Settings copy = ws.store.state.settings;
  const auto* host = std::get_if<st::CloudHost>(created.outcome.get());
  // The variant holds one of two types, so when host is null, failed is not. The code after the
  // early return relies on this.
  const auto* failed = std::get_if<fly_create::Failed>(created.outcome.get());
  if (host) copy.cloud_hosts.push_back(*host);
  if (host || (failed && failed->undone)) std::erase_if(copy.fly_pending, [&](const st::FlyPending& p) { return p.app == app; });
  write_settings(ws, copy);
  if (host) {
    app_log::info(fmt::format("Fly.io machine {} created", app));
    ws.fly.known[app] = KnownState::On;
    ws.fly.notice.reset();
    return;
  }
  const std::string detail = fmt::format("{}: {}", fly_create::step_text(failed->step), failed->message);
  app_log::error(fmt::format("Fly.io {} failed (undone: {}): {}", app, failed->undone ? "true" : "false", detail));
  // After a complete undo no entry for the app is left to show an error beside, so the text
  // becomes the general notice. Otherwise it is filed under the app, which is still listed as
  // incomplete.
  if (failed->undone) ws.fly.notice = detail;
  else ws.fly.errors[app] = detail;
}

}  // namespace

Services Services::system() {
  // One object implements both interfaces, and the two pointers share its ownership.
  auto system = std::make_shared<fly_create::System>();
  return Services{system, system, fly_create::load_token};
}

std::string image_reference() { return TW_FLY_IMAGE; }

// Four numbers of up to three digits and three dots make 4 x 3 + 3 = 15 characters, so anything
// longer is turned down before parsing.
bool is_ipv4(const std::string& text) { return text.size() <= 15 && tarnwick_core::fly::parse_ipv4(text).has_value(); }

void start_fly(app::Workspace& ws, const FlyAction& action) {
  using K = FlyAction::Kind;
  Outcome result;
  switch (action.kind) {
    case K::Create: result = start_create(ws, action.region, action.org); break;
    case K::Stop: result = start_power(ws, action.app, false); break;
    case K::Start: result = start_power(ws, action.app, true); break;
    case K::Delete:
    case K::DeleteIncomplete: result = start_delete(ws, action.app); break;
  }
  // A creation that was refused has no app name to file the error under, so it goes to the general
  // notice. The other actions use the app's own entry. A successful start clears the message of
  // the previous attempt.
  if (action.kind == K::Create) {
    if (result) ws.fly.notice.reset();
    else ws.fly.notice = result.error();
  } else {
    if (result) ws.fly.errors.erase(action.app);
    else ws.fly.errors[action.app] = result.error();
  }
  if (!result) app_log::error(result.error());
}

// Returns at once while no job is set or the job is still running, so it can be called on every
// frame.
void receive_fly(app::Workspace& ws) {
  if (!ws.fly.job) return;
  auto polled = ws.fly.job->task.poll();
  if (!polled) return;
  // The job is moved out and the slot cleared before the result is handled, so a new job can start
  // whatever the outcome. The name below refers to this local copy, not to the cleared slot.
  FlyJob job = std::move(*ws.fly.job);
  ws.fly.job.reset();
  const std::string& app = job.name;
  app_log::info(fmt::format("Fly.io job {} ended for {}", fly_section::kind_name(job.kind), app));
  const auto failure = [&](const std::string& text) {
    app_log::error(fmt::format("Fly.io {}: {}", app, text));
    ws.fly.errors[app] = text;
  };
  // This is a failure of the task itself, not one reported by its work. For a creation it says
  // nothing about what was made, so the pending entry is left in place.
  if (!*polled) {
    failure(polled->error().message);
  } else {
    FlyOutcome& outcome = **polled;
    if (auto* power = std::get_if<Power>(&outcome)) {
      if (power->error) {
        failure(*power->error);
      } else {
        // A start ends after the machine has reported that it runs, a stop after Fly has accepted
        // the request; the state shown rests on that.
        ws.fly.known[app] = job.kind == JobKind::Start ? KnownState::On : KnownState::Stopped;
        ws.fly.errors.erase(app);
      }
    } else if (auto* deleted = std::get_if<Deleted>(&outcome)) {
      if (deleted->error) {
        failure(*deleted->error);
      } else {
        // Copied now and not when the job began, so that settings changed while it ran are kept.
        // The entry is dropped only after a full success, which leaves a failed deletion open to
        // another try.
        st::Settings copy = ws.store.state.settings;
        drop_app(copy, app);
        write_settings(ws, copy);
        ws.fly.known.erase(app);
        ws.fly.errors.erase(app);
      }
    } else {
      apply_created(ws, std::get<Created>(outcome));
    }
  }
  sync_open_dialog(ws);
}

// Returns copies, so the dialog can draw without holding the lock or referring to the workspace's
// state.
fly_section::FlyStatus status_of(FlyState& state) {
  fly_section::FlyStatus status;
  if (state.job) {
    fly_section::JobLine line{state.job->name, state.job->kind, std::nullopt};
    {
      // The job's thread writes the step under the same lock. It is held only for the copy.
      std::lock_guard hold(state.job->step->lock);
      line.step = state.job->step->step;
    }
    status.job = std::move(line);
  }
  status.notice = state.notice;
  status.known = state.known;
  status.errors = state.errors;
  return status;
}

// Brings Fly changes into an open dialog without losing the user's edits. If it was opened with
// Fly hosts A and B and the settings now hold B and C, row A is removed, row C is added and row B
// keeps what was typed. Rows of other hosts are not touched.
void sync_fly(settings_dialog::SettingsDialog& d, const st::Settings& settings) {
  std::vector<std::string> gone;
  // Collects the Fly hosts that were there at the last sync and are now missing from the settings.
  // A row that the user has just added is not among the opened hosts, so it cannot be taken for a
  // deleted one.
  for (const auto& h : d.opened.hosts) {
    if (!h.fly) continue;
    const bool kept = std::any_of(settings.cloud_hosts.begin(), settings.cloud_hosts.end(),
                                  [&](const st::CloudHost& s) { return s.id == h.id; });
    if (!kept) gone.push_back(h.id);
  }
  std::erase_if(d.form.hosts, [&](const settings_dialog::HostRow& row) {
    return std::find(gone.begin(), gone.end(), row.id) != gone.end();
  });
  for (const auto& h : settings.cloud_hosts) {
    if (!h.fly) continue;
    const bool has_row = std::any_of(d.form.hosts.begin(), d.form.hosts.end(),
                                     [&](const settings_dialog::HostRow& row) { return row.id == h.id; });
    if (!has_row) d.form.hosts.push_back(settings_dialog::HostRow::from_host(h));
  }
  // The baseline is moved forward last, because the search for missing hosts above reads the old
  // one. From here on the dialog compares against the settings as they are now.
  d.opened.hosts = settings.cloud_hosts;
  d.opened.fly_pending = settings.fly_pending;
}

}  // namespace tarnwick::fly_jobs
