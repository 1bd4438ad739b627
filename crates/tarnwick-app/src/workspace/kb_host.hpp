#pragma once
// The Workspace's knowledge base: the "tarnwick-kb" worker, the open graph
// view with its state, the notes and memory of each project, and the calls
// the frame, the top bar, the menus, the sidebar and the metrics panel make.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <platform/worker.hpp>
#include <tarnwick_app/kb_docs/kb_docs.hpp>
#include <tarnwick_app/kb_docs_ui/kb_docs_ui.hpp>
#include <tarnwick_app/kb_view/kb_view.hpp>
#include <tarnwick_app/kb_worker/worker.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick::app {

class Workspace;

struct KbFeature {
  kb_worker::KbWorker worker;
  kb_docs::DocsWorker docs_worker;
  std::optional<kb_view::KbViewState> view;           ///< the open view's state
  std::map<std::string, kb_docs_ui::DocsUiState> docs;  ///< per project, made on first use
  std::size_t pending_facts = 0;                      ///< global facts that wait for approval
  bool was_on = false;                                ///< the setting in the last frame
  std::optional<std::string> status;                  ///< the view's own status line
  /// Projects whose builds wait for the window's first frame, in the order
  /// asked (their status already says Building); none once they are queued.
  std::optional<std::vector<std::string>> deferred = std::vector<std::string>{};
};

namespace kb_host {

/// Starts the worker and, while the setting is on, marks every project
/// Building; their builds are queued once the first frame is shown.
auto start(Workspace& ws) -> std::expected<std::shared_ptr<void>, platform::worker::SpawnError>;
/// Starts the documents thread ("tarnwick-kb-docs") beside the map's.
auto start_docs(Workspace& ws) -> std::expected<std::shared_ptr<void>, platform::worker::SpawnError>;
/// The frame's phase of the documents thread's replies.
void docs_replies(Workspace& ws);
/// The frame's phase: replies, statuses, the pending count; a setting turned
/// on builds every project again, turned off closes the view.
void replies(Workspace& ws);
/// Queues a build of the project with the store's sessions of it (before the
/// first frame, marks it Building and keeps it for `first_frame_shown`).
void queue_build(Workspace& ws, const std::string& project_id);
/// The window showed its first frame: the builds kept until now are queued,
/// the selected session's project first, then those asked for since start,
/// then every other project's.
void first_frame_shown(Workspace& ws);
/// A local session was created or opened: its project's map is brought up to date.
void session_opened(Workspace& ws, const std::string& session_id);

bool view_open(const Workspace& ws);
auto view_project(const Workspace& ws) -> std::optional<std::string>;
void open_view(Workspace& ws, const std::string& project_id);
void close_view(Workspace& ws);
/// Opens the project's view, or closes it when it is the one open.
void toggle_view(Workspace& ws, const std::string& project_id);
/// View ▸ Knowledge Base: the selected session's project view, opened or closed.
void toggle_selected(Workspace& ws);
/// The agent the confirm step starts with: the project's stored documents
/// agent when it is one of the six that read documents, else none.
auto reader_agent(std::optional<tarnwick_core::model::Agent> stored) -> std::optional<tarnwick_core::model::Agent>;
/// Stores the confirm step's choice before a run: the project's documents
/// agent, then the OpenCode model setting when one is given and differs.
/// The text of the first failure ("Could not save the agent choice: {}",
/// "Could not save the settings: {}", the settings put back), else nothing.
auto save_reader_choice(tarnwick_core::store::Store& store, const std::string& project_id,
                        tarnwick_core::model::Agent agent, const std::optional<std::string>& model)
    -> std::optional<std::string>;
/// Draws the open view in the rest of the current window and applies its action.
void show_view(Workspace& ws, bool embedded);

/// The metrics panel's knowledge-base block: shown while the setting is on,
/// with the project's status.
void fill_panel(const Workspace& ws, const std::string& project_id, panel_data::SummaryInput& in);

/// The project's status, or none before its first request in this run.
auto status_of(const Workspace& ws, const std::string& project_id) -> const kb_worker::KbStatus*;
auto statuses(const Workspace& ws) -> const kb_worker::KbStatuses*;

}  // namespace kb_host
}  // namespace tarnwick::app
