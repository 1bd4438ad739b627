/*
 * Draws the form for a new guided project and carries it through to a created project. `run` is
 * the per-frame entry: it first takes the answers of the creation job and the folder picker, then
 * draws the form with `show`, then acts on the event that returns. `target` turns the typed name
 * and chosen folder into a Create, and `show` offers the button only when it succeeds. The form
 * lives in the Workspace's dialog, so resetting that dialog ends the form. While its job is set
 * the form is busy: it takes no edits and cannot be cancelled.
 */
#include <tarnwick_app/workspace/dialogs/guided.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::guided_new {
namespace {

using platform::lang::tr;
namespace fp = platform::desktop::file_picker;
using Job = platform::window::task::Task<std::expected<Guided, std::string>>;

constexpr float WIDTH = 420;

std::string str(std::string_view s) { return std::string(s); }

// Only these six ASCII characters are trimmed, whatever the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Tests decoded code points, not bytes: É is C3 89 in UTF-8, and its second byte alone would look
// like a control character. `next` moves `i` forward, and bytes that do not decode are passed
// over.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto cp = platform::utf8::next(s, i);
    if (cp && (*cp < 0x20 || (*cp >= 0x7f && *cp <= 0x9f))) return true;
  }
  return false;
}

void muted(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

}  // namespace

// Three outcomes: a Create when the form is ready, an empty value when something is still missing,
// and an error text when the name cannot be used.
std::expected<std::optional<Create>, std::string> target(const GuidedNewForm& form) {
  std::string_view trimmed = form.name;
  while (!trimmed.empty() && is_space(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && is_space(trimmed.back())) trimmed.remove_suffix(1);
  // An empty name is unfinished, not wrong, so a fresh form shows no error.
  if (trimmed.empty()) return std::nullopt;
  // A separator or a bare .. would put the project somewhere other than directly inside the chosen
  // folder. Only the whole name is compared with the dots, so "..a" passes.
  if (trimmed.find_first_of("/\\") != std::string_view::npos || has_control(trimmed) || trimmed == "." || trimmed == "..") {
    return std::unexpected(str(tr("The name cannot contain / or \\, control characters, or be . or ..",
                                  "El nombre no puede contener / ni \\, caracteres de control, ni ser . o ..")));
  }
  // Checked after the name, so a bad name is reported even before a folder is chosen.
  if (!form.parent) return std::nullopt;
  return Create{*form.parent / std::string(trimmed), std::string(trimmed)};
}

// Draws only: a click on the folder button is passed on through `choose_folder`, and the caller
// starts the picker.
std::optional<GuidedNewEvent> show(GuidedNewForm& form, bool& choose_folder) {
  const theme::ThemeColors& c = theme::current();
  const bool busy = form.job.has_value();
  std::optional<GuidedNewEvent> event;
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(tr("New guided project", "Nuevo proyecto guiado").data());
  ImGui::Dummy(ImVec2(WIDTH, 12));
  muted(tr("Project name", "Nombre del proyecto"));
  std::array<char, 256> buf{};
  // Copies at most 255 bytes into the zeroed buffer, so the text stays terminated. `form.name`
  // changes only when the field is edited.
  std::copy_n(form.name.data(), std::min(form.name.size(), buf.size() - 1), buf.data());
  ImGui::BeginDisabled(busy);
  ImGui::SetNextItemWidth(WIDTH);
  if (ImGui::InputText("###guided-name", buf.data(), buf.size())) {
    form.name = buf.data();
    form.error.reset();
  }
  ImGui::Dummy(ImVec2(0, 8));
  muted(tr("Folder", "Carpeta"));
  if (platform::window::widgets::button(str(tr("Choose folder…", "Elegir carpeta…")).c_str()) && !busy) choose_folder = true;
  ImGui::EndDisabled();
  ImGui::SameLine();
  muted(form.parent ? form.parent->string() : str(tr("No folder chosen", "Sin carpeta elegida")));
  ImGui::Dummy(ImVec2(0, 12));
  const auto checked = target(form);
  // An error from the job, the picker or a failed start goes before the name's own; editing the
  // name clears it.
  const std::optional<std::string> message = form.error ? form.error : checked ? std::nullopt : std::optional(checked.error());
  if (message) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::TextWrapped("%s", message->c_str());
    ImGui::PopStyleColor();
  }
  if (busy) muted(tr("Creating…", "Creando…"));
  // `checked` alone only means no error; the inner value must be filled too before `**checked` can
  // be read.
  const bool can_create = checked && *checked && !busy;
  if (theme::accent_button(str(tr("Create", "Crear")), can_create)) event = **checked;
  ImGui::SameLine();
  ImGui::BeginDisabled(busy);
  if (platform::window::widgets::button(str(tr("Cancel", "Cancelar")).c_str()) && !busy && !event) event = Cancel{};
  ImGui::EndDisabled();
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  return event;
}

