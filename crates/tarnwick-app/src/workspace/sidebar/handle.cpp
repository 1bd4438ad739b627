// Applying the sidebar's actions: selections and dialogs open at once,
// store changes are written and a failed write is reported as "Could not
// <what>: <why>", and the operations of subsystems still to come say so.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <tuple>

#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_core/session/edit.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/control_dialog.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_app/telemetry/telemetry.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace sb = sidebar;
namespace session = tarnwick_core::session;

// Carries out one sidebar action on the workspace. handle_sidebar visits the action, and the
// matching arm opens a dialog, changes view state or writes through the store; the longer arms are
// methods of their own. Results of store writes end in report_failed when they hold an error,
// while success stays silent. Arms that work on a session's local copy first pass a shared gate
// that may refuse them. The view methods share main_mode, maximized, doc_viewer and editor, so the
// order in which they read and reset these matters.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// The guide lets handle_sidebar write Overload{...} without naming the lambdas' types. The merged
// call operators form the one callable std::visit needs, so an action type that no arm accepts is
// a compile error.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// `what` must be a translated verb phrase that fits after "Could not": "save the grid" with the
// reason "disk full" reads "Could not save the grid: disk full". The format is picked by language
// at run time, hence fmt::runtime, and both texts must keep the two placeholders in this order.
void Workspace::report_failed(std::string_view what, const std::string& why) {
  report(fmt::format(fmt::runtime(tr("Could not {}: {}", "No se pudo {}: {}")), what, why));
}

// The dialog's subject becomes the debate's topic; a plan debate needs the
// plan the metrics panel read for that session.
void Workspace::start_sidebar_debate(const sb::StartDebate& a) {
  namespace db = tarnwick_core::debate;
  db::Topic topic;
  switch (a.source.kind) {
    case sb::SourceChoice::SessionPlan: {
      // plan_file is unwrapped twice, since it may hold nothing or hold an empty value. Either
      // case gives an empty path, and debate_plan is still asked.
      const std::optional<std::filesystem::path> plan =
          panel_readings.plan_file && *panel_readings.plan_file ? **panel_readings.plan_file : std::optional<std::filesystem::path>();
      const std::optional<std::string> found = debate_run::debate_plan(store.session(a.session_id), panel_readings_of, plan);
      // Without a plan the method ends here with a message, so start_debate is not reached with an
      // empty plan topic.
      if (!found) {
        report(std::string(tr("No plan of this session is read. Open the session with the metrics panel visible.",
                              "No hay un plan leído de esta sesión. Abre la sesión con el panel de métricas visible.")));
        return;
      }
      topic = {db::Topic::Kind::Plan, *found};
      break;
    }
    case sb::SourceChoice::Question: topic = {db::Topic::Kind::Question, a.source.text}; break;
    // This kind carries no text; Question and PlanMode pass the action's text on unchanged.
    case sb::SourceChoice::AuthorWrites: topic = {db::Topic::Kind::AuthorWrites, {}}; break;
    case sb::SourceChoice::PlanMode: topic = {db::Topic::Kind::PlanMode, a.source.text}; break;
  }
  start_debate(a.session_id, a.reviewers, topic);
}

// The office view and back: it opens with the panels as they are (office-only
// mode starts only from the strip's toggle); leaving it ends office-only mode
// and closes a document beside the session. Each opening counts as a use.
void Workspace::toggle_office() {
  leave_debate_grid();
  // Taken before the two resets, which would otherwise wipe out the answer. In the office view
  // with a viewer open, split is true: the viewer closes, but the method does not go on to
  // leave_to_single, and the mode is set to Office again.
  const bool split = doc_viewer || editor;
  doc_viewer.reset();
  // An editor with unsaved changes is kept, so switching the view does not discard them.
  if (!editor_unsaved()) editor.reset();
  if (main_mode == tarnwick_core::ui_state::MainMode::Office && !split) {
    leave_to_single();
    return;
  }
  main_mode = tarnwick_core::ui_state::MainMode::Office;
  telemetry().count(telemetry::Count::of(telemetry::Feature::Office));
}

// The cloud status poll becomes due at once; a host without a running
// login check gets one.
void Workspace::check_cloud_host(const std::string& host_id) {
  // Forgetting the time of the last request is what makes the poll due; nothing is sent from this
  // line.
  cloud_poller.last_request.reset();
  // An entry in host_checks is not enough, because its state may be something other than a Task. A
  // second click during a running check returns here and does not start another one beside it.
  if (auto running = host_checks.find(host_id);
      running != host_checks.end() && std::holds_alternative<platform::window::task::Task<HostCheckResult>>(running->second.state)) {
    return;
  }
  start_login_check(host_id);
}

// At most one id is maximized. With "a" maximized, a call with "b" moves to "b", and a second call
// with "b" clears it.
void Workspace::toggle_maximized(const std::string& id) {
  if (maximized == id) maximized.reset();
  else maximized = id;
}

