/*
 * Reads the state of one sent session from its cloud host in two stages. Finding the host, the
 * record and the tmux state comes first, and a failure there fails the whole call. After that a
 * snapshot exists, and whatever stops the work summary is kept as text in its `work` while the
 * call still succeeds.
 */
#include <tarnwick_core/session/cloud_status.hpp>

#include <tarnwick_core/checkpoint/transfer_package.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session::cloud {

std::expected<CloudSnapshot, SessionError> cloud_status(const store::Store& store, const SessionEnv& env,
                                                        std::string_view session_id) {
  auto host = ssh_cloud_for(store.state, env.cloud_dir, session_id);
  if (!host) return std::unexpected(host.error());
  const model::Session* session = store.session(std::string(session_id));
  if (!session) return std::unexpected(SessionError::with_text(SessionErrorKind::SessionNotFound, std::string(session_id)));
  if (!session->remote) return std::unexpected(SessionError::of(SessionErrorKind::NotInCloud));
  auto state = host->tmux_and_agent_state(session->remote->tmux_name, session->id, session->agent_session_id);
  if (!state) return std::unexpected(state.error());
  // `work` starts as an empty error that each path below replaces. A session that is alive is not
  // resumable even with an agent session id.
  CloudSnapshot snapshot{std::unexpected(std::string()), state->alive, !state->alive && session->agent_session_id.has_value(),
                         state->agent_state};
  if (!session->agent_session_id) {
    snapshot.work = std::unexpected(SessionError::of(SessionErrorKind::NoContextToResume).text());
    return snapshot;
  }
  // The id must pass the name check before `remote_work` gets it; a refused id costs only the
  // summary.
  if (auto named = check_name(*session->agent_session_id); !named) {
    snapshot.work = std::unexpected(named.error().text());
    return snapshot;
  }
  auto base = transfer::sent_head(session->cwd, session->id);
  if (!base) {
    snapshot.work = std::unexpected(SessionError::wrap(SessionErrorKind::Transfer, base.error()).text());
    return snapshot;
  }
  auto work = host->remote_work(session->remote->cwd, *base, *session->agent_session_id);
  if (work) snapshot.work = *work;
  else snapshot.work = std::unexpected(work.error().text());
  return snapshot;
}

}  // namespace tarnwick_core::session::cloud
