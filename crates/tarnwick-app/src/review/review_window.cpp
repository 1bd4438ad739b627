/*
 * Draws the window in which a user reads the changes of sessions, merges one or opens a pull
 * request for it. Each frame show() reads the loader's state and folds what the header, the
 * columns and the footer report into a single ReviewAction, an earlier part of the window winning
 * over a later one. apply() then turns that action into new window state and loader requests, so
 * drawing starts no work. The footer helpers do change the merge confirmation and the form in
 * place while they draw. Selections are indexes into the loader's rows and files, so
 * selected_row() checks them again each frame.
 */
#include <tarnwick_app/review/review_window.hpp>

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <platform/window/fonts.hpp>

#include <platform/lang.hpp>
#include <platform/window/text.hpp>
#include <platform/text.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::review_window {

namespace {

using platform::lang::tr;

std::string str(std::string_view s) { return std::string(s); }

void coloured(const theme::Rgba& c, std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c.vec4());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

// The text goes through "%s" because error messages can hold percent signs, which TextWrapped
// would otherwise read as format directives.
void coloured_wrapped(const theme::Rgba& c, const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, c.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

void muted(std::string_view text) { coloured(theme::current().text_muted, text); }

// Draws a ring of dots whose angle comes from ImGui's clock, so it keeps no state between frames.
// With a line height of 20 the ring radius is 8 and a dot's is 1.76, so the drawing spans from
// 0.24 to 19.76 of the 22 pixels reserved.
void spinner() {
  const float t = float(ImGui::GetTime());
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float r = ImGui::GetTextLineHeight() * 0.4f;
  const ImVec2 c(p.x + r + 2, p.y + ImGui::GetTextLineHeight() * 0.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 8; ++i) {
    // Eight dots an eighth of a turn apart, the whole ring moving 4 radians a second, which is one
    // turn in about 1.6 seconds. Opacity grows from 1/8 for the first dot to full for the last,
    // which gives the trailing look.
    const float a = float(i) / 8.0f * 6.2831853f + t * 4.0f;
    dl->AddCircleFilled(ImVec2(c.x + std::cos(a) * r, c.y + std::sin(a) * r), r * 0.22f,
                        ImGui::GetColorU32(ImGuiCol_Text, float(i + 1) / 8.0f));
  }
  // The draw list does not move the cursor, so the space has to be claimed here or the next item
  // would land on top of the ring.
  ImGui::Dummy(ImVec2(2 * r + 6, ImGui::GetTextLineHeight()));
}

std::string count_noun(std::uint64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Uses the real minus sign U+2212, not a hyphen: 3 added and 1 removed give "+3 −1".
std::string minus_counts(std::uint64_t added, std::uint64_t removed) {
  return fmt::format("+{} \u2212{}", added, removed);
}

// A sub-area of exactly this size, disabled when `enabled` is false.
template <typename F>
ReviewAction column(const char* id, ImVec2 size, bool enabled, F&& body) {
  // EndChild must follow BeginChild whatever it returns, so the result is not looked at. The
  // disabled scope and the two colours open inside the child and must close before it ends; a body
  // that returns early still passes through the pops below.
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_None);
  if (!enabled) ImGui::BeginDisabled();
  // The chosen row stands out on the theme's pressed colour.
  ImGui::PushStyleColor(ImGuiCol_Header, theme::current().pressed.vec4());
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, theme::current().hover.vec4());
  ReviewAction a = body();
  ImGui::PopStyleColor(2);
  if (!enabled) ImGui::EndDisabled();
  ImGui::EndChild();
  return a;
}

// The chosen row, or null when nothing is chosen, a reload left fewer rows than the index, or the
// row is no longer listed. The selection itself is not cleared. The pointer aims into loader.rows,
// so it is good only until the rows are replaced.
const rl::ReviewRow* selected_row(const ReviewWindow& w, const rl::ReviewLoader& loader) {
  if (!loader.rows || !w.selected_session || *w.selected_session >= loader.rows->size()) return nullptr;
  const rl::ReviewRow& row = (*loader.rows)[*w.selected_session];
  return listed(row) ? &row : nullptr;
}

// Groups the listed rows by project name and draws them, counting the others for the line at the
// bottom. Indexes stay those of the full row list: with rows changed, unchanged, changed, a click
// on the second visible session returns SelectSession{2}.
ReviewAction sessions_column(const ReviewWindow& w, const std::vector<rl::ReviewRow>& rows, float height) {
  ReviewAction action = None{};
  std::size_t unchanged = 0;
  // The map would sort projects by name, so this vector keeps the order in which they first appear
  // in the rows.
  std::vector<std::string> groups;
  std::map<std::string, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!listed(rows[i])) {
      ++unchanged;
      continue;
    }
    const std::string& name = rows[i].target.project_name;
    if (!members.count(name)) groups.push_back(name);
    members[name].push_back(i);
  }
  const auto& c = theme::current();
  // Leaves 22 pixels under the list for the unchanged line when there is one. A height of 0 tells
  // ImGui to take what remains.
  ImGui::BeginChild("review_sessions_list", ImVec2(0, unchanged ? std::max(0.0f, height - 22) : 0));
  for (const std::string& g : groups) {
    coloured(theme::current().text_muted, g);
    for (std::size_t i : members[g]) {
      const rl::ReviewRow& row = rows[i];
      // The selectables share the id "###session", so the row index on the id stack is what tells
      // them apart.
      ImGui::PushID(static_cast<int>(i));
      const bool sel = w.selected_session == i;
      const float right = ImGui::GetContentRegionAvail().x;
      const ImVec2 start = ImGui::GetCursorPos();
      const float text_x = ImGui::GetCursorScreenPos().x;  // the frame reaches into the spacing; the text does not
      // A click on the session already chosen is ignored: SelectSession would throw away the file
      // selection, the diff and an open pull-request form.
      if (ImGui::Selectable("###session", sel, ImGuiSelectableFlags_None, ImVec2(0, 0)) && !sel) action = SelectSession{i};
      const ImVec2 min(text_x, ImGui::GetItemRectMin().y), max = ImGui::GetItemRectMax();
      const bool hovered = ImGui::IsItemHovered();
      // The counts at the right; the name, cut with "…" (whole under the
      // pointer), in what is left of them.
      float name_right = max.x;
      if (row.changes) {
        // A file that carries no counts adds 0 to the sums, so the total covers only files whose
        // lines were counted.
        std::uint64_t a = 0, r = 0;
        for (const auto& f : row.changes->files) {
          a += f.added.value_or(0);
          r += f.removed.value_or(0);
        }
        const std::string counts = minus_counts(a, r);
        const float tw = ImGui::CalcTextSize(counts.c_str()).x;
        // With 200 pixels available, counts 50 wide and a spacing of 8, the name may run to 142
        // pixels from the left edge. The max keeps the limit from falling left of the row when the
        // column is very narrow.
        name_right = min.x + std::max(0.0f, right - tw - ImGui::GetStyle().ItemSpacing.x);
        // The counts are drawn back on the row of the selectable, so the cursor is saved and
        // restored; otherwise the next row would follow the counts instead of the selectable.
        const ImVec2 after = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, right - tw), start.y));
        coloured(theme::current().text_muted, counts);
        ImGui::SetCursorPos(after);
      }
      const ImVec2 name_size = ImGui::CalcTextSize(row.target.label.c_str());
      platform::window::text::ellipsis(ImGui::GetWindowDrawList(), min, ImVec2(name_right, max.y), name_right, name_right,
                                       row.target.label, name_size);
      // The tooltip appears only when the label is wider than its room, since otherwise it is
      // already readable in full.
      if (hovered && min.x + name_size.x > name_right) ImGui::SetTooltip("%s", row.target.label.c_str());
      if (!row.changes) {
        const std::string& e = row.changes.error();
        ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
        // The error stays on its own line and is cut at the column's width; the tooltip below
        // shows it whole. Passing true intersects this rectangle with the current one, so the text
        // cannot leave the list either.
        ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                            ImVec2(ImGui::GetCursorScreenPos().x + right, ImGui::GetCursorScreenPos().y + 100), true);
        ImGui::TextUnformatted(e.c_str());
        ImGui::PopClipRect();
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.c_str());
      }
      ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 8));
  }
  ImGui::EndChild();
  if (unchanged) muted(fmt::format(fmt::runtime(tr("{} unchanged", "{} sin cambios")), unchanged_label(unchanged)));
  return action;
}

