#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_app/viewer/doc_loader.hpp>
#include <tarnwick_app/viewer/mermaid_loader.hpp>
#include <tarnwick_app/viewer/pictures.hpp>
#include <tarnwick_app/viewer/texture_side.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/process_end.hpp>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <variant>

#include <tarnwick_app/shell/agent_logo.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <platform/worker.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/pemma/notch.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_app/shell/dock_window.hpp>
#include <platform/desktop/drag_out.hpp>
#include <platform/desktop/xdnd_target.hpp>
#include <platform/desktop/geometry.hpp>
#include <platform/window/content_scale.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/framebuffer.hpp>
#include <platform/window/gl_render.hpp>
#include <tarnwick_app/shell/menu.hpp>
#include <tarnwick_app/shell/version.hpp>
#include <platform/window/motion.hpp>
#include <platform/desktop/notify.hpp>
#include <platform/window/png_io.hpp>
#include <platform/process.hpp>
#include <platform/window/raw_input.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/wake.hpp>
#include <platform/desktop/single_instance.hpp>
#include <tarnwick_app/shell/input_hook.hpp>
#include <tarnwick_core/lang/session_lang.hpp>
#include <tarnwick_app/shell/splash.hpp>
#include <tarnwick_app/shell/startup.hpp>
#include <platform/window/task.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <platform/window/titlebar.hpp>
#include <tarnwick_app/update/update_view.hpp>
#include <tarnwick_app/update/updater.hpp>
#include <tarnwick_app/shell/vibrancy.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/restore.hpp>
#include <tarnwick_app/shell/reveal_targets.hpp>
#include <platform/desktop/reveal.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

// GLFW's X window of a window (from its X11 native interface, whose header
// brings Xlib's macros).
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace applog = tarnwick_core::applog;
using menu::AppCommand;

std::atomic<bool> raise_requested{false};
GLFWwindow* the_window = nullptr;
// The earliest moment a frame was asked for (frame thread only).
std::optional<std::chrono::steady_clock::time_point> repaint_at;
std::function<void(std::chrono::milliseconds)> repaint_observer;  // a test's count of the requests
std::string glfw_error;
// What the back buffer was last drawn with, and whether this frame's lists
// are in it (frame thread only). A frame that would draw the same pixels as
// the one on screen is neither drawn nor shown: on a software renderer that
// is most of an idle frame's cost. The window system asking for its contents
// again (an expose) forgets the last drawing.
std::optional<std::uint64_t> shown_print;
bool frame_drawn = false;

void on_refresh(GLFWwindow*) { shown_print.reset(); }

// ImGui settles some changes over the frames after the one that made them:
// a pop-up (a combo's list, which opens when the button is let go) is
// measured in its first frame and shown in the next, and a window that fits
// its content grows a frame late. So after input, frames follow while the
// picture still changes, at most this many (frame thread only).
constexpr int SETTLING_FRAMES = 3;
int settling = 0;

// The framebuffer size this frame's lists were laid out for, as the backend
// read it when the frame began. Asking the window system again is a round
// trip to the display server for each call, a millisecond on a busy one.
std::pair<int, int> frame_size() {
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(the_window, &w, &h);
    return {w, h};
  }
  return {int(std::lround(data->DisplaySize.x * data->FramebufferScale.x)),
          int(std::lround(data->DisplaySize.y * data->FramebufferScale.y))};
}

// What this frame shows: the lists drawn (the frame's whole draw data when
// none) over the colour the back buffer is cleared to. While the splash's
// opaque backdrop covers the window whole, the backdrop is that colour: a
// software renderer fills a clear at a fraction of the cost of a quad over
// every pixel, and the first frame is then a clear alone.
struct FrameView {
  const ImDrawData* lists = nullptr;
  ImU32 clear = 0;  ///< straight alpha; transparent black under the workspace
};
FrameView frame_view;

void draw_frame() {
  const auto [w, h] = frame_size();
  glViewport(0, 0, w, h);
  const ImVec4 clear = ImGui::ColorConvertU32ToFloat4(frame_view.clear);
  glClearColor(clear.x, clear.y, clear.z, clear.w);
  glClear(GL_COLOR_BUFFER_BIT);
  platform::window::gl_render::render(frame_view.lists ? frame_view.lists : ImGui::GetDrawData());
  frame_drawn = true;
}

// The lists that show in this frame: while the splash's backdrop covers the
// window whole (the start of the intro, the end of the outro), only the
// foreground list that draws the splash over it. Everything under an opaque
// backdrop is hidden, and rasterising it in software is most of the cost of
// the first frame. `kept` holds the reduced copy.
const ImDrawData* visible_lists(bool covered, ImDrawData& kept, ImDrawList*& foreground) {
  ImDrawData* all = ImGui::GetDrawData();
  if (!covered || all == nullptr) return all;
  kept = *all;
  foreground = ImGui::GetForegroundDrawList();
  kept.CmdLists = &foreground;
  kept.CmdListsCount = 1;
  kept.TotalVtxCount = foreground->VtxBuffer.Size;
  kept.TotalIdxCount = foreground->IdxBuffer.Size;
  return &kept;
}

// The base of the legal pages: a setting of the build.
#ifndef TARNWICK_SITE
#define TARNWICK_SITE "https://tarnwick.example"
#endif
constexpr const char* ABOUT_VERSION = RELEASE_VERSION;

std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void on_glfw_error(int, const char* description) { glfw_error = description ? description : "unknown error"; }

// Frame timing over windows of five seconds.
struct PerfStats {
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  std::chrono::nanoseconds total{0};
  std::chrono::nanoseconds max{0};
  std::uint32_t frames = 0;
};

// The menu items whose enabled state is decided every frame.
struct MenuEnabled {
  bool reload = false, force_reload = false, voice = false, review = true, knowledge_base = false;
  bool text_editing = true;  ///< undo, redo, cut and select all: off while a terminal pane has the keyboard
};

