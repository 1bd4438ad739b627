/*
 * Cuts a git diff text into files with parsed patches and draws them below a list of turns with
 * Dear ImGui. split finds the sections and file_diff parses one; neither touches interface state,
 * so the loader's job can call split. show chooses between a note, a failure and the lists
 * according to the feed, and returns a clicked turn for the caller to act on. Folded paths and
 * built rows live in the caller's ViewState, which show starts afresh when the session differs,
 * before anything is drawn.
 */
#include <tarnwick_app/trajectory/turn_diff_view.hpp>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <ctime>

#include <platform/lang.hpp>
#include <tarnwick_app/review/diff_view.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

namespace tarnwick::turn_diff_view {
namespace {

using platform::lang::tr;

constexpr std::size_t LINE_LIMIT = 5000;
constexpr std::size_t CHAR_LIMIT = 2000;
// The list clipper computes which rows are visible from this height, so it has to agree with the
// height show_row gives a row.
constexpr float ROW_H = 18;

std::string text(std::string_view en, std::string_view es) { return std::string(tr(en, es)); }

// The path a section names: its "+++ b/" line, else its "--- a/" line,
// else the two equal halves of its "diff --git" header, else that header's rest.
std::string section_path(const std::vector<std::string_view>& lines) {
  std::optional<std::string_view> plus, minus;
  for (std::string_view line : lines) {
    // Past the first hunk header the lines are file content: an added line reading "++ b/x"
    // appears there as "+++ b/x" and would be taken for a path.
    if (line.starts_with("@@")) break;
    if (line.size() < 2) continue;
    if (!plus && line.size() >= 6 && line.starts_with("+++ b/")) plus = line.substr(6);
    if (!minus && line.size() >= 6 && line.starts_with("--- a/")) minus = line.substr(6);
  }
  if (plus) return std::string(*plus);
  // Reached for a deleted file, whose new side is "/dev/null" and so does not match the "+++ b/"
  // prefix.
  if (minus) return std::string(*minus);
  if (lines.empty() || lines.front().size() < 11 || !lines.front().starts_with("diff --git ")) return {};
  const std::string_view rest = lines.front().substr(11);
  // Sections without the two path lines, such as a pure mode change, leave just the header. For
  // "a/x.c b/x.c" the size is 11 and the middle 5, giving "a/x.c" and " b/x.c", whose paths agree.
  // A rename has differing names and returns the whole rest.
  const std::size_t middle = rest.size() / 2;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a middle that falls on one is no
  // place to cut.
  const bool boundary = middle < rest.size() && (static_cast<unsigned char>(rest[middle]) & 0xc0) != 0x80;
  if (boundary) {
    const std::string_view first = rest.substr(0, middle), second = rest.substr(middle);
    if (first.starts_with("a/") && second.starts_with(" b/") && first.substr(2) == second.substr(3))
      return std::string(first.substr(2));
  }
  return std::string(rest);
}

}  // namespace

std::string note_text(Note note) {
  switch (note) {
    case Note::NoSession:
      return text("Select a session to see its changes per turn.", "Selecciona una sesión para ver sus cambios por turno.");
    case Note::Remote: return text("Remote sessions have no checkpoints.", "Las sesiones remotas no tienen checkpoints.");
    case Note::ReadingTurns: return text("Reading the turns…", "Leyendo los turnos…");
    case Note::NoCheckpoint:
      return text("This session has no checkpoint yet. Tarnwick takes one when the agent starts a turn.",
                  "Esta sesión todavía no tiene checkpoints. Tarnwick toma uno cuando el agente empieza un turno.");
    case Note::ReadingDiff: return text("Reading the diff…", "Leyendo el diff…");
    case Note::NothingChanged: return text("No file changed in this turn.", "Ningún archivo cambió en este turno.");
  }
  return {};
}

std::string failed_text(std::string_view error) {
  return fmt::format(fmt::runtime(tr("Could not read the changes: {}", "No se pudieron leer los cambios: {}")), error);
}

FileDiff file_diff(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined.append(lines[i]);
  }
  FileDiff out{md::DiffFile{section_path(lines), md::Tracked{}, std::nullopt, std::nullopt},
               md::parse_patch(joined, LINE_LIMIT, CHAR_LIMIT)};
  // Counts come from the parsed lines, each comparison adding 0 or 1. Content that is not text
  // keeps its counts empty, which differs from a count of zero.
  if (const auto* t = std::get_if<md::Text>(&out.patch)) {
    std::uint32_t added = 0, removed = 0;
    for (const md::PatchLine& l : t->lines) {
      added += l.kind == md::LineKind::Added;
      removed += l.kind == md::LineKind::Removed;
    }
    out.file.added = added;
    out.file.removed = removed;
  }
  return out;
}