// Shape: the job's result (a success closes the form), the picker's answer,
// the form in the modal (Escape or a click outside cancels unless a job
// runs), then the event: Cancel, or Create on the job "tarnwick-guided".
void run(app::Workspace& ws) {
  auto* form = std::get_if<GuidedNewForm>(&*ws.dialog);
  if (!form) return;
  // The poll is empty while the job runs. After that the outer level is the task's own failure,
  // the next is the error from creating the project, and the innermost is the result.
  if (form->job) {
    if (auto polled = form->job->poll()) {
      form->job.reset();
      if (!*polled) form->error = polled->error().text();
      else if (!**polled) form->error = (*polled)->error();
      else {
        // Moved out before the reset destroys the form, which must not be touched afterwards.
        Guided made = std::move(***polled);
        ws.dialog.reset();
        ws.apply_guided(std::move(made));
        return;
      }
      app_log::error(*form->error);
    }
  }
  if (form->picker) {
    if (auto answer = form->picker->poll()) {
      form->picker.reset();
      if (!*answer) {
        form->error = answer->error();
        app_log::error(*form->error);
      } else if (**answer) {
        form->parent = ***answer;
        form->error.reset();
      }
    }
  }
  // The polling above comes first, so results are taken even in a frame where the modal is not
  // drawn.
  if (!app::begin_modal("###guided-new")) return;
  const bool close = app::close_requested();
  bool choose_folder = false;
  auto event = show(*form, choose_folder);
  if (!event && close && !form->job) event = Cancel{};
  // ImGui closes the popup being drawn, so this has to come before `end_modal`.
  if (event && std::holds_alternative<Cancel>(*event)) ImGui::CloseCurrentPopup();
  app::end_modal();
  if (choose_folder && !form->picker) {
    auto picker = fp::Picker::start({fp::Kind::Folder, str(tr("Add project", "Añadir proyecto")), {}, std::nullopt});
    if (picker) {
      form->picker = std::move(*picker);
    } else {
      form->error = picker.error();
      app_log::error(*form->error);
    }
  }
  if (!event) return;
  if (std::holds_alternative<Cancel>(*event)) {
    ws.dialog.reset();
    return;
  }
  start_create(ws, *form, std::get<Create>(*event));
}

void start_create(app::Workspace& ws, GuidedNewForm& form, const Create& create) {
  // A switch, removal or cloud move rewrites the state file: the project waits.
  form.error = ws.store_job_refusal();
  // The assignment above also clears an old error when there is no refusal.
  if (form.error) return;
  if (!ws.env) {
    form.error = tarnwick_core::session::SessionError::of(tarnwick_core::session::SessionErrorKind::NoHomeDir).text();
    app_log::error(*form.error);
    return;
  }
  // Everything is captured by value, so the job keeps the store and the auto mode as they were at
  // the click.
  auto job = Job::spawn("guided", [create, store = ws.store, env = *ws.env,
                                   auto_mode = ws.store.state.settings.onboarding.auto_mode] {
    return create_project(create.folder, create.name, store, env, auto_mode);
  });
  if (!job) {
    form.error = fmt::format(fmt::runtime(tr("Error: could not create the project: {}", "Error: no se pudo crear el proyecto: {}")),
                             job.error().text());
    app_log::error(*form.error);
    return;
  }
  // From here the form is busy, and `run` polls this job each frame.
  form.job = std::move(*job);
}

}  // namespace tarnwick::guided_new
