#include <tarnwick_app/supervision/summarizer.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>

namespace tarnwick::summarizer {

namespace fs = std::filesystem;
using tarnwick_core::model::Agent;

std::optional<SummaryCommand> summary_command(Agent agent, const fs::path& reply_file) {
  if (agent == Agent::ClaudeCode)
    return SummaryCommand{{"claude", "-p", "--model", "haiku", "--tools", "", "--no-session-persistence",
                           "--strict-mcp-config"},
                          std::nullopt};
  if (agent == Agent::Codex)
    return SummaryCommand{{"codex", "exec", "-m", "gpt-5.6-luna", "-s", "read-only", "--ephemeral",
                           "--skip-git-repo-check", "--color", "never", "-o", reply_file.string(), "-"},
                          reply_file};
  return std::nullopt;
}

namespace {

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
  siginfo_t info{};
  if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid == pid;
}

}  // namespace

std::expected<std::string, std::string> run(const SummaryCommand& command, const std::string& prompt,
                                            const std::atomic<bool>& cancel, std::chrono::milliseconds limit) {
  if (command.reply_file) {
    // Made here, exclusively and never through a link, so nobody else's file
    // is read back, and a run that writes nothing leaves it empty.
    int fd = ::open(command.reply_file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string("no reply file"));
    ::close(fd);
  }
  platform::process::Command c;
  c.argv = command.argv;
  c.new_session = true;  // no terminal; its own group
  auto started = platform::process::spawn_piped(c, true, true, true);
  if (!started) return std::unexpected(std::string("failed to start"));
  platform::process::Child child = *started;
  for (int fd : {child.in, child.out, child.err}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  std::size_t written = 0;
  if (prompt.empty()) close_fd(child.in);
  bool exited = false;
  while (!exited) {
    if (cancel.load()) {
      close_fd(child.in), close_fd(child.out), close_fd(child.err);
      end_group(child.pid);
      return std::unexpected(std::string("cancelled"));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      close_fd(child.in), close_fd(child.out), close_fd(child.err);
      end_group(child.pid);
      return std::unexpected(std::string("timed out"));
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (child.in >= 0) fds[n++] = {child.in, POLLOUT, 0};
    if (child.out >= 0) fds[n++] = {child.out, POLLIN, 0};
    if (child.err >= 0) fds[n++] = {child.err, POLLIN, 0};
    if (n > 0) ::poll(fds, n, 20);
    else ::usleep(20'000);
    if (child.in >= 0) {
      ssize_t w = ::write(child.in, prompt.data() + written, prompt.size() - written);
      if (w > 0) written += std::size_t(w);
      if (written == prompt.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) close_fd(child.in);
    }
    char buf[4096];
    for (int* fd : {&child.out, &child.err}) {
      if (*fd < 0) continue;
      for (;;) {
        ssize_t r = ::read(*fd, buf, sizeof buf);
        if (r > 0) {
          if (fd == &child.out && out.size() < (1u << 20)) out.append(buf, std::size_t(r));
          continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) close_fd(*fd);
        break;
      }
    }
    exited = leader_exited(child.pid);
  }
  char rest[4096];
  for (ssize_t r; child.out >= 0 && (r = ::read(child.out, rest, sizeof rest)) > 0;) out.append(rest, std::size_t(r));
  close_fd(child.in), close_fd(child.out), close_fd(child.err);
  const int status = end_group(child.pid);  // what it left behind goes with it
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected("exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  if (command.reply_file) {
    std::ifstream reply(*command.reply_file, std::ios::binary);
    if (!reply) return std::unexpected(std::string("no reply"));
    return std::string(std::istreambuf_iterator<char>(reply), {});
  }
  return out;
}

std::expected<std::string, std::string> summarize(Agent agent, const std::string& prompt, const std::atomic<bool>& cancel,
                                                  std::chrono::milliseconds limit) {
  auto folder = platform::paths::private_temp();
  if (!folder) return std::unexpected(std::string("no private temporary folder"));
  const fs::path reply = *folder / ("codex-" + tarnwick_core::agent_state::uuid4() + "-output.json");
  auto command = summary_command(agent, reply);
  if (!command) return std::unexpected(std::string("no command for this agent"));
  auto answer = run(*command, prompt, cancel, limit);
  if (command->reply_file) ::unlink(reply.c_str());
  return answer;
}

}  // namespace tarnwick::summarizer