std::vector<FileDiff> split(std::string_view diff) {
  std::vector<FileDiff> out;
  std::vector<std::string_view> group;
  while (!diff.empty()) {
    const std::size_t end = diff.find('\n');
    // The views in a group point into the caller's text; file_diff copies them into its own string
    // before parsing.
    std::string_view line = diff.substr(0, end);
    diff.remove_prefix(end == std::string_view::npos ? diff.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines inside a hunk start with a space, a sign or a backslash, so this prefix at the start
    // of a line can only open a new section. The first header finds an empty group and closes
    // nothing.
    if (line.size() >= 11 && line.starts_with("diff --git ") && !group.empty()) {
      out.push_back(file_diff(group));
      group.clear();
    }
    group.push_back(line);
  }
  if (!group.empty()) out.push_back(file_diff(group));
  return out;
}

std::string turn_label(const TurnEntry& turn, bool newest) {
  std::string when = "—";
  const std::time_t t = std::time_t(turn.time);
  std::tm local{};
  // If the conversion fails, the dash stays in place of the time.
  if (::localtime_r(&t, &local)) when = fmt::format("{:%Y-%m-%d %H:%M:%S}", local);
  if (newest) return fmt::format(fmt::runtime(tr("Turn {} · {} (until now)", "Turno {} · {} (hasta ahora)")), turn.number, when);
  return fmt::format(fmt::runtime(tr("Turn {} · {}", "Turno {} · {}")), turn.number, when);
}

void message(Note note) { session_view::muted_line(note_text(note)); }

namespace {
void failure(std::string_view error) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  ImGui::TextWrapped("%s", failed_text(error).c_str());
  ImGui::PopStyleColor();
}
}  // namespace

std::optional<std::uint64_t> turn_list(const std::vector<TurnEntry>& turns, std::size_t newest, std::size_t selected) {
  std::optional<std::uint64_t> clicked;
  const float row = ImGui::GetTextLineHeightWithSpacing();
  // The list grows with its turns up to 120 points and scrolls beyond that.
  const float height = std::min(120.0f, row * float(turns.size()) + ImGui::GetStyle().WindowPadding.y);
  ImGui::BeginChild("turn-diff-turns", ImVec2(0, height), false, ImGuiWindowFlags_NoBackground);
  ImGui::PushStyleColor(ImGuiCol_Header, theme::current().hover.vec4());
  // Counts down because the turns are stored oldest first. The test runs before the decrement, so
  // the unsigned index ends at 0 and an empty list is skipped.
  for (std::size_t k = turns.size(); k-- > 0;) {
    // The index keeps the widget IDs apart even if two labels read the same.
    ImGui::PushID(int(k));
    if (ImGui::Selectable(turn_label(turns[k], k == newest).c_str(), k == selected) && k != selected) {
      clicked = turns[k].number;
    }
    ImGui::PopID();
  }
  ImGui::PopStyleColor();
  ImGui::EndChild();
  return clicked;
}

