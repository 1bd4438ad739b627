// The window's chrome phases: the Dock badge (the window icon), the sidebar
// strip, the central area's frame with the notice card under it (the views
// are in views/main_area.cpp), the one modal dialog and the mouse-wheel repair alert.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/motion.hpp>
#include <platform/window/replay.hpp>
#include <platform/window/titlebar.hpp>
#include <platform/desktop/dock.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/control/control_bar.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/dock_window.hpp>
#include <tarnwick_app/terminal/wheel_fix_dialog.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/side_panel.hpp>
#include <tarnwick_app/workspace/views/metrics_tabs.hpp>
#include <tarnwick_app/workspace/views/notice_card.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/incidents.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;

constexpr float TITLE_STRIP = 28;
constexpr float NOTICE_GAP = 8;  ///< around the notice card in its bottom area, points

using platform::desktop::dock::DockState;
using tarnwick_core::agent_state::AgentState;

// The Dock state of an active session's agent.
DockState dock_state(AgentState state) {
  switch (state) {
    case AgentState::Busy: return DockState::Working;
    case AgentState::Permission:
    case AgentState::Question: return DockState::NeedsYou;
    case AgentState::Idle: return DockState::Finished;
    case AgentState::Error: return DockState::Error;
  }
  return DockState::Error;
}

}  // namespace

// Only an active session with a known agent state marks the row. The agent
// states are kept for the sessions that run, so those are walked rather than
// every session (a walk of thousands, every frame). A state can outlive its
// session's record; the row's sessions are looked for in the store, and a row
// none of them is in gives way to the next.
std::optional<std::uint8_t> Workspace::dock_row() const {
  using platform::desktop::dock::dock_row;
  std::vector<std::pair<DockState, const std::string*>> marked;
  for (const auto& [id, state] : agent_states) {
    const auto status = statuses.find(id);
    if (status != statuses.end() && status->second == Status::Active) marked.emplace_back(dock_state(state), &id);
  }
  while (!marked.empty()) {
    std::vector<std::optional<DockState>> marks;
    marks.reserve(marked.size());
    for (const auto& mark : marked) marks.emplace_back(mark.first);
    const std::optional<std::uint8_t> row = dock_row(marks);
    if (!row) return std::nullopt;
    bool stored = false;
    std::erase_if(marked, [&](const auto& mark) {
      if (dock_row({mark.first}) != row) return false;
      stored = stored || store.session(*mark.second) != nullptr;
      return true;
    });
    if (stored) return row;
  }
  return std::nullopt;
}

// The window icon follows the most urgent session; a turning mark asks for
// the frame of its next step.
void Workspace::dock_badge() {
  if (!dock) return;
  if (auto next = dock->apply(dock_row(), ImGui::GetTime())) request_repaint_after(*next);
}

// The repair alert, while it shows: its one event of the frame is carried out here.
void Workspace::wheel_alert() {
  record_finished_run();
  wheel_fix::WheelAlert& alert = wheel_run.alert;
  if (alert.phase == wheel_fix::Phase::Hidden) return;
  using Step = wheel_fix_dialog::Step;
  static constexpr Step STEPS[] = {Step::ReadingVersion, Step::RunningUpdate, Step::CheckingVersion};
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  wheel_fix_dialog::DialogData data{
      .alert = &alert,
      .step = wheel_run.log.stage && *wheel_run.log.stage < 3 ? STEPS[*wheel_run.log.stage] : Step::Starting,
      .output = wheel_run.log.lines,
      .elapsed_seconds = wheel_run.started ? double(std::chrono::duration_cast<std::chrono::seconds>(now - *wheel_run.started).count()) : 0,
      .codex_before = wheel_run.codex_before,
      .codex_after = wheel_run.codex_after,
      .report_copied = wheel_run.report_copied};
  // The elapsed time and the progress move on by themselves.
  if (alert.phase == wheel_fix::Phase::Updating || alert.phase == wheel_fix::Phase::Reloading) {
    request_repaint_after(std::chrono::seconds(1));
  }
  data.label = [this](const std::string& id) {
    const tarnwick_core::model::Session* s = store.session(id);
    return s ? titles::display_name(*s, titles) : id;
  };
  if (auto event = wheel_fix_dialog::show(data)) {
    apply_alert_event(*event);
    record_finished_run();
    request_repaint_after(std::chrono::milliseconds(0));
  }
}

void Workspace::apply_alert_event(const wheel_fix::AlertEvent& event) {
  wheel_fix::WheelAlert& alert = wheel_run.alert;
  using Kind = wheel_fix::AlertEvent::Kind;
  switch (event.kind) {
    case Kind::CopyReport: copy_incident_report(); break;
    case Kind::Close:
      if (alert.phase != wheel_fix::Phase::Failed && alert.phase != wheel_fix::Phase::StillLost &&
          alert.phase != wheel_fix::Phase::Done)
        break;
      alert.close();
      wheel_run.report_copied = false;
      break;
    case Kind::Relaunch:
      if (opening(event.session_id)) {
        notice = std::string(tr("Wait for the session to finish opening.", "Espera a que termine la apertura en curso."));
      } else if (alert.confirm(event.session_id)) {
        relaunch_or_settle(event.session_id);
      }
      break;
    case Kind::Postpone: alert.postpone(event.session_id); break;
  }
}

