#pragma once
// The caption's keeper: one panel made at the first show and kept, placed
// beside the island, faded in and out, hidden after a delay that a new show
// cancels, and taking the mouse only while the pointer is over the capsule.
// The panel itself (a window) is behind `VoiceCaptionPanel`. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VoiceCaption.hpp"
#include "../Island/IslandModel.hpp"

namespace pemma {

class DelayedStep;
class MainQueue;

/// The caption's window.
class VoiceCaptionPanel {
 public:
  virtual ~VoiceCaptionPanel() = default;
  /// Maps the window (fully transparent until a fade brings it up).
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual bool isShown() const = 0;
  /// Moves the window to `frame` (the screen's coordinates in points, y downwards).
  virtual void setFrame(const Rect& frame) = 0;
  virtual Rect frame() const = 0;
  /// Fades to `alpha` over `seconds`.
  virtual void fadeTo(double alpha, double seconds) = 0;
  /// Lets the pointer reach the capsule, or lets every click through.
  virtual void setAcceptsMouse(bool accepts) = 0;
  /// The pointer's place on the screen in points, when known.
  virtual std::optional<std::pair<double, double>> pointer() const = 0;
};

/// Where the island stands, as the caption places itself by it.
struct VoiceCaptionGeometry {
  IslandPlacement placement = IslandPlacement::notch;
  Rect screen;          ///< the island's screen frame
  Rect island;          ///< the island's rectangle on that screen
  double islandHeight = 0;  ///< for the caption (the open chat counts its messages)
  double notchHeight = 0;
  IslandMode mode = IslandMode::hidden;
};

class VoiceCaptionManager {
 public:
  struct Parts {
    std::function<bool()> enabled;  ///< the caption setting
    std::function<std::unique_ptr<VoiceCaptionPanel>()> makePanel;
    std::function<VoiceCaptionGeometry()> geometry;
  };
  VoiceCaptionManager(MainQueue& queue, Parts parts);
  ~VoiceCaptionManager();
  VoiceCaptionManager(const VoiceCaptionManager&) = delete;
  VoiceCaptionManager& operator=(const VoiceCaptionManager&) = delete;

  VoiceCaptionState state;

  void show();
  void setUserLine(std::string text) { state.setUserLine(std::move(text)); }
  void appendResponse(std::string_view text) { state.appendResponse(text); }
  /// Empties the answer (streamed sentences make way for the results).
  void clearResponse() { state.responseLine.clear(); }
  /// Collapses at once and fades out after `delay` seconds (0: now); a
  /// pending hide is replaced, and a show before it runs keeps the caption.
  void hide(double delay);
  void setExpanded(bool expanded);
  /// A tap on the capsule: toggles when the answer has more than two lines.
  void tap(bool hasMore);
  /// A press anywhere but the capsule collapses it.
  void clickElsewhere();

  /// The engine's live transcript and listening flag.
  void engineChanged(bool listening, const std::string& transcript);
  /// The island's mode or screen changed: placed again, the offset moving
  /// with the island (closing when it shrank).
  void islandChanged();
  /// The capsule's drawn height (0 when it is not drawn).
  void setCapsuleHeight(double height);
  double capsuleHeight() const { return capsuleHeight_; }
  /// The pointer moved: the mouse rule again.
  void updateMouseAcceptance();

  VoiceCaptionPanel* panel() const { return panel_.get(); }
  /// Drops the window (before the windowing system goes).
  void releasePanel() { panel_.reset(); }
  bool hidePending() const;
  /// True while `topOffset` moved to a smaller island (the close curve).
  bool lastMoveClosing() const { return lastMoveClosing_; }
  /// Whether `topOffset` last moved on screen (drawn with a motion), and how
  /// many times it has moved.
  bool lastMoveAnimated() const { return lastMoveAnimated_; }
  int moves() const { return moves_; }

 private:
  void reposition(bool animated, bool closing);
  void fadeOut();

  MainQueue& queue_;
  Parts parts_;
  std::unique_ptr<VoiceCaptionPanel> panel_;
  std::shared_ptr<DelayedStep> hideTask_;
  std::shared_ptr<DelayedStep> fadeEnd_;
  IslandMode lastMode_ = IslandMode::hidden;
  double capsuleHeight_ = 0;
  bool tracking_ = false;
  std::optional<bool> accepting_;
  bool lastMoveClosing_ = false;
  bool lastMoveAnimated_ = false;
  int moves_ = 0;
  bool lastListening_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