// Shows a hint without a row and the read error for a row whose changes failed. The dereference of
// changes below depends on both early returns.
ReviewAction files_column(const ReviewWindow& w, const rl::ReviewRow* row) {
  if (!row) {
    muted(tr("Choose a session.", "Elige una sesión."));
    return None{};
  }
  if (!row->changes) {
    coloured_wrapped(theme::current().danger, row->changes.error());
    return None{};
  }
  ReviewAction action = None{};
  const auto& files = row->changes->files;
  const ImGuiStyle& st = ImGui::GetStyle();
  // The clipper works out the visible rows from this height, so it must equal what a row really
  // takes: the selectable's height plus one item spacing. With a frame height of 19 and a spacing
  // of 4, row_h is 23 and the selectable is given 19.
  const float row_h = std::max(ImGui::GetFrameHeight(), ImGui::GetTextLineHeight() + 2 * st.FramePadding.y) + st.ItemSpacing.y;
  ImGuiListClipper clip;
  clip.Begin(static_cast<int>(files.size()), row_h);
  while (clip.Step()) {
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const rv::ChangedFile& f = files[std::size_t(i)];
      ImGui::PushID(i);
      const float right = ImGui::GetContentRegionAvail().x;
      const ImVec2 start = ImGui::GetCursorPos();
      // Unlike the session list, a click on the file already chosen does return an action, so
      // apply() requests its diff again.
      if (ImGui::Selectable(f.path.c_str(), w.selected_file == std::size_t(i), ImGuiSelectableFlags_None,
                            ImVec2(0, row_h - st.ItemSpacing.y)))
        action = SelectFile{std::size_t(i)};
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.path.c_str());
      const std::string label = file_label(f);
      const float tw = ImGui::CalcTextSize(label.c_str()).x;
      const ImVec2 after = ImGui::GetCursorPos();
      ImGui::SetCursorPos(ImVec2(start.x + std::max(0.0f, right - tw), start.y));
      coloured(theme::current().text_muted, label);
      ImGui::SetCursorPos(after);
      ImGui::PopID();
    }
  }
  return action;
}

