/*
 * Draws the repair run as an ImGui modal and reports the user's click without changing the run
 * itself. show reads the alert through a const reference, picks the view by phase and returns an
 * event for the caller to apply. The small text functions turn steps, seconds, versions and
 * counters into display strings, and report_buttons is shared by the Failed and StillLost views.
 * Nothing is kept between frames here: the step, output and copied flag come in with DialogData
 * each time.
 */
#include <tarnwick_app/terminal/wheel_fix_dialog.hpp>

#include <imgui.h>

#include <cmath>

#include <fmt/format.h>

#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::wheel_fix_dialog {

using platform::lang::tr;
using wheel_fix::AlertEvent;
using wheel_fix::Phase;

namespace {

constexpr const char* POPUP_ID = "wheel_fix_dialog";

// Draws eight dots on a circle, 45 degrees apart, with opacity rising from 1/8 to 8/8 so that they
// look like a turning tail. The angle grows by 4 radians per second of ImGui time, about one turn
// in 1.6 seconds, so no state of its own is needed.
void spinner() {
  float t = float(ImGui::GetTime());
  ImVec2 p = ImGui::GetCursorScreenPos();
  float r = ImGui::GetTextLineHeight() * 0.4f;
  ImVec2 c(p.x + r + 2, p.y + ImGui::GetTextLineHeight() * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 8; ++i) {
    float a = float(i) / 8.0f * 6.2831853f + t * 4.0f;
    float alpha = float(i + 1) / 8.0f;
    dl->AddCircleFilled(ImVec2(c.x + std::cos(a) * r, c.y + std::sin(a) * r), r * 0.22f,
                        ImGui::GetColorU32(ImGuiCol_Text, alpha));
  }
  // Draw list calls do not move the layout cursor, so this reserves the circle's space, and
  // SameLine puts the caller's text beside it.
  ImGui::Dummy(ImVec2(2 * r + 6, ImGui::GetTextLineHeight()));
  ImGui::SameLine();
}

void heading(std::string_view s) {
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::Separator();
}

// The text goes in as an argument, not as the format, so a percent sign in it prints as it is; the
// precision bounds a view that need not end in a null.
void wrapped(std::string_view s) { ImGui::TextWrapped("%.*s", int(s.size()), s.data()); }

}  // namespace

std::string step_text(Step step) {
  switch (step) {
    case Step::ReadingVersion: return std::string(tr("Step 1 of 4: reading the version", "Paso 1 de 4: leyendo la versión"));
    case Step::RunningUpdate: return std::string(tr("Step 2 of 4: running codex update", "Paso 2 de 4: ejecutando codex update"));
    case Step::CheckingVersion: return std::string(tr("Step 3 of 4: checking the version", "Paso 3 de 4: comprobando la versión"));
    // Starting leaves the switch and takes the unnumbered text below, since none of the four steps
    // has begun.
    case Step::Starting: break;
  }
  return std::string(tr("Starting…", "Iniciando…"));
}

