/*
 * Draws the control checkboxes of a session form and keeps the edited set within what the agent
 * kind may carry. unavailable_reason() serves both as the text shown and as the test in
 * normalized(). checkboxes() edits the caller's set in place and normalizes it at the end of each
 * frame; nothing is remembered here between frames.
 */
#include <tarnwick_app/control_ui.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::control_ui {
namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;

void warning(std::string_view text) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
  // A string_view need not end in a zero byte, so its length goes in as the precision.
  ImGui::TextWrapped("⚠ %.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopTextWrapPos();
}

}  // namespace

void muted(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

std::optional<std::string> unavailable_reason(Agent agent) {
  switch (agent) {
    case Agent::ClaudeCode:
    case Agent::Codex:
    case Agent::Cursor:
    case Agent::Gemini:
    case Agent::Grok: return std::nullopt;
    // An agent kind not listed above gets no control, so a new one stays excluded until it is
    // added.
    default: break;
  }
  // tr() picks the text at run time, which rules out fmt's compile-time check; both translations
  // must keep the one {}.
  return fmt::format(fmt::runtime(tr("{} does not receive computer control. Choose Claude Code, Codex, Cursor, "
                                     "Gemini or Grok.",
                                     "{} no recibe el control del computador. Elige Claude Code, Codex, Cursor, "
                                     "Gemini o Grok.")),
                     tarnwick_core::agent::agent_label(agent));
}

tarnwick_core::control::ControlSet normalized(tarnwick_core::control::ControlSet set, Agent agent) {
  if (unavailable_reason(agent)) return {};
  // Browser off with real Chrome on comes back with both off.
  if (!set.browser) set.real_chrome = false;
  return set;
}

void desktop_checkbox(bool& desktop, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  // ImGui builds the id from the part starting at ###, so the checkbox keeps its identity when the
  // language changes.
  ImGui::Checkbox(fmt::format("{}###control-desktop", tr("Desktop of this computer", "Escritorio de este ordenador")).c_str(),
                  &desktop);
  ImGui::EndDisabled();
}

// Shape: the reason, the group (greyed out with a reason), the set
// normalized. The desktop's warning and permission rows come with its server.
void checkboxes(tarnwick_core::control::ControlSet& set, Agent agent) {
  const auto reason = unavailable_reason(agent);
  if (reason) muted(*reason);
  ImGui::BeginDisabled(reason.has_value());
  ImGui::Checkbox(fmt::format("{}###control-browser", tr("Isolated Chrome", "Chrome aislado")).c_str(), &set.browser);
  // Nested in the group's disabling: real Chrome needs both an agent with control and the browser
  // ticked.
  ImGui::BeginDisabled(!set.browser);
  ImGui::Checkbox(fmt::format("{}###control-real-chrome",
                              tr("Real Chrome (your open sessions)", "Chrome real (tus sesiones abiertas)"))
                      .c_str(),
                  &set.real_chrome);
  ImGui::EndDisabled();
  if (set.browser && set.real_chrome) {
    warning(tr("It uses your Chrome with your open sessions (bank, CRM). Check it only if the test needs it.",
               "Usa tu Chrome con tus sesiones abiertas (banco, CRM). Márcalo solo si la prueba lo necesita."));
  }
  ImGui::Checkbox(fmt::format("{}###control-mobile",
                              tr("iOS Simulator and Android emulator", "Simulador de iOS y emulador de Android"))
                      .c_str(),
                  &set.mobile);
  desktop_checkbox(set.desktop, false);
  ImGui::EndDisabled();
  // Runs even when nothing was clicked: choosing an agent without control wipes the caller's
  // choices, and unticking the browser also unticks real Chrome.
  set = normalized(set, agent);
  // normalized() leaves the desktop flag alone, so a set that arrives with it on is cleared here.
  set.desktop = false;
}

}  // namespace tarnwick::control_ui
