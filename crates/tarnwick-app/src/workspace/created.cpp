// Sessions entering the Workspace: a created session added, saved and
// selected; a fork or a shell terminal derived from an existing session;
// and the relaunch the mouse-wheel repair asks for.

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/session/open.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/fork.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace session = tarnwick_core::session;

}  // namespace

std::optional<std::pair<std::string, std::optional<std::string>>> Workspace::add_created(session::Created created) {
  const std::string id = created.session.id;
  const auto agent = created.session.agent;
  app_log::info(fmt::format("Session created: {}", created.session.tmux_name));
  if (auto added = store.add_session(std::move(created.session)); !added) {
    report(fmt::format(fmt::runtime(tr("Could not add the session: {}", "No se pudo añadir la sesión: {}")),
                       added.error().text()));
    return std::nullopt;
  }
  if (auto written = store.write_state(true); !written) {
    report(fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                       written.error().text()));
  }
  status_poller.last_request.reset();  // the new session's status is asked at once
  kb_host::session_opened(*this, id);
  count_session_start(agent);
  return std::pair{id, std::move(created.warning)};
}

void Workspace::finish_create(const session::Created& created) {
  auto added = add_created(created);
  if (!added) return;
  select_session(added->first);
  if (added->second) report(*added->second);
}

namespace {

std::string_view derive_action(bool fork) {
  return fork ? tr("fork the session", "bifurcar la sesión") : tr("open the terminal", "abrir la terminal");
}

}  // namespace

// Shape: the source and its shown name, then the job on a copy of the store:
// the OpenRouter key for a fork (a Keychain read), the tmux session and its
// launch, the record put into the state file. The notice says what runs.
void Workspace::derive_session(const std::string& id, bool fork) {
  const tarnwick_core::model::Session* source = store.session(id);
  if (!source) return;
  const std::string_view action = derive_action(fork);
  if (deriving_) {
    report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), action, *local_copy_refusal(true, false)));
    return;
  }
  const std::string name = titles::display_name(*source, titles);
  const bool openrouter = source->provider == tarnwick_core::provider::Provider::OpenRouter;
  using Made = std::expected<tarnwick_core::model::Session, session::SessionError>;
  auto job = platform::window::task::Task<Made>::spawn(
      fork ? "fork" : "terminal", [copy = store, id, name, fork, openrouter, reader = key_reader]() mutable -> Made {
        if (!fork) return session::create_shell(copy, id, name);
        auto key = openrouter ? (*reader)() : std::expected<std::optional<std::string>, std::string>(std::nullopt);
        if (!key) return std::unexpected(session::SessionError::with_text(session::SessionErrorKind::KeyStore, key.error()));
        auto forked = session::fork(copy, id, name, *key);
        if (!forked) return std::unexpected(forked.error());
        return std::move(forked->session);
      });
  if (!job) {
    report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), action, job.error().text()));
    return;
  }
  std::string progress(fork ? tr("Forking the session…", "Bifurcando la sesión…") : tr("Opening the terminal…", "Abriendo la terminal…"));
  notice = progress;
  deriving_ = Deriving{std::move(*job), fork, std::move(progress)};
}

void Workspace::poll_derived() {
  if (!deriving_) return;
  auto polled = deriving_->job.poll();
  if (!polled) return;
  const Deriving done = std::move(*deriving_);
  deriving_.reset();
  if (notice == done.progress) notice.reset();
  const std::string_view action = derive_action(done.fork);
  const auto fail = [&](const std::string& why) {
    report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), action, why));
  };
  if (!*polled) return fail(polled->error().text());
  if (!**polled) return fail((**polled).error().text());
  tarnwick_core::model::Session made = std::move(***polled);
  app_log::info(fmt::format("Session created: {}", made.tmux_name));
  // The job put the record into the state file; the window's copy takes it in.
  const std::string made_id = made.id;
  const auto agent = made.agent;
  if (auto added = store.add_session(std::move(made)); !added) {
    report(fmt::format(fmt::runtime(tr("Could not add the session: {}", "No se pudo añadir la sesión: {}")),
                       added.error().text()));
    return;
  }
  if (auto written = store.write_state(true); !written)
    report(fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")),
                       written.error().text()));
  status_poller.last_request.reset();
  if (done.fork) count_session_start(agent);
  select_session(made_id);
}

void Workspace::relaunch_or_settle(const std::string& id) {
  // Already opening, or the relaunch could not start (it logged why):
  // nothing will settle it later.
  const auto started = start_relaunch(id);
  if (!started || !*started) wheel_run.alert.reload_settled(id, false);
}

}  // namespace tarnwick::app
