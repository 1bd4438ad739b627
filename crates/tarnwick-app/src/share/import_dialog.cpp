/*
 * Draws the modal dialog that shows a session package before it is imported and lets the user pick
 * the project for it. The window is a state machine: inspected() turns Loading into Ready, fail()
 * records an error, and start_import() marks the import as running and hands out what it needs.
 * show() draws one frame from that state and returns the user's choice; it starts no import and
 * does not leave the current state itself. The caller acts on the returned action and feeds
 * results back through the other methods.
 */
#include <tarnwick_app/share/import_dialog.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_app/workspace/panels/card_text.hpp>
#include <tarnwick_core/provider/agent_error.hpp>

namespace tarnwick::import_dialog {

namespace {
using platform::lang::tr;
std::string str(std::string_view s) { return std::string(s); }
constexpr std::size_t VIEW_LIMIT = 65536;

// A wrap position of 0 wraps at the right edge of the content area. The text goes out unformatted,
// so a percent sign in an error message is harmless.
void wrapped(const theme::Rgba& colour, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
}  // namespace

// The returned view points into the caller's text and is valid only as long as that text. A note
// is present exactly when the view was shortened.
std::pair<std::string_view, std::optional<std::string>> context_view(std::string_view context) {
  if (context.size() <= VIEW_LIMIT) return {context, std::nullopt};
  // The loop steps back over UTF-8 continuation bytes so that no character is split. If a
  // three-byte character starts at 65535, the byte at 65536 is a continuation and the cut moves to
  // 65535.
  std::size_t cut = VIEW_LIMIT;
  while (cut > 0 && (static_cast<unsigned char>(context[cut]) & 0xc0) == 0x80) --cut;
  // Rounds up, so a cut moved back to 65535 bytes still reads as 64 KiB, and 70000 bytes read as
  // 69 KiB.
  const auto kib = [](std::size_t n) { return (n + 1023) / 1024; };
  return {context.substr(0, cut),
          fmt::format(fmt::runtime(tr("The view shows the first {} KiB of {} KiB. The import uses the whole file.",
                                      "La vista muestra los primeros {} KiB de {} KiB. La importación usa el archivo entero.")),
                      kib(cut), kib(context.size()))};
}

// The count matters only when the package has code. The text for exactly one match relies on
// inspected() having selected that project.
std::string project_hint(bool has_git, std::size_t matching) {
  if (!has_git)
    return str(tr("The package has no code. Choose the project where the session runs.",
                  "El paquete no trae código. Elige el proyecto donde corre la sesión."));
  if (matching == 1)
    return str(tr("tarnwick chose the project with the git remote of the package.",
                  "tarnwick eligió el proyecto con el remoto git del paquete."));
  if (matching > 1)
    return str(tr("Several projects have the git remote of the package. Choose one.",
                  "Varios proyectos tienen el remoto git del paquete. Elige uno."));
  return str(tr("No project has the git remote of the package. Choose the project with the same repository.",
                "Ningún proyecto tiene el remoto git del paquete. Elige el proyecto con el mismo repositorio."));
}

// An error that arrives after closing is dropped. In Ready the package and the chosen project are
// kept and importing is cleared, so the user can try again; in the remaining states the error
// replaces the whole view.
void ImportWindow::fail(std::string message) {
  if (std::holds_alternative<Closed>(state)) return;
  if (auto* ready = std::get_if<Ready>(&state)) {
    ready->importing = false;
    ready->error = std::move(message);
    return;
  }
  state = Failed{std::move(message)};
}

// A result is taken only while Loading, so one that arrives after a close or a failure can't
// revive the window. A project is preselected only for a single match; with none or several the
// user must choose.
void ImportWindow::inspected(import_loader::Inspection inspection) {
  if (!std::holds_alternative<Loading>(state)) return;
  Ready ready;
  ready.matching = std::move(inspection.matching);
  if (ready.matching.size() == 1) ready.selected = ready.matching.front();
  ready.inspected = std::move(inspection.package);
  state = std::move(ready);
}

// Returns nothing without a chosen project or while an import runs, which stops a second start.
// The shared pointer keeps the package alive for the import even if the window's state changes
// meanwhile.
std::optional<std::pair<std::shared_ptr<const import_loader::Inspected>, std::string>> ImportWindow::start_import() {
  auto* ready = std::get_if<Ready>(&state);
  if (!ready || ready->importing || !ready->selected) return std::nullopt;
  ready->importing = true;
  ready->error.reset();
  return std::pair{ready->inspected, *ready->selected};
}

ImportAction ImportWindow::show(const std::vector<tarnwick_core::model::Project>& projects, bool busy, float width,
                                float max_height) {
  if (closed()) return ImportAction::Stay;
  const theme::ThemeColors& c = theme::current();
  ImGui::SetNextWindowSize(ImVec2(width, 0));
  // Reopens the popup whenever it is not open. After a Close action the caller must therefore
  // bring the state to Closed, or the dialog appears again on the next frame.
  if (!ImGui::IsPopupOpen(MODAL_ID)) ImGui::OpenPopup(MODAL_ID);
  if (!app::begin_modal(MODAL_ID)) return ImportAction::Stay;
  ImportAction action = ImportAction::Stay;
  ImFont* heading = platform::window::fonts::current().heading;
  // The heading font is used only if it belongs to the current font atlas. The push happens in
  // either case, so PopFont stays balanced.
  ImGui::PushFont(heading && heading->ContainerAtlas == ImGui::GetIO().Fonts ? heading : nullptr);
  ImGui::TextUnformatted(str(tr("Import session", "Importar sesión")).c_str());
  ImGui::PopFont();
  if (busy) {
    static constexpr const char* FRAMES[] = {"◐", "◓", "◑", "◒"};
    ImGui::SameLine();
    // Six steps a second through four glyphs: at 1.5 seconds the step is 9, and 9 % 4 picks the
    // second glyph.
    ImGui::TextUnformatted(FRAMES[int(ImGui::GetTime() * 6) % 4]);
  }
  ImGui::Dummy(ImVec2(0, 8));
  // Points into state and is used until the end of the frame, so nothing below may replace the
  // state.
  Ready* ready = std::get_if<Ready>(&state);
  if (std::holds_alternative<Loading>(state)) {
    wrapped(c.text_muted, str(tr("Reading the package…", "Leyendo el paquete…")));
  } else if (auto* failed = std::get_if<Failed>(&state)) {
    wrapped(c.danger, failed->message);
  } else if (ready) {
    const auto& m = ready->inspected->manifest;
    wrapped(c.text, "⚠ " + str(tr("This package comes from another person. Read it before you import it. The imported "
                                  "session starts without auto mode and uses your own agent account.",
                                  "Este paquete viene de otra persona. Léelo antes de importarlo. La sesión importada "
                                  "arranca sin modo auto y usa tu propia cuenta del agente.")));
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 2));
    if (ImGui::BeginTable("##import-manifest", 2)) {
      auto row = [](std::string_view caption, const std::string& value) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        control_ui::muted(caption);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(value.c_str());
      };
      row(tr("Session", "Sesión"), m.session_name);
      row(tr("Agent", "Agente"), str(tarnwick_core::agent::agent_label(m.agent)));
      row(tr("Created", "Creada"), metrics_panel::short_timestamp(m.created_at));
      if (!m.git) {
        row(tr("Code", "Código"), "No");
      } else {
        row(tr("Branch", "Rama"), m.git->branch);
        row(tr("Head commit", "Commit de cabeza"), m.git->head_sha.substr(0, 12));
        row(tr("Base commit", "Commit base"), m.git->base_sha.substr(0, 12));
        row(tr("Git remote", "Remoto git"), m.git->remote_url ? *m.git->remote_url : str(tr("none", "ninguno")));
      }
      ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, 8));
    control_ui::muted(tr("Conversation (context.md)", "Conversación (context.md)"));
    auto [shown, note] = context_view(ready->inspected->context);
    if (note) wrapped(c.text_muted, *note);
    // EndChild must follow BeginChild whatever it returns, unlike the table above, which ends only
    // if it began.
    ImGui::BeginChild("##import-context", ImVec2(0, max_height), true);
    ImGui::PushTextWrapPos(0.0f);
    // The end is passed explicitly because a shortened view has no terminator at its cut.
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 8));
    control_ui::muted(tr("Project", "Proyecto"));
    wrapped(c.text_muted, project_hint(m.git.has_value(), ready->matching.size()));
    auto matches = [&](const std::string& id) {
      return std::find(ready->matching.begin(), ready->matching.end(), id) != ready->matching.end();
    };
    std::string preview = str(tr("Choose a project", "Elige un proyecto"));
    for (const auto& p : projects)
      if (ready->selected && p.id == *ready->selected) preview = p.name;
    ImGui::SetNextItemWidth(std::min(360.0f, ImGui::GetContentRegionAvail().x));
    ImGui::BeginDisabled(ready->importing);
    if (platform::window::widgets::begin_combo("##import-project", preview.c_str())) {
      for (const auto& p : projects) {
        // The part after "##" is not displayed but counts towards the ImGui id, so two projects
        // with the same name stay separate entries.
        const std::string label =
            (matches(p.id) ? fmt::format(fmt::runtime(tr("{} (same git remote)", "{} (mismo remoto git)")), p.name) : p.name) +
            "##" + p.id;
        if (ImGui::Selectable(label.c_str(), ready->selected == p.id) && !ready->importing) {
          ready->selected = p.id;
          ready->error.reset();
        }
      }
      ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    if (ready->error) wrapped(c.danger, *ready->error);
  }
  ImGui::Dummy(ImVec2(0, 8));
  if (!ready) {
    if (platform::window::widgets::button(str(tr("Close", "Cerrar")).c_str())) action = ImportAction::Close;
  } else {
    ImGui::BeginDisabled(ready->importing);
    if (platform::window::widgets::button(str(tr("Cancel", "Cancelar")).c_str()) && !ready->importing) action = ImportAction::Close;
    ImGui::EndDisabled();
    ImGui::SameLine();
    // Unlike Cancel, this also waits for busy to end and needs a chosen project, the same
    // condition start_import() checks.
    if (theme::accent_button(str(tr("Import", "Importar")), !ready->importing && ready->selected && !busy))
      action = ImportAction::Import;
  }
  // A close request is ignored while an import runs, and it never overrides a button pressed in
  // the same frame.
  if (action == ImportAction::Stay && app::close_requested() && !(ready && ready->importing)) action = ImportAction::Close;
  // Import leaves the popup open, so progress and a later error appear in the same window.
  if (action == ImportAction::Close) ImGui::CloseCurrentPopup();
  app::end_modal();
  return action;
}

}  // namespace tarnwick::import_dialog
