/*
 * Builds the texts of the agent-switch confirmation and draws them for one frame with Dear ImGui.
 * The drawing function takes its heading, paragraph and optional notice from the same input struct
 * and keeps no state between frames. It changes nothing itself: a press comes back as an event in
 * the frame where it happens, and the caller has to act on it.
 */
#include <tarnwick_app/session/switch_agent_dialog.hpp>

#include <array>

#include <fmt/format.h>
#include <imgui.h>

#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::switch_agent {

namespace {

using platform::lang::tr;
using tarnwick_core::model::Agent;

constexpr float WIDTH = 420;
constexpr float GAP = 12;
constexpr std::array<Agent, 5> NO_HANDOFF = {Agent::Cursor, Agent::Gemini, Agent::OpenCode, Agent::Grok, Agent::Antigravity};

}  // namespace

std::string title(const SwitchAgentDialog& d) { return fmt::format("{}{}", tr("Switch to ", "Cambiar a "), d.new_label); }

std::string body(const SwitchAgentDialog& d) {
  // `tr` picks the text at run time, hence `fmt::runtime`. Both languages must keep two
  // placeholders in the same order: the new label, then the current one.
  return fmt::format(fmt::runtime(tr("Switching to {} closes the current terminal and stops the work in progress. The "
                                       "conversation of {} is saved and can be resumed.",
                                       "Cambiar a {} cierra la terminal actual y detiene el trabajo en curso. La "
                                       "conversación de {} se guarda y se puede retomar.")),
                     d.new_label, d.current_label);
}

std::optional<std::string> notice(const SwitchAgentDialog& d) {
  // The list is matched against the agent being left, not the one being started.
  for (Agent a : NO_HANDOFF)
    if (a == d.current)
      return fmt::format(fmt::runtime(tr("No context handoff from {} in this version.",
                                           "Sin traspaso de contexto desde {} en esta versión.")),
                         d.current_label);
  return std::nullopt;
}

// Shape: title, body, notice, extra text, then confirm and cancel buttons.
std::optional<SwitchAgentEvent> show(const SwitchAgentDialog& d) {
  std::string heading = title(d);
  // The wrap position is an x inside the window, so the cursor's x is added to get a column of
  // WIDTH.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(heading.c_str());
  ImGui::Dummy(ImVec2(0, GAP));
  // The text goes through "%s" because a label may hold a percent sign, which would otherwise be
  // read as a format.
  ImGui::TextWrapped("%s", body(d).c_str());
  if (auto n = notice(d)) {
    ImGui::Dummy(ImVec2(0, GAP));
    ImGui::TextDisabled("%s", n->c_str());
  }
  if (d.extra) ImGui::TextWrapped("%s", d.extra->c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, GAP));
  std::optional<SwitchAgentEvent> event;
  // ImGui takes the id from the part after "###", so the button stays the same widget when the
  // label or language changes.
  if (platform::window::widgets::button((heading + "###switch-confirm").c_str())) event = SwitchAgentEvent::Confirm;
  ImGui::SameLine();
  if (platform::window::widgets::button(fmt::format("{}###switch-cancel", tr("Cancel", "Cancelar")).c_str())) event = SwitchAgentEvent::Cancel;
  return event;
}

}  // namespace tarnwick::switch_agent
