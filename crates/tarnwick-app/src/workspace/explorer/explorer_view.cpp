// The explorer panel: the frame's order (target, replies, dialog, rows,
// requests), the filter box, the toolbar, the message lines and the tree
// with its menus, drags and drop highlight; and the explorer's dialogs.

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include <platform/lang.hpp>
#include <platform/desktop/reveal.hpp>
#include <platform/utf8.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/text.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>
#include <tarnwick_app/workspace/explorer/explorer.hpp>
#include <tarnwick_core/viewer/doc.hpp>

namespace tarnwick::explorer {

namespace files = tarnwick_core::files;
namespace file_tree = tarnwick_core::file_tree;
using files::EntryKind;
using platform::lang::tr;
using tarnwick_core::explorer_state::ExplorerState;
using tarnwick_core::explorer_state::SortMode;

namespace {

// Height in pixels of a tree row's button and painted area. The distance from one row to the next
// is larger, because ImGui adds ItemSpacing.y between items; tree() adds it too when it computes
// `pitch`.
constexpr float ROW_HEIGHT = 22;

// tr() yields a string_view, while ImGui labels need a terminated string. A `str(...).c_str()`
// pointer lives until the end of the full expression, so pass it straight to the call and don't
// store it.
std::string str(std::string_view s) { return std::string(s); }

// The text goes through "%s" because error messages and paths may contain a percent sign, which
// would be read as a format directive if the text were the format itself.
void danger_line(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// The length is passed through "%.*s" because a string_view need not end in a terminator.
void muted(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  ImGui::TextWrapped("%.*s", int(text.size()), text.data());
  ImGui::PopStyleColor();
}

// `text` points at a string literal, so nothing owns or frees it. The colour is copied from the
// theme each time a letter is built, so a theme change shows in the next painted row.
struct Letter {
  const char* text;
  theme::Rgba colour;
};

// An empty result means no letter is drawn and the name keeps the full row width. Ignored files
// take that path and are told apart by the faint name colour in tree(). The return after the
// switch covers values outside the enumerators.
std::optional<Letter> letter_of(tarnwick_core::git_status::GitMark mark) {
  using M = tarnwick_core::git_status::GitMark;
  const theme::ThemeColors& c = theme::current();
  switch (mark) {
    case M::Untracked: return Letter{"U", c.success};
    case M::Added: return Letter{"A", c.success};
    case M::Moved: return Letter{"R", c.accent};
    case M::Deleted: return Letter{"D", c.danger};
    case M::Modified: return Letter{"M", c.text};
    case M::Conflict: return Letter{"C", c.danger};
    case M::Ignored: return std::nullopt;
  }
  return std::nullopt;
}

// A menu entry that is greyed out while `enabled` is false.
bool entry(std::string_view en, std::string_view es, bool enabled = true) {
  return ImGui::MenuItem(str(tr(en, es)).c_str(), nullptr, false, enabled);
}

}  // namespace

// Runs one frame of the panel. Replies are taken in before the rows are rebuilt, so what they
// change can still show in this frame, and also before the check for a root, so they are collected
// while no session is selected. A change made by the toolbar or the tree comes after the rebuild
// and shows in the next frame.
void Explorer::show(const std::optional<Target>& target, tarnwick_core::undo::UndoLog& undo, ExplorerState& state) {
  adopt(target);
  forget_missing_roots(state);
  receive_replies(state);
  receive_op_replies(undo);
  if (!root_) {
    muted(tr("Select a session to see its files.", "Elige una sesión para ver sus archivos."));
    return;
  }
  // The row list is cached between frames and rebuilt when something sets rows_dirty_. Code that
  // changes the open folders, the sort or the hidden switch has to set the flag, or the tree keeps
  // its old rows.
  if (rows_dirty_) {
    rows_dirty_ = false;
    rows_.clear();
    // Stands in for a root that has no saved set of open folders, which then shows with all of
    // them closed. The lookup uses find() rather than operator[] so that merely showing a root
    // adds no entry to the state. Being static, the empty set outlives the call that receives it.
    static const tarnwick_core::explorer_state::PathSet NONE;
    auto open = state.roots.find(root_->folder);
    file_tree::push_folder(file_tree::RowContext{listings_, open == state.roots.end() ? NONE : open->second,
                                                 state.show_hidden, state.sort},
                           fs::path(), 0, rows_);
  }
  request_missing_lists(state);
  keep_filter(state);
  poll_known();
  ask_git();
  // ImGui code runs only when a frame is drawn. Asking for one within two seconds lets
  // poll_known() and ask_git() run again when there is no user input.
  app::request_repaint_after(std::chrono::milliseconds(2000));
  // Filter box, toolbar, message lines, filter status, tree.
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##explorer-filter", str(tr("Filter files", "Filtrar archivos")).c_str(), &filter);
  // IsItemActive() refers to the last submitted item, so this must stay directly after the text
  // box and before the toolbar.
  filter_focused_ = ImGui::IsItemActive();
  toolbar(state);
  if (read_error_) danger_line(read_error_->second);
  if (git_error_) danger_line(*git_error_);
  if (message) danger_line(*message);
  // Index errors and the truncation note matter only to the filter, so they stay hidden while the
  // box is empty. An error takes the place of the truncation note.
  if (!filter.empty()) {
    if (index_error_) {
      danger_line(*index_error_);
    } else if (index_truncated_) {
      // The format text is chosen by language at run time, so it cannot be checked at compile time
      // and needs fmt::runtime. Both translations must keep the same single placeholder.
      danger_line(fmt::format(fmt::runtime(tr("Too many files: the filter covers only the first {}.",
                                              "Hay demasiados archivos: el filtro cubre solo los primeros {}.")),
                              file_tree::INDEX_LIMIT));
    }
    if (index_job_ || filter_job_ || (!filtered_ && !index_error_)) muted(tr("Searching…", "Buscando…"));
    else if (filtered_->rows.empty()) muted(tr("No files match.", "Ningún archivo coincide."));
  }
  tree(state);
}

// Draws two text switches on one line. Each Selectable is given the size of its own label, since
// by default it would stretch over the full width and leave no room for the second.
void Explorer::toolbar(ExplorerState& state) {
  bool changed = false;
  if (ImGui::Selectable(str(tr("Hidden", "Ocultos")).c_str(), state.show_hidden, 0, ImGui::CalcTextSize(str(tr("Hidden", "Ocultos")).c_str()))) {
    state.show_hidden = !state.show_hidden;
    changed = true;
  }
  ImGui::SameLine(0, 12);
  const std::string ext = str(tr("By extension", "Por extensión"));
  if (ImGui::Selectable(ext.c_str(), state.sort == SortMode::Extension, 0, ImGui::CalcTextSize(ext.c_str()))) {
    // Extension goes back to Name, and whatever other mode is set goes to Extension, so the
    // highlight is on exactly when sorting by extension.
    state.sort = state.sort == SortMode::Extension ? SortMode::Name : SortMode::Extension;
    changed = true;
  }
  // show() has already rebuilt this frame's rows, so the flag takes effect in the next one.
  // state_dirty records that the ExplorerState itself was changed.
  if (changed) {
    rows_dirty_ = true;
    state_dirty = true;
  }
}

// Outlines the folder a drop would land in, using the rectangles stored by tree(), so it has to
// run after they are set. An empty path means the root and frames the whole tree. A folder whose
// row is not currently drawn gets no outline.
void Explorer::mark_folder(const fs::path& folder) {
  if (!tree_rect_) return;
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  const ImU32 accent = theme::current().accent.u32();
  if (folder.empty()) {
    draw->AddRect(tree_rect_->Min, tree_rect_->Max, accent, 4, 0, 1.5f);
    return;
  }
  for (const auto& [rect, row] : row_rects_)
    if (row.first == folder) {
      // The foreground draw list is not clipped by the tree's child window, so the outline is cut
      // to the tree's rectangle by hand.
      ImRect r = rect;
      r.ClipWith(*tree_rect_);
      draw->AddRect(r.Min, r.Max, accent, 4, 0, 1.5f);
      return;
    }
}

// The tree: background menu, the virtualised rows, then the events in the
// order they happened, the clipboard, the drag inside the tree and the
// highlight of outside files hovering.
void Explorer::tree(ExplorerState& state) {
  const theme::ThemeColors& c = theme::current();
  // What the user did to a row or the background, noted while the rows are drawn and acted on
  // afterwards. It owns a copy of the path. `with_path` is false for the background menu, which
  // has no row, and `action` matters only for Menu.
  struct Event {
    enum class Kind { Click, Open, Secondary, DragStart, Menu, Background } kind;
    fs::path path;
    EntryKind entry_kind = EntryKind::File;
    bool with_path = true;
    RowAction action = RowAction::NewFile;
    bool ctrl = false, shift = false;
  };
  // Acting on events after the loop means that all rows in a frame are drawn against the same
  // selection, and that the row list is not disturbed while it is being walked.
  std::vector<Event> events;
  const std::vector<file_tree::Row> rows = shown_rows();
  std::vector<std::pair<ImRect, std::pair<fs::path, EntryKind>>> rects;

  ImGui::BeginChild("explorer-tree", ImVec2(0, 0), false);
  const ImRect area(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                                  ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // Only whole rows are shown: the scroll rests on a row's top edge, and a
  // row the frame would cut (the one past the bottom edge) keeps its place
  // but is neither drawn nor pointed at until it is scrolled to.
  const float pitch = ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y;
  // The visible part of the child window. `area` is the whole window rectangle and serves later
  // for hit tests and outlines; this one decides whether a row is cut.
  const ImRect shown = ImGui::GetCurrentWindow()->ClipRect;
  // Snapping pauses while the left button drags, as it would otherwise fight a held scrollbar.
  // With a pitch of 26, a scroll of 40 is 1.54 rows and settles at 52. If the maximum scroll is
  // 60, the cap is two rows, also 52, so the target is never out of reach. The half-pixel
  // tolerance avoids setting the scroll again in frames where it already rests.
  if (const float y = ImGui::GetScrollY(); !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    const float rest = std::min(std::round(y / pitch), std::floor(ImGui::GetScrollMaxY() / pitch)) * pitch;
    if (std::fabs(rest - y) > 0.5f) ImGui::SetScrollY(rest);
  }
  ImGuiListClipper clipper;
  // Giving the clipper the pitch spares it from measuring a row. It depends on every row taking
  // exactly this height, including the ones replaced by a Dummy below.
  clipper.Begin(int(rows.size()), pitch);
  while (clipper.Step()) {
    for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
      const file_tree::Row& row = rows[std::size_t(i)];
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
      const ImRect rect(at, ImVec2(at.x + width, at.y + ROW_HEIGHT));
      // The Dummy has the same size as a real row, so the layout and scroll range stay the same.
      // Skipping the rest also keeps a cut row out of `rects`, so drags and drops cannot hit it.
      // The half pixel absorbs rounding.
      if (rect.Min.y < shown.Min.y - 0.5f || rect.Max.y > shown.Max.y + 0.5f) {
        ImGui::Dummy(ImVec2(width, ROW_HEIGHT));
        continue;
      }
      // The ID comes from the path rather than the index, so an active row or an open menu stays
      // with its file when rows above it appear or vanish.
      ImGui::PushID(row.path.c_str());
      ImGui::InvisibleButton("row", ImVec2(width, ROW_HEIGHT), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
      rects.push_back({rect, {row.path, row.kind}});
      const bool selected = selection.selected.contains(row.path);
      if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
        events.push_back({Event::Kind::Click, row.path, row.kind, true, {}, ImGui::GetIO().KeyCtrl, ImGui::GetIO().KeyShift});
      // ImGui reports the second press of a double click as a click too, so an Open event follows
      // a Click event for the same row. Folders are left out because their clicks already open and
      // close them.
      if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && row.kind != EntryKind::Dir)
        events.push_back({Event::Kind::Open, row.path, row.kind});
      if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) events.push_back({Event::Kind::Secondary, row.path, row.kind});
      // The pointer must travel 6 pixels before a press becomes a drag, so a slightly shaky click
      // does not start one. Checking `dragging_` keeps a drag in progress from being started again
      // in each frame.
      if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 6) && !dragging_)
        events.push_back({Event::Kind::DragStart, row.path, row.kind});
      // The menu opens when the right button is released, while the Secondary event fires on the
      // press. A row outside the selection has therefore been through selection.click() before its
      // menu appears.
      if (ImGui::BeginPopupContextItem("row-menu")) {
        // Entries that change files are greyed out while busy() holds. Opening, showing in the
        // file manager and copying paths stay available.
        const bool free = !busy();
        // One row: this one is not selected, or it is the only one.
        const bool single = !selected || selection.selected.size() == 1;
        auto pick = [&](RowAction a) { events.push_back({Event::Kind::Menu, row.path, row.kind, true, a}); };
        if (row.kind != EntryKind::Dir) {
          if (single && tarnwick_core::doc::kind_of(row.path) && entry("Open in viewer", "Abrir en el visor")) pick(RowAction::OpenInViewer);
          if (single && entry("Edit", "Editar")) pick(RowAction::Edit);
          if (entry("Show in the file manager", "Mostrar en el gestor de archivos")) pick(RowAction::RevealInFinder);
          ImGui::Separator();
        }
        if (entry("New file…", "Nuevo archivo…", free)) pick(RowAction::NewFile);
        if (entry("New folder…", "Nueva carpeta…", free)) pick(RowAction::NewFolder);
        ImGui::Separator();
        if (entry("Rename…", "Renombrar…", free && single)) pick(RowAction::Rename);
        if (entry("Duplicate", "Duplicar", free)) pick(RowAction::Duplicate);
        ImGui::Separator();
        if (entry("Move to Trash…", "Mover a la Papelera…", free)) pick(RowAction::Trash);
        ImGui::Separator();
        if (entry("Copy relative path", "Copiar ruta relativa")) pick(RowAction::CopyRelativePath);
        if (entry("Copy absolute path", "Copiar ruta absoluta")) pick(RowAction::CopyAbsolutePath);
        ImGui::EndPopup();
      }
      // Painting.
      if (selected) draw->AddRectFilled(rect.Min, rect.Max, c.accent.times(0.35f).u32(), 4);
      else if (ImGui::IsItemHovered()) draw->AddRectFilled(rect.Min, rect.Max, c.hover.u32(), 4);
      // Each level indents by 12 pixels. At depth 2 the arrow starts 4 + 24 = 28 pixels from the
      // row's left edge and the name 14 further, at 42. Files leave the arrow's space empty so
      // that names on one level line up.
      const float x0 = rect.Min.x + 4 + 12 * float(row.depth);
      const float cy = (rect.Min.y + rect.Max.y) / 2;
      if (row.kind == EntryKind::Dir) {
        const float cx = x0 + 3.5f;
        const ImU32 tri = c.text_muted.u32();
        if (row.expanded) draw->AddTriangleFilled(ImVec2(cx - 3.5f, cy - 1.75f), ImVec2(cx + 3.5f, cy - 1.75f), ImVec2(cx, cy + 3.5f), tri);
        else draw->AddTriangleFilled(ImVec2(cx - 1.75f, cy - 3.5f), ImVec2(cx + 3.5f, cy), ImVec2(cx - 1.75f, cy + 3.5f), tri);
      }
      std::optional<tarnwick_core::git_status::GitMark> mark;
      // Until marks exist, rows are drawn without letters and in their ordinary colours.
      if (marks_) mark = marks_->mark_of(row.path);
      const std::optional<Letter> letter = mark ? letter_of(*mark) : std::nullopt;
      theme::Rgba name_colour = c.text;
      if (mark == tarnwick_core::git_status::GitMark::Ignored) name_colour = c.text_faint;
      else if (row.kind == EntryKind::Symlink) name_colour = c.text_muted;
      // Reserves 18 pixels on the right for the git letter, so a long name ends before it instead
      // of running underneath.
      const float clip_right = rect.Max.x - (letter ? 18 : 0);
      const ImVec2 text_at(x0 + 14, cy - ImGui::GetTextLineHeight() / 2);
      // A name longer than the row ends in "…"; the pointer on it shows it whole.
      const ImVec2 text_size = ImGui::CalcTextSize(row.name.c_str());
      // In a narrow panel or a deep level the limit could fall left of where the name starts.
      // Taking the larger value keeps the text area from having a negative width.
      const float right = std::max(clip_right - 4, text_at.x);
      ImGui::PushStyleColor(ImGuiCol_Text, name_colour.vec4());
      platform::window::text::ellipsis(draw, text_at, ImVec2(right, text_at.y + text_size.y), right, right, row.name, text_size);
      ImGui::PopStyleColor();
      if (text_at.x + text_size.x > right && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.name.c_str());
      if (letter) {
        const ImVec2 size = ImGui::CalcTextSize(letter->text);
        draw->AddText(ImVec2(rect.Max.x - 4 - size.x, cy - size.y / 2), letter->colour.u32(), letter->text);
      }
      ImGui::PopID();
    }
  }
  // The empty area below the rows: clicks clear the selection, its menu adds items.
  const float rest = std::max(ImGui::GetContentRegionAvail().y, ROW_HEIGHT);
  ImGui::InvisibleButton("explorer-background", ImVec2(std::max(ImGui::GetContentRegionAvail().x, 1.0f), rest));
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) events.push_back({Event::Kind::Background});
  if (ImGui::BeginPopupContextItem("background-menu")) {
    const bool free = !busy();
    if (entry("New file…", "Nuevo archivo…", free)) events.push_back({Event::Kind::Menu, {}, EntryKind::Dir, false, RowAction::NewFile});
    if (entry("New folder…", "Nueva carpeta…", free)) events.push_back({Event::Kind::Menu, {}, EntryKind::Dir, false, RowAction::NewFolder});
    ImGui::EndPopup();
  }
  ImGui::EndChild();
  // The rectangles are stored in members because mark_folder() and the drag and drop tests below
  // read them.
  tree_rect_ = area;
  row_rects_ = std::move(rects);
  // Remembers whether the latest press fell inside the tree. Presses made while a popup is open
  // are not counted, so choosing a menu entry that lies over another panel does not change the
  // claim.
  for (int b = 0; b < 3; ++b)
    if (ImGui::IsMouseClicked(b) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
      pressed_in_tree_ = tree_rect_->Contains(ImGui::GetIO().MousePos);
  tree_claim_ = pressed_in_tree_;

  // The paths in display order, which a shift click needs to work out the range between two rows.
  std::vector<fs::path> visible;
  for (const file_tree::Row& r : rows) visible.push_back(r.path);
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::Kind::Click:
        if (e.ctrl) {
          selection.cmd_click(e.path);
        } else if (e.shift) {
          selection.shift_click(e.path, visible);
        } else {
          selection.click(e.path);
          // A plain click on a folder also toggles it, but not while a filter is set; then it just
          // selects. erase() returns 0 when the folder was not open, which is the case that opens
          // it. What earlier attempts left in unreadable_ and requested_ is dropped before the
          // listing is asked for, so reopening a folder tries again.
          if (e.entry_kind == EntryKind::Dir && filter.empty() && root_) {
            auto& open = state.roots[root_->folder];
            if (open.erase(e.path) == 0) {
              open.insert(e.path);
              unreadable_.erase(e.path);
              requested_.erase(e.path);
              request_list(e.path);
            }
            rows_dirty_ = true;
            state_dirty = true;
          }
        }
        break;
      case Event::Kind::Open:
        // Rows carry paths relative to the root, so the root's folder is joined on here. The view
        // opens nothing itself: it leaves a full path in `requests`, for the viewer if kind_of()
        // recognises the file and otherwise for the editor.
        if (root_) {
          if (tarnwick_core::doc::kind_of(e.path)) requests.open_viewer = root_->folder / e.path;
          else requests.open_editor = root_->folder / e.path;
        }
        break;
      case Event::Kind::Secondary:
        // A right press on a row that is already selected leaves a multiple selection intact, so
        // the menu can act on all of it.
        if (!selection.selected.contains(e.path)) selection.click(e.path);
        break;
      case Event::Kind::DragStart:
        if (!selection.selected.contains(e.path)) selection.click(e.path);
        // The paths are fixed when the drag starts, after the grabbed row has been brought into
        // the selection.
        dragging_ = selected_paths();
        break;
      case Event::Kind::Menu:
        apply_menu(e.with_path ? std::optional<fs::path>(e.path) : std::nullopt, e.entry_kind, e.action, state);
        break;
      case Event::Kind::Background:
        selection.selected.clear();
        selection.anchor.reset();
        break;
    }
  }

  // A drag of rows onto a folder.
  if (dragging_) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 pos = ImGui::GetIO().MousePos;
    std::optional<fs::path> target;
    // Inside the tree the target starts as the root, so letting go on the empty area moves items
    // there. A folder row replaces it with that folder, and a file row clears it, which makes the
    // drop do nothing.
    if (ImGui::IsMousePosValid() && tree_rect_->Contains(pos)) {
      target = fs::path();
      for (const auto& [rect, row] : row_rects_)
        if (rect.Contains(pos)) {
          target = row.second == EntryKind::Dir ? std::optional<fs::path>(row.first) : std::nullopt;
          break;
        }
      // One unsuitable path voids the whole drop: an item cannot go into itself or below itself,
      // and moving it to the folder it is already in would change nothing. For `a.txt` at the top
      // level, parent_path() is empty and equals the root target, so that drop is refused.
      if (target)
        for (const fs::path& p : *dragging_)
          if (tarnwick_core::selection::within(*target, p) || target->compare(p.parent_path()) == 0) {
            target.reset();
            break;
          }
      if (target) mark_folder(*target);
    }
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
      dragging_.reset();
    } else if (ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
      const ImVec2 size = ImGui::GetIO().DisplaySize;
      // Once the pointer leaves the window, the drag is handed over through `requests` as full
      // paths, because a receiver outside knows nothing of the explorer's root. The internal drag
      // ends at the same moment, so it cannot also finish as a move.
      if (!ImGui::IsMousePosValid() || pos.x < 0 || pos.y < 0 || pos.x >= size.x || pos.y >= size.y) {
        if (root_) {
          std::vector<fs::path> out;
          for (const fs::path& p : *dragging_) out.push_back(root_->folder / p);
          requests.drag_out = std::move(out);
        }
        dragging_.reset();
        // The held row lets go, so the drag that goes on outside does not
        // start the rows' drag again in the next frame.
        ImGui::ClearActiveID();
      }
    } else {
      // The button was released. The paths are taken out and the drag cleared before
      // check_active() is called, and without a valid target the drag simply ends.
      std::vector<fs::path> moved = std::move(*dragging_);
      dragging_.reset();
      if (target) check_active(Move{std::move(moved), *target});
    }
  }
  // Outside files are hovering. Asking for another frame keeps the highlight following them. With
  // no row under the pointer, import_folder() receives an empty value.
  if (drop_hover) {
    platform::window::wake::request();
    if (tree_rect_->Contains(*drop_hover)) {
      std::optional<std::pair<fs::path, EntryKind>> under;
      for (const auto& [rect, row] : row_rects_)
        if (rect.Contains(*drop_hover)) {
          under = row;
          break;
        }
      mark_folder(import_folder(under));
    }
  }
}

