// The account's production operations: flyctl (sign in, organisations, an
// organisation token), the token's item in the secret store, and the two
// Machines API calls the page makes (the token's organisation, the regions).
// Each blocks and runs on a job thread only.

#include <tarnwick_app/settings/fly_section.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include <platform/desktop/keychain.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/shell/login_path.hpp>
#include <tarnwick_core/host/host.hpp>

namespace tarnwick::fly_section::system {
namespace {

using platform::lang::tr;
using namespace std::chrono_literals;

// Saving, deleting and the flyctl token path below share this item name. Changing it would leave a
// token saved under the old name out of their reach.
constexpr const char* ACCOUNT = "fly-api-token";

std::string str(std::string_view s) { return std::string(s); }

std::string not_on_path() {
  return str(tr("flyctl (\u00abfly\u00bb) is not in the PATH. Install flyctl and run \u00abfly auth login\u00bb, or paste a token.",
                "flyctl (\u00abfly\u00bb) no est\u00e1 en el PATH. Instala flyctl y ejecuta \u00abfly auth login\u00bb, o pega un token."));
}
std::string not_finished() { return str(tr("flyctl did not finish. Try again.", "flyctl no termin\u00f3. Int\u00e9ntalo otra vez.")); }
std::string not_text() { return str(tr("The output of flyctl is not valid text.", "La salida de flyctl no es texto v\u00e1lido.")); }
// Added to an error once flyctl has succeeded but its token could not be read or saved: the token
// may exist on the account while tarnwick holds no copy.
std::string revoke_warning() {
  return str(tr("flyctl created a token that tarnwick did not save. Revoke it with \u00abfly tokens list\u00bb and \u00abfly tokens revoke\u00bb.",
                "flyctl cre\u00f3 un token que tarnwick no guard\u00f3. Rev\u00f3calo con \u00abfly tokens list\u00bb y \u00abfly tokens revoke\u00bb."));
}
std::string save_failed(const std::string& why) {
  return fmt::format(fmt::runtime(tr("Could not save the API key in the Keychain: {}", "No se pudo guardar la API key en el Llavero: {}")),
                     why);
}

// With Exited the child is reaped and `status` is filled in. The other three ends mean
// `stop_child` has run, and `status` must not be read.
enum class WaitEnd : std::uint8_t { Exited, Cancelled, TimedOut, Failed };

// Kills and reaps a child that is still running.
void stop_child(platform::process::Child& child) {
  ::kill(child.pid, SIGKILL);
  // Only `in` is closed here. The output pipes belong to the `drain` threads, which close them;
  // closing them here too could hit a descriptor number already reused.
  if (child.in >= 0) {
    ::close(child.in);
    child.in = -1;
  }
  // A signal can interrupt the wait, so it is repeated; otherwise the killed child could stay
  // behind as a zombie.
  while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Polls every 100 ms until the child ends, the flag is set or the limit passes.
WaitEnd wait_child(platform::process::Child& child, const std::atomic<bool>* cancel, std::chrono::seconds limit, int& status) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Returns 0 while the child runs, and the loop goes on to the checks below. The exit is tested
    // first, so a child that ended just as the flag was set or the limit passed still counts as
    // Exited.
    const pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    if (got == child.pid) return WaitEnd::Exited;
    if (got < 0 && errno != EINTR) {
      stop_child(child);
      return WaitEnd::Failed;
    }
    // A null flag means the wait cannot be cancelled. A set flag is noticed after one sleep, about
    // 100 ms, and wins over the time limit.
    if (cancel && cancel->load()) {
      stop_child(child);
      return WaitEnd::Cancelled;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop_child(child);
      return WaitEnd::TimedOut;
    }
    std::this_thread::sleep_for(100ms);
  }
}

// Reads a pipe to its end and closes it.
std::expected<std::string, int> drain(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // `close` may overwrite errno, so the read's error is saved first.
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    // A read of 0 means every write end is closed. A process started by the child that inherited
    // the pipe can therefore delay this beyond the child's own exit.
    if (got == 0) break;
    bytes.append(buffer, std::size_t(got));
  }
  ::close(fd);
  return bytes;
}

platform::process::Command fly_command(const std::vector<std::string>& args) {
  platform::process::Command command = tarnwick_core::host::command("fly");
  // The arguments go after whatever the host command has already put in argv.
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return command;
}

