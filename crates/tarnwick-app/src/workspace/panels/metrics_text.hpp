#pragma once
// The short texts and small drawings the metrics panel and its header share:
// token counts with grouped digits, the share of the context window, the
// thin progress bar, one line of text cut with an ellipsis, a plan's
// progress and the faint one-line label.

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/absent.hpp>
#include <tarnwick_core/conversations/progress.hpp>

namespace tarnwick::metrics_panel {

/// The count in full, its digits grouped by three with "," (English) or "." (Spanish).
std::string format_tokens(std::uint64_t count);

/// The share of the window the tokens take, with one decimal: "12.5%" in
/// English, "12,5 %" in Spanish; none without a window (or a window of 0).
std::optional<std::string> context_percent(std::uint64_t tokens, std::optional<std::uint64_t> window);

/// A 6-point bar at the cursor across the available width (or `width`):
/// the surface colour, and the accent colour over `fraction` of it (not
/// clamped).
void bar(float fraction, std::optional<float> width = std::nullopt);

/// One line of text laid out to fit a width.
struct Galley {
  std::string text;      ///< the text, or its start and "…" when it was cut
  ImVec2 size{0, 0};     ///< as laid out in the current font
  theme::Rgba colour;
  bool cut = false;
};

/// The text on one line in the current font, cut anywhere (inside a word
/// too) and ended with "…" when it is wider than `width`; an empty text
/// when not even "…" fits.
Galley truncated_galley(std::string_view text, theme::Rgba colour, float width);

/// Paints a laid-out line with its top-left corner at `at`.
void paint(ImDrawList* draw, ImVec2 at, const Galley& galley);

/// The text wrapped at `width` in the current font, at most `max_lines`
/// lines, the last one cut with "…" when more text follows.
std::vector<std::string> wrapped_lines(std::string_view text, float width, std::size_t max_lines);

/// A faint paragraph at the cursor across the available width: at most
/// three lines, the whole text on hover.
void faint_paragraph(std::string_view text);

/// A label at the cursor in the small text style and the faint colour,
/// wrapped at the available width.
void faint_small(std::string_view text);

/// `label` as a faint line, then below it `value` wrapped at the available
/// width, at most three lines (the last one ending in "…" when cut, the
/// whole value on hover): in the text colour for an item's own text
/// (`own`), faint for a status message.
void labeled_value(std::string_view label, std::string_view value, bool own);

/// A reading not received yet, at the cursor in one row: a turning
/// spinner as high as a line, then "loading…" in the faint colour.
void loading_line();

/// A missing value at the cursor: its reason in the secondary colour on one
/// line (the detail on hover), then the detail as a faint paragraph.
void absent_lines(const Absent& absent);

}  // namespace tarnwick::metrics_panel

namespace tarnwick::progress_view {

/// "{done}/{total} · {percent}%" ("… %" in Spanish), the percentage
/// rounded down; "0/0" for no items. Items in progress are not done.
std::string progress_label(const std::vector<tarnwick_core::progress::ChecklistItem>& items);

}  // namespace tarnwick::progress_view

namespace tarnwick::session_view {

/// A one-line label in the theme's faint text colour.
void muted_line(std::string_view text);

}  // namespace tarnwick::session_view
