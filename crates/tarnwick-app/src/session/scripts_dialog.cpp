/*
 * Turns each stage's editor text into an optional command list, reads the repository's scripts
 * file on a job, and draws both with the approval controls. A load starts as loading and needs
 * `poll` calls until the job's answer settles its state; `show` does not poll, so its host must.
 * Approval is a comparison of the loaded file's hash with the approved one, so changed content
 * loses it. Each frame yields at most one event, which the host carries out.
 */
#include <tarnwick_app/session/scripts_dialog.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/session/new_session.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::scripts_dialog {

namespace {

using platform::lang::tr;

constexpr float WIDTH = 420.0f;
constexpr float SCROLL_MAX = 460.0f;
constexpr const char* FILE_NAME = ".tarnwick/config.json";
const ImVec4 ERROR_COLOUR{0.90f, 0.35f, 0.30f, 1.0f};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

bool loaded_and_approved(const RepoLoad& load, const std::optional<std::string>& approved) {
  return load.file() && approved && load.file()->hash == *approved;
}

}  // namespace

// No list and an empty list differ: with `own` off the stage has no override, while `own` with
// blank text gives an empty list, an override without commands. For "make\n\n test" the starts are
// 0, 5 and 6, the blank middle line is dropped, and the result is "make" and "test".
std::expected<std::optional<std::vector<std::string>>, scripts::ScriptsError> FieldEdit::to_override() const {
  if (!own) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> lines;
  size_t start = 0;
  // When no newline is left, `end` is the text's size, so `start` becomes size + 1 and the loop
  // ends. With `<=` an empty text still takes one pass, whose blank line is dropped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line(platform::text::trim(std::string_view(text).substr(start, end - start)));
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (auto ok = scripts::validate(lines); !ok) return std::unexpected(ok.error());
  return std::optional<std::vector<std::string>>{std::move(lines)};
}

RepoLoad RepoLoad::spawn(std::string key, std::filesystem::path folder) {
  RepoLoad load;
  load.key_ = std::move(key);
  // The job owns its folder and holds no reference to the load, so the load can be moved while the
  // read runs.
  auto job = platform::window::task::Task<Result>::spawn("scripts-read", [folder = std::move(folder)] { return scripts::read_repo_file(folder); });
  // A failed start leaves `job_` empty, so `poll` returns early and this state stays.
  if (!job) load.state_ = Failed{"Error: " + job.error().text()};
  else load.job_ = std::move(*job);
  return load;
}

RepoLoad RepoLoad::with_state(std::string key, State state) {
  RepoLoad load;
  load.key_ = std::move(key);
  load.state_ = std::move(state);
  return load;
}

// The answer is nested, and the order of the checks makes each dereference valid: no answer yet,
// the job itself failed, the read returned an error, there is no file, and last the file.
void RepoLoad::poll() {
  if (!job_) return;
  auto polled = job_->poll();
  if (!polled) return;
  if (!*polled) state_ = Failed{polled->error().text()};
  else if (!polled->value()) state_ = Failed{"Error: " + polled->value().error().text()};
  else if (!*polled->value()) state_ = NoFile{};
  else state_ = **polled->value();
  // The answer is taken once; from here on the state no longer changes through `poll`.
  job_.reset();
}

// Reverses `to_override`: an empty list comes back as `own` with empty text, so saving it
// unchanged does not turn it into "no override".
FieldEdit field_from(const std::optional<std::vector<std::string>>& list) {
  if (!list) return FieldEdit{};
  return FieldEdit{joined(*list), true};
}

// The last case covers both a file never approved and one whose hash differs from the approved
// one.
std::string approval_line(const RepoLoad& load, const std::optional<std::string>& approved) {
  const auto& st = load.state();
  if (std::holds_alternative<RepoLoad::Loading>(st)) return std::string(tr("Reading the file…", "Leyendo el archivo…"));
  if (const auto* f = std::get_if<RepoLoad::Failed>(&st)) return f->text;
  if (std::holds_alternative<RepoLoad::NoFile>(st))
    return fmt::format(fmt::runtime(tr("The project has no {}.", "El proyecto no tiene {}.")), FILE_NAME);
  if (loaded_and_approved(load, approved))
    return fmt::format(fmt::runtime(tr("You approved this version of {}: its scripts run.",
                                         "Aprobaste esta versión de {}: sus scripts corren.")),
                       FILE_NAME);
  return fmt::format(fmt::runtime(tr("{} is not approved: its scripts do not run.", "{} no está aprobado: sus scripts no corren.")),
                     FILE_NAME);
}

bool approve_enabled(const RepoLoad& load, const std::optional<std::string>& approved) {
  return load.file() && !loaded_and_approved(load, approved);
}

// Needs no file: an approval can still be withdrawn when the read failed or the file is gone.
bool withdraw_enabled(const RepoLoad& load, const std::optional<std::string>& approved) {
  return approved.has_value() && !std::holds_alternative<RepoLoad::Loading>(load.state());
}

