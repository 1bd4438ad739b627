// The command palette: gathering its entries, ranking them for a query, and
// its modal window (search field, rows, keys).

#include <tarnwick_app/workspace/palette.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>
#include <utf8proc.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/keys.hpp>
#include <platform/window/text.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs/modal.hpp>

namespace tarnwick::palette {
namespace {

using menu::AppCommand;
using platform::lang::tr;

constexpr float WIDTH = 420;
constexpr float ROWS_HEIGHT = 320;
// The commands after "show_contact" (undo … select all) are never listed.
constexpr std::size_t LISTED_COMMANDS = std::size_t(AppCommand::ShowContact) + 1;
// Commands the palette leaves out in the chat mode.
constexpr std::array<AppCommand, 3> NOT_IN_CHAT = {AppCommand::ShowReview, AppCommand::CleanBuildFiles,
                                                   AppCommand::ShowKnowledgeBase};
// Shortcuts that stand for a menu command: the command is listed (or disabled) instead.
constexpr std::array<shortcuts::Kind, 4> COMMAND_SHORTCUTS = {shortcuts::Kind::TokenUsage, shortcuts::Kind::Review,
                                                              shortcuts::Kind::Dictation, shortcuts::Kind::ReadReply};

template <typename List, typename T>
bool contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// True when the text is plain ASCII (every byte below 0x80).
bool plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A plain-ASCII label keeps no folded copy: ranking lower-cases it as it
// reads it, which spares the opening one allocation per entry.
Entry entry(std::string label, std::string hint, PaletteAction action) {
  std::u32string folded = plain(label) ? std::u32string() : fold(label);
  return Entry{std::move(label), std::move(hint), std::move(action), std::move(folded)};
}

// The score of a label read through `at` (its `size` code points, already
// lower-cased) for a folded query; see `score`.
template <typename At>
std::optional<std::int32_t> score_with(std::size_t size, At at, std::u32string_view query) {
  std::int32_t total = 0;
  std::size_t from = 0;
  std::optional<std::size_t> previous;
  for (char32_t c : query) {
    std::size_t found = from;
    while (found < size && at(found) != c) ++found;
    if (found >= size) return std::nullopt;
    total += 1;
    if (found == 0) total += 10;
    if (previous && found == *previous + 1) total += 4;
    previous = found;
    from = found + 1;
  }
  return total;
}

char32_t lower_ascii(char c) { return char32_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c)); }

// "Go to: {project} / {name}", put together in one allocation (the
// palette opens with one such label per session).
std::string go_to_label(std::string_view verb, const SessionName& s) {
  std::string label;
  label.reserve(verb.size() + s.project.size() + s.name.size() + 5);
  label.append(verb).append(": ").append(s.project).append(" / ").append(s.name);
  return label;
}

bool blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v'; }

std::u32string_view trimmed(std::u32string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A letter with case (the neighbours that make a capital sigma final).
bool cased(char32_t c) {
  const utf8proc_category_t category = utf8proc_category(utf8proc_int32_t(c));
  return category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL || category == UTF8PROC_CATEGORY_LT;
}

}  // namespace

std::u32string fold(std::string_view text) {
  // Plain ASCII, most labels, needs no table: only A-Z change. One pass
  // that gives up at the first other byte.
  {
    std::u32string out(text.size(), U'\0');
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) break;
      out[i] = char32_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (i == text.size()) return out;
  }
  std::u32string points;
  points.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = utf8proc_ssize_t(text.size());
  for (utf8proc_ssize_t at = 0; at < size;) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t used = utf8proc_iterate(bytes + at, size - at, &c);
    points.push_back(used > 0 ? char32_t(c) : U'\uFFFD');
    at += used > 0 ? used : 1;
  }
  std::u32string out;
  out.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (c == 0x130) {
      // The one code point whose full lower case is two: "i" and a combining dot.
      out.append(U"i\u0307");
    } else if (c == 0x3A3 && i > 0 && cased(points[i - 1]) && (i + 1 == points.size() || !cased(points[i + 1]))) {
      out.push_back(0x3C2);  // a capital sigma that ends a word is the final sigma
    } else {
      out.push_back(char32_t(utf8proc_tolower(utf8proc_int32_t(c))));
    }
  }
  return out;
}

