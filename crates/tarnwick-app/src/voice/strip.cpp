/*
 * Turns the state of the dictation, the pending summary and the Space hold into one row, in two
 * steps. The model step only reads that state and picks the text and buttons; the show step draws
 * them with ImGui and returns the click. Nothing here acts on the answer, so the caller must pass
 * it on to the controller.
 */
#include <tarnwick_app/voice/strip.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::voice::strip {

namespace {

using platform::lang::tr;
namespace st = tarnwick_core::voice::dictation::state;

// Red by theme, but black in Mono; Solar and a theme value outside the list share the last return.
theme::Rgba error_colour() {
  switch (theme::current_theme()) {
    case theme::UiTheme::Mono: return theme::rgb(0x000000);
    case theme::UiTheme::Glass: return theme::rgb(0xff453a);
    case theme::UiTheme::Solar: break;
  }
  return theme::rgb(0xdc2626);
}

}  // namespace

std::optional<StripModel> model(const control::VoiceControl& voice, const space_hold::SpaceHold& hold,
                                std::chrono::steady_clock::time_point now) {
  const auto& d = voice.dictation.state;
  // A dictation that is starting, listening or waiting for confirmation outranks the countdown, so
  // pressing Space then does not hide its text. A failed one does not: the countdown covers the
  // failure row until the hold ends.
  const bool engaged = std::holds_alternative<st::Starting>(d) || std::holds_alternative<st::Listening>(d) ||
                       std::holds_alternative<st::Confirm>(d);
  StripModel m;
  m.insert_blocked = voice.dictation.waiting();
  if (auto left = space_hold::countdown(hold, now); left && !engaged) {
    m.title = fmt::format(fmt::runtime(tr("Hold Space to dictate… {}s", "Mantén el espacio para dictar… {} s")), *left);
    return m;
  }
  // Only while dictation is idle, so a summary in progress never hides a dictation or its failure.
  if (voice.pending_summary && std::holds_alternative<st::Idle>(d)) {
    m.title = tr("Summarizing…", "Resumiendo…");
    m.no_buttons = true;
    return m;
  }
  if (std::holds_alternative<st::Starting>(d)) {
    m.title = tr("Asking for the microphone…", "Pidiendo el micrófono…");
    return m;
  }
  if (auto* l = std::get_if<st::Listening>(&d)) {
    // The release hint appears only when the hold started the listening; after a start from the
    // menu, letting Space go would end nothing.
    m.title = hold.state == space_hold::SpaceHold::State::Talking
                  ? tr("Listening · release Space to finish", "Escuchando · suelta el espacio para terminar")
                  : tr("Listening", "Escuchando");
    m.detail = l->text;
    return m;
  }
  if (auto* c = std::get_if<st::Confirm>(&d)) {
    m.title = tr("The agent is waiting for an answer. Insert the text?", "El agente espera una respuesta. ¿Insertar el texto?");
    m.detail = c->text;
    m.ask_insert = true;
    return m;
  }
  if (auto* f = std::get_if<st::Failed>(&d)) {
    m.title = tr("Dictation failed", "El dictado falló");
    m.detail = f->message;
    m.failed = true;
    return m;
  }
  return std::nullopt;
}

// Shape: a framed row (12 × 6 margins, accent or error colour at 12 % fill
// and 50 % border) holding the title, the buttons, then the detail.
Answer show(const StripModel& m) {
  const auto& colours = theme::current();
  const theme::Rgba tone = m.failed ? error_colour() : colours.accent;
  Answer answer = Answer::None;
  ImGui::PushID("voice_strip");
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The frame must lie under the text, but its height is known only once the text is laid out. The
  // content therefore goes into channel 1 first, the frame into channel 0 afterwards, and the
  // merge puts channel 0 underneath.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + 12, start.y + 6));
  // The group makes title, buttons and detail one item, whose rectangle gives the row's bottom
  // edge below.
  ImGui::BeginGroup();
  ImGui::PushStyleColor(ImGuiCol_Text, colours.text.u32());
  ImGui::TextUnformatted(m.title.c_str());
  if (!m.no_buttons) {
    ImGui::SameLine();
    if (m.failed) {
      if (ImGui::SmallButton(std::string(tr("Close", "Cerrar")).c_str())) answer = Answer::Dismiss;
    } else {
      if (ImGui::SmallButton(std::string(tr("Discard", "Descartar")).c_str())) answer = Answer::Dismiss;
      if (m.ask_insert) {
        ImGui::SameLine();
        ImGui::BeginDisabled(m.insert_blocked);
        // Text and panel colours are swapped to make Insert stand out; both pushes are popped
        // together before the disabled block ends.
        ImGui::PushStyleColor(ImGuiCol_Button, colours.text.u32());
        ImGui::PushStyleColor(ImGuiCol_Text, colours.panel.u32());
        if (ImGui::SmallButton(std::string(tr("Insert", "Insertar")).c_str())) answer = Answer::Commit;
        ImGui::PopStyleColor(2);
        ImGui::EndDisabled();
        // ImGui reports no hover on a disabled item unless asked to, and the tooltip is needed
        // exactly when Insert is disabled.
        if (m.insert_blocked && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s", std::string(tr("The agent waits for a permission or an answer: answer it first.",
                                                 "El agente espera un permiso o una respuesta: respóndele primero."))
                                      .c_str());
      }
    }
  }
  ImGui::PopStyleColor();
  if (!m.detail.empty()) {
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, colours.text_muted.u32());
    ImGui::TextUnformatted(m.detail.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + 6;
  draw->ChannelsSetCurrent(0);
  const ImVec2 end(start.x + width, bottom);
  draw->AddRectFilled(start, end, tone.times(0.12f).u32(), 6);
  draw->AddRect(start, end, tone.times(0.5f).u32(), 6, 0, 1);
  draw->ChannelsMerge();
  // Moves below the frame with a gap of 4; the empty item makes the window count the row's full
  // width and height in its layout.
  ImGui::SetCursorScreenPos(ImVec2(start.x, bottom + 4));
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PopID();
  return answer;
}

}  // namespace tarnwick::voice::strip