// Carries out a menu choice. `path` is empty for the background menu. New items go into `folder`:
// the row itself if it is a folder, otherwise its parent, so `src/a.cpp` gives `src`, and the
// background gives an empty path, the root.
void Explorer::apply_menu(std::optional<fs::path> path, EntryKind kind, RowAction action, ExplorerState&) {
  fs::path folder;
  if (path) folder = kind == EntryKind::Dir ? *path : path->parent_path();
  // Joins the selected paths with line breaks between them and none at the end. It reads root_ for
  // absolute paths, so callers check root_ first.
  auto joined = [&](bool absolute) {
    std::string text;
    for (const fs::path& p : selected_paths()) {
      if (!text.empty()) text += "\n";
      text += platform::utf8::lossy(absolute ? (root_->folder / p).native() : p.native());
    }
    return text;
  };
  switch (action) {
    case RowAction::NewFile: dialog_ = NameDialog{NameDialog::Kind::NewFile, folder, {}}; break;
    case RowAction::NewFolder: dialog_ = NameDialog{NameDialog::Kind::NewFolder, folder, {}}; break;
    // Here the dialog's path is the item being renamed, whereas for the two creation dialogs above
    // it is the containing folder. The field starts with the current name.
    case RowAction::Rename:
      if (path) dialog_ = NameDialog{NameDialog::Kind::Rename, *path, platform::utf8::lossy(path->filename().native())};
      break;
    // Duplicate, Trash and the copy entries work on the whole selection, not on the row whose menu
    // was opened.
    case RowAction::Duplicate: start_op(Duplicate{selected_paths()}); break;
    // The dialog keeps its own list of paths, so what gets confirmed is what was selected when it
    // opened, even if the selection changes later.
    case RowAction::Trash: dialog_ = ConfirmTrash{selected_paths()}; break;
    case RowAction::CopyRelativePath:
      if (root_) ImGui::SetClipboardText(joined(false).c_str());
      break;
    case RowAction::CopyAbsolutePath:
      if (root_) ImGui::SetClipboardText(joined(true).c_str());
      break;
    case RowAction::OpenInViewer:
      if (path && root_) requests.open_viewer = root_->folder / *path;
      break;
    case RowAction::Edit:
      if (path && root_) requests.open_editor = root_->folder / *path;
      break;
    case RowAction::RevealInFinder:
      // Never refused while an operation runs; only a failure answers.
      if (path && root_) {
        // The job captures the full path by value, so it does not depend on root_, which may
        // change before it runs. An empty result means success and a string is the error text.
        notice_jobs_.push_back(lanes_.ops.run<std::optional<std::string>>(
            [p = root_->folder / *path]() -> std::optional<std::string> {
              auto shown = platform::desktop::reveal::reveal(p);
              if (!shown) return shown.error();
              return std::nullopt;
            }));
      }
      break;
  }
}

