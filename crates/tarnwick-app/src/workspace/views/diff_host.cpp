// The session diff view in the central area: opening and closing it, its
// host steps each frame (the load request, the frame with its margin, the
// paste of a composed comment into the session's terminal) and its
// clean-up when the selection leaves its session or Escape is pressed.

#include <tarnwick_app/review/diff_view.hpp>

#include <chrono>
#include <expected>

#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/panels/git_lane.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_kb/store.hpp>

namespace tarnwick::app {

namespace {

using platform::lang::tr;
namespace dv = diff_view;

}  // namespace

void Workspace::open_diff(const std::string& id) {
  if (main_mode == tarnwick_core::ui_state::MainMode::Chat) return;
  // The knowledge-base view takes the central area before the diff does.
  kb_host::close_view(*this);
  plan_session.reset();
  if (diff_viewer_ && diff_viewer_->session_id == id) return;
  diff_viewer_ = std::make_shared<dv::DiffViewer>(id);
  telemetry().count(telemetry::Count::of(telemetry::Feature::Diff));
}

void Workspace::open_diff_on(const std::string& id, const std::string& path) {
  if (!selected_id) return;
  // The single-session view, whatever showed: the office, the debate's
  // grid or the knowledge base give way.
  leave_office();
  open_diff(id);
  if (!diff_viewer_ || diff_viewer_->session_id != id) return;
  diff_viewer_->expanded.insert(path);
  diff_viewer_->reveal_path = path;
  diff_viewer_->reveal_pending = true;
  diff_viewer_->dirty = true;
}

void Workspace::close_diff() { diff_viewer_.reset(); }

void Workspace::diff_clean_up() {
  if (!diff_viewer_) return;
  if (selected_id != diff_viewer_->session_id) {
    diff_viewer_.reset();
    return;
  }
  const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
  if (!keyboard_blocked() && !ImGui::IsAnyItemActive() && escape >= 0 && ImGui::IsKeyPressed(escape, false))
    diff_viewer_.reset();
}

void Workspace::show_diff(const std::string& id) {
  dv::DiffViewer& v = *diff_viewer_;
  std::expected<dv::LoadRequest, std::string> request =
      std::unexpected(std::string(tr("The session no longer exists", "La sesión ya no existe")));
  const tarnwick_core::model::Session* s = store.session(id);
  const tarnwick_core::model::Project* p = nullptr;
  if (s)
    for (const auto& project : store.state.projects)
      if (project.id == s->project_id) p = &project;
  if (s && p) {
    if (auto git = git_lane::request_for(*s, *p)) {
      dv::LoadRequest r{git->cwd, git->project_dir, git->worktree, git->base};
      if (knowledge_base()) {
        auto dir = tarnwick_kb::store::map_dir(tarnwick_core::session::state_dir_of(store.path), p->id);
        r.kb_dir = dir ? std::expected<std::filesystem::path, std::string>(*dir) : std::unexpected(dir.error().text());
      }
      request = std::move(r);
    } else {
      request = std::unexpected(std::string(tr("no git", "sin git")));
    }
  }
  request_repaint_after(dv::RELOAD_EVERY);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::BeginChild("diff_view_frame", ImVec2(0, 0), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  const dv::Outcome outcome = v.tick(request, std::chrono::steady_clock::now());
  ImGui::EndChild();
  ImGui::PopStyleVar();
  if (std::holds_alternative<dv::CloseView>(outcome)) {
    close_diff();
  } else if (const auto* paste = std::get_if<dv::Paste>(&outcome)) {
    auto pasted = terminals_ ? terminals_->paste(id, paste->text)
                             : std::expected<void, std::string>(std::unexpected(std::string("no terminal")));
    if (pasted) close_diff();
    else v.send_error = pasted.error();
  }
}

}  // namespace tarnwick::app
