// Usage, cost and quota in the frame: opening the usage window, the phase
// that takes the quota reader's outcomes, the quota bar's strip, and the
// phase that polls the usage loader and draws the window while it is open.

#include <tarnwick_app/workspace/usage.hpp>

#include <imgui.h>

#include <chrono>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/usage/quota_bar.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {

namespace {

constexpr float QUOTA_BAR_HEIGHT = 22;

}  // namespace

bool Workspace::open_usage() {
  if (!usage_ || dialog || any_window_open()) return false;
  UsageFeature& u = *usage_;
  const auto today = tarnwick_core::usage::aggregate::LocalZone().today();
  u.window.open_on(today, store.state.projects, env ? env->worktrees_root : std::filesystem::path());
  u.loader.request_scan();
  u.loader.load_prices_once();
  u.loader.request_prs(u.window.week);
  return true;
}

// After the wheel repair run: the quota reader's outcomes into the bar's
// slots; a status-line failure becomes the workspace notice.
void Workspace::quota_results() {
  if (!usage_) return;
  if (auto text = quota_loader::take_outcomes(usage_->quota)) notice = std::move(*text);
}

float Workspace::quota_strip() {
  if (!usage_) return 0;
  const float height = QUOTA_BAR_HEIGHT * zoom_;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginChild("quota-strip", ImVec2(-metrics_width_, height), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const quota_loader::QuotaLoader& q = usage_->quota;
  if (quota_bar::show(q.claude, q.codex, std::chrono::system_clock::now())) q.request_refresh();
  ImGui::EndChild();
  // The main area starts right under the strip, at its left edge (a new line
  // would start at the window's left edge, under the sidebar).
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
  return height;
}

// While the window is open: the loader's progress and results, the window
// drawn from them, its week request, and a redraw every 100 ms while jobs run.
void Workspace::usage_window() {
  if (!usage_) return;
  UsageFeature& u = *usage_;
  std::erase_if(u.opening, [](const auto& job) { return job.poll().has_value(); });
  if (!u.window.open) return;
  usage_loader::UsageLoader& l = u.loader;
  l.poll();
  usage_window::UsageView view;
  if (l.scan) view.progress = std::pair{l.scan->done, l.scan->total};
  view.prs = &l.prs;
  view.files = l.files;
  view.skipped = l.skipped;
  view.generation = l.generation;
  view.error = l.scan_error;
  auto prices = l.prices_status();
  if (const auto* table = std::get_if<const usage_loader::Prices*>(&prices)) view.prices = *table;
  else view.prices_note = std::get<std::string>(prices);
  view.prices_loading = !l.prices.has_value();
  usage_window::UsageOutcome outcome;
  if (begin_modal("usage_window")) {
    const bool close = close_requested();
    outcome = u.window.show(view, close);
    if (!u.window.open) ImGui::CloseCurrentPopup();
    end_modal();
  }
  if (outcome.kind == usage_window::UsageOutcome::Kind::WeekChanged) l.request_prs(outcome.week);
  if (outcome.open_link) {
    if (auto job = spawn_open_url(*outcome.open_link)) u.opening.push_back(std::move(*job));
    else app_log::error("Could not open the pull request: " + job.error().text());
  }
  if (l.busy()) request_repaint_after(std::chrono::milliseconds(100));
}

}  // namespace tarnwick::app