// The session fills the grid: added to it first when it is no member (a
// failed save ends it there), then the grid shows alone with the session
// maximized and selected. On the maximized session the grid comes back.
void Workspace::focus_in_grid(const std::string& id) {
  // Tested before anything else, so the second use on the same session touches neither the stored
  // grid nor the panels.
  if (maximized == id) {
    toggle_maximized(id);
    return;
  }
  const auto& members = store.state.grid.members;
  if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.session_id == id; })) {
    // The session is added to a copy, so when save_grid fails this method has not altered the
    // store's own grid.
    tarnwick_core::grid::Grid grid = store.state.grid;
    grid.add(id);
    if (auto saved = store.save_grid(std::move(grid)); !saved) {
      report_failed(tr("save the grid", "guardar la cuadrícula"), saved.error().text());
      return;
    }
  }
  // View state changes from here on, after the one step that can fail; a refused save leaves the
  // view as it was.
  peek_open = false;
  if (office_panels) {
    // office_panels holds the two visibility flags to put back. It is cleared right after, so the
    // same values are not applied a second time over later changes.
    std::tie(sidebar_shown, metrics_shown) = *office_panels;
    office_panels.reset();
  }
  doc_viewer.reset();
  editor.reset();
  leave_debate_grid();
  main_mode = tarnwick_core::ui_state::MainMode::Grid;
  // The case where this id was maximized has returned at the top, so the toggle is used here to
  // set it, not to clear it.
  toggle_maximized(id);
  selected_id = id;
}

