/*
 * Lets the user pick an app mode and the interface language, and carries out what was picked. Each
 * frame `run` gives `show` a working copy of the language setting; `show` draws the selector, the
 * cards and the footer, and returns a mode only in the frame its button is clicked. `run` then
 * saves a language that differs from the stored one, passes a confirmed mode to the caller's
 * setter, and gives up the dialog slot only when that setter succeeds. The pick and the last error
 * live in the ModeChooser in the slot, so they last from frame to frame.
 */
#include <tarnwick_app/workspace/dialogs/mode_chooser.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <array>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/preferred_languages.hpp>
#include <tarnwick_app/settings/settings_dialog.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/onboarding.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::mode_view {
namespace {

using platform::lang::tr;
using tarnwick_core::lang::Lang;

// The width of the whole chooser: the two cards and the gap between them share it, and the note
// below them spans it.
constexpr float WIDTH = 680;

// The bullet array has one fixed size for both cards, so `count` says how many entries are drawn.
// It must not exceed 5; a card with fewer bullets fills the rest with empty pairs, as the
// development card does with its fifth.
struct Card {
  AppMode mode;
  std::string_view title_en, title_es, text_en, text_es;
  std::array<std::pair<std::string_view, std::string_view>, 5> bullets;
  std::size_t count;
};

constexpr std::array<Card, 2> CARDS = {{
    {AppMode::Vibecoding, "Vibecoding mode", "Modo vibecoding",
     "You do not need to know how to code. You describe your idea and Tarnwick guides you in stages.",
     "No necesitas saber programar. Describes tu idea y Tarnwick te guía por etapas.",
     {{{"Tarnwick installs the agent with you, step by step", "Tarnwick instala el agente contigo, paso a paso"},
       {"A simple chat instead of the terminal", "Un chat sencillo en lugar de la terminal"},
       {"A path in stages: idea, build, preview, deploy, and domain",
        "Un camino con etapas: idea, construcción, vista previa, despliegue y dominio"},
       {"Everything happens inside the chat: permissions, notices, and errors",
        "Todo pasa dentro del chat: los permisos, los avisos y los errores"},
       {"The Office view with your agents", "La vista Office con tus agentes"}}},
     5},
    {AppMode::Development, "Development mode", "Modo desarrollo",
     "You already work with agents in the terminal. Tarnwick opens as it does today.",
     "Ya trabajas con agentes en la terminal. Tarnwick se abre como hoy.",
     {{{"Projects and sessions in the sidebar", "Proyectos y sesiones en la barra lateral"},
       {"Terminals in a grid", "Terminales en cuadrícula"},
       {"The Office view with all your agents", "La vista Office con todos tus agentes"},
       {"No wizard and no stages", "Sin asistente y sin etapas"},
       {"", ""}}},
     4},
}};

// One card: a framed box with its radio mark, description and bullets; a
// click anywhere on it picks its mode.
bool mode_card(const Card& card, bool picked, float width) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, (picked ? c.hover : c.surface).vec4());
  ImGui::PushStyleColor(ImGuiCol_Border, (picked ? c.accent : c.border).vec4());
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  // Both cards open a child window named "card"; the mode pushed as an ID keeps the two apart.
  ImGui::PushID(static_cast<int>(card.mode));
  ImGui::BeginChild("card", ImVec2(width, 250), true);
  ImGui::PushFont(platform::window::fonts::current().heading);
  bool clicked = ImGui::RadioButton(std::string(tr(card.title_en, card.title_es)).c_str(), picked);
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 6));
  // `data()` is read as a C string here, which holds because the card texts are string literals
  // and so end in a zero byte.
  ImGui::TextWrapped("%s", tr(card.text_en, card.text_es).data());
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  for (std::size_t i = 0; i < card.count; ++i) {
    ImGui::TextWrapped("• %s", tr(card.bullets[i].first, card.bullets[i].second).data());
  }
  ImGui::PopStyleColor();
  // The radio button answers only on its own label, so a click elsewhere in the box is looked for
  // too. This has to come before EndChild, while the card is still the current window.
  clicked = clicked || (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && ImGui::IsMouseClicked(0));
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  return clicked;
}

// The label names the picked mode, but the part after ### stays the same, so ImGui sees one and
// the same button whichever card is picked. With no card picked the button is disabled and the
// result is empty.
std::optional<AppMode> footer(const ModeChooser& chooser) {
  std::string label(tr("Continue", "Continuar"));
  if (chooser.picked == AppMode::Vibecoding) label = tr("Continue with vibecoding mode", "Continuar con modo vibecoding");
  if (chooser.picked == AppMode::Development) label = tr("Continue with development mode", "Continuar con modo desarrollo");
  if (theme::accent_button(label + "###continue", chooser.picked.has_value())) return chooser.picked;
  return std::nullopt;
}

}  // namespace

