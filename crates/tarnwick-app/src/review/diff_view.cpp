/*
 * Shows a worktree's diff as a list of rows and turns a comment on selected lines into a text for
 * the agent. On a frame, `tick` first takes in a finished background load and perhaps starts the
 * next, then draws the current state, and last applies the action the drawing returned. Rows are
 * rebuilt from the loaded snapshot and the set of expanded files when one of them has changed. A
 * selection holds indexes into one file's patch lines, so it has to be dropped when a reload
 * alters that patch.
 */
#include <tarnwick_app/review/diff_view.hpp>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/review/review_guard.hpp>
#include <tarnwick_kb/store.hpp>

namespace tarnwick::diff_view {

namespace {

using platform::lang::tr;
namespace guard = tarnwick_core::review_guard;

constexpr float ROW_H = 18;

std::string str(std::string_view s) { return std::string(s); }

// Alpha is scaled along with the colours: 255 at 0.15 becomes 38.
ImU32 scaled(const theme::Rgba& c, float k) {
  auto m = [&](std::uint8_t v) { return static_cast<int>(std::lround(v * k)); };
  return IM_COL32(m(c.r), m(c.g), m(c.b), m(c.a));
}

// A font from another atlas than the current context's must not be pushed, as its glyphs lie in a
// different texture. Callers then stay with the font already in use.
ImFont* mono() {
  ImFont* f = platform::window::fonts::current().mono;
  return f && f->ContainerAtlas == ImGui::GetIO().Fonts ? f : nullptr;
}

// One painted row: width the larger of the area and the text plus 12, 18
// points high, an optional background, the text 6 points in and centred.
bool text_row(const std::string& id, std::string_view text, ImU32 colour, std::optional<ImU32> background,
              bool clickable) {
  const float tw = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, tw + 12), ROW_H);
  // The position is read before the item is submitted, because the item moves the cursor and the
  // painting below starts at the row's own corner.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  bool clicked = false;
  if (clickable) {
    clicked = ImGui::InvisibleButton(id.c_str(), size);
  } else {
    ImGui::Dummy(size);
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (background) dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), *background);
  dl->AddText(ImVec2(at.x + 6, at.y + (ROW_H - ImGui::GetTextLineHeight()) / 2), colour, text.data(),
              text.data() + text.size());
  return clicked;
}

// Draws the visible rows in a scrolling child and returns what was clicked in them. The session id
// is part of the child's ID, so the scroll position is kept per session. A height of 0 lets the
// child fill the space that is left.
std::optional<Action> show_rows(const std::vector<Row>& rows, const std::string& session_id,
                                const std::optional<LineSelection>& sel, std::optional<float> reveal, float height) {
  std::optional<Action> action;
  ImGui::PushID("diff_view");
  ImGui::PushID(session_id.c_str());
  ImGui::BeginChild("rows", ImVec2(0, height), false, ImGuiWindowFlags_HorizontalScrollbar);
  // Has to come after BeginChild, since it scrolls the current window.
  if (reveal) ImGui::SetScrollY(*reveal);
  ImGuiListClipper clip;
  // The clipper works out the visible range from one fixed height, so every row kind must take up
  // exactly ROW_H plus the item spacing. A taller kind would shift the rows after it.
  clip.Begin(static_cast<int>(rows.size()), ROW_H + ImGui::GetStyle().ItemSpacing.y);
  while (clip.Step())
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      // Patch text in the monospace face; file headers in the interface
      // face, which has the arrows.
      const Row& row = rows[std::size_t(i)];
      ImFont* f = std::holds_alternative<FileHeader>(row) ? nullptr : mono();
      if (f) ImGui::PushFont(f);
      if (auto a = show_row(row, std::size_t(i), sel)) action = std::move(a);
      if (f) ImGui::PopFont();
    }
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopID();
  return action;
}

// Centres a wrapped text in the space that is left. A text larger than the area starts at the
// cursor, because the offsets are held at 0 or more.
void centered(const std::string& text) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str(), nullptr, false, avail.x);
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - ts.x) / 2),
                             ImGui::GetCursorPosY() + std::max(0.0f, (avail.y - ts.y) / 2)));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  // The wrap position counts from the window's left edge, hence the cursor is added. One extra
  // point keeps a text that just fits from wrapping.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::min(avail.x, ts.x + 1));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// A comment of blanks counts as empty here, by the same trimming that `compose` uses before it
