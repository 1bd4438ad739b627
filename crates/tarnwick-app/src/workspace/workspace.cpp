#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_app/workspace/views/chat_loader.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/control/stop.hpp>
#include <platform/channel.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/motion.hpp>
#include <tarnwick_core/session/launch_scope.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_core/session/open.hpp>
#include <platform/window/task.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/session/open.hpp>
#include <tarnwick_app/session/scripts_dialog.hpp>
#include <tarnwick_app/supervision/stuck_worker.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/frame.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_app/workspace/loaded_state.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/status_workers.hpp>
#include <tarnwick_app/workspace/usage.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/voice/desk.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;

constexpr std::size_t STACK_BYTES = 2'097'152;

// The failure text of each worker when its thread cannot start.
struct WorkerRow {
  const char* name;
  const char* en;
  const char* es;
};
constexpr std::array<WorkerRow, 14> WORKERS = {{
    {"tarnwick-status", "Could not start the status thread: {}", "No se pudo iniciar el hilo de estado: {}"},
    {"tarnwick-titles", "Could not start the titles thread: {}", "No se pudo iniciar el hilo de títulos: {}"},
    {"tarnwick-metrics-git", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-metrics-agent", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-metrics-gh", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-metrics-plan", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-metrics-connectors", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-metrics-shell", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-metrics-fleet", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-metrics-changes", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-cloud-status", "Could not start the cloud status thread: {}",
     "No se pudo iniciar el hilo de estado de la nube: {}"},
    {"tarnwick-kb", "Could not start the knowledge base thread: {}",
     "No se pudo iniciar el hilo de la base de conocimiento: {}"},
    {"tarnwick-kb-docs", "Could not start the documents thread: {}",
     "No se pudo iniciar el hilo de los documentos: {}"},
    {"quota", "Could not start the quota thread: {}", "No se pudo iniciar el hilo de la cuota: {}"},
}};

using SpawnError = platform::window::task::SpawnError;

// A row with no worker behind it: the start fails with the row's text.
std::expected<std::shared_ptr<void>, SpawnError> no_worker() { return std::unexpected(SpawnError{ENOSYS}); }

}  // namespace

// The hook folder beside the state file, where the agents' hooks report.
std::filesystem::path hook_dir_of(const tarnwick_core::store::Store& store) {
  return tarnwick_core::agent_state::hook_dir(tarnwick_core::session::state_dir_of(store.path));
}

float zoom_from_percent(int percent) { return float(std::clamp(percent, 50, 200)) / 100.0f; }

namespace {

// An opener job's key reader: the Workspace's shared reader, for the OpenRouter account.
open::KeyFn key_fn(std::shared_ptr<session_jobs::KeyReader> reader) {
  return [reader = std::move(reader)](const std::string&) { return (*reader)(); };
}

}  // namespace

