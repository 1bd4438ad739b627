/*
 * Prepares the process before the window exists: it adopts a PATH, opens the log, claims the
 * single-instance lock, reads the saved state and ends leftover tmux sessions. Expected failures
 * come back as report fields, optional texts or empty results, so the caller decides what to show
 * and whether to go on. The steps pass results through the caller, but some also change the whole
 * process, such as its PATH and the installed logger. open_log comes before the instance check,
 * which logs its outcome.
 */
#include <tarnwick_app/shell/startup.hpp>

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <platform/environment.hpp>
#include <platform/paths.hpp>
#include <platform/desktop/single_instance.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/store/state_file.hpp>
#include <tarnwick_core/host/tmux_owner.hpp>
#include <platform/lang.hpp>

namespace tarnwick::startup {

namespace fs = std::filesystem;
using platform::lang::spanish;

namespace {

// stat follows links, and any failure of it, such as a missing path or a denied one, counts as not
// a folder.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_entry(std::string_view path, std::string_view dir) {
  // The bound is <= so that an empty last entry is compared too: in "/a:" the second round starts
  // at 3, the size, and looks at "". Entries must match in full, so "/usr/bin" is not found in
  // "/usr/bin/x".
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == dir) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string login_shell(const char* shell_env) {
  if (shell_env && *shell_env) return shell_env;
  return "/bin/bash";
}

std::string append_extra_dirs(std::string path, const std::vector<std::string>& dirs) {
  for (const auto& dir : dirs) {
    // The check runs against the growing path, so a folder listed twice in dirs is appended once.
    if (has_entry(path, dir) || !is_folder(dir)) continue;
    if (!path.empty()) path += ':';
    path += dir;
  }
  return path;
}

std::vector<std::string> required_tools(bool own_tmux) {
  if (own_tmux) return {"git", "claude", "codex"};
  return {"tmux", "git", "claude", "codex"};
}

// Each of the two shell reads gets the full limit, so a shell that hangs both times can hold the
// caller for about twice that long. login_failure is set only if interactive_failure is too, and
// only then is own_path used.
PathStep adopt_login_path(const std::string& shell, std::string_view own_path, const std::vector<std::string>& tools,
                          std::chrono::milliseconds limit) {
  PathStep step;
  auto interactive = login_path::read_login_path(shell, {"-i", "-l"}, limit);
  if (interactive) {
    step.path = *interactive;
  } else {
    step.report.interactive_failure = interactive.error();
    auto login = login_path::read_login_path(shell, {"-l"}, limit);
    if (login) {
      step.path = *login;
    } else {
      step.report.login_failure = login.error();
      step.path = std::string(own_path);
    }
  }
  // The extra folders go in before PATH is set and the tools are looked up, so a tool found only
  // in one of them is not reported missing, and the process sees the same PATH that was checked.
  step.path = append_extra_dirs(std::move(step.path), EXTRA_PATH_DIRS);
  platform::environment::set("PATH", step.path);
  step.report.missing = login_path::missing_tools(step.path, tools);
  return step;
}

std::optional<std::string> path_notice(const login_path::PathReport& report) {
  std::vector<std::optional<std::string>> lines;
  if (report.interactive_failure) {
    const char* en =
        "The interactive login shell failed ({}). tarnwick used the PATH of the login shell without ~/.zshrc: an "
        "agent installed from ~/.zshrc can be missing.";
    const char* es =
        "El shell de login interactivo falló ({}). tarnwick usó el PATH del shell de login sin ~/.zshrc: puede "
        "faltar un agente instalado desde ~/.zshrc.";
    // The text is picked at run time, so fmt::runtime is needed and the compiler does not check
    // the placeholders. Both languages must keep exactly one {} for the failure text.
    lines.push_back(fmt::format(fmt::runtime(spanish() ? es : en), report.interactive_failure->text()));
  }
  if (report.login_failure) {
    lines.push_back(fmt::format(fmt::runtime(spanish() ? "No se pudo leer el PATH del shell de login: {}"
                                                       : "Could not read the PATH of the login shell: {}"),
                                report.login_failure->text()));
  }
  if (!report.missing.empty()) {
    lines.push_back(fmt::format(fmt::runtime(spanish() ? "No están en el PATH: {}" : "Not in the PATH: {}"),
                                fmt::join(report.missing, ", ")));
  }
  // With no line collected, join_notice returns none, which is how a clean report yields no
  // notice.
  return join_notice(lines);
}

std::optional<std::string> join_notice(const std::vector<std::optional<std::string>>& parts) {
  std::optional<std::string> joined;
  for (const auto& part : parts) {
    if (!part) continue;
    // The line feed goes between parts only, so "a", none, "b" gives "a", a line feed and "b". A
    // part that is present but empty still counts as a part.
    if (joined) *joined += '\n' + *part;
    else joined = *part;
  }
  return joined;
}

std::string busy_line(std::optional<int32_t> pid, bool brought_to_front) {
  std::string who = pid ? fmt::format("Some({})", *pid) : "None";
  return fmt::format("Another tarnwick is open (pid {}, brought to front: {}); this copy exits", who,
                     brought_to_front ? "true" : "false");
}

fs::path lock_path_for(const fs::path& state_file) {
  // Beside the file that is really written: two state folders whose
  // state.json links to one file then share one lock.
  auto target = tarnwick_core::store::write_target(state_file);
  // When the write target cannot be determined, the lock goes beside the path as given. Only the
  // file name is replaced, so the lock stays in the folder of the chosen file.
  fs::path lock = target ? *target : state_file;
  lock.replace_filename("instance.lock");
  return lock;
}

SavedState load_saved_state() {
  SavedState saved;
  auto store = tarnwick_core::store::Store::load();
  // The default result, with loaded false and every optional empty, stands for a state that could
  // not be read.
  if (!store) return saved;
  saved.loaded = true;
  // Without a stored language, spanish stays empty rather than false, so the caller can tell no
  // choice from a choice of another language.
  if (store->state.settings.language) saved.spanish = *store->state.settings.language == tarnwick_core::lang::Lang::Es;
  saved.window = store->layout().window;
  saved.position = store->state.ui.window_position;
  // The store is moved from here, so every value taken out of it must be read above this line.
  saved.store = std::make_shared<tarnwick_core::store::Store>(std::move(*store));
  return saved;
}

InstanceStep check_single_instance(const std::expected<fs::path, std::string>& state_file, pid_t pid) {
  InstanceStep step;
  // Shared exit for both failures: it logs the reason in English, puts the text for the user in
  // the language in force, and sets status 1.
  auto fail = [&](const std::string& reason) {
    app_log::error(fmt::format("Could not check for another open tarnwick: {}", reason));
    step.failure = fmt::format(fmt::runtime(spanish() ? "No se pudo comprobar si tarnwick ya está abierta: {}"
                                                      : "Could not check whether tarnwick is already open: {}"),
                               reason);
    step.exit_now = true;
    step.status = 1;
    return step;
  };
  if (!state_file) return fail(state_file.error());
  fs::path lock = lock_path_for(*state_file);
  auto outcome = platform::desktop::single_instance::acquire(lock, pid);
  if (!outcome) return fail(outcome.error().message());
  // Busy is a normal outcome, not an error: status keeps its 0 whether or not the other window
  // could be raised.
  if (auto* busy = std::get_if<platform::desktop::single_instance::Busy>(&*outcome)) {
    bool raised = platform::desktop::single_instance::bring_to_front(lock, busy->pid);
    app_log::info(busy_line(busy->pid, raised));
    step.exit_now = true;
    return step;
  }
  // The acquired lock file is handed to hold, since outcome ends with this function while the lock
  // has to outlast it.
  platform::desktop::single_instance::hold(lock, std::move(std::get<platform::desktop::single_instance::Acquired>(*outcome).file));
  // A listening failure is only logged. This copy holds the lock and may run; what is lost is that
  // later copies can bring its window forward.
  if (auto listening = platform::desktop::single_instance::listen(lock); !listening)
    app_log::error(fmt::format("Later copies cannot bring this window forward: {}", listening.error()));
  return step;
}

std::vector<std::string> reap_unrecorded_sessions(const fs::path& state_dir, const std::vector<std::string>& named) {
  const std::set<std::string> names(named.begin(), named.end());
  auto ended = tarnwick_core::tmux::reap_unrecorded(state_dir, names);
  // On failure the result is an empty list, the same as when nothing had to be ended; only the log
  // tells the two apart.
  if (!ended) {
    app_log::error(fmt::format("Could not end the tmux sessions no session names: {}", ended.error().text()));
    return {};
  }
  for (const std::string& name : *ended)
    app_log::info(fmt::format("Ended the tmux session {}, which no session names (left by an earlier run)", name));
  return std::move(*ended);
}

Background::Background(const std::string& job, std::function<void()> step) {
  namespace task = platform::window::task;
  std::string name = task::thread_name(job);
  // step is passed without a move because the fallback below still has to call it if no thread
  // starts.
  auto started = task::Worker::start(name, step);
  if (started) {
    worker_.emplace(std::move(*started));
    return;
  }
  app_log::error(fmt::format("Could not start the thread {}: {}; it runs now", name, started.error().text()));
  // Here the constructor blocks until the step is done. worker_ stays empty, so wait() and the
  // destructor return at once.
  step();
}

void Background::wait() {
  if (worker_) worker_->join();
}

std::optional<std::string> open_log(const std::string& version, const std::string& commit) {
  using tarnwick_core::applog::Level;
  // Without a home directory it returns before any logger is installed.
  if (platform::paths::home().empty()) return "No log: could not determine the home directory.";
  tarnwick_core::applog::Logger logger;
  logger.path = tarnwick_core::applog::default_log_path();
  tarnwick_core::applog::init(logger);
  std::optional<std::string> failure;
  // The first write doubles as a test that the log can be written, so its result is kept for the
  // caller. The lines after it are attempted either way.
  if (auto first = app_log::write(Level::Info, fmt::format("tarnwick {} started", version)); !first)
    failure = fmt::format("Could not write the log to {}: {}", logger.path.string(), first.error().text());
  app_log::info(fmt::format("tarnwick {} (commit {})", version, commit));
  app_log::info("Crash reports are off: this build carries no crash-report key");
  return failure;
}

}  // namespace tarnwick::startup
