/*
 * Draws the stop strip and filters its hot key. `bar_shown` decides whether the strip appears,
 * `stop_bar` draws one of two rows and returns what was clicked, and `take_stop_keys` takes the
 * chord out of the input events. No state is kept here: whether control is stopped comes in as an
 * argument, and acting on the results is left to the caller.
 */
#include <tarnwick_app/control/control_bar.hpp>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include <platform/lang.hpp>
#include <platform/window/keys.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::control_ui {
namespace {

using platform::lang::tr;
namespace keys = platform::window::keys;

keys::Chord stop_chord() { return keys::linux_chord({.key = GLFW_KEY_ESCAPE, .command = true, .shift = true}); }

// Continues the row of the item drawn just before, so one must exist; the alignment lines the text
// up with the button's.
void label(const std::string& text, const theme::Rgba& colour) {
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

std::string warning(std::string_view text) { return std::string("⚠ ").append(text); }

}  // namespace

bool bar_shown(bool stopped, const std::vector<tarnwick_core::model::Session>& sessions) {
  return stopped || std::any_of(sessions.begin(), sessions.end(), [](const auto& s) { return s.control.any(); });
}

std::optional<StopAction> stop_bar(bool stopped) {
  const theme::ThemeColors& c = theme::current();
  std::optional<StopAction> action;
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6.0f);
  if (stopped) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
    if (platform::window::widgets::button(tr("Resume control", "Reanudar control").data())) action = StopAction::Resume;
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    label(std::string(tr("To use control again, relaunch the session.", "Para volver a usar el control, relanza la sesión.")),
          c.text_muted);
    label(warning(tr("Computer control stopped: no desktop action runs.",
                     "Control del computador detenido: ninguna acción del escritorio se ejecuta.")),
          c.text);
    return action;
  }
  ImGui::PushStyleColor(ImGuiCol_Button, c.danger.vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.danger.times(0.85f).vec4());
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.danger.times(0.7f).vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  if (platform::window::widgets::button(tr("Stop control", "Detener control").data())) action = StopAction::Stop;
  // Must match the four colours pushed above, or later widgets would keep the danger style.
  ImGui::PopStyleColor(4);
  ImGui::PopStyleVar();
  // IsItemHovered refers to the last item drawn, so this has to stay between the button and the
  // label.
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("%s. %s", keys::hint(stop_chord()).c_str(),
                      tr("Blocks every action of the desktop control. Chrome and the simulators do not read this stop.",
                         "Bloquea toda acción del control del escritorio. Chrome y los simuladores no leen esta parada.")
                          .data());
  }
  label(warning(tr("Computer control is on in a session.", "El control del computador está encendido en una sesión.")), c.text);
  return action;
}

bool take_stop_keys(std::vector<platform::window::raw_input::Event>& events) {
  const keys::Chord chord = stop_chord();
  bool fresh = false;
  std::erase_if(events, [&](const platform::window::raw_input::Event& e) {
    // Releases of the chord and all other events stay in the list.
    if (e.kind != platform::window::raw_input::Event::Kind::Key || !e.pressed || !keys::matches(chord, e.key, e.mods)) return false;
    // Repeats are removed too but do not count: a press followed by two repeats loses all three
    // and gives true, while two repeats alone give false.
    fresh = fresh || !e.repeat;
    return true;
  });
  return fresh;
}

}  // namespace tarnwick::control_ui
