#include <tarnwick_app/workspace/workspace.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <tarnwick_app/app.hpp>
#include <tarnwick_app/app_log.hpp>
#include <tarnwick_core/applog.hpp>
#include <platform/channel.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/motion.hpp>
#include <platform/desktop/notify.hpp>
#include <tarnwick_core/session_lang.hpp>
#include <tarnwick_core/session/open.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/terminal.hpp>
#include <platform/window/titlebar.hpp>
#include <platform/lang.hpp>

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace applog = tarnwick_core::applog;

constexpr std::size_t STACK_BYTES = 2'097'152;
constexpr float TITLE_STRIP = 28;

// The failure text of each worker when its thread cannot start.
struct WorkerRow {
  const char* name;
  const char* en;
  const char* es;
};
constexpr std::array<WorkerRow, 7> WORKERS = {{
    {"tarnwick-status", "Could not start the status thread: {}", "No se pudo iniciar el hilo de estado: {}"},
    {"tarnwick-titles", "Could not start the titles thread: {}", "No se pudo iniciar el hilo de títulos: {}"},
    {"tarnwick-metrics", "Could not start the metrics thread: {}", "No se pudo iniciar el hilo de métricas: {}"},
    {"tarnwick-cloud-status", "Could not start the cloud status thread: {}",
     "No se pudo iniciar el hilo de estado de la nube: {}"},
    {"tarnwick-kb", "Could not start the knowledge base thread: {}",
     "No se pudo iniciar el hilo de la base de conocimiento: {}"},
    {"tarnwick-kb-docs", "Could not start the documents thread: {}",
     "No se pudo iniciar el hilo de los documentos: {}"},
    {"quota", "Could not start the quota thread: {}", "No se pudo iniciar el hilo de la cuota: {}"},
}};

// Until its subsystem lands, a worker waits for requests and answers none;
// it ends once the Workspace has dropped its end of the link.
void idle_worker(std::shared_ptr<platform::channel::Channel<int>> requests) {
  while (requests.use_count() > 1) {
    (void)requests->recv_for(std::chrono::milliseconds(500));
  }
}

}  // namespace

Cards restore_cards(const std::vector<std::string>& panel_order,
                    const std::optional<std::vector<std::string>>& panel_collapsed) {
  auto known = [](std::string_view key) -> std::optional<std::string_view> {
    for (std::string_view card : CARD_KEYS) {
      if (card == key) return card;
    }
    return std::nullopt;
  };
  auto contains = [](const std::vector<std::string_view>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  constexpr std::array<std::string_view, 3> OPEN = {"status", "context", "progress"};
  auto open_by_default = [&](std::string_view key) { return std::find(OPEN.begin(), OPEN.end(), key) != OPEN.end(); };
  Cards cards;
  for (const std::string& key : panel_order) {
    if (auto card = known(key); card && !contains(cards.order, *card)) cards.order.push_back(*card);
  }
  std::vector<std::string_view> missing;
  for (std::size_t index = 0; index < CARD_KEYS.size(); ++index) {
    std::string_view card = CARD_KEYS[index];
    if (contains(cards.order, card)) continue;
    missing.push_back(card);
    cards.order.insert(cards.order.begin() + std::ptrdiff_t(std::min(index, cards.order.size())), card);
  }
  if (!panel_collapsed) {
    for (std::string_view card : CARD_KEYS) {
      if (!open_by_default(card)) cards.folded.push_back(card);
    }
    return cards;
  }
  for (const std::string& key : *panel_collapsed) {
    if (auto card = known(key); card && !contains(cards.folded, *card)) cards.folded.push_back(*card);
  }
  for (std::string_view card : missing) {
    if (!open_by_default(card) && !contains(cards.folded, card)) cards.folded.push_back(card);
  }
  return cards;
}

float zoom_from_percent(int percent) { return float(std::clamp(percent, 50, 200)) / 100.0f; }

namespace {

// An opener job's key reader: the Workspace's shared reader, for the OpenRouter account.
open::KeyFn key_fn(std::shared_ptr<session_jobs::KeyReader> reader) {
  return [reader = std::move(reader)](const std::string&) { return (*reader)(); };
}

}  // namespace

Workspace::Workspace()
    : opener_(std::make_unique<open::Opener>(
          [](const tarnwick_core::session::OpenInputs& inputs, const std::optional<std::string>& key) {
            return tarnwick_core::session::open(inputs, key);
          },
          key_fn(key_reader))),
      relauncher_(std::make_unique<open::Opener>(
          [](const tarnwick_core::session::OpenInputs& inputs, const std::optional<std::string>& key) {
            return tarnwick_core::session::force_reload(inputs, key);
          },
          key_fn(key_reader))),
      terminals_(std::make_unique<terminal::Terminals>()) {}

Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;
Workspace::~Workspace() = default;

std::expected<Workspace, std::string> Workspace::load(std::optional<std::string> notice) {
  Workspace ws;
  auto store = tarnwick_core::store::Store::load();
  if (!store) {
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not load the state: {}", "No se pudo cargar el estado: {}")),
                                       store.error().text()));
  }
  ws.store = std::move(*store);
  const auto& settings = ws.store.state.settings;
  ws.zoom_ = zoom_from_percent(settings.zoom_percent);
  ws.theme_ = theme::UiTheme(std::uint8_t(settings.theme()));
  // The saved layout: reference copies, the metrics cards and the interface state.
  const tarnwick_core::layout::PanelWidths layout = ws.store.layout();
  ws.saved_selected = layout.selected;
  ws.saved_window = layout.window;
  ws.cards = restore_cards(layout.panel_order, layout.panel_collapsed);
  ws.saved_ui = ws.store.state.ui;
  ws.sidebar_shown = ws.saved_ui.sidebar_visible;
  ws.metrics_shown = ws.saved_ui.metrics_visible;
  if (notice) app_log::line(applog::Level::Error, *notice);
  ws.notice = std::move(notice);
  if (auto env = tarnwick_core::session::SessionEnv::system()) ws.env = std::move(*env);
  else app_log::line(applog::Level::Error, env.error().text());
  for (const WorkerRow& row : WORKERS) {
    auto requests = std::make_shared<platform::channel::Channel<int>>();
    auto started = platform::window::task::Worker::start(
        row.name, [requests]() mutable { idle_worker(std::move(requests)); }, {.stack_bytes = STACK_BYTES});
    if (!started) return std::unexpected(fmt::format(fmt::runtime(tr(row.en, row.es)), started.error().text()));
    started->detach();
    ws.workers_.push_back({row.name, requests});
  }
  // The voice reader's temporary folder is emptied once, in the background.
  if (auto job = platform::window::task::Task<int>::spawn("voice-tmp", [] { return 0; }); !job) {
    app_log::line(applog::Level::Error, "Could not start the voice cleanup thread: " + job.error().text());
  }
  return ws;
}