// Shape: one arm per action; each either opens, selects or writes
// (reporting a failed write).
void Workspace::handle_sidebar(const sb::SidebarAction& action) {
  // Takes any result type that tests false on failure and offers error().text(), so the session
  // edits and the store's own writes share one report.
  auto edited = [&](std::string_view what, const auto& result) {
    if (!result) report_failed(what, result.error().text());
  };
  // An action on a session's local copy waits for a cloud job and refuses a session in the cloud.
  auto local_copy = [&](const std::string& id) {
    // The pointer is null for an unknown id, and the remote test allows for that. The refusal
    // comes first: a running cloud job is reported even for an unknown id, while an unknown id
    // alone gives false without a message.
    const auto* s = store.session(id);
    if (auto refused = local_copy_refusal(cloud_job.has_value(), s && s->remote.has_value())) {
      report(*refused);
      return false;
    }
    return s != nullptr;
  };
  // Exactly one arm runs, before std::visit returns, so capturing the local helpers by reference
  // is sound. A return inside an arm leaves that arm, not handle_sidebar.
  std::visit(
      Overload{
          [&](const sb::SelectSession& a) {
            // An id the store does not know is ignored, so the selection does not move to a
            // missing session.
            if (store.session(a.id)) select_session(a.id);
          },
          [&](const sb::RenameSession& a) { ask_rename(a.id); },
          [&](const sb::CopyText& a) {
            // ImGui's clipboard call needs a current context; without one the copy is skipped.
            if (ImGui::GetCurrentContext()) ImGui::SetClipboardText(a.text.c_str());
          },
          [&](const sb::RegenerateName& a) {
            edited(tr("regenerate the name", "regenerar el nombre"), session::regenerate_name(store, a.id));
          },
          [&](const sb::ChangeModel& a) { ask_model(a.id); },
          [&](const sb::SetPinned& a) {
            edited(a.pinned ? tr("pin the session", "fijar la sesión") : tr("unpin the session", "desfijar la sesión"),
                   session::set_pinned(store, a.id, a.pinned));
          },
          [&](const sb::SetSessionHidden& a) {
            edited(a.hidden ? tr("hide the session", "ocultar la sesión") : tr("show the session", "mostrar la sesión"),
                   session::set_hidden(store, a.id, a.hidden));
          },
          [&](const sb::EditControl& a) { ask_control(*this, a.id); },
          [&](const sb::CloseSession& a) { close_session(a.id); },
          [&](const sb::ForceReload& a) {
            if (!local_copy(a.id)) return;
            // The result has two levels: an error supplies its own text for the notice, while a
            // success holding false means the relaunch did not start and takes the text from
            // opening_refusal.
            const auto started = start_relaunch(a.id);
            if (!started) notice = started.error();
            else if (!*started) notice = opening_refusal();
          },
          [&](const sb::OpenTerminal& a) {
            // Opening a terminal and forking share derive_session; the flag is false here and true
            // for a fork.
            if (local_copy(a.id)) derive_session(a.id, false);
          },
          [&](const sb::ForkSession& a) {
            if (local_copy(a.id)) derive_session(a.id, true);
          },
          [&](const sb::ExtractPrompts& a) { save_as_prompt(a.id); },
          [&](const sb::ShareSession& a) { open_share(a.id); },
          [&](const sb::ShowBackups& a) {
            if (local_copy(a.id)) ask_backups(a.id);
          },
          [&](const sb::SetDependsOn& a) {
            edited(tr("set the dependency", "fijar la dependencia"), session::set_depends_on(store, a.id, a.target));
          },
          [&](const sb::SendToCloud& a) {
            // There is one dialog slot, so a dialog already open is kept and the request is
            // dropped.
            if (!dialog && store.session(a.id)) dialog = CloudSendDialog{.session_id = a.id};
          },
          [&](const sb::BringBack& a) {
            if (!dialog && store.session(a.id)) dialog = BringBackDialog{.session_id = a.id};
          },
          [&](const sb::DeleteSession& a) {
            if (local_copy(a.id)) ask_delete(a.id);
          },
          [&](const sb::SwitchAgent& a) { ask_switch(a.id, a.to, a.custom_agent); },
          [&](const sb::NewSession& a) { ask_new_session(a.project_id); },
          [&](const sb::ProjectScripts& a) { ask_scripts(a.project_id); },
          [&](const sb::InterruptProject& a) { ask_room(a.project_id, false); },
          [&](const sb::SetProjectHidden& a) {
            edited(a.hidden ? tr("hide the project", "ocultar el proyecto") : tr("show the project", "mostrar el proyecto"),
                   store.set_project_hidden(a.project_id, a.hidden));
          },
          [&](const sb::SaveSessionOrder& a) {
            edited(tr("save the order of the sessions", "guardar el orden de las sesiones"),
                   store.save_session_order(a.project_id, a.order));
          },
          [&](const sb::MoveProject& a) {
            edited(tr("move the project", "mover el proyecto"), store.move_project(a.project_id, a.to));
          },
          [&](const sb::ToggleMetrics&) { run_shortcut_action({shortcuts::ShortcutAction::Variant::ToggleMetrics, {}}); },
          [&](const sb::ToggleKnowledgeBase& t) {
            kb_host::toggle_view(*this, t.project_id);
          },
          [&](const sb::OpenReview&) { app_command_request = menu::AppCommand::ShowReview; },
          [&](const sb::AddProject&) { add_project(); },
          [&](const sb::GuidedNewProject&) {
            // The first-run wizard until the first guided project exists.
            if (!dialog) dialog = onboarding_view::guided_entry(*this);
          },
          [&](const sb::OpenUsage&) { app_command_request = menu::AppCommand::ShowUsage; },
          [&](const sb::ToggleOffice&) { toggle_office(); },
          [&](const sb::ToggleAppMode&) { toggle_app_mode(); },
          [&](const sb::ShowUpdate&) { update_notes_request = true; },
          [&](const sb::SetLeftTab& a) { left_tab = a.tab; },
          [&](const sb::ResumeConversation& a) { ask_resume(a.project_id); },
          [&](const sb::PickProjectIcon& a) { pick_project_icon(a.project_id); },
          [&](const sb::SetProjectIcon& a) {
            edited(tr("change the icon", "cambiar el icono"), store.set_project_icon(a.project_id, a.icon));
            // Rebuilt after the write, since it is derived from the store's projects; done earlier
            // it would still show the former icon.
            project_icons = sb::project_icons(store.state.projects);
          },
          [&](const sb::SetProjectColor& a) {
            edited(tr("change the colour", "cambiar el color"), store.set_project_color(a.project_id, a.color));
          },
          [&](const sb::RemoveProject& a) {
            edited(tr("remove the project", "quitar el proyecto"), store.remove_project(a.project_id));
          },
          [&](const sb::CheckCloudLogin& a) { check_cloud_host(a.host_id); },
          [&](const sb::CloudSettings&) { ask_settings(*this, settings_dialog::SettingsPage::Cloud); },
          [&](const sb::SetInGrid& a) {
            // As in focus_in_grid, the change is made on a copy that is then moved into save_grid.
            tarnwick_core::grid::Grid grid = store.state.grid;
            if (a.in_grid) grid.add(a.id);
            else grid.remove(a.id);
            edited(tr("save the grid", "guardar la cuadrícula"), store.save_grid(std::move(grid)));
          },
          [&](const sb::SetCardSpan& a) {
            tarnwick_core::grid::Grid grid = store.state.grid;
            // The search stops at the first member with this id. If there is none, the grid is
            // saved with its spans unchanged.
            for (auto& member : grid.members) {
              if (member.session_id == a.id) {
                member.span = a.span;
                break;
              }
            }
            edited(tr("save the grid", "guardar la cuadrícula"), store.save_grid(std::move(grid)));
          },
          [&](const sb::FocusInGrid& a) { focus_in_grid(a.id); },
          [&](const sb::StartDebate& a) { start_sidebar_debate(a); },
      },
      action);
}

}  // namespace tarnwick::app
