#pragma once
// What the metrics panel's Trajectory tab draws in its "Steps" mode from
// the trajectory loader's result: the feed of one frame, the state kept
// across frames (unfolded rows, the step whose details are open), the lines
// of the list and their drawing.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/trajectory/trajectory.hpp>

namespace tarnwick::trajectory_view {

using SharedTrajectory = std::shared_ptr<const tarnwick_core::trajectory::Trajectory>;

struct NoSession {
  bool operator==(const NoSession&) const = default;
};
struct Reading {
  bool operator==(const Reading&) const = default;
};
struct Unsupported {
  bool operator==(const Unsupported&) const = default;
};
struct Failed {
  std::string text;
  std::chrono::milliseconds next_try{0};  ///< until the next read starts (zero when due)
  bool operator==(const Failed&) const = default;
};
struct Loaded {
  SharedTrajectory trajectory;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  bool operator==(const Loaded&) const = default;
};
using Feed = std::variant<NoSession, Reading, Unsupported, Failed, Loaded>;

/// What the panel draws this frame.
struct TrajectoryTab {
  std::optional<std::string> session;
  Feed feed;
};

/// A row across frames: its list (the main steps, or skill sub-agent
/// `skill`) and its position in it, index by index down the nesting.
struct RowKey {
  std::optional<std::size_t> skill;
  std::vector<std::size_t> path;
  auto operator<=>(const RowKey&) const = default;
  bool operator==(const RowKey&) const = default;
};

struct HeaderLine {};
struct AgentLine {
  RowKey key;
  const std::string* name = nullptr;
  std::size_t steps = 0;
  bool unfolded = false;
};
struct StepLine {
  RowKey key;
  const tarnwick_core::trajectory::Step* step = nullptr;
  std::size_t depth = 0;
  bool unfolded = false;
  bool script_note = false;
};
/// One line of the list; it points into the trajectory.
using Line = std::variant<HeaderLine, AgentLine, StepLine>;

/// One row of the drawn list: a line (part -1), one of its five detail rows
/// (0 to 4) or its note (5).
struct ListRow {
  std::size_t line = 0;
  int part = -1;
};

/// One text of a step row as laid out: cut to what fits, at `x` points
/// from the row's text start.
struct Piece {
  std::string text;
  float x = 0;
};

/// One corner of a glyph's quad as the renderer takes it (position from the
/// row's text start, atlas position, colour).
struct Vertex {
  float x = 0, y = 0, u = 0, v = 0;
  std::uint32_t colour = 0;
};

/// A step row's status, duration, tool and summary, laid out, and their
/// glyphs' quads, four corners each: a frame copies them to where the row is.
struct RowText {
  std::array<Piece, 4> pieces;
  std::vector<Vertex> quads;
  bool laid = false;
};

/// What the laid-out texts were measured under; a change lays them out again.
struct Layout {
  float width = 0;
  float font_size = 0;
  const void* font = nullptr;
  bool spanish = false;
  std::array<std::uint32_t, 6> colours{};  ///< text, muted, faint, success, danger, warning
  bool operator==(const Layout&) const = default;
};

/// The list as last built and what it was built from: a frame builds it
/// again only when the trajectory, the unfolded rows or the selection
/// changed, so a long trajectory costs a frame only its visible rows. Each
/// step row's texts are laid out the first time the row is seen and kept
/// while the list's width, font and language stay. It holds the trajectory
/// its lines point into.
struct BuiltList {
  SharedTrajectory of;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::set<RowKey> expanded;
  std::optional<RowKey> selected;
  std::vector<Line> lines;
  std::vector<ListRow> rows;
  Layout layout;
  std::vector<RowText> texts;  ///< each line's laid-out row (unused for a line that is no step)
};

/// Kept by the panel: made anew when the session changes.
struct ViewState {
  std::optional<RowKey> selected;
  std::optional<std::string> session;
  std::set<RowKey> expanded;
  BuiltList built;
};

/// The lines of a trajectory with the unfolded rows' children.
std::vector<Line> lines(const tarnwick_core::trajectory::Trajectory& t, tarnwick_core::model::Agent agent,
                        const ViewState& state);

/// "—", "{} ms", "{} s" with one decimal, or "{} min {} s".
std::string duration_text(std::optional<std::uint64_t> ms);

/// "ok", "failed", "running", "unreadable" in the interface language.
std::string status_text(tarnwick_core::trajectory::Status status);

/// A step's start in local time as "%Y-%m-%d %H:%M:%S", or "—".
std::string start_text(const std::optional<tarnwick_core::model::Instant>& started);

/// "{}. Next try in {} s.", the wait rounded up to whole seconds.
std::string failed_line(const Failed& failed);

/// Brings the state to the tab's session (a fresh one for another session).
void follow(ViewState& state, const std::optional<std::string>& session);

/// Draws the tab's body: its note, or the list in the scroll area
/// "trajectory-list".
void show(const TrajectoryTab& tab, ViewState& state);

}  // namespace tarnwick::trajectory_view