// Changes only the language the interface is drawn in; the stored setting is not touched. `run`
// relies on this to go back to the old language after a failed save.
void apply_language(std::optional<Lang> language) {
  if (language) platform::lang::set_spanish(*language == Lang::Es);
  else platform::lang::set_spanish(preferred_languages::spanish_first(preferred_languages::preferred_languages()));
}

std::optional<AppMode> show(ModeChooser& chooser, std::optional<Lang>& language) {
  const theme::ThemeColors& c = theme::current();
  ImGui::BeginGroup();
  // The Settings dialog's selector, captioned: it applies a choice at once.
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Language", "Idioma").data());
  ImGui::SameLine();
  settings_dialog::language_selector(language);
  ImGui::Dummy(ImVec2(WIDTH, 8));
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted(tr("How do you want to work?", "¿Cómo quieres trabajar?").data());
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  ImGui::TextUnformatted(tr("Choose a mode. You can change it at any time with the mode button.",
                            "Elige un modo. Lo cambias en cualquier momento con el botón de modo.")
                             .data());
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 16));
  // The gap that SameLine leaves is taken off first, so the two cards fill the width exactly: with
  // a spacing of 8, each is (680 - 8) / 2 = 336 wide, and 336 + 8 + 336 = 680.
  const float column = (WIDTH - ImGui::GetStyle().ItemSpacing.x) / 2;
  for (std::size_t i = 0; i < CARDS.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    if (mode_card(CARDS[i], chooser.picked == CARDS[i].mode, column)) {
      chooser.picked = CARDS[i].mode;
      // An error from an earlier attempt no longer applies once the user picks again.
      chooser.error.reset();
    }
  }
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.surface.vec4());
  ImGui::BeginChild("nothing-lost", ImVec2(WIDTH, 90), true);
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted(tr("Changing the mode loses nothing", "El cambio de modo no pierde nada").data());
  ImGui::PopFont();
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
  ImGui::TextWrapped("%s", tr("The mode only changes the view. Your projects and your sessions are the same in both "
                              "modes. An agent that works keeps working. The Office view exists in both modes.",
                              "El modo solo cambia la vista. Tus proyectos y tus sesiones son los mismos en los dos "
                              "modos. Un agente que trabaja sigue trabajando. La vista Office existe en los dos modos.")
                               .data());
  ImGui::PopStyleColor();
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 12));
  if (chooser.error) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::TextWrapped("%s", chooser.error->c_str());
    ImGui::PopStyleColor();
  }
  auto confirmed = footer(chooser);
  ImGui::EndGroup();
  return confirmed;
}

// An open dialog is never replaced. While no mode is stored the chooser can come back on a later
// call, once the slot is free.
void open_when_unset(app::Workspace& ws) {
  if (!ws.dialog && !ws.store.state.settings.app_mode) ws.dialog = ModeChooser{};
}

// Shape: the chooser drawn with a working copy of the language; a changed
// language saved (or put back); a confirmed mode stored and followed up.
void run(app::Workspace& ws, const ModeSetter& set_mode) {
  // The slot is dereferenced without a check, so `run` may be called only while some dialog is
  // open; a dialog of another kind is left alone.
  auto* chooser = std::get_if<ModeChooser>(&*ws.dialog);
  if (!chooser || !app::begin_modal("###mode-chooser")) return;
  const auto before = ws.store.state.settings.language;
  // The selector edits this copy, so the comparison below shows whether the user changed the
  // language in this frame.
  auto language = before;
  auto confirmed = show(*chooser, language);
  app::end_modal();
  if (language != before) {
    auto saved = ws.store.apply(
        [language](tarnwick_core::store::State& state) -> std::expected<void, tarnwick_core::store::StoreError> {
          state.settings.language = language;
          return {};
        },
        true);
    if (!saved) {
      // The selector has already switched the interface, so a failed save has to switch it back to
      // match what is stored.
      apply_language(before);
      chooser->error = fmt::format(fmt::runtime(tr("Could not save the language: {}", "No se pudo guardar el idioma: {}")),
                                   saved.error().text());
      app_log::error(*chooser->error);
    }
  }
  if (!confirmed) return;
  // When the mode cannot be stored the chooser stays open with its pick and the reason, so the
  // user can press Continue again.
  if (auto stored = set_mode(*confirmed); !stored) {
    app_log::error(stored.error());
    chooser->error = stored.error();
    return;
  }
  // The reset destroys the ModeChooser, so `chooser` must not be used from here on. Development
  // mode leaves the slot empty; vibecoding mode fills it again with the next dialog.
  ws.dialog.reset();
  if (*confirmed == AppMode::Vibecoding) ws.dialog = onboarding_view::guided_entry(ws);
}

}  // namespace tarnwick::mode_view