// The first stage that fails its check stops the save. If only Run is `own` and its text is empty,
// the override holds an empty run list and no lists for the other two; if no stage is `own`, the
// event carries no override at all.
std::expected<Save, std::string> save_event(const ScriptsDialog& d) {
  scripts::ScriptsOverride o;
  bool any = false;
  for (auto [field, list] : {std::pair{&d.setup, &o.setup}, {&d.teardown, &o.teardown}, {&d.run, &o.run}}) {
    auto converted = field->to_override();
    if (!converted) return std::unexpected("Error: " + converted.error().text());
    *list = *converted;
    any = any || list->has_value();
  }
  if (!any) return Save{std::nullopt};
  return Save{o};
}

void field_ui(std::string_view label, FieldEdit& field, const std::vector<std::string>* repo_list) {
  // The stages use the same widget labels, so the stage's label scopes their ids; without it the
  // three toggles and inputs would clash.
  ImGui::PushID(label.data(), label.data() + label.size());
  control_ui::muted(label);
  ImGui::TextDisabled("%s", fmt::format(fmt::runtime(tr("In {}:", "En {}:")), FILE_NAME).c_str());
  if (!repo_list || repo_list->empty()) ImGui::TextUnformatted(std::string(tr("(none)", "(ninguno)")).c_str());
  else
    for (const auto& c : *repo_list) ImGui::TextUnformatted(c.c_str());
  new_session::toggle(field.own, tr("Use my own commands", "Usar mis propios comandos"));
  // Switching `own` off locks the text but keeps it, so switching it on again brings the commands
  // back while the dialog is open.
  ImGui::BeginDisabled(!field.own);
  ImGui::InputTextMultiline("##commands", &field.text, ImVec2(WIDTH, ImGui::GetTextLineHeight() * 4));
  // `IsItemActive` refers to the last item drawn, so this check must directly follow the input.
  if (field.text.empty() && !ImGui::IsItemActive())
    ImGui::TextDisabled("%s", std::string(tr("One command per line. Empty: no script", "Un comando por línea. Vacío: sin script")).c_str());
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::PopID();
}

std::optional<ScriptsEvent> trust_buttons(const RepoLoad& load, const std::optional<std::string>& approved) {
  std::optional<ScriptsEvent> event;
  ImGui::BeginDisabled(!approve_enabled(load, approved));
  if (platform::window::widgets::button(std::string(tr("Approve", "Aprobar")).c_str()) && load.file()) event = Approve{load.file()->hash};
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::BeginDisabled(!withdraw_enabled(load, approved));
  if (platform::window::widgets::button(std::string(tr("Withdraw approval", "Retirar aprobación")).c_str())) event = Withdraw{};
  ImGui::EndDisabled();
  return event;
}

// Shape: heading, scrolling stages and approval, error line, Save/Cancel.
std::optional<ScriptsEvent> show(ScriptsDialog& d, const std::optional<std::string>& approved) {
  ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("Scripts of «{}»", "Scripts de «{}»")), d.project_name).c_str());
  ImGui::Dummy(ImVec2(0, 12));
  std::optional<ScriptsEvent> trust;
  ImGui::BeginChild("##scripts", ImVec2(WIDTH, SCROLL_MAX), false);
  // Null while loading, after a failure and without a file; each stage then shows "(none)".
  const scripts::RepoFile* file = d.load.file();
  field_ui("Setup", d.setup, file ? &file->scripts.setup : nullptr);
  field_ui("Teardown", d.teardown, file ? &file->scripts.teardown : nullptr);
  field_ui("Run", d.run, file ? &file->scripts.run : nullptr);
  control_ui::muted(tr("Approval", "Aprobación"));
  bool failed = std::holds_alternative<RepoLoad::Failed>(d.load.state());
  if (failed) ImGui::TextColored(ERROR_COLOUR, "%s", approval_line(d.load, approved).c_str());
  else ImGui::TextWrapped("%s", approval_line(d.load, approved).c_str());
  // The click is held rather than returned here, because `EndChild` and the lower buttons must
  // still be drawn in this frame.
  if (!std::holds_alternative<RepoLoad::Loading>(d.load.state())) trust = trust_buttons(d.load, approved);
  ImGui::EndChild();
  if (d.error) ImGui::TextColored(ERROR_COLOUR, "%s", d.error->c_str());
  ImGui::Dummy(ImVec2(0, 12));
  bool save = platform::window::widgets::button(std::string(tr("Save", "Guardar")).c_str());
  ImGui::SameLine();
  bool cancel = platform::window::widgets::button(std::string(tr("Cancel", "Cancelar")).c_str());
  if (cancel) return Close{};
  if (save) {
    auto event = save_event(d);
    if (!event) {
      // No event leaves, so the dialog stays open with the text as typed; the error line was drawn
      // above and shows this from the next frame on.
      d.error = event.error();
      return std::nullopt;
    }
    return *event;
  }
  return trust;
}

}  // namespace tarnwick::scripts_dialog
