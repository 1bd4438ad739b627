/*
 * Draws the state of the project's map and the "Open map" button. The figures come in and the
 * click goes out through two variables shared by the whole file, so `set_figures` belongs before
 * `show` and `take_open_map` after it. Neither is locked; all three functions must run on the same
 * thread.
 */
#include <tarnwick_app/workspace/panels/kb_card.hpp>

#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>

namespace tarnwick::kb_card {

using platform::lang::tr;

namespace {
// The frame thread's hand-off between the workspace and the card.
std::optional<Figures> figures_now;
// Set by a click in `show` and kept until it is taken.
bool open_map = false;
}  // namespace

void set_figures(std::optional<Figures> figures) { figures_now = figures; }

bool take_open_map() {
  // Copied before it is cleared, so one click is reported once.
  const bool asked = open_map;
  open_map = false;
  return asked;
}

std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in) {
  const theme::ThemeColors& c = theme::current();
  auto muted = [&](std::string_view text) { ImGui::TextColored(c.text_muted.vec4(), "%s", std::string(text).c_str()); };
  auto row = [&](std::string_view label, std::uint64_t count) {
    ImGui::TextColored(c.text_muted.vec4(), "%s", std::string(label).c_str());
    ImGui::SameLine();
    ImGui::TextColored(c.text.vec4(), "%s", metrics_panel::format_tokens(count).c_str());
  };
  if (!in.kb) {
    muted(tr("no map yet", "aún sin mapa"));
  } else if (std::holds_alternative<panel_data::KbBuilding>(*in.kb)) {
    muted(tr("Building the map…", "Construyendo el mapa…"));
  } else if (const auto* r = std::get_if<panel_data::KbReady>(&*in.kb)) {
    // The symbols come with the map's state, but the files come from the hand-off; without figures
    // the row shows 0.
    row(tr("Files", "Archivos"), figures_now ? figures_now->files : 0);
    row(tr("Symbols", "Símbolos"), r->symbols);
    if (figures_now && figures_now->truncated) ImGui::TextColored(c.text_faint.vec4(), "%s", sidebar::kb_truncated().c_str());
  } else {
    // The last case assumes `KbFailed`; `std::get` throws if the variant holds anything else, so a
    // new state needs its own branch above.
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::TextWrapped("%s", std::get<panel_data::KbFailed>(*in.kb).text.c_str());
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
  const bool clicked = ImGui::Button(std::string(tr("Open map", "Abrir mapa")).c_str());
  ImGui::PopStyleColor();
  if (clicked) open_map = true;
  // No action is ever returned, as the click leaves through `open_map`.
  return std::nullopt;
}

}  // namespace tarnwick::kb_card
