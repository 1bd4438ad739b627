/*
 * Answers one dialog in an agent's pane through a chain of checks, where each failed check returns
 * its own Outcome and no key is typed. run_job touches the session only through Io, and SessionIo
 * implements that over the real session, reducing library errors to text. The key goes out in the
 * last step, after the backup, the danger verdict, the model's reply and a second look at the
 * pane. takes_part decides which sessions qualify, and reason_text translates the codes that
 * outcomes carry.
 */
#include <tarnwick_app/supervision/auto_respond.hpp>

#include <array>

#include <platform/lang.hpp>
#include <tarnwick_app/supervision/summarizer.hpp>
#include <tarnwick_core/supervision/auto_answer.hpp>
#include <tarnwick_core/safety/danger.hpp>
#include <tarnwick_core/checkpoint/snapshot.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/checkpoint/transfer_tree.hpp>

namespace tarnwick::auto_respond {

namespace pane_dialog = tarnwick_core::pane_dialog;

std::expected<std::string, std::string> SessionIo::capture() {
  auto pane = tarnwick_core::tmux::capture_pane(tmux_name);
  if (!pane) return std::unexpected(pane.error().text());
  return *pane;
}

std::expected<std::string, std::string> SessionIo::tree() {
  auto tree = tarnwick_core::transfer::tree_from(worktree, true);
  if (!tree) return std::unexpected(tree.error().text());
  return *tree;
}

std::expected<void, std::string> SessionIo::backup() {
  auto saved = tarnwick_core::snapshot::save(worktree, session_id);
  if (!saved) return std::unexpected(saved.error().text());
  return {};
}

std::expected<void, std::string> SessionIo::send_key(const std::string& key) {
  auto sent = tarnwick_core::tmux::send_key(tmux_name, key);
  if (!sent) return std::unexpected(sent.error().text());
  return {};
}

// cancel is dereferenced here, so it must not be null; by default it is a fresh flag set to false.
std::expected<std::string, std::string> SessionIo::ask(const std::string& prompt) {
  return summarizer::summarize(agent, prompt, *cancel);
}

Done run_job(Io& io, tarnwick_core::model::Agent agent, const std::filesystem::path& worktree, const JobInput& input) {
  auto pane = io.capture();
  if (!pane) return {std::nullopt, Unreadable{"the pane could not be read"}};
  std::optional<Dialog> dialog = pane_dialog::parse(agent, *pane);
  if (!dialog) {
    std::optional<std::string> tree;
    if (input.tree_wanted) {
      // A tree that cannot be read leaves the field empty, and the outcome is still NoDialog.
      if (auto read = io.tree()) tree = *read;
    }
    return {tree, NoDialog{}};
  }
  // An empty last_dialog never equals a parsed one, so a dialog seen for the first time goes on,
  // while a repeated one stops before any backup or model call.
  if (input.last_dialog == dialog) return {std::nullopt, Same{}};
  const bool permission = dialog->kind == DialogKind::Permission;
  // The backup precedes the verdict, so a permission refused below has been backed up too, and
  // none is answered without one. Questions skip this step.
  if (permission && !io.backup()) return {std::nullopt, Failed{*dialog, "the backup failed"}};
  const auto verdict = tarnwick_core::danger::classify(*dialog, worktree);
  using Kind = tarnwick_core::danger::DangerVerdict::Kind;
  if (verdict.kind == Kind::Reason) return {std::nullopt, Refused{*dialog, verdict.reason}};
  if (verdict.kind == Kind::RunsProjectCode) {
    // Approving this would run code from the worktree, so the tree must equal the one recorded in
    // turn_tree. With no recorded tree, or when the current one cannot be read, equality cannot be
    // shown and the dialog is refused.
    auto tree = io.tree();
    if (!input.turn_tree || !tree || *tree != *input.turn_tree)
      return {std::nullopt, Refused{*dialog, "runs code changed in this turn"}};
  }
  auto reply = io.ask(tarnwick_core::auto_answer::prompt(*dialog));
  if (!reply) return {std::nullopt, Failed{*dialog, "the agent CLI failed or timed out"}};
  auto key = tarnwick_core::auto_answer::decide(*dialog, *reply);
  if (!key) return {std::nullopt, Failed{*dialog, key.error()}};
  // The model call takes time, and the pane may have moved on meanwhile. A key typed then would
  // land in whatever is shown now, so the pane is read afresh just before sending.
  auto again = io.capture();
  if (!again) return {std::nullopt, Failed{*dialog, "the pane could not be read again"}};
  // A dialog that has gone parses to an empty optional, which also differs from dialog and ends as
  // Changed.
  if (pane_dialog::parse(agent, *again) != dialog) return {std::nullopt, Changed{}};
  if (!io.send_key(*key)) return {std::nullopt, Failed{*dialog, "the key could not be sent"}};
  return {std::nullopt, Sent{dialog->kind, *key}};
}

bool takes_part(const tarnwick_core::model::Session& s) {
  using tarnwick_core::model::Agent;
  // Worktree is required because the backup and the tree comparison both work on it.
  if (!s.auto_respond || s.auto_mode || !s.worktree || s.remote) return false;
  if (s.agent == Agent::ClaudeCode) return true;
  return s.agent == Agent::Codex && !s.control.any();
}

// The English text is both the code and the lookup key. A reason reworded where it is produced
// must be reworded in its row too, or it is shown untranslated.
std::string reason_text(const std::string& reason) {
  struct Row {
    const char* code;
    const char* es;
  };
  // The job's own reasons, those of the answer check and every reason the
  // danger classifier gives.
  static constexpr std::array<Row, 40> ROWS = {{
      {"the pane could not be read", "no se pudo leer el panel"},
      {"the pane could not be read again", "no se pudo volver a leer el panel"},
      {"the backup failed", "falló la copia de seguridad"},
      {"runs code changed in this turn", "ejecuta código cambiado en este turno"},
      {"the agent CLI failed or timed out", "la CLI del agente falló o agotó el tiempo"},
      {"the key could not be sent", "no se pudo enviar la tecla"},
      {"empty answer", "respuesta vacía"},
      {"answer has several lines", "la respuesta tiene varias líneas"},
      {"the model asked for the user", "el modelo pidió tu decisión"},
      {"option is not a one-time approval", "la opción no es una aprobación de una sola vez"},
      {"answer is not an option key", "la respuesta no es una tecla de opción"},
      {"the safety hook asked the user", "el hook de seguridad pidió tu decisión"},
      {"mentions secrets or money", "menciona secretos o dinero"},
      {"no one-time option", "no hay opción de una sola vez"},
      {"unrecognized dialog", "diálogo no reconocido"},
      {"control directory", "directorio de control"},
      {"path outside the worktree", "ruta fuera del worktree"},
      {"command substitution", "sustitución de comandos"},
      {"unbalanced quotes", "comillas sin cerrar"},
      {"empty command", "comando vacío"},
      {"brace expansion", "expansión de llaves"},
      {"glob as program", "comodín como programa"},
      {"find with -delete or -exec", "find con -delete o -exec"},
      {"shell, interpreter or eval", "shell, intérprete o eval"},
      {"file deletion", "borrado de archivos"},
      {"privileged command", "comando con privilegios"},
      {"infrastructure CLI", "CLI de infraestructura"},
      {"process or permission change", "cambio de procesos o permisos"},
      {"git config override", "cambio de configuración de git"},
      {"discards uncommitted work", "descarta trabajo sin confirmar"},
      {"destructive git", "git destructivo"},
      {"variable expansion", "expansión de variables"},
      {"runs a command later or elsewhere", "ejecuta un comando más tarde o en otro sitio"},
      {"runs a downloaded package", "ejecuta un paquete descargado"},
      {"unrecognized command", "comando no reconocido"},
      {"git push", "subida al remoto con git push"},
      {"drop or truncate", "instrucción SQL DROP o TRUNCATE"},
      {"publish or login", "publicar o iniciar sesión"},
      {"script execution", "ejecución de un script"},
      {"network transfer", "transferencia por red"},
  }};
  // The match is exact and covers the whole string, so a reason with added detail falls through
  // and is returned as it came.
  for (const Row& row : ROWS) {
    if (reason == row.code) return std::string(platform::lang::tr(row.code, row.es));
  }
  return reason;
}

}  // namespace tarnwick::auto_respond
