/*
 * Builds the ids, names, times and records that the ways of making a session have in common. An id
 * from new_uuid is cut by short_id into the tmux name, which new_record and derived_record store
 * beside the full id. format_time writes session times and parse_time reads them back, refusing
 * what is not marked as UTC. find_session and find_project return copies, so a caller may change
 * the state afterwards without losing its result.
 */
#include <tarnwick_core/session/session.hpp>

#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include <fmt/format.h>

#include <tarnwick_core/agent/agent_exe.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_core/project/naming.hpp>
#include <platform/paths.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/store/state.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::session {

namespace {

using K = SessionErrorKind;
using platform::lang::tr;

// In UTF-8 a continuation byte has the top bits 10, which the mask 0xC0 turns into 0x80. For "é",
// bytes C3 A9, position 0 is a start and position 1 is not. The end of the text counts as a
// boundary.
bool starts_char(std::string_view id, size_t at) {
  return at >= id.size() || (static_cast<unsigned char>(id[at]) & 0xC0) != 0x80;
}

// An empty string passes, so callers check the length first. The plain comparison accepts ASCII
// digits only, whatever the locale.
bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::expected<SessionEnv, SessionError> SessionEnv::system() {
  fs::path home = platform::paths::home();
  // The folders below are joined onto home, so a relative home would make them depend on the
  // current directory.
  if (home.empty() || !home.is_absolute()) return std::unexpected(SessionError::of(K::NoHomeDir));
  SessionEnv env;
  env.worktrees_root = home / ".local/share/tarnwick/worktrees";
  env.codex_sessions = home / ".codex" / "sessions";
  env.antigravity_root = home / ".gemini" / "antigravity-cli";
  env.claude_projects = home / ".claude/projects";
  env.cloud_dir = home / ".local/share/tarnwick/cloud";
  return env;
}

std::expected<std::string, SessionError> short_id(std::string_view id) {
  // The cut is made at byte 8, not at the eighth character. "1234567é" has 9 bytes and byte 8 is
  // the second half of "é", so it is refused rather than split.
  if (id.size() < 8 || !starts_char(id, 8))
    return std::unexpected(SessionError::with_text(K::InvalidTmuxName, "tarnwick-" + std::string(id)));
  return std::string(id.substr(0, 8));
}

std::string tmux_name(std::string_view id) {
  auto s = short_id(id);
  // An id starting "3f2a9c10-" gives "tarnwick-3f2a9c10". An id that short_id refuses is used
  // whole, so this function has no error to return.
  return "tarnwick-" + (s ? *s : std::string(id));
}

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  // getrandom may fill less than was asked or be interrupted by a signal, so the loop continues
  // from the bytes it already has.
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
    else if (errno != EINTR) break;
  }
  // The high half of byte 6 is the UUID version and the top two bits of byte 8 are the variant.
  // 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += fmt::format("{:02x}", b[i]);
  }
  return s;
}

model::Session new_record(const model::Project& project, const CreateParams& p, const std::string& id,
                          const model::Boxed<model::Worktree>& worktree) {
  // The request's plan and prompt are not copied into the record here.
  model::Session s;
  s.id = id;
  s.project_id = project.id;
  s.name = p.name;
  s.agent = p.agent;
  s.cwd = worktree ? worktree->path : project.path;
  s.worktree = worktree;
  s.tmux_name = tmux_name(id);
  s.auto_mode = p.auto_mode;
  s.auto_respond = p.auto_respond;
  s.name_auto = p.name_auto;
  if (p.agent == model::Agent::Custom) s.custom_agent = p.custom_agent;
  s.model = p.model;
  s.provider = p.provider;
  s.effort = p.effort;
  s.control.browser = p.control.browser;
  s.control.real_chrome = p.control.browser && p.control.real_chrome;
  s.control.mobile = p.control.mobile;
  s.control.desktop = p.control.desktop;
  if (p.guided) s.guide = guide::GuideState{guide::Stage::Idea};
  return s;
}

model::Session derived_record(const model::Session& source, const std::string& id, const std::string& name,
                              model::Agent agent) {
  // The new record has its own id and tmux name but points at the source's worktree, so two
  // sessions then share one folder. Model, provider, control and the auto flags are left at their
  // defaults.
  model::Session s;
  s.id = id;
  s.project_id = source.project_id;
  s.cwd = source.cwd;
  s.worktree = source.worktree;
  s.name = name;
  s.agent = agent;
  s.tmux_name = tmux_name(id);
  return s;
}

std::expected<void, SessionError> ensure_dir(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return std::unexpected(SessionError::io(path, ec));
  // Whether status reports a missing path through ec or only through the file type, the result is
  // an Io error naming the path.
  if (!fs::exists(st)) return std::unexpected(SessionError::io(path, std::make_error_code(std::errc::no_such_file_or_directory)));
  if (!fs::is_directory(st))
    return std::unexpected(SessionError::io_message(
        path, std::string(tr("the session working directory is not a folder", "el directorio de trabajo de la sesión no es una carpeta"))));
  return {};
}

