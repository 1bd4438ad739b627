/*
 * Prepares what an agent needs before it starts: extra rules, Claude Code's hook settings file and
 * an optional plan file. launch_inputs gathers rules, permissions and the danger hook from the
 * settings and the session, then hook_settings_with packs them into a HookRequest for the current
 * writer. That writer is process-wide state behind a mutex and can be replaced. Missing optional
 * parts are logged or noted and the launch goes on, whereas a hook settings file that cannot be
 * written stops it.
 */
#include <tarnwick_core/session/launch_inputs.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/agent/agent_exe.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <platform/files.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/store/kb_dir.hpp>
#include <tarnwick_core/control/control.hpp>
#include <tarnwick_core/agent_state/hook_settings.hpp>
#include <platform/paths.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;

// Guards installed_writer, which is read and replaced only under this lock.
std::mutex writer_mutex;
HookWriter installed_writer;

// The hook folder's own writer: Claude Code's settings with Tarnwick's hooks.
std::expected<fs::path, std::pair<fs::path, std::string>> write_with_agent_state(const HookRequest& r) {
  namespace as = agent_state;
  fs::path dir = as::hook_dir(r.state_dir);
  // Keeps its default kind when the request asks for neither automatic nor asking permission.
  as::PermissionHook mode;
  if (r.permission == PermissionMode::Automatic) mode.kind = as::PermissionHook::Kind::RefuseQuestions;
  if (r.permission == PermissionMode::Asking) {
    mode.kind = as::PermissionHook::Kind::Answer;
    mode.base = r.permission_base.value_or(fs::path());
  }
  std::vector<std::string> allow = r.kb_permissions;
  // The control rules name commands (sudo, rm) that are refused elsewhere;
  // here they make the agent ask, never allow them outright.
  const std::vector<std::string>& ask = r.bash_rules;
  std::optional<as::DangerHook> danger;
  if (r.danger_hook) danger = as::DangerHook{r.danger_hook->first, r.danger_hook->second};
  std::optional<fs::path> exe;
  if (r.exe) exe = fs::path(*r.exe);
  // An empty rules string is passed on as no rules at all.
  std::optional<std::string> rules;
  if (!r.rules.empty()) rules = r.rules;
  auto written = as::ensure_hook_settings(dir, r.session_id, rules, r.status_input, allow, ask, mode, exe, danger);
  if (!written) return std::unexpected(std::pair{as::settings_path(dir, r.session_id), written.error().text()});
  return *written;
}

// Hands out a copy, so the writer runs after the lock is released. A slow writer does not block
// set_hook_writer, and a replaced one may still finish a call already begun.
HookWriter current_writer() {
  std::lock_guard lock(writer_mutex);
  if (installed_writer) return installed_writer;
  return write_with_agent_state;
}

// Reads errno, so it has to be called before another call can overwrite it.
std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

// An empty writer brings back the default, because current_writer tests for one before using it.
void set_hook_writer(HookWriter writer) {
  std::lock_guard lock(writer_mutex);
  installed_writer = std::move(writer);
}

std::string writing_rule() {
  return "tarnwick rule: write comments and docs from the point of view of the repository. Do not cite plans, plan "
         "sections or review rounds (for example §4 or decision 7). Do not narrate the change (\"used to\", \"no "
         "longer\"). State the current behavior.";
}

// With both parts present, the map rule comes first and a blank line separates them. With neither,
// the result is nullopt rather than an empty string.
std::optional<std::string> extra_rules(bool writing_rule_on, const model::Session& session,
                                       const std::optional<std::string>& exe) {
  std::optional<std::string> map_rule;
  if (exe) map_rule = agent::kb_rule(*exe, session.project_id, session.id);
  if (!writing_rule_on) return map_rule;
  if (!map_rule) return writing_rule();
  return *map_rule + "\n\n" + writing_rule();
}

std::expected<LaunchInputs, SessionError> launch_inputs(const store::Store& store, const model::Session& session) {
  return launch_inputs(launch_scope(store, session), session);
}

