// The split of the selected session with a document or the editor: the
// divider and its remembered place, the two panes, and the routing of
// documents and clicked paths into the viewer.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <fmt/format.h>

#include <platform/desktop/drag_out.hpp>
#include <platform/desktop/reveal.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/viewer/doc_share.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/views/doc_split.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;

constexpr float PANE_MARGIN = 8;

}  // namespace

void Workspace::drag_doc_divider(const ImRect& handle, float left, float right) {
  ImGui::SetCursorScreenPos(handle.Min);
  ImGui::InvisibleButton("doc-divider", ImVec2(std::max(handle.GetWidth(), 1.0f), std::max(handle.GetHeight(), 1.0f)));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
  if (ImGui::IsItemActive()) {
    if (ImGui::IsMousePosValid()) doc_ratio_live = doc_split::dragged_ratio(ImGui::GetIO().MousePos.x, left, right);
    return;
  }
  // Let go: the live place becomes the saved one, written with the rest of the interface state.
  if (doc_ratio_live) {
    doc_ratio = *doc_ratio_live;
    doc_ratio_live.reset();
  }
}

void Workspace::show_split(const std::string& id) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImRect area(at, ImVec2(at.x + std::max(avail.x, 1.0f), at.y + std::max(avail.y, 1.0f)));
  drag_doc_divider(doc_split::geometry(area, doc_split::effective_ratio(doc_ratio_live, doc_ratio)).handle, area.Min.x,
                   area.Max.x);
  const doc_split::Geometry g = doc_split::geometry(area, doc_split::effective_ratio(doc_ratio_live, doc_ratio));
  ImGui::GetWindowDrawList()->AddLine(ImVec2(g.divider, area.Min.y), ImVec2(g.divider, area.Max.y),
                                      theme::current().border.u32());
  // The right pane: the document or the file in the editor, inside an 8-point margin.
  bool closed = false;
  ImGui::SetCursorScreenPos(g.right.Min);
  ImGui::BeginChild("split-right", g.right.GetSize(), false, ImGuiWindowFlags_NoBackground);
  ImGui::SetCursorPos(ImVec2(PANE_MARGIN, PANE_MARGIN));
  const ImVec2 inner(std::max(g.right.GetWidth() - 2 * PANE_MARGIN, 1.0f), std::max(g.right.GetHeight() - 2 * PANE_MARGIN, 1.0f));
  ImGui::BeginChild("split-pane", inner, false, ImGuiWindowFlags_NoBackground);
  if (doc_viewer && doc_viewer->session_id == id) closed = show_doc_split();
  else if (editor && editor->owner() == id) {
    const editor_view::PaneEvents events = editor->show();
    if (events.reveal) (void)platform::window::task::Task<int>::spawn("reveal", [p = editor->root() / editor->path()] {
      (void)platform::desktop::reveal::reveal(p);
      return 0;
    });
    if (events.close) ask_editor(EditorAsk{EditorAsk::CloseEditor{}});
  }
  ImGui::EndChild();
  ImGui::EndChild();
  // The left pane: the session.
  ImGui::SetCursorScreenPos(g.left.Min);
  ImGui::BeginChild("split-left", ImVec2(std::max(g.left.GetWidth(), 1.0f), g.left.GetHeight()), false,
                    ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
  show_session(id);
  ImGui::EndChild();
  if (closed && doc_viewer && doc_viewer->session_id == id) doc_viewer.reset();
  open_clicked_path(id);
}

