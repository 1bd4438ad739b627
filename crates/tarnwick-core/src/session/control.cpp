/*
 * Prepares what an agent start needs beside its command line. `launch_control` turns the session's
 * control choices into a delivery, checks the project files it would write, installs the browser
 * package when the agent takes it, and only then writes. `with_plugins` takes that delivery and
 * fills its raw arguments from cached copies of the approved plug-ins. Installations go one at a
 * time through a mutex, and the state on disk, not npm's exit code alone, decides whether the
 * package is there.
 */
#include <tarnwick_core/session/control.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <tarnwick_core/agent/agent_exe.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/control/control.hpp>
#include <platform/environment.hpp>
#include <platform/files.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/session/worktree.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;
using model::Agent;

// Limits the npm run itself; the time a second launch waits for the mutex is not counted.
constexpr std::chrono::seconds NPM_LIMIT{180};

// Held for a whole installation of the browser package.
std::mutex one_warmup_at_a_time;

// Must be called directly after the failed call, before anything else can change errno.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// A HOME that is unset or empty falls back to the password entry of the real user id. The entry
// lives in storage that a later getpwuid call may overwrite, so the path is copied out at once.
std::optional<fs::path> home_dir() {
  if (auto h = platform::environment::non_empty("HOME")) return fs::path(*h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::expected<std::string, SessionError> control_exe() {
  auto exe = agent_exe::path();
  if (!exe) return std::unexpected(SessionError::with_text(K::ControlExe, exe.error()));
  return *exe;
}

// Uses stat, so a link to a regular file counts as one; any failure counts as no file.
bool regular_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gemini with control would load any ".gemini/.env" from the session folder
// up to the root; only the home folder's own is its regular configuration.
std::expected<void, SessionError> no_gemini_env(const fs::path& folder, const fs::path& home) {
  // The comparison with the home folder is textual, so both sides have to go through the same
  // normalisation.
  auto normal = [](const fs::path& p) {
    std::error_code ec;
    fs::path n = fs::absolute(p, ec).lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();  // "/home/u/" is "/home/u"
  };
  fs::path home_abs = normal(home);
  fs::path at = normal(folder);
  // With home "/home/u" and folder "/home/u/p", this tests "/home/u/p", passes over "/home/u",
  // then tests "/home" and "/". The parent of "/" is "/" itself, which ends the loop.
  for (;;) {
    if (at != home_abs) {
      fs::path env = at / ".gemini" / ".env";
      struct stat st;
      if (::stat(env.c_str(), &st) == 0) return std::unexpected(SessionError::with_path(K::GeminiEnvFile, env));
    }
    fs::path up = at.parent_path();
    if (up == at || up.empty()) return {};
    at = up;
  }
}

// Reads a file in the agent-writable tree without following a link at its end.
std::expected<std::optional<std::string>, std::error_code> read_nofollow(const fs::path& path) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a named pipe
  // without a writer. A missing file is a success with an empty optional; every other failure is
  // an error, so callers can tell "absent" from "unreadable".
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(last_error());
  }
  std::string out;
  auto read = platform::files::read_to_end(fd, out);
  ::close(fd);
  if (!read) return std::unexpected(read.error());
  return out;
}

// Passes when the file is absent or carries our marker. A link on the way below the folder, an
// unreadable file and foreign content each give an error, so the caller must not write.
std::expected<void, SessionError> check_project_file(const fs::path& folder, const fs::path& file) {
  if (auto safe = no_symlink_below(folder, file); !safe) return safe;
  auto content = read_nofollow(file);
  if (!content) return std::unexpected(SessionError::io(file, content.error()));
  if (*content && !control::is_ours(**content)) return std::unexpected(SessionError::with_path(K::ControlFileExists, file));
  return {};
}

