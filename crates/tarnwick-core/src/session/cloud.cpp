/*
 * Reopens and closes agent sessions that run in tmux on a host reached over ssh. Opening finds the
 * session's host, asks whether its remote tmux session exists, starts the agent again if it is
 * absent, and returns the command that attaches. Starting again has a fixed order: hook settings,
 * tmux session, secret, typed launch line, since each step relies on the earlier ones. Remote
 * calls take the control folder that ctl() has just prepared. Failures come back as SessionError
 * values, and nothing here changes the stored session record.
 */
#include <tarnwick_core/session/cloud.hpp>

#include <sys/stat.h>

#include <cerrno>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/agent_state/hook_settings.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/host/remote_tmux.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_core/store/state.hpp>
#include <tarnwick_core/checkpoint/transfer.hpp>
#include <platform/shell.hpp>

namespace tarnwick_core::session::cloud {

namespace {

using K = SessionErrorKind;

// Writes $3 to "$HOME/$1" under umask 077 through a temporary name and one
// rename, and removes the session's old agent-state file "$HOME/$2".
constexpr std::string_view WRITE_HOOKS_SCRIPT =
    "set -eu\n"
    "umask 077\n"
    "f=\"$HOME/$1\"\n"
    "mkdir -p -- \"$(dirname -- \"$f\")\" \"$(dirname -- \"$HOME/$2\")\"\n"
    "rm -f -- \"$HOME/$2\"\n"
    "printf '%s' \"$3\" > \"$f.$$\"\n"
    "mv -f -- \"$f.$$\" \"$f\"";

SessionError remote_error(remote_tmux::RemoteTmuxError e) { return SessionError::wrap(K::Remote, std::move(e)); }

// Relative to the remote home folder. Both write_hooks and remote_command build the path here, so
// the file written and the file named after --settings stay the same.
std::string hooks_file(std::string_view id) { return ".tarnwick/hooks/" + std::string(id) + ".json"; }
// The hooks write to this path and write_hooks deletes it before a new start, so a state left by
// the previous run is not read as the new agent's.
std::string state_file(std::string_view id) { return ".tarnwick/agent-state/" + std::string(id); }

// Upper-case digits fail, so one id has one spelling and therefore one file name on the host.
bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::expected<void, SessionError> check(std::expected<void, remote_tmux::RemoteTmuxError> done) {
  if (!done) return std::unexpected(remote_error(std::move(done.error())));
  return {};
}

// Expects the remote tmux session to exist already; open() makes sure of that before calling it.
std::expected<tmux::AttachCommand, SessionError> attach(const SshCloud& cloud, const std::string& tmux_name,
                                                        std::optional<bool> show_status) {
  auto ctl = cloud.ctl();
  if (!ctl) return std::unexpected(ctl.error());
  auto command = remote_tmux::attach_command(cloud.host, *ctl, tmux_name, show_status);
  if (!command) return std::unexpected(remote_error(std::move(command.error())));
  return std::move(*command);
}

// Starts the agent again in a new remote tmux session. Once that session
// exists, a failure kills it again so a later open does not attach to an
// idle shell.
std::expected<void, SessionError> relaunch_remote(const SshCloud& cloud, const model::Session& s,
                                                  const model::Remote& placement,
                                                  const provider::ProviderSettings& providers,
                                                  const std::optional<std::string>& openrouter_key) {
  // The environment and the command line are built before the host is touched, so a failure in
  // either leaves nothing there to clean up.
  auto env = delivery(providers, s, openrouter_key);
  if (!env) return std::unexpected(env.error());
  auto command = remote_command(s, providers, *env);
  if (!command) return std::unexpected(command.error());
  // The settings file has to be in place before the agent starts, because the launch line names
  // it. No tmux session exists yet, so a failure here returns without undo.
  if (auto written = cloud.write_hooks(s.id, remote_hooks_json(s.id)); !written) return written;
  if (auto made = cloud.new_tmux(placement.tmux_name, placement.cwd); !made) return made;
  // The result of the kill is dropped so that the caller gets the error that caused the undo, not
  // a later one from the cleanup.
  auto undo = [&](SessionError e) -> std::expected<void, SessionError> {
    (void)cloud.kill_tmux(placement.tmux_name);
    return std::unexpected(std::move(e));
  };
  // Must come before the typed line, whose first part reads the variable back out of the tmux
  // session's environment.
  if (env->has_secret())
    if (auto set = cloud.set_environment(placement.tmux_name, *env->key_env, *env->key); !set) return undo(set.error());
  if (auto typed = open_remote_with(cloud, placement, *command); !typed) return undo(typed.error());
  return {};
}

}  // namespace

// Creates the folder one path component at a time. For "/a/b/ssh" it tries "/", "/a", "/a/b" and
// "/a/b/ssh", and a component that already exists counts as success. An empty control_dir skips
// the loop and fails at stat, giving an Io error.
std::expected<fs::path, SessionError> SshCloud::ctl() const {
  fs::path made;
  for (const auto& part : control_dir) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(SessionError::io(control_dir, std::error_code(errno, std::system_category())));
  }
  struct stat st{};
  if (::stat(control_dir.c_str(), &st) != 0)
    return std::unexpected(SessionError::io(control_dir, std::error_code(errno, std::system_category())));
  // mkdir reports EEXIST for a plain file too, so passing the loop does not prove that the last
  // component is a folder.
  if (!S_ISDIR(st.st_mode))
    return std::unexpected(SessionError::io(control_dir, std::make_error_code(std::errc::not_a_directory)));
  // The mode given to mkdir has no effect on a folder that already existed, so it is set again
  // here. Only the last folder is changed; existing parents keep their modes.
  if (::chmod(control_dir.c_str(), 0700) != 0)
    return std::unexpected(SessionError::io(control_dir, std::error_code(errno, std::system_category())));
  return control_dir;
}

