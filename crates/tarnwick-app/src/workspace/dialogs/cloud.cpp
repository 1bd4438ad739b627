/*
 * Draws the bodies of the two cloud transfer dialogs and words a running transfer's progress. Each
 * show function draws one frame from a form its caller keeps, and returns an event only in the
 * frame where the user answers or a close is asked for. Progress travels apart from the forms:
 * `progress_cell` makes a shared cell with the transfer's kind hidden in its deleter, and
 * `progress_line` reads the step under the cell's lock and has `transfer_line` word it.
 */
#include <tarnwick_app/workspace/dialogs/cloud.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/session/new_session.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>
#include <tarnwick_app/workspace/features.hpp>

namespace tarnwick::cloud {

namespace {

using platform::lang::tr;
namespace look = app::look;

std::string str(std::string_view s) { return std::string(s); }

void error_line(const std::optional<std::string>& error) {
  if (!error) return;
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  ImGui::TextUnformatted(error->c_str());
  ImGui::PopStyleColor();
}

}  // namespace

// The label is printed by its begin and end pointers because a string_view need not end in a null.
// A `selected` past the end shows an empty choice instead of reading outside `hosts`.
void host_picker(std::string_view label, const std::vector<std::pair<std::string, std::string>>& hosts,
                 std::size_t& selected) {
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::SameLine();
  const std::string shown = selected < hosts.size() ? hosts[selected].second : std::string();
  ImGui::SetNextItemWidth(look::WIDTH / 2);
  if (platform::window::widgets::begin_combo("###cloud-host-picker", shown.c_str())) {
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      // The index is the id, so two hosts with the same name remain separate entries.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(hosts[i].second.c_str(), i == selected)) selected = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// Gives nothing while neither button is clicked. Only the main button obeys `enabled`; Cancel is
// drawn after EndDisabled, so the user can always leave.
std::optional<bool> buttons(std::string_view confirm, bool enabled) {
  const theme::ThemeColors& c = theme::current();
  std::optional<bool> clicked;
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleColor(ImGuiCol_Button, c.accent.vec4());
  ImGui::PushStyleColor(ImGuiCol_Text, c.on_accent.vec4());
  // ImGui takes the id from the part after ###, so the button keeps its identity when the label or
  // the language changes.
  if (platform::window::widgets::button(fmt::format("{}###cloud-confirm", confirm).c_str())) clicked = true;
  ImGui::PopStyleColor(2);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (platform::window::widgets::button(fmt::format("{}###cloud-cancel", tr("Cancel", "Cancelar")).c_str())) clicked = false;
  return clicked;
}

std::optional<SendEvent> show_send(SendForm& form, bool close) {
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + look::WIDTH);
  look::heading(fmt::format(fmt::runtime(tr("Send «{}» to the cloud", "Enviar «{}» a la nube")), form.session_name));
  const std::string label(tr("Cloud host", "Host de nube"));
  // A single host is shown as plain text, with nothing to choose; `selected` must then already be
  // 0, or Send stays disabled.
  if (form.hosts.size() == 1) control_ui::muted(fmt::format("{}: {}", label, form.hosts.front().second));
  else host_picker(label, form.hosts, form.selected);
  ImGui::Dummy(ImVec2(look::WIDTH, 6));
  ImGui::TextUnformatted(
      str(tr("The local agent stops. The session continues in the cloud.",
             "El agente local se detiene. La sesión continúa en la nube."))
          .c_str());
  ImGui::TextUnformatted(
      str(tr("Files that git ignores (for example `.env` and `node_modules`) do not travel. The project tests can fail in "
             "the cloud.",
             "Los archivos que git ignora (por ejemplo `.env` y `node_modules`) no viajan. Los tests del proyecto pueden "
             "fallar en la nube."))
          .c_str());
  ImGui::TextUnformatted(
      str(tr("Uncommitted changes travel with the session.", "Los cambios sin commit viajan con la sesión.")).c_str());
  ImGui::TextUnformatted(
      str(tr("Claude Code on the cloud host will trust this folder.",
             "Claude Code en el host de nube confiará en esta carpeta."))
          .c_str());
  error_line(form.error);
  ImGui::Dummy(ImVec2(look::WIDTH, look::GAP));
  // With no hosts the test is 0 < 0, so Send is disabled and only Cancel or a close can end the
  // dialog.
  auto clicked = buttons(tr("Send", "Enviar"), form.selected < form.hosts.size());
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // A click is looked at before `close`, so Send wins when both come in the same frame.
  if (clicked) return *clicked ? SendEvent::Send : SendEvent::Cancel;
  if (close) return SendEvent::Cancel;
  return std::nullopt;
}

std::optional<BringBackEvent> show_bring_back(BringBackForm& form, bool close) {
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + look::WIDTH);
  look::heading(fmt::format(fmt::runtime(tr("Bring «{}» back to this computer", "Traer «{}» a este ordenador")), form.session_name));
  ImGui::TextUnformatted(str(tr("The cloud agent stops.", "El agente de la nube se detiene.")).c_str());
  ImGui::Dummy(ImVec2(look::WIDTH, 6));
  new_session::toggle(form.delete_copy, tr("Delete the copy on the cloud host", "Borrar la copia del host de nube"));
  error_line(form.error);
  ImGui::Dummy(ImVec2(look::WIDTH, look::GAP));
  auto clicked = buttons(tr("Bring back", "Traer"), true);
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  // The same order as in `show_send`: a click counts before the close request.
  if (clicked) return *clicked ? BringBackEvent::BringBack : BringBackEvent::Cancel;
  if (close) return BringBackEvent::Cancel;
  return std::nullopt;
}

// The numbers come from the order of CloudStep: the sending steps count from value 0 and the
// bring-back steps from StopCloudAgent. Adding or moving a step therefore also means checking the
// totals here.
std::string transfer_line(bool sending, bool delete_remote,
                          std::optional<tarnwick_core::session::cloud::CloudStep> step) {
  using Step = tarnwick_core::session::cloud::CloudStep;
  const std::string_view direction = sending ? tr("Sending", "Enviando") : tr("Bringing back", "Trayendo");
  if (!step) return fmt::format("{}…", direction);
  const std::string_view label = tarnwick_core::session::cloud::step_label(*step);
  // Undo leaves before the counting, since its place in the enum is not a place in either
  // sequence.
  if (*step == Step::Undo) return fmt::format("{}: {}", direction, label);
  const int at = static_cast<int>(*step);
  const bool back_step = *step >= Step::StopCloudAgent;
  // A sending step of value 2 gives 2 + 1, shown as 3/6. A step two places after StopCloudAgent
  // gives 2 + 1 as well, shown as 3/4, or 3/5 when the remote copy is deleted.
  const int number = back_step ? at - static_cast<int>(Step::StopCloudAgent) + 1 : at + 1;
  const int total = back_step ? (delete_remote ? 5 : 4) : 6;
  return fmt::format("{}: {} ({}/{})", direction, label, number, total);
}

namespace {

// Deletes the cell and remembers what the transfer is.
struct TransferKind {
  bool sending = true;
  bool delete_remote = false;
  void operator()(app::CloudProgress* cell) const { delete cell; }
};

}  // namespace

// The kind sits in the shared_ptr's control block, so every copy of the pointer can reach it and
// CloudProgress needs no field for it.
std::shared_ptr<app::CloudProgress> progress_cell(bool sending, bool delete_remote) {
  return std::shared_ptr<app::CloudProgress>(new app::CloudProgress, TransferKind{sending, delete_remote});
}

std::string progress_line(const std::shared_ptr<app::CloudProgress>& cell) {
  // get_deleter gives null for an empty pointer or another deleter type; the defaults of
  // TransferKind then apply, which read as a send.
  const TransferKind* kind = std::get_deleter<TransferKind>(cell);
  const TransferKind known = kind ? *kind : TransferKind{};
  std::optional<tarnwick_core::session::cloud::CloudStep> step;
  if (cell) {
    // The step is copied under the lock and worded after its release, so whoever updates the cell
    // waits only for the copy.
    std::lock_guard lock(cell->lock);
    step = cell->step;
  }
  return transfer_line(known.sending, known.delete_remote, step);
}

std::optional<std::string> row_line(const std::optional<app::CloudJob>& job, std::string_view session_id) {
  // A job that moves another session leaves this row without a line.
  if (!job || job->session_id != session_id) return std::nullopt;
  return job->label;
}

}  // namespace tarnwick::cloud