// May be null, so callers test it before they push the font.
ImFont* platform_mono() { return platform::window::fonts::current().mono; }

const theme::Rgba& line_colour(rv::LineKind k) {
  const auto& c = theme::current();
  switch (k) {
    case rv::LineKind::Header: return c.text_faint;
    case rv::LineKind::Hunk: return c.accent;
    case rv::LineKind::Context: return c.text_muted;
    case rv::LineKind::Added: return c.success;
    case rv::LineKind::Removed: return c.danger;
  }
  // Reached only by a value outside the enumerators above.
  return c.text;
}

// Goes through the loader's diff states in turn: idle, loading, failed, then the diff itself,
// which may be binary, too large or a list of lines. The std::get calls rely on the earlier
// returns having ruled out the other alternatives and would throw on one that has no branch here.
void diff_lines(const ReviewWindow& w, const rl::ReviewLoader& loader, const rl::ReviewRow* row) {
  if (!row || !w.selected_file || std::holds_alternative<rl::Idle>(loader.diff)) {
    muted(tr("Choose a file.", "Elige un archivo."));
    return;
  }
  if (std::holds_alternative<rl::Loading>(loader.diff)) {
    spinner();
    return;
  }
  if (const auto* f = std::get_if<rl::Failed>(&loader.diff)) {
    coloured_wrapped(theme::current().danger, f->text);
    return;
  }
  const rv::FileDiff& d = std::get<rv::FileDiff>(loader.diff);
  if (std::holds_alternative<rv::Binary>(d)) {
    muted(tr("Binary file", "Archivo binario"));
    return;
  }
  if (std::holds_alternative<rv::TooLarge>(d)) {
    muted(tr("Too large to show", "Demasiado grande para mostrar"));
    return;
  }
  const auto& lines = std::get<std::vector<rv::DiffLine>>(d);
  // A non-null row means selected_row() found a session selected, so this dereference holds. The
  // two ids give each session and file pair its own child window, and with it its own scroll
  // position.
  ImGui::PushID(static_cast<int>(*w.selected_session));
  ImGui::PushID(static_cast<int>(*w.selected_file));
  ImGui::BeginChild("review_diff_lines", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
  // The font has to be in place before the clipper starts, because the line height passed to it is
  // measured in the current font.
  if (ImFont* mono = platform_mono()) ImGui::PushFont(mono);
  ImGuiListClipper clip;
  clip.Begin(static_cast<int>(lines.size()), ImGui::GetTextLineHeightWithSpacing());
  while (clip.Step()) {
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const rv::DiffLine& l = lines[std::size_t(i)];
      coloured(line_colour(l.kind), l.text);
    }
  }
  if (platform_mono()) ImGui::PopFont();
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopID();
}