// Writes through "<name>.<pid>.<uuid>" beside the target and a rename, so a
// reader never sees half a file and a link at the target is replaced, not followed.
std::expected<void, SessionError> write_atomic(const fs::path& path, std::string_view content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(SessionError::io(path.parent_path(), ec, K::ControlFile));
  fs::path tmp = path;
  tmp += fmt::format(".{}.{}", ::getpid(), new_uuid());
  // O_EXCL insists on a new file, so nothing existing is opened under this name. The temporary
  // file has to be in the target's own folder because a rename cannot cross file systems.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(SessionError::io(path, last_error(), K::ControlFile));
  // Takes the error as a value, since the unlink may change errno; at the call sites
  // `last_error()` is evaluated before the body runs.
  auto fail = [&](std::error_code e) {
    ::unlink(tmp.c_str());
    return std::unexpected(SessionError::io(path, e, K::ControlFile));
  };
  if (auto written = platform::files::write_all(fd, content); !written) {
    ::close(fd);
    return fail(written.error());
  }
  // Some file systems report a failed write only at close, so the result is checked before the
  // rename makes the content visible. The descriptor is not closed again on failure.
  if (::close(fd) != 0) return fail(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  return {};
}

// "!", "#", "*", "?", "[", "\" and "]" are pattern characters in an exclude line.
std::string exclude_escaped(std::string_view rel) {
  // For example "a[1].json" becomes "a\[1\].json", which matches that one name and not "a1.json".
  std::string out;
  for (char c : rel) {
    if (std::string_view("!#*?[\\]").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The files must lie below `folder`. Each line starts with "/" to tie it to the top of the
// repository: prefix "app/" and file "x.json" give "/app/x.json". The prefix is joined as it is,
// so it has to bring its own trailing slash. Without an exclude file path nothing is written and
// the call succeeds.
std::expected<void, SessionError> exclude_from_git(const fs::path& folder, const std::vector<fs::path>& files) {
  if (files.empty()) return {};
  auto exclude = git::info_exclude_path(folder);
  if (!exclude) return std::unexpected(SessionError::wrap(K::Git, exclude.error()));
  if (!*exclude) return {};
  auto prefix = git::repo_prefix(folder);
  if (!prefix) return std::unexpected(SessionError::wrap(K::Git, prefix.error()));
  for (const auto& f : files) {
    std::string rel = f.lexically_relative(folder).generic_string();
    if (auto ok = add_exclude_line(**exclude, "/" + exclude_escaped(*prefix + rel)); !ok) return ok;
  }
  return {};
}

bool takes_browser_package(Agent a) {
  return a == Agent::ClaudeCode || a == Agent::Codex || a == Agent::Cursor || a == Agent::Gemini || a == Agent::Grok;
}

// Only for the error text: the arguments are joined without quoting, while npm is started from the
// separate argument list.
std::string npm_command_text(const std::vector<std::string>& args) {
  std::string out = "npm";
  for (const auto& a : args) out += " " + a;
  return out;
}

SessionError warmup_failed(const std::string& command, WarmupFailure failure) {
  SessionError e = SessionError::with_text(K::PlaywrightInstall, command);
  e.warmup = std::move(failure);
  return e;
}

// npm checked each archive against the registry's word; this checks that
// word against the integrity reviewed for the pin. Anything else is removed
// again, so that no later launch counts it as installed.
bool installed_as_reviewed(const fs::path& folder) {
  fs::path lock = folder / "package-lock.json";
  auto text = read_nofollow(lock);
  // A lock file that is missing, unreadable or a link is treated like one with the wrong
  // integrity, because the pin check runs only on text that was read.
  if (text && *text && control::lock_at_pin(**text)) return true;
  (void)applog::log(applog::Level::Error,
                    fmt::format("browser package removed: {} does not hold the reviewed integrity", lock.string()));
  std::error_code ec;
  fs::remove_all(folder / "node_modules", ec);
  return false;
}

}  // namespace

std::expected<control::ControlDelivery, SessionError> launch_control(const store::Store& store, const model::Session& s) {
  return launch_control(launch_scope(store, s), s);
}

std::expected<control::ControlDelivery, SessionError> launch_control(const LaunchScope& scope, const model::Session& s) {
  const control::ControlSet set = agent_exe::offered(s.control);
  // Tests what `offered` returns, not the stored choice. The empty list means that no marked file
  // is kept, so files of an earlier launch go even though this one delivers nothing.
  if (!set.any()) {
    if (auto removed = remove_marked_files(s.cwd, s.id, {}); !removed) return std::unexpected(removed.error());
    return control::ControlDelivery{};
  }
  auto exe = control_exe();
  if (!exe) return std::unexpected(exe.error());
  auto home = home_dir();
  if (!home) return std::unexpected(SessionError::of(K::NoHomeDir));
  fs::path maestro = *home / ".maestro" / "bin" / "maestro";
  if (set.mobile && !regular_file(maestro)) return std::unexpected(SessionError::with_path(K::MaestroNotFound, maestro));
  if (s.agent == Agent::Gemini)
    if (auto ok = no_gemini_env(s.cwd, *home); !ok) return std::unexpected(ok.error());
  fs::path state = state_dir_of(scope.store_path);
  fs::path playwright_dir = state / "control" / "playwright";
  // The file and the browser profile folder carry the session id, so two sessions do not share
  // them, while the package folder is common to the whole state folder. The path of the package's
  // program is only computed here; the package may not be installed yet.
  control::ControlPaths paths{*exe,
                              maestro,
                              state / "control" / (s.id + ".mcp.json"),
                              state / "control" / "chrome" / s.id,
                              control::playwright_cli(playwright_dir),
                              s.cwd,
                              s.id,
                              state};
  auto d = control::delivery(s.agent, set, paths);
  if (!d) return std::unexpected(SessionError::wrap(K::Control, d.error()));
  auto project = control::project_files(s.cwd);
  // The delivered files that are also project files, matched by exact path. Only these are checked
  // for foreign content, listed in the exclude file and kept by the clean-up; the others are
  // simply written.
  std::vector<fs::path> ours;
  for (const auto& f : d->files)
    if (std::find(project.begin(), project.end(), f.path) != project.end()) ours.push_back(f.path);
  // All of them are checked before npm runs and before the first write, so that a refused second
  // file does not leave the first one already replaced.
  for (const auto& f : ours)
    if (auto ok = check_project_file(s.cwd, f); !ok) return std::unexpected(ok.error());
  if (set.browser && takes_browser_package(s.agent))
    if (auto ok = ensure_playwright(playwright_dir); !ok) return std::unexpected(ok.error());
  for (const auto& f : d->files) {
    bool in_project = std::find(ours.begin(), ours.end(), f.path) != ours.end();
    // Checked again just before the write: the agent, or the user, may have
    // put something there meanwhile (the browser package can take minutes).
    if (in_project)
      if (auto ok = check_project_file(s.cwd, f.path); !ok) return std::unexpected(ok.error());
    if (auto ok = write_atomic(f.path, f.content); !ok) return std::unexpected(ok.error());
  }
  if (auto ok = exclude_from_git(s.cwd, ours); !ok) return std::unexpected(ok.error());
  // Comes after the writes and gets the same list, so this launch's files stay and only marked
  // files of an earlier delivery are removed.
  if (auto removed = remove_marked_files(s.cwd, s.id, ours); !removed) return std::unexpected(removed.error());
  return std::move(*d);
}

// No manifest means not installed, also when a part of its path is not a folder (ENOTDIR); other
// failures to open or read it are errors. A manifest at the pin is not enough: the program file
// must exist as well.
std::expected<bool, SessionError> playwright_installed(const fs::path& folder) {
  fs::path manifest = control::playwright_package_json(folder);
  int fd = ::open(manifest.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(SessionError::io(manifest, last_error()));
  }
  std::string text;
  auto read = platform::files::read_to_end(fd, text);
  ::close(fd);
  if (!read) return std::unexpected(SessionError::io(manifest, read.error()));
  return control::installed_at_pin(text) && regular_file(control::playwright_cli(folder));
}

std::expected<void, SessionError> ensure_playwright(const fs::path& folder) { return ensure_playwright_within(folder, NPM_LIMIT); }

std::expected<void, SessionError> ensure_playwright_within(const fs::path& folder, std::chrono::nanoseconds limit) {
  // Taken before the check, so a launch that waited for another's installation finds the package
  // there and returns without running npm.
  std::lock_guard lock(one_warmup_at_a_time);
  auto installed = playwright_installed(folder);
  if (!installed) return std::unexpected(installed.error());
  if (*installed) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(SessionError::io(folder, ec));
  auto args = control::npm_install_args(folder);
  std::string command = npm_command_text(args);
  auto cmd = host::command("npm");
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  auto out = host::run_killing(std::move(cmd), limit, true);
  using W = WarmupFailure::Kind;
  // The time-out and the missing program are handled first, since the exit code is optional and
  // can be absent.
  if (out.timed_out) return std::unexpected(warmup_failed(command, {W::TimedOut, std::nullopt, ""}));
  if (out.not_found) return std::unexpected(warmup_failed(command, {W::NotFound, std::nullopt, ""}));
  // Exit code 0 is not taken as proof: the package is looked up on disk again, and then its lock
  // file is compared with the reviewed integrity. Failing either one is reported as NotInstalled.
  if (out.code && *out.code == 0) {
    auto again = playwright_installed(folder);
    if (!again) return std::unexpected(again.error());
    if (!*again) return std::unexpected(warmup_failed(command, {W::NotInstalled, std::nullopt, ""}));
    if (!installed_as_reviewed(folder)) return std::unexpected(warmup_failed(command, {W::NotInstalled, std::nullopt, ""}));
    return {};
  }
  // npm's output may hold bytes that are not UTF-8, so it is converted with replacement before it
  // goes into the error. A run that ended without an exit code is still an Exit failure, with an
  // empty code.
  std::string err(agent_text::trim(platform::utf8::lossy(out.stderr)));
  std::optional<std::int64_t> code;
  if (out.code) code = *out.code;
  return std::unexpected(warmup_failed(command, {W::Exit, code, err}));
}

std::expected<WithPlugins, SessionError> with_plugins(const store::Store& store, const model::Session& s,
                                                      control::ControlDelivery delivery) {
  return with_plugins(launch_scope(store, s), s, std::move(delivery));
}

std::expected<WithPlugins, SessionError> with_plugins(const LaunchScope& scope, const model::Session& s,
                                                      control::ControlDelivery delivery) {
  // The delivery goes back unchanged before the project is looked at, so a missing project is no
  // error for these sessions.
  if (s.remote || !(s.agent == Agent::ClaudeCode || s.agent == Agent::Codex || s.agent == Agent::Cursor))
    return WithPlugins{std::move(delivery), std::nullopt};
  if (!scope.project) return std::unexpected(SessionError::with_text(K::ProjectNotFound, s.project_id));
  const model::Project* project = scope.project;
  fs::path state = state_dir_of(scope.store_path);
  auto found = plugin::discover(state, project->path);
  const auto& user = scope.settings.plugins_trust;
  const auto& own = project->plugins_trust;
  // Collected before `found` is moved into `for_launch` below. A project's plug-in is looked up in
  // the project's own approvals and any other in the user's, by name and hash together, so a user
  // approval does not cover a project plug-in of the same name.
  std::vector<plugin::Plugin> approved;
  for (const auto& p : found.plugins)
    if (plugin::approved(p.from_project ? own : user, p.name, p.hash)) approved.push_back(p);
  auto launch = plugin::for_launch(s.agent, std::move(found), user, own);
  // The agent gets private copies of the approved bytes, never the live folders.
  std::vector<plugin::Plugin> copies;
  // Each copy has three outcomes: an error goes to the error list, an empty result means the
  // plug-in changed since approval, and only a real copy is used. None of them stops the launch.
  for (const auto& p : approved) {
    auto copy = plugin::cached_copy(p, state / "plugin-cache");
    if (!copy) launch.errors.push_back({copy.error(), p.folder});
    else if (!*copy) launch.changed.push_back(p.name);
    else copies.push_back(std::move(**copy));
  }
  for (const auto& name : launch.not_approved)
    (void)applog::log(applog::Level::Info, fmt::format("plugin {} skipped: not approved", name));
  for (const auto& name : launch.changed)
    (void)applog::log(applog::Level::Warn, fmt::format("plugin {} skipped: changed since its approval", name));
  {
    lang::OverrideGuard english(lang::Lang::En);  // log lines are English
    for (const auto& e : launch.errors)
      (void)applog::log(applog::Level::Warn, fmt::format("plugin {} skipped: {}", platform::utf8::lossy(e.folder.string()),
                                                         e.problem.text()));
  }
  // Built from `copies`, not `approved`, so a plug-in skipped above adds no argument. The
  // assignment replaces whatever raw arguments the delivery held.
  delivery.raw_args = plugin::launch_parts(s.agent, copies);
  return WithPlugins{std::move(delivery), plugin::changed_notice(launch.changed)};
}

}  // namespace tarnwick_core::session
