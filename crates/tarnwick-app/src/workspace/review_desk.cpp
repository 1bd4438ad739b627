// The review window in the frame: its opening, the loader's poll every
// frame (open or not, so a merge's end is seen), the window while open and
// what the user did in it.

#include <tarnwick_app/workspace/review_desk.hpp>

#include <chrono>

#include <imgui.h>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

namespace rw = review_window;

void Workspace::open_review() {
  if (dialog || any_window_open() || main_mode == tarnwick_core::ui_state::MainMode::Chat) return;
  if (!review_) review_ = std::make_shared<ReviewDesk>();
  // Every session, hidden ones and those of hidden projects too, by project in stored order.
  std::vector<const tarnwick_core::model::Session*> sessions;
  for (const auto& of_project : store.sessions_by_project()) sessions.insert(sessions.end(), of_project.begin(), of_project.end());
  rw::open(review_->window, review_->loader, review_loader::review_targets(sessions, store.state.projects, titles));
}

bool Workspace::merge_running() const { return review_ && review_->loader.merge_task.has_value(); }

bool Workspace::review_open() const { return review_ && review_->window.open; }

// Shape: the loader's results; then, while open, the modal with the
// window's content and its action carried out.
void Workspace::review_frame() {
  if (!review_) return;
  ReviewDesk& desk = *review_;
  desk.loader.update_busy = update_installing;
  if (desk.loader.poll()) request_repaint_after(std::chrono::milliseconds(100));
  if (!desk.window.open) return;
  const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
  if (!begin_modal("review_window")) return;
  const bool close = close_requested();
  const rw::ReviewAction action = rw::show(desk.window, desk.loader, area.x, area.y, close);
  if (const auto* link = std::get_if<rw::OpenUrl>(&action)) {
    if (auto job = spawn_open_url(link->url); !job) report(job.error().text());
  } else {
    rw::apply(desk.window, desk.loader, action);
  }
  if (!desk.window.open) ImGui::CloseCurrentPopup();
  end_modal();
}

}  // namespace tarnwick::app