// flyctl with both outputs read; the captured output, or how the wait ended.
struct Captured {
  // `output` is filled only when `end` is Exited, so callers must look at `end` first, then at
  // `read_failed`, before using the text.
  WaitEnd end = WaitEnd::Failed;
  platform::process::Output output;
  bool read_failed = false;
};
std::expected<Captured, std::string> run_captured(const std::vector<std::string>& args, const std::atomic<bool>* cancel,
                                                  std::chrono::seconds limit) {
  auto child = platform::process::spawn_piped(fly_command(args), false, true, true);
  if (!child) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not start {}: {}", "No se pudo iniciar {}: {}")), "fly", child.error().detail));
  }
  // Both pipes are read at the same time, while the child is still running. A full pipe blocks the
  // child's next write, so waiting first or reading one pipe after the other could stall flyctl
  // until the limit.
  auto out = std::async(std::launch::async, drain, child->out);
  auto err = std::async(std::launch::async, drain, child->err);
  int status = 0;
  Captured captured;
  captured.end = wait_child(*child, cancel, limit, status);
  // A future from `std::async` waits for its thread when destroyed, so returning with both still
  // here would delay a cancel or timeout until the pipes end. They move into a shared pair that
  // the worker's lambda keeps alive.
  if (captured.end != WaitEnd::Exited) {
    // The readers end by themselves once the killed child's pipes close;
    // the program's end joins the thread that waits for them.
    auto waits = std::make_shared<std::pair<decltype(out), decltype(err)>>(std::move(out), std::move(err));
    auto waiter = platform::worker::Worker::start("tarnwick-fly-wait", [waits] {
      waits->first.wait();
      waits->second.wait();
    });
    if (waiter) waiter->let_go();
    return captured;
  }
  // The child has exited, but these calls still block until each reader has seen the end of its
  // pipe.
  auto out_bytes = out.get();
  auto err_bytes = err.get();
  // One failed pipe marks the whole capture as failed, though the text of the other is still kept.
  captured.read_failed = !out_bytes || !err_bytes;
  if (out_bytes) captured.output.out = std::move(*out_bytes);
  if (err_bytes) captured.output.err = std::move(*err_bytes);
  // A child killed by a signal has no exit code, so the signal number is kept and the code is set
  // to -1. `waitpid` was not asked to report stopped children, so the other branch is a normal
  // exit.
  if (WIFSIGNALED(status)) {
    captured.output.signal = WTERMSIG(status);
    captured.output.exit_code = -1;
  } else {
    captured.output.exit_code = WEXITSTATUS(status);
  }
  return captured;
}

}  // namespace

// Stores the token as given, without checking it; `token_info` is the separate call that asks
// Fly.io about it.
std::expected<void, std::string> set_token(const std::string& token) {
  if (auto stored = platform::desktop::keychain::set(ACCOUNT, "Fly.io API token", token); !stored)
    return std::unexpected(save_failed(stored.error()));
  return {};
}

std::expected<void, std::string> delete_token() {
  if (auto removed = platform::desktop::keychain::remove(ACCOUNT); !removed) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not delete the API key from the Keychain: {}",
                                                       "No se pudo borrar la API key del Llavero: {}")),
                                       removed.error()));
  }
  return {};
}

std::expected<tarnwick_core::fly::TokenInfo, std::string> token_info(const std::string& token) {
  fly_create::System system;
  // The token is needed twice: to send the call and to build the request. A failed call and an
  // unreadable answer both come back as text.
  auto body = fly_create::send(system, token, tarnwick_core::fly::current_token_request(token));
  if (!body) return std::unexpected(body.error());
  return tarnwick_core::fly::parse_current_token(*body);
}

std::expected<std::vector<tarnwick_core::fly::Region>, std::string> regions() {
  fly_create::System system;
  auto body = fly_create::send(system, "", tarnwick_core::fly::regions_request());
  if (!body) return std::unexpected(body.error());
  return tarnwick_core::fly::parse_regions(*body);
}

std::expected<std::vector<tarnwick_core::fly::FlyctlOrg>, OrgsError> cli_orgs(const std::atomic<bool>& cancel) {
  // Checked before starting anything, so a missing flyctl gives installation advice instead of a
  // general start error.
  if (!login_path::on_path("fly")) return std::unexpected(OrgsError{false, not_on_path()});
  auto ran = run_captured(tarnwick_core::fly::flyctl_orgs_args(), &cancel, 30s);
  if (!ran) return std::unexpected(OrgsError{false, ran.error()});
  std::string text;
  // Cases that set `text` go on to the sign-in check below. A parsed list, a parse error and an
  // empty list return directly and skip it.
  switch (ran->end) {
    case WaitEnd::Cancelled: text = str(tr("The connection to Fly.io was cancelled.", "Se cancel\u00f3 la conexi\u00f3n con Fly.io.")); break;
    case WaitEnd::TimedOut: text = str(tr("flyctl did not answer in 30 seconds. Try again.", "flyctl no respondi\u00f3 en 30 segundos. Int\u00e9ntalo otra vez.")); break;
    case WaitEnd::Failed: text = not_finished(); break;
    case WaitEnd::Exited:
      if (ran->read_failed) {
        text = not_finished();
      } else if (ran->output.ok()) {
        // The bytes are checked as UTF-8 before the parser sees them.
        if (!platform::utf8::valid(ran->output.out)) {
          text = not_text();
        } else {
          auto orgs = tarnwick_core::fly::parse_flyctl_orgs(ran->output.out);
          if (!orgs) return std::unexpected(OrgsError{false, orgs.error()});
          if (orgs->empty()) {
            return std::unexpected(OrgsError{false, str(tr("flyctl lists no organization for this session.",
                                                           "flyctl no muestra ninguna organizaci\u00f3n para esta sesi\u00f3n."))});
          }
          return std::move(*orgs);
        }
      } else {
        text = fly_create::exit_error("fly", ran->output);
      }
      break;
  }
  // The comparison uses a lower-case copy, so «No access token available» matches too, while the
  // original text is kept for the message. The cast matters because `tolower` is undefined for
  // negative values, which bytes above 127 can give.
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Either phrase means flyctl has no accepted sign-in. The error then carries true and no text,
  // so the caller can tell it from a failure that needs a message.
  if (lower.find("no access token available") != std::string::npos || lower.find("(status 401)") != std::string::npos)
    return std::unexpected(OrgsError{true, {}});
  return std::unexpected(OrgsError{false, std::move(text)});
}