std::optional<std::int32_t> score(std::u32string_view label, std::u32string_view query) {
  return score_with(label.size(), [&](std::size_t i) { return label[i]; }, query);
}

std::vector<const Entry*> Palette::rows() const {
  std::vector<const Entry*> out;
  const std::u32string folded_query = fold(query);
  const std::u32string_view q = trimmed(folded_query);
  if (q.empty()) {
    for (const Entry& e : entries) out.push_back(&e);
    return out;
  }
  std::vector<std::pair<std::int32_t, const Entry*>> scored;
  for (const Entry& e : entries) {
    const std::optional<std::int32_t> s =
        e.folded.empty() ? score_with(e.label.size(), [&](std::size_t i) { return lower_ascii(e.label[i]); }, q)
                         : score(e.folded, q);
    if (s) scored.emplace_back(*s, &e);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  out.reserve(scored.size());
  for (const auto& [s, e] : scored) out.push_back(e);
  return out;
}

std::vector<Entry> entries(const Sources& sources) {
  std::vector<Entry> out;
  const std::vector<shortcuts::Kind> listed_shortcuts = shortcuts::palette_list(sources.shortcuts);
  out.reserve(LISTED_COMMANDS + listed_shortcuts.size() + sources.sessions.size() + 2);
  for (std::size_t i = 0; i < LISTED_COMMANDS; ++i) {
    const AppCommand command = menu::ALL_COMMANDS[i].command;
    if (contains(sources.disabled, command)) continue;
    if (sources.chat_mode && contains(NOT_IN_CHAT, command)) continue;
    const auto chord = menu::chord(command);
    out.push_back(entry(std::string(menu::label(command, sources.spanish)),
                        chord ? platform::window::keys::hint(*chord) : std::string(), command));
    if (auto missing = menu::unbuilt(command, sources.spanish)) out.back().unavailable = std::string(*missing);
  }
  for (shortcuts::Kind kind : listed_shortcuts) {
    if (contains(COMMAND_SHORTCUTS, kind)) continue;
    out.push_back(entry(shortcuts::label(kind, 0, sources.spanish), "", shortcuts::Shortcut{kind, 0}));
    if (auto missing = shortcuts::unbuilt(kind, sources.spanish)) out.back().unavailable = std::string(*missing);
  }
  for (const SessionName& s : sources.sessions) {
    out.push_back(entry(go_to_label(sources.spanish ? "Ir a" : "Go to", s), "", GoToSession{std::string(s.id)}));
  }
  if (sources.project_id) {
    out.push_back(entry("Scripts…", "", ProjectScripts{*sources.project_id}));
    if (sources.project_has_run) out.push_back(entry("Run", "", RunProject{*sources.project_id}));
  }
  return out;
}

Keys take_keys() {
  ImGuiIO& io = ImGui::GetIO();
  Keys keys;
  if (io.KeyCtrl || io.KeySuper) return keys;
  // A taken press is marked as held a moment already (well below the
  // repeat delay), so no widget sees it as a new press or a repeat.
  auto take = [&](ImGuiKey_ key) {
    const int index = ImGui::GetKeyIndex(key);
    if (index < 0 || !ImGui::IsKeyPressed(index, false)) return false;
    io.KeysDownDuration[index] = 0.001f;
    return true;
  };
  keys.up = take(ImGuiKey_UpArrow);
  keys.down = take(ImGuiKey_DownArrow);
  keys.enter = take(ImGuiKey_Enter) | take(ImGuiKey_KeyPadEnter);
  return keys;
}

void move_selection(Palette& palette, const Keys& keys) {
  if (!keys.up && !keys.down) return;
  const std::size_t count = palette.rows().size();
  const std::size_t last = count == 0 ? 0 : count - 1;
  std::size_t next = palette.selected;
  if (keys.down) next += 1;
  else if (next > 0) next -= 1;
  palette.selected = std::min(next, last);
}

// Shape: the modal, the search field (focused once), 8 points, the rows or
// "No results", the close request.
Shown show(Palette& palette, bool scroll) {
  Shown shown;
  if (!app::begin_modal("###command-palette")) return shown;
  if (palette.focus) {
    ImGui::SetKeyboardFocusHere();
    palette.focus = false;
  }
  std::string text = palette.query;
  ImGui::SetNextItemWidth(WIDTH);
  platform::window::widgets::input_text_with_hint("##palette-query",
                           std::string(tr("Search commands and sessions", "Buscar comandos y sesiones")).c_str(), &text);
  if (text != palette.query) {
    palette.query = std::move(text);
    palette.selected = 0;
  }
  ImGui::Dummy(ImVec2(0, 8));
  const std::vector<const Entry*> rows = palette.rows();
  // The rows' box keeps one height whatever the results, so the palette
  // stands still while the user types.
  const theme::ThemeColors& c = theme::current();
  ImGui::BeginChild("##palette-rows", ImVec2(WIDTH, ROWS_HEIGHT));
  if (rows.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::TextUnformatted(std::string(tr("No results", "Sin resultados")).c_str());
    ImGui::PopStyleColor();
  } else {
    const float row_height = ImGui::GetTextLineHeightWithSpacing();
    ImGuiListClipper clipper;
    clipper.Begin(int(rows.size()), row_height);
    if (scroll) clipper.ForceDisplayRangeByIndices(int(palette.selected), int(palette.selected) + 1);
    // The right edge of the rows, left of the scrollbar when there is one.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const Entry& e = *rows[std::size_t(i)];
        ImGui::PushID(i);
        const bool selected = std::size_t(i) == palette.selected;
        const ImGuiSelectableFlags flags = e.unavailable.empty() ? 0 : ImGuiSelectableFlags_Disabled;
        // The entry Return runs is marked, in the accent's tint.
        if (selected) ImGui::PushStyleColor(ImGuiCol_Header, c.accent.times(0.35f).vec4());
        // The row's text starts where its line does (its frame reaches into the spacing).
        const float text_x = ImGui::GetCursorScreenPos().x;
        if (ImGui::Selectable("###row", selected, flags)) shown.action = e.action;
        if (selected) ImGui::PopStyleColor();
        const ImVec2 min(text_x, ImGui::GetItemRectMin().y), max = ImGui::GetItemRectMax();
        if (!e.unavailable.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
          ImGui::SetTooltip("%s", e.unavailable.c_str());
        }
        if (selected && scroll) ImGui::SetScrollHereY();
        // The shortcut at the right; the label, cut with "…", in what is left.
        ImDrawList* draw = ImGui::GetWindowDrawList();
        float label_right = right;
        if (!e.hint.empty()) {
          const ImVec2 size = ImGui::CalcTextSize(e.hint.c_str());
          label_right = right - size.x - gap;
          draw->AddText(ImVec2(right - size.x, min.y), c.text_muted.u32(), e.hint.c_str());
        }
        const ImVec2 label_size = ImGui::CalcTextSize(e.label.c_str());
        ImGui::PushStyleColor(ImGuiCol_Text, (e.unavailable.empty() ? c.text : c.text_faint).vec4());
        platform::window::text::ellipsis(draw, min, ImVec2(label_right, max.y), label_right, label_right, e.label, label_size);
        ImGui::PopStyleColor();
        if (min.x + label_size.x > label_right && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) &&
            e.unavailable.empty())
          ImGui::SetTooltip("%s", e.label.c_str());
        ImGui::PopID();
      }
    }
  }
  ImGui::EndChild();
  // What the highlighted entry lacks, for the keyboard's user.
  if (palette.selected < rows.size() && !rows[palette.selected]->unavailable.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_muted.vec4());
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
    ImGui::TextUnformatted(rows[palette.selected]->unavailable.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
  }
  if (!shown.action) shown.close = app::close_requested();
  if (shown.action || shown.close) ImGui::CloseCurrentPopup();
  app::end_modal();
  return shown;
}

}  // namespace tarnwick::palette
