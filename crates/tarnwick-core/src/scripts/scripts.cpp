/*
 * Reads a repository's script commands, decides which of them apply, and turns them into shell
 * lines or runs them. File bytes go through read_bytes, parse and validate, and are hashed so that
 * effective can compare them with the user's approval before the project's own lists replace
 * single lists. Setup and run commands become text for a shell through env_exports and each_in_sh,
 * while teardown commands are started here as child processes. Failures travel as ScriptsError
 * values, which text() words later; no state is kept between calls.
 */
#include <tarnwick_core/scripts/scripts.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <platform/sha256.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <platform/lang.hpp>
#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::scripts {

namespace {

using platform::lang::tr;
using Json = nlohmann::json;

constexpr size_t OUTPUT_TAIL = 4096;

ScriptsError make_error(ScriptsErrorKind kind) {
  ScriptsError e;
  e.kind = kind;
  return e;
}

// Takes the error number as an argument so that the caller can save errno before other calls
// change it.
ScriptsError read_error(const fs::path& path, int err) {
  ScriptsError e = make_error(ScriptsErrorKind::Read);
  e.path = path;
  e.source = std::error_code(err, std::system_category());
  return e;
}

// Thrown out of the parser callback in parse; a type of its own keeps it apart from the JSON
// library's exceptions.
struct DuplicateKey {
  std::string key;
};

ScriptsError json_error(std::string message) {
  ScriptsError e = make_error(ScriptsErrorKind::Json);
  e.detail = std::move(message);
  return e;
}

// The rows follow the order of EnvField, whose value is the index.
std::string_view field_name(EnvField f) {
  static constexpr std::array<std::array<std::string_view, 2>, 4> NAMES{{
      {"the project folder", "la carpeta del proyecto"},
      {"the worktree path", "la ruta del worktree"},
      {"the branch", "la rama"},
      {"the session name", "el nombre de la sesión"},
  }};
  const auto& row = NAMES[static_cast<size_t>(f)];
  return tr(row[0], row[1]);
}

// Reads the whole file; nullopt with errno ENOENT when it does not exist.
std::expected<std::optional<std::string>, ScriptsError> read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a normal result, an empty optional; other open failures are errors. An
    // existing empty file gives an empty string instead, which parse then rejects as invalid JSON.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(read_error(path, errno));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data arrived, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(read_error(path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>{std::move(data)};
}