std::expected<void, SessionError> SshCloud::write_hooks(std::string_view session_id, std::string_view settings) const {
  // The id becomes part of two file names on the host, so its form is checked before any path is
  // built or any connection is made. A slash or ".." in it could otherwise lead outside the two
  // folders.
  if (auto ok = check_uuid(session_id); !ok) return ok;
  auto ctl_dir = ctl();
  if (!ctl_dir) return std::unexpected(ctl_dir.error());
  auto ran = transfer::run_remote_script(host, *ctl_dir, WRITE_HOOKS_SCRIPT,
                                         {hooks_file(session_id), state_file(session_id), std::string(settings)});
  if (!ran) return std::unexpected(SessionError::wrap(K::Transfer, std::move(ran.error())));
  return {};
}

std::expected<void, SessionError> SshCloud::new_tmux(std::string_view tmux_name, const fs::path& folder) const {
  auto ctl_dir = ctl();
  if (!ctl_dir) return std::unexpected(ctl_dir.error());
  return check(remote_tmux::new_session(host, *ctl_dir, tmux_name, folder));
}

std::expected<void, SessionError> SshCloud::set_environment(std::string_view tmux_name, std::string_view name,
                                                            std::string_view value) const {
  auto ctl_dir = ctl();
  if (!ctl_dir) return std::unexpected(ctl_dir.error());
  return check(remote_tmux::set_environment_from_stdin(host, *ctl_dir, tmux_name, name, value));
}

std::expected<void, SessionError> SshCloud::kill_tmux(std::string_view tmux_name) const {
  auto ctl_dir = ctl();
  if (!ctl_dir) return std::unexpected(ctl_dir.error());
  return check(remote_tmux::kill_session(host, *ctl_dir, tmux_name));
}

// Returns a copy of the first record that matches, so the result stays valid when the settings
// change later.
std::expected<settings::CloudHost, SessionError> find_host(const std::vector<settings::CloudHost>& hosts,
                                                           std::string_view host_id) {
  for (const auto& h : hosts)
    if (h.id == host_id) return h;
  return std::unexpected(SessionError::with_text(K::CloudHostNotFound, std::string(host_id)));
}

std::expected<SshCloud, SessionError> ssh_cloud_for(const store::State& state, const fs::path& cloud_dir,
                                                    std::string_view session_id) {
  auto s = find_session(state, session_id);
  if (!s) return std::unexpected(s.error());
  return ssh_cloud_for(*s, state.settings, cloud_dir);
}

std::expected<SshCloud, SessionError> ssh_cloud_for(const model::Session& session, const settings::Settings& settings,
                                                    const fs::path& cloud_dir) {
  // Callers rely on this check: after a success, session.remote holds a value and open()
  // dereferences it without testing again.
  if (!session.remote) return std::unexpected(SessionError::of(K::NotInCloud));
  auto host = find_host(settings.cloud_hosts, session.remote->host_id);
  if (!host) return std::unexpected(host.error());
  return SshCloud(std::move(*host), cloud_dir / "ssh");
}

// $HOME stays outside the single quotes so that the remote shell expands it, while the rest is
// taken literally. For example, ".tarnwick/x y" becomes "$HOME"/'.tarnwick/x y'.
std::string home_expr(std::string_view relative) { return "\"$HOME\"/" + platform::shell::quote(relative); }

// Needs 36 characters with hyphens at indexes 8, 13, 18 and 23, which gives groups of 8, 4, 4, 4
// and 12 digits. A wrong length, including empty text, skips the loop, and the loop ends at the
// first bad character.
std::expected<void, SessionError> check_uuid(std::string_view text) {
  bool ok = text.size() == 36;
  for (size_t i = 0; ok && i < text.size(); ++i)
    ok = (i == 8 || i == 13 || i == 18 || i == 23) ? text[i] == '-' : lower_hex(text[i]);
  if (ok) return {};
  return std::unexpected(SessionError::wrap(
      K::Transfer, transfer::TransferError::with_value(transfer::TransferErrorKind::BadSessionId, std::string(text))));
}

