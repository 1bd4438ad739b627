/*
 * Turns a session error into a message in English or Spanish, and into a second form made of the
 * kind's name and its fields. Both are driven by one table, looked up by the number of the kind,
 * whose rows hold the name, the two templates and the way the placeholders are filled. The
 * factories at the end build errors by setting the kind and some of the fields; text() and debug()
 * later read the fields that the row asks for. The kind and the filled fields therefore have to
 * agree, since a field left unset is printed with its default value.
 */
#include <tarnwick_core/session/error.hpp>

#include <array>

#include <fmt/format.h>

#include <tarnwick_core/lang/session_lang.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::session {

namespace {

using platform::utf8::lossy;
std::string q(std::string_view t) { return session_lang::quoted(t); }
using platform::lang::tr;
using K = SessionErrorKind;

// How a row's placeholders are filled.
enum class Args : std::uint8_t { None, Text, Quoted, Path, PathSource, Teardown, PathHost, AgentLabel, Warmup, Timestamp, Inner };

// The placeholders must suit args, because text() passes a fixed list of values for each choice
// and fmt throws at run time when a template asks for more. They are filled by position, so both
// languages have to name the values in the same order.
struct Row {
  K kind;
  std::string_view name;
  Args args;
  // Neither template is shown for an Inner row: text() returns the nested error's own message
  // instead.
  std::string_view en;
  std::string_view es;
};

// Rows must stand in the order of the SessionErrorKind values, because row() indexes by number and
// does not compare the kind field. A kind added in the middle of the enum needs its row at the
// same position, or the kinds after it would show a neighbour's message. The array size grows with
// it.
constexpr std::array<Row, 48> ROWS{{
    {K::Store, "Store", Args::Inner, "", ""},
    {K::Git, "Git", Args::Inner, "", ""},
    {K::Tmux, "Tmux", Args::Inner, "", ""},
    {K::Agent, "Agent", Args::Inner, "", ""},
    {K::ProjectNotFound, "ProjectNotFound", Args::Text, "project with id {} does not exist", "no existe el proyecto con id {}"},
    {K::SessionNotFound, "SessionNotFound", Args::Text, "session with id {} does not exist", "no existe la sesión con id {}"},
    {K::NoGit, "NoGit", Args::Text, "project {} is not a git repository: it does not support worktrees",
     "el proyecto {} no es un repositorio git: no admite worktree"},
    {K::NoContextToResume, "NoContextToResume", Args::None, "no context to resume", "sin contexto que reanudar"},
    {K::InvalidTmuxName, "InvalidTmuxName", Args::Quoted, "invalid tmux name: {}", "nombre de tmux inválido: {}"},
    {K::Io, "Io", Args::PathSource, "I/O error in {}: {}", "error de E/S en {}: {}"},
    {K::HookSettings, "HookSettings", Args::PathSource, "could not write the hooks to {}: {}",
     "no se pudieron escribir los hooks en {}: {}"},
    {K::NoHomeDir, "NoHomeDir", Args::None, "could not determine the user's home directory",
     "no se pudo determinar el directorio home del usuario"},
    {K::EmptyName, "EmptyName", Args::None, "the session name cannot be empty", "el nombre de la sesión no puede estar vacío"},
    {K::InvalidDependency, "InvalidDependency", Args::Text, "invalid dependency: {}", "dependencia inválida: {}"},
    {K::WorktreeInUse, "WorktreeInUse", Args::Text, "another session uses worktree {}: it is not deleted",
     "otra sesión usa el worktree {}: no se borra"},
    {K::InvalidTimestamp, "InvalidTimestamp", Args::Timestamp, "invalid RFC 3339 date {}: {}", "fecha RFC 3339 inválida {}: {}"},
    {K::Metrics, "Metrics", Args::Inner, "", ""},
    {K::Scripts, "Scripts", Args::Inner, "", ""},
    {K::Teardown, "Teardown", Args::Teardown, "teardown command {} failed with code {}: {}",
     "el comando de teardown {} falló con código {}: {}"},
    {K::SwitchToShell, "SwitchToShell", Args::None, "a terminal cannot replace the agent", "una terminal no puede reemplazar al agente"},
    {K::SwitchFromShell, "SwitchFromShell", Args::None, "a terminal has no agent to change", "una terminal no tiene agente que cambiar"},
    {K::SameAgent, "SameAgent", Args::None, "the session already uses that agent", "la sesión ya usa ese agente"},
    {K::ReviewerSameAgent, "ReviewerSameAgent", Args::None, "the reviewer must use another agent than the author",
     "el revisor debe usar un agente distinto al del autor"},
    {K::AgentNotInstalled, "AgentNotInstalled", Args::AgentLabel, "the {} CLI is not installed", "la CLI de {} no está instalada"},
    {K::UnsafeHandoffDir, "UnsafeHandoffDir", Args::Path, "{} is not a plain folder: the handoff file is not written",
     "{} no es una carpeta normal: no se escribe el archivo de handoff"},
    {K::Remote, "Remote", Args::Inner, "", ""},
    {K::Transfer, "Transfer", Args::Inner, "", ""},
    {K::CloudAgent, "CloudAgent", Args::Inner, "", ""},
    {K::CloudHostNotFound, "CloudHostNotFound", Args::Text, "cloud host not found: {}", "no se encontró el host de la nube: {}"},
    {K::AlreadyInCloud, "AlreadyInCloud", Args::None, "the session is already in the cloud", "la sesión ya está en la nube"},
    {K::NotInCloud, "NotInCloud", Args::None, "the session is not in the cloud", "la sesión no está en la nube"},
    {K::SessionInCloud, "SessionInCloud", Args::None, "the session is in the cloud: bring it back first",
     "la sesión está en la nube: tráela de vuelta primero"},
    {K::CloudOnlyClaude, "CloudOnlyClaude", Args::None, "only a Claude Code session can go to the cloud",
     "solo una sesión de Claude Code puede ir a la nube"},
    {K::CloudNotLoggedIn, "CloudNotLoggedIn", Args::Text, "Claude is not logged in on {}", "Claude no tiene sesión iniciada en {}"},
    {K::CloudNeedsRepoRoot, "CloudNeedsRepoRoot", Args::Path, "the session folder is not the root of a git repository: {}",
     "la carpeta de la sesión no es la raíz de un repositorio git: {}"},
    {K::RemoteWorktreeExists, "RemoteWorktreeExists", Args::PathHost, "{} already exists and is not empty on {}",
     "{} ya existe y no está vacía en {}"},
    {K::TranscriptNotFound, "TranscriptNotFound", Args::Path, "the Claude transcript does not exist: {}",
     "el transcript de Claude no existe: {}"},
    {K::KeyStore, "KeyStore", Args::Text, "{}", "{}"},
    {K::Control, "Control", Args::Inner, "", ""},
    {K::ControlFile, "ControlFile", Args::PathSource, "could not write the computer control file {}: {}",
     "no se pudo escribir el archivo de control del computador {}: {}"},
    {K::ControlExe, "ControlExe", Args::Text, "the path of the tarnwick binary for computer control is not usable: {}",
     "la ruta del binario de tarnwick para el control del computador no sirve: {}"},
    {K::MaestroNotFound, "MaestroNotFound", Args::Path, "mobile control needs Maestro, and {} does not exist",
     "el control del móvil necesita Maestro, y {} no existe"},
    {K::ControlFileExists, "ControlFileExists", Args::Path,
     "{} already exists and Tarnwick did not write it: computer control does not overwrite it. Move the file or turn control off",
     "{} ya existe y Tarnwick no lo escribió: el control del computador no lo sobrescribe. Mueve el archivo o apaga el control"},
    {K::ControlOnWindows, "ControlOnWindows", Args::None,
     "computer control is not available on Windows yet: turn it off for this session",
     "el control del computador todavía no está disponible en Windows: apágalo en esta sesión"},
    {K::GeminiEnvFile, "GeminiEnvFile", Args::Path,
     "Gemini with computer control would load {}, which can hold secrets: move the file or turn control off",
     "Gemini con control del computador cargaría {}, que puede tener secretos: mueve el archivo o apaga el control"},
    {K::ControlSymlink, "ControlSymlink", Args::Path,
     "{} is a symbolic link: computer control does not write or delete through it, so a project cannot redirect Tarnwick "
     "outside its folder. Replace the link with a folder or turn control off",
     "{} es un enlace simbólico: el control del computador no escribe ni borra a través de él, para que un proyecto no "
     "desvíe a Tarnwick fuera de su carpeta. Reemplaza el enlace por una carpeta o apaga el control"},
    {K::PlaywrightInstall, "PlaywrightInstall", Args::Warmup,
     "Tarnwick installs the Chrome server in its own folder before the launch, and `{}` {}. Launch again or turn the browser off",
     "Tarnwick instala el servidor de Chrome en su propia carpeta antes del lanzamiento, y `{}` {}. Lanza de nuevo o apaga el "
     "navegador"},
    {K::GuidedNeedsClaude, "GuidedNeedsClaude", Args::None, "a guided session uses Claude Code", "una sesión guiada usa Claude Code"},
}};

// Indexed by the number of the model::Agent value, so the order must follow that enum; a mismatch
// would name the wrong CLI in AgentNotInstalled.
constexpr std::array<std::string_view, 9> AGENT_LABELS = {"Claude Code", "Codex",    "terminal",    "Cursor",       "Gemini",
                                                          "OpenCode",    "Grok",     "Antigravity", "personalizado"};

// Precondition: the kind has a row. The index is not range-checked.
const Row& row(K kind) { return ROWS[static_cast<size_t>(kind)]; }

// A zero error code counts as no code, and the stored message is used instead. Otherwise the
// number is added to the system's text: on Linux, ENOENT gives "No such file or directory (os
// error 2)".
std::string system_error(const SessionError& e) {
  if (!e.source) return e.source_message;
  return fmt::format("{} (os error {})", e.source.message(), e.source.value());
}

// File names need not be valid UTF-8, so the path goes through lossy before it enters a message.
std::string path_text(const fs::path& p) { return lossy(p.string()); }

}  // namespace