// The viewer's pane and what its events ask for: Close (true), the share
// menu at the Share button, and a drag of the file out of the window.
bool Workspace::show_doc_split() {
  doc_view::DocViewer& v = *doc_viewer;
  v.tick(clock ? clock() : std::chrono::steady_clock::now());
  if (v.share_job)
    if (auto done = v.share_job->poll()) {
      v.share_job.reset();
      const std::string why = !*done ? done->error().message : !**done ? (**done).error() : std::string();
      if (!why.empty()) app_log::error(fmt::format("Could not open the share menu: {}", why));
    }
  const std::optional<doc_view::DocEvent> event = v.show(markdown_cache);
  if (event && std::holds_alternative<doc_view::Close>(*event)) return true;
  if (const auto* follow = event ? std::get_if<doc_view::Follow>(&*event) : nullptr) {
    follow_doc_link(follow->path);
    return false;
  }
  if (const auto* share = event ? std::get_if<doc_view::Share>(&*event) : nullptr) {
    ImGui::SetNextWindowPos(ImVec2(share->rect.Min.x, share->rect.Max.y));
    ImGui::OpenPopup("doc-share-menu");
  }
  if (ImGui::BeginPopup("doc-share-menu")) {
    std::optional<doc_share::Way> way;
    if (ImGui::MenuItem(platform::lang::tr("Email…", "Correo…").data())) way = doc_share::Way::Email;
    if (ImGui::MenuItem(platform::lang::tr("Copy", "Copiar").data())) way = doc_share::Way::Copy;
    if (ImGui::MenuItem(platform::lang::tr("Show in the file manager", "Mostrar en el gestor de archivos").data()))
      way = doc_share::Way::Reveal;
    ImGui::EndPopup();
    if (way) {
      auto job = platform::window::task::Task<std::expected<void, std::string>>::spawn(
          "doc-share", [w = *way, p = v.path] { return doc_share::share(w, p); });
      if (job) v.share_job = std::move(*job);
      else app_log::error(fmt::format("Could not open the share menu: {}", job.error().text()));
    }
  }
  if (const auto* drag = event ? std::get_if<doc_view::Drag>(&*event) : nullptr) {
    if (auto started = platform::desktop::drag_out::begin({drag->path}); !started)
      app_log::error(fmt::format("Could not start the drag of the document: {}", started.error()));
  }
  return false;
}

void Workspace::viewer_clean_up() {
  if (doc_viewer && selected_id != doc_viewer->session_id) doc_viewer.reset();
}

void Workspace::open_doc(const fs::path& path) {
  if (!selected_id || !tarnwick_core::doc::kind_of(path)) return;
  // The editor makes room, once its unsaved text is saved or given up.
  if (editor_unsaved()) {
    ask_editor(EditorAsk{EditorAsk::OpenDoc{path}});
    return;
  }
  editor.reset();
  open_viewer(path);
}

void Workspace::open_viewer(const fs::path& path) {
  if (!selected_id) return;
  const auto kind = tarnwick_core::doc::kind_of(path);
  if (!kind) return;
  last_doc = std::pair{*selected_id, path};
  if (doc_viewer && doc_viewer->session_id == *selected_id && doc_viewer->path == path) return;
  doc_viewer.reset();
  doc_viewer.emplace(*selected_id, path, *kind);
}

void Workspace::open_clicked_path(const std::string& id) {
  if (terminals_ && terminals_->open_request) {
    clicked_path = std::pair{std::move(terminals_->open_request->session_id), std::move(terminals_->open_request->path)};
    terminals_->open_request.reset();
  }
  if (!clicked_path) return;
  const auto [from, text] = std::move(*clicked_path);
  clicked_path.reset();
  const tarnwick_core::model::Session* s = store.session(id);
  if (from != id || !s) return;
  const auto found = tarnwick_core::doc::resolve(s->cwd, text);
  // Only what lies inside the session's own folder opens: an agent's output
  // can print any path, and a click must not show files from elsewhere.
  if (found && doc_split::inside(*found, s->cwd)) open_doc(*found);
}

void Workspace::follow_doc_link(const fs::path& target) {
  const tarnwick_core::model::Session* s = selected_id ? store.session(*selected_id) : nullptr;
  std::error_code ec;
  if (!s || !fs::is_regular_file(target, ec)) {
    app_log::info(fmt::format("Viewer: the link to {} names no file", platform::utf8::lossy(target.string())));
    return;
  }
  // A document is outside input: its links open only what the session's own folder holds.
  if (!doc_split::inside(target, s->cwd)) {
    app_log::info(fmt::format("Viewer: the link to {} leads outside the session's folder",
                              platform::utf8::lossy(target.string())));
    return;
  }
  open_doc(target);
}

std::optional<std::pair<fs::path, bool>> Workspace::explorer_target() const {
  if (!selected_id) return std::nullopt;
  const tarnwick_core::model::Session* s = store.session(*selected_id);
  if (!s) return std::nullopt;
  const auto project = std::find_if(store.state.projects.begin(), store.state.projects.end(),
                                    [&](const auto& p) { return p.id == s->project_id; });
  if (project == store.state.projects.end()) return std::nullopt;
  return std::pair{s->cwd, project->default_branch.has_value()};
}

}  // namespace tarnwick::app
