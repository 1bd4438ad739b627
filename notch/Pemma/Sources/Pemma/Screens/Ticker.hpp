#pragma once
// Two small views of what an agent does: the session lines behind a pill
// (a dot for the state, the title, the last step; at most three rows) and
// the step ticker, three rows that roll up by one when the agent moves on:
// the step before the current one on top, shrunk and grey with a check
// mark; the current one below it, shimmering while the agent works; the
// incoming one waiting underneath. A step that records a file edit shows
// the file name with its added and removed line counts and can be tapped.

#include <OlvaneKit/Island/IslandModel.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImDrawList;
struct ImVec2;

namespace pemma {

/// The dot colour of a session line in `state`.
std::string_view sessionLineColor(BotState state);

/// How many lines are drawn of `count`, and the overflow row ("+2") when
/// some are left out: all of up to three, else the first two.
struct SessionLinesLayout {
  std::size_t shown = 0;
  std::optional<std::string> more;
};
SessionLinesLayout sessionLinesLayout(std::size_t count);

/// Draws the session lines from `at`, `width` wide; returns the height used.
float drawSessionLines(ImDrawList* dl, ImVec2 at, float width, const std::vector<SessionLine>& lines);

/// The completed row's scale against the current one (11.5 / 13).
inline constexpr float TICKER_COMPLETED_SCALE = 11.5f / 13.0f;
/// The ticker's height: three rows of 22 points, two of them visible.
inline constexpr float TICKER_HEIGHT = 44;

/// The ticker's own state: the three rows, their offsets, opacities and
/// the current row's turn into a completed one, and the roll under way.
struct Ticker {
  std::string rowA = "\u2026";
  std::string rowB = "\u2026";
  std::string rowC;
  float rowAOffset = 0;
  float rowAOpacity = 1;
  float rowBOffset = 22;
  float rowBPhase = 0;
  float rowCOffset = 44;
  float rowCOpacity = 0;
  int displayIndex = -1;  ///< the step index the rows show; -1 until first shown
  bool isTransitioning = false;
  double rollStart = 0;  ///< seconds, on the clock `updateTicker` is given
  int rollTarget = 0;    ///< the step index the running roll goes to
  bool onScreen = false;
  std::vector<std::string> seenSteps;  ///< the steps list at the last update
};

/// Brings the ticker up to `task` at `now` (seconds on a steady clock):
/// the rows at once the first time, a roll when the steps list changed,
/// and the running roll moved on (it ends 0.5 s after it started).
void updateTicker(Ticker& ticker, const AgentTask* task, double now);

/// True while the task works (working or thinking, not searching).
bool tickerActive(const AgentTask* task);

/// A ticker row's look at `phase` (0: the current step, 1: a completed
/// one): the opacities of its chevron, check mark, shimmer and plain text,
/// and the plain text's colour.
struct TickerRowLook {
  float chevron = 0;
  float checkmark = 0;
  float shimmer = 0;
  float plain = 0;
  std::string_view color;
  bool operator==(const TickerRowLook&) const = default;
};
TickerRowLook tickerRowLook(float phase, bool active);

/// Where the shimmer's light band is at `seconds` since the epoch: from
/// -0.1 to 1.1 across the text every 2.2 s.
double shimmerSweep(double seconds);

/// Draws the ticker at `at`, `width` wide and TICKER_HEIGHT high. `wallTime`
/// (seconds since the epoch) drives the shimmer; `viewActive` false holds
/// it. Returns the diff id of a tapped file edit.
std::optional<std::string> drawTicker(ImDrawList* dl, ImVec2 at, float width, const Ticker& ticker,
                                      const AgentTask* task, double wallTime, bool viewActive = true);

/// True while the ticker must be drawn again by itself: a roll runs, or the
/// current row shimmers.
bool tickerMoves(const Ticker& ticker, const AgentTask* task);

}  // namespace pemma