// refuses to build a text.
std::optional<Action> comment_bar(const std::string& comment) {
  std::optional<Action> a;
  if (theme::accent_button(str(tr("Send to the agent", "Enviar al agente")), !platform::text::trim(comment).empty()))
    a = Send{};
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel", "Cancelar").data())) a = CancelComment{};
  return a;
}

// A multi-line field with a hint drawn over it while it is empty.
void comment_field(std::string& comment) {
  const float h = ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2;
  // Taken before the field moves the cursor, so that the hint lands where the first typed letter
  // would.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InputTextMultiline("##diff_comment", &comment, ImVec2(-1, h));
  if (comment.empty()) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), theme::current().text_faint.u32(),
                                        tr("Comment on the selected lines", "Comentario sobre las líneas seleccionadas").data());
  }
}

// Reads the first new-side line number from a hunk header: "@@ -10,4 +12,6 @@ main" is cut to
// "12,6", then "12", giving 12. The count may be absent, as in "+1 @@". Whatever does not parse
// completely as a 32-bit number gives none.
std::optional<std::uint32_t> hunk_new_start(std::string_view h) {
  if (!h.starts_with("@@ -")) return std::nullopt;
  std::size_t plus = h.find(" +");
  if (plus == std::string_view::npos) return std::nullopt;
  std::string_view rest = h.substr(plus + 2);
  std::size_t end = rest.find(" @@");
  if (end == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, end);
  rest = rest.substr(0, rest.find(','));
  if (rest.starts_with('+')) rest.remove_prefix(1);
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (rest.empty() || ec != std::errc() || p != rest.data() + rest.size()) return std::nullopt;
  return v;
}

// False also when either side is missing, so a true result guarantees that both pointers can be
// read.
bool same_lines(const std::vector<md::PatchLine>* a, const std::vector<md::PatchLine>* b) {
  return a && b && *a == *b;
}

}  // namespace

// Paints one row and returns the action a click on it asks for. The row's index serves as its
// ImGui ID, which must be unique within the list.
std::optional<Action> show_row(const Row& row, std::size_t n, const std::optional<LineSelection>& sel) {
  const auto& c = theme::current();
  const std::string id = fmt::format("##row{}", n);
  if (const auto* h = std::get_if<FileHeader>(&row)) {
    const std::string name = h->from ? fmt::format("{} \u2192 {}", *h->from, h->path) : h->path;
    // The arrow (closed or open) is drawn as a shape: the fonts hold no
    // triangle glyphs. It stands where "▸ " would.
    const float arrow_w = ImGui::GetFontSize();
    const std::string text = name;
    // `stat_label` tells untracked files from the others and nothing more, so a renamed file can
    // pass as tracked here.
    md::DiffFile f{h->path, h->is_new ? md::FileStatus(md::Untracked{}) : md::FileStatus(md::Tracked{}), h->added, h->removed};
    const std::string label = stat_label(f);
    const float tw = arrow_w + ImGui::CalcTextSize(text.c_str()).x, lw = ImGui::CalcTextSize(label.c_str()).x;
    // The 18 is the 6 points before the arrow plus the 12 between name and label; the last 6 are
    // the right margin.
    const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, tw + 18 + lw + 6), ROW_H);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Refers to the item submitted last, so no other item may come between the button and this
    // test.
    if (ImGui::IsItemHovered()) {
      dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), c.hover.u32());
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    const float y = at.y + (ROW_H - ImGui::GetTextLineHeight()) / 2;
    ImGui::RenderArrow(dl, ImVec2(at.x + 6, y), c.text.u32(), h->expanded ? ImGuiDir_Down : ImGuiDir_Right, 0.7f);
    dl->AddText(ImVec2(at.x + 6 + arrow_w, y), c.text.u32(), text.c_str());
    dl->AddText(ImVec2(at.x + 6 + tw + 12, y), c.text_muted.u32(), label.c_str());
    if (clicked) return ToggleFile{h->path};
    return std::nullopt;
  }
  if (const auto* l = std::get_if<LineRow>(&row)) {
    ImU32 fg = c.text_faint.u32();
    std::optional<ImU32> bg;
    switch (l->line.kind) {
      case md::LineKind::Context: fg = c.text_muted.u32(); break;
      case md::LineKind::Added:
        fg = c.success.u32();
        bg = scaled(c.success, 0.15f);
        break;
      case md::LineKind::Removed:
        fg = c.danger.u32();
        bg = scaled(c.danger, 0.15f);
        break;
      default: break;
    }
    // A selected line stands on the selection's fill, lettered in the colour
    // the theme keeps for text on it (the kind's colour may be the fill's own).
    if (sel && sel->path == l->path && l->index >= sel->start && l->index <= sel->end) {
      bg = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
      fg = c.on_accent.u32();
    }
    // Shift is read at the click and travels with the action, as `apply` runs after the drawing
    // and decides there between extending and starting a selection.
    if (text_row(id, l->line.text, fg, bg, true)) return ClickLine{l->path, l->index, ImGui::GetIO().KeyShift};
    return std::nullopt;
  }
  // std::get throws on any other alternative, so a new row kind needs its own branch above.
  text_row(id, std::get<TextRow>(row).text, c.text_faint.u32(), std::nullopt, false);
  return std::nullopt;
}