void diff_rows(ViewState& state, const SharedLoaded& loaded) {
  BuiltRows& built = state.built;
  const bool spanish = platform::lang::spanish();
  // Results are compared by pointer, so a new read rebuilds the rows even when its content is
  // equal. Holding the shared pointer in built.of keeps the old address from being reused by a
  // different result, and keeps alive the patches whose addresses went to push_patch.
  if (built.of != loaded || built.collapsed != state.collapsed || built.spanish != spanish) {
    built.rows.clear();
    if (loaded && loaded->diff) {
      for (const FileDiff& f : *loaded->diff) {
        const bool open = !state.collapsed.contains(f.file.path);
        built.rows.push_back(diff_view::FileHeader{open, f.file.path, std::nullopt, false, f.file.added, f.file.removed});
        if (open) diff_view::push_patch(built.rows, f.file.path, &f.patch);
      }
    }
    built.of = loaded;
    built.collapsed = state.collapsed;
    built.spanish = spanish;
  }
  const std::vector<diff_view::Row>& rows = built.rows;
  std::optional<std::string> toggled;
  ImGui::BeginChild("turn-diff-files", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoBackground);
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // Rows must follow each other without gaps, or their real positions would drift from the
  // multiples of ROW_H the clipper assumes. The style is global, so the old value is put back
  // after the loop.
  ImGui::GetStyle().ItemSpacing.y = 0;
  ImGuiListClipper clip;
  clip.Begin(int(rows.size()), ROW_H);
  while (clip.Step()) {
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      auto action = diff_view::show_row(rows[std::size_t(i)], std::size_t(i), std::nullopt);
      if (action)
        if (const auto* t = std::get_if<diff_view::ToggleFile>(&*action)) toggled = t->path;
    }
  }
  ImGui::GetStyle().ItemSpacing.y = spacing;
  ImGui::EndChild();
  // erase returns 0 for a path that was not folded, which then gets folded. Changing the set after
  // the loop leaves this frame's rows intact; the next call sees the difference and rebuilds them.
  if (toggled && !state.collapsed.erase(*toggled)) state.collapsed.insert(*toggled);
}

std::optional<std::uint64_t> show(const TurnDiffTab& tab, ViewState& state) {
  if (state.session != tab.session) state = ViewState{tab.session, {}, {}};
  if (std::holds_alternative<NoSession>(tab.feed)) {
    message(Note::NoSession);
    return std::nullopt;
  }
  if (std::holds_alternative<Remote>(tab.feed)) {
    message(Note::Remote);
    return std::nullopt;
  }
  if (std::holds_alternative<Reading>(tab.feed)) {
    message(Note::ReadingTurns);
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<Failed>(&tab.feed)) {
    failure(failed->text);
    return std::nullopt;
  }
  const SharedLoaded& loaded = std::get<SharedLoaded>(tab.feed);
  if (!loaded || loaded->turns.empty()) {
    message(Note::NoCheckpoint);
    return std::nullopt;
  }
  const std::size_t newest = loaded->turns.size() - 1;
  std::size_t selected = newest;
  if (tab.turn) {
    for (std::size_t k = 0; k < loaded->turns.size(); ++k)
      if (loaded->turns[k].number == *tab.turn) selected = k;
  }
  const auto picked = turn_list(loaded->turns, newest, selected);
  ImGui::Dummy(ImVec2(0, 6));
  // The loaded diff may still belong to the turn shown before. If turn 3 is loaded and the user
  // picked turn 1, the numbers differ and the reading note stands in until the result for turn 1
  // arrives.
  if (!loaded->turn || *loaded->turn != loaded->turns[selected].number) message(Note::ReadingDiff);
  else if (!loaded->diff) failure(loaded->diff.error());
  else if (loaded->diff->empty()) message(Note::NothingChanged);
  else diff_rows(state, loaded);
  return picked;
}

}  // namespace tarnwick::turn_diff_view