// The application object.
struct TarnwickApp {
  menu::AppMenu menu{};
  splash::Splash splash{};
  bool reduced_motion = false;
  bool closing_for_update = false;
  bool cancel_close = false;
  std::vector<platform::window::raw_input::Event> pending_events{};
  std::variant<std::string, Workspace> workspace{};  ///< the Workspace, or the start-up failure text
  std::optional<PerfStats> perf{};
  MenuEnabled menu_enabled{};
  bool about_open = false;
  bool first_frame_shown = false;  ///< the update check and the notch wait for it
  bool covered = false;            ///< this frame's splash backdrop is opaque over the whole window
  bool splash_fonts = false;       ///< the fonts hold only the splash's word until the full ones are taken
  bool window_closing = false;     ///< this frame saw a close request that was let through
  std::optional<std::string> start_notice{};  ///< handed to the Workspace again after a restore
  /// While the state cannot be loaded: the restore dialog, when asked for.
  std::optional<restore::RestoreDialog> recovery{};
  std::optional<std::string> recovery_error{};  ///< why the last reveal or restore failed, under the failure text
  std::optional<platform::window::task::Task<std::string>> reveal_job{};  ///< answers the failure text, or ""
  updater::Updater updater{updater::Config::from_environment()};
  std::optional<dock_window::DockWindow> dock{};
  std::optional<platform::window::task::Task<platform::desktop::dock::Image>> icon_job{};  ///< the plain icon, drawn after the first frame
  /// The fonts at their full coverage, rasterised after the first frame.
  std::optional<platform::window::task::Task<platform::window::fonts::Atlas>> fonts_job{};
  const Hooks* hooks = nullptr;
  /// The launch's work after the first frame; declared last, so that it
  /// ends before the Workspace, whose jobs may wait for it, goes.
  std::optional<startup::Background> after_first{};

  Workspace* ws() { return std::get_if<Workspace>(&workspace); }
  double now() const { return hooks && hooks->clock ? hooks->clock() : glfwGetTime(); }
};

bool reduced_motion_wanted() {
  // GNOME's switch, when the desktop exposes it to us through the environment.
  const char* value = std::getenv("GTK_ENABLE_ANIMATIONS");
  return value != nullptr && std::strcmp(value, "0") == 0;
}

void queue_keys(TarnwickApp& app, int key, platform::window::keys::Mods mods) {
  app.pending_events.push_back(platform::window::raw_input::key_event(key, true, mods));
  app.pending_events.push_back(platform::window::raw_input::key_event(key, false, mods));
  platform::window::wake::request();
}

void open_legal(std::string_view path) {
  std::string address = std::string(TARNWICK_SITE) + std::string(path);
  auto job = platform::window::task::Task<int>::spawn("open-legal", [address] {
    platform::process::Command open;
    open.argv = {"xdg-open", address};
    open.timeout = std::chrono::seconds(10);
    auto opened = platform::process::run(open);
    if (!opened) {
      app_log::line(applog::Level::Error, fmt::format("Could not open {}: {}", address, opened.error().text()));
    } else if (!opened->ok()) {
      app_log::line(applog::Level::Error, fmt::format("Could not open {}: xdg-open ended with status {}", address,
                                                 opened->exit_code));
    }
    return 0;
  });
  if (!job) app_log::line(applog::Level::Error, fmt::format("Could not open {}: {}", address, job.error().text()));
}

// Where the state file is: the Workspace's, or where it would be loaded from.
std::filesystem::path state_file(TarnwickApp& app) {
  if (Workspace* ws = app.ws()) return ws->store.path;
  auto path = tarnwick_core::store::default_path();
  return path ? *path : std::filesystem::path("state.json");
}

// A failure of a menu command: the Workspace's notice, or a line under the
// failure text while there is no Workspace. Logged either way.
void command_failed(TarnwickApp& app, const std::string& text) {
  app_log::line(applog::Level::Error, text);
  if (Workspace* ws = app.ws()) ws->notice = text;
  else app.recovery_error = text;
}

// Shows a file or folder in the file manager on a job (it waits for the
// file manager); its failure comes back in a later frame.
void reveal(TarnwickApp& app, const std::expected<std::filesystem::path, std::string>& target) {
  if (!target) {
    command_failed(app, target.error());
    return;
  }
  auto job = platform::window::task::Task<std::string>::spawn("reveal", [path = *target] {
    auto shown = platform::desktop::reveal::reveal(path);
    return shown ? std::string() : shown.error();
  });
  if (job) app.reveal_job = std::move(*job);
  else command_failed(app, job.error().text());
}

void poll_reveal(TarnwickApp& app) {
  if (!app.reveal_job) return;
  auto polled = app.reveal_job->poll();
  if (!polled) return;
  app.reveal_job.reset();
  if (!*polled) command_failed(app, polled->error().message);
  else if (!(*polled)->empty()) command_failed(app, **polled);
}

// The restore dialog while the state cannot be loaded; the listing runs on
// a job, as the Workspace's does.
void open_recovery(TarnwickApp& app) {
  if (app.recovery) return;
  restore::RestoreDialog d;
  auto job = platform::window::task::Task<restore::Listing>::spawn(
      "backup-list", [path = state_file(app)] { return restore::list_backups(path); });
  if (job) d.loading = std::move(*job);
  else d.list = restore::list_backups(state_file(app));
  app.recovery = std::move(d);
  app.recovery_error.reset();
}

void open_workspace(TarnwickApp& app);

// A restore's answer: the Workspace built from the restored file, or the
// failure in the dialog.
void recovery_restored(TarnwickApp& app, restore::Restored answer) {
  if (!answer) {
    app.recovery->error = std::move(answer.error());
    return;
  }
  app.recovery.reset();
  open_workspace(app);
}