// Runs inside the background job. A refused folder or a failed diff fails the whole load, whereas
// a problem with the impact is stored beside the diff, which can still be shown.
LoadResult load(const LoadRequest& r, const std::vector<std::string>& wanted) {
  // The folder is written by the agent: its link and configuration are
  // checked before any git runs there.
  if (auto ok = guard::check_folder(r.cwd, r.project_dir, r.worktree); !ok) return std::unexpected(ok.error().text());
  auto snap = md::load(r.cwd, r.base, wanted);
  if (!snap) return std::unexpected(snap.error().text());
  Loaded loaded{std::move(*snap), std::nullopt};
  // Three cases: no value leaves the impact out, an error becomes the impact's error, and a folder
  // is handed to `load_impact`.
  if (r.kb_dir) {
    if (!*r.kb_dir) loaded.impact = impact_block::Impact(std::unexpected(r.kb_dir->error()));
    else loaded.impact = load_impact(**r.kb_dir, r.cwd, r.base);
  }
  return loaded;
}

// None means that there is no map to compare with, and no impact block is drawn then. Failures to
// read the map or the changed lines come back as an impact holding the error text.
std::optional<impact_block::Impact> load_impact(const fs::path& kb_dir, const fs::path& worktree, const std::string& base) {
  auto map = tarnwick_kb::store::load(kb_dir);
  if (!map) return impact_block::Impact(std::unexpected(map.error().text()));
  if (!*map) return std::nullopt;
  auto lines = md::base_lines(worktree, base);
  if (!lines) return impact_block::Impact(std::unexpected(lines.error().text()));
  std::vector<tarnwick_kb::impact::Changed> changes;
  changes.reserve(lines->size());
  for (auto& r : *lines) changes.push_back({std::move(r.path), std::move(r.ranges)});
  return impact_block::Report{(*map)->built_at, tarnwick_kb::impact::impact(**map, changes)};
}

// A missing added count marks a binary file. A missing removed count beside a present one is
// written as 0, so 3 added lines give "+3 -0".
std::string stat_label(const md::DiffFile& f) {
  if (std::holds_alternative<md::Untracked>(f.status)) return str(tr("new", "nuevo"));
  if (f.added) return fmt::format("+{} -{}", *f.added, f.removed.value_or(0));
  return str(tr("binary", "binario"));
}

// Null content means that the patch has not been loaded yet, which happens for a file expanded
// since the last load began.
void push_patch(std::vector<Row>& rows, const std::string& path, const md::PatchContent* content) {
  if (!content) {
    rows.push_back(TextRow{str(tr("Loading…", "Cargando…"))});
    return;
  }
  struct Visit {
    std::vector<Row>& rows;
    const std::string& path;
    void operator()(const md::Binary&) { rows.push_back(TextRow{str(tr("Binary file", "Archivo binario"))}); }
    void operator()(const md::TooLarge& t) {
      // The format string depends on the language and is known only at run time, so fmt cannot
      // check it at compile time. Both translations must keep the same placeholders.
      rows.push_back(TextRow{fmt::format(fmt::runtime(tr("File too large ({} KB)", "Archivo demasiado grande ({} KB)")),
                                         t.bytes / 1024)});
    }
    void operator()(const md::Symlink&) { rows.push_back(TextRow{str(tr("Symbolic link", "Enlace simbólico"))}); }
    void operator()(const md::NestedRepo&) { rows.push_back(TextRow{str(tr("Nested repository", "Repositorio anidado"))}); }
    void operator()(const md::Failed& f) {
      rows.push_back(TextRow{fmt::format(fmt::runtime(tr("Could not read: {}", "No se pudo leer: {}")), f.message)});
    }
    void operator()(const md::Text& t) {
      // The index stored is the line's place in the patch. Selections, `compose` and the reload
      // check count in the same way, so no line may be skipped here.
      for (std::size_t i = 0; i < t.lines.size(); ++i) rows.push_back(LineRow{i, path, t.lines[i]});
      if (t.omitted)
        rows.push_back(TextRow{fmt::format(fmt::runtime(tr("{} lines omitted", "{} líneas omitidas")), t.omitted)});
      if (t.lines.empty() && !t.omitted)
        rows.push_back(TextRow{str(tr("No content changes", "Sin cambios de contenido"))});
    }
  };
  // Visit needs an overload for each kind of content; a new kind without one does not compile.
  std::visit(Visit{rows, path}, *content);
}

