#pragma once
// The card that follows a running debate in the office's lower-left corner:
// one line per reviewer report, the author's reply, who is still writing and
// the resolution, then a bar of each reviewer's findings. A line that stands
// for a debate file opens it. The card is rebuilt from the debate each frame.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_app/office/office_view/office_view.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/debate/debate.hpp>

namespace tarnwick::office_debate_card {

namespace db = tarnwick_core::debate;

/// The phase in which the office hides the card: the user cancelled the
/// debate, so nothing is left to follow.
inline constexpr db::Phase::Kind HIDDEN_PHASE = db::Phase::Kind::Cancelled;

/// One line of the card.
struct Row {
  std::string line;
  std::optional<std::string> link;  ///< the debate file the line stands for
  bool resolution = false;          ///< the line carries "View resolution"
  bool operator==(const Row&) const = default;
};

/// One reviewer's distinct findings.
struct Tally {
  db::ReviewerSpec reviewer;
  std::uint64_t important = 0;
  std::uint64_t nits = 0;
  bool operator==(const Tally&) const = default;
};

struct DebateCard {
  std::vector<Row> rows;
  std::vector<Tally> tallies;
  bool operator==(const DebateCard&) const = default;
};

/// Whether the office shows the card for this debate.
bool shown(const db::Debate& debate);
/// The line of one filed report.
Row report_row(const std::string& folder, const db::Filed& report);
/// The card's rows and tallies.
DebateCard card(const db::Debate& debate);
/// The card's lines: the title, the rows, and the legend and tallies when any.
std::size_t lines(const DebateCard& card);
/// The card's height in points.
float height(const DebateCard& card);

/// One line of text 4 points in from the rectangle's left edge, vertically
/// centred, cut to end before `right`.
void paint_text(ImDrawList* draw, const ImRect& rect, const std::string& text, ImFont* font, theme::Rgba colour,
                float right);
/// The "View resolution" button laid out right-aligned at the line's right
/// end: whether it was clicked, and its left edge.
std::pair<bool, float> row_line(const ImRect& line);

/// Draws the card's content; the open-document action of a clicked line.
std::optional<office_view::OfficeAction> show(const DebateCard& card);

}  // namespace tarnwick::office_debate_card