// One frame of the restore dialog under the failure text; a restore that
// succeeds builds the Workspace from the restored state.
void run_recovery(TarnwickApp& app) {
  if (!app.recovery) return;
  restore::RestoreDialog& d = *app.recovery;
  if (d.restoring) {
    if (auto answered = restore::poll_restore(*d.restoring)) {
      d.restoring.reset();
      recovery_restored(app, std::move(*answered));
      if (!app.recovery) return;
    }
  }
  if (d.loading) {
    if (auto polled = d.loading->poll()) {
      d.list = *polled ? std::move(**polled) : restore::Listing(polled->error().text());
      d.loading.reset();
    }
  }
  ImGui::Dummy(ImVec2(0, 16));
  ImGui::SetCursorPosX(24);
  ImGui::BeginGroup();
  const auto event = restore::show(d);
  ImGui::EndGroup();
  if (!event) return;
  if (event->kind == restore::RestoreEvent::Kind::Cancel) {
    app.recovery.reset();
    return;
  }
  // The restore reads and writes the disk on a job; the Workspace is built
  // from the restored file once it answered.
  d.error.reset();
  auto started = restore::start_restore(
      event->path, [path = state_file(app), backup = event->path] { return restore::restore_unreadable(path, backup); });
  if (auto* done = std::get_if<restore::Restored>(&started)) recovery_restored(app, std::move(*done));
  else d.restoring = std::move(std::get<restore::Restoring>(started));
}

// Carries out one menu command.
void run_command(TarnwickApp& app, AppCommand command) {
  using enum AppCommand;
  Workspace* ws = app.ws();
  bool free_windows = ws && !ws->any_window_open();
  constexpr platform::window::keys::Mods CTRL{.ctrl = true};
  bool es = platform::lang::spanish();
  // In a terminal pane Copy and Paste are the pane's own; the other editing
  // commands are disabled there (a text field's keys would reach the program
  // in the pane as control bytes).
  const std::optional<std::string> pane = ws ? ws->pane_with_keyboard() : std::nullopt;
  if (auto missing = menu::unbuilt(command, es)) {
    // Its item is disabled; a key or shortcut that still reached it says why.
    if (ws) ws->notice = std::string(*missing);
    return;
  }
  switch (command) {
    case CloseWindow:
    case Quit: platform::window::raw_input::request_close(); break;
    case ZoomReset: if (ws) ws->zoom(ZoomStep::Reset); break;
    case ZoomIn: if (ws) ws->zoom(ZoomStep::In); break;
    case ZoomOut: if (ws) ws->zoom(ZoomStep::Out); break;
    // ImGui's text fields know Ctrl+Z, Ctrl+Y, Ctrl+A and Ctrl+X/C/V.
    // With the last press in the file explorer's tree and no field focused,
    // Undo is the explorer's: the last file operation in its folder.
    case Undo:
      if (ws && ws->explorer_undo()) break;
      if (!pane) queue_keys(app, GLFW_KEY_Z, CTRL);
      break;
    case Redo: if (!pane) queue_keys(app, GLFW_KEY_Y, CTRL); break;
    case SelectAll: if (!pane) queue_keys(app, GLFW_KEY_A, CTRL); break;
    case Cut: if (!pane) queue_keys(app, GLFW_KEY_X, CTRL); break;
    case Copy:
      if (pane) ws->copy_from_pane(*pane);
      else queue_keys(app, GLFW_KEY_C, CTRL);
      break;
    case Paste:
      if (pane) ws->paste_into_pane(*pane);
      else queue_keys(app, GLFW_KEY_V, CTRL);
      break;
    case ShowTerms: open_legal(es ? "/es/terms/" : "/terms/"); break;
    case ShowPrivacy: open_legal(es ? "/es/privacy/" : "/privacy/"); break;
    case ShowContact: open_legal(es ? "/es/terms/#contact" : "/terms/#contact"); break;
    case CheckUpdates: app.updater.check_now(std::chrono::steady_clock::now()); break;
    case ShowPalette: if (ws) ws->open_palette(); break;
    case ForceReload: if (ws) ws->ask_force_reload(); break;
    case CleanBuildFiles: if (free_windows) ws->ask_build_cache(); break;
    case RestoreBackup:
      if (free_windows) ws->ask_restore();
      else if (!ws) open_recovery(app);
      break;
    case RevealData: reveal(app, reveal_targets::data_target(state_file(app))); break;
    case RevealLog: reveal(app, reveal_targets::log_target()); break;
    case ResumeConversation: if (free_windows) ws->ask_resume_current(); break;
    case Settings: if (free_windows) ask_settings(*ws); break;
    case ShowPrompts: if (free_windows) ws->open_prompts(); break;
    case ShowScheduledTasks: if (free_windows) ws->open_scheduled(); break;
    case Reload: if (ws) ws->reload(); break;
    case CopyIncidentReport: if (ws) ws->copy_incident_report(); break;
    case SendFeedback: if (ws) ws->open_feedback(); break;
    case ShowUsage: if (free_windows) ws->open_usage(); break;
    case ShowReview: if (free_windows) ws->open_review(); break;
    case ImportSession: if (free_windows) ws->open_import(); break;
    case ImportFromLink: if (free_windows) ws->open_link_import(); break;
    case ShowKnowledgeBase: if (ws) kb_host::toggle_selected(*ws); break;
    case Dictation: if (ws) ws->request_dictation(); break;
    case ReadReply: if (ws) ws->request_read(); break;
  }
}

void run_item(TarnwickApp& app, menu::ItemText item) {
  using menu::ItemText;
  GLFWwindow* w = the_window;
  switch (item) {
    case ItemText::About: app.about_open = true; break;
    case ItemText::Hide:
    case ItemText::Minimize: glfwIconifyWindow(w); break;
    case ItemText::Zoom:
    case ItemText::ToggleFullScreen:
      if (glfwGetWindowAttrib(w, GLFW_MAXIMIZED)) {
        glfwRestoreWindow(w);
      } else {
        glfwMaximizeWindow(w);
      }
      break;
    case ItemText::BringAllToFront: glfwFocusWindow(w); break;
    default: break;
  }
}