// Gives no rows before the first load or after a failed one; `show_snapshot` draws a message for
// those cases. A closed file contributes its header and nothing else.
std::vector<Row> build_rows(const std::optional<LoadResult>& state, const std::set<std::string>& expanded) {
  std::vector<Row> rows;
  if (!state || !*state) return rows;
  const md::DiffSnapshot& snap = (*state)->snapshot;
  if (snap.files.empty()) {
    rows.push_back(TextRow{fmt::format(fmt::runtime(tr("No changes compared to {}", "Sin cambios frente a {}")), snap.base)});
    return rows;
  }
  for (const md::DiffFile& f : snap.files) {
    const bool open = expanded.count(f.path) > 0;
    const auto* moved = std::get_if<md::Renamed>(&f.status);
    rows.push_back(FileHeader{open, f.path, moved ? std::optional<std::string>(moved->from) : std::nullopt,
                              std::holds_alternative<md::Untracked>(f.status), f.added, f.removed});
    if (!open) continue;
    auto it = snap.patches.find(f.path);
    push_patch(rows, f.path, it == snap.patches.end() ? nullptr : &it->second);
  }
  return rows;
}

// The pointer leads into `state` and is valid until that is replaced. Content that is not text
// gives null, like a path without a patch.
const std::vector<md::PatchLine>* patch_lines(const std::optional<LoadResult>& state, const std::string& path) {
  if (!state || !*state) return nullptr;
  const auto& patches = (*state)->snapshot.patches;
  auto it = patches.find(path);
  if (it == patches.end()) return nullptr;
  const auto* text = std::get_if<md::Text>(&it->second);
  return text ? &text->lines : nullptr;
}

// Gives each patch line its number in the new file, or none. Context and added lines take the
// counter and advance it; removed lines do neither. After "@@ -10,2 +12,3 @@", a context, a
// removed and an added line get 12, none and 13.
std::vector<std::optional<std::uint32_t>> new_line_numbers(const std::vector<md::PatchLine>& lines) {
  std::vector<std::optional<std::uint32_t>> out;
  out.reserve(lines.size());
  // Counting starts at 1 for patches whose lines come before any hunk header.
  std::optional<std::uint32_t> counter = 1;
  for (const md::PatchLine& l : lines) {
    switch (l.kind) {
      case md::LineKind::Hunk:
        // An unreadable header leaves the counter empty, so the lines up to the next readable one
        // get no number rather than a wrong one.
        counter = hunk_new_start(l.text);
        out.push_back(std::nullopt);
        break;
      case md::LineKind::Context:
      case md::LineKind::Added:
        out.push_back(counter);
        // The counter stays at its largest value instead of wrapping to 0.
        if (counter && *counter != 0xFFFFFFFFu) ++*counter;
        break;
      default: out.push_back(std::nullopt);
    }
  }
  return out;
}

// Drops control characters except the tab, so a patch line cannot bring escape codes or extra line
// breaks into the pasted text. ESC followed by "[31m" leaves the visible "[31m".
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because with a signed char the bytes of accented letters would be negative and
    // fall under the 0x20 test.
    const unsigned char c = text[i];
    if ((c < 0x20 && c != '\t') || c == 0x7f) continue;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      ++i;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Builds a heading with path and line range, a diff block of the selected lines, and the trimmed