std::expected<std::string, SessionError> remote_command(const model::Session& session,
                                                        const provider::ProviderSettings& providers,
                                                        const Delivery& delivery) {
  auto command = agent::resume_command_with_prompt(session.agent, session, std::nullopt, std::nullopt, std::nullopt,
                                                   providers, control::ControlDelivery{});
  if (!command) return std::unexpected(SessionError::wrap(K::Agent, command.error()));
  // The variable is set on the remote tmux session of the placement, which
  // carries the session's tmux name.
  const std::string target = "=" + (session.remote ? session.remote->tmux_name : session.tmux_name);
  std::string line;
  if (delivery.key_env) {
    // The "=" in the target makes tmux match the whole session name; without it, a name that is
    // only a prefix of another session's could select that one. With -s, tmux prints shell
    // statements that eval runs, so the typed line holds the variable's name but not its value.
    line += "eval \"$(" + remote::quote_command({"tmux", "-L", "tarnwick", "show-environment", "-s", "-t", target, *delivery.key_env}) +
            ")\"; ";
    // The key leaves the tmux environment once the shell holds it, so later
    // panes of the session do not inherit it.
    line += remote::quote_command({"tmux", "-L", "tarnwick", "set-environment", "-u", "-t", target, *delivery.key_env}) +
            " 2>/dev/null; ";
  }
  // Only the value is quoted, so each name has to be a valid shell identifier.
  for (const auto& [name, value] : delivery.env) line += "export " + name + "=" + platform::shell::quote(value) + "; ";
  // The assignment in front applies to this one command and is not exported to the shell that
  // stays in the pane.
  line += "ENABLE_CLAUDEAI_MCP_SERVERS=false " + *command + " --settings " + home_expr(hooks_file(session.id));
  return line;
}

std::string remote_hooks_json(std::string_view session_id) {
  auto settings = agent_state::remote_hook_settings(home_expr(state_file(session_id)));
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character; the
  // default handler would throw an exception.
  return settings.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, SessionError> open_remote_with(const SshCloud& cloud, const model::Remote& placement,
                                                   std::string_view command) {
  auto ctl = cloud.ctl();
  if (!ctl) return std::unexpected(ctl.error());
  return check(remote_tmux::send_keys(cloud.host, *ctl, placement.tmux_name, command));
}

std::expected<tmux::AttachCommand, SessionError> open(const store::State& state, std::string_view id,
                                                      const std::optional<std::string>& openrouter_key) {
  // A missing home folder is named before an unknown session, as it always was.
  if (auto env = SessionEnv::system(); !env) return std::unexpected(env.error());
  auto s = find_session(state, id);
  if (!s) return std::unexpected(s.error());
  return open(*s, state.settings, openrouter_key);
}

std::expected<tmux::AttachCommand, SessionError> open(const model::Session& session, const settings::Settings& settings,
                                                      const std::optional<std::string>& openrouter_key) {
  auto env = SessionEnv::system();
  if (!env) return std::unexpected(env.error());
  auto cloud = ssh_cloud_for(session, settings, env->cloud_dir);
  if (!cloud) return std::unexpected(cloud.error());
  const model::Remote placement = *session.remote;
  auto ctl = cloud->ctl();
  if (!ctl) return std::unexpected(ctl.error());
  // A failed query is returned as an error and not taken for an absent session, so an unreachable
  // host does not lead to a second agent being started.
  auto presence = remote_tmux::session_state(cloud->host, *ctl, placement.tmux_name);
  if (!presence) return std::unexpected(remote_error(std::move(presence.error())));
  // Only Absent starts the agent; otherwise the running one is kept and attached to, and
  // openrouter_key is not used.
  if (*presence == tmux::SessionPresence::Absent)
    if (auto started = relaunch_remote(*cloud, session, placement, settings.providers, openrouter_key); !started)
      return std::unexpected(started.error());
  return attach(*cloud, placement.tmux_name, settings.show_tmux_status);
}

std::expected<void, SessionError> close(const store::State& state, std::string_view id) {
  auto env = SessionEnv::system();
  if (!env) return std::unexpected(env.error());
  auto cloud = ssh_cloud_for(state, env->cloud_dir, id);
  if (!cloud) return std::unexpected(cloud.error());
  // ssh_cloud_for returns only the host access, so the session is looked up again for its tmux
  // name.
  auto s = find_session(state, id);
  if (!s) return std::unexpected(s.error());
  if (!s->remote) return std::unexpected(SessionError::of(K::NotInCloud));
  auto ctl = cloud->ctl();
  if (!ctl) return std::unexpected(ctl.error());
  auto presence = remote_tmux::session_state(cloud->host, *ctl, s->remote->tmux_name);
  if (!presence) return std::unexpected(remote_error(std::move(presence.error())));
  // Nothing to kill counts as success, so closing a session twice is not an error.
  if (*presence == tmux::SessionPresence::Absent) return {};
  ctl = cloud->ctl();
  if (!ctl) return std::unexpected(ctl.error());
  return check(remote_tmux::kill_session(cloud->host, *ctl, s->remote->tmux_name));
}

}  // namespace tarnwick_core::session::cloud