std::string_view kind_name(SessionErrorKind kind) { return row(kind).name; }

// Returns a clause without a subject, because the PlaywrightInstall row puts it right after the
// command. With exit code 1 and output "E" the clause is "ended with exit code 1: E", and the row
// adds the full stop and the advice that follows.
std::string WarmupFailure::text() const {
  using fmt::runtime;
  switch (kind) {
    case Kind::TimedOut:
      // The language is picked while running, so the template is not a compile-time constant and
      // fmt needs the runtime wrapper. The number of seconds is a literal here, not a field of the
      // failure.
      return fmt::format(runtime(tr("did not finish in {} seconds, and Tarnwick stopped it", "no terminó en {} segundos, y Tarnwick lo detuvo")), 180);
    case Kind::NotFound:
      return std::string(tr("did not start: npm is not in the PATH. Install Node.js, or turn the browser off",
                            "no arrancó: npm no está en el PATH. Instala Node.js, o apaga el navegador"));
    case Kind::NotInstalled:
      return fmt::format(runtime(tr("ended, but @playwright/mcp {} is not in the folder", "terminó, pero @playwright/mcp {} no está en la carpeta")), "0.0.85");
    case Kind::Exit:
      // The code is optional because a process can end without one, for instance when a signal
      // kills it.
      if (code)
        return fmt::format(runtime(tr("ended with exit code {}: {}", "terminó con el código de salida {}: {}")), *code, output);
      return fmt::format(runtime(tr("ended without an exit code: {}", "terminó sin código de salida: {}")), output);
  }
  // Reached only when kind holds a number outside the cases above.
  return {};
}