// Enables the five per-frame items when their state changed.
void update_menu_enabled(TarnwickApp& app) {
  Workspace* ws = app.ws();
  std::vector<AppCommand> off = menu::disabled_commands(ws ? ws->selected_session() : std::nullopt,
                                                        ws && ws->voice_enabled(), ws && ws->knowledge_base());
  auto on = [&](AppCommand c) { return std::find(off.begin(), off.end(), c) == off.end(); };
  bool review = ws && !ws->chat_mode();
  MenuEnabled next{on(AppCommand::Reload), on(AppCommand::ForceReload), on(AppCommand::Dictation), review,
                   review && on(AppCommand::ShowKnowledgeBase), !(ws && ws->pane_with_keyboard())};
  MenuEnabled& cur = app.menu_enabled;
  auto apply = [&](bool& cached, bool value, std::initializer_list<AppCommand> commands) {
    if (cached == value) return;
    cached = value;
    for (AppCommand c : commands) app.menu.set_enabled(c, value);
  };
  apply(cur.reload, next.reload, {AppCommand::Reload});
  apply(cur.force_reload, next.force_reload, {AppCommand::ForceReload});
  apply(cur.voice, next.voice, {AppCommand::Dictation, AppCommand::ReadReply});
  apply(cur.review, next.review, {AppCommand::ShowReview, AppCommand::CleanBuildFiles});
  apply(cur.knowledge_base, next.knowledge_base, {AppCommand::ShowKnowledgeBase});
  apply(cur.text_editing, next.text_editing, {AppCommand::Undo, AppCommand::Redo, AppCommand::Cut, AppCommand::SelectAll});
}