void Workspace::zoom(int kind) {
  constexpr std::array<float, 3> STEP = {0.1f, -0.1f, 0.0f};
  float next = kind == 2 ? 1.0f : zoom_ + STEP[std::size_t(std::clamp(kind, 0, 2))];
  zoom_ = std::clamp(std::round(next * 10) / 10, 0.5f, 2.0f);
  ImGui::GetIO().FontGlobalScale = zoom_;
}

void Workspace::take_shortcuts(std::vector<platform::window::raw_input::Event>& events) {
  if (keyboard_blocked()) return;
  auto found = shortcuts::take_shortcuts(events);
  queued_shortcuts_.insert(queued_shortcuts_.end(), found.begin(), found.end());
}

shortcuts::ShortcutState Workspace::shortcut_state() const {
  return shortcuts::ShortcutState{.no_single_view = true};
}

void Workspace::run_shortcut_action(const shortcuts::ShortcutAction& action) {
  using V = shortcuts::ShortcutAction::Variant;
  switch (action.variant) {
    case V::ToggleSidebar: sidebar_shown = !sidebar_shown; break;
    case V::ToggleMetrics: metrics_shown = !metrics_shown; break;
    case V::ToggleGrid: grid_shown = !grid_shown; break;
    case V::TokenUsage: app_command_request = menu::AppCommand::ShowUsage; break;
    case V::Review: app_command_request = menu::AppCommand::ShowReview; break;
    case V::Palette: app_command_request = menu::AppCommand::ShowPalette; break;
    default: break;  // the session views come with their subsystems
  }
}

bool Workspace::apply_notification_clicks(const std::vector<std::string>& ids) {
  if (ids.empty()) return false;
  for (const std::string& id : ids) {
    auto& sessions = store.state.sessions;
    if (std::any_of(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; })) select_session(id);
  }
  return true;
}

void Workspace::ui(bool, std::optional<std::string>, bool) {
  poll_jobs();
  // Clicked notifications bring the window forward and select their session.
  if (apply_notification_clicks(platform::desktop::notify::take_clicks())) request_raise();
  for (const shortcuts::Shortcut& s : std::exchange(queued_shortcuts_, {})) {
    if (auto action = shortcuts::resolve(s.kind, s.digit, shortcut_state())) run_shortcut_action(*action);
  }
  ImVec2 avail = ImGui::GetContentRegionAvail();
  float sidebar = sidebar_shown ? std::min(260.0f * zoom_, avail.x * 0.4f) : 0.0f;
  if (sidebar > 0) {
    draw_sidebar(sidebar, avail.y);
    ImGui::SameLine(0, 0);
  }
  draw_main(avail.y);
  run_dialog();
}

