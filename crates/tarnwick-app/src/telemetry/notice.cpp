/*
 * Lays out and draws the usage notice as a card with a heading, a wrapped text on the left and two
 * buttons on the right. notice_height works out the size from the same text, button widths and
 * margins that telemetry_notice_body draws with, so a change to one has to be made in the other.
 * Nothing is kept between frames: the click is only returned, and acting on it is the caller's
 * part.
 */
#include <tarnwick_app/telemetry/notice.hpp>

#include <imgui.h>

#include <algorithm>
#include <string>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/views/notice_card.hpp>

namespace tarnwick::telemetry {

namespace {

using platform::lang::tr;

std::string what_is_sent() {
  return std::string(tr("Sends a random ID, the app version and counts of sessions, features and tokens per model. It "
                        "never sends prompts, project names or paths.",
                        "Envía un ID aleatorio, la versión de la app y conteos de sesiones, funciones y tokens por "
                        "modelo. Nunca envía prompts, nombres de proyectos ni rutas.")) +
         " " + std::string(tr("You can turn it off in Settings.", "Puedes apagarlo en Ajustes."));
}

// Each label's text width plus its frame padding, and one gap between the two. The labels have to
// stay those of telemetry_notice_body, or the space set aside no longer fits the buttons.
float buttons_width() {
  const ImGuiStyle& s = ImGui::GetStyle();
  auto w = [&](std::string_view label) {
    return ImGui::CalcTextSize(label.data(), label.data() + label.size()).x + s.FramePadding.x * 2;
  };
  return w(tr("OK", "Aceptar")) + w(tr("Open Settings", "Abrir Ajustes")) + s.ItemSpacing.x;
}

}  // namespace

float notice_height(float width) {
  // The text column is what margins, buttons and a gap of 16 leave, but at least 40. With 500
  // inside the margins and 180 of buttons it is 304, the same width the drawing wraps at.
  const float text_width = std::max(width - 2 * notice_card::MARGIN - buttons_width() - 16, 40.0f);
  const std::string body = what_is_sent();
  const float lines = ImGui::CalcTextSize(body.c_str(), nullptr, false, text_width).y;
  return 2 * notice_card::MARGIN + ImGui::GetTextLineHeightWithSpacing() + std::max(lines, ImGui::GetFrameHeight());
}

TelemetryClick telemetry_notice_body(float width) {
  const theme::ThemeColors& c = theme::current();
  TelemetryClick click = TelemetryClick::None;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float height = notice_height(width);
  notice_card::frame(ImGui::GetWindowDrawList(), at, ImVec2(at.x + width, at.y + height), c.surface);
  const float inner = width - 2 * notice_card::MARGIN;
  const float buttons = buttons_width();
  ImGui::SetCursorScreenPos(ImVec2(at.x + notice_card::MARGIN, at.y + notice_card::MARGIN));
  ImGui::BeginGroup();
  ImFont* heading = platform::window::fonts::current().heading;
  // A font can only be pushed while its atlas is the one ImGui is using; otherwise null goes in,
  // which still keeps PushFont and PopFont paired.
  ImGui::PushFont(heading && heading->ContainerAtlas == ImGui::GetIO().Fonts ? heading : nullptr);
  ImGui::TextUnformatted(std::string(tr("Anonymous usage", "Uso anónimo")).c_str());
  ImGui::PopFont();
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(inner - buttons - 16, 40.0f));
  ImGui::TextUnformatted(what_is_sent().c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  ImGui::SetCursorScreenPos(ImVec2(at.x + notice_card::MARGIN + inner - buttons, at.y + notice_card::MARGIN));
  if (theme::accent_button(std::string(tr("OK", "Aceptar")))) click = TelemetryClick::Ok;
  ImGui::SameLine();
  if (platform::window::widgets::button(std::string(tr("Open Settings", "Abrir Ajustes")).c_str()))
    click = TelemetryClick::OpenSettings;
  // Moving the cursor alone does not make the parent grow, so an empty item at the bottom edge
  // claims the card's full width and height.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
  ImGui::Dummy(ImVec2(width, 0));
  return click;
}

}  // namespace tarnwick::telemetry