std::expected<void, std::string> cli_login(const std::atomic<bool>& cancel) {
  if (!login_path::on_path("fly")) return std::unexpected(not_on_path());
  const std::string unfinished =
      str(tr("The sign-in to Fly.io did not finish. Try again.", "El inicio de sesi\u00f3n en Fly.io no termin\u00f3. Int\u00e9ntalo otra vez."));
  // Nothing is read from this flyctl, so no reader threads are needed and the exit status alone
  // decides success.
  auto child = platform::process::spawn_piped(fly_command(tarnwick_core::fly::flyctl_login_args()), false, false, false);
  if (!child) return std::unexpected(unfinished);
  int status = 0;
  // 300 seconds leave the user time to sign in. The timeout text names the same limit as 5
  // minutes, so the two must change together.
  switch (wait_child(*child, &cancel, 300s, status)) {
    case WaitEnd::Exited:
      // WIFEXITED comes first because the exit code has no meaning for a child killed by a signal.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return std::unexpected(unfinished);
    case WaitEnd::Cancelled:
      return std::unexpected(str(tr("The sign-in to Fly.io was cancelled.", "Se cancel\u00f3 el inicio de sesi\u00f3n en Fly.io.")));
    case WaitEnd::TimedOut:
      return std::unexpected(str(tr("The sign-in to Fly.io took more than 5 minutes. Try again.",
                                    "El inicio de sesi\u00f3n en Fly.io tard\u00f3 m\u00e1s de 5 minutos. Int\u00e9ntalo otra vez.")));
    case WaitEnd::Failed: return std::unexpected(unfinished);
  }
  return std::unexpected(unfinished);
}

// Waits for flyctl as the other flyctl calls do, a minute at most and
// stopped by the flag: a flyctl that hangs must not hold the token job, or
// outlive the page, for ever.
std::expected<void, std::string> cli_token(const std::string& slug, const std::atomic<bool>& cancel) {
  // The slug is turned into arguments before anything starts, so a rejected one ends here with its
  // own error text.
  auto args = tarnwick_core::fly::flyctl_token_args(slug);
  if (!args) return std::unexpected(args.error().text());
  if (!login_path::on_path("fly")) return std::unexpected(not_on_path());
  auto ran = run_captured(*args, &cancel, 60s);
  if (!ran) return std::unexpected(ran.error());
  if (ran->end == WaitEnd::Cancelled)
    return std::unexpected(str(tr("The connection to Fly.io was cancelled.", "Se cancel\u00f3 la conexi\u00f3n con Fly.io.")));
  if (ran->end == WaitEnd::TimedOut)
    return std::unexpected(str(tr("flyctl did not answer in 60 seconds. Try again.", "flyctl no respondi\u00f3 en 60 segundos. Int\u00e9ntalo otra vez.")));
  // The order matters: the output exists only after a normal end of the wait with both pipes read,
  // and the exit code is judged before the text is parsed.
  if (ran->end != WaitEnd::Exited || ran->read_failed) return std::unexpected(not_finished());
  if (!ran->output.ok()) return std::unexpected(fly_create::exit_error("fly", ran->output));
  if (!platform::utf8::valid(ran->output.out)) return std::unexpected(not_text());
  auto token = tarnwick_core::fly::parse_flyctl_token(ran->output.out);
  // From here on flyctl has reported success, so a token may already exist. Each later failure
  // carries the advice to revoke it.
  if (!token) return std::unexpected(token.error() + " " + revoke_warning());
  // The token goes straight to the Keychain and is not returned; the caller learns just whether it
  // was saved.
  if (auto stored = platform::desktop::keychain::set(ACCOUNT, "Fly.io API token", *token); !stored)
    return std::unexpected(save_failed(stored.error()) + " " + revoke_warning());
  return {};
}

}  // namespace tarnwick::fly_section::system

namespace tarnwick::fly_section {

AccountOps AccountOps::system() {
  namespace sys = ::tarnwick::fly_section::system;
  // The entries are positional, so their order must follow the members of AccountOps.
  return AccountOps{fly_create::load_token, sys::set_token, sys::delete_token, sys::token_info,
                    sys::regions,           sys::cli_orgs,  sys::cli_login,    sys::cli_token};
}

}  // namespace tarnwick::fly_section
