/*
 * Runs tmux operations on a cloud host by handing ssh one quoted remote command. An operation
 * lists its tmux words, `call` adds the server prefix and has the remote module check the host and
 * build the ssh arguments, `run` executes them, and `judge` turns the exit status into success or
 * an error. `session_state` reads the outcome itself, because a failing exit can be a valid answer
 * there, and `set_environment_from_stdin` builds its own command, because it needs standard input.
 * `attach_command` only returns arguments and starts nothing. No state is kept between calls.
 */
#include <tarnwick_core/host/remote_tmux.hpp>

#include <fmt/format.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/host.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::remote_tmux {

namespace fs = std::filesystem;
using platform::lang::tr;
using K = RemoteTmuxErrorKind;

namespace {

// Nothing is quoted, so the result is fit for error texts and not for running: {"kill-session",
// "-t", "=a"} gives "kill-session -t =a".
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

RemoteTmuxError args_error(remote::RemoteError e) {
  RemoteTmuxError out;
  out.kind = K::Args;
  out.args_error = std::move(e);
  return out;
}

// The arguments go after whatever `host::command` already put in argv, so the program stays in
// front.
platform::process::Command ssh_command(const std::vector<std::string>& arguments) {
  auto c = host::command("ssh");
  c.argv.insert(c.argv.end(), arguments.begin(), arguments.end());
  c.timeout = SSH_LIMIT;
  return c;
}

// A process that ran and exited with a failure is still a value here; the callers look at the
// status. Only a process that could not be run, or ran out of time, becomes an error.
std::expected<platform::process::Output, RemoteTmuxError> finish(const platform::process::Command& c) {
  auto out = platform::process::run(c);
  if (out) return *out;
  RemoteTmuxError e;
  // `kind` is already Io by default, so the other branch only has to fill in the detail.
  if (out.error().kind == platform::process::ErrorKind::NotFound) e.kind = K::SshNotFound;
  else e.detail = out.error().kind == platform::process::ErrorKind::TimedOut ? out.error().text() : out.error().detail;
  return std::unexpected(e);
}

std::expected<void, RemoteTmuxError> judge(std::string_view host_name, std::string_view label,
                                           const platform::process::Output& o) {
  // ssh exits with 255 for its own failures and otherwise passes on the remote command's status,
  // so this test has to come before the general one. The exit code counts only when no signal
  // ended the process.
  if (o.signal == 0 && o.exit_code == 255) return std::unexpected(unreachable(host_name, o.err));
  if (!o.ok()) return std::unexpected(failed(label, o));
  return {};
}

}  // namespace

std::string RemoteTmuxError::text() const {
  switch (kind) {
    case K::Args:
      return fmt::format(fmt::runtime(tr("invalid cloud host: {}", "máquina de la nube no válida: {}")), args_error.text());
    case K::SshNotFound: return std::string(tr("ssh is not in PATH", "ssh no está en PATH"));
    case K::Io: return fmt::format(fmt::runtime(tr("could not run ssh: {}", "no se pudo ejecutar ssh: {}")), detail);
    case K::Unreachable:
      return fmt::format(fmt::runtime(tr("cannot reach {}: {}", "no se puede alcanzar {}: {}")), host, stderr);
    case K::Failed:
      return fmt::format(fmt::runtime(tr("remote tmux {} failed ({}): {}", "tmux remoto {} falló ({}): {}")), label,
                         status, stderr);
  }
  // Reached only for a value outside the enum, since each case above returns.
  return {};
}

// "-L tarnwick" gives the remote sessions a server socket of their own, so {"has-session"} runs as
// "tmux -L tarnwick has-session", apart from the default tmux server there.
std::vector<std::string> tmux_words(const std::vector<std::string>& words) {
  std::vector<std::string> out = {"tmux", "-L", "tarnwick"};
  out.insert(out.end(), words.begin(), words.end());
  return out;
}

// Nothing runs yet: a refused host or folder is reported before any ssh process starts. The label
// is made from the bare words, without the prefix or the ssh options.
std::expected<Call, RemoteTmuxError> call(const CloudHost& host, const fs::path& control_dir,
                                          const std::vector<std::string>& words) {
  auto args = remote::exec_args(host, control_dir, tmux_words(words));
  if (!args) return std::unexpected(args_error(args.error()));
  return Call{join(words), std::move(*args)};
}

std::expected<platform::process::Output, RemoteTmuxError> run(const std::vector<std::string>& ssh_arguments) {
  return finish(ssh_command(ssh_arguments));
}

// Both texts are copied into strings the error owns, so it may outlive the arguments.
RemoteTmuxError unreachable(std::string_view host_name, std::string_view err) {
  RemoteTmuxError e;
  e.kind = K::Unreachable;
  e.host = std::string(host_name);
  e.stderr = std::string(agent_text::trim(platform::utf8::lossy(err)));
  return e;
}

RemoteTmuxError failed(std::string_view label, const platform::process::Output& o) {
  RemoteTmuxError e;
  e.kind = K::Failed;
  e.label = std::string(label);
  e.status = host::status_text(o.exit_code, o.signal);
  e.stderr = std::string(agent_text::trim(platform::utf8::lossy(o.err)));
  return e;
}

std::expected<void, RemoteTmuxError> run_ok(std::string_view host_name, const Call& c) {
  auto out = run(c.arguments);
  if (!out) return std::unexpected(out.error());
  return judge(host_name, c.label, *out);
}

