// The office in the Workspace: its borrowed view of the frame's data, the
// screen with its one action carried out (open in the peek window, resume
// or interrupt a room, store the world, office-only panels, back to the
// terminal), and the pictures for the notch's office tile.

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>
#include <variant>

#include <platform/lang.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/pemma/link.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
using tarnwick_core::ui_state::MainMode;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;


}  // namespace

office_view::OfficeView Workspace::office_view() const {
  const debate_run::DebateRun* run = debates_ && debates_->run ? &*debates_->run : nullptr;
  std::set<std::string> debating;
  if (run) {
    std::vector<std::pair<std::string, tarnwick_core::debate::ReviewerSpec>> reviewers;
    if (run->runner)
      for (const auto& r : run->runner->reviewers()) reviewers.emplace_back(r.session_id, r.choice());
    debating = office_view::debating(run->debate, reviewers);
  }
  return office_view::OfficeView{
      .selected = selected_id,
      .debating = std::move(debating),
      .store = store,
      .liveness = statuses,
      .agent_states = agent_states,
      .changes = branch_changes,
      .details = lookup_failures,
      .titles = titles,
      .clocks = *wait_clock,
      .stuck = stuck_sessions(),
      .icons = project_icons,
      .world = store.state.settings.office_world.value_or(tarnwick_core::office::World::Office),
      .office_only = office_panels.has_value(),
      .debate = run ? &run->debate : nullptr,
  };
}

void Workspace::show_office() {
  if (!office_state) office_state = office_view::OfficeState{};
  // The scene is taken out while the view borrows the Workspace.
  office_view::OfficeScene scene = std::move(office_state->scene);
  std::optional<office_view::OfficeAction> action = office_view::show(office_view(), scene, window());
  office_state->scene = std::move(scene);
  if (action) {
    std::visit(Overload{
                   [&](const office_view::Open& a) { peek(a.session_id); },
                   [&](const office_view::Back&) { leave_office(); },
                   [&](const office_view::TogglePanels&) {
                     if (office_panels) {
                       std::tie(sidebar_shown, metrics_shown) = *office_panels;
                       office_panels.reset();
                     } else {
                       office_panels = std::pair(sidebar_shown, metrics_shown);
                       sidebar_shown = false;
                       metrics_shown = false;
                     }
                   },
                   [&](const office_view::InterruptRoom& a) { ask_room(a.project_id, false); },
                   [&](const office_view::ResumeRoom& a) { ask_room(a.project_id, true); },
                   [&](const office_view::SetWorld& a) {
                     tarnwick_core::settings::Settings edited = store.state.settings;
                     edited.office_world = a.world;
                     if (auto failed = save_settings(std::move(edited))) {
                       report(*failed);
                       return;
                     }
                     // An open settings dialog keeps the choice when it is saved.
                     if (dialog)
                       if (auto* settings = std::get_if<SettingsDialog>(&*dialog)) settings->form.office_world = a.world;
                   },
                   [&](const office_view::OpenDoc& a) { open_debate_doc(a.path); },
               },
               *action);
  }
  show_peek_window();
}

void Workspace::leave_office() {
  kb_host::close_view(*this);
  leave_to_single();
  if (debates_ && debates_->run) debates_->run->show_grid = false;
}

// A debate file opens in the author's folder, as the author sees it.
void Workspace::open_debate_doc(const std::filesystem::path& path) {
  const tarnwick_core::model::Session* author =
      debates_ && debates_->run ? store.session(debates_->run->debate.author) : nullptr;
  if (!author) {
    report(author_gone_text());
    return;
  }
  const std::filesystem::path joined = author->cwd / path;
  select_session(author->id);
  leave_office();
  open_doc(joined);
}

// Shape: wanted and running, at most once a second; rooms; render; hand
// over; the next picture is asked for a second later while the notch wants
// them.
void Workspace::send_office_to_pemma(pemma::Pemma& link) {
  if (!link.started() || !link.office_wanted() || !link.child()) return;
  if (!office_state) office_state = office_view::OfficeState{};
  const double now = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
  const auto again = std::chrono::milliseconds(std::lround(pemma::OFFICE_PICTURE_PERIOD * 1000));
  if (!pemma::office_picture_due(now, office_state->last_picture)) {
    request_repaint_after(again);
    return;
  }
  office_state->last_picture = now;
  const auto rooms = office_view::rooms(office_view());
  if (!rooms.empty()) {
    const bool grey = office_view::palette().grey_projects;
    link.office(office_state->snapshot.render(rooms, office_view::project_colours(store, grey), now));
  }
  request_repaint_after(again);
}

}  // namespace tarnwick::app
