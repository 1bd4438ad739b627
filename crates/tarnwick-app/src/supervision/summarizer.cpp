/*
 * Runs an agent's command line as a child process, feeds it a prompt and returns its reply or a
 * translated reason for failure. `summarize` picks a fresh reply path, gets the command from
 * `summary_command`, hands both to `run` and removes the reply file afterwards. `run` is one loop
 * over three non-blocking pipes that writes, reads and looks for the child's exit in each pass, so
 * cancellation and the deadline are noticed while data still flows. Once the child has been
 * started, each way out closes the pipes and passes through `end_group`, which must be the only
 * place that reaps.
 */
#include <tarnwick_app/supervision/summarizer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include <cstring>

#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick::summarizer {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

std::optional<SummaryCommand> summary_command(Agent agent, const fs::path& reply_file) {
  // Neither argument list holds the prompt, since `run` writes it to standard input. With no reply
  // file set, `run` returns the standard output.
  if (agent == Agent::ClaudeCode)
    return SummaryCommand{{"claude", "-p", "--model", "haiku", "--tools", "", "--no-session-persistence",
                           "--strict-mcp-config"},
                          std::nullopt};
  // The closing "-" makes codex take the prompt from standard input, and `-o` names the file that
  // `run` creates first and reads back at the end.
  if (agent == Agent::Codex)
    return SummaryCommand{{"codex",  "exec",         "-m",           "gpt-5.6-luna", "-s",           "read-only",
                           "--ephemeral", "--skip-git-repo-check", "--color", "never",  "--disable",    "apps",
                           "--disable", "browser_use", "--disable", "computer_use", "--disable", "shell_tool",
                           "--disable", "unified_exec", "--disable", "multi_agent", "--disable",  "view_image",
                           "-c",          R"(web_search="disabled")", "-o", platform::utf8::lossy(reply_file.native()), "-"},
                          reply_file};
  return std::nullopt;
}