// A non-Claude session gets no settings path from here, but extra is still returned so that its
// command line can carry the rules.
std::expected<LaunchInputs, SessionError> launch_inputs(const LaunchScope& scope, const model::Session& session) {
  fs::path state_dir = state_dir_of(scope.store_path);
  const auto& settings = scope.settings;
  bool local = !session.remote;
  // Stays false on any doubt. A missing map is normal and passes silently, while an invalid
  // project id or another stat failure is logged, and none of them stops the launch.
  bool map_exists = false;
  if (auto dir = store::kb_dir(state_dir, session.project_id); !dir) {
    (void)applog::log(applog::Level::Warn, fmt::format("map rule skipped for project {}: invalid project id", session.project_id));
  } else {
    fs::path map_file = *dir / "map.json";
    struct stat st;
    if (::stat(map_file.c_str(), &st) == 0) map_exists = true;
    else if (errno != ENOENT)
      (void)applog::log(applog::Level::Warn, fmt::format("map rule skipped: {}: {}", map_file.string(), last_error().message()));
  }
  std::optional<std::string> notice;
  std::optional<std::string> exe;
  // An unset knowledge_base counts as on. Only a build without that mode produces a notice for the
  // user; if the executable is not found, the rule is just left out.
  if (settings.knowledge_base.value_or(true) && local && map_exists) {
    if (!agent_exe::built(agent_exe::Mode::Kb)) notice = agent_exe::left_out(agent_exe::Mode::Kb);
    else if (auto found = tarnwick_exe("map rule skipped")) exe = *found;
  }
  // Looked up only for a local Claude Code session that answers by itself. The hook also needs a
  // worktree, checked below, as its second value is the worktree's path.
  std::optional<std::string> danger_exe;
  if (local && session.agent == model::Agent::ClaudeCode && session.auto_respond)
    if (auto found = tarnwick_exe("danger hook")) danger_exe = *found;
  auto extra = extra_rules(settings.writing_rule.value_or(false), session, exe);
  std::vector<std::string> kb_permissions;
  if (exe) kb_permissions = agent::kb_permissions(*exe, session.project_id);
  // Rule text and Bash rules are both taken from the offered set, not from session.control
  // directly, so they cover the same controls.
  control::ControlSet offered = agent_exe::offered(session.control);
  std::string rules = agent::hook_rules(session, extra, control::rule(offered));
  std::vector<std::string> bash_rules;
  if (offered.any()) bash_rules = control::bash_rules();
  std::optional<std::pair<std::string, std::string>> danger;
  if (danger_exe && session.worktree) {
    std::string wt = session.worktree->path.string();
    // The lossy conversion changes a string only where its bytes are not valid UTF-8. A path
    // holding the byte 0xFF therefore differs from its copy, and the hook is skipped instead of
    // naming a folder that does not exist.
    if (platform::utf8::lossy(wt) == wt) danger = std::pair{*danger_exe, wt};
    else (void)applog::log(applog::Level::Warn, "danger hook skipped: the worktree path is not UTF-8.");
  }
  auto path = hook_settings_with(scope.store_path, session, rules, kb_permissions, bash_rules, danger);
  if (!path) return std::unexpected(path.error());
  return LaunchInputs{*path, extra, notice};
}

std::expected<std::optional<fs::path>, SessionError> hook_settings_with(
    const fs::path& store_path, const model::Session& session, const std::string& rules,
    const std::vector<std::string>& kb_permissions, const std::vector<std::string>& bash_rules,
    const std::optional<std::pair<std::string, std::string>>& danger_hook) {
  // An empty path is success here: callers pass it on as "no settings file".
  if (session.agent != model::Agent::ClaudeCode) return std::optional<fs::path>{};
  fs::path state_dir = state_dir_of(store_path);
  fs::path home = platform::paths::home();
  if (home.empty()) return std::unexpected(SessionError::of(K::NoHomeDir));
  // Used only to report a missing executable; the path returned on success is the writer's.
  fs::path settings_file = state_dir / "hooks" / (session.id + ".json");
  HookRequest req;
  req.state_dir = state_dir;
  req.session_id = session.id;
  req.rules = rules;
  req.kb_permissions = kb_permissions;
  req.bash_rules = bash_rules;
  req.danger_hook = danger_hook;
  if (!session.remote) req.status_input = std::pair{session.cwd, home};
  // Only guided sessions set a permission mode. With auto_mode off, the base is a file beside the
  // state, for id "1a2b" the path "1a2b.permission".
  if (session.guide) {
    req.permission = session.auto_mode ? PermissionMode::Automatic : PermissionMode::Asking;
    if (!session.auto_mode) req.permission_base = state_dir / (session.id + ".permission");
  }
  // The safety floor runs from here: without it no settings are written.
  if (!session.remote) {
    // Unlike the optional lookups in launch_inputs, a missing executable is an error here and ends
    // the launch.
    auto exe = tarnwick_exe("hook settings");
    if (!exe) return std::unexpected(SessionError::io_message(settings_file, exe.error(), K::HookSettings));
    req.exe = *exe;
  }
  auto written = current_writer()(req);
  if (!written) return std::unexpected(SessionError::io_message(written.error().first, written.error().second, K::HookSettings));
  return std::optional<fs::path>{*written};
}

// If the slug comes out as the short id alone, "plan-" is put in front: "1a2b3c4d" gives
// "docs/plans/plan-1a2b3c4d.md".
std::string plan_rel(std::string_view name, std::string_view short_id) {
  std::string part = slug_with_short(name, short_id);
  if (part == short_id) part = "plan-" + std::string(short_id);
  return "docs/plans/" + part + ".md";
}

std::expected<void, SessionError> write_plan(const model::Session& session, const std::string& rel,
                                             const std::vector<std::string>& items, std::string_view date, Undo& undo) {
  // No items means no plan: no folder or file is created and the undo stays untouched.
  if (items.empty()) return {};
  fs::path path = session.cwd / rel;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(SessionError::io(path.parent_path(), ec));
  // The session folder belongs to the agent: never write through a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(SessionError::io(path, last_error()));
  // Recorded after the exclusive open and before the write. A half-written file is thus covered by
  // the undo, while a file that was already there made the open fail and is never recorded.
  undo.plan_file = path;
  std::string text = progress::plan_file(session.name, items, date);
  if (auto written = platform::files::write_all(fd, text); !written) {
    ::close(fd);
    // Uses the error that write_all returned, not errno, which the close just before may have
    // changed.
    return std::unexpected(SessionError::io(path, written.error()));
  }
  // Some file systems report a failed write only at close, so its result decides whether the plan
  // counts as written.
  if (::close(fd) != 0) return std::unexpected(SessionError::io(path, last_error()));
  return {};
}

}  // namespace tarnwick_core::session
