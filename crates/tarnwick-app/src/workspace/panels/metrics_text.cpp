/*
 * Formats numbers and draws the small text pieces of the metrics panel with ImGui. Text is first
 * fitted to a width: wrapped_lines breaks it into a capped number of lines and passes the last one
 * to truncated_galley when text is left over, and truncated_galley shortens a single line with
 * "…". The galley it returns is put on a draw list by paint, which does not move the cursor, so
 * the caller reserves the room. Measuring uses the font current at the call, so a galley has to be
 * painted under the font it was made with.
 */
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/shape.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::metrics_panel {
namespace {

using platform::lang::tr;

constexpr std::string_view ELLIPSIS = "…";

// Passing the end pointer lets a view into a longer text be measured without a closing NUL.
float text_width(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

}  // namespace

std::string format_tokens(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  const char separator = platform::lang::spanish() ? '.' : ',';
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in wherever the digits still to come form whole groups of three: 1234567
    // gets one before the 2 and one before the 5, giving "1,234,567". The test on i keeps a number
    // such as 123 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(separator);
    out.push_back(digits[i]);
  }
  return out;
}

// Gives no text for an unknown or zero window, which also avoids dividing by zero. 50000 tokens of
// 200000 read "25.0%", or "25,0 %" in Spanish. The share is not capped, so more tokens than the
// window holds read above 100.
std::optional<std::string> context_percent(std::uint64_t tokens, std::optional<std::uint64_t> window) {
  if (!window || *window == 0) return std::nullopt;
  const double percent = double(tokens) * 100.0 / double(*window);
  if (!platform::lang::spanish()) return fmt::format("{:.1f}%", percent);
  std::string text = fmt::format("{:.1f} %", percent);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// Expects a fraction of at most 1, since the fill is drawn at fraction times the width; at zero or
// below the bare track remains. Without `across` the bar takes the width left in the region.
void bar(float fraction, std::optional<float> across) {
  const theme::ThemeColors& c = theme::current();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(across.value_or(ImGui::GetContentRegionAvail().x), 0.0f);
  ImGui::Dummy(ImVec2(width, 6));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  platform::window::shape::rect_filled(draw, at, ImVec2(at.x + width, at.y + 6), c.border.u32(), 3);
  if (fraction > 0) platform::window::shape::rect_filled(draw, at, ImVec2(at.x + fraction * width, at.y + 6), c.accent.u32(), 3);
}

// Works through the text by byte offset, and each pass moves on by at least one byte, so the loop
// ends even when the width is too narrow for a character. Spaces around a break belong to neither
// line.
std::vector<std::string> wrapped_lines(std::string_view text, float width, std::size_t max_lines) {
  std::vector<std::string> out;
  ImFont* font = ImGui::GetFont();
  // The wrap call takes a scale relative to the font's own size, not pixels: a 16-pixel font shown
  // at 20 gives 1.25.
  const float scale = ImGui::GetFontSize() / font->FontSize;
  std::size_t at = 0;
  while (at < text.size() && out.size() < max_lines) {
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    const char* newline = static_cast<const char*>(std::memchr(begin, '\n', std::size_t(end - begin)));
    const char* line_end = newline ? newline : end;
    const char* wrap = font->CalcWordWrapPositionA(scale, begin, line_end, std::max(width, 1.0f));
    if (wrap == begin) wrap = begin + 1;  // not even one character fits: take one
    while (wrap > begin && (wrap[-1] & 0xC0) == 0x80) --wrap;  // not inside a code point
    if (wrap == begin) ++wrap;
    std::string line(begin, wrap);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    at = std::size_t(wrap - text.data());
    while (at < text.size() && text[at] == ' ') ++at;
    // A line that ran up to its newline consumes it here, so "ab\ncd" gives "ab" and "cd".
    if (at < text.size() && text[at] == '\n' && wrap == line_end) ++at;
    out.push_back(std::move(line));
  }
  // Text remains after the last permitted line, so that line gets the mark and is shortened again
  // if the mark makes it too wide. With max_lines at zero there is no line to mark.
  if (at < text.size() && !out.empty()) {
    out.back() = truncated_galley(out.back() + std::string(ELLIPSIS), theme::Rgba{}, width).text;
    // The galley comes back empty when the mark alone is wider than the width; the mark is put
    // back so the cut still shows.
    if (!out.back().ends_with(ELLIPSIS)) out.back() += ELLIPSIS;
  }
  return out;
}

void loading_line() {
  const theme::ThemeColors& c = theme::current();
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  // Three quarters of a circle, a full turn a second. It asks for no frame
  // of its own: the lanes' answers and their schedule bring the frames.
  const float radius = size * 0.38f;
  const ImVec2 centre(at.x + size / 2, at.y + size / 2);
  // The fraction of the current second sets the angle: at 2.25 seconds the arc starts a quarter
  // turn round.
  const float start = float(std::fmod(ImGui::GetTime(), 1.0) * 2 * IM_PI);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->PathArcTo(centre, radius, start, start + 1.5f * IM_PI, 16);
  draw->PathStroke(c.text_faint.u32(), 0, std::max(1.0f, size / 8));
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, c.text_faint.vec4());
  ImGui::TextUnformatted(std::string(platform::lang::tr("loading…", "cargando…")).c_str());
  ImGui::PopStyleColor();
}

void faint_small(std::string_view text) {
  sidebar::push_font(platform::window::fonts::current().small);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_faint.vec4());
  // Position 0 wraps at the right edge of the window's content.
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void labeled_value(std::string_view label, std::string_view value, bool own) {
  const theme::ThemeColors& c = theme::current();
  session_view::muted_line(label);
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const std::vector<std::string> lines = wrapped_lines(value, width, 3);
  // The group turns the lines into one item, so the hover test below covers them all and the
  // tooltip can show the value uncut.
  ImGui::BeginGroup();
  ImGui::PushStyleColor(ImGuiCol_Text, (own ? c.text : c.text_faint).vec4());
  for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(value).c_str());
}