// A merge takes two clicks: the first sets confirm_merge, the next frame draws the summary with
// Cancel and Confirm, and only Confirm returns a Merge action.
ReviewAction merge_controls(ReviewWindow& w, const rl::ReviewRow& row, const rv::SessionChanges& c, bool update) {
  const auto block = rm::merge_block(c, row.target.has_worktree);
  if (block || update) {
    // Drops a pending confirmation, so that it does not come back by itself once the block or the
    // update is over.
    w.confirm_merge = false;
    ImGui::BeginDisabled();
    ImGui::Button(tr("Merge…", "Hacer merge…").data());
    ImGui::EndDisabled();
    ImGui::SameLine();
    // A block takes precedence over the running update when both apply, since waiting would not
    // lift it.
    ImGui::TextUnformatted(fmt::format("\u26a0 {}", block ? rm::block_text(*block)
                                                            : str(tr("Wait for the update to finish",
                                                                     "Espera a que termine la actualización")))
                               .c_str());
    return None{};
  }
  if (w.confirm_merge) {
    ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("Merge {} into {} · {}", "Merge de {} en {} · {}")), c.branch,
                                       c.dest_branch.value_or(""), count_noun(c.ahead, "commit", "commits"))
                               .c_str());
    ImGui::SameLine();
    if (ImGui::Button(tr("Cancel", "Cancelar").data())) w.confirm_merge = false;
    ImGui::SameLine();
    // The request carries the session and destination heads from the changes on screen, so it
    // names the exact commits the user confirmed and not whatever the branches point to later.
    if (theme::accent_button(str(tr("Confirm merge", "Confirmar merge"))))
      return Merge{{row.target.project_dir, row.target.dir, c.head, c.dest_branch.value_or(""), c.dest_head, true}};
    return None{};
  }
  if (theme::accent_button(str(tr("Merge…", "Hacer merge…")))) w.confirm_merge = true;
  return None{};
}