// The explorer's one dialog, as a modal window over the whole window.
void Explorer::host_dialog(tarnwick_core::undo::UndoLog& undo) {
  if (!dialog_) return;
  // The dialog is moved out while it is drawn, so that an action started by a confirm can put a
  // follow-up dialog into dialog_ without overwriting the one being visited.
  Dialog dialog = std::move(*dialog_);
  dialog_.reset();
  Answer answer = Answer::Open;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // The pivot of 0.5 places the dialog's centre at half the width and a third of the height: in a
  // 1200 by 900 window, at (600, 300). The height of 0 below lets the dialog grow with its
  // contents.
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 3), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  // Called in every frame with a dialog, so that dialog_ alone decides whether the popup is open.
  ImGui::OpenPopup("explorer-dialog");
  if (ImGui::BeginPopupModal("explorer-dialog", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
    // Cancel, Escape or a click outside the dialog cancel; Cancel wins over
    // a confirm in the same frame. Enter means nothing here of its own.
    const bool outside = (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) &&
                         !ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // Draws the button row and writes the outcome to `answer`. The branches below call it after
    // their own contents and read `answer` afterwards.
    auto buttons = [&](std::string_view ok, bool ok_enabled, bool danger) {
      ImGui::Dummy(ImVec2(1, 12));
      const bool cancel = ImGui::Button(str(tr("Cancel", "Cancelar")).c_str());
      ImGui::SameLine();
      bool confirm = false;
      if (danger) {
        ImGui::BeginDisabled(!ok_enabled);
        confirm = app::look::danger_button(str(ok)) && ok_enabled;
        ImGui::EndDisabled();
      } else {
        confirm = theme::accent_button(str(ok), ok_enabled);
      }
      if (cancel || outside || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) answer = Answer::Cancelled;
      else if (confirm) answer = Answer::Confirmed;
    };
    auto heading = [](std::string_view text) {
      // Falls back to the current font if there is no heading font, so PushFont and PopFont stay
      // paired.
      ImGui::PushFont(platform::window::fonts::current().heading ? platform::window::fonts::current().heading : ImGui::GetFont());
      ImGui::TextWrapped("%.*s", int(text.size()), text.data());
      ImGui::PopFont();
      ImGui::Dummy(ImVec2(1, 12));
    };
    std::visit(
        [&](auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, NameDialog>) {
            const char* title = d.kind == NameDialog::Kind::NewFile ? "New file" : d.kind == NameDialog::Kind::NewFolder ? "New folder" : "Rename";
            const char* titulo = d.kind == NameDialog::Kind::NewFile ? "Nuevo archivo" : d.kind == NameDialog::Kind::NewFolder ? "Nueva carpeta" : "Renombrar";
            heading(tr(title, titulo));
            // The field holds the focus, taking it back in every frame but
            // the one in which it lost it.
            if (!d.focused) ImGui::SetKeyboardFocusHere();
            ImGui::SetNextItemWidth(-1);
            ImGui::InputText("##name", &d.name);
            const bool lost = ImGui::IsItemDeactivated();
            d.focused = ImGui::IsItemActive() || lost;
            // Enter ends editing in a single-line field, so it shows up as the field being
            // deactivated with Enter pressed in the same frame. Losing the field by a click does
            // not count as entering.
            const bool entered = lost && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
            // This check gates both ways to confirm, the Save button and Enter.
            const bool ok = name_ok(d);
            buttons(tr("Save", "Guardar"), ok, false);
            // Enter counts only if the buttons gave no answer, so a cancel in the same frame wins.
            if (answer == Answer::Open && entered && ok) answer = Answer::Confirmed;
            // Renaming `src/a.txt` to `b.txt` yields `src/b.txt`, as the new name replaces the
            // last part. Renaming passes through check_active() like a move, while creating goes
            // straight to start_op().
            if (answer == Answer::Confirmed) {
              if (d.kind == NameDialog::Kind::NewFile) start_op(NewFile{d.at / d.name});
              else if (d.kind == NameDialog::Kind::NewFolder) start_op(NewFolder{d.at / d.name});
              else check_active(Rename{d.at, d.at.parent_path() / d.name});
            }
          } else if constexpr (std::is_same_v<T, ConfirmTrash>) {
            heading(fmt::format(fmt::runtime(tr("Move {} item(s) to the Trash?", "¿Mover {} elemento(s) a la Papelera?")),
                                d.paths.size()));
            for (const std::string& line : listed_lines(d.paths)) ImGui::TextWrapped("%s", line.c_str());
            buttons(tr("Move to Trash", "Mover a la Papelera"), true, true);
            if (answer == Answer::Confirmed) start_op(Trash{d.paths});
          } else if constexpr (std::is_same_v<T, ActiveWarning> || std::is_same_v<T, ActiveUndoWarning>) {
            heading(tr("An agent may be working here", "Un agente puede estar trabajando aquí"));
            ImGui::TextWrapped("%s", str(tr("A session is active in this folder, or its state could not be read. The change can affect its work.",
                                            "Hay una sesión activa en esta carpeta, o no se pudo leer su estado. El cambio puede afectar a su trabajo."))
                                         .c_str());
            buttons(tr("Continue", "Continuar"), true, false);
            // Each acts on its own root, also when another session is shown now.
            if (answer == Answer::Confirmed) {
              // Calls start() on the pending operation rather than check_active() again, which is
              // where the question came from for moves and renames.
              if constexpr (std::is_same_v<T, ActiveWarning>) start(d.pending);
              else send_undo(d.root, undo);
            }
          } else if constexpr (std::is_same_v<T, UndoFailed>) {
            heading(tr("Could not undo", "No se pudo deshacer"));
            ImGui::TextWrapped("%s", d.message.c_str());
            buttons(tr("Discard this undo entry", "Descartar esta entrada de deshacer"), true, true);
            // Confirming removes the latest undo entry of the root the failure belongs to and
            // flags the log as changed. Cancelling leaves the log as it is.
            if (answer == Answer::Confirmed) {
              (void)undo.pop(d.root);
              undo_dirty = true;
            }
          } else if constexpr (std::is_same_v<T, ConfirmImport>) {
            heading(fmt::format(fmt::runtime(tr("Copy {} item(s) into this project?", "¿Copiar {} elemento(s) a este proyecto?")),
                                d.sources.size()));
            ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("Destination: {}", "Destino: {}")),
                                                 d.dest.empty() ? std::string(tr("the project root", "la raíz del proyecto"))
                                                                : platform::utf8::lossy(d.dest.native()))
                                         .c_str());
            for (const std::string& line : listed_lines(d.sources)) ImGui::TextWrapped("%s", line.c_str());
            buttons(tr("Copy", "Copiar"), true, false);
            if (answer == Answer::Confirmed) start_op(Import{d.sources, d.dest});
          }
        },
        dialog);
    // Must run before EndPopup(), since it acts on the popup currently being built.
    if (answer != Answer::Open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // An unanswered dialog goes back for the next frame, also when the popup was not drawn in this
  // one. After an answer it is dropped, and a follow-up dialog set by an action stays.
  if (answer == Answer::Open && !dialog_) dialog_ = std::move(dialog);
}

}  // namespace tarnwick::explorer
