/*
 * Turns failed transfer steps into user-facing and diagnostic text, and runs shell scripts on a
 * cloud host through ssh. A remote run first builds the ssh arguments, then starts the process
 * under a time limit, and then has the finished process judged by its signal and exit code. Each
 * of these stages reports through the same TransferError, filling the fields that belong to its
 * kind. The wording comes from a table in two languages indexed by the kind's number, so table and
 * enum must keep the same order.
 */
#include <tarnwick_core/checkpoint/transfer.hpp>

#include <array>

#include <fmt/format.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/host/remote_tmux.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::transfer {

namespace {

using K = TransferErrorKind;
std::string q(std::string_view t) { return session_lang::quoted(t); }
using platform::lang::tr;

// One table entry per error kind. The two texts must have the same placeholders in the same order,
// since a single argument list serves both languages.
struct Row {
  K kind;
  std::string_view name;
  std::string_view en;
  std::string_view es;
};

// Texts of the kinds whose fields fill the placeholders in a fixed order;
// Git and Diverged are made apart.
constexpr std::array<Row, 14> ROWS{{
    {K::Git, "Git", "", ""},
    {K::Io, "Io", "I/O error: {}", "error de E/S: {}"},
    {K::Tool, "Tool", "{} failed ({}): {}", "{} falló ({}): {}"},
    {K::DetachedHead, "DetachedHead", "HEAD is detached: there is no branch to send", "HEAD está separado: no hay rama que enviar"},
    {K::BadSessionId, "BadSessionId", "invalid session id: {}", "id de sesión no válido: {}"},
    {K::BadExtraName, "BadExtraName", "invalid package file name: {}", "nombre de archivo del paquete no válido: {}"},
    {K::BadManifest, "BadManifest", "invalid package manifest: {}", "manifiesto del paquete no válido: {}"},
    {K::UnsafeArchive, "UnsafeArchive", "the archive has an unsafe path: {}", "el archivo tiene una ruta insegura: {}"},
    {K::MissingSnapshot, "MissingSnapshot", "there is no record of what session {} sent",
     "no hay registro de lo que envió la sesión {}"},
    {K::Diverged, "Diverged", "", ""},
    {K::Args, "Args", "invalid cloud host: {}", "máquina de la nube no válida: {}"},
    {K::SshNotFound, "SshNotFound", "ssh is not in PATH", "ssh no está en PATH"},
    {K::Unreachable, "Unreachable", "cannot reach {}: {}", "no se puede alcanzar {}: {}"},
    {K::RemoteFailed, "RemoteFailed", "the remote command failed ({}): {}", "el comando remoto falló ({}): {}"},
}};

// Looks up by position and does not compare the row's own kind: K::Tool has the value 2 and gets
// the third row. A kind inserted in the enum needs its row at the same place, or later kinds get
// the wrong text.
const Row& row(K kind) { return ROWS[static_cast<size_t>(kind)]; }

// The format is picked by language at run time, so the compiler cannot check it against the
// arguments. A placeholder without an argument throws when the error is shown.
std::string fill(K kind, auto&&... args) {
  const Row& r = row(kind);
  return fmt::format(fmt::runtime(tr(r.en, r.es)), args...);
}

// An error code of zero counts as unset, and the stored message is used as it stands. Otherwise
// the number is added, as in "No such file or directory (os error 2)".
std::string io_text(const TransferError& e) {
  if (!e.io) return e.io_message;
  return fmt::format("{} (os error {})", e.io.message(), e.io.value());
}

// Has two wordings, because the cloud branch is named just when there is one. The folder path is
// made valid UTF-8 before it goes into the message.
std::string diverged_text(const TransferError& e) {
  const std::string dir = platform::utf8::lossy(e.package_dir.string());
  if (e.cloud_branch)
    return fmt::format(fmt::runtime(tr("not brought back: {}. The cloud commits are on branch {}; the uncommitted changes are in {}",
                                       "no se trajo: {}. Los commits de la nube están en la rama {}; los cambios sin commit están "
                                       "en {}")),
                       diverge_text(e.reason), *e.cloud_branch, dir);
  return fmt::format(fmt::runtime(tr("not brought back: {}. The uncommitted changes are in {}",
                                     "no se trajo: {}. Los cambios sin commit están en {}")),
                     diverge_text(e.reason), dir);
}

// Decodes before trimming, so the trim works on valid UTF-8 even when the command printed stray
// bytes.
std::string trimmed(std::string_view bytes) { return std::string(agent_text::trim(platform::utf8::lossy(bytes))); }

}  // namespace

