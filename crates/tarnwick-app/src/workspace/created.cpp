// Sessions entering the Workspace: a created session added, saved and
// selected; a fork or a shell terminal derived from an existing session;
// and the relaunch the mouse-wheel repair asks for.

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/session/open.hpp>
#include <tarnwick_app/status/titles.hpp>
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

// Shape: the source, its shown name, the fork (with the OpenRouter key) or
// the shell, the failure text, then the new session selected.
void Workspace::derive_session(const std::string& id, bool fork) {
  const tarnwick_core::model::Session* source = store.session(id);
  if (!source) return;
  const std::string name = titles::display_name(*source, titles);
  std::expected<tarnwick_core::model::Session, session::SessionError> made =
      std::unexpected(session::SessionError::of(session::SessionErrorKind::SessionNotFound));
  std::string_view action;
  if (fork) {
    action = tr("fork the session", "bifurcar la sesión");
    auto key = source->provider == tarnwick_core::provider::Provider::OpenRouter
                   ? (*key_reader)()
                   : std::expected<std::optional<std::string>, std::string>(std::nullopt);
    if (!key) {
      made = std::unexpected(session::SessionError::with_text(session::SessionErrorKind::KeyStore, key.error()));
    } else {
      auto forked = session::fork(store, id, name, *key);
      if (forked) made = std::move(forked->session);
      else made = std::unexpected(forked.error());
    }
  } else {
    action = tr("open the terminal", "abrir la terminal");
    made = session::create_shell(store, id, name);
  }
  if (!made) {
    report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), action, made.error().text()));
    return;
  }
  app_log::info(fmt::format("Session created: {}", made->tmux_name));
  status_poller.last_request.reset();
  if (fork) count_session_start(made->agent);
  select_session(made->id);
}

void Workspace::relaunch_or_settle(const std::string& id) {
  // Already opening, or the relaunch could not start (it logged why):
  // nothing will settle it later.
  const auto started = start_relaunch(id);
  if (!started || !*started) wheel_run.alert.reload_settled(id, false);
}

}  // namespace tarnwick::app
