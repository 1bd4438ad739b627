/*
 * Works through a queue of shell runs, one child at a time, and turns each end into step statuses.
 * `Proc::start` spawns the child and gives its streams and its end to worker threads, which talk
 * to the window's thread through the channels in `Shared`. `Wizard::tick` is to be called again
 * and again: it drains those events, passes a finished run to `finish`, which may queue a
 * follow-up, and then starts the next run. Each thread holds its own pointer to `Shared`, so the
 * channels outlive the `Proc` that made them.
 */
#include <tarnwick_core/settings/onboarding_run.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <platform/channel.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <platform/shell.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::onboarding_run {

using platform::lang::tr;
using onboarding::Step;
using Kind = onboarding::StepStatus::Kind;

/// What the worker threads of one run share with the window's thread.
struct Proc::Shared {
  platform::channel::Channel<ProcEvent> events;
  platform::channel::Channel<std::string> input;
  platform::channel::Channel<bool> stop;
  platform::channel::Channel<bool> readers_done;
  std::atomic<bool> dropped{false};  ///< the window side is gone: readers and writer stop
  // Called from the reader and waiter threads, possibly at the same time, so it must allow that;
  // may be empty.
  std::function<void()> wake;
  // Set before the threads start and not changed afterwards, so they read it without a lock.
  pid_t pid = -1;
};

namespace {

// The assignment ends in ";" and so holds for the rest of the script, `command -v` included; a
// program in ~/.local/bin is found even if the profile does not list that folder.
constexpr std::string_view PREFIX = "PATH=\"$HOME/.local/bin:$PATH\"; ";

Step step_of(const Run& run) {
  if (run.kind == Run::Kind::Install) return Step::Install;
  if (run.kind == Run::Kind::SignIn) return Step::Login;
  return run.step;
}

// Overwrites whatever status the step had, Done included, and leaves `finished` alone.
void fail(onboarding::OnboardingState& progress, Step step, std::string text) {
  progress.steps[step] = {Kind::Failed, std::move(text)};
}

std::string code_text(const std::optional<int>& code) { return code ? std::to_string(*code) : "-"; }

// Cuts the stream into lines whatever the read sizes: "ab\ncd" followed by "e\n" sends "ab\n" and
// "cde\n". Only whole lines are converted, so a UTF-8 character split between two reads stays
// intact. The thread owns `fd` and closes it.
void read_lines(std::shared_ptr<Proc::Shared> shared, int fd, bool out) {
  std::array<char, 8192> buf{};
  std::string pending;
  auto send = [&](std::string piece) {
    shared->events.send(Line{platform::utf8::lossy(piece), out});
    if (shared->wake) shared->wake();
  };
  while (!shared->dropped.load()) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf.data(), static_cast<std::size_t>(n));
    for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
      send(pending.substr(0, feed + 1));
      pending.erase(0, feed + 1);
    }
  }
  // The stream may end without a line feed; what is left is sent as a last line.
  if (!pending.empty() && !shared->dropped.load()) send(pending);
  close(fd);
  // Comes after the last line, because `wait_child` takes it as the sign that this stream is
  // complete.
  shared->readers_done.send(true);
}

void write_lines(std::shared_ptr<Proc::Shared> shared, int fd) {
  while (!shared->dropped.load()) {
    // The time limit lets the loop notice `dropped` within 100 ms even when no text comes. Until
    // then `fd` stays open, so the child sees no end of input while its `Proc` lives.
    auto text = shared->input.recv_for(std::chrono::milliseconds(100));
    if (!text) continue;
    if (!platform::files::write_all(fd, *text)) break;
  }
  close(fd);
}