std::string_view diverge_text(DivergeReason reason) {
  switch (reason) {
    case DivergeReason::NotFastForward:
      return tr("the local branch moved since the session was sent", "la rama local avanzó desde que se envió la sesión");
    case DivergeReason::LocalChanged:
      return tr("the local worktree changed since the session was sent", "el worktree local cambió desde que se envió la sesión");
    case DivergeReason::BranchChanged:
      return tr("the checked-out branch is not the branch that was sent", "la rama actual no es la rama que se envió");
  }
  // Reached for a value outside the enum, which gets an empty text.
  return {};
}

// The arguments to fill() must follow the placeholder order of the kind's row. For Tool with cmd
// "git fetch", status "exit status: 1" and stderr "boom", the English text is "git fetch failed
// (exit status: 1): boom". Git and Diverged have empty rows and so must not go through fill().
std::string TransferError::text() const {
  switch (kind) {
    case K::Git: return git.text();
    case K::Io: return fill(kind, io_text(*this));
    case K::Tool: return fill(kind, cmd, status, stderr);
    case K::DetachedHead:
    case K::SshNotFound: return fill(kind);
    case K::BadSessionId:
    case K::BadExtraName:
    case K::UnsafeArchive: return fill(kind, q(value));
    case K::BadManifest:
    case K::MissingSnapshot: return fill(kind, value);
    case K::Diverged: return diverged_text(*this);
    case K::Args: return fill(kind, args.text());
    case K::Unreachable: return fill(kind, host, stderr);
    case K::RemoteFailed: return fill(kind, status, stderr);
  }
  return {};
}

// The variant and field names are fixed, but the reason inside Diverged comes from diverge_text
// and so follows the interface language. Doubled braces in the formats print as single ones.
std::string TransferError::debug() const {
  const std::string_view name = row(kind).name;
  switch (kind) {
    case K::Git: return fmt::format("Git({})", q(git.text()));
    case K::Io: return fmt::format("Io({})", q(io_text(*this)));
    case K::Tool: return fmt::format("Tool {{ cmd: {}, status: {}, stderr: {} }}", q(cmd), q(status), q(stderr));
    case K::DetachedHead:
    case K::SshNotFound: return std::string(name);
    case K::BadSessionId:
    case K::BadExtraName:
    case K::BadManifest: return fmt::format("{}({})", name, q(value));
    case K::UnsafeArchive: return fmt::format("UnsafeArchive {{ member: {} }}", q(value));
    case K::MissingSnapshot: return fmt::format("MissingSnapshot {{ session_id: {} }}", q(value));
    case K::Diverged:
      return fmt::format("Diverged {{ reason: {}, cloud_branch: {}, package_dir: {} }}", q(diverge_text(reason)),
                         cloud_branch ? fmt::format("Some({})", q(*cloud_branch)) : std::string("None"),
                         q(platform::utf8::lossy(package_dir.string())));
    case K::Args: return fmt::format("Args({})", q(args.text()));
    case K::Unreachable: return fmt::format("Unreachable {{ host: {}, stderr: {} }}", q(host), q(stderr));
    case K::RemoteFailed:
      // The code prints as None when a signal ended the process, as no exit code was recorded
      // then.
      return fmt::format("RemoteFailed {{ status: {}, code: {}, stderr: {} }}", q(status),
                         code ? fmt::format("Some({})", *code) : std::string("None"), q(stderr));
  }
  return std::string(name);
}