// Picks the row's template in the current language and fills it with the fields that the row's
// args select. Other fields are ignored, so a detail stored in a field the row does not use never
// reaches the message.
std::string SessionError::text() const {
  const Row& r = row(kind);
  auto f = fmt::runtime(tr(r.en, r.es));
  switch (r.args) {
    // Copied without formatting, so braces in such a text would appear exactly as written.
    case Args::None: return std::string(tr(r.en, r.es));
    case Args::Text: return fmt::format(f, text_value);
    case Args::Quoted: return fmt::format(f, q(text_value));
    case Args::Path: return fmt::format(f, path_text(path));
    case Args::PathSource: return fmt::format(f, path_text(path), system_error(*this));
    // text_value holds the host. The path goes first because the template reads "{} already exists
    // and is not empty on {}".
    case Args::PathHost: return fmt::format(f, path_text(path), text_value);
    case Args::AgentLabel: return fmt::format(f, AGENT_LABELS[static_cast<size_t>(agent)]);
    // Two messages nest here: text_value is the command, and the warm-up failure supplies the rest
    // of the sentence.
    case Args::Warmup: return fmt::format(f, text_value, warmup.text());
    case Args::Timestamp: return fmt::format(f, q(text_value), source_message);
    case Args::Inner: return inner.text();
    case Args::Teardown:
      // The row's template has three placeholders and needs a code, so code 2 reads "failed with
      // code 2". Without a code, a separate template with two placeholders is used.
      if (code) return fmt::format(f, q(text_value), *code, output);
      return fmt::format(fmt::runtime(tr("teardown command {} failed: {}", "el comando de teardown {} falló: {}")),
                         q(text_value), output);
  }
  return {};
}

