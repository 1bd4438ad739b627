#pragma once
// The island's controller: owns the state machine, turns each of its
// transitions into the island's mode and screen, samples the pointer on an
// adaptive timer (enter, leave, click-through), and answers the bus's island
// requests. The window itself sits behind `IslandSurface`, so the logic runs
// in tests with a fake one and a fake clock.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Island/IslandPlacement.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Shell/Shortcuts.hpp>

#include "CountdownBar.hpp"
#include "IslandContent.hpp"
#include "IslandFrame.hpp"
#include "IslandStateMachine.hpp"
#include "../Mascot/Mascot.hpp"
#include "../Screens/IslandScreens.hpp"

namespace pemma {

/// The marks of a mascot drag outside the island, in screen coordinates;
/// none: the mark is hidden.
struct MascotCanvases;
class CornerArc;
class GreetingCanvas;
class DesktopTuffet;

struct DragMarks {
  std::optional<Rect> ghost;    ///< the mascot's copy following the pointer
  std::optional<Rect> snap;     ///< where the island would move
  std::optional<Rect> outline;  ///< the other program's window under the pointer
  bool operator==(const DragMarks&) const = default;
};

/// The ghost's side: the canvas of a mascot 40 points wide.
inline constexpr double GHOST_SIZE = 40 / 0.6;

/// The island's own keys, whatever the keyboard layout.
enum class IslandKey {
  left, right, up, down, o, e, enter, k, comma, p, escape,
  digit1, digit2, digit3, digit4, digit5, digit6, digit7, digit8, digit9, other,
};

/// What the controller needs of the island's window.
class IslandSurface {
 public:
  virtual ~IslandSurface() = default;
  /// The pointer in screen coordinates; none when it cannot be read.
  virtual std::optional<std::pair<double, double>> pointer() = 0;
  /// The panel's frame in screen coordinates.
  virtual Rect panelFrame() const = 0;
  /// Lets the pointer reach the island (true) or pass through everything.
  virtual void setTakesPointer(bool takes) = 0;
  /// The central state changed: draw again.
  virtual void needsDisplay() = 0;
  /// Gives the keyboard back to the window that had it.
  virtual void resignKey() = 0;
  /// Takes the keyboard (an opening hot key, prompt and launch).
  virtual void takeKey() = 0;
  /// Moves the panel when the display choice follows the pointer.
  virtual void followMouseIfNeeded(std::pair<double, double> pointer) { (void)pointer; }
  /// The frame and work area of the display the island is on.
  virtual std::optional<std::pair<Rect, Rect>> islandScreen() const { return std::nullopt; }
  /// Shows the drag's marks as they are now (each call gives all three).
  virtual void showDragMarks(const DragMarks& marks) { (void)marks; }
  /// The rectangle of another program's window under the screen point.
  virtual std::optional<Rect> windowBoundsAt(std::pair<double, double> at) {
    (void)at;
    return std::nullopt;
  }
  /// The prompt context of another program's window under the screen
  /// point; none over no such window.
  virtual std::optional<PromptContext> windowContextAt(std::pair<double, double> at) {
    (void)at;
    return std::nullopt;
  }
};

/// The mascot's love reaction waits this long on a resting pointer, and
/// comes at most once in this many seconds.
inline constexpr double LOVE_DELAY = 1.9;
inline constexpr double LOVE_PAUSE = 6;
/// Moving this far over the mascot restarts the wait for the love reaction.
inline constexpr double LOVE_WANDER = 40;

/// The dizzy spell's length: the confused screen shows this long.
inline constexpr double DIZZY_SECONDS = 3.3;

/// The greeting's view posts "lumkin.greetComplete" at the latest this long after it appears.
inline constexpr double GREETING_SECONDS = 4.65;

class IslandController {
 public:
  IslandController(AppState& state, MainQueue& queue, Bus& bus, IslandSurface& surface);
  ~IslandController();
  IslandController(const IslandController&) = delete;
  IslandController& operator=(const IslandController&) = delete;

  IslandStateMachine fsm;
  /// The screens' own state, what they show beyond AppState, and where
  /// their answers go.
  IslandScreens screens;
  /// The open island's body (its screen layers' motion, the overview's
  /// extra height) from the frame it first shows; none while it does not.
  std::optional<IslandContent> content;
  /// The auto-close countdown line, ticked by a 10 Hz timer while the
  /// island is open.
  CountdownBar countdownBar;
  bool countdownTimerRuns() const { return countdownTimer_ != nullptr; }
  /// Seconds on the controller's clock (the main queue's).
  double now() const { return queue_.now(); }
  MainQueue& queue() { return queue_; }
  Bus& bus() { return bus_; }
  /// The panel's frame on the screen (top-left origin).
  Rect panelFrame() const { return surface_.panelFrame(); }
  /// The island's mascot canvas and its minis, made at the first frame that shows one.
  std::shared_ptr<MascotCanvases> mascots;
  /// The corner overview's arc and its swap, while the overview shows in a corner.
  std::shared_ptr<CornerArc> cornerArc;
  /// The greeting's view while the island plays it (and while an interrupted one collapses).
  std::shared_ptr<GreetingCanvas> greeting;
  /// The mascot on the desktop, made at the first Ctrl+Alt+D or greeting that puts it there.
  std::shared_ptr<DesktopTuffet> desktopMascot;
  DesktopTuffet& desktop();