// Leaves the other fields at their defaults. Equality compares every field, so one filled in
// needlessly would make two otherwise equal errors differ.
TransferError TransferError::of(TransferErrorKind kind) {
  TransferError e;
  e.kind = kind;
  return e;
}

// The kind is not checked here; with a kind that does not use `value`, the string would be missing
// from both texts.
TransferError TransferError::with_value(TransferErrorKind kind, std::string value) {
  TransferError e = of(kind);
  e.value = std::move(value);
  return e;
}

TransferError TransferError::remote_failed(std::string status, std::optional<std::int32_t> code, std::string stderr) {
  TransferError e = of(K::RemoteFailed);
  e.status = std::move(status);
  e.code = code;
  e.stderr = std::move(stderr);
  return e;
}

std::expected<std::vector<std::string>, TransferError> script_args(const settings::CloudHost& host,
                                                                   const std::filesystem::path& control_dir,
                                                                   std::string_view script,
                                                                   const std::vector<std::string>& args) {
  // After `sh -c script` the next word becomes $0, so the second "sh" fills that place and the
  // caller's arguments start at $1. With args {"a", "b"} the script sees $1 = a and $2 = b;
  // without the filler, "a" would be lost to $0.
  std::vector<std::string> words = {"sh", "-c", std::string(script), "sh"};
  words.insert(words.end(), args.begin(), args.end());
  auto ssh = remote::exec_args(host, control_dir, words);
  if (!ssh) {
    TransferError e = TransferError::of(K::Args);
    e.args = ssh.error();
    return std::unexpected(e);
  }
  return std::move(*ssh);
}

std::expected<void, TransferError> check_ssh(std::string_view host_name, const platform::process::Output& o) {
  if (o.ok()) return {};
  // ssh uses 255 for its own errors and otherwise passes on the remote command's exit code. A
  // script that itself exits with 255 is therefore reported as Unreachable, so scripts run this
  // way should use other codes.
  if (o.signal == 0 && o.exit_code == 255) {
    TransferError e = TransferError::of(K::Unreachable);
    e.host = std::string(host_name);
    e.stderr = trimmed(o.err);
    return std::unexpected(e);
  }
  // Stays empty after a signal, when there is no normal exit code to report. An exit with 3 gives
  // code 3 along with its status text.
  std::optional<std::int32_t> code;
  if (o.signal == 0) code = o.exit_code;
  return std::unexpected(TransferError::remote_failed(host::status_text(o.exit_code, o.signal), code, trimmed(o.err)));
}

std::expected<std::string, TransferError> run_remote_script(const settings::CloudHost& host,
                                                            const std::filesystem::path& control_dir,
                                                            std::string_view script,
                                                            const std::vector<std::string>& args) {
  // Done before a process is set up, so a host record that is refused starts nothing.
  auto arguments = script_args(host, control_dir, script, args);
  if (!arguments) return std::unexpected(arguments.error());
  auto c = host::command("ssh");
  c.argv.insert(c.argv.end(), arguments->begin(), arguments->end());
  c.timeout = remote_tmux::SSH_LIMIT;
  auto out = platform::process::run(c);
  if (!out) {
    // A missing ssh program gets its own kind, so the user reads that ssh is not in PATH and not a
    // general I/O error.
    if (out.error().kind == platform::process::ErrorKind::NotFound) return std::unexpected(TransferError::of(K::SshNotFound));
    TransferError e = TransferError::of(K::Io);
    // A timeout uses the error's full text, other start failures its detail. The `io` code stays
    // unset, so io_text shows this message without a system error number.
    e.io_message = out.error().kind == platform::process::ErrorKind::TimedOut ? out.error().text() : out.error().detail;
    return std::unexpected(e);
  }
  // On failure the standard output is dropped, and the error carries the trimmed standard error
  // instead. The host's display name is passed for the Unreachable message.
  if (auto ok = check_ssh(host.name, *out); !ok) return std::unexpected(ok.error());
  return platform::utf8::lossy(out->out);
}

}  // namespace tarnwick_core::transfer