// "-d" creates the session detached, as this ssh call has no terminal to attach. The folder is a
// path on the remote host and is not looked up here.
std::expected<void, RemoteTmuxError> new_session(const CloudHost& host, const fs::path& control_dir,
                                                 std::string_view name, const fs::path& folder) {
  auto c = call(host, control_dir,
                {"new-session", "-d", "-s", std::string(name), "-c", platform::utf8::lossy(folder.string())});
  if (!c) return std::unexpected(c.error());
  return run_ok(host.name, *c);
}

std::expected<void, RemoteTmuxError> kill_session(const CloudHost& host, const fs::path& control_dir,
                                                  std::string_view name) {
  // The "=" in the target asks for an exact name. Without it tmux also accepts a prefix, and a
  // kill of "a-1" could end "a-10".
  auto c = call(host, control_dir, {"kill-session", "-t", tmux::session_target(name)});
  if (!c) return std::unexpected(c.error());
  return run_ok(host.name, *c);
}

std::expected<SessionPresence, RemoteTmuxError> session_state(const CloudHost& host, const fs::path& control_dir,
                                                              std::string_view name) {
  auto c = call(host, control_dir, {"has-session", "-t", tmux::session_target(name)});
  if (!c) return std::unexpected(c.error());
  // `run_ok` is not used because has-session answers "no" with a failing exit, which must become
  // Absent and not an error.
  auto out = run(c->arguments);
  if (!out) return std::unexpected(out.error());
  if (out->ok()) return SessionPresence::Present;
  // Tested before the text is read: a broken connection says nothing about whether the session
  // exists.
  if (out->signal == 0 && out->exit_code == 255) return std::unexpected(unreachable(host.name, out->err));
  const std::string text(agent_text::trim(platform::utf8::lossy(out->err)));
  size_t start = 0;
  // Other messages may stand before tmux's own line, so each line is tried. With "Warning\ncan't
  // find session: x" the first pass reads bytes 0 to 6, the second starts at 8 and matches. The
  // last `end + 1` goes past the size and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = agent_text::trim_end(std::string_view(text).substr(start, end - start));
    if (tmux::has_session_outcome(false, line)) return SessionPresence::Absent;
    start = end + 1;
  }
  // No line was recognised, so the answer is unknown and must not pass for Absent.
  return std::unexpected(failed(c->label, *out));
}

std::expected<void, RemoteTmuxError> send_keys(const CloudHost& host, const fs::path& control_dir,
                                               std::string_view name, std::string_view text) {
  // "-l" types the text as it stands, so the word "Enter" arrives as five letters, and "--" lets
  // the text begin with a dash.
  auto typed = call(host, control_dir, {"send-keys", "-t", tmux::pane_target(name), "-l", "--", std::string(text)});
  if (!typed) return std::unexpected(typed.error());
  auto enter = call(host, control_dir, {"send-keys", "-t", tmux::pane_target(name), "Enter"});
  if (!enter) return std::unexpected(enter.error());
  // Both calls were prepared before this point, so a refusal types nothing, and Enter is not sent
  // after a failed typing.
  if (auto ok = run_ok(host.name, *typed); !ok) return ok;
  return run_ok(host.name, *enter);
}

std::expected<void, RemoteTmuxError> set_environment_from_stdin(const CloudHost& host, const fs::path& control_dir,
                                                                std::string_view name, std::string_view key,
                                                                std::string_view value) {
  // Names the operation for error texts in place of "source-file -", and leaves the value out.
  const std::string label = join({"set-environment", "-t", tmux::session_target(name), std::string(key)});
  // The remote tmux reads one command line from its standard input, so the
  // value stands on no command line on either machine.
  auto args = remote::exec_args(host, control_dir, tmux_words({"source-file", "-"}));
  if (!args) return std::unexpected(args_error(args.error()));
  auto c = ssh_command(*args);
  c.stdin_data = tmux::set_env_line(tmux::session_target(name), key, value);
  auto out = finish(c);
  if (!out) return std::unexpected(out.error());
  auto judged = judge(host.name, label, *out);
  if (!judged) {
    auto first_line = value.substr(0, value.find('\n'));
    // Only the first line was sent, so only that is searched for. An empty string is found in any
    // text, so without the first test each failure with an empty value would be hidden.
    if (!first_line.empty() && judged.error().stderr.find(first_line) != std::string::npos)
      judged.error().stderr = "[hidden]";
  }
  return judged;
}

// The ";" words reach tmux as command separators because the remote module quotes each word;
// unquoted, the remote shell would end the command there.
std::expected<tmux::AttachCommand, RemoteTmuxError> attach_command(const CloudHost& host, const fs::path& control_dir,
                                                                   std::string_view name,
                                                                   std::optional<bool> show_status) {
  auto [w1, w2] = tmux::status_words(show_status);
  std::vector<std::string> words = {"-u"};
  words.insert(words.end(), tmux::clipboard_pin_words().begin(), tmux::clipboard_pin_words().end());
  // tmux runs the list in order, so the options are set before attach takes over the terminal.
  const std::vector<std::string> rest = {";", "set-option", "-t", tmux::pane_target(name), "mouse", "on", ";",
                                         "set-option", "-t", tmux::pane_target(name), w1, w2, ";",
                                         "attach", "-t", tmux::session_target(name)};
  words.insert(words.end(), rest.begin(), rest.end());
  auto args = remote::tty_args(host, control_dir, tmux_words(words));
  if (!args) return std::unexpected(args_error(args.error()));
  return tmux::AttachCommand{"ssh", std::move(*args)};
}

}  // namespace tarnwick_core::remote_tmux