Workspace::Workspace() {
  opener_ = std::make_unique<open::Opener>(
      [](const tarnwick_core::session::OpenInputs& inputs, const std::optional<std::string>& key) {
        return tarnwick_core::session::open(inputs, key);
      },
      key_fn(key_reader));
  relauncher_ = std::make_unique<open::Opener>(
      [](const tarnwick_core::session::OpenInputs& inputs, const std::optional<std::string>& key) {
        return tarnwick_core::session::force_reload(inputs, key);
      },
      key_fn(key_reader));
  terminals_ = std::make_unique<terminal::Terminals>();
}

Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;
// The workers end once the Workspace lets go of their links; a worker in the
// middle of a pass finishes it first. Waiting for that (a few seconds at
// most) keeps a pass from running on while the program's own state goes away
// after the window has closed.
Workspace::~Workspace() {
  std::vector<std::weak_ptr<void>> ending;
  for (Worker& worker : workers_) {
    if (worker.link) ending.emplace_back(worker.link);
    worker.link.reset();
  }
  status_poller.link.reset();
  title_poller.link.reset();
  cloud_poller.link.reset();
  panel_git.link.reset();
  panel_agent.link.reset();
  panel_gh.link.reset();
  panel_plan.link.reset();
  panel_mcp.link.reset();
  panel_shell.link.reset();
  panel_fleet.link.reset();
  panel_changes.link.reset();
  // The knowledge base and the quota reader are links the Workspace holds
  // itself: dropped here, their threads end now rather than at the give-up.
  kb_.reset();
  usage_.reset();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (const std::weak_ptr<void>& link : ending) {
    while (!link.expired() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

namespace {
std::shared_ptr<tarnwick_core::store::Store> handed_state;  // start-up's read, for the next load only
}  // namespace

void hand_loaded_state(std::shared_ptr<tarnwick_core::store::Store> store) { handed_state = std::move(store); }

std::expected<Workspace, std::string> Workspace::load(std::optional<std::string> notice) {
  Workspace ws;
  if (auto read = std::exchange(handed_state, nullptr)) {
    ws.store = std::move(*read);
  } else {
    auto store = tarnwick_core::store::Store::load();
    if (!store) {
      return std::unexpected(fmt::format(fmt::runtime(tr("Could not load the state: {}", "No se pudo cargar el estado: {}")),
                                         store.error().text()));
    }
    ws.store = std::move(*store);
  }
  auto env = tarnwick_core::session::SessionEnv::system();
  if (!env) {
    return std::unexpected(fmt::format(
        fmt::runtime(tr("Could not prepare the session environment: {}", "No se pudo preparar el entorno de sesiones: {}")),
        env.error().text()));
  }
  ws.env = std::move(*env);
  ws.project_icons = sidebar::project_icons(ws.store.state.projects);
  ws.writer = std::make_unique<tarnwick_core::store::StateWriter>(ws.store.path, ws.store.state, [] { platform::window::wake::request(); });
  // Every write of the window's copy goes to the writer thread, in the order asked.
  ws.store.hand_off.to = [writer = ws.writer.get()](const tarnwick_core::store::State& state, bool backup) {
    writer->save(state, backup, tarnwick_core::store::SaveKinds(SaveKind::Change));
  };
  // The writer holds the loaded content: the first saves of the arrangement compare only that.
  ws.arranged_generation = ws.store.content_generation();
  const auto& settings = ws.store.state.settings;
  ws.zoom_ = zoom_from_percent(settings.zoom_percent);
  ws.theme_ = theme::UiTheme(std::uint8_t(settings.theme()));
  // The saved layout: reference copies, the metrics blocks and the interface state.
  const tarnwick_core::layout::PanelWidths layout = ws.store.layout();
  ws.saved_selected = layout.selected;
  ws.saved_window = layout.window;
  ws.blocks = panel_blocks::Blocks::restore(layout.panel_order, layout.panel_collapsed);
  ws.saved_ui = ws.store.state.ui;
  if (notice) app_log::line(applog::Level::Error, *notice);
  ws.notice = std::move(notice);
  // The status and titles workers answer each batch, the metrics threads read
  // the selected session's git state, its agent's transcript, its pull request and its plan; the cloud status worker
  // reads the cloud sessions on their hosts.
  // The quota reader (thread "quota") and, with it, the usage loader and window.
  auto start_usage = [&ws]() -> std::expected<std::shared_ptr<void>, SpawnError> {
    namespace as = tarnwick_core::agent_state;
    const std::filesystem::path state = tarnwick_core::session::state_dir_of(ws.store.path);
    quota_loader::Sources sources{as::quota_file(as::hook_dir(state)), as::quota_error_file(as::hook_dir(state)),
                                  ws.env ? ws.env->codex_sessions : std::filesystem::path()};
    auto quota = quota_loader::QuotaLoader::spawn(std::move(sources));
    if (!quota) return std::unexpected(quota.error());
    ws.usage_ = std::make_shared<UsageFeature>(UsageFeature{std::move(*quota), usage_loader::UsageLoader(state), {}, {}});
    return std::shared_ptr<void>(ws.usage_);
  };
  for (const WorkerRow& row : WORKERS) {
    const std::string_view name = row.name;
    auto link = name == "tarnwick-status"         ? start_status_worker(ws.status_poller, hook_dir_of(ws.store), STACK_BYTES)
                : name == "tarnwick-titles"       ? start_titles_worker(ws.title_poller, STACK_BYTES)
                : name == "tarnwick-cloud-status" ? start_cloud_worker(ws.cloud_poller, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-git"  ? git_lane::start(ws.panel_git, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-agent" ? agent_lane::start(ws.panel_agent, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-gh"    ? gh_lane::start(ws.panel_gh, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-plan"  ? plan_lane::start(ws.panel_plan, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-connectors" ? mcp_lane::start(ws.panel_mcp, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-shell" ? shell_lane::start(ws.panel_shell, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-fleet" ? fleet_lane::start(ws.panel_fleet, row.name, STACK_BYTES)
                : name == "tarnwick-metrics-changes" ? changes_lane::start(ws.panel_changes, row.name, STACK_BYTES)
                : name == "quota"                 ? start_usage()
                : name == "tarnwick-kb"           ? kb_host::start(ws)
                : name == "tarnwick-kb-docs"      ? kb_host::start_docs(ws)
                                                  : no_worker();
    if (!link) return std::unexpected(fmt::format(fmt::runtime(tr(row.en, row.es)), link.error().text()));
    ws.workers_.push_back({row.name, std::move(*link)});
  }
  // A stop of computer control outlives the window: the stop file says whether it holds.
  std::error_code absent;
  ws.control_stopped = std::filesystem::exists(tarnwick_core::control::stop_file(state_folder(ws.store.path)), absent);
  ws.stuck = std::make_unique<stuck_worker::Stuck>(hook_dir_of(ws.store), ws.wait_clock);
  ws.chat = std::make_unique<chat_loader::ChatLoader>();
  ws.phase_times_ = phase_times_from_environment();
  // The voice reader's temporary folder is emptied once, in the background. Its place is read
  // here: the environment is only read on this thread, which may also be the one that changes it.
  auto voice_tmp = voice::reader::default_temp_dir();
  if (auto job = platform::window::task::Task<std::expected<void, std::string>>::spawn(
          "voice-tmp",
          [voice_tmp]() -> std::expected<void, std::string> {
            if (!voice_tmp) return std::unexpected(voice_tmp.error().text());
            return voice::reader::clear_temp_dir(*voice_tmp);
          });
      !job) {
    app_log::line(applog::Level::Error, "Could not start the voice cleanup thread: " + job.error().text());
  } else {
    ws.voice_desk().cleanup = std::move(*job);
  }
  ws.restore_selection_and_ui();
  ws.scheduled();  // the runner counts missed runs from this moment
  return ws;
}

// The stored selection, when it names a session that is shown, is selected
// (and opened); then the stored interface values become the live ones.
void Workspace::restore_selection_and_ui() {
  if (const std::optional<std::string>& id = saved_selected) {
    const tarnwick_core::model::Session* s = store.session(*id);
    if (s && !s->hidden) select_session(*id);
  }
  sidebar_shown = saved_ui.sidebar_visible;
  metrics_shown = saved_ui.metrics_visible;
  main_mode = saved_ui.main_mode;
  left_tab = saved_ui.left_tab;
  right_tab = saved_ui.right_tab;
  doc_ratio = saved_ui.doc_ratio;
}

}  // namespace tarnwick::app