// Needs w.pr_form to be set; pr_controls() sees to that. The fields are edited in place, so what
// is typed lasts between frames.
ReviewAction pr_form_ui(ReviewWindow& w, const rl::ReviewRow& row, const rv::SessionChanges& c) {
  PrForm& f = *w.pr_form;
  ImGui::Dummy(ImVec2(0, 8));
  ImGui::TextUnformatted(tr("Base branch", "Rama base").data());
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##pr_base", &f.base);
  if (f.base_error)
    ImGui::TextUnformatted(fmt::format("\u26a0 {}", fmt::format(fmt::runtime(tr("Could not suggest the base branch: {}",
                                                                                "No se pudo proponer la rama base: {}")),
                                                                *f.base_error))
                               .c_str());
  ImGui::TextUnformatted(tr("Title", "Título").data());
  ImGui::SetNextItemWidth(-1);
  ImGui::InputText("##pr_title", &f.title);
  ImGui::TextUnformatted(tr("Body", "Cuerpo").data());
  ImGui::InputTextMultiline("##pr_body", &f.body, ImVec2(-1, ImGui::GetTextLineHeight() * 4 + 8));
  // Prepared anew each frame from the current fields. The sentence below and the Create button
  // therefore use the same request, and an invalid field shows its reason while the user types.
  auto prepared = prepare_pr(row, c, f);
  if (prepared) {
    ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("Pushes {} to {} and opens the PR against {}.",
                                                       "Hace push de {} a {} y abre el PR contra {}.")),
                                       c.branch, prepared->push_url, prepared->base)
                               .c_str());
  } else {
    ImGui::TextUnformatted(fmt::format("\u26a0 {}", prepared.error()).c_str());
  }
  ImGui::SameLine();
  const bool cancel = ImGui::Button(tr("Cancel", "Cancelar").data());
  ImGui::SameLine();
  const bool create = theme::accent_button(str(tr("Create PR", "Crear PR")), prepared.has_value());
  // Handled after both buttons are drawn. The reset destroys the form that f refers to, so nothing
  // may touch f afterwards.
  if (cancel) {
    w.pr_form.reset();
    return None{};
  }
  if (create && prepared) return CreatePr{std::move(*prepared)};
  return None{};
}

// Shows the blocked button with its reason, the button that opens the form, or the form. A block
// also discards an open form with what was typed in it.
ReviewAction pr_controls(ReviewWindow& w, const rl::ReviewRow& row, const rv::SessionChanges& c) {
  if (auto block = pr_block(c, row.target.has_worktree)) {
    w.pr_form.reset();
    ImGui::BeginDisabled();
    ImGui::Button(tr("Create PR…", "Crear PR…").data());
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextUnformatted(fmt::format("\u26a0 {}", rm::block_text(*block)).c_str());
    return None{};
  }
  if (!w.pr_form) {
    if (ImGui::Button(tr("Create PR…", "Crear PR…").data())) {
      // The fields are filled once, when the form opens, so later frames do not overwrite edits.
      // If no base could be suggested, the field stays empty and the reason is kept for display.
      // The form itself is drawn from the next frame on.
      PrForm f;
      if (row.pr_base) f.base = *row.pr_base;
      else f.base_error = row.pr_base.error();
      f.title = row.target.label;
      w.pr_form = std::move(f);
    }
    return None{};
  }
  return pr_form_ui(w, row, c);
}

}  // namespace

// A failed read counts as listed so that its error is visible. That test also comes first because
// the others dereference changes.
bool listed(const rl::ReviewRow& row) { return !row.changes || !row.changes->files.empty() || row.changes->ahead != 0; }

std::string unchanged_label(std::size_t count) {
  return count_noun(count, tr("session", "sesión"), tr("sessions", "sesiones"));
}

// Untracked is tested before the counts, so a new file reads "new" even if it has them. Both
// counts must be present for the "+a −r" form; zero is a present count, so 0 and 0 give "+0 −0".
std::string file_label(const rv::ChangedFile& f) {
  if (f.untracked) return str(tr("new", "nuevo"));
  if (f.added && f.removed) return minus_counts(*f.added, *f.removed);
  return str(tr("binary", "binario"));
}