// comment. Gives none when the comment is blank. The heading does not go through `tr`, so it is
// Spanish in either interface language.
std::optional<std::string> compose(const std::vector<md::PatchLine>& lines, const LineSelection& sel,
                                   const std::string& comment) {
  const std::string_view remark = platform::text::trim(comment);
  if (remark.empty()) return std::nullopt;
  const auto numbers = new_line_numbers(lines);
  std::optional<std::uint32_t> lo, hi;
  std::string body;
  // The end is inclusive, and the second test keeps a selection longer than the patch within
  // bounds.
  for (std::size_t i = sel.start; i <= sel.end && i < lines.size(); ++i) {
    if (numbers[i]) {
      lo = lo ? std::min(*lo, *numbers[i]) : *numbers[i];
      hi = hi ? std::max(*hi, *numbers[i]) : *numbers[i];
    }
    char mark = 0;
    switch (lines[i].kind) {
      case md::LineKind::Context: mark = ' '; break;
      case md::LineKind::Added: mark = '+'; break;
      case md::LineKind::Removed: mark = '-'; break;
      // Hunk headers and other special lines inside the selection are left out of the block.
      default: continue;
    }
    const std::string text = without_controls(lines[i].text);
    // A text that already begins with its mark is not marked twice.
    if (!text.starts_with(mark)) body += mark;
    body += text;
    body += '\n';
  }
  const std::string path = without_controls(sel.path);
  std::string heading;
  // Happens when the selection has no line of the new file, for example removed lines alone.
  if (!lo) heading = fmt::format("En `{}`:", path);
  else if (*lo == *hi) heading = fmt::format("En `{}`, línea {}:", path, *lo);
  else heading = fmt::format("En `{}`, líneas {}-{}:", path, *lo, *hi);
  return heading + "\n```diff\n" + body + "```\n" + std::string(remark);
}

// Takes in a finished load, then starts another when one is due. At most one job runs at a time,
// so results cannot overtake each other.
void DiffViewer::receive_and_load(const std::expected<LoadRequest, std::string>& request,
                                  std::chrono::steady_clock::time_point now) {
  if (load_job) {
    if (auto polled = load_job->poll()) {
      load_job.reset();
      // A job that itself failed is turned into a failed load, so the view has one kind of error
      // to show.
      LoadResult next = *polled ? std::move(**polled) : LoadResult(std::unexpected(polled->error().message));
      if (selection && next) {
        std::optional<LoadResult> candidate = next;
        const auto* before = patch_lines(state, selection->path);
        const auto* after = patch_lines(candidate, selection->path);
        // The selection survives when its file's patch is unchanged. `same_lines` must be tested
        // first: it is false for a null `after`, which keeps the size from being read through it.
        // A failed load does not reach this check and leaves the selection alone.
        if (!same_lines(before, after) || selection->end >= after->size()) {
          selection.reset();
          send_error.reset();
        }
      }
      state = std::move(next);
      rows_stale_ = true;
    }
  }
  if (load_job) return;
  // A dirty view loads at once; otherwise RELOAD_EVERY must have passed since the last start, not
  // since the last result.
  if (!dirty && last_load && now - *last_load < RELOAD_EVERY) return;
  last_load = now;
  // Cleared before the job starts, so a file expanded while it runs sets the flag again and gets
  // another load as soon as this one ends.
  dirty = false;
  // The job outlives this call, so it owns copies of the request and of the expanded paths.
  std::expected<LoadRequest, std::string> req = request;
  std::vector<std::string> wanted(expanded.begin(), expanded.end());
  auto job = platform::window::task::Task<LoadResult>::spawn(
      "diff-view", [req = std::move(req), wanted = std::move(wanted)]() -> LoadResult {
        if (!req) return std::unexpected(req.error());
        return load(*req, wanted);
      });
  if (job) load_job = std::move(*job);
  else state = LoadResult(std::unexpected(job.error().text()));
}

// The reference is to the cached list, which a later call rebuilds in place after a load or a
// toggle. Code that changes `state` or `expanded` must also set `rows_stale_`.
const std::vector<Row>& DiffViewer::rows() {
  if (rows_stale_) {
    rows_ = build_rows(state, expanded);
    rows_stale_ = false;
  }
  return rows_;
}