void faint_paragraph(std::string_view text) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const std::vector<std::string> lines = wrapped_lines(text, width, 3);
  ImGui::BeginGroup();
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_faint.vec4());
  for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
  ImGui::PopStyleColor();
  ImGui::EndGroup();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(text).c_str());
}

void absent_lines(const Absent& absent) {
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const Galley reason = truncated_galley(absent.reason, theme::current().text_muted, width);
  paint(ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), reason);
  // Painting takes no layout space, so this dummy reserves the line and is the item the hover test
  // asks about. That test has to come before faint_paragraph adds items of its own.
  ImGui::Dummy(ImVec2(std::max(reason.size.x, 1.0f), ImGui::GetTextLineHeight()));
  if (absent.detail && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", absent.detail->c_str());
  if (absent.detail && !absent.detail->empty()) faint_paragraph(*absent.detail);
}

// Returns the text unchanged if it fits, otherwise its longest start that fits together with "…",
// with `cut` set. The size describes the final text, mark included, so callers can align by it.
Galley truncated_galley(std::string_view text, theme::Rgba colour, float width) {
  Galley out{.text = std::string(text), .colour = colour};
  if (text.empty()) {  // no pointer to measure from (ImGui would read to a NUL)
    out.size = ImVec2(0, ImGui::GetTextLineHeight());
    return out;
  }
  // Measured only as far as the width reaches: a long text costs what fits.
  ImFont* font = ImGui::GetFont();
  const float size = ImGui::GetFontSize();
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* stop = end;
  const float whole = font->CalcTextSizeA(size, width, 0.0f, begin, end, &stop).x;
  if (stop == end && whole <= width) {
    out.size = ImVec2(whole, ImGui::GetTextLineHeight());
    return out;
  }
  out.cut = true;
  const float mark = text_width(ELLIPSIS);
  // With no room even for the mark the text becomes empty but still counts as cut.
  if (mark > width) {
    out.text.clear();
    out.size = ImVec2(0, ImGui::GetTextLineHeight());
    return out;
  }
  // The longest start, on a code point boundary, that fits beside "…".
  stop = begin;
  // A first estimate, measured in one pass. text_width rounds to whole pixels and this call does
  // not, so the loops below lengthen or shorten the start until it agrees with text_width.
  font->CalcTextSizeA(size, width - mark, 0.0f, begin, end, &stop);
  std::size_t keep = std::size_t(stop - begin);
  while (keep > 0 && (text[keep] & 0xC0) == 0x80) --keep;
  for (std::size_t next = keep; next < text.size();) {
    tarnwick_core::agent_text::next_code_point(text, next);
    if (text_width(text.substr(0, next)) + mark > width) break;
    keep = next;
  }
  while (keep > 0 && text_width(text.substr(0, keep)) + mark > width) {
    do --keep;
    while (keep > 0 && (text[keep] & 0xC0) == 0x80);
  }
  out.text = std::string(text.substr(0, keep));
  out.text += ELLIPSIS;
  out.size = ImVec2(text_width(out.text), ImGui::GetTextLineHeight());
  return out;
}

void paint(ImDrawList* draw, ImVec2 at, const Galley& galley) {
  if (galley.text.empty()) return;
  draw->AddText(at, galley.colour.u32(), galley.text.data(), galley.text.data() + galley.text.size());
}

}  // namespace tarnwick::metrics_panel

namespace tarnwick::progress_view {

// Whole-number division rounds down: 3 of 8 done gives 37%, and 100% appears only when every item
// is done. An empty list returns early, before the division by its total.
std::string progress_label(const std::vector<tarnwick_core::progress::ChecklistItem>& items) {
  const std::size_t total = items.size();
  const auto done = std::size_t(std::count_if(items.begin(), items.end(), [](const auto& item) {
    return item.state == tarnwick_core::progress::ItemState::Done;
  }));
  if (total == 0) return "0/0";
  return fmt::format(fmt::runtime(platform::lang::tr("{}/{} · {}%", "{}/{} · {} %")), done, total, done * 100 / total);
}

}  // namespace tarnwick::progress_view

namespace tarnwick::session_view {

// Drawn unformatted, so a percent sign in the text is shown as it stands.
void muted_line(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_faint.vec4());
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

}  // namespace tarnwick::session_view
