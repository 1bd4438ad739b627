// Usage telemetry in the frame: the service's step (setting mirrored, jobs
// polled, the load and the six-hourly send started) and the notice strip at
// the top of the window until the user answers it.

#include <imgui.h>
#include <imgui_internal.h>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/telemetry/notice.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

telemetry::Telemetry& Workspace::telemetry() {
  if (!telemetry_) {
    const auto dir = store.path.has_parent_path() ? store.path.parent_path() : std::filesystem::path(".");
    telemetry_ = std::make_shared<telemetry::Telemetry>(dir);
  }
  return *telemetry_;
}

void Workspace::count_session_start(tarnwick_core::model::Agent agent) {
  using tarnwick_core::model::Agent;
  if (agent == Agent::ClaudeCode) telemetry().count(telemetry::Count::session(telemetry::Source::Claude));
  else if (agent == Agent::Codex) telemetry().count(telemetry::Count::session(telemetry::Source::Codex));
}

void Workspace::tick_telemetry() {
  const bool on = store.state.settings.telemetry.value_or(true);
  auto keys = [&] {
    telemetry::KeySet set;
    for (const auto& s : store.state.sessions) telemetry::add_keys(s, set);
    return set;
  };
  if (auto wait = telemetry().tick(on, telemetry::SystemClock::now(), keys)) request_repaint_after(*wait);
}

void Workspace::show_telemetry_notice() {
  telemetry::Telemetry& t = telemetry();
  if (!t.notice_wanted()) return;
  t.notice_shown = true;
  // A card over the bottom of the window, in a window of its own: the layout
  // under it stays where it is, so nothing moves when it goes.
  constexpr float SIDE = 8;
  const ImGuiViewport* view = ImGui::GetMainViewport();
  const float width = std::max(std::min(view->Size.x - 4 * SIDE, 760.0f) - 2 * SIDE, 1.0f);
  const float height = telemetry::notice_height(width);
  const theme::ThemeColors& c = theme::current();
  ImGui::SetNextWindowPos(ImVec2(view->Pos.x + view->Size.x / 2, view->Pos.y + view->Size.y - SIDE), ImGuiCond_Always,
                          ImVec2(0.5f, 1.0f));
  ImGui::SetNextWindowSize(ImVec2(width + 2 * SIDE, height + 2 * SIDE));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, c.glass ? ImVec4(0, 0, 0, 0) : c.panel.vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse;
  ImGuiWindow* host = ImGui::GetCurrentWindow();
  ImGui::Begin("###telemetry-notice", nullptr, FLAGS);
  ImGui::SetCursorPos(ImVec2(SIDE, SIDE));
  const telemetry::TelemetryClick click = telemetry::telemetry_notice_body(width);
  ImGui::End();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  if (click == telemetry::TelemetryClick::None) return;
  // The keyboard goes back to the window under the card (the pane).
  ImGui::FocusWindow(host->RootWindow);
  t.dismiss_notice();
  if (click == telemetry::TelemetryClick::OpenSettings) ask_settings(*this);
}

}  // namespace tarnwick::app