// Idle gives no line at all. The remaining states are tested one by one, and the final std::get is
// valid only because the other outcomes have returned by then; a new outcome type needs its own
// branch before it.
std::optional<std::pair<std::string, bool>> merge_status_text(const rl::MergeState& state) {
  if (std::holds_alternative<rl::Idle>(state)) return std::nullopt;
  if (std::holds_alternative<rl::Running>(state)) return std::pair{str(tr("Merge in progress…", "Merge en curso…")), false};
  if (const auto* f = std::get_if<rl::Failed>(&state)) return std::pair{f->text, true};
  const rm::MergeOutcome& o = std::get<rm::MergeOutcome>(state);
  if (const auto* m = std::get_if<rm::Merged>(&o))
    return std::pair{fmt::format(fmt::runtime(tr("Merge done: {}.", "Merge hecho: {}.")), m->head.substr(0, 7)), false};
  if (const auto* c = std::get_if<rm::Conflicts>(&o)) {
    // Paths "a.cpp" and "b.cpp" become "Conflict in 2 files: a.cpp, b.cpp. The merge was aborted."
    std::string joined;
    for (const std::string& p : c->paths) joined += (joined.empty() ? "" : ", ") + p;
    return std::pair{fmt::format(fmt::runtime(tr("Conflict in {}: {}. The merge was aborted.",
                                                 "Conflicto en {}: {}. El merge se abortó.")),
                                 count_noun(c->paths.size(), tr("file", "archivo"), tr("files", "archivos")), joined),
                     true};
  }
  if (const auto* b = std::get_if<rm::Blocked>(&o)) return std::pair{rm::block_text(b->block), true};
  if (std::holds_alternative<rm::Stale>(o))
    return std::pair{str(tr("The session or the destination branch changed. Review again.",
                            "La sesión o la rama de destino cambió. Revisa otra vez.")),
                     true};
  return std::pair{fmt::format(fmt::runtime(tr("git failed: {}", "git falló: {}")), std::get<rm::Failed>(o).text), true};
}

// The first matching reason wins, so a dirty session with nothing ahead reports SessionDirty. A
// branch called "HEAD", which is what git prints for a detached checkout, is treated like a
// missing worktree because there is no branch name to push.
std::optional<rm::MergeBlock> pr_block(const rv::SessionChanges& c, bool has_worktree) {
  if (!has_worktree || c.branch == "HEAD") return rm::MergeBlock::NoWorktree;
  if (c.session_dirty) return rm::MergeBlock::SessionDirty;
  if (c.ahead == 0) return rm::MergeBlock::NothingToMerge;
  return std::nullopt;
}

// Checks the fields first, then that the push URL could be read, then the URL itself, and returns
// the first problem as text. Base and title are trimmed before both the check and the request; the
// body goes through as typed.
std::expected<gh::PrRequest, std::string> prepare_pr(const rl::ReviewRow& row, const rv::SessionChanges& c,
                                                     const PrForm& f) {
  const std::string base(platform::text::trim(f.base));
  const std::string title(platform::text::trim(f.title));
  // Called only for its validation: the arguments it builds are dropped.
  if (auto args = gh::pr_create_args(c.branch, base, title, f.body); !args) return std::unexpected(args.error().text());
  if (!row.push_url)
    return std::unexpected(fmt::format(fmt::runtime(tr("Could not read the push URL of origin: {}",
                                                       "No se pudo leer la URL de push de origin: {}")),
                                       row.push_url.error()));
  if (auto ok = gh::check_push_url(*row.push_url); !ok) return std::unexpected(ok.error().text());
  return gh::PrRequest{row.target.dir, row.target.project_dir, c.head, *row.push_url, base, title, f.body,
                       row.target.has_worktree};
}

