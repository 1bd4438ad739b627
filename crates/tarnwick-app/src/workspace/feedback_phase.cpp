// The feedback window in the frame: its opening from the Help menu and the
// phase that shows it every frame (it draws nothing while closed).

#include <tarnwick_app/feedback/feedback_dialog.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

void Workspace::open_feedback() {
  if (feedback_ && feedback_->open) return;
  if (dialog || any_window_open()) return;
  if (!feedback_) feedback_ = std::make_shared<feedback_dialog::FeedbackWindow>();
  feedback_->open_window();
}

void Workspace::feedback_phase() {
  if (feedback_) feedback_->show();
}

}  // namespace tarnwick::app