void draw_about(TarnwickApp& app) {
  if (app.about_open) {
    ImGui::OpenPopup("about");
    app.about_open = false;
  }
  if (!ImGui::BeginPopupModal("about", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar)) {
    return;
  }
  ImVec2 at = ImGui::GetCursorScreenPos();
  theme::logo(ImGui::GetWindowDrawList(), at, 64);
  ImGui::Dummy(ImVec2(64, 64));
  ImGui::PushFont(platform::window::fonts::current().heading);
  ImGui::TextUnformatted("tarnwick");
  ImGui::PopFont();
  ImGui::Text("%s", ABOUT_VERSION);
  if (platform::window::widgets::button("OK") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void record_perf(TarnwickApp& app, std::chrono::steady_clock::time_point start) {
  if (!app.perf) return;
  PerfStats& p = *app.perf;
  auto now = std::chrono::steady_clock::now();
  auto spent = now - start;
  p.total += spent;
  p.max = std::max(p.max, std::chrono::duration_cast<std::chrono::nanoseconds>(spent));
  ++p.frames;
  std::chrono::duration<double> elapsed = now - p.window_start;
  if (elapsed.count() < 5.0) return;
  double mean_ms = std::chrono::duration<double, std::milli>(p.total).count() / p.frames;
  std::string line = fmt::format("perf: {} frames in {:.1f} s, ui mean {:.2f} ms, max {:.2f} ms", p.frames,
                                 elapsed.count(), mean_ms, std::chrono::duration<double, std::milli>(p.max).count());
  app_log::line(applog::Level::Info, line);
  std::fprintf(stderr, "%s\n", line.c_str());
  p = PerfStats{.window_start = now};
}

// The update offer shows (its notes are open on an available release): it
// holds the keyboard, so shortcuts stay in the input and do nothing.
bool update_offer(const updater::Updater& updates) { return updates.notes_open && updates.available.has_value(); }

// The window's own contents: the menu bar, menu commands, the Workspace
// (or the failure text), the update banner and dialog, the about box.
void contents(TarnwickApp& app, Workspace* ws, const theme::ThemeColors& c) {
  const ImGuiViewport* view = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(view->Pos);
  ImGui::SetNextWindowSize(view->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_MenuBarBg, c.glass ? ImVec4(0, 0, 0, 0.25f) : c.surface.vec4());
  constexpr ImGuiWindowFlags ROOT = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar |
                                    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings |
                                    ImGuiWindowFlags_NoMove;
  ImGui::Begin("##tarnwick", nullptr, ROOT);
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(3);
  if (ImGui::BeginMenuBar()) {
    if (auto item = app.menu.draw()) run_item(app, *item);
    // The rest of the bar is the window's title strip.
    float rest = ImGui::GetContentRegionAvail().x;
    if (rest > 1) {
      ImGui::InvisibleButton("bar-strip", ImVec2(rest, ImGui::GetFrameHeight()));
      platform::window::titlebar::handle(window());
    }
    ImGui::EndMenuBar();
  }
  for (AppCommand command : app.menu.take_commands()) run_command(app, command);
  updater::Updater& updates = app.updater;
  // The check's thread loads the network libraries, which would hold up the
  // first frame; the frame that closes the window starts none.
  if (app.first_frame_shown && !app.window_closing) {
    if (auto wait = updates.step(std::chrono::steady_clock::now())) request_repaint_after(*wait);
    // The new copy has started: this window closes.
    if (updates.restarting && !app.closing_for_update) {
      app.closing_for_update = true;
      platform::window::raw_input::request_close();
    }
  }
  bool banner_shown = update_view::banner(updates);
  const bool installing = app.closing_for_update || updates.install_job.has_value();
  if (ws) {
    ws->update_installing = installing;
    std::optional<std::string> release;
    if (updates.available && !updates.install_job) release = updates.available->version;
    ws->dock = app.dock ? &*app.dock : nullptr;
    ws->ui(banner_shown, release, update_offer(updates));
    if (std::exchange(ws->update_notes_request, false) && updates.available && !updates.install_job) {
      updates.notes_open = true;
    }
    if (auto command = std::exchange(ws->app_command_request, std::nullopt)) run_command(app, *command);
  } else {
    ImGui::SetCursorPos(ImVec2(24, ImGui::GetCursorPosY() + 24));
    ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
    ImGui::PushTextWrapPos(ImGui::GetWindowWidth() - 24);
    ImGui::TextUnformatted(std::get<std::string>(app.workspace).c_str());
    if (app.recovery_error) {
      ImGui::SetCursorPosX(24);
      ImGui::TextUnformatted(app.recovery_error->c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    run_recovery(app);
  }
  poll_reveal(app);
  const bool update_window = update_view::dialog_wanted(updates, ws && ws->any_window_open());
  if (update_window) {
    const bool merging = ws && ws->merge_running();
    update_view::apply(updates, update_view::dialog(updates, merging), merging);
  } else {
    update_view::close_dialog();
  }
  if (ws) ws->app_busy = update_window;
  draw_about(app);
  ImGui::End();
}

// One frame of the application, inside ImGui's frame: background, the
// window's contents, menu states, splash.
void ui(TarnwickApp& app) {
  auto start = std::chrono::steady_clock::now();
  app.cancel_close = false;
  Workspace* ws = app.ws();
  if (ws && ws->wanted_theme() != theme::current_theme()) theme::set(ws->wanted_theme());
  const theme::ThemeColors& c = theme::current();
  const ImGuiViewport* view = ImGui::GetMainViewport();
  ImVec2 min = view->Pos, max(view->Pos.x + view->Size.x, view->Pos.y + view->Size.y);
  ImDrawList* background = ImGui::GetBackgroundDrawList();
  if (c.glass) {
    vibrancy::paint_backdrop(background, min, max);
  } else {
    platform::window::shape::rect_filled(background, min, max, c.panel.u32());
  }
  splash::Step step = splash::step(app.splash, app.now());
  app.covered = step.scene && step.scene->D >= 1.0f && c.field.a == 255;
  // While the fonts hold only the splash's word, the window under its
  // opaque backdrop draws nothing: its texts would be laid out with glyphs
  // that are still to come.
  if (!app.covered || !app.splash_fonts) contents(app, ws, c);
  update_menu_enabled(app);
  app.menu.spanish = platform::lang::spanish();
  vibrancy::sync_panes();
  if (step.scene) {
    // A covering backdrop is the colour the frame is cleared to.
    splash::draw(ImGui::GetForegroundDrawList(), min, max, *step.scene, platform::window::fonts::current().display,
                 !app.covered);
    platform::window::wake::request();
  }
  if (step.close_window) platform::window::raw_input::request_close();
  record_perf(app, start);
}

// The launch's size and corner at the desktop's scale: the sizes the
// program chooses are in points, a saved size in pixels stays as it is.
platform::desktop::geometry::WindowGeometry window_geometry(const Launch& launch) {
  namespace geometry = platform::desktop::geometry;
  std::optional<geometry::Size> size;
  if (launch.size) size = geometry::Size{uint32_t(std::max(launch.size->first, 0)), uint32_t(std::max(launch.size->second, 0))};
  std::optional<geometry::Point> position;
  std::vector<geometry::Display> displays;
  if (launch.position) {
    position = geometry::Point{launch.position->first, launch.position->second};
    auto found = geometry::active_displays();
    if (found) displays = std::move(*found);
    else app_log::error(found.error());
  }
  return geometry::window_geometry(size, position, displays, platform::window::content_scale::primary());
}

GLFWwindow* create_window(const Launch& launch) {
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  // The window manager draws the frame: its close, minimise and maximise
  // buttons, its edges to resize by and its title bar to move by, as every
  // window on the desktop has them.
  glfwWindowHint(GLFW_DECORATED, GLFW_TRUE);
  glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  namespace geometry = platform::desktop::geometry;
  const geometry::WindowGeometry placed = window_geometry(launch);
  GLFWwindow* w = glfwCreateWindow(int(placed.inner.width), int(placed.inner.height), "tarnwick", nullptr, nullptr);
  if (w == nullptr) return nullptr;
  glfwSetWindowSizeLimits(w, int(placed.min.width), int(placed.min.height), GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (placed.position) glfwSetWindowPos(w, placed.position->x, placed.position->y);
  glfwShowWindow(w);
  glfwMakeContextCurrent(w);
  glfwSwapInterval(1);
  return w;
}

// Drags of files from other programs over the window: GLFW reports only
// their drop, so a receiver stands in for the window and says where a drag
// is (the explorer outlines the folder under it) and what it dropped.
std::unique_ptr<platform::desktop::xdnd_target::Receiver> drop_receiver;

void start_drop_receiver() {
  using platform::desktop::xdnd_target::Event;
  auto receiver = platform::desktop::xdnd_target::Receiver::open(
      "", std::uint32_t(glfwGetX11Window(the_window)), [](const Event& e) {
        std::vector<platform::window::raw_input::File> dropped;
        for (const auto& p : e.paths) dropped.push_back({p});
        platform::window::raw_input::post_drag(e.kind == Event::Kind::Entered || e.kind == Event::Kind::Moved,
                                               std::move(dropped), std::pair{e.x, e.y});
      });
  // Without it GLFW's own drops still arrive, only the highlight is missing.
  if (!receiver) app_log::line(applog::Level::Error, fmt::format("Drags over the window are not followed: {}", receiver.error()));
  else drop_receiver = std::move(*receiver);
}

// The application object's creation: style, menu, Workspace.
void create_app(TarnwickApp& app, const Launch& launch, const platform::window::fonts::Loaded& fonts) {
  platform::window::motion::REDUCED = reduced_motion_wanted();
  app.reduced_motion = platform::window::motion::REDUCED.load();
  app.splash.phase = app.reduced_motion ? splash::Phase::Running : splash::Phase::Intro;
  for (AppCommand c : menu::ALWAYS_ENABLED) app.menu.set_enabled(c, true);
  if (auto installed = platform::desktop::drag_out::install(the_window); !installed) {
    app_log::line(applog::Level::Error, fmt::format("The drag to Finder is off: {}", installed.error()));
  }
  app_log::line(applog::Level::Error, fmt::format("Liquid Glass has no native blur: {}", vibrancy::NO_BLUR_REASON));
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImGuiStyle& style = ImGui::GetStyle();
  style = theme::visuals();
  style.ItemSpacing = ImVec2(8, 6);
  style.FramePadding = ImVec2(10, 5);
  style.WindowPadding = ImVec2(16, 16);
  // Notice for the Workspace: start-up notices, then the font notice.
  std::vector<std::string> lines = launch.notices;
  if (fonts.notice) lines.push_back(*fonts.notice);
  std::optional<std::string> notice;
  if (!lines.empty()) notice = fmt::format("{}", fmt::join(lines, "\n"));
  app.start_notice = std::move(notice);
  open_workspace(app);
  if (const char* perf = std::getenv("TARNWICK_PERF"); perf && std::string_view(perf) == "1") app.perf.emplace();
}

// Builds the Workspace from the state file; when the state cannot be loaded,
// the window shows why and still offers the way back (restoring a backup,
// showing the data folder).
void open_workspace(TarnwickApp& app) {
  auto loaded = Workspace::load(app.start_notice);
  if (!loaded) {
    app_log::line(applog::Level::Error, loaded.error());
    app.workspace = app.start_notice ? loaded.error() + "\n\n" + *app.start_notice : loaded.error();
    for (AppCommand c : menu::RECOVERY_ENABLED) app.menu.set_enabled(c, true);
    return;
  }
  ImGui::GetIO().FontGlobalScale = loaded->zoom_factor();
  if (app.first_frame_shown) {
    loaded->notch = std::make_unique<pemma::PemmaNotch>();
    kb_host::first_frame_shown(*loaded);
  }
  app.workspace = std::move(*loaded);
  app.recovery_error.reset();
  for (AppCommand c : menu::WORKSPACE_ENABLED) app.menu.set_enabled(c, true);
}

// Applies the menu's key equivalents: a matching press runs the item.
void take_key_equivalents(TarnwickApp& app, std::vector<platform::window::raw_input::Event>& events) {
  std::erase_if(events, [&](const platform::window::raw_input::Event& e) {
    if (e.kind != platform::window::raw_input::Event::Kind::Key || !e.pressed) return false;
    std::optional<AppCommand> command = app.menu.command_for_key(e.key, e.mods);
    // The editing keys stay the menu's while their items are disabled: a
    // terminal pane would type them as control bytes.
    if (!command) return menu::is_editing_key(e.key, e.mods);
    if (!e.repeat) app.menu.forward(menu::row(*command).id);
    return true;
  });
}

// The plain icon first; the Dock badge changes it only when its key does.
void set_plain_icon(TarnwickApp& app, platform::desktop::dock::Image plain) {
  dock_window::Effects icon_effects = dock_window::glfw_effects(the_window);
  icon_effects.set_icon(plain);
  app.dock.emplace(std::move(plain), std::move(icon_effects));
  platform::window::wake::request();  // the next frame gives the icon the Workspace's state
}

// The workers that draw agent logos and project icons load the GLib image
// libraries on their first picture. A library load holds the loader's lock,
// and the frame thread waits for that lock at its own first uses of
// thread-local data and while the GL driver loads its parts: so they start
// after the first frame. The first frame lies under the splash's opaque
// backdrop, and its pictures would not have been drawn in time anyway.
void install_picture_backends() {
  agent_logo::set_backend({platform::window::gl_render::upload_alpha, platform::window::gl_render::free_texture, agent_logo::rasterise});
  sidebar::set_icon_backend(
      {platform::window::gl_render::upload_rgba, platform::window::gl_render::free_texture, platform::desktop::image_decode::decode_file});
}

// The first frame's atlas has the splash's word, or with the motion reduced
// ASCII and the few marks the first screen draws (Latin-1 with the Spanish
// texts): the fonts with all their ranges and the
// symbol faces are rasterised on "tarnwick-fonts" once the window shows, and
// taken between two frames (`take_full_fonts`).
void start_full_fonts(TarnwickApp& app) {
  auto job = platform::window::task::Task<platform::window::fonts::Atlas>::spawn(
      "fonts", [scale = platform::window::fonts::scale()] {
        return platform::window::fonts::build(platform::window::fonts::INTER, platform::window::fonts::INTER_SEMIBOLD,
                                              platform::window::fonts::MONO, scale, platform::window::fonts::Coverage::Full);
      });
  if (job) {
    app.fonts_job.emplace(std::move(*job));
    return;
  }
  // Without a thread the window waits for them once.
  platform::window::fonts::adopt(*ImGui::GetIO().Fonts,
                                 platform::window::fonts::build(platform::window::fonts::INTER, platform::window::fonts::INTER_SEMIBOLD,
                                                                platform::window::fonts::MONO, platform::window::fonts::scale()));
  app.splash_fonts = false;
}

// Takes the full fonts once they are rasterised; the next frame draws with them.
void take_full_fonts(TarnwickApp& app) {
  if (!app.fonts_job) return;
  auto polled = app.fonts_job->poll();
  if (!polled) return;
  app.fonts_job.reset();
  platform::window::fonts::Atlas full = *polled ? std::move(**polled) : platform::window::fonts::Atlas{};
  if (!platform::window::fonts::adopt(*ImGui::GetIO().Fonts, std::move(full)))
    app_log::error("The full fonts could not be taken: the characters drawn come from the faces found for them");
  // Taken or not, the window draws from here on; what the fonts lack grows them.
  app.splash_fonts = false;
}

// What can wait until the window shows something: the launch's own work
// (start-up's first tmux calls), the window icon (drawn by our own
// rasteriser on the thread "tarnwick-icon"), the agent logos and project
// icons, Pemma and the update check. (The notification service is reached
// when the first notification is to be shown.)
void after_first_frame(TarnwickApp& app, const Launch& launch, bool bench) {
  if (bench) {
    // The benchmark's end mark: CLOCK_MONOTONIC, as a parent process sees it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(stderr, "tarnwick: first frame shown at %lld ns\n",
                 static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
  }
  app.first_frame_shown = true;
  platform::window::wake::request();
  if (launch.after_first_frame) app.after_first.emplace("start", launch.after_first_frame);
  install_picture_backends();
  // Pemma starts in the next frame: its program opening its own window
  // would share the display server and the processors with this one's first.
  if (Workspace* ws = app.ws(); ws && !ws->notch) ws->notch = std::make_unique<pemma::PemmaNotch>();
  // The knowledge base's start-up builds: the selected project's map first.
  if (Workspace* ws = app.ws()) kb_host::first_frame_shown(*ws);
  start_full_fonts(app);
  auto job = platform::window::task::Task<platform::desktop::dock::Image>::spawn("icon", [] { return dock_window::base_icon(); });
  if (job) app.icon_job.emplace(std::move(*job));
  else set_plain_icon(app, dock_window::base_icon());
}

// Takes the plain icon once its job has drawn it.
void take_icon(TarnwickApp& app) {
  if (!app.icon_job) return;
  auto polled = app.icon_job->poll();
  if (!polled) return;
  app.icon_job.reset();
  set_plain_icon(app, *polled ? std::move(**polled) : dock_window::base_icon());
}

void raise_window() {
  if (glfwGetWindowAttrib(the_window, GLFW_ICONIFIED)) glfwRestoreWindow(the_window);
  glfwShowWindow(the_window);
  glfwFocusWindow(the_window);
}

}  // namespace

void observe_repaints(std::function<void(std::chrono::milliseconds)> observer) {
  repaint_observer = std::move(observer);
}

void request_repaint_after(std::chrono::milliseconds delay) {
  if (repaint_observer) repaint_observer(delay);
  auto at = std::chrono::steady_clock::now() + delay;
  if (!repaint_at || at < *repaint_at) repaint_at = at;
}

void request_raise() {
  raise_requested = true;
  platform::window::wake::request();
}

GLFWwindow* window() { return the_window; }

std::expected<void, std::string> save_screenshot(const std::filesystem::path& path) {
  if (the_window == nullptr) return std::unexpected(std::string("no window"));
  if (!frame_drawn) draw_frame();  // the frame matched the one on screen and was not drawn yet
  int w = 0, h = 0;
  glfwGetFramebufferSize(the_window, &w, &h);
  glReadBuffer(GL_BACK);
  platform::window::png_io::Image image{std::uint32_t(w), std::uint32_t(h), platform::window::framebuffer::read_rgba(w, h)};
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;
  return platform::window::png_io::write_file(path, image);
}

// Setup, the frame loop, teardown.
// How long the end waits for the background jobs left running.
constexpr std::chrono::seconds LET_GO_LIMIT{3};

namespace {
bool end_at_close = false;
}

void end_process_at_close() { end_at_close = true; }

int run(Launch launch, const Hooks& hooks) {
  glfwSetErrorCallback(on_glfw_error);
  if (!glfwInit()) {
    std::fprintf(stderr, "Error: %s\n", glfw_error.c_str());
    return 1;
  }
  // The first frame's fonts are rasterised, at the desktop's scale, while
  // the window and the GL context come up. With motion, the first frames
  // are the splash's, whose opaque backdrop hides the window until the full
  // fonts are in: they need its word alone. With the motion reduced the
  // workspace shows from the first frame on, with the texts it draws.
  using platform::window::fonts::Coverage;
  const Coverage first_coverage = reduced_motion_wanted() ? Coverage::FirstFrame : Coverage::Splash;
  std::optional<platform::window::fonts::Atlas> atlas;
  startup::Background font_job("fonts", [&atlas, first_coverage, scale = platform::window::content_scale::primary()] {
    atlas = platform::window::fonts::build(platform::window::fonts::INTER, platform::window::fonts::INTER_SEMIBOLD,
                                           platform::window::fonts::MONO, scale, first_coverage);
  });
  // Other threads may post wake-ups while GLFW is initialised.
  platform::window::wake::set(glfwPostEmptyEvent);
  // Start-up's own threads begin once the display connection is up (with a
  // second thread in the process, each of its many one-character stdio
  // reads takes a lock): requests from later copies waited in the socket's
  // queue, notifications posted so far in theirs.
  platform::desktop::single_instance::serve();
  platform::desktop::notify::start();
  the_window = create_window(launch);
  if (the_window == nullptr) {
    std::fprintf(stderr, "Error: %s\n", glfw_error.c_str());
    platform::window::wake::set(nullptr);
    glfwTerminate();
    return 1;
  }
  IMGUI_CHECKVERSION();
  font_job.wait();
  ImGui::CreateContext(atlas->atlas.get());
  platform::window::fonts::current() = atlas->loaded.set;
  ImGui_ImplGlfw_InitForOpenGL(the_window, false);
  platform::window::raw_input::install(the_window);
  platform::window::content_scale::follow(the_window);
  start_drop_receiver();
  glfwSetWindowRefreshCallback(the_window, on_refresh);
  platform::window::gl_render::init();
  pictures::set_backend({platform::window::gl_render::upload_rgba, platform::window::gl_render::free_texture});
  pictures::set_gpu_texture_side(platform::window::gl_render::max_texture_side());
  if (!pictures::installed(doc_loader::IDENTITY)) pictures::install(doc_loader::DocLoader::shared());
  if (!pictures::installed(mermaid_loader::IDENTITY)) pictures::install(mermaid_loader::MermaidLoader::shared());
  office_view::set_texture_backend({platform::window::gl_render::upload_rgba_nearest, platform::window::gl_render::free_texture});
  std::optional<TarnwickApp> app_slot;
  app_slot.emplace();
  TarnwickApp& app = *app_slot;
  app.hooks = &hooks;
  app.splash_fonts = first_coverage == Coverage::Splash;
  create_app(app, launch, atlas->loaded);
  int bench_frames = 0;
  if (const char* limit = std::getenv("TARNWICK_BENCH_FRAMES")) bench_frames = std::atoi(limit);
  ImDrawData covered_lists;  // the frame's view while the backdrop covers the window
  ImDrawList* foreground = nullptr;
  for (int frame = 1;; ++frame) {
    if (frame > 1) {
      // Sleep until input, a posted wake-up or the earliest timed repaint.
      if (repaint_at) {
        std::chrono::duration<double> left = *repaint_at - std::chrono::steady_clock::now();
        if (left.count() > 0) glfwWaitEventsTimeout(left.count());
        else glfwPollEvents();
      } else {
        glfwWaitEvents();
      }
      if (repaint_at && std::chrono::steady_clock::now() >= *repaint_at) repaint_at.reset();
    }
    take_icon(app);
    take_full_fonts(app);
    auto cpu_start = thread_cpu();
    platform::window::raw_input::RawInput input = platform::window::raw_input::take();
    bool activated = platform::desktop::single_instance::take_activation();
    if (raise_requested.exchange(false) || activated) raise_window();
    take_key_equivalents(app, input.events);
    Workspace* ws = app.ws();
    input_hook::HookState state{.splash = app.splash,
                               .reduced_motion = app.reduced_motion,
                               .closing_for_update = app.closing_for_update,
                               .workspace_exists = ws != nullptr,
                               .merge_running = ws && ws->merge_running(),
                               .editor_unsaved = ws && ws->editor_unsaved(),
                               .pending_events = app.pending_events,
                               .cancel_close = app.cancel_close,
                               .drag = &platform::desktop::drag_out::state()};
    input_hook::hook(state, input);
    if (ws) ws->take_drops(input.hovered_files, input.dropped_files, input.drag_screen);
    // A close that is let through runs this frame to its end first.
    const bool close_requested = input.close_requested;
    if (ws) ws->window_close_requested = close_requested;
    app.window_closing = close_requested;
    if (ws && app.splash.phase == splash::Phase::Running) ws->take_shortcuts(input.events, update_offer(app.updater));
    if (ws && app.splash.phase == splash::Phase::Running) ws->hold_space(input.events);
    // Input held back from the last batch (a release) comes in this frame.
    const bool had_input = !input.events.empty() || platform::window::raw_input::has_deferred();
    platform::window::gl_render::new_frame();
    // A scripted run also notes the back end's part of the frame (two more
    // clock reads); a plain run reads the clock only for the whole.
    const bool split = static_cast<bool>(hooks.after_frame);
    const auto backend_start = split ? thread_cpu() : std::chrono::nanoseconds{0};
    ImGui_ImplGlfw_NewFrame();
    const auto backend_cpu = split ? thread_cpu() - backend_start : std::chrono::nanoseconds{0};
    platform::window::raw_input::apply(ImGui::GetIO(), input);
    platform::window::content_scale::to_points(ImGui::GetIO());
    ImGui::NewFrame();
    ui(app);
    ImGui::Render();
    // A text of this frame asked for characters its fonts lacked (a name
    // beyond the first fonts' characters, a script no font had yet): the
    // fonts grow by them and the frame is made again at once, so that no
    // frame shows them as the fallback glyph (a character the first fonts'
    // own faces turn out to lack is asked of the faces found for it in a
    // second growth). Under the splash's backdrop nothing of it shows, and
    // the next frame grows them.
    // The backdrop no longer hides the window while the fonts hold only the
    // splash's word (the intro skipped or a busy machine): ASCII too.
    if (app.splash_fonts && !app.covered) platform::window::fonts::want_ascii();
    for (int again = 0; again < 2 && !app.covered && platform::window::fonts::wanting(); ++again) {
      platform::window::gl_render::new_frame();
      ImGui_ImplGlfw_NewFrame();
      platform::window::content_scale::to_points(ImGui::GetIO());
      ImGui::NewFrame();
      ui(app);
      ImGui::Render();
    }
    auto cpu_spent = thread_cpu() - cpu_start;
    const auto [w, h] = frame_size();
    frame_view = {visible_lists(app.covered, covered_lists, foreground), app.covered ? theme::current().field.u32() : 0};
    const std::uint64_t print = platform::window::gl_render::fingerprint(frame_view.lists, w, h, frame_view.clear);
    const bool changed = print != shown_print;
    frame_drawn = false;
    if (changed) draw_frame();
    if (had_input) settling = SETTLING_FRAMES;
    else if (!changed) settling = 0;
    if (settling > 0) {
      --settling;
      platform::window::wake::request();
    }
    bool keep_going = true;
    if (hooks.after_frame) {
      FrameContext context{frame, app.ws(), &app.splash, std::nullopt, cpu_spent, backend_cpu, frame_drawn, app.covered, &app.menu};
      if (auto* failure = std::get_if<std::string>(&app.workspace)) context.failure = *failure;
      keep_going = hooks.after_frame(context);
      if (hooks.wake_after_frame) platform::window::wake::request();  // a scripted run never waits for input
    }
    if (frame_drawn) {
      glfwSwapBuffers(the_window);
      shown_print = print;
    }
    if (frame == 1) after_first_frame(app, launch, bench_frames > 0);
    if (close_requested && (!ws || ws->window_close_requested)) break;
    if (!keep_going || (bench_frames > 0 && frame >= bench_frames)) break;
  }
  repaint_at.reset();
  shown_print.reset();
  frame_view = {};
  settling = 0;
  app_slot.reset();
  drop_receiver.reset();
  // The jobs whose owners have gone end before the window's statics do (a
  // job may still wake the frame loop, or read a loader's shared state).
  if (const std::size_t left = platform::worker::await_let_go(LET_GO_LIMIT); left > 0)
    app_log::error(fmt::format("{} background threads were still running at the end", left));
  if (end_at_close) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  platform::desktop::drag_out::uninstall();
  agent_logo::set_backend({});
  sidebar::set_icon_backend({});
  platform::window::gl_render::shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  // The fonts go with their atlas when this returns: nothing may draw with them after.
  platform::window::fonts::current() = {};
  platform::window::motion::reset_all();
  platform::window::wake::set(nullptr);
  glfwDestroyWindow(the_window);
  the_window = nullptr;
  glfwTerminate();
  return 0;
}

}  // namespace tarnwick::app
