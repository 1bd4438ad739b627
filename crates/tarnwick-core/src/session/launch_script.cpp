/*
 * Turns an agent's command line into a shell script and has a tmux pane source it. type_command
 * drives the steps: the key goes into the tmux session's environment, write_script puts the output
 * of script_text on disk, and one typed line sources the file. That order is needed because the
 * script reads the key back from tmux and must exist when the pane's shell reaches the typed line.
 * agent_program and checked_command come earlier, wrapping the command in a PATH check.
 */
#include <tarnwick_core/session/launch_script.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;

std::string quoted_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += platform::shell::quote(w);
  }
  return out;
}

// The tmux program and server words for the session's server.
std::vector<std::string> tmux_words(std::string_view tmux_name, std::vector<std::string> words) {
  // A legacy session is reached through plain "tmux" on its default socket, any other through the
  // app's own program with "-L tarnwick"; asking the wrong server would not find the session.
  if (tmux::server_for(tmux_name) == tmux::TmuxServer::Legacy) {
    words.insert(words.begin(), "tmux");
    return words;
  }
  words.insert(words.begin(), {tmux::own_program(), "-L", "tarnwick"});
  return words;
}

// A word the shell takes as it is: a program name or path, no assignment,
// quote, expansion or home folder to resolve first.
bool plain_program(std::string_view word) {
  // A word like "~/bin/agent" must fail here: checked_command quotes the program, the shell would
  // not expand the tilde, and the check would report a working agent as missing.
  if (word.empty()) return false;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("._+-/@,:").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<AgentProgram> agent_program(const model::Session& s, const std::vector<settings::CustomAgent>& agents) {
  const std::string label = agent_cli::session_label(s.agent, s.custom_agent, agents);
  // A kind with a row in the table takes its program from there; the search through the custom
  // agents is reached only without one.
  for (const auto& row : agent_cli::OFFER_ORDER)
    if (row.kind == s.agent) return AgentProgram{label, std::string(row.program)};
  if (s.agent != model::Agent::Custom || !s.custom_agent) return std::nullopt;
  for (const auto& a : agents) {
    if (a.id != *s.custom_agent) continue;
    auto word = agent_cli::first_word(a.command);
    // No result means no check: checked_command then returns the command as it is, and the shell
    // itself reports a bad program.
    if (!word || !plain_program(*word)) return std::nullopt;
    return AgentProgram{label, *word};
  }
  return std::nullopt;
}

std::string missing_agent_line(const AgentProgram& agent) {
  return fmt::format(fmt::runtime(platform::lang::tr("{} was not found: the {} command is not on the PATH.",
                                                     "No se encontró {}: el comando {} no está en el PATH.")),
                     agent.label, agent.program);
}

std::string checked_command(std::string_view command, const std::optional<AgentProgram>& agent) {
  if (!agent) return std::string(command);
  // The command stands on its own lines, so a trailing comment in it cannot swallow the "else".
  // The message is an argument of printf, not its format, so a percent sign in an agent's label
  // prints as it is.
  return "if command -v " + platform::shell::quote(agent->program) + " >/dev/null 2>&1; then\n" + std::string(command) +
         "\nelse\n  printf '%s\\n' " + platform::shell::quote(missing_agent_line(*agent)) + "\nfi";
}

fs::path script_path(const fs::path& base, std::string_view tmux_name) {
  return base / "launch" / (std::string(tmux_name) + ".sh");
}

std::string script_text(const fs::path& path, std::string_view tmux_name, std::string_view command,
                        const Delivery& delivery) {
  std::string text;
  if (delivery.has_secret()) {
    // Only the one variable is imported, and it leaves the tmux session's
    // environment right after, so later panes do not inherit the key.
    std::string target = "=" + std::string(tmux_name);
    // The "=" makes tmux match the name exactly; without it a target "ab" could also match a
    // session "abc" by prefix. With -s tmux prints the variable as shell code that sets and
    // exports it, which is what eval runs.
    text += "eval \"$(" + quoted_words(tmux_words(tmux_name, {"show-environment", "-s", "-t", target, *delivery.key_env})) + ")\"\n";
    text += quoted_words(tmux_words(tmux_name, {"set-environment", "-u", "-t", target, *delivery.key_env})) + " 2>/dev/null\n";
  }
  // Removal comes before the command, which may run for hours. The shell still reads the rest of
  // the script through the file it has open.
  text += "\trm -f -- " + platform::shell::quote(platform::utf8::lossy(path.string())) + "\n";
  // Only the value is quoted, so the name has to be a valid shell variable name.
  for (const auto& [name, value] : delivery.env) text += "export " + name + "=" + platform::shell::quote(value) + "\n";
  text += command;
  text += "\n";
  return text;
}

std::expected<fs::path, SessionError> write_script(const fs::path& base, std::string_view tmux_name,
                                                   std::string_view command, const Delivery& delivery) {
  fs::path folder = base / "launch";
  if (auto made = platform::paths::ensure_private_dir(folder); !made)
    return std::unexpected(SessionError::io_message(folder, made.error()));
  fs::path path = script_path(base, tmux_name);
  // A script left by an earlier failed launch of the same session is replaced.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(SessionError::io(path, std::error_code(errno, std::system_category())));
  // O_EXCL relies on the unlink above: a file or link that appears at the path in between makes
  // the open fail instead of receiving the script.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(SessionError::io(path, std::error_code(errno, std::system_category())));
  auto written = platform::files::write_all(fd, script_text(path, tmux_name, command, delivery));
  ::close(fd);
  // A partly written script is removed, so a cut-off command line is not left behind.
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(SessionError::io(path, written.error()));
  }
  return path;
}

std::expected<void, SessionError> type_command(const fs::path& base, std::string_view tmux_name,
                                               std::string_view command, const Delivery& delivery) {
  if (delivery.has_secret()) {
    // The key is set before the script is written, so a failure here leaves no new file.
    auto set = tmux::set_environment_from_stdin(tmux_name, *delivery.key_env, *delivery.key);
    if (!set) return std::unexpected(SessionError::wrap(K::Tmux, set.error()));
  }
  auto path = write_script(base, tmux_name, command, delivery);
  if (!path) return std::unexpected(path.error());
  // Sourcing with "." rather than running the file keeps the exports and the agent in the pane's
  // own shell, which is still there when the agent ends.
  auto typed = tmux::send_keys(tmux_name, ". " + platform::shell::quote(platform::utf8::lossy(path->string())));
  if (!typed) return std::unexpected(SessionError::wrap(K::Tmux, typed.error()));
  return {};
}

}  // namespace tarnwick_core::session