  /// Opens the island on `view`.
  void expand(IslandView view);
  /// Draws the island again `seconds` from now (an earlier request stands).
  void redrawAfter(double seconds);
  /// Closes the island to its small form unless something holds it open
  /// (then only with `allowPendingApproval` and an approval waiting).
  void collapse(bool allowPendingApproval);
  /// The screen an opening shows: approval, else empty without pills, else overview.
  IslandView defaultView() const;
  /// Escape while the island has the keyboard: a pinned island closes only
  /// for a waiting approval.
  void escapePressed();
  /// Escape pressed in another program while the island is open and unpinned.
  void globalEscape();
  /// Whether a view on the island takes Escape itself (an open chat's reply
  /// field closes the chat): the island then stays open.
  std::function<bool()> keepsEscape;
  /// The share of the auto-close delay still left (1 just armed, 0 due), or
  /// -1 while no home collapse is counting down.
  double countdown() const;
  /// Performs a pressed global hot key.
  void handleHotKey(ShortcutAction action);
  /// Moves the pill focus by `delta`, wrapping around, and shows that
  /// pill's overview with no card item chosen.
  void cyclePill(int delta);
  /// Focuses the `number`-th pill (from 1) and shows its overview; nothing
  /// for a number outside the pills.
  void switchToPill(int number);
  /// Moves the open card's chosen item by `delta`, stopping at both ends;
  /// with none chosen, +1 takes the first and -1 the last.
  void navigateCard(int delta);
  /// Asks the open card to carry out its chosen item.
  void openCardSelection();
  /// A key pressed while the island has the keyboard: `command` is the
  /// island's Command (Ctrl+Shift), `otherModifiers` any other modifier
  /// held. True when the key was used.
  bool handleIslandKey(IslandKey key, bool command, bool otherModifiers);
  /// Brings the focused pill's terminal forward (else `openTerminal`), then
  /// closes the island; the error sound without a focused pill.
  void performJumpToTerminal();
  /// The wardrobe on the open island, or away again: the island closes
  /// (`collapseWhenShown`, the hot key) or goes back to the overview.
  void toggleWardrobe(bool collapseWhenShown);
  /// What the terminal jump opens when the pill's terminal is not found.
  std::function<void()> openTerminal;
  /// Whether demo mode plays (the island then wears its "DEMO" badge).
  std::function<bool()> demoActive;
  /// The screen captures' keys (Super+Shift+S, Super+Shift+2).
  std::function<void()> captureScreen, quickScreenshot;
  /// The delegate's reopen: home without a notice, then the overview.
  void openIsland();
  /// The start-up greeting: the machine into olvane with its notice.
  void greet();
  /// The voice caption comes up as the island starts listening.
  std::function<void()> showVoiceCaption;
  /// The island collapses: the voice turn stops speaking and ends.
  std::function<void()> voiceCollapsed;
  /// Talk to the assistant: speech stops and a command window opens without
  /// the wake phrase (the hot-key centre never grabs its key).
  std::function<void()> talkToAssistant;

  /// One pointer sample (the poll timer calls it; tests call it directly).
  void pollFrame();
  /// Seconds until the next sample, from the last sample's rule.
  double pollInterval() const { return pollInterval_; }
  /// The island's rectangle in panel coordinates for the current mode.
  Rect islandRect() const;
  /// The island's frame for the current mode and screen: what every hit
  /// test and key acts on.
  IslandFrame islandFrame() const;
  /// The drawn island, following `islandFrame` at the controller's clock
  /// (it grows and shrinks there); panel coordinates.
  IslandFrame drawnIslandFrame();
  Rect drawnIslandRect();
  /// The drawn island still moves toward `islandFrame`.
  bool islandResizing() const { return frameMoving(container, queue_.now()); }
  /// The drawn frame and its motion.
  IslandContainer container;
  /// The machine-vitals line under the island as last drawn (panel
  /// coordinates; none while hidden), and its fade.
  std::optional<Rect> vitalsLineRect;
  platform::window::motion::Toggle vitalsLineFade;
  std::string vitalsLineText;
  /// The open island as last drawn, which fades out as it closes, and
  /// when that fade began (none while open).
  LayerPicture openPicture;
  std::optional<double> closingSince;
  /// Where the pointer counts as over the island (panel coordinates).
  Rect hoverRect() const;
  bool wasInIsland() const { return wasInIsland_; }
  /// The count bubbles beside a compact corner island while it peeks
  /// (panel coordinates), in bubble order; empty otherwise.
  std::vector<Rect> cornerBubbles() const;
  /// When the current peek began (the bubbles spring out from then).
  double peekSince() const { return peekSince_; }
  /// A press of the panel on a count bubble asks the corner overview to
  /// swap that pill into focus; true on a bubble.
  bool pressCornerBubble(double px, double py);

