/*
 * Moves a Claude Code session from this machine to an ssh host and back, with its worktree and
 * conversation. Sending runs its checks first, stops the local agent, then packs, uploads, unpacks
 * and starts the agent on the host; a CloudUndo notes what each stage may leave there, so a
 * failure can be cleared away. Returning stops the cloud agent, downloads a package, applies it
 * here and deletes the remote copy last, if asked. In both directions the stored record changes
 * only after the files are in place, since its remote field decides where the session lives.
 * Progress is told each step as it begins.
 */
#include <tarnwick_core/session/cloud_move.hpp>

#include <sys/stat.h>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/host/remote_tmux.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/checkpoint/transfer_package.hpp>

namespace tarnwick_core::session::cloud {

namespace {

using K = SessionErrorKind;
using platform::lang::tr;

SessionError transfer_error(transfer::TransferError e) { return SessionError::wrap(K::Transfer, std::move(e)); }
SessionError agent_error(cloud_agent::CloudAgentError e) { return SessionError::wrap(K::CloudAgent, std::move(e)); }

void report(const Progress& progress, CloudStep step) {
  if (progress) progress(step);
}

// Relative to the remote home folder. DELETE_PACKAGES_SCRIPT spells out the same folder, so a
// change here must be made there too.
std::string packages_dir(std::string_view session_id) { return ".tarnwick/packages/" + std::string(session_id); }

void remove_tree(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

// Shared by the early check and by unpack's exit code 3, so the user gets the same error whichever
// finds the folder in use.
SessionError worktree_exists(const fs::path& cwd, const std::string& host_name) {
  SessionError e = SessionError::with_path(K::RemoteWorktreeExists, cwd);
  e.text_value = host_name;
  return e;
}

// Replaces the stored record's placement and writes the state with a backup;
// a failed write puts the old record back in memory.
std::expected<model::Session, SessionError> update_record(store::Store& store, std::string_view id,
                                                          model::Boxed<model::Remote> remote) {
  auto found = find_session(store.state, id);
  if (!found) return std::unexpected(found.error());
  // A copy, because the rollback below needs the record as it was before update_session replaced
  // it.
  const model::Session old = *found;
  model::Session next = old;
  next.remote = std::move(remote);
  if (auto u = store.update_session(next); !u) return std::unexpected(SessionError::wrap(K::Store, u.error()));
  if (auto w = store.write_state(true); !w) {
    (void)store.update_session(old);
    return std::unexpected(SessionError::wrap(K::Store, w.error()));
  }
  return next;
}

// Stops the session's local tmux session; a failed probe is passed over.
std::expected<void, SessionError> stop_local(const std::string& name) {
  const auto server = tmux::server_for(name);
  auto presence = tmux::probe_session(server, name);
  if (!presence) return {};
  if (*presence == tmux::SessionPresence::Absent) {
    if (server == tmux::TmuxServer::Legacy) tmux::forget_legacy(name);
    return {};
  }
  // A failed kill has to end the move, or the local agent and the cloud agent could both continue
  // the same conversation.
  if (auto killed = tmux::kill_session(name); !killed) return std::unexpected(SessionError::wrap(K::Tmux, killed.error()));
  return {};
}

// Starts the agent in a new tmux session on the host (recorded in `undo`
// once it exists) and checks at once that it did not end.
std::expected<void, SessionError> start_remote(const SshCloud& cloud, const model::Session& s,
                                               const provider::ProviderSettings& providers, const Delivery& delivery,
                                               CloudUndo& undo) {
  // Built before anything is made on the host, so an error here adds no tmux session to undo.
  auto line = remote_command(s, providers, delivery);
  if (!line) return std::unexpected(line.error());
  if (auto made = cloud.new_tmux(s.tmux_name, s.cwd); !made) return made;
  // Set only after new_tmux succeeded; set earlier, a failure over a name already in use would
  // make the undo kill a session that this move did not start.
  undo.tmux_session = s.tmux_name;
  // Both optionals are dereferenced here, so has_secret must mean that the variable's name and the
  // key are set.
  if (delivery.has_secret())
    if (auto set = cloud.set_environment(s.tmux_name, *delivery.key_env, *delivery.key); !set) return set;
  if (auto typed = open_remote_with(cloud, model::Remote{{}, s.cwd, s.tmux_name}, *line); !typed) return typed;
  // Typing the command succeeds even if the agent then fails to start, so the session is probed
  // once more. This catches one that has already ended, not one that ends later.
  auto alive = cloud.tmux_alive(s.tmux_name);
  if (!alive) return std::unexpected(alive.error());
  if (*alive) return {};
  remote_tmux::RemoteTmuxError gone;
  gone.kind = remote_tmux::RemoteTmuxErrorKind::Failed;
  gone.label = "has-session -t " + s.tmux_name;
  gone.status = std::string(tr("not running", "no está corriendo"));
  gone.stderr = std::string(tr("the remote session ended right after it started",
                               "la sesión remota terminó justo después de arrancar"));
  return std::unexpected(SessionError::wrap(K::Remote, gone));
}

// What plan_send found out, fixed for the steps that follow. The session is a copy, so it does not
// change with the store. The project folder is the name of the local transcript's folder and is
// reused on the host, where the worktree gets the same path as here.
struct SendPlan {
  model::Session session;
  fs::path transcript;
  std::string project_folder;
  std::string agent_session_id;
};

// Changes nothing, so a failure needs no undo. The tests on the record come first and those that
// run git or touch the disk after them.
std::expected<SendPlan, SessionError> plan_send(const store::Store& store, const SessionEnv& env,
                                                std::string_view session_id) {
  auto found = find_session(store.state, session_id);
  if (!found) return std::unexpected(found.error());
  SendPlan plan{*found, {}, {}, {}};
  const model::Session& s = plan.session;
  if (s.remote) return std::unexpected(SessionError::of(K::AlreadyInCloud));
  if (s.agent != model::Agent::ClaudeCode) return std::unexpected(SessionError::of(K::CloudOnlyClaude));
  if (!s.agent_session_id) return std::unexpected(SessionError::of(K::NoContextToResume));
  plan.agent_session_id = *s.agent_session_id;
  if (auto ok = check_name(plan.agent_session_id); !ok) return std::unexpected(ok.error());
  if (auto ok = check_repo_root(s.cwd); !ok) return std::unexpected(ok.error());
  plan.transcript = metrics::claude::transcript_path_in(env.claude_projects, s.cwd, plan.agent_session_id);
  std::error_code ec;
  if (!fs::is_regular_file(plan.transcript, ec))
    return std::unexpected(SessionError::with_path(K::TranscriptNotFound, plan.transcript));
  // A name altered by the lossy conversion still has to pass check_name, which takes ASCII only.
  plan.project_folder = platform::utf8::lossy(plan.transcript.parent_path().filename().string());
  if (auto ok = check_name(plan.project_folder); !ok) return std::unexpected(ok.error());
  return plan;
}

// The steps after the local agent stopped; `undo` records what they made.
std::expected<model::Session, SessionError> send_steps(store::Store& store, const SessionEnv& env, const SshCloud& cloud,
                                                       const SendPlan& plan,
                                                       const Delivery& delivery, std::string_view host_id,
                                                       const std::string& host_name, const Progress& progress,
                                                       CloudUndo& undo) {
  const model::Session& s = plan.session;
  const fs::path local = local_packages(env.cloud_dir, s.id) / "out";
  // The undo fields for packages, worktree, transcript and agent files are set before the step
  // that makes them, so a step that fails halfway is cleaned up too. The deletions accept things
  // that were never made.
  undo.local_package = local;
  report(progress, CloudStep::Pack);
  auto packed = transfer::pack_local(s.cwd, s.id, {{plan.transcript, plan.agent_session_id + ".jsonl"}}, local);
  if (!packed) return std::unexpected(transfer_error(packed.error()));
  const std::string remote_package = packages_dir(s.id) + "/out";
  undo.remote_package = s.id;
  report(progress, CloudStep::Upload);
  auto ctl = cloud.ctl();
  if (!ctl) return std::unexpected(ctl.error());
  if (auto sent = transfer::send_dir(cloud.host, *ctl, local, remote_package); !sent)
    return std::unexpected(transfer_error(sent.error()));
  report(progress, CloudStep::Unpack);
  undo.worktree = s.cwd;
  if (auto unpacked = cloud.unpack(remote_package, s.cwd); !unpacked) {
    // Exit code 3 means that the folder had content before unpack touched it, although
    // worktree_is_free had found it free. It is not ours, so it is taken out of the undo. After
    // any other failure the folder may be a half-made clone, and the undo still tries to delete
    // it.
    const auto* inner = unpacked.error().inner.get<transfer::TransferError>();
    if (unpacked.error().kind == K::Transfer && inner && inner->kind == transfer::TransferErrorKind::RemoteFailed &&
        inner->code == 3) {
      undo.worktree.reset();
      return std::unexpected(worktree_exists(s.cwd, host_name));
    }
    return std::unexpected(unpacked.error());
  }
  // Set before the copy because delete_transcript also removes a temporary file that was never
  // renamed.
  undo.transcript = plan.agent_session_id;
  if (auto placed = cloud.place_transcript(remote_package, plan.project_folder, plan.agent_session_id); !placed)
    return std::unexpected(placed.error());
  ctl = cloud.ctl();
  if (!ctl) return std::unexpected(ctl.error());
  if (auto prepared = cloud_agent::prepare_first_run(cloud.host, *ctl, s.cwd); !prepared)
    return std::unexpected(agent_error(prepared.error()));
  report(progress, CloudStep::StartAgent);
  undo.agent_files = s.id;
  if (auto hooks = cloud.write_hooks(s.id, remote_hooks_json(s.id)); !hooks) return std::unexpected(hooks.error());
  if (auto started = start_remote(cloud, s, store.state.settings.providers, delivery, undo); !started)
    return std::unexpected(started.error());
  // Comes last, so the record names the host only once the agent was seen running there. If the
  // write fails, the old record is back in memory and the caller undoes the remote side.
  return update_record(store, s.id, model::Remote{std::string(host_id), s.cwd, s.tmux_name});
}

}  // namespace

// Goes backwards through the steps: the agent is stopped first so that it no longer writes to the
// files deleted after it. Errors are dropped so that one failed deletion does not keep the others
// from running. The local agent is not started again.
void CloudUndo::run(const SshCloud& cloud) const {
  if (tmux_session) (void)cloud.kill_tmux(*tmux_session);
  if (agent_files) (void)cloud.delete_agent_files(*agent_files);
  if (transcript) (void)cloud.delete_transcript(*transcript);
  if (worktree) (void)cloud.delete_worktree(*worktree);
  if (remote_package) (void)cloud.delete_packages(*remote_package);
  if (local_package) remove_tree(*local_package);
}

// The checks up to the cleaning of partial transcripts leave the local session running, so an
// unreachable host, a missing login or an occupied folder costs nothing. Once the local agent is
// stopped, a failure in send_steps runs the undo and returns the original error, not one from the
// undo.
std::expected<model::Session, SessionError> send_to_cloud(store::Store& store, const SessionEnv& env,
                                                          std::string_view session_id, std::string_view host_id,
                                                          const std::optional<std::string>& provider_secret,
                                                          const Progress& progress) {
  auto found_host = find_host(store.state.settings.cloud_hosts, host_id);
  if (!found_host) return std::unexpected(found_host.error());
  const settings::CloudHost& host = *found_host;
  const SshCloud cloud(host, env.cloud_dir / "ssh");
  auto plan = plan_send(store, env, session_id);
  if (!plan) return std::unexpected(plan.error());
  auto delivery = session::delivery(store.state.settings.providers, plan->session, provider_secret);
  if (!delivery) return std::unexpected(delivery.error());
  report(progress, CloudStep::CheckHost);
  auto login = cloud_login_status(env, host);
  if (!login) return std::unexpected(login.error());
  if (*login == cloud_agent::AuthStatus::LoggedOut)
    return std::unexpected(SessionError::with_text(K::CloudNotLoggedIn, host.name));
  auto free = cloud.worktree_is_free(plan->session.cwd);
  if (!free) return std::unexpected(free.error());
  if (!*free) return std::unexpected(worktree_exists(plan->session.cwd, host.name));
  if (auto cleaned = cloud.clean_partial_transcripts(); !cleaned) return std::unexpected(cleaned.error());
  report(progress, CloudStep::StopLocalAgent);
  if (auto stopped = stop_local(plan->session.tmux_name); !stopped) return std::unexpected(stopped.error());
  CloudUndo undo;
  auto sent = send_steps(store, env, cloud, *plan, *delivery, host.id, host.name, progress, undo);
  if (!sent) {
    report(progress, CloudStep::Undo);
    undo.run(cloud);
    return sent;
  }
  // The packages have served their purpose once the record is saved; failing to delete them does
  // not fail the move.
  remove_tree(local_packages(env.cloud_dir, plan->session.id) / "out");
  (void)cloud.delete_packages(plan->session.id);
  return sent;
}

// Copies the file next to its destination, so that finish_file can rename it within one folder.
// Copying can fail for lack of space or across file systems; doing it first leaves the existing
// destination untouched.
std::expected<fs::path, SessionError> stage_file(const fs::path& source, const fs::path& dest) {
  std::error_code ec;
  if (!dest.parent_path().empty()) {
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return std::unexpected(SessionError::io(dest.parent_path(), ec));
  }
  fs::path staged = dest;
  // += extends the file name, giving "abc.jsonl.tarnwick-tmp"; /= would name a file inside a
  // folder called abc.jsonl.
  staged += ".tarnwick-tmp";
  fs::copy_file(source, staged, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    // A separate error code, so that the cleanup does not overwrite the one reported below.
    std::error_code ignored;
    fs::remove(staged, ignored);
    return std::unexpected(SessionError::io(staged, ec));
  }
  return staged;
}

// The rename replaces an existing destination in one step; if it fails, the old file stays and the
// staged copy is removed.
std::expected<void, SessionError> finish_file(const fs::path& staged, const fs::path& dest) {
  std::error_code ec;
  fs::rename(staged, dest, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(staged, ignored);
    return std::unexpected(SessionError::io(dest, ec));
  }
  return {};
}

namespace {

std::expected<fs::path, SessionError> fetch_return(const SessionEnv& env, const SshCloud& cloud,
                                                   const model::Session& s, const std::string& base,
                                                   const std::string& agent_session_id, const Progress& progress) {
  const std::string remote_package = packages_dir(s.id) + "/back";
  report(progress, CloudStep::PackOnHost);
  if (auto packed = cloud.pack_return(s.remote->cwd, remote_package, base); !packed) return std::unexpected(packed.error());
  if (auto collected = cloud.collect_transcript(remote_package, agent_session_id); !collected)
    return std::unexpected(collected.error());
  const fs::path local = local_packages(env.cloud_dir, s.id) / "back";
  std::error_code ec;
  // Files left by an earlier attempt must not mix with the new download, so failing to clear them
  // is an error here.
  fs::remove_all(local, ec);
  if (ec) return std::unexpected(SessionError::io(local, ec));
  report(progress, CloudStep::Download);
  auto ctl = cloud.ctl();
  if (!ctl) return std::unexpected(ctl.error());
  if (auto fetched = transfer::fetch_dir(cloud.host, *ctl, remote_package, local); !fetched)
    return std::unexpected(transfer_error(fetched.error()));
  const fs::path returned = local / "extra" / (agent_session_id + ".jsonl");
  // symlink_status does not follow links: a link sent by the host is refused, because stage_file
  // would otherwise copy whatever local file it points to.
  if (!fs::is_regular_file(fs::symlink_status(returned, ec)))
    return std::unexpected(SessionError::with_path(K::TranscriptNotFound, returned));
  return local;
}

// Returns the problems as text and not as an error, since the session is already back when this
// runs. Each deletion is tried whatever happened to the one before, and two messages are joined as
// "first; second".
std::optional<std::string> delete_remote_copy(const SshCloud& cloud, const model::Remote& placement,
                                              std::string_view session_id, const std::string& agent_session_id,
                                              const Progress& progress) {
  report(progress, CloudStep::DeleteRemoteCopy);
  std::vector<std::string> problems;
  auto note = [&](std::expected<void, SessionError> done) {
    if (!done) problems.push_back(done.error().text());
  };
  note(cloud.delete_worktree(placement.cwd));
  note(cloud.delete_packages(session_id));
  note(cloud.delete_agent_files(session_id));
  note(cloud.delete_transcript(agent_session_id));
  if (problems.empty()) return std::nullopt;
  std::string text;
  for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
  return text;
}

}  // namespace

std::expected<std::pair<model::Session, std::optional<std::string>>, SessionError> bring_back(
    store::Store& store, const SessionEnv& env, std::string_view session_id, bool delete_remote,
    const Progress& progress) {
  auto found_cloud = ssh_cloud_for(store.state, env.cloud_dir, session_id);
  if (!found_cloud) return std::unexpected(found_cloud.error());
  const SshCloud& cloud = *found_cloud;
  auto found = find_session(store.state, session_id);
  if (!found) return std::unexpected(found.error());
  // A copy, because update_record clears the stored remote while the placement is still needed for
  // the deletion at the end.
  const model::Session s = *found;
  if (!s.remote) return std::unexpected(SessionError::of(K::NotInCloud));
  if (!s.agent_session_id) return std::unexpected(SessionError::of(K::NoContextToResume));
  const std::string agent_id = *s.agent_session_id;
  if (auto ok = check_name(agent_id); !ok) return std::unexpected(ok.error());
  // The commit that was sent; the host packs what came after it. It is looked up before the cloud
  // agent is stopped, so a missing one leaves that agent running.
  auto base = transfer::sent_head(s.cwd, s.id);
  if (!base) return std::unexpected(transfer_error(base.error()));
  report(progress, CloudStep::StopCloudAgent);
  auto alive = cloud.tmux_alive(s.remote->tmux_name);
  if (!alive) return std::unexpected(alive.error());
  if (*alive)
    if (auto killed = cloud.kill_tmux(s.remote->tmux_name); !killed) return std::unexpected(killed.error());
  auto local = fetch_return(env, cloud, s, *base, agent_id, progress);
  if (!local) return std::unexpected(local.error());
  report(progress, CloudStep::Apply);
  const fs::path returned = *local / "extra" / (agent_id + ".jsonl");
  const fs::path transcript = metrics::claude::transcript_path_in(env.claude_projects, s.cwd, agent_id);
  // The conversation is copied before the worktree is changed. If the copy fails, nothing has been
  // applied yet; if unpack_return fails, the staged copy is removed and the old transcript stays.
  // After a successful unpack only a rename is left to do.
  auto staged = stage_file(returned, transcript);
  if (!staged) return std::unexpected(staged.error());
  if (auto applied = transfer::unpack_return(*local, s.cwd, s.id); !applied) {
    std::error_code ignored;
    fs::remove(*staged, ignored);
    return std::unexpected(transfer_error(applied.error()));
  }
  if (auto done = finish_file(*staged, transcript); !done) return std::unexpected(done.error());
  // Saved before anything on the host is deleted, so if the write fails the remote copy is still
  // there.
  auto record = update_record(store, s.id, std::nullopt);
  if (!record) return std::unexpected(record.error());
  std::optional<std::string> problems;
  if (delete_remote) problems = delete_remote_copy(cloud, *s.remote, s.id, agent_id, progress);
  remove_tree(local_packages(env.cloud_dir, s.id));
  return std::make_pair(std::move(*record), std::move(problems));
}

std::expected<cloud_agent::AuthStatus, SessionError> cloud_login_status(const SessionEnv& env,
                                                                        const settings::CloudHost& host) {
  const SshCloud cloud(host, env.cloud_dir / "ssh");
  auto ctl = cloud.ctl();
  if (!ctl) return std::unexpected(ctl.error());
  auto status = cloud_agent::auth_status(host, *ctl);
  if (!status) return std::unexpected(agent_error(status.error()));
  return *status;
}

// Runs nothing on the host: it returns the program and its arguments for the caller to start. The
// login asks questions, so the arguments come from tty_args, which are for a session with a
// terminal.
std::expected<std::pair<std::string, std::vector<std::string>>, SessionError> cloud_login_command(
    const SessionEnv& env, const settings::CloudHost& host) {
  const SshCloud cloud(host, env.cloud_dir / "ssh");
  auto ctl = cloud.ctl();
  if (!ctl) return std::unexpected(ctl.error());
  auto args = remote::tty_args(host, *ctl, {"claude", "auth", "login"});
  if (!args) {
    cloud_agent::CloudAgentError e;
    e.kind = cloud_agent::CloudAgentErrorKind::Args;
    e.args = args.error();
    return std::unexpected(agent_error(e));
  }
  return std::make_pair(std::string("ssh"), std::move(*args));
}

}  // namespace tarnwick_core::session::cloud
