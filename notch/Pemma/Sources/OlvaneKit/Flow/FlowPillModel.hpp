#pragma once
// The dictation pill's state and its controller's timing: phase, edge,
// hover, tooltip, the one announcement card, note mode, the level bars'
// smoothing, and the delayed returns to rest and closes of cards. Pure and
// main-thread only: the window calls `tick` each frame with the time, and
// the controller tells its `FlowPillPanel` when to show, hide or move.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../Shared/Instant.hpp"
#include "../Shared/Uuid.hpp"

namespace pemma {

enum class FlowPillEdge { bottom, left, right };
std::string_view rawValue(FlowPillEdge edge);
std::optional<FlowPillEdge> flowPillEdgeFromRaw(std::string_view raw);

struct FlowAnnouncement {
  Uuid id = Uuid::random();
  std::string symbol;  ///< the card's icon name ("mic.slash", "doc.on.clipboard"…)
  std::string tint;    ///< "#RRGGBB"
  std::string text;
  std::optional<std::string> action;  ///< the action button's label
  std::optional<std::string> quote;   ///< shown as a quote card with Copy
  bool operator==(const FlowAnnouncement&) const = default;
};

struct FlowPillModel {
  enum class Phase { idle, listening, locked, thinking, failed, pastedAgain };
  Phase phase = Phase::idle;
  std::optional<Instant> noteStartedAt;
  bool hovered = false;
  std::optional<std::string> tooltip;
  std::optional<FlowAnnouncement> announcement;
  std::string keyLabel;
  FlowPillEdge edge = FlowPillEdge::bottom;
  bool noteHours = false;

  std::function<void()> stopNote, toggleNote, dictate, finishDictation, cancelDictation, announcementAction,
      dismissAnnouncement;
};

/// The nine bars' heights, eased toward the band levels (rising fast, falling slower).
struct FlowLevelSmoother {
  std::array<double, 9> values{};
  std::optional<Instant> last;
  void reset() {
    values.fill(0);
    last.reset();
  }
  /// One animation frame; `target` absent (thinking) runs a wave along the bars.
  const std::array<double, 9>& frame(Instant at, const std::array<float, 9>* target, bool thinking);
};

/// What the pill's window does for the controller.
struct FlowPillPanel {
  virtual ~FlowPillPanel() = default;
  /// Shows the window at the edge of the monitor under the pointer (or of its own monitor).
  virtual void show(bool onPointerMonitor) = 0;
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  /// The edge or the size changed: place it again.
  virtual void place() = 0;
};

class FlowPillController {
 public:
  static constexpr double UNHOVER_GRACE_SECONDS = 0.25;
  static constexpr double NOTE_HOURS_SECONDS = 3600;

  explicit FlowPillController(FlowPillPanel* panel = nullptr);

  FlowPillModel model;
  FlowLevelSmoother smoother;
  bool dictationOn = false;

  /// 520 × 230 at the bottom, 480 × 320 at a side.
  static std::pair<int, int> size(FlowPillEdge edge);
  bool shouldShow() const { return dictationOn || model.noteStartedAt || model.announcement; }

  void listen();
  void rest(Instant now, double after);
  void cancelRest() { restAt_.reset(); }
  void setEdge(FlowPillEdge edge);
  void updateVisibility();
  void announce(FlowAnnouncement a, Instant now, double forSeconds, double closesAfter, std::function<void()> perform);
  void dismissAnnouncement();
  /// Presses the card's action button.
  void pressAnnouncementAction(Instant now);
  void setNote(std::optional<Instant> start, Instant now);
  /// The pointer is (not) over a hot rectangle.
  void pointerInside(bool inside, Instant now);
  /// Runs what is due: the return to rest, the card's close, the end of
  /// hover, the note's hour mark.
  void tick(Instant now);
  /// The earliest time `tick` has something to do, for the frame loop's wait.
  std::optional<Instant> nextDue() const;

  void setPanel(FlowPillPanel* panel) { panel_ = panel; }

 private:
  struct CloseTimer {
    Instant at{};
    bool waitsForHover = true;  ///< the display timer; the after-action one closes regardless
    Uuid id;
  };
  FlowPillPanel* panel_ = nullptr;
  bool made_ = false;  ///< the window was shown once
  std::optional<Instant> restAt_;
  std::optional<CloseTimer> close_;
  std::optional<Instant> unhoverAt_;
  std::optional<Instant> noteHoursAt_;
  double closesAfter_ = 0;
  std::function<void()> perform_;
};

}  // namespace pemma