// The left and right panels at their eased widths;
// the central area takes what is left between them.
void Workspace::side_panels() {
  top_margin_ = TITLE_STRIP;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  content_height_ = avail.y;
  sidebar_width_ = metrics_width_ = 0;
  const double now = ImGui::GetTime();
  const bool reduced = platform::window::motion::REDUCED.load();
  const float left_open = platform::window::motion::eased(sidebar_panel_.open, sidebar_shown, now, PANEL_EASE_SECONDS, reduced);
  const float right_open = platform::window::motion::eased(
      metrics_panel_.open, main_mode != tarnwick_core::ui_state::MainMode::Chat && metrics_shown, now, PANEL_EASE_SECONDS, reduced);
  const tarnwick_core::layout::PanelWidths layout = store.layout();
  const float content = avail.x / zoom_;
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.glass ? ImVec4(0, 0, 0, 0) : c.surface.vec4());
  if (left_open > 0) {
    // Sized beside the right panel as it last stood, or as the layout keeps it.
    const float right = metrics_panel_.width.value_or(panel_size(content, METRICS_LIMITS, layout.metrics, 0).width);
    const PanelSize size = panel_size(content, SIDEBAR_LIMITS, layout.sidebar, right);
    const PanelFrame frame{.id = "sidebar",
                           .edge = HandleEdge::Right,
                           .start_width = size.width,
                           .minimum = SIDEBAR_LIMITS.minimum,
                           .largest = size.largest,
                           .fraction = left_open,
                           .zoom = zoom_,
                           .height = content_height_};
    const PanelShown shown = show_side_panel(sidebar_panel_, frame, [&] { sidebar_or_kept(drawn_width(sidebar_panel_, frame)); });
    sidebar_width_ = shown.drawn;
    if (shown.drag_ended) save_panel_width(&tarnwick_core::layout::PanelWidths::sidebar, *sidebar_panel_.width);
  }
  if (right_open > 0) {
    const PanelSize size = panel_size(content, METRICS_LIMITS, layout.metrics, sidebar_width_ / zoom_);
    const PanelFrame frame{.id = "metrics",
                           .edge = HandleEdge::Left,
                           .start_width = size.width,
                           .minimum = METRICS_LIMITS.minimum,
                           .largest = size.largest,
                           .fraction = right_open,
                           .zoom = zoom_,
                           .height = content_height_};
    metrics_width_ = drawn_width(metrics_panel_, frame);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + avail.x - metrics_width_, origin.y));
    const PanelShown shown = show_side_panel(metrics_panel_, frame, [&] { draw_metrics(metrics_width_, content_height_); });
    if (shown.drag_ended) save_panel_width(&tarnwick_core::layout::PanelWidths::metrics, *metrics_panel_.width);
  }
  ImGui::PopStyleColor();
  ImGui::SetCursorScreenPos(ImVec2(origin.x + sidebar_width_, origin.y));
}

// Under a modal dialog the sidebar takes no input, and a frame of the
// dialog need not lay it out again: it is put back as last drawn, and drawn
// anew every few frames (every frame while it changes), or at once when the
// zoom, theme or language changed; a window that goes idle draws it once
// more within a second. Not while a drag of one of its rows is under way:
// the drag ends in the sidebar's own drawing.
void Workspace::sidebar_or_kept(float width) {
  const bool covered = platform::window::replay::under_modal() && !project_drag_ && !session_drag_;
  draw_or_put_back(sidebar_replay_, covered, [&] { draw_sidebar(width, content_height_); });
}

void Workspace::draw_or_put_back(platform::window::replay::Replay& replay, bool may_put_back,
                                 const std::function<void()>& body) {
  const std::uint64_t look = std::uint64_t(std::bit_cast<std::uint32_t>(zoom_)) << 16 |
                             std::uint64_t(theme::current_theme()) << 1 | (platform::lang::spanish() ? 1 : 0);
  const auto shown = replay.show(may_put_back, look, body);
  if (!shown.drawn) request_repaint_after(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(shown.fresh_for)));
}

void Workspace::save_panel_width(std::optional<std::uint16_t> tarnwick_core::layout::PanelWidths::*which, float points) {
  const std::uint16_t width = stored_width(points);
  if (store.state.layout.*which == width) return;
  store.state.layout.*which = width;
  save_arrangement(SaveKind::PanelWidth);
}

void Workspace::central_and_dialog() {
  draw_main(content_height_);
  show_dialog();
}