void Workspace::draw_sidebar(float width, float height) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, c.glass ? ImVec4(0, 0, 0, 0) : c.surface.vec4());
  ImGui::BeginChild("sidebar", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 min = ImGui::GetWindowPos();
  ImVec2 max(min.x + width, min.y + height);
  if (c.glass) {
    theme::glass_pane(draw, "sidebar", ImVec2(min.x + 6, min.y + 6), ImVec2(max.x - 6, max.y - 6));
  } else {
    draw->AddLine(ImVec2(max.x - 1, min.y), ImVec2(max.x - 1, max.y), c.border.u32());
  }
  // The top strip acts as the window's title bar.
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("title-strip", ImVec2(width, TITLE_STRIP * zoom_));
  platform::window::titlebar::handle(window());
  ImGui::SetCursorPos(ImVec2(16, TITLE_STRIP * zoom_ + 4));
  float logo = 26 * zoom_;
  ImVec2 at = ImGui::GetCursorScreenPos();
  theme::logo(draw, at, logo);
  ImGui::Dummy(ImVec2(logo, logo));
  ImGui::SameLine();
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (logo - ImGui::GetFontSize() * 1.15f) / 2);
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted("tarnwick");
  ImGui::PopFont();
  ImGui::SetCursorPos(ImVec2(16, ImGui::GetCursorPosY() + 14));
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_faint.vec4());
  ImGui::PushFont(platform::window::fonts::current().small);
  ImGui::TextUnformatted(tr("PROJECTS", "PROYECTOS").data());
  ImGui::PopFont();
  ImGui::PopStyleColor();
  bool any = false;
  for (const auto& project : store.state.projects) {
    if (project.hidden) continue;
    any = true;
    ImGui::SetCursorPosX(16);
    ImGui::PushID(project.id.c_str());
    ImGui::TextUnformatted(project.name.c_str());
    if (ImGui::BeginPopupContextItem("project-menu")) {
      if (ImGui::MenuItem(std::string(tr("New session…", "Nueva sesión…")).c_str())) ask_new_session(project.id);
      if (ImGui::MenuItem(std::string(tr("Scripts…", "Scripts…")).c_str())) ask_scripts(project.id);
      if (ImGui::MenuItem(std::string(tr("Interrupt the agents…", "Interrumpir los agentes…")).c_str())) ask_interrupt(project.id);
      ImGui::EndPopup();
    }
    for (const auto* session : store.sessions(project.id)) {
      if (!session->hidden) draw_session_row(*session);
    }
    ImGui::PopID();
  }
  if (!any) {
    ImGui::SetCursorPosX(16);
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextWrapped("%s", tr("No projects yet.", "Todavía no hay proyectos.").data());
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void Workspace::draw_main(float height) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("main", ImVec2(0, height), false, ImGuiWindowFlags_NoScrollbar);
  ImVec2 size = ImGui::GetWindowSize();
  ImGui::SetCursorPos(ImVec2(0, 0));
  ImGui::InvisibleButton("title-strip", ImVec2(size.x, TITLE_STRIP * zoom_));
  platform::window::titlebar::handle(window());
  // The selected session's pane, once it is attached.
  if (selected_id && terminals_ && terminals_->backend(*selected_id)) {
    ImFont* mono = platform::window::fonts::current().mono;
    terminals_->font = {mono && mono->ContainerAtlas == ImGui::GetIO().Fonts ? mono : nullptr, 13.0f * zoom_};
    terminal::ShowFrame frame{.modal_open = dialog.has_value()};
    terminals_->show(*selected_id, !dialog.has_value(), frame);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    return;
  }
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImVec2 origin = ImGui::GetWindowPos();
  float logo = 72 * zoom_;
  ImVec2 at(origin.x + (size.x - logo) / 2, origin.y + size.y * 0.36f - logo / 2);
  theme::logo(draw, at, logo);
  auto centred = [&](ImFont* font, std::string_view text, float y, theme::Rgba colour) {
    ImGui::PushFont(font);
    ImVec2 extent = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    ImGui::SetCursorPos(ImVec2((size.x - extent.x) / 2, y));
    ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  };
  float y = size.y * 0.36f + logo / 2 + 18;
  // A selected session that could not be opened shows why in place of its pane.
  const auto failed = selected_id ? open_errors.find(*selected_id) : open_errors.end();
  if (failed != open_errors.end()) {
    centred(platform::window::fonts::current().body, failed->second, y, c.danger);
  } else {
    centred(platform::window::fonts::current().heading, tr("No session open", "Ninguna sesión abierta"), y, c.text);
    centred(platform::window::fonts::current().body, tr("Add a project to start.", "Añade un proyecto para empezar."), y + 26 * zoom_,
            c.text_muted);
  }
  if (notice) {
    ImGui::SetCursorPos(ImVec2(24, size.y - 40 * zoom_));
    ImGui::PushStyleColor(ImGuiCol_Text, c.warning.vec4());
    ImGui::TextWrapped("%s", notice->c_str());
    ImGui::PopStyleColor();
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

}  // namespace tarnwick::app
