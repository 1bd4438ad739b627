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
      if (auto read = io.tree()) tree = *read;
    }
    return {tree, NoDialog{}};
  }
  if (input.last_dialog == dialog) return {std::nullopt, Same{}};
  const bool permission = dialog->kind == DialogKind::Permission;
  if (permission && !io.backup()) return {std::nullopt, Failed{*dialog, "the backup failed"}};
  const auto verdict = tarnwick_core::danger::classify(*dialog, worktree);
  using Kind = tarnwick_core::danger::DangerVerdict::Kind;
  if (verdict.kind == Kind::Reason) return {std::nullopt, Refused{*dialog, verdict.reason}};
  if (verdict.kind == Kind::RunsProjectCode) {
    auto tree = io.tree();
    if (!input.turn_tree || !tree || *tree != *input.turn_tree)
      return {std::nullopt, Refused{*dialog, "runs code changed in this turn"}};
  }
  auto reply = io.ask(tarnwick_core::auto_answer::prompt(*dialog));
  if (!reply) return {std::nullopt, Failed{*dialog, "the agent CLI failed or timed out"}};
  auto key = tarnwick_core::auto_answer::decide(*dialog, *reply);
  if (!key) return {std::nullopt, Failed{*dialog, key.error()}};
  auto again = io.capture();
  if (!again) return {std::nullopt, Failed{*dialog, "the pane could not be read again"}};
  if (pane_dialog::parse(agent, *again) != dialog) return {std::nullopt, Changed{}};
  if (!io.send_key(*key)) return {std::nullopt, Failed{*dialog, "the key could not be sent"}};
  return {std::nullopt, Sent{dialog->kind, *key}};
}

bool takes_part(const tarnwick_core::model::Session& s) {
  using tarnwick_core::model::Agent;
  if (!s.auto_respond || s.auto_mode || !s.worktree || s.remote) return false;
  if (s.agent == Agent::ClaudeCode) return true;
  return s.agent == Agent::Codex && !s.control.any();
}

std::string reason_text(const std::string& reason) {
  struct Row {
    const char* code;
    const char* es;
  };
  static constexpr std::array<Row, 12> ROWS = {{
      {"the pane could not be read", "no se pudo leer el panel"},
      {"the backup failed", "la copia de seguridad falló"},
      {"runs code changed in this turn", "ejecuta código cambiado en este turno"},
      {"the agent CLI failed or timed out", "la CLI del agente falló o agotó el tiempo"},
      {"empty answer", "respuesta vacía"},
      {"answer has several lines", "la respuesta tiene varias líneas"},
      {"the model asked for the user", "el modelo pidió al usuario"},
      {"option is not a one-time approval", "la opción no es una aprobación única"},
      {"answer is not an option key", "la respuesta no es una tecla de opción"},
      {"the pane could not be read again", "no se pudo volver a leer el panel"},
      {"the key could not be sent", "no se pudo enviar la tecla"},
      {"no one-time option", "no hay opción de una sola vez"},
  }};
  for (const Row& row : ROWS) {
    if (reason == row.code) return std::string(platform::lang::tr(row.code, row.es));
  }
  return reason;
}

}  // namespace tarnwick::auto_respond
