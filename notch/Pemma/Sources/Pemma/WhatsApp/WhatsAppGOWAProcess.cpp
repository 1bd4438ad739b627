/*
 * Keeps one external gateway process in step with the settings. `sync()` compares them with what
 * was last launched and keeps, stops or starts the child; `stopNow()` ends it, as does the
 * destructor. A reaper thread waits for the process and sets `exited`, the flag by which the other
 * methods judge whether the pid may still be used. The supervisor's own fields have no lock, so
 * `sync()`, `stopNow()` and `pid()` belong on one thread.
 */
#include <Pemma/WhatsApp/WhatsAppGOWAProcess.hpp>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Shared/WebAddress.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>

#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <platform/worker.hpp>

#include <fmt/format.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace pemma {

namespace {
int openPidfd(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }
}  // namespace

// One started child: its pid (also its group), and the reaper that waits
// for it on a pidfd, reaps it and says how it ended.
struct WhatsAppGOWAProcess::Child {
  pid_t pid = -1;
  // Stays negative when no pidfd could be opened; the reaper then skips the poll and blocks in
  // waitpid instead.
  int pidfd = -1;
  // Set by the reaper once the process is reaped; from then on the pid may belong to another
  // process and must not be signalled.
  std::atomic<bool> exited{false};
  std::optional<platform::worker::Worker> reaper;
  // The join comes first because the reaper polls `pidfd`; it also blocks until the process has
  // ended.
  ~Child() {
    if (reaper) reaper->join();
    if (pidfd >= 0) ::close(pidfd);
  }
};

WhatsAppGOWAProcess::WhatsAppGOWAProcess(WhatsAppSettings& settings, Services services)
    : settings_(settings), services_(std::move(services)) {
  // Callables left empty get the program's own; `folder` has no fallback.
  if (!services_.log) services_.log = [](std::string_view line) { appendAppLog("lk.log", line); };
  if (!services_.toMain) services_.toMain = [](std::function<void()> job) { MainQueue::main().post(std::move(job)); };
  if (!services_.now) services_.now = [] { return std::chrono::system_clock::now(); };
}

WhatsAppGOWAProcess::~WhatsAppGOWAProcess() { stopNow(); }

namespace {
std::atomic<WhatsAppGOWAProcess*> made{nullptr};
}

WhatsAppGOWAProcess& WhatsAppGOWAProcess::shared() {
  static WhatsAppGOWAProcess process(WhatsAppSettings::program(),
                                     Services{{}, {}, {}, platform::paths::data_home() / "tarnwick" / "GOWA"});
  made = &process;
  return process;
}

WhatsAppGOWAProcess* WhatsAppGOWAProcess::sharedIfMade() { return made.load(); }

std::optional<pid_t> WhatsAppGOWAProcess::pid() const {
  if (!child_ || child_->exited) return std::nullopt;
  return child_->pid;
}

// Splits at the first "=", so "LC_TIME=a=b" keeps the value "a=b"; entries without one are skipped
// and a null array gives an empty list.
std::vector<std::pair<std::string, std::string>> WhatsAppGOWAProcess::childEnvironment(char** environment) {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environment; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name(entry.substr(0, equals));
    if (name == "PATH" || name == "HOME" || name == "LANG" || name == "TZ" || name.starts_with("LC_"))
      out.emplace_back(name, std::string(entry.substr(equals + 1)));
  }
  return out;
}

bool WhatsAppGOWAProcess::sync() {
  if (!settings_.autoStartGOWA() || settings_.gateway() != WAGatewayKind::gowa) {
    stopNow();
    return false;
  }
  std::string path = settings_.gowaPath();
  if (path.starts_with("~")) path = platform::paths::home().string() + path.substr(1);
  const std::string url = settings_.url();
  const auto authority = webAddress(url);
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error) || ::access(path.c_str(), X_OK) != 0 || !authority) {
    services_.log("[WhatsApp] GOWA binary missing or not executable");
    stopNow();
    return false;
  }
  if (authority->host != "127.0.0.1" && authority->host != "localhost" && authority->host != "::1") {
    stopNow();
    return false;
  }
  const std::string key = settings_.credential().value_or("");
  // The separator keeps fields apart: without it "ab" + "c" and "a" + "bc" would look the same.
  // The text holds the credential, so it must stay out of the log.
  const std::string signature = path + '\x1f' + url + '\x1f' + key;

  // A running child is kept or replaced at once. A dead one with the same signature waits: started
  // at 100 s and dead at 105 s, it is started again by the first call from 160 s on. Testing the
  // signature first also keeps the initial `Instant::min()` out of the subtraction.
  if (child_ && !child_->exited) {
    if (launchedWith_ == signature) return true;
    stopNow();
  } else if (launchedWith_ == signature && Seconds(services_.now() - lastStart_).count() < RESTART_AFTER) {
    return true;
  }

  std::filesystem::create_directories(services_.folder, error);
  platform::process::Command command;
  command.argv = {path};
  for (auto& argument : WAGOWA::launchArguments(url)) command.argv.push_back(argument);
  command.cwd = services_.folder;
  command.clear_env = true;
  command.env_set = childEnvironment(environ);
  if (key.find(':') != std::string::npos) command.env_set.emplace_back("APP_BASIC_AUTH", key);
  command.env_set.emplace_back("APP_UI_ENABLED", "false");
  // Makes the pid a group id too, which `stopNow()` relies on when it signals the negative pid.
  command.own_group = true;
  auto started = platform::process::spawn_detached(command);
  if (!started) {
    services_.log("[WhatsApp] GOWA could not start: " + started.error().detail);
    return false;
  }
  auto child = std::make_shared<Child>();
  child->pid = *started;
  child->pidfd = openPidfd(child->pid);
  auto log = services_.log;
  auto toMain = services_.toMain;
  // Weak because `Child` owns the reaper; a shared pointer in the thread's closure would keep its
  // own owner alive.
  std::weak_ptr<Child> watched = child;
  auto reaper = platform::worker::Worker::start("pemma-gowa-reaper", [watched, pid = child->pid, fd = child->pidfd, log, toMain] {
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The exit code, or the signal's number: exit(3) shows 3, an end by SIGKILL shows 9.
    const int shown = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
    if (auto c = watched.lock()) c->exited = true;
    toMain([log, shown] { log(fmt::format("[WhatsApp] GOWA exited ({})", shown)); });
  });
  if (reaper) child->reaper.emplace(std::move(*reaper));
  child_ = std::move(child);
  // Recorded after a successful spawn, so a failed one begins no 60 s wait.
  lastStart_ = services_.now();
  launchedWith_ = signature;
  services_.log(fmt::format("[WhatsApp] GOWA started (pid {})", child_->pid));
  return true;
}

void WhatsAppGOWAProcess::stopNow() {
  // Cleared even without a child, so the next `sync()` may start one without waiting.
  launchedWith_.reset();
  if (!child_) return;
  if (!child_->exited) {
    ::kill(-child_->pid, SIGTERM);
    // A steady clock, so a change of the system time cannot stretch or cut the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!child_->exited && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!child_->exited) ::kill(-child_->pid, SIGKILL);
  }
  child_.reset();  // joins the reaper, which the end of the child releases
}

}  // namespace pemma