Outcome DiffViewer::apply(const Action& action) {
  if (std::holds_alternative<Back>(action)) return CloseView{};
  if (const auto* t = std::get_if<ToggleFile>(&action)) {
    // erase returns 1 if the file was open, so a single call both tests and closes it. Closing
    // drops a selection in that file, whose lines are no longer visible, but keeps the typed
    // comment.
    if (expanded.erase(t->path)) {
      if (selection && selection->path == t->path) {
        selection.reset();
        send_error.reset();
      }
    } else {
      expanded.insert(t->path);
      // Patches are loaded for expanded files, so the new one is fetched without waiting for the
      // interval.
      dirty = true;
    }
    rows_stale_ = true;
    return Stay{};
  }
  if (const auto* c = std::get_if<ClickLine>(&action)) {
    if (c->shift && selection && selection->path == c->path)
      selection = LineSelection{c->path, std::min(selection->start, c->index), std::max(selection->end, c->index)};
    else
      selection = LineSelection{c->path, c->index, c->index};
    send_error.reset();
    return Stay{};
  }
  if (std::holds_alternative<CancelComment>(action)) {
    selection.reset();
    comment.clear();
    send_error.reset();
    return Stay{};
  }
  // What remains is Send. It does nothing without a selection, text lines or a comment. On success
  // the selection and the comment stay as they are.
  if (!selection) return Stay{};
  const auto* lines = patch_lines(state, selection->path);
  if (!lines) return Stay{};
  if (auto text = compose(*lines, *selection, comment)) return Paste{std::move(*text)};
  return Stay{};
}

std::optional<Action> show_snapshot(DiffViewer& v) {
  const auto& c = theme::current();
  std::optional<Action> action;
  bool back = false;
  ImGui::PushStyleColor(ImGuiCol_Text, c.accent.vec4());
  ImGui::TextUnformatted(tr("Back to the terminal (Esc)", "Volver a la terminal (Esc)").data());
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemClicked()) back = true;
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::Separator();
  if (!v.state) {
    centered(str(tr("Loading…", "Cargando…")));
  } else if (!*v.state) {
    centered(v.state->error());
  } else {
    std::optional<float> reveal;
    // The reveal waits for a load that includes the current expansions, then is used up by this
    // one attempt, whether or not the file is in the list.
    if (!v.load_job && !v.dirty) {
      const bool pending = v.reveal_pending;
      v.reveal_pending = false;
      if (pending && v.reveal_path) {
        const auto& rows = v.rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
          if (const auto* h = std::get_if<FileHeader>(&rows[i]); h && h->path == *v.reveal_path) {
            reveal = float(i) * ROW_H;
            break;
          }
      }
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    float bar = 0;
    if (v.selection) {
      // Height kept free below the list for the separator, the comment field and its buttons, so
      // they stay in view while the rows scroll.
      bar = 6 + ImGui::GetFrameHeight() + 4 + ImGui::GetTextLineHeight() * 2 + st.FramePadding.y * 2 + 4 +
            st.ItemSpacing.y * 5 + 1;
      if (v.send_error) bar += ImGui::GetTextLineHeightWithSpacing() * 2;
    }
    if ((*v.state)->impact) {
      // Drawn before the remaining height is measured, so the rows get what the block leaves over.
      impact_block::draw(*(*v.state)->impact, v.session_id);
      ImGui::Dummy(ImVec2(0, 6));
    }
    const float rows_h = std::max(ROW_H * 2, ImGui::GetContentRegionAvail().y - bar);
    action = show_rows(v.rows(), v.session_id, v.selection, reveal, v.selection ? rows_h : 0);
    if (v.selection) {
      ImGui::Separator();
      ImGui::Dummy(ImVec2(0, 4));
      if (v.send_error) {
        ImGui::PushStyleColor(ImGuiCol_Text, c.danger.vec4());
        ImGui::TextWrapped("%s", v.send_error->c_str());
        ImGui::PopStyleColor();
      }
      comment_field(v.comment);
      ImGui::Dummy(ImVec2(0, 4));
      // A button of the bar takes precedence over a row action from the same frame, and Back below
      // over both.
      if (auto a = comment_bar(v.comment)) action = std::move(a);
    }
  }
  if (back) action = Back{};
  return action;
}

// Loading comes before drawing, so a finished result is visible in the same frame. The action is
// applied after drawing, so the rows and the selection do not change while they are being painted.
Outcome DiffViewer::tick(const std::expected<LoadRequest, std::string>& request,
                         std::chrono::steady_clock::time_point now) {
  receive_and_load(request, now);
  auto action = show_snapshot(*this);
  if (!action) return Stay{};
  return apply(*action);
}

}  // namespace tarnwick::diff_view