namespace {

// Sets the descriptor to -1, so a second call does nothing and the loop in `run` leaves a closed
// pipe out of its poll set.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Kills the group, then reaps the leader, so no zombie is left; its wait
// status. Killed first: while the leader is unreaped the group's id is still
// its own, once reaped the id may name somebody else's group.
int end_group(pid_t pid) {
  platform::process::kill_group(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

/// Whether the child has ended, leaving it unreaped.
bool leader_exited(pid_t pid) {
  // Zeroed because WNOHANG reports success even when the child is still running; `si_pid` then
  // stays 0 and does not match. WNOWAIT leaves the reaping to `end_group`. An error other than
  // EINTR counts as ended, so the loop in `run` cannot spin on it.
  siginfo_t info{};
  if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

using platform::lang::tr;

std::string said(std::string_view en, std::string_view es, const auto&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), args...);
}

// The last 300 characters of the trimmed standard error.
std::string error_tail(const std::string& err) {
  // Made valid UTF-8 first, so the cut falls between characters. With 305 code points, five are
  // stepped over and the text from the sixth on is returned.
  const std::string text(tarnwick_core::agent_text::trim(platform::utf8::lossy(err)));
  std::size_t n = tarnwick_core::agent_text::code_points(text);
  std::size_t i = 0;
  for (; n > 300; --n) tarnwick_core::agent_text::next_code_point(text, i);
  return text.substr(i);
}

}  // namespace

std::expected<std::string, std::string> run(const SummaryCommand& command, const std::string& prompt,
                                            const std::atomic<bool>& cancel, std::chrono::milliseconds limit) {
  if (command.reply_file) {
    // Made here, exclusively and never through a link, so nobody else's file
    // is read back, and a run that writes nothing leaves it empty.
    int fd = ::open(command.reply_file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      return std::unexpected(said("Could not use {}: {}", "No se pudo usar {}: {}",
                                  platform::utf8::lossy(command.reply_file->native()), std::strerror(errno)));
    ::close(fd);
  }
  platform::process::Command c;
  c.argv = command.argv;
  c.new_session = true;  // no terminal; its own group
  c.cwd = command.cwd;
  // Without an effective path no PATH entry is added to the command.
  if (auto path = tarnwick_core::host::effective_path()) c.env_set.emplace_back("PATH", *path);
  const std::string program = command.argv.empty() ? std::string() : command.argv.front();
  auto started = platform::process::spawn_piped(c, true, true, true);
  if (!started)
    return std::unexpected(said("Could not run {}: {}", "No se pudo ejecutar {}: {}", program, started.error().detail));
  platform::process::Child child = *started;
  // A blocking write to a full pipe, or a read from an empty one, would hold the loop and keep it
  // from reaching the cancel and deadline checks.
  for (int fd : {child.in, child.out, child.err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out, err;
  std::size_t written = 0;
  // With nothing to write, the child sees the end of its input at once.
  if (prompt.empty()) close_fd(child.in);
  bool exited = false;
  while (!exited) {
    // Tested before the deadline, so a run that is both cancelled and late reports the
    // cancellation.
    if (cancel.load()) {
      close_fd(child.in), close_fd(child.out), close_fd(child.err);
      end_group(child.pid);
      return std::unexpected(std::string(tr("The summary was stopped.", "El resumen se detuvo.")));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close_fd(child.in), close_fd(child.out), close_fd(child.err);
      end_group(child.pid);
      // The cast drops fractions: a limit of 1500 ms is reported as 1 s.
      return std::unexpected(said("{} did not finish the summary in {} s.", "{} no terminó el resumen en {} s.", program,
                                  std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (child.in >= 0) fds[n++] = {child.in, POLLOUT, 0};
    if (child.out >= 0) fds[n++] = {child.out, POLLIN, 0};
    if (child.err >= 0) fds[n++] = {child.err, POLLIN, 0};
    // The poll only paces the loop; its result is not used, as the reads and writes below cope
    // with a pipe that is not ready. Once all three pipes are closed, the sleep keeps the same 20
    // ms pace instead of spinning.
    if (n > 0) ::poll(fds, n, 20);
    else ::usleep(20'000);
    if (child.in >= 0) {
      ssize_t w = ::write(child.in, prompt.data() + written, prompt.size() - written);
      if (w > 0) written += std::size_t(w);
      // Closing the pipe after the last byte tells the child that the prompt is complete. EAGAIN
      // and EINTR keep it open, and the next pass goes on from `written`; other errors give up on
      // the input but let the child finish.
      if (written == prompt.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) close_fd(child.in);
    }
    char buf[4096];
    for (int* fd : {&child.out, &child.err}) {
      if (*fd < 0) continue;
      for (;;) {
        ssize_t r = ::read(*fd, buf, sizeof buf);
        if (r > 0) {
          std::string& into = fd == &child.out ? out : err;
          // Past 1 MiB the data is still read but dropped, because a child facing a full pipe
          // would block and never exit.
          if (into.size() < (1u << 20)) into.append(buf, std::size_t(r));
          continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(*fd);
        break;
      }
    }
    exited = leader_exited(child.pid);
  }
  // The child may write between the last read above and its exit, so what is left in the pipes is
  // collected here. The descriptors are non-blocking, so a descendant that still holds a pipe open
  // cannot stall this.
  char rest[4096];
  for (ssize_t r; child.out >= 0 && (r = ::read(child.out, rest, sizeof rest)) > 0;) out.append(rest, std::size_t(r));
  for (ssize_t r; child.err >= 0 && (r = ::read(child.err, rest, sizeof rest)) > 0;) err.append(rest, std::size_t(r));
  close_fd(child.in), close_fd(child.out), close_fd(child.err);
  // The leader has already exited, so the kill reaches only its descendants and leaves its exit
  // status as it was.
  const int status = end_group(child.pid);  // what it left behind goes with it
  if (!WIFEXITED(status))
    return std::unexpected(said("A signal stopped {}: {}", "Una señal detuvo {}: {}", program, error_tail(err)));
  if (WEXITSTATUS(status) != 0)
    return std::unexpected(said("{} ended with code {}: {}", "{} terminó con el código {}: {}", program,
                                WEXITSTATUS(status), error_tail(err)));
  // Reached only after exit code 0. The standard output gathered above is ignored in this case.
  if (command.reply_file) {
    std::ifstream reply(*command.reply_file, std::ios::binary);
    if (!reply)
      return std::unexpected(said("Could not read the summary of {}: {}", "No se pudo leer el resumen de {}: {}",
                                  program, std::strerror(errno)));
    return std::string(std::istreambuf_iterator<char>(reply), {});
  }
  return out;
}

std::expected<std::string, std::string> summarize(Agent agent, const std::string& prompt, const std::atomic<bool>& cancel,
                                                  std::chrono::milliseconds limit) {
  auto folder = platform::paths::private_temp();
  if (!folder) return std::unexpected(std::string("no private temporary folder"));
  // A new UUID per call keeps simultaneous runs apart and lets the exclusive create in `run`
  // succeed.
  const fs::path reply = *folder / ("codex-" + tarnwick_core::agent_state::uuid4() + "-output.json");
  auto command = summary_command(agent, reply);
  if (!command) return std::unexpected(std::string("no command for this agent"));
  auto answer = run(*command, prompt, cancel, limit);
  // Done whether the run succeeded or not; `answer` already holds the text.
  if (command->reply_file) ::unlink(reply.c_str());
  return answer;
}

}  // namespace tarnwick::summarizer