// The right panel's frame around the metrics panel: the theme's panel fill
// with a 1-point border at the theme's corner radius (and the glass theme's
// shadow) from the panel's inner edge to 8 points short of the window's
// right and bottom edges, below the title strip; inside it, 12 points in on
// every side, the Panel/Files/Trajectory strip and the shown tab's body,
// which slides in from the side of the tab it replaces.
void Workspace::draw_metrics(float width, float height) {
  const theme::ThemeColors& c = theme::current();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const float top = top_margin_ * zoom_, outer = 8 * zoom_, margin = 12 * zoom_;
  const ImVec2 min(origin.x, origin.y + top);
  const ImVec2 max(std::max(origin.x + width - outer, min.x + 1), std::max(origin.y + height - outer, min.y + 1));
  notice_card::frame(draw, min, max, c.panel);
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("title-strip", ImVec2(width, std::max(top, 1.0f)));
  platform::window::titlebar::handle(window());
  ImGui::SetCursorPos(ImVec2(margin, top + margin));
  const ImVec2 inner(std::max(max.x - min.x - 2 * margin, 1.0f), std::max(max.y - min.y - 2 * margin, 1.0f));
  ImGui::BeginChild("metrics-frame", inner, false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  using tarnwick_core::ui_state::RightTab;
  const std::string panel = std::string(tr("Panel", "Panel")), files = std::string(tr("Files", "Archivos")),
                    steps = std::string(tr("Trajectory", "Trayectoria"));
  const std::pair<int, std::string_view> tabs[] = {
      {int(RightTab::Panel), panel}, {int(RightTab::Files), files}, {int(RightTab::Trajectory), steps}};
  int current = int(right_tab);
  platform::window::motion::TabColors colors{c.on_accent.vec4(), c.accent.u32()};
  if (platform::window::motion::tab_strip("right-tabs", tabs, current, colors)) {
    right_tab = RightTab(current);
    if (right_tab == RightTab::Trajectory) trajectory_reads();  // its loaders start in this frame
  }
  ImGui::Dummy(ImVec2(0, 6));
  const metrics_tabs::Slide slide = metrics_tabs::slide(metrics_tabs::position(right_tab));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * slide.alpha);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + slide.shift);
  const ImVec2 body(inner.x, std::max(ImGui::GetContentRegionAvail().y, 1.0f));
  const char* id = right_tab == RightTab::Panel ? "right-panel" : right_tab == RightTab::Files ? "right-files" : "right-trajectory";
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoBackground;
  if (right_tab == RightTab::Panel) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::BeginChild(id, body, false, flags);
  if (right_tab == RightTab::Panel) {
    show_metrics();
  } else if (right_tab == RightTab::Files && left_tab == tarnwick_core::ui_state::LeftTab::Files && sidebar_shown) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextWrapped("%s", std::string(tr("The tree is open in the left panel.", "El árbol está abierto en el panel izquierdo.")).c_str());
    ImGui::PopStyleColor();
  } else if (right_tab == RightTab::Files) {
    draw_files_tab();
  } else {
    show_trajectory_tab();
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::EndChild();
  theme::glass_pane(draw, "metrics", min, max);
}

// The computer-control strip over the main view, while control is on in a
// session or stopped; its button stops or resumes control. Its height. A
// session's control changes only through the store's operations (the
// control dialog's save, a new session, an agent switch), each of which
// moves its content mark: the walk of every session is made once per change,
// not once per frame.
float Workspace::control_strip() {
  if (!control_on_ || !control_on_->first.stands_for(store)) {
    control_on_.emplace(tarnwick_core::store::ContentMark::of(store), control_ui::bar_shown(false, store.state.sessions));
  }
  if (!control_stopped && !control_on_->second) return 0;
  const float height = control_ui::BAR_HEIGHT * zoom_;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginChild("control-strip", ImVec2(-metrics_width_, height), false, ImGuiWindowFlags_NoScrollbar);
  if (auto action = control_ui::stop_bar(control_stopped)) set_control_stopped(*action == control_ui::StopAction::Stop);
  ImGui::EndChild();
  // What follows starts right under the strip, at its left edge: a new line
  // would start at the window's left edge, and the main area begun there
  // would lie over the sidebar and take its clicks.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + height));
  return height;
}

// The central area's frame; `show_main` draws the view of the main mode in
// it. A pending workspace notice takes a bottom area of its own under it, so
// the card hides nothing of the view; its OK empties the notice.
void Workspace::draw_main(float height) {
  const float width = std::max(ImGui::GetContentRegionAvail().x - metrics_width_, 1.0f);
  const float gap = NOTICE_GAP * zoom_;
  const float card = notice ? notice_card::height(*notice, std::max(width - 2 * gap, 1.0f)) : 0;
  const float bottom = notice ? card + 2 * gap : 0;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  float strip = control_strip();
  strip += quota_strip();
  ImGui::BeginChild("main", ImVec2(-metrics_width_, std::max(height - strip - bottom, 1.0f)), false, ImGuiWindowFlags_NoScrollbar);
  show_main();
  ImGui::EndChild();
  if (notice) {
    // The area spans the gaps too, so the glass theme's shadow shows in them.
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + height - bottom));
    ImGui::BeginChild("notice", ImVec2(std::max(width - gap, 1.0f), bottom), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::SetCursorPos(ImVec2(gap, gap));
    if (show_notice(*notice)) notice.reset();
    ImGui::EndChild();
  }
  ImGui::PopStyleColor();
}

}  // namespace tarnwick::app