// Polls the child every 100 ms; a stop (or the window side gone) kills its
// whole group. The last lines are let in (2 s per reader) before the end.
void wait_child(std::shared_ptr<Proc::Shared> shared, int readers) {
  End end;
  int status = 0;
  for (;;) {
    pid_t done = waitpid(shared->pid, &status, WNOHANG);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) {
      // `status` is still 0 here, which would read as exit code 0; the error text keeps it from
      // being used below.
      end.error = std::strerror(errno);
      break;
    }
    if (done == shared->pid) break;
    // This wait is also the pause between two polls; a stop message ends it early.
    if (shared->stop.recv_for(std::chrono::milliseconds(100)) || shared->dropped.load()) {
      platform::process::kill_group(shared->pid);
      // The killed child still has to be reaped, or it would remain as a zombie; this call blocks
      // until that is done.
      while (waitpid(shared->pid, &status, 0) < 0) {
        if (errno != EINTR) {
          end.error = std::strerror(errno);
          break;
        }
      }
      break;
    }
  }
  // A run that ended by itself leaves what it started alone (a browser that
  // the sign-in opened stays open); its last lines are let in.
  for (int i = 0; i < readers; ++i) (void)shared->readers_done.recv_for(std::chrono::seconds(2));
  // A child ended by a signal has no exit code; `code` then stays empty and `code_text` shows "-".
  if (!end.error && WIFEXITED(status)) end.code = WEXITSTATUS(status);
  // Must be the last event: `Wizard::tick` stops at it and drops the `Proc`, so later lines would
  // be lost.
  shared->events.send(end);
  if (shared->wake) shared->wake();
}

}  // namespace

std::string script(const Run& run, const Installer& installer) {
  switch (run.kind) {
    case Run::Kind::Install:
      // With -f curl fails on an HTTP error status, so "&&" keeps an error page from being run.
      // The exit code is curl's if the download failed, else the installer's.
      return fmt::format("set -o pipefail; curl --proto '=https' --proto-redir '=https' -fsSL -o {} {} && bash {}",
                         platform::shell::quote(installer.file.string()), platform::shell::quote(installer.url),
                         platform::shell::quote(installer.file.string()));
    case Run::Kind::SignIn: return std::string(PREFIX) + "claude auth login";
    case Run::Kind::SilentCheck:
    case Run::Kind::AfterCheck:
      return std::string(PREFIX) + (run.step == Step::Install ? "command -v claude" : "claude auth status");
  }
  return {};
}

// For example "\x1b[32mok\x1b[0m\n" becomes "ok": each escape is skipped up to its "m", and the
// line feed goes as a control character.
std::string clean_line(std::string_view raw) {
  std::string out;
  const std::string text = platform::utf8::lossy(raw);
  std::string_view s = text;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\x1b') {
      std::size_t j = i + 1;
      while (j < s.size() && !((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= 'a' && s[j] <= 'z'))) ++j;
      // An escape with no closing letter swallows the rest of the line.
      i = j < s.size() ? j + 1 : s.size();
      continue;
    }
    const std::size_t start = i;
    auto cp = platform::utf8::next(s, i);
    // Line feed, carriage return and tab are in the first range, DEL and U+0080 to U+009F in the
    // second. `next` has already moved `i` on, so `continue` skips the whole character.
    if (cp && (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f))) continue;
    out.append(s.substr(start, i - start));
  }
  return out;
}

// Skips whatever a login profile prints first: from "Welcome\n/mnt/c/claude\n/home/u/claude\n" it
// takes the third line.
std::optional<std::string> path_line(std::string_view out) {
  while (!out.empty()) {
    const std::size_t feed = out.find('\n');
    std::string_view line = platform::text::trim(out.substr(0, feed));
    if (line.starts_with('/') && !line.starts_with("/mnt/")) return std::string(line);
    if (feed == std::string_view::npos) break;
    out.remove_prefix(feed + 1);
  }
  return std::nullopt;
}