ReviewAction show(ReviewWindow& w, const rl::ReviewLoader& loader, float area_width, float area_height, bool close) {
  const bool busy = loader.busy();
  const bool loading = loader.loading();
  // An idle loader holds no diff, so a highlighted file would have nothing beside it.
  if (std::holds_alternative<rl::Idle>(loader.diff)) w.selected_file.reset();
  // A reload may bring other commits, so a confirmation given for the old ones must not carry
  // over.
  if (loading) w.confirm_merge = false;
  const float width = std::min(area_width - 80, 1200.0f);
  // The window is centred by the dialog host and sized to what it holds:
  // it keeps one height whatever is chosen, so choosing a session (which
  // brings the merge and PR rows) moves nothing under the pointer.
  const float height = std::max(100.0f + 170.0f, area_height - 80);
  const float top = ImGui::GetCursorPosY();
  // The columns give up 200 pixels to the form while the total height stays put. An area height of
  // 700 gives a window of 620 and columns of 450, or 250 with the form open; the floor of 100
  // keeps them usable on small screens.
  const float col_h = std::max(100.0f, height - (w.pr_form ? 370.0f : 170.0f));
  ReviewAction action = None{};
  const auto& c = theme::current();

  // Header.
  ImGui::TextUnformatted(tr("Review", "Revisión").data());
  ImGui::SameLine(0, 12);
  ImGui::BeginDisabled(loading || busy);
  const bool refresh = ImGui::Button(tr("Refresh", "Actualizar").data());
  ImGui::EndDisabled();
  if (loading) {
    ImGui::SameLine();
    spinner();
  }
  const std::string close_label(tr("Close", "Cerrar"));
  // Puts Close at the right edge: the button is as wide as its label plus the frame padding on
  // both sides.
  ImGui::SameLine(std::max(0.0f, width - ImGui::CalcTextSize(close_label.c_str()).x - 2 * ImGui::GetStyle().FramePadding.x));
  // While the loader is busy the window cannot be closed here, and the Escape path at the end
  // applies the same condition.
  ImGui::BeginDisabled(busy);
  const bool close_clicked = ImGui::Button(close_label.c_str());
  ImGui::EndDisabled();
  if (refresh) action = Refresh{};
  if (close_clicked) action = Close{};
  if (loader.error) coloured_wrapped(c.danger, *loader.error);
  ImGui::Dummy(ImVec2(0, 8));

  // Columns.
  const rl::ReviewRow* row = selected_row(w, loader);
  if (!loader.rows) {
    // Until the first rows arrive, one area of the full width holds the place of the three
    // columns. After a failed load it stays empty, as the error is already shown above.
    column("review_first_load", ImVec2(width, col_h), true, [&]() -> ReviewAction {
      if (!loader.error) {
        spinner();
        ImGui::SameLine();
        ImGui::TextUnformatted(tr("Loading…", "Cargando…").data());
      }
      return None{};
    });
  } else {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // At a width of 1200 with a spacing of 8 the columns get 288, 312 and 584 pixels; the diff
    // takes what the two gaps leave.
    const float s_w = width * 0.24f, f_w = width * 0.26f, d_w = std::max(0.0f, width - s_w - f_w - 2 * spacing);
    // Choosing is disabled while work is in flight, but the diff column stays enabled so that it
    // can still be scrolled.
    const bool pick = !(busy || loading);
    ReviewAction s = column("review_sessions", ImVec2(s_w, col_h), pick,
                            [&] { return sessions_column(w, *loader.rows, col_h); });
    ImGui::SameLine();
    ReviewAction f = column("review_files", ImVec2(f_w, col_h), pick, [&] { return files_column(w, row); });
    ImGui::SameLine();
    column("review_diff", ImVec2(d_w, col_h), true, [&]() -> ReviewAction {
      diff_lines(w, loader, row);
      return None{};
    });
    // Both lists are always drawn, and their results are merged only afterwards. A header button
    // wins over them, and a session choice wins over a file choice.
    if (std::holds_alternative<None>(action)) action = !std::holds_alternative<None>(s) ? s : f;
  }
  ImGui::Dummy(ImVec2(0, 8));

  // Statuses.
  if (auto m = merge_status_text(loader.merge)) {
    if (std::holds_alternative<rl::Running>(loader.merge)) {
      spinner();
      ImGui::SameLine();
    }
    // Red for failures, green for a finished merge, and the plain text colour while one is still
    // running.
    coloured_wrapped(m->second ? c.danger : (std::holds_alternative<rm::MergeOutcome>(loader.merge) ? c.success : c.text),
                     m->first);
  }
  if (std::holds_alternative<rl::Creating>(loader.pr)) {
    spinner();
    ImGui::SameLine();
    ImGui::TextUnformatted(tr("Creating the PR…", "Creando el PR…").data());
  } else if (const auto* made = std::get_if<rl::Created>(&loader.pr)) {
    coloured(c.success, tr("PR created:", "PR creado:"));
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, c.accent.vec4());
    ImGui::TextUnformatted(made->url.c_str());
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // Only reports the click; opening the address is left to the caller of show().
    if (ImGui::IsItemClicked() && std::holds_alternative<None>(action)) action = OpenUrl{made->url};
  } else if (const auto* failed = std::get_if<rl::Failed>(&loader.pr)) {
    coloured_wrapped(c.danger, fmt::format(fmt::runtime(tr("Could not create the PR: {}", "No se pudo crear el PR: {}")),
                                           failed->text));
  }

  // Footer.
  if (row && row->changes && (!row->changes->files.empty() || row->changes->ahead != 0)) {
    // ImGui's disabled scopes nest, so the helpers may open their own inside this one.
    ImGui::BeginDisabled(busy || loading);
    ReviewAction m = merge_controls(w, *row, *row->changes, loader.update_busy);
    ReviewAction p = pr_controls(w, *row, *row->changes);
    ImGui::EndDisabled();
    if (std::holds_alternative<None>(action)) action = !std::holds_alternative<None>(m) ? m : p;
  }
  // Pads the content to the fixed height computed above, which is what keeps the window from
  // changing size between choices.
  if (const float rest = top + height - ImGui::GetCursorPosY(); rest > 0) ImGui::Dummy(ImVec2(0, rest));
  // A button pressed in the same frame wins over Escape or an outside click.
  if (close && !busy && std::holds_alternative<None>(action)) action = Close{};
  return action;
}

