// The prompt library in the frame: its opening, the phase that takes the
// loader's answers and the picker's, draws the window while it is open and
// carries out what the user did in it.

#include <tarnwick_app/workspace/prompt_library.hpp>

#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <tarnwick_app/feedback/feedback_dialog.hpp>
#include <tarnwick_app/share/share_feature.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_app/workspace/scheduled.hpp>
#include <tarnwick_app/workspace/usage.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace fp = platform::desktop::file_picker;
namespace pw = prompts_window;
namespace pl = prompts_loader;
using pw::ActionKind;

std::string str(std::string_view s) { return std::string(s); }

// Starts a picker of the window; a picker that cannot start says why.
void start_pick(PromptLibrary& lib, fp::Request request, std::optional<std::string> export_id) {
  auto picker = fp::Picker::start(std::move(request));
  if (!picker) {
    lib.window.notice.reset();
    lib.window.error = picker.error();
    return;
  }
  lib.pick = PromptPick{std::move(*picker), std::move(export_id)};
}

// The picker's answer, once it is there: a chosen path starts the export
// or import job; a cancelled picker does nothing; a failed one says why.
void take_pick(PromptLibrary& lib) {
  if (!lib.pick) return;
  auto answer = lib.pick->picker.poll();
  if (!answer) return;
  PromptPick pick = std::move(*lib.pick);
  lib.pick.reset();
  if (!*answer) {
    lib.window.notice.reset();
    lib.window.error = answer->error();
    return;
  }
  if (!**answer) return;
  const std::filesystem::path& path = ***answer;
  if (pick.export_id) pw::start(lib.window, lib.loader, pl::Export{*pick.export_id, path});
  else pw::start(lib.window, lib.loader, pl::Import{path});
}

}  // namespace

bool Workspace::any_window_open() const {
  return (prompts_ && prompts_->window.open) || (scheduled_ && scheduled_->window.open) || review_open() ||
         (usage_ && usage_->window.open) ||
         wheel_run.alert.phase != wheel_fix::Phase::Hidden || (feedback_ && feedback_->open) || share_open() ||
         editor_ask.has_value() || (explorer && explorer->dialog());
}

pw::PromptsWindow* Workspace::prompt_window() const { return prompts_ ? &prompts_->window : nullptr; }

bool Workspace::open_prompts() {
  if (dialog || any_window_open() || editor_unsaved() || wheel_run.update) return false;
  reset_prompts();
  return true;
}

void Workspace::reset_prompts() {
  if (!prompts_) {
    prompts_ = std::make_shared<PromptLibrary>();
    const auto state_dir = store.path.has_parent_path() ? store.path.parent_path() : std::filesystem::path(".");
    prompts_->loader.store.dir = state_dir / "prompts";
  }
  prompts_->window = pw::PromptsWindow{};
  prompts_->window.open = true;
  ++prompts_->loader.generation;
  pw::start(prompts_->window, prompts_->loader, pl::List{});
}

bool Workspace::prompts_over_share() const {
  return prompts_ && prompts_->window.open && share_ && share_->window.open;
}

void Workspace::save_as_prompt(const std::string& id) {
  const auto* session = store.session(id);
  if (!session) return;
  // Only a transfer of this session moves the files it reads.
  if (auto refused = local_copy_refusal(cloud_job && cloud_job->session_id == id, session->remote.has_value())) {
    report(*refused);
    return;
  }
  auto source = env ? pl::transcript_source(*session, *env) : std::nullopt;
  if (!open_prompts()) return;
  pw::PromptsWindow& w = prompts_->window;
  if (!source) {
    w.notice.reset();
    w.error = str(tr("This agent has no transcript that tarnwick can read.",
                     "Este agente no tiene una transcripción que tarnwick pueda leer."));
    return;
  }
  pw::start(w, prompts_->loader, pl::Transcript{std::move(*source)});
}

void Workspace::apply_prompts_action(const pw::PromptsAction& action) {
  if (!prompts_) return;
  PromptLibrary& lib = *prompts_;
  pw::PromptsWindow& w = lib.window;
  switch (action.kind) {
    case ActionKind::None: break;
    case ActionKind::Close: w.open = false; break;
    case ActionKind::Select: pw::select(w, action.id); break;
    case ActionKind::New: pw::clear_form(w); break;
    case ActionKind::Save:
      if (w.selected) pw::start(w, lib.loader, pl::Update{*w.selected, w.title, w.body});
      else pw::start(w, lib.loader, pl::Create{w.title, w.body});
      break;
    case ActionKind::Delete: w.confirm_delete = w.selected.has_value(); break;
    case ActionKind::CancelDelete: w.confirm_delete = false; break;
    case ActionKind::ConfirmDelete:
      w.confirm_delete = false;
      if (w.selected) pw::start(w, lib.loader, pl::Delete{*w.selected});
      break;
    case ActionKind::Export:
      if (!w.selected || lib.pick) break;
      start_pick(lib, {fp::Kind::Save, str(tr("Export prompt", "Exportar prompt")), {},
                       platform::paths::home() / (*w.selected + ".md")},
                 *w.selected);
      break;
    case ActionKind::Import:
      if (lib.pick) break;
      start_pick(lib, {fp::Kind::Open, str(tr("Import prompt", "Importar prompt")), {{"Markdown", {"*.md"}}}, {}},
                 std::nullopt);
      break;
    case ActionKind::Insert: {
      const std::string text(pw::insert_text(w.body));
      if (text.empty() || !selected_id || !pane_attached(*selected_id) || !terminals_) break;
      auto pasted = terminals_->paste(*selected_id, text);
      if (pasted) {
        w.open = false;
      } else {
        w.notice.reset();
        w.error = pasted.error();
      }
      break;
    }
  }
}

// Shape: the loader's answers and the picker's; then, while open, the
// modal with the window's content and its action carried out.
void Workspace::prompt_library() {
  // Opened from the share window, the library is drawn inside it (a modal
  // over that modal), by the share window's phase.
  if (!prompts_ || prompts_over_share()) return;
  prompt_library_window();
}

void Workspace::prompt_library_window() {
  if (!prompts_) return;
  PromptLibrary& lib = *prompts_;
  if (!lib.loader.pending.empty()) {
    for (const auto& result : lib.loader.poll()) pw::receive(lib.window, result);
  }
  take_pick(lib);
  if (!lib.window.open) return;
  const pw::Flags flags{lib.loader.loading(), lib.loader.writing(), selected_id && pane_attached(*selected_id),
                        lib.pick.has_value()};
  const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
  if (!begin_modal("prompts_window")) return;
  const bool close = close_requested();
  const pw::PromptsAction action =
      pw::show(lib.window, pw::window_width(area.x), pw::column_height(area.y), flags, close);
  apply_prompts_action(action);
  if (!lib.window.open) ImGui::CloseCurrentPopup();
  end_modal();
}

}  // namespace tarnwick::app
