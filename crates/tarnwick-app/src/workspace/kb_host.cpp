/*
 * Connects the Workspace to its knowledge base: build requests go from the store's projects and
 * sessions to a map worker, document requests go to a second worker, and the frame's phases bring
 * the replies back into one shared KbFeature. Until the first frame is shown, builds are only
 * marked and held back; first_frame_shown releases them. start has to run before start_docs, which
 * puts its worker into the feature that start creates. show_view draws the open view and turns the
 * user's actions into builds, document jobs and saved choices.
 */
#include <tarnwick_app/workspace/kb_host.hpp>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/titlebar.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/workspace/panels/kb_card.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::app::kb_host {

namespace {

using platform::lang::tr;
namespace model = tarnwick_core::model;

std::filesystem::path state_dir(const Workspace& ws) { return tarnwick_core::session::state_dir_of(ws.store.path); }

// The pointer leads into the store's own project list, so it must not be kept across a change of
// that list. An id that is not listed gives null.
const model::Project* project(const Workspace& ws, const std::string& id) {
  for (const auto& p : ws.store.state.projects)
    if (p.id == id) return &p;
  return nullptr;
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A failed read is logged and leaves the last known count in place, rather than showing zero.
void count_pending(Workspace& ws, KbFeature& kb) {
  auto pending = kb_worker::pending_memory(state_dir(ws));
  if (pending) kb.pending_facts = pending->size();
  else app_log::line(tarnwick_core::applog::Level::Error, fmt::format("Could not count the pending global facts: {}", pending.error()));
}

// Every project's build, each project's sessions gathered in one pass.
void build_all(Workspace& ws) {
  KbFeature* kb = ws.kb_feature();
  if (!kb) return;
  const auto& projects = ws.store.state.projects;
  // Before the first frame the projects are only marked Building. Their ids are not added to the
  // deferred list, because first_frame_shown goes through all projects itself while the setting is
  // on.
  if (kb->deferred) {
    for (const auto& p : projects) kb->worker.statuses[p.id] = kb_worker::Building{};
    return;
  }
  // The groups are matched to the projects by index, so this relies on sessions_by_project giving
  // one group per project in the store's project order.
  const auto grouped = ws.store.sessions_by_project();
  for (std::size_t i = 0; i < projects.size(); ++i) kb->worker.queue(kb_worker::request_of(projects[i], grouped[i]));
}

}  // namespace

// Agent::Custom, for example, is not on the list and gives none, so the confirm step then starts
// without a preset agent.
auto reader_agent(std::optional<model::Agent> stored) -> std::optional<model::Agent> {
  using A = model::Agent;
  if (!stored) return std::nullopt;
  for (A a : {A::ClaudeCode, A::Codex, A::Cursor, A::OpenCode, A::Grok, A::Antigravity})
    if (*stored == a) return a;
  return std::nullopt;
}

// The two saves are separate steps: when the settings cannot be written, the agent choice saved
// before them stays saved.
auto save_reader_choice(tarnwick_core::store::Store& store, const std::string& project_id, model::Agent agent,
                        const std::optional<std::string>& model) -> std::optional<std::string> {
  auto fail = [](std::string text) {
    app_log::line(tarnwick_core::applog::Level::Error, text);
    return std::optional<std::string>(std::move(text));
  };
  if (auto saved = store.set_project_kb_docs_agent(project_id, agent); !saved)
    return fail(fmt::format(fmt::runtime(tr("Could not save the agent choice: {}", "No se pudo guardar el agente elegido: {}")),
                            saved.error().text()));
  // No model given, or the one already stored, writes nothing. A setting that was never set
  // differs even from an empty text, so that case is written.
  if (!model || store.state.settings.kb_opencode_model == *model) return std::nullopt;
  // The settings are changed in memory first and then written; this copy restores them when the
  // write fails, so memory does not keep a model the file lacks.
  const tarnwick_core::settings::Settings before = store.state.settings;
  store.state.settings.kb_opencode_model = *model;
  if (auto written = store.write_state(true); !written) {
    store.state.settings = before;
    return fail(fmt::format(fmt::runtime(tr("Could not save the settings: {}", "No se pudieron guardar los ajustes: {}")),
                            written.error().text()));
  }
  return std::nullopt;
}

// The worker starts even while the setting is off, so turning it on later only has to queue
// builds. The returned pointer shares ownership of the feature with the Workspace.
auto start(Workspace& ws) -> std::expected<std::shared_ptr<void>, platform::worker::SpawnError> {
  std::optional<kb_worker::HistorySources> sources;
  if (ws.env) sources = kb_worker::HistorySources{ws.env->claude_projects, ws.env->codex_sessions};
  else app_log::line(tarnwick_core::applog::Level::Error, "The history index is off: the session folders of this machine are unknown");
  auto worker = kb_worker::KbWorker::spawn(state_dir(ws), std::move(sources));
  if (!worker) return std::unexpected(worker.error());
  // The values follow KbFeature's field order, so a field added in the middle shifts them.
  // deferred is left out and takes its default, an engaged empty list, which is what holds builds
  // back. was_on starts as the current setting, so the first call of replies does not mistake it
  // for a change.
  ws.kb_ = std::make_shared<KbFeature>(
      KbFeature{std::move(*worker), kb_docs::DocsWorker{}, std::nullopt, {}, 0, ws.knowledge_base(), std::nullopt});
  if (ws.knowledge_base()) build_all(ws);
  return std::shared_ptr<void>(ws.kb_);
}

auto start_docs(Workspace& ws) -> std::expected<std::shared_ptr<void>, platform::worker::SpawnError> {
  auto docs = kb_docs::DocsWorker::spawn(state_dir(ws), kb_docs::invocation);
  if (!docs) return std::unexpected(docs.error());
  // Without a feature the answer is an empty pointer, not an error, and the worker just spawned
  // ends with the local that holds it.
  if (!ws.kb_) return std::shared_ptr<void>();
  ws.kb_->docs_worker = std::move(*docs);
  return std::shared_ptr<void>(ws.kb_);
}

// Takes every waiting reply in one call and files each under its project, whichever view is open,
// so a run goes on reporting after its view is closed.
void docs_replies(Workspace& ws) {
  KbFeature* kb = ws.kb_feature();
  if (!kb) return;
  while (auto reply = kb->docs_worker.try_recv()) {
    std::visit(
        [&](auto& r) {
          using T = std::decay_t<decltype(r)>;
          kb_docs_ui::DocsUiState& d = kb->docs[r.project];
          if constexpr (std::is_same_v<T, kb_docs::Listed>) {
            // A list counts only while the project still waits for one; arriving in any other
            // phase it is dropped, so it cannot overwrite a run or an error.
            if (std::holds_alternative<kb_docs_ui::Listing>(d.phase))
              d.phase = kb_docs_ui::Confirm{std::move(r.inputs), std::move(r.docs), std::move(r.skipped)};
          } else if constexpr (std::is_same_v<T, kb_docs::Progress>) {
            d.phase = kb_docs_ui::Running{r.path, r.done, r.total};
          } else if constexpr (std::is_same_v<T, kb_docs::Finished>) {
            d.phase = kb_docs_ui::Result{std::move(r.failed), r.indexed, r.dropped};
            // The graph draws the new concepts at its next data.
            if (kb->worker.view_project == r.project) kb->worker.ask_view(r.project);
          } else {
            d.phase = kb_docs_ui::Error{std::move(r.message)};
          }
        },
        *reply);
  }
}

void replies(Workspace& ws) {
  KbFeature* kb = ws.kb_feature();
  if (!kb) return;
  const bool on = ws.knowledge_base();
  // Only the change from off to on builds everything. With the setting on in both frames nothing
  // is queued, or every frame would ask for all projects again.
  if (on && !kb->was_on) build_all(ws);
  if (!on && kb->view) close_view(ws);
  kb->was_on = on;
  // The pending facts are counted again only when drain reports something, which spares a read of
  // the stored memory on each frame.
  if (kb->worker.drain()) count_pending(ws, *kb);
}

void queue_build(Workspace& ws, const std::string& project_id) {
  KbFeature* kb = ws.kb_feature();
  const model::Project* p = project(ws, project_id);
  if (!kb || !p) return;
  if (kb->deferred) {
    // An id is kept once, at its first place: asking for A, B and A again leaves A, B.
    if (std::find(kb->deferred->begin(), kb->deferred->end(), project_id) == kb->deferred->end())
      kb->deferred->push_back(project_id);
    kb->worker.statuses[project_id] = kb_worker::Building{};
    return;
  }
  kb->worker.queue(kb_worker::request_of(*p, ws.store.sessions(p->id)));
}

void first_frame_shown(Workspace& ws) {
  KbFeature* kb = ws.kb_feature();
  if (!kb || !kb->deferred) return;
  // The list is taken out and reset before queue_build is called below; while deferred is still
  // set, that call would put each project back on the list instead of queueing it.
  std::vector<std::string> named = std::move(*kb->deferred);
  kb->deferred.reset();
  // The selected session's project comes first: its map is the one in use.
  const model::Session* selected = ws.selected_id ? ws.store.session(*ws.selected_id) : nullptr;
  // Erasing first avoids a double entry: with A, B waiting, a selected session of B gives B, A,
  // and one of C gives C, A, B. A cloud session moves nothing.
  if (selected && ws.knowledge_base() && !selected->remote) {
    std::erase(named, selected->project_id);
    named.insert(named.begin(), selected->project_id);
  }
  for (const std::string& id : named) queue_build(ws, id);
  // The other projects' start-up builds follow, while the setting is on.
  if (!ws.knowledge_base()) return;
  const auto& projects = ws.store.state.projects;
  const auto grouped = ws.store.sessions_by_project();
  for (std::size_t i = 0; i < projects.size(); ++i) {
    // Projects queued from the list above are skipped, so each gets one start-up build.
    if (std::find(named.begin(), named.end(), projects[i].id) != named.end()) continue;
    kb->worker.queue(kb_worker::request_of(projects[i], grouped[i]));
  }
}

void session_opened(Workspace& ws, const std::string& session_id) {
  const model::Session* s = ws.store.session(session_id);
  if (!s || s->remote || !ws.knowledge_base()) return;
  queue_build(ws, s->project_id);
}

bool view_open(const Workspace& ws) { return ws.kb_feature() && ws.kb_feature()->view.has_value(); }

auto view_project(const Workspace& ws) -> std::optional<std::string> {
  if (!view_open(ws)) return std::nullopt;
  return ws.kb_feature()->view->project;
}

// A view already open is replaced by a fresh state, and the old status line goes with it. With the
// setting off nothing opens.
void open_view(Workspace& ws, const std::string& project_id) {
  KbFeature* kb = ws.kb_feature();
  if (!kb || !ws.knowledge_base()) return;
  kb->view = kb_view::KbViewState{};
  kb->view->project = project_id;
  kb->status.reset();
  kb->worker.open_view(project_id);
}

// Only the view's state is dropped. The project's documents state stays in kb->docs, so a run in
// progress is still shown when the view is opened again.
void close_view(Workspace& ws) {
  KbFeature* kb = ws.kb_feature();
  if (!kb) return;
  kb->worker.close_view();
  kb->view.reset();
}

void toggle_view(Workspace& ws, const std::string& project_id) {
  // With no view open the optional is empty and equals no id, so the project's view is opened; a
  // view of another project is replaced.
  if (view_project(ws) == project_id) close_view(ws);
  else open_view(ws, project_id);
}

void toggle_selected(Workspace& ws) {
  const model::Session* s = ws.selected_id ? ws.store.session(*ws.selected_id) : nullptr;
  if (s) toggle_view(ws, s->project_id);
}

// Null means that there is no feature or that no status is recorded for the project. The pointer
// leads into the worker's map, so it is for use at once, not for keeping.
auto status_of(const Workspace& ws, const std::string& project_id) -> const kb_worker::KbStatus* {
  const KbFeature* kb = ws.kb_feature();
  if (!kb) return nullptr;
  auto it = kb->worker.statuses.find(project_id);
  return it == kb->worker.statuses.end() ? nullptr : &it->second;
}

void fill_panel(const Workspace& ws, const std::string& project_id, panel_data::SummaryInput& in) {
  in.kb_shown = ws.knowledge_base();
  in.kb.reset();
  const kb_worker::KbStatus* status = in.kb_shown ? status_of(ws, project_id) : nullptr;
  const auto* ready = status ? std::get_if<kb_worker::Ready>(status) : nullptr;
  // This is called with none as well, so figures set for another project do not stay on the card
  // while this one is building, has failed or is hidden.
  kb_card::set_figures(ready ? std::optional(kb_card::Figures{ready->files, ready->truncated}) : std::nullopt);
  if (!status) return;
  // The last branch takes whatever is neither Building nor Ready to be BuildFailed; a further kind
  // of status needs its own branch, or std::get would throw.
  if (std::holds_alternative<kb_worker::Building>(*status)) in.kb = panel_data::KbBuilding{};
  else if (const auto* r = std::get_if<kb_worker::Ready>(status)) in.kb = panel_data::KbReady{r->symbols};
  else in.kb = panel_data::KbFailed{std::get<kb_worker::BuildFailed>(*status).text};
}

auto statuses(const Workspace& ws) -> const kb_worker::KbStatuses* {
  return ws.kb_feature() ? &ws.kb_feature()->worker.statuses : nullptr;
}

void show_view(Workspace& ws, bool embedded) {
  KbFeature* kb = ws.kb_feature();
  if (!kb || !kb->view) return;
  // The state is moved out for the drawing and put back before any action is applied. Until then
  // kb->view is engaged but holds moved-from contents, so a return in between would lose the
  // view's state.
  kb_view::KbViewState state = std::move(*kb->view);
  const std::string id = state.project;
  // Null when the project has left the store while its view is open: the title then shows the id,
  // and an Update closes the view.
  const model::Project* p = project(ws, id);
  kb_docs_ui::DocsUiState& docs = kb->docs[id];
  docs.pending_global = kb->pending_facts;
  // Stands in for the result while the worker's view belongs to another project, so that project's
  // graph is not drawn here. It is static because the frame input holds only its address.
  static const std::optional<kb_worker::ViewResult> loading;
  bool other_indexing = false;
  for (const auto& [pid, st] : kb->docs)
    if (pid != id && kb_docs_ui::indexing(st.phase)) other_indexing = true;
  kb_view::FrameInput in{
      .project_name = p ? p->name : id,
      .status = status_of(ws, id),
      .view = kb->worker.view_project == id ? &kb->worker.view : &loading,
      .embedded = embedded,
      .may_index = kb_docs_ui::may_start(docs.phase),
      .other_indexing = other_indexing,
      .notes_open = docs.notes.has_value(),
      .memory_open = docs.memory.has_value(),
      .pending_facts = kb->pending_facts,
      .session_name =
          [&ws](const std::string& sid) {
            // An exact id wins over a short one. The dash added below keeps a short id from
            // matching a longer group: "3f2a" finds "3f2a-91" but not "3f2ab-91". An id that fits
            // no session is shown as it is.
            const model::Session* s = ws.store.session(sid);
            if (s) return titles::display_name(*s, ws.titles);
            // The usage log holds short ids: the first group of the session's id.
            for (const auto& other : ws.store.state.sessions)
              if (other.id.starts_with(sid + "-")) return titles::display_name(other, ws.titles);
            return sid;
          },
      .title_bar = [] { platform::window::titlebar::handle(window()); },
  };
  auto action = kb_view::frame(in, state);
  // Escape leaves the view, as Terminal does, unless a field, a menu or a
  // dialog has the key.
  const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape);
  // An action from the view's own controls goes before Escape. The last argument turns key repeat
  // off, so holding the key counts once.
  if (!action && !ws.keyboard_blocked() && !ImGui::IsAnyItemActive() && escape >= 0 && ImGui::IsKeyPressed(escape, false))
    action = kb_view::Close{};
  std::optional<kb_docs_ui::DocsAction> docs_action;
  if (kb_docs_ui::shown(docs)) {
    ImGui::Indent(14);
    ImGui::Dummy(ImVec2(0, 4));
    docs_action = kb_docs_ui::panel(docs);
    ImGui::Dummy(ImVec2(0, 4));
    ImGui::Unindent(14);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The line is drawn from the window's own edges, not from the cursor, so it spans the full
    // width; the Dummy after it reserves its row.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(ImGui::GetWindowPos().x, at.y),
                                        ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(), at.y),
                                        theme::current().border.u32());
    ImGui::Dummy(ImVec2(0, 1));
  }
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  if (kb->status) ImGui::TextColored(theme::current().text_muted.vec4(), "  %s", kb->status->c_str());
  kb_view::content(in, state);
  // This has to come before the actions: close_view empties kb->view, and putting the state back
  // after it would open the view again.
  kb->view = std::move(state);
  if (action) {
    if (std::holds_alternative<kb_view::Close>(*action)) {
      close_view(ws);
      return;
    }
    if (std::holds_alternative<kb_view::Update>(*action)) {
      if (p) queue_build(ws, id);
      else close_view(ws);
      return;
    }
    const auto which = std::get<kb_view::Docs>(*action).action;
    // A documents button of the view replaces an action the panel gave in the same frame, so one
    // documents action is applied per frame.
    docs_action = which == kb_view::DocsAction::OpenNotes     ? kb_docs_ui::DocsAction(kb_docs_ui::OpenNotes{})
                  : which == kb_view::DocsAction::OpenMemory ? kb_docs_ui::DocsAction(kb_docs_ui::OpenMemory{})
                                                             : kb_docs_ui::DocsAction(kb_docs_ui::IndexDocuments{});
  }
  if (docs_action) {
    auto refuse = [&](std::string text) {
      app_log::line(tarnwick_core::applog::Level::Error, text);
      docs.phase = kb_docs_ui::Error{std::move(text)};
    };
    if (std::holds_alternative<kb_docs_ui::IndexDocuments>(*docs_action) && p && kb_docs_ui::may_start(docs.phase)) {
      // The phase becomes Listing only when the request was accepted, and docs_replies takes the
      // list only in that phase. The stored agent and model fill in the confirm step in advance.
      if (auto sent = kb->docs_worker.send(kb_docs::List{id, p->path, p->default_branch.has_value()}); !sent) refuse(sent.error());
      else {
        docs.phase = kb_docs_ui::Listing{};
        docs.agent = reader_agent(p->kb_docs_agent);
        docs.opencode_model = ws.store.state.settings.kb_opencode_model.value_or("");
      }
    } else if (const auto* start = std::get_if<kb_docs_ui::Start>(&*docs_action)) {
      const auto* confirm = std::get_if<kb_docs_ui::Confirm>(&docs.phase);
      if (!confirm || !p) return;
      // One project indexes at a time; the flag was gathered from all other projects' phases
      // earlier in this frame.
      if (other_indexing) {
        docs.phase = kb_docs_ui::Error{std::string(tr("Another project indexes its documents. Wait or cancel it there.",
                                                      "Otro proyecto indexa sus documentos. Espera o cancélalo allí."))};
        return;
      }
      // The plan is made before anything is saved, so a choice that leaves no document to send is
      // refused without changing the stored agent or model.
      auto plan = kb_docs::index_plan(confirm->inputs, confirm->docs, start->agent);
      if (plan.send == 0) {
        refuse(std::string(tr("No document to send.", "Ningún documento para enviar.")));
        return;
      }
      // The model is trimmed for the test, so one made of spaces counts as missing.
      if (start->agent == model::Agent::OpenCode && platform::text::trim(start->model.value_or("")).empty()) {
        refuse(std::string(tr("OpenCode needs a model. Write the model OpenCode uses.",
                              "OpenCode necesita un modelo. Escribe el modelo que usa OpenCode.")));
        return;
      }
      if (auto unsaved = save_reader_choice(ws.store, id, start->agent, start->model)) {
        docs.phase = kb_docs_ui::Error{std::move(*unsaved)};  // logged where it failed
        return;
      }
      // confirm points into docs.phase, so its lists are copied into the job before the phase is
      // assigned below, which would destroy them.
      kb_docs::Index job{id, p->path, confirm->inputs, confirm->skipped, start->model, start->agent};
      if (auto sent = kb->docs_worker.send(std::move(job)); !sent) refuse(sent.error());
      else docs.phase = kb_docs_ui::Running{"", 0, plan.send};
    } else if (std::holds_alternative<kb_docs_ui::CancelRun>(*docs_action)) {
      (void)kb->docs_worker.send(kb_docs::Cancel{});
    }
    // The result replaces the status line, so an empty one clears it. Refusals that returned above
    // leave the old line standing.
    kb->status = kb_docs_ui::apply(docs, *docs_action, state_dir(ws), id, now_seconds());
    // A decision on a waiting fact changes the count the Memory button shows.
    if (std::holds_alternative<kb_docs_ui::Approve>(*docs_action) || std::holds_alternative<kb_docs_ui::Reject>(*docs_action) ||
        std::holds_alternative<kb_docs_ui::OpenMemory>(*docs_action))
      count_pending(ws, *kb);
  }
}

}  // namespace tarnwick::app::kb_host