void apply(ReviewWindow& w, rl::ReviewLoader& loader, const ReviewAction& action) {
  // The branches are picked at compile time by the action's type. None and OpenUrl match no branch
  // and change nothing.
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Close>) {
          w.open = false;
        } else if constexpr (std::is_same_v<A, Refresh>) {
          // The session selection survives a refresh; selected_row() checks it against the new
          // rows. The file selection, the confirmation and the form belong to the old contents and
          // are dropped.
          w.selected_file.reset();
          w.confirm_merge = false;
          w.pr_form.reset();
          loader.reset_outcomes();
          loader.reload();
        } else if constexpr (std::is_same_v<A, SelectSession>) {
          w.selected_session = a.index;
          // Everything below the session level refers to the previous session, including the diff
          // and the outcome lines, so it all goes.
          w.selected_file.reset();
          w.confirm_merge = false;
          w.pr_form.reset();
          loader.drop_diff();
          loader.reset_outcomes();
        } else if constexpr (std::is_same_v<A, SelectFile>) {
          w.selected_file = a.index;
          // Choosing a file cancels a pending merge confirmation but leaves the pull-request form
          // open.
          w.confirm_merge = false;
          if (loader.rows && w.selected_session && *w.selected_session < loader.rows->size())
            loader.request_diff((*loader.rows)[*w.selected_session], a.index);
        } else if constexpr (std::is_same_v<A, Merge>) {
          // Cleared together with the request, so the confirm button is not offered again for a
          // merge already asked for.
          w.confirm_merge = false;
          loader.request_merge(a.request);
        } else if constexpr (std::is_same_v<A, CreatePr>) {
          w.pr_form.reset();
          loader.request_pr(a.request);
        }
      },
      action);
}

void open(ReviewWindow& w, rl::ReviewLoader& loader, std::vector<rl::ReviewTarget> targets) {
  // The new targets are in place and the old rows gone before reload() is called, so rows of an
  // earlier opening are not shown under the new targets.
  loader.targets = std::move(targets);
  loader.rows.reset();
  // A merge still running keeps its state, so reopening the window shows its progress and later
  // its outcome.
  if (!std::holds_alternative<rl::Running>(loader.merge)) loader.merge = rl::Idle{};
  loader.reload();
  w = ReviewWindow{};
  w.open = true;
}

}  // namespace tarnwick::review_window