std::expected<Proc, std::string> Proc::start(const platform::process::Command& command, std::function<void()> wake) {
  const auto could_not = [](std::string_view why) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not run the command: {}", "No se pudo ejecutar el comando: {}")), why));
  };
  platform::process::Command c = command;
  // `kill_group` is given the child's pid, which names a group only if the child leads one.
  c.own_group = true;
  auto child = platform::process::spawn_piped(c, true, true, true);
  if (!child) return could_not(child.error().text());
  auto shared = std::make_shared<Shared>();
  shared->pid = child->pid;
  shared->wake = std::move(wake);
  int started = 0;
  std::optional<std::string> failure;
  // From here each descriptor belongs to its thread; where a thread cannot start, it is closed
  // here instead. A failure does not end the function yet, because the child must first get a
  // waiter to reap it.
  for (auto [fd, out] : {std::pair{child->out, true}, std::pair{child->err, false}}) {
    const int stream = fd;
    const bool is_out = out;
    auto reader = platform::worker::Worker::start("tarnwick-onboarding-read",
                                                  [shared, stream, is_out] { read_lines(shared, stream, is_out); });
    if (!reader) {
      close(stream);
      failure = reader.error().text();
      continue;
    }
    reader->let_go();
    ++started;
  }
  auto writer = platform::worker::Worker::start("tarnwick-onboarding-stdin", [shared, fd = child->in] { write_lines(shared, fd); });
  if (writer) writer->let_go();
  else {
    close(child->in);
    failure = writer.error().text();
  }
  // Gets the number of readers that really started, so it does not wait 2 s for one that does not
  // exist.
  auto waiter = platform::worker::Worker::start("tarnwick-onboarding-wait", [shared, started] { wait_child(shared, started); });
  if (waiter) waiter->let_go();
  if (!waiter || failure) {
    shared->dropped = true;
    if (!waiter) {
      // With no waiter thread nobody else would kill and reap the child. In the other case the
      // waiter does both once it gets the stop below.
      platform::process::kill_group(child->pid);
      waitpid(child->pid, nullptr, 0);
      return could_not(waiter.error().text());
    }
    shared->stop.send(true);
    return could_not(*failure);
  }
  return Proc(std::move(shared));
}

Proc::Proc(Proc&&) noexcept = default;
// Replacing `shared_` does not run the destructor of this object, so the child it held is stopped
// here first.
Proc& Proc::operator=(Proc&& other) noexcept {
  if (this != &other) {
    if (shared_) {
      shared_->dropped = true;
      shared_->stop.send(true);
    }
    shared_ = std::move(other.shared_);
  }
  return *this;
}
// Only signals and does not wait: the stop message wakes the waiter, the flag ends the other
// threads. A moved-from `Proc` has no `shared_` and is skipped; `take`, `send` and `pid` must not
// be called on one.
Proc::~Proc() {
  if (!shared_) return;
  shared_->dropped = true;
  shared_->stop.send(true);
}

std::vector<ProcEvent> Proc::take() {
  std::vector<ProcEvent> events;
  while (auto e = shared_->events.try_recv()) events.push_back(std::move(*e));
  return events;
}

void Proc::send(std::string text) { shared_->input.send(std::move(text)); }
int Proc::pid() const { return shared_->pid; }

// Shape: the run taken; an error fails its step; an action's success queues
// its check in front; a check's answer goes through `record_check`.
void Wizard::finish(Exit exit) {
  if (!running) return;
  const Run run = *running;
  // Cleared before the result is applied, so `tick` can start a follow-up run in the same call.
  running.reset();
  const Step step = step_of(run);
  // Holds for checks too: a silent check that could not start marks its step as failed.
  if (exit.error) return fail(progress, step, *exit.error);
  if (run.kind == Run::Kind::Install || run.kind == Run::Kind::SignIn) {
    if (exit.code == 0) {
      // Exit code 0 alone does not make the step done; the check that follows decides.
      queue.push_front({Run::Kind::AfterCheck, step});
      return;
    }
    const std::string format = run.kind == Run::Kind::Install
        ? std::string(tr("The installation ended with an error (exit code {}). Read the lines above.",
                         "La instalación terminó con un error (código de salida {}). Lee las líneas de arriba."))
        : std::string(tr("The sign-in ended with an error (exit code {}). Read the lines above.",
                         "El inicio de sesión terminó con un error (código de salida {}). Lee las líneas de arriba."));
    return fail(progress, step, fmt::format(fmt::runtime(format), code_text(exit.code)));
  }
  const bool after = run.kind == Run::Kind::AfterCheck;
  if (step == Step::Install) {
    // The printed path decides here, not the exit code.
    if (auto path = path_line(exit.out)) {
      progress.record_check(Step::Install, false);
      found_path = *path;
      const Run login{Run::Kind::SilentCheck, Step::Login};
      // On opening the login check is already queued, so it is added only when missing, as after
      // an installation.
      if (std::ranges::find(queue, login) == queue.end()) queue.push_back(login);
    } else if (after) {
      fail(progress, step, std::string(tr("The installation ended, but Tarnwick cannot find Claude Code.",
                                          "La instalación terminó, pero Tarnwick no encuentra Claude Code.")));
    } else {
      // A silent check finding nothing is no failure: the step becomes pending, or keeps an
      // earlier failure's text.
      progress.record_check(Step::Install, true);
    }
    return;
  }
  if (onboarding::parse_login_status(exit.out)) progress.record_check(Step::Login, false);
  else if (after) {
    fail(progress, step, std::string(tr("The sign-in ended, but Claude Code has no session.",
                                        "El inicio de sesión terminó, pero Claude Code no tiene sesión.")));
  } else {
    progress.record_check(Step::Login, true);
  }
}

