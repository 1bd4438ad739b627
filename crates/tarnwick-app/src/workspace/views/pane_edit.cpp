// The Edit menu's Copy and Paste while a terminal pane has the keyboard.
// Their key equivalents are also the pane's own copy and paste keys, so the
// menu carries out what the pane would: plain Ctrl+C and Ctrl+V would reach
// the program in the pane as the bytes 3 and 22 (an interrupt, for an agent).

#include <imgui.h>

#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

std::optional<std::string> Workspace::pane_with_keyboard() const {
  if (!terminals_ || keyboard_blocked() || ImGui::GetIO().WantTextInput) return std::nullopt;
  return terminals_->keyboard_session();
}

void Workspace::copy_from_pane(const std::string& id) {
  if (!terminals_) return;
  const std::string selected = terminals_->selection(id);
  if (!selected.empty()) ImGui::SetClipboardText(selected.c_str());
}

void Workspace::paste_into_pane(const std::string& id) {
  if (!terminals_) return;
  const char* clip = ImGui::GetClipboardText();
  if (clip != nullptr && *clip != '\0') {
    terminals_->paste_clipboard(id, clip);
    return;
  }
  const tarnwick_core::model::Session* s = store.session(id);
  using tarnwick_core::model::Agent;
  if (s && (s->agent == Agent::ClaudeCode || s->agent == Agent::Codex)) {
    terminals_->pending_ctrl_v = std::uint64_t(ImGui::GetFrameCount());
  }
}

}  // namespace tarnwick::app