std::string elapsed_text(double seconds) {
  // The clamp comes before the cast because converting a negative double to an unsigned integer is
  // undefined. Fractions are cut and minutes do not roll over into hours: 125.9 gives 2:05 and
  // 3600 gives 60:00.
  auto whole = uint64_t(std::max(0.0, seconds));
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

std::string version_line(const std::optional<std::string>& before, const std::optional<std::string>& after) {
  if (before && after && *before != *after) return fmt::format("Codex: {} → {}", *before, *after);
  // Reached with both versions known only when they are equal; if either is missing, the line says
  // unknown. The format is chosen by language at run time, hence fmt::runtime, and both
  // translations must keep the same placeholders.
  if (before && after) return fmt::format(fmt::runtime(tr("Codex: {} (no change)", "Codex: {} (sin cambios)")), *before);
  return std::string(tr("Codex: unknown version", "Codex: versión desconocida"));
}

std::string summary_line(const wheel_fix::WheelAlert& a) {
  // Automatic and confirmed relaunches are shown as one sum. Failed ones were already taken out of
  // those counters by reload_settled, so a session is not counted under both Relaunched and
  // Failed.
  return fmt::format(fmt::runtime(tr("Relaunched: {}. Postponed: {}. Failed: {}.", "Relanzadas: {}. Pospuestas: {}. Fallidas: {}.")),
                     a.reloaded_auto + a.reloaded_confirmed, a.postponed, a.reload_failed);
}

std::optional<AlertEvent> report_buttons(bool copied) {
  std::optional<AlertEvent> event;
  if (platform::window::widgets::button(tr("Copy report", "Copiar informe").data())) event = AlertEvent{AlertEvent::Kind::CopyReport, {}};
  ImGui::SameLine();
  // Assigned after the copy button's event, so it overwrites that one if both fire in the same
  // frame.
  if (platform::window::widgets::button(tr("Close", "Cerrar").data())) event = AlertEvent{AlertEvent::Kind::Close, {}};
  if (copied) {
    ImGui::SameLine();
    ImGui::TextUnformatted(tr("Copied", "Copiado").data());
  }
  return event;
}

std::optional<AlertEvent> show(const DialogData& data) {
  if (!data.alert || data.alert->phase == Phase::Hidden) return std::nullopt;
  const wheel_fix::WheelAlert& a = *data.alert;
  // Runs each frame while the phase is not Hidden, so the popup opens again if ImGui closed it;
  // the phase decides whether the dialog shows, not the popup state.
  if (!ImGui::IsPopupOpen(POPUP_ID)) ImGui::OpenPopup(POPUP_ID);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5 centres the window on that point, and ImGuiCond_Always repeats it each frame,
  // so the dialog stays centred as its automatic height (size 0) changes between phases.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  std::optional<AlertEvent> event;
  if (!ImGui::BeginPopupModal(POPUP_ID, nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
    // EndPopup may only be called after BeginPopupModal returned true, so this path leaves without
    // it.
    return std::nullopt;
  }
  // Falls back to the raw id when no label function is set, since calling an empty std::function
  // throws.
  auto label = [&](const std::string& id) { return data.label ? data.label(id) : id; };
  switch (a.phase) {
    case Phase::Updating: {
      heading(tr("Updating Codex", "Actualizando Codex"));
      wrapped(tr("Codex is not receiving the mouse wheel. Tarnwick is updating it and then relaunches the sessions.",
                   "Codex no recibe la rueda del ratón. Tarnwick lo actualiza y después relanza las sesiones."));
      spinner();
      ImGui::Text("%s  %s", step_text(data.step).c_str(), elapsed_text(data.elapsed_seconds).c_str());
      ImGui::BeginChild("output", ImVec2(0, ImGui::GetTextLineHeightWithSpacing() * 6), true);
      for (const std::string& line : data.output) ImGui::TextUnformatted(line.c_str());
      // EndChild pairs with BeginChild whatever that returned, so its result is not checked.
      ImGui::EndChild();
      break;
    }
    case Phase::Reloading: {
      heading(tr("Relaunching sessions", "Relanzando sesiones"));
      spinner();
      ImGui::TextUnformatted(tr("Step 4 of 4: relaunching", "Paso 4 de 4: relanzando").data());
      ImGui::BeginChild("reloading", ImVec2(0, ImGui::GetTextLineHeightWithSpacing() * 6), true);
      for (const std::string& id : a.reloading_ids()) ImGui::TextUnformatted(label(id).c_str());
      ImGui::EndChild();
      break;
    }
    case Phase::NeedsConfirm: {
      heading(tr("Sessions with work in progress", "Sesiones con trabajo en curso"));
      wrapped(tr("Relaunching stops the agent's work in that session. Tarnwick does not relaunch these sessions without your click.",
                   "Relanzar corta el trabajo del agente en esa sesión. Tarnwick no relanza estas sesiones sin tu clic."));
      ImGui::BeginChild("confirm", ImVec2(0, ImGui::GetTextLineHeightWithSpacing() * 6), true);
      for (const std::string& id : a.to_confirm) {
        // The button labels repeat on every row; the session id on the ImGui ID stack keeps the
        // rows apart, and PopID must match it before the next row.
        ImGui::PushID(id.c_str());
        ImGui::TextUnformatted(label(id).c_str());
        ImGui::SameLine();
        if (platform::window::widgets::small_button(tr("Relaunch", "Relanzar").data())) event = AlertEvent{AlertEvent::Kind::Relaunch, id};
        ImGui::SameLine();
        if (platform::window::widgets::small_button(tr("Later", "Más tarde").data())) event = AlertEvent{AlertEvent::Kind::Postpone, id};
        ImGui::PopID();
      }
      ImGui::EndChild();
      break;
    }
    case Phase::Failed: {
      heading(tr("Could not update Codex", "No se pudo actualizar Codex"));
      // An update that failed without output gets no empty box, only the advice and the buttons.
      if (!data.output.empty()) {
        ImGui::BeginChild("failed_output", ImVec2(0, ImGui::GetTextLineHeightWithSpacing() * 6), true);
        for (const std::string& line : data.output) ImGui::TextUnformatted(line.c_str());
        ImGui::EndChild();
      }
      wrapped(tr("Run codex update in Terminal, then use Force Reload.", "Ejecuta codex update en Terminal y usa Force Reload."));
      if (auto e = report_buttons(data.report_copied)) event = e;
      break;
    }
    case Phase::StillLost: {
      heading(tr("The mouse wheel is still lost", "La rueda sigue perdida"));
      wrapped(tr("Codex still does not receive the mouse wheel after the relaunch. Copy the report and send it.",
                   "Codex sigue sin recibir la rueda del ratón tras el relanzamiento. Copia el informe y envíalo."));
      if (auto e = report_buttons(data.report_copied)) event = e;
      break;
    }
    case Phase::Done: {
      heading(tr("Update finished", "Actualización terminada"));
      ImGui::TextUnformatted(version_line(data.codex_before, data.codex_after).c_str());
      ImGui::TextUnformatted(summary_line(a).c_str());
      // Shown only if a session was put off, because postponed sessions are not relaunched by this
      // run.
      if (a.postponed != 0) {
        wrapped(tr("Use Force Reload in the postponed sessions when they finish their work.",
                     "Usa Force Reload en las sesiones pospuestas cuando terminen su trabajo."));
      }
      if (platform::window::widgets::button(tr("Close", "Cerrar").data())) event = AlertEvent{AlertEvent::Kind::Close, {}};
      break;
    }
    case Phase::Hidden: break;
  }
  ImGui::EndPopup();
  return event;
}

}  // namespace tarnwick::wheel_fix_dialog