std::expected<std::vector<std::string>, ScriptsError> read_list(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // An absent key means no commands, but a key set to null is not an array and is an error.
  if (it == obj.end()) return std::vector<std::string>{};
  if (!it->is_array()) return std::unexpected(json_error(fmt::format("\"{}\" must be an array of strings", key)));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::unexpected(json_error(fmt::format("\"{}\" must be an array of strings", key)));
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

std::string ScriptsError::text() const {
  using fmt::runtime;
  switch (kind) {
    case ScriptsErrorKind::Read:
      return fmt::format(runtime(tr("could not read {}: {}", "no se pudo leer {}: {}")),
                         platform::utf8::lossy(path.string()),
                         fmt::format("{} (os error {})", source.message(), source.value()));
    case ScriptsErrorKind::Json:
      return fmt::format(runtime(tr("{} is not valid JSON: {}", "{} no es un JSON válido: {}")), CONFIG_FILE, detail);
    case ScriptsErrorKind::NotAnObject:
      return fmt::format(runtime(tr("{} must be a JSON object", "{} debe ser un objeto JSON")), CONFIG_FILE);
    case ScriptsErrorKind::InvalidCommand:
      return fmt::format(runtime(tr("a script command must be one non-empty line without control characters: {}",
                                    "un comando de script debe ser una sola línea no vacía sin caracteres de control: {}")),
                         session_lang::quoted(detail));
    case ScriptsErrorKind::ControlCharacter:
      return fmt::format(runtime(tr("{} has a control character", "{} tiene un carácter de control")), field_name(field));
    case ScriptsErrorKind::WorktreeMissing:
      return fmt::format(runtime(tr("the worktree folder does not exist: {}", "la carpeta del worktree no existe: {}")),
                         platform::utf8::lossy(path.string()));
    case ScriptsErrorKind::ShellNotFound: return std::string(tr("sh is not in the PATH", "sh no está en el PATH"));
    case ScriptsErrorKind::Teardown:
      // The code prints as "Some(3)" for exit code 3, and as "None" when a signal ended the
      // command or it could not be run.
      return fmt::format(runtime(tr("teardown command {} failed (code {}): {}", "el comando de teardown {} falló (código {}): {}")),
                         session_lang::quoted(detail), code ? fmt::format("Some({})", *code) : std::string("None"), output);
    case ScriptsErrorKind::Timeout:
      return fmt::format(runtime(tr("teardown command {} did not end within {} s", "el comando de teardown {} no terminó en {} s")),
                         session_lang::quoted(detail), limit.count());
  }
  return {};
}

std::expected<Scripts, ScriptsError> parse(std::string_view bytes) {
  Json value;
  // One set of seen keys per open object, innermost last. The same key may therefore appear in
  // different objects, but twice in one object, as in {"run": [], "run": []}, makes the second
  // insert fail and throws. Without this the library would accept the repeated key silently.
  std::vector<std::set<std::string>> keys;
  auto check = [&](int, Json::parse_event_t ev, Json& parsed) {
    if (ev == Json::parse_event_t::object_start) keys.emplace_back();
    else if (ev == Json::parse_event_t::object_end) keys.pop_back();
    else if (ev == Json::parse_event_t::key && !keys.back().insert(parsed.get<std::string>()).second)
      throw DuplicateKey{parsed.get<std::string>()};
    // True keeps the parsed value; false would drop it from the result.
    return true;
  };
  try {
    value = Json::parse(bytes.begin(), bytes.end(), check);
  } catch (const DuplicateKey& d) {
    return std::unexpected(json_error(fmt::format("duplicate field \"{}\"", d.key)));
  } catch (const Json::exception& e) {
    return std::unexpected(json_error(e.what()));
  }
  if (!value.is_object()) return std::unexpected(make_error(ScriptsErrorKind::NotAnObject));
  Scripts s;
  // Keys other than these three are ignored. The first list of the wrong shape ends the parse, so
  // a shape error is reported before any invalid command.
  for (auto [key, list] : {std::pair{"setup", &s.setup}, {"run", &s.run}, {"teardown", &s.teardown}}) {
    auto l = read_list(value, key);
    if (!l) return std::unexpected(l.error());
    *list = std::move(*l);
  }
  for (const auto* list : {&s.setup, &s.teardown, &s.run})
    if (auto ok = validate(*list); !ok) return std::unexpected(ok.error());
  return s;
}

std::expected<void, ScriptsError> validate(const std::vector<std::string>& commands) {
  for (const auto& c : commands) {
    // An empty string has no such character either, so it counts as blank too.
    bool blank = c.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    if (blank || session_lang::has_control_char(c)) {
      ScriptsError e = make_error(ScriptsErrorKind::InvalidCommand);
      e.detail = c;
      return std::unexpected(e);
    }
  }
  return {};
}

std::expected<std::optional<RepoFile>, ScriptsError> read_repo_file(const fs::path& folder) {
  auto bytes = read_bytes(folder / CONFIG_FILE);
  if (!bytes) return std::unexpected(bytes.error());
  // The outer result holds a read error, the inner optional an absent file; hence the double
  // dereference below.
  if (!*bytes) return std::optional<RepoFile>{};
  auto parsed = parse(**bytes);
  if (!parsed) return std::unexpected(parsed.error());
  // Hash and commands come from the same bytes in memory, so a file changed on disk meanwhile
  // cannot pair one version's hash with another's commands. Approval is not checked here;
  // effective does that.
  return std::optional<RepoFile>{RepoFile{std::move(*parsed), platform::sha256::hex(**bytes)}};
}

std::expected<std::optional<RepoFile>, ScriptsError> read_approved_repo_file(const fs::path& folder,
                                                                              const std::optional<std::string>& approved) {
  // Without an approval the file is not even opened, so an unreadable one gives no error.
  if (!approved) return std::optional<RepoFile>{};
  auto bytes = read_bytes(folder / CONFIG_FILE);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<RepoFile>{};
  std::string hash = platform::sha256::hex(**bytes);
  // Compared before parsing, so a changed file gives none even when its JSON is broken; a parse
  // error can come only from bytes that match the approval.
  if (hash != *approved) return std::optional<RepoFile>{};
  auto parsed = parse(**bytes);
  if (!parsed) return std::unexpected(parsed.error());
  return std::optional<RepoFile>{RepoFile{std::move(*parsed), std::move(hash)}};
}

// An override that is present but empty clears the list, which lets a project switch off the
// repository's commands.
void pick(std::vector<std::string>& list, const std::optional<std::vector<std::string>>& own) {
  if (own) list = *own;
}

Scripts effective(const std::optional<RepoFile>& file, const std::optional<std::string>& approved,
                  const std::optional<ScriptsOverride>& own) {
  Scripts s;
  // The hash is compared again because read_repo_file also returns files that nobody approved. On
  // a mismatch the lists start empty, and the project's own ones still apply.
  if (file && approved && file->hash == *approved) s = file->scripts;
  if (own) {
    pick(s.setup, own->setup);
    pick(s.teardown, own->teardown);
    pick(s.run, own->run);
  }
  return s;
}

std::expected<std::string, ScriptsError> env_exports(const ScriptEnv& env) {
  // The paths are converted first, so the check below sees the same text that is exported.
  std::string root = platform::utf8::lossy(env.root.string());
  std::string worktree = platform::utf8::lossy(env.worktree.string());
  const std::array<std::pair<EnvField, const std::string*>, 4> values{
      {{EnvField::RootPath, &root}, {EnvField::WorktreePath, &worktree}, {EnvField::Branch, &env.branch},
       {EnvField::SessionName, &env.session_name}}};
  for (const auto& [f, v] : values) {
    // A line break in a value would split the text, which has to stay a single line when typed
    // into a pane.
    if (session_lang::has_control_char(*v)) {
      ScriptsError e = make_error(ScriptsErrorKind::ControlCharacter);
      e.field = f;
      return std::unexpected(e);
    }
  }
  // The closing semicolon makes export a command of its own, so the variables stay set for
  // whatever follows on the line, the agent included.
  return fmt::format("export TARNWICK_ROOT_PATH={} TARNWICK_WORKTREE_PATH={} TARNWICK_BRANCH={} TARNWICK_SESSION_NAME={}; ",
                     platform::shell::quote(root), platform::shell::quote(worktree), platform::shell::quote(env.branch),
                     platform::shell::quote(env.session_name));
}

// Each command gets its own sh, so a "cd" or a variable set in one does not reach the next; "&&"
// stops the chain at the first failure.
std::string each_in_sh(const std::vector<std::string>& commands) {
  std::string out;
  for (const auto& c : commands) {
    if (!out.empty()) out += " && ";
    out += "sh -c " + platform::shell::quote(c);
  }
  return out;
}

std::expected<std::string, ScriptsError> setup_line(const std::vector<std::string>& setup, const ScriptEnv& env,
                                                    const std::string& launch) {
  // With no setup commands the launch text is returned as it is, with no exports and no check of
  // the values in env.
  if (setup.empty()) return launch;
  auto exports = env_exports(env);
  if (!exports) return std::unexpected(exports.error());
  // Joined with "&&", so a failing setup command keeps the launch command from starting.
  return *exports + each_in_sh(setup) + " && " + launch;
}

// For an empty list the result is just the exports.
std::expected<std::string, ScriptsError> run_line(const std::vector<std::string>& run, const ScriptEnv& env) {
  auto exports = env_exports(env);
  if (!exports) return std::unexpected(exports.error());
  return *exports + each_in_sh(run);
}

std::expected<void, ScriptsError> run_teardown(const std::vector<std::string>& teardown, const ScriptEnv& env,
                                               const fs::path& folder, std::chrono::seconds limit) {
  // Tested before the folder, so a worktree that is already gone is no error when there is nothing
  // to run.
  if (teardown.empty()) return {};
  std::error_code ec;
  // The overload with ec does not throw; a folder that cannot be examined is reported as missing
  // too.
  if (!fs::is_directory(folder, ec)) {
    ScriptsError e = make_error(ScriptsErrorKind::WorktreeMissing);
    e.path = folder;
    return std::unexpected(e);
  }
  for (const auto& command : teardown) {
    platform::process::Command c;
    c.argv = {"sh", "-c", command};
    c.cwd = folder;
    // The limit starts anew for each command: three commands with 60 s may take up to 180 s
    // together.
    c.timeout = limit;
    // Passed as environment entries rather than shell text, so the values need no quoting and do
    // not go through env_exports.
    c.env_set = {{"TARNWICK_ROOT_PATH", env.root.string()},
                 {"TARNWICK_WORKTREE_PATH", env.worktree.string()},
                 {"TARNWICK_BRANCH", env.branch},
                 {"TARNWICK_SESSION_NAME", env.session_name}};
    auto r = platform::process::run(c);
    // The program started is sh itself, so not found means sh. A tool missing inside the command
    // makes sh exit with code 127 instead, which ends up as a Teardown error.
    if (!r && r.error().kind == platform::process::ErrorKind::NotFound)
      return std::unexpected(make_error(ScriptsErrorKind::ShellNotFound));
    if (!r && r.error().kind == platform::process::ErrorKind::TimedOut) {
      ScriptsError e = make_error(ScriptsErrorKind::Timeout);
      e.detail = command;
      e.limit = limit;
      return std::unexpected(e);
    }
    // Filled in for the two failures left, a run that gave no result and a command that ended
    // badly; it is dropped when the command succeeded.
    ScriptsError e = make_error(ScriptsErrorKind::Teardown);
    e.detail = command;
    if (!r) {
      e.output = r.error().text();
      return std::unexpected(e);
    }
    if (r->ok()) continue;
    // After a signal there is no exit code to show, so code stays empty.
    if (r->signal == 0) e.code = r->exit_code;
    std::string all = r->out + r->err;
    // Keeps the end: of 5000 bytes the first 904 go. Since stderr is appended after stdout, stdout
    // is cut first.
    if (all.size() > OUTPUT_TAIL) all.erase(0, all.size() - OUTPUT_TAIL);
    // The cut counts bytes and may split a UTF-8 character, so the conversion has to come after
    // it.
    e.output = platform::utf8::lossy(all);
    return std::unexpected(e);
  }
  return {};
}

}  // namespace tarnwick_core::scripts
