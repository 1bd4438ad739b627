/*
 * Puts a CloudAgentError into words: text for the user in the interface language, debug as a fixed
 * English form with field names. Both find the row of the kind in ROWS, and a switch then supplies
 * the fields that this kind fills. Wording and arguments live apart, so a changed placeholder
 * needs a matching change in the switch.
 */
#include <tarnwick_core/checkpoint/cloud_agent.hpp>

#include <array>
#include <string_view>

#include <fmt/format.h>

#include <tarnwick_core/lang/session_lang.hpp>
#include <platform/lang.hpp>

namespace tarnwick_core::cloud_agent {

namespace {

using K = CloudAgentErrorKind;
std::string q(std::string_view t) { return session_lang::quoted(t); }
using platform::lang::tr;

struct Row {
  K kind;
  std::string_view name;
  std::string_view en;
  std::string_view es;
};

// The rows must stand in the order of the enum, because row uses the kind's value as index:
// Unreachable is 3 and finds ROWS[3]. Both languages must take the same arguments in the same
// order.
constexpr std::array<Row, 8> ROWS{{
    {K::Args, "Args", "invalid cloud host: {}", "máquina de la nube no válida: {}"},
    {K::SshNotFound, "SshNotFound", "ssh is not in PATH", "ssh no está en PATH"},
    {K::Io, "Io", "could not run ssh: {}", "no se pudo ejecutar ssh: {}"},
    {K::Unreachable, "Unreachable", "cannot reach {}: {}", "no se puede alcanzar {}: {}"},
    {K::NotInstalled, "NotInstalled", "Claude Code is not installed on {}", "Claude Code no está instalado en la máquina {}"},
    {K::BadAuthStatus, "BadAuthStatus", "unexpected output of claude auth status: {}", "salida inesperada de claude auth status: {}"},
    {K::BadClaudeJson, "BadClaudeJson", "the remote ~/.claude.json is not valid: {}", "el ~/.claude.json remoto no es válido: {}"},
    {K::Failed, "Failed", "remote {} failed ({}): {}", "{} remoto falló ({}): {}"},
}};

const Row& row(K kind) { return ROWS[static_cast<size_t>(kind)]; }

}  // namespace

std::string CloudAgentError::text() const {
  const Row& r = row(kind);
  // The format is known only at run time, so the compiler can't check it; a placeholder without an
  // argument would throw.
  const auto form = fmt::runtime(tr(r.en, r.es));
  switch (kind) {
    case K::Args: return fmt::format(form, args.text());
    case K::SshNotFound: return std::string(tr(r.en, r.es));
    case K::Io:
    case K::BadAuthStatus:
    case K::BadClaudeJson: return fmt::format(form, detail);
    case K::Unreachable: return fmt::format(form, host, stderr);
    case K::NotInstalled: return fmt::format(form, host);
    case K::Failed: return fmt::format(form, what, status, stderr);
  }
  return {};
}

std::string CloudAgentError::debug() const {
  const std::string_view name = row(kind).name;
  switch (kind) {
    case K::Args: return fmt::format("Args({})", q(args.text()));
    case K::SshNotFound: return std::string(name);
    case K::Io:
    case K::BadAuthStatus:
    case K::BadClaudeJson: return fmt::format("{}({})", name, q(detail));
    // Doubled braces print as single ones.
    case K::Unreachable: return fmt::format("Unreachable {{ host: {}, stderr: {} }}", q(host), q(stderr));
    case K::NotInstalled: return fmt::format("NotInstalled {{ host: {} }}", q(host));
    case K::Failed:
      return fmt::format("Failed {{ what: {}, status: {}, stderr: {} }}", q(what), q(status), q(stderr));
  }
  return std::string(name);
}

}  // namespace tarnwick_core::cloud_agent