  /// The mascot's centre in island coordinates for the current island.
  BotTarget mascotAnchor() const;
  /// A press of the panel (panel coordinates) at the screen point `at`:
  /// true when it fell on the mascot, which then follows a drag.
  bool mascotPress(double px, double py, std::pair<double, double> at);
  /// A right press of the panel (panel coordinates): on the mascot it opens
  /// the wardrobe, or goes back to the overview from it. True on the mascot.
  bool mascotRightPress(double px, double py);
  /// The pointer moved while the press is held: past 3 points the drag starts.
  void mascotMove(std::pair<double, double> at);
  /// The release: dropped in another placement's zone of the island's
  /// display, the island moves there; dropped on another program's window,
  /// that window becomes the prompt's context and the prompt opens; over
  /// the bare desktop the mascot goes to live there. True when a drag ended.
  bool mascotRelease(std::pair<double, double> at);
  /// The screen point lies on the island (as the pointer's hover counts it).
  bool onIsland(std::pair<double, double> at) const;
  /// The other program's window under the screen point goes to the prompt,
  /// which opens; false over no such window.
  bool promptWithWindowAt(std::pair<double, double> at);
  /// The mascot is being dragged (the island then hides its own).
  bool draggingMascot() const { return inAttachDrag_; }
  /// The snap target shown while the mascot is dragged.
  const std::optional<SnapTarget>& snapShown() const { return snapShown_; }
  /// The drag's marks outside the island as last shown.
  const DragMarks& dragMarks() const { return marks_; }
  /// The dizzy spell: the confused screen, then back where the island was.
  void handleDizzy();
  /// The pointer rests on the mascot of the open island.
  bool botHovering() const { return botHovering_; }
  /// The pointer has just come onto the mascot at `mousePos` (screen): a
  /// blink, a slight swell and the "hover" sound, then the love reaction
  /// after a rest; nothing within 6 s of the last love reaction.
  void botHoverIn(std::pair<double, double> mousePos);
  /// (Re)arms the love reaction.
  void scheduleLoveTimer();

  /// Starts the repeating pointer poll on the queue.
  void startPolling();
  /// Pauses sampling (sleep or lock) and resumes it.
  void pausePolling();
  void resumePolling();

 private:
  void showPillOverview(const std::string& id);
  void onTransition(IslandStateMachine::State from, IslandStateMachine::State to);
  void setMode(IslandMode mode);
  void bindSettings();
  void adjustPollRate(std::pair<double, double> m, const Rect& frame, const Rect& island);
  void scheduleTick();
  void trackBotHover(std::pair<double, double> m, const Rect& frame);
  void showDragGhost();
  void followDrag(std::pair<double, double> m);
  /// Runs the countdown's timer while the island is open, stops it otherwise.
  void followCountdownMode();
  void startCountdownTimer();
  void stopCountdownTimer();
  void countdownTimerTick();

  AppState& state_;
  MainQueue& queue_;
  Bus& bus_;
  IslandSurface& surface_;
  std::vector<int> observers_;
  bool wasInIsland_ = false;
  bool takesPointer_ = false;
  bool screenOff_ = false;
  bool silentNextReveal_ = false;
  bool jumpFrame_ = false;  ///< the next drawn frame applies without motion (a display change)
  double pollInterval_ = 0.125;
  double peekSince_ = 0;
  std::shared_ptr<DelayedStep> tick_;
  std::shared_ptr<DelayedStep> redraw_;
  std::shared_ptr<DelayedStep> countdownTimer_;
  std::optional<std::pair<double, double>> attachDragStart_;
  bool inAttachDrag_ = false;
  std::optional<SnapTarget> snapShown_;
  std::shared_ptr<DelayedStep> confusedRecovery_;
  bool botHovering_ = false;
  std::shared_ptr<DelayedStep> botHoverTimer_;
  std::optional<double> lastLoveTime_;  ///< none until the first love reaction
  std::pair<double, double> botHoverStartPos_{0, 0};
  DragMarks marks_;
  std::pair<double, double> ghostOrigin_{0, 0};  ///< smoothed, screen coordinates
  double lastGhostTick_ = 0;
  std::optional<std::pair<double, double>> lastHighlightMouse_;
  double lastHighlightScan_ = 0;
};

}  // namespace pemma