void Wizard::tick(const std::function<platform::process::Command(const Run&)>& command_for,
                  const std::function<void()>& wake) {
  std::optional<Exit> result;
  if (proc) {
    // Worked out before `finish` clears `running`. Lines of checks are not shown.
    const bool shown = running && (running->kind == Run::Kind::Install || running->kind == Run::Kind::SignIn);
    for (auto& event : proc->take()) {
      if (auto* line = std::get_if<Line>(&event)) {
        // Standard error is left out, so a shell warning cannot spoil the path or the JSON that
        // `finish` looks for.
        if (line->out) stdout_text += line->text;
        if (shown) {
          output_lines.push_back(clean_line(line->text));
          if (output_lines.size() > SHOWN_LINES) output_lines.pop_front();
        }
        continue;
      }
      auto& end = std::get<End>(event);
      // The exchange also empties the buffer, so the next run starts with none of this output.
      result = Exit{std::exchange(stdout_text, {}), end.code, end.error};
      break;
    }
  }
  if (result) {
    // The waiter has already left its loop when the end arrives, so dropping the `Proc` now kills
    // nothing.
    proc.reset();
    finish(std::move(*result));
  }
  if (proc || running || queue.empty()) return;
  const Run next = queue.front();
  queue.pop_front();
  // Checks leave the lines in place, so the output of a failed action can still be read.
  if (next.kind == Run::Kind::Install || next.kind == Run::Kind::SignIn) output_lines.clear();
  // Set before the start, because `finish` does nothing without it and a failed start is reported
  // through `finish`.
  running = next;
  auto started = Proc::start(command_for(next), wake);
  if (!started) return finish(Exit{{}, std::nullopt, started.error()});
  proc = std::move(*started);
}

// A queue entry counts only while nothing runs, so the answer is true on opening, before the first
// `tick`.
bool Wizard::checking() const {
  const bool check_runs = running && (running->kind == Run::Kind::SilentCheck || running->kind == Run::Kind::AfterCheck);
  return check_runs || (!running && !queue.empty());
}

// Meant for the two actions; a kind other than Install is taken as the login step. A failed step
// may be tried again, while a second request before the first has ended finds the queue or
// `running` occupied.
bool Wizard::request(Run::Kind action) {
  const Step step = action == Run::Kind::Install ? Step::Install : Step::Login;
  const auto status = progress.steps.find(step);
  if (running || !queue.empty() || (status != progress.steps.end() && status->second.kind == Kind::Done)) return false;
  queue.push_back({action, step});
  return true;
}

bool Wizard::submit_code(std::string_view code) {
  const std::string_view trimmed = platform::text::trim(code);
  if (trimmed.empty()) return false;
  // The line feed completes the line for a program that reads its input by lines: " abc " is sent
  // as "abc\n".
  if (proc) proc->send(fmt::format("{}\n", trimmed));
  return true;
}

std::expected<void, std::string> persist(store::Store& store, const onboarding::OnboardingState& progress) {
  // The new record has to be in the store before `write_state` runs, so the old settings are kept
  // to undo it on failure.
  auto kept = store.state.settings;
  store.state.settings.onboarding = progress;
  auto written = store.write_state(true);
  if (written) return {};
  store.state.settings = std::move(kept);
  return std::unexpected(fmt::format(fmt::runtime(tr("Could not save the progress: {}", "No se pudo guardar el progreso: {}")),
                                     written.error().text()));
}

}  // namespace tarnwick_core::onboarding_run