std::expected<std::string, SessionError> accept_date_output(bool success, int code, std::string_view raw) {
  std::string out = platform::utf8::lossy(raw);
  std::string text = out;
  // One trailing newline is dropped, as the date program prints one. The error below quotes the
  // text with it still on.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // The length test comes first and guards the indexing after it. Only the shape is checked, so a
  // month of 13 would pass.
  bool shaped = text.size() == 10 && text[4] == '-' && text[7] == '-' && digits(text.substr(0, 4)) &&
                digits(text.substr(5, 2)) && digits(text.substr(8, 2));
  if (success && shaped) return text;
  std::string status = fmt::format("exit status: {}", code);
  return std::unexpected(SessionError::io_message(
      "/bin/date", fmt::format(fmt::runtime(tr("unexpected date output ({}): {}", "salida inesperada de date ({}): {}")), status, out)));
}

std::expected<std::string, SessionError> today() {
  // The local date as "date +%F" prints it, made in-process: a child process
  // per creation cost more than the rest of the record work.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  char buf[16];
  // A failure here is sent through accept_date_output as exit code 1 with no output, so it gives
  // the same error form as a failed date program.
  if (!::localtime_r(&now, &local) || std::strftime(buf, sizeof buf, "%F", &local) == 0)
    return accept_date_output(false, 1, "");
  return accept_date_output(true, 0, buf);
}

std::string format_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns = time_point_cast<nanoseconds>(t);
  // floor, unlike a truncating cast, rounds towards the past. One second before the epoch falls on
  // the previous day with 23:59:59 left over, so the time of day is never negative.
  auto day = floor<days>(ns);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> hms{ns - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count());
}

std::string now_text() { return format_time(std::chrono::system_clock::now()); }

std::expected<std::chrono::system_clock::time_point, SessionError> parse_time(std::string_view text) {
  auto refuse = [&](std::string reason) {
    SessionError e = SessionError::with_text(K::InvalidTimestamp, std::string(text));
    e.source_message = std::move(reason);
    return std::unexpected(e);
  };
  bool z = !text.empty() && text.back() == 'Z';
  bool utc = text.size() >= 6 && text.substr(text.size() - 6) == "+00:00";
  // Date, "T" and time to the second take 19 characters, so a valid text must be longer to hold
  // its zone. The length test also guards the look at position 10.
  if (text.size() <= 19 || text[10] != 'T' || !(z || utc)) return refuse("not a UTC RFC 3339 time");
  auto instant = model::parse_instant(text);
  if (!instant) return refuse("invalid RFC 3339 time");
  // Digits finer than the system clock's own tick are cut off here.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(*instant);
}

scripts::ScriptEnv script_env(fs::path root, const std::string& name, const model::Boxed<model::Worktree>& worktree) {
  scripts::ScriptEnv env;
  env.root = std::move(root);
  // root has been moved from by now, so the fallback must read env.root. Without a worktree both
  // folders are the project's and the branch is empty.
  env.worktree = worktree ? fs::path(worktree->path) : env.root;
  env.branch = worktree ? worktree->branch : std::string();
  env.session_name = name;
  return env;
}

std::expected<scripts::Scripts, SessionError> effective_scripts(const model::Project& project) {
  // The repository file is read before the project's own lists are considered, so an error in
  // reading it fails the call even for a project that has its own scripts.
  auto file = scripts::read_approved_repo_file(project.path, project.scripts_trust);
  if (!file) return std::unexpected(SessionError::wrap(K::Scripts, file.error()));
  return scripts::effective(*file, project.scripts_trust, project.scripts);
}

std::expected<std::string, std::string> tarnwick_exe(std::string_view context) {
  auto exe = agent_exe::path();
  if (!exe) {
    // The path is asked for again under the guard because the text in exe was made in the user's
    // language. The log gets the English text and the caller still gets the first one.
    lang::OverrideGuard english(lang::Lang::En);  // log lines are English
    (void)applog::log(applog::Level::Error, fmt::format("{}: {}", context, agent_exe::path().error()));
  }
  return exe;
}

std::optional<std::string> join_warnings(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return *a + "\n" + *b;
  // With neither set this returns the empty b.
  return a ? a : b;
}

std::string slug_with_short(std::string_view text, std::string_view short_id) {
  std::string slug = naming::slug(text);
  // Text that yields no slug would otherwise leave a name starting with a hyphen.
  if (slug.empty()) return std::string(short_id);
  return slug + "-" + std::string(short_id);
}

std::expected<model::Session, SessionError> find_session(const store::State& state, std::string_view id) {
  // The scan is linear and returns a copy of the first match.
  for (const auto& s : state.sessions)
    if (s.id == id) return s;
  return std::unexpected(SessionError::with_text(K::SessionNotFound, std::string(id)));
}

std::expected<model::Project, SessionError> find_project(const store::State& state, std::string_view id) {
  for (const auto& p : state.projects)
    if (p.id == id) return p;
  return std::unexpected(SessionError::with_text(K::ProjectNotFound, std::string(id)));
}

}  // namespace tarnwick_core::session
