// Usage telemetry in the frame: the service's step (setting mirrored, jobs
// polled, the load and the six-hourly send started) and the notice strip at
// the top of the window until the user answers it.

#include <imgui.h>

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
  constexpr float SIDE = 8;
  const float width = std::max(ImGui::GetContentRegionAvail().x - 2 * SIDE, 1.0f);
  const float top = ImGui::GetCursorPosY() < 1 ? 28.0f : 8.0f;
  const float height = telemetry::notice_height(width);
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.glass ? ImVec4(0, 0, 0, 0) : c.panel.vec4());
  ImGui::BeginChild("telemetry_notice", ImVec2(width + 2 * SIDE, top + height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::SetCursorPos(ImVec2(SIDE, top));
  const telemetry::TelemetryClick click = telemetry::telemetry_notice_body(width);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  if (click == telemetry::TelemetryClick::None) return;
  t.dismiss_notice();
  if (click == telemetry::TelemetryClick::OpenSettings) ask_settings(*this);
}

}  // namespace tarnwick::app