// Starts with the untranslated kind name. One value prints as Name(value), several as Name {
// field: value }; the doubled braces are fmt's escape for single ones. Inner has no test of its
// own and is what remains at the end, so a new Args choice needs a branch here or it would print
// the nested error.
std::string SessionError::debug() const {
  const Row& r = row(kind);
  if (r.args == Args::None) return std::string(r.name);
  if (r.args == Args::Text || r.args == Args::Quoted) return fmt::format("{}({})", r.name, q(text_value));
  if (r.args == Args::Path) return fmt::format("{}({})", r.name, q(path_text(path)));
  if (r.args == Args::PathSource)
    return fmt::format("{} {{ path: {}, source: {} }}", r.name, q(path_text(path)), q(system_error(*this)));
  // The code prints as Some(2) or None, which keeps a missing code apart from code 0.
  if (r.args == Args::Teardown)
    return fmt::format("{} {{ command: {}, code: {}, output: {} }}", r.name, q(text_value),
                       code ? fmt::format("Some({})", *code) : std::string("None"), q(output));
  // The host comes first here, the reverse of the order in text().
  if (r.args == Args::PathHost) return fmt::format("{} {{ host: {}, path: {} }}", r.name, q(text_value), q(path_text(path)));
  // Uses the model's own agent name, not the display label that text() shows.
  if (r.args == Args::AgentLabel) return fmt::format("{}({})", r.name, model::agent_name(agent));
  if (r.args == Args::Timestamp) return fmt::format("{} {{ value: {}, source: {} }}", r.name, q(text_value), q(source_message));
  if (r.args == Args::Warmup) return fmt::format("{} {{ command: {}, failure: {} }}", r.name, q(text_value), q(warmup.text()));
  return fmt::format("{}({})", r.name, q(inner.text()));
}

// Base of the other factories: sets the kind and leaves the remaining fields at their defaults.
// That is enough for rows with Args::None; for kinds such as Teardown or AgentNotInstalled the
// caller fills in the further fields.
SessionError SessionError::of(SessionErrorKind kind) {
  SessionError e;
  e.kind = kind;
  return e;
}

// Suits rows that read only text_value, such as SessionNotFound. RemoteWorktreeExists also needs a
// path, which has to be set afterwards.
SessionError SessionError::with_text(SessionErrorKind kind, std::string text) {
  SessionError e = of(kind);
  e.text_value = std::move(text);
  return e;
}

// Suits rows that read only the path. Rows with a cause as well, such as Io, are served by the two
// factories below.
SessionError SessionError::with_path(SessionErrorKind kind, fs::path path) {
  SessionError e = of(kind);
  e.path = std::move(path);
  return e;
}

// The kind should be one whose row uses PathSource (Io, HookSettings or ControlFile), because the
// source is read for no other rows.
SessionError SessionError::io(fs::path path, std::error_code source, SessionErrorKind kind) {
  SessionError e = with_path(kind, std::move(path));
  e.source = source;
  return e;
}

// For a failure that comes with a message but no error code. The code stays zero, which is what
// makes system_error fall back to this message.
SessionError SessionError::io_message(fs::path path, std::string message, SessionErrorKind kind) {
  SessionError e = with_path(kind, std::move(path));
  e.source_message = std::move(message);
  return e;
}

}  // namespace tarnwick_core::session
